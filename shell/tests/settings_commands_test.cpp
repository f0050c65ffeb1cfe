// The settings record through the command door: defaults on a fresh folder, whole replacement on
// save, and refusal of a faulty record without touching what is stored.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/shell_harness.h"

namespace wrenpost::shell {
namespace {

using nlohmann::ordered_json;

// The pieces join into one string with no whitespace between them. The first test compares it byte
// for byte, so key order and spacing count there; the other tests parse it first.
constexpr const char* kDefaults =
    R"({"theme":"system","locale":"ru","pollIntervalSecs":60,"initialSyncLimit":2000,"syncSent":true,)"
    R"("syncDrafts":true,"notifications":true,"notifyOnlyInbox":true,"autostart":false,"closeToTray":true,)"
    R"("loadRemoteImages":false,"viewMode":"chat","chatListWidth":320,"infoPanelWidth":320,"infoPanelOpen":false,)"
    R"("ai":{"enabled":false,"consentGiven":false,"provider":"deepseek","baseUrl":"https://api.deepseek.com/v1",)"
    R"("model":"deepseek-chat","hasApiKey":false,"maxContextChars":24000},"density":"compact",)"
    R"("googleClientId":null,"googleClientSecret":null})";

// Uses EXPECT because an ASSERT cannot return from a function with a result. After a failed call
// the parse still runs, and text that is not JSON then throws, which also fails the test.
ordered_json settings_of(testing::ShellHarness& h) {
  auto r = h.call("get_settings");
  EXPECT_TRUE(r.ok) << r.text;
  return ordered_json::parse(r.text);
}

TEST(Settings, FreshFolderAnswersTheDefaultsVerbatim) {
  testing::ShellHarness h;
  auto r = h.call("get_settings");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, kDefaults);
}

TEST(Settings, SaveReplacesTheWholeRecord) {
  testing::ShellHarness h;
  ASSERT_TRUE(h.call("save_settings", R"({"settings":{"pollIntervalSecs":300,"closeToTray":false}})").ok);
  EXPECT_EQ(settings_of(h)["pollIntervalSecs"], 300);
  EXPECT_EQ(settings_of(h)["closeToTray"], false);

  // The 300 and false saved above are left out here, so they must fall back to 60 and true. The
  // same holds inside "ai": only "enabled" is given, and "model" and the rest come from the
  // defaults.
  auto r = h.call("save_settings", R"({"settings":{"theme":"dark","colour":"red","ai":{"enabled":true}}})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  auto expected = ordered_json::parse(kDefaults);
  expected["theme"] = "dark";
  expected["ai"]["enabled"] = true;
  EXPECT_EQ(settings_of(h), expected) << "absent keys go back to their defaults, unknown ones are dropped";

  ASSERT_TRUE(h.call("save_settings", R"({"settings":{}})").ok);
  EXPECT_EQ(settings_of(h), ordered_json::parse(kDefaults));
}

TEST(Settings, FaultyRecordIsRefusedAndNothingChanges) {
  testing::ShellHarness h;
  ASSERT_TRUE(h.call("save_settings", R"({"settings":{"pollIntervalSecs":300,"googleClientId":"mine"}})").ok);
  // The stored record differs from the defaults, so a refusal that reset it would show up just as
  // a partial save would.
  const auto before = settings_of(h);
  // The last argument has no "settings" key at all and is refused, unlike an empty settings
  // object, which is a valid save of the defaults.
  for (const char* args : {R"({"settings":{"pollIntervalSecs":-5}})", R"({"settings":{"notifications":null}})",
                           R"({"settings":{"density":"wide"}})", R"({"settings":{"theme":"auto"}})",
                           R"({"settings":{"ai":{"maxContextChars":"many"}}})", R"({"settings":[]})",
                           R"({"settings":null})", R"({})"}) {
    auto r = h.call("save_settings", args);
    EXPECT_FALSE(r.ok) << args;
    EXPECT_NE(r.text.find("for command `save_settings`"), std::string::npos) << r.text;
  }
  EXPECT_EQ(settings_of(h), before);
  EXPECT_EQ(before["googleClientId"], "mine");
}

}  // namespace
}  // namespace wrenpost::shell
