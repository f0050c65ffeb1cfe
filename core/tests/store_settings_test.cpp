/*
 * Checks how the settings record turns into JSON text and back. Parsing is lenient about keys but
 * strict about values: a missing key takes its default and an unknown one is ignored, while a
 * value of the wrong type, range or spelling fails the whole parse. settings_from_stored builds on
 * this and answers a failed parse, or nothing stored, with the full defaults. The cases run from
 * the default text through partial, stored and fully changed records to rejected input and the
 * enumeration names.
 */
#include <gtest/gtest.h>

#include "settings/settings.h"

namespace wrenpost::settings {
namespace {

// Compared byte for byte with the serializer's output and also parsed back, so key order, the lack
// of spaces and the explicit nulls all matter. The adjacent raw strings join into one line of
// JSON.
constexpr std::string_view kDefaultText =
    R"({"theme":"system","locale":"ru","pollIntervalSecs":60,"initialSyncLimit":2000,"syncSent":true,)"
    R"("syncDrafts":true,"notifications":true,"notifyOnlyInbox":true,"autostart":false,"closeToTray":true,)"
    R"("loadRemoteImages":false,"viewMode":"chat","chatListWidth":320,"infoPanelWidth":320,"infoPanelOpen":false,)"
    R"("ai":{"enabled":false,"consentGiven":false,"provider":"deepseek","baseUrl":"https://api.deepseek.com/v1",)"
    R"("model":"deepseek-chat","hasApiKey":false,"maxContextChars":24000},)"
    R"("density":"compact","googleClientId":null,"googleClientSecret":null})";

TEST(SettingsTest, DefaultsAreWrittenCompactInKeyOrder) {
  EXPECT_EQ(Settings::defaults().serialize(), kDefaultText);
  EXPECT_EQ(AiSettings::defaults().base_url.size(), 27u);
  EXPECT_EQ(*parse_settings(kDefaultText), Settings::defaults());
  EXPECT_EQ(*parse_settings("{}"), Settings::defaults());
  // JSON whitespace around the object is accepted; a second value after it is not, as the "{} {}"
  // entry further down shows.
  EXPECT_EQ(*parse_settings(" {}\r\n"), Settings::defaults());
}

TEST(SettingsTest, MissingKeysMergeWithDefaults) {
  auto dark = parse_settings(R"({"theme":"dark"})");
  ASSERT_TRUE(dark.ok()) << dark.error().full_text();
  Settings expected = Settings::defaults();
  expected.theme = Theme::dark;
  EXPECT_EQ(*dark, expected);

  // A partial "ai" takes the AI defaults for what it lacks, not the outer record's.
  auto partial = parse_settings(R"({"ai":{"enabled":true,"model":"m"},"pollIntervalSecs":0,"extra":{"x":[1]}})");
  ASSERT_TRUE(partial.ok()) << partial.error().full_text();
  // Zero is kept as given: parsing applies no minimum and does not treat it as a missing key.
  EXPECT_EQ(partial->poll_interval_secs, 0u);
  EXPECT_TRUE(partial->ai.enabled);
  EXPECT_EQ(partial->ai.model, "m");
  EXPECT_EQ(partial->ai.provider, "deepseek");
  EXPECT_EQ(partial->ai.max_context_chars, 24000u);

  auto empty_ai = parse_settings(R"({"ai":{},"density":"comfortable","viewMode":"threads"})");
  ASSERT_TRUE(empty_ai.ok());
  // An empty object is a valid "ai", unlike null, which is among the rejected inputs.
  EXPECT_EQ(empty_ai->ai, AiSettings::defaults());
  EXPECT_EQ(empty_ai->density, Density::comfortable);
  EXPECT_EQ(empty_ai->view_mode, ViewMode::threads);

  // An unknown key is dropped by the next save.
  auto extra = parse_settings(R"({"futureKey":true,"locale":"en"})");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->serialize().find("futureKey"), std::string::npos);
  EXPECT_EQ(extra->locale, "en");
}

TEST(SettingsTest, LoadingWhatIsStored) {
  EXPECT_EQ(settings_from_stored(std::nullopt), Settings::defaults());
  EXPECT_EQ(settings_from_stored(std::string("{}")), Settings::defaults());
  EXPECT_EQ(settings_from_stored(std::string(R"({"autostart":true})")).autostart, true);
  // The autostart value is valid here, yet the miscased theme fails the parse, so the result is
  // the default false and not the stored true.
  EXPECT_EQ(settings_from_stored(std::string(R"({"autostart":true,"theme":"Dark"})")).autostart, false);
}

TEST(SettingsTest, OptionalClientCredentials) {
  auto null_id = parse_settings(R"({"googleClientId":null,"googleClientSecret":"s"})");
  ASSERT_TRUE(null_id.ok());
  EXPECT_FALSE(null_id->google_client_id.has_value());
  EXPECT_EQ(null_id->google_client_secret, "s");
  // The closing brace in the searched text also pins these two keys as the last ones written.
  EXPECT_NE(null_id->serialize().find(R"("googleClientId":null,"googleClientSecret":"s"})"), std::string::npos);
}

TEST(SettingsTest, SaveThenLoadGivesAnEqualRecord) {
  Settings s;
  s.theme = Theme::light;
  // The tab and the quotes have to be escaped on the way out and restored on the way in.
  s.locale = "en\t\"x\"";
  // The largest unsigned 64-bit value, and below it the largest 32-bit one, must survive exactly;
  // 4294967296, one above the latter, is rejected in the next test.
  s.poll_interval_secs = 18446744073709551615ull;
  s.initial_sync_limit = 4294967295u;
  s.sync_sent = false;
  s.notifications = false;
  s.autostart = true;
  s.close_to_tray = false;
  s.load_remote_images = true;
  s.view_mode = ViewMode::threads;
  s.chat_list_width = 0;
  s.info_panel_width = 1;
  s.info_panel_open = true;
  s.ai = {true, true, "ollama", "http://127.0.0.1:11434/v1", "qwen3:8b", true, 0};
  s.density = Density::comfortable;
  s.google_client_id = "id.apps.googleusercontent.com";
  // An empty string counts as set, so it must not come back as null.
  s.google_client_secret = "";
  auto back = parse_settings(s.serialize());
  ASSERT_TRUE(back.ok()) << back.error().full_text();
  EXPECT_EQ(*back, s);
}

TEST(SettingsTest, AnyBadMemberFailsTheWholeRecord) {
  const char* bad[] = {
      R"({"theme":"Dark"})",
      R"({"theme":"blue","locale":"en"})",
      R"({"theme":null})",
      R"({"theme":1})",
      R"({"theme":{"dark":null}})",
      R"({"viewMode":"Chat"})",
      R"({"density":"dense"})",
      R"({"pollIntervalSecs":60.5})",
      R"({"pollIntervalSecs":-1})",
      R"({"pollIntervalSecs":"60"})",
      R"({"pollIntervalSecs":6e1})",
      R"({"initialSyncLimit":4294967296})",
      R"({"chatListWidth":4294967296})",
      R"({"infoPanelWidth":99999999999})",
      R"({"ai":null})",
      R"({"ai":[]})",
      R"({"ai":{"enabled":"yes"}})",
      R"({"ai":{"maxContextChars":-5}})",
      R"({"ai":{"model":"a","model":"b"}})",
      R"({"theme":"dark","theme":"dark"})",
      R"({"locale":null})",
      R"({"locale":5})",
      R"({"syncSent":1})",
      R"({"autostart":null})",
      R"({"googleClientId":5})",
      R"({} {})",
      R"([])",
      R"("{}")",
      "",
  };
  for (const char* text : bad) {
    auto r = parse_settings(text);
    ASSERT_FALSE(r.ok()) << text;
    // The outer record is named even when the bad value sits inside "ai" or the text is no object
    // at all.
    EXPECT_NE(r.error().full_text().find("struct Settings"), std::string::npos) << r.error().full_text();
    // What loading then yields: every key at its default, the stored values ignored.
    EXPECT_EQ(settings_from_stored(std::string(text)), Settings::defaults());
  }
  EXPECT_NE(parse_settings(R"({"theme":"blue"})").error().full_text().find("variant identifier"), std::string::npos);
  EXPECT_NE(parse_settings(R"({"ai":{"enabled":1}})").error().full_text().find("struct AiSettings"),
            std::string::npos);
  // Null is reported against the nested record, which shows that it is not taken for a missing
  // key.
  EXPECT_NE(parse_settings(R"({"ai":null})").error().full_text().find("struct AiSettings"), std::string::npos);
}

TEST(SettingsTest, EnumerationTextsAreExact) {
  for (Theme t : {Theme::light, Theme::dark, Theme::system}) EXPECT_EQ(*Theme::from_name(t.name()), t);
  // The enumerator is wrapped in its class first because name() is a member of the class.
  EXPECT_EQ(Theme(Theme::dark).name(), "dark");
  EXPECT_EQ(ViewMode(ViewMode::threads).name(), "threads");
  EXPECT_EQ(Density(Density::comfortable).name(), "comfortable");
  EXPECT_EQ(*ViewMode::from_name("chat"), ViewMode::chat);
  EXPECT_EQ(*Density::from_name("compact"), Density::compact);
  // Matching is case-sensitive and trims nothing, so a near miss is an error.
  EXPECT_FALSE(Theme::from_name("SYSTEM").ok());
  EXPECT_FALSE(Theme::from_name(" dark").ok());
  EXPECT_FALSE(ViewMode::from_name("").ok());
  EXPECT_FALSE(Density::from_name("Compact").ok());
}

}  // namespace
}  // namespace wrenpost::settings
