/*
 * Converts the settings between their structs and JSON text. Reading starts from the defaults and
 * overwrites the members that are present, so a record that lacks some still loads; a ReadError
 * thrown on the way becomes an Error in parse_settings. Writing passes one Writer along in a fixed
 * member order, and write_ai serves both the standalone AI record and the nested `ai` member.
 * settings_from_stored sits on top and falls back to the defaults.
 */
#include "settings/settings.h"

#include <fmt/format.h>

#include <array>

#include "settings/ai_providers.h"
#include "model/json.h"

namespace wrenpost::settings {

namespace {

using model::json::Document;
using model::json::ObjectReader;
using model::json::ReadError;

// The position of a name in the table becomes the numeric value of the enumeration. The match is
// exact, so "Dark" does not name `dark`. With kViewModeNames a failure ends in "expected one of
// `chat`, `threads`"; the refused text itself is not quoted.
template <typename Enum, std::size_t N>
Result<Enum> enum_from_name(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return Enum(static_cast<typename Enum::Value>(i));
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return Error(fmt::format("unknown variant identifier, expected one of {}", expected));
}

// name() and from_name() both use these tables by position, so each name must stand at the index
// of its enumerator. The names are also the stored form: after renaming one, saved settings with
// the old name no longer parse.
constexpr std::array<std::string_view, 3> kThemeNames = {"light", "dark", "system"};
constexpr std::array<std::string_view, 2> kViewModeNames = {"chat", "threads"};
constexpr std::array<std::string_view, 2> kDensityNames = {"compact", "comfortable"};

// An enumeration member: a string that names one of its values.
template <typename Enum>
Enum read_enum(const ObjectReader& r, std::string_view key, Enum fallback) {
  // Callers pass the value already in the record, so an absent member leaves it unchanged.
  if (!r.present(key)) return fallback;
  const std::string what = fmt::format("field `{}`", key);
  const Document& value = r.required_value(key);
  // Checked first so that get_ref is asked only for a string, and another type is reported with
  // the field name.
  if (!value.is_string())
    throw ReadError{fmt::format("{}: invalid type: {}, expected variant identifier", what, model::json::type_phrase(value))};
  auto parsed = Enum::from_name(value.get_ref<const std::string&>());
  // from_name reports through a Result, while the readers here report by throwing; this joins the
  // two and adds the field name.
  if (!parsed) throw ReadError{fmt::format("{}: {}", what, parsed.error().display())};
  return *parsed;
}

AiSettings read_ai_members(const Document& value) {
  ObjectReader r(value, "struct AiSettings");
  // An object holding only `enabled` keeps the default provider, address and model.
  AiSettings ai = AiSettings::defaults();
  if (r.present("enabled")) ai.enabled = r.required_bool("enabled");
  if (r.present("consentGiven")) ai.consent_given = r.required_bool("consentGiven");
  if (r.present("provider")) ai.provider = r.required_string("provider");
  if (r.present("baseUrl")) ai.base_url = r.required_string("baseUrl");
  if (r.present("model")) ai.model = r.required_string("model");
  if (r.present("hasApiKey")) ai.has_api_key = r.required_bool("hasApiKey");
  if (r.present("maxContextChars")) ai.max_context_chars = r.required_u64("maxContextChars");
  return ai;
}

AiSettings read_ai(const Document& value) {
  try {
    return read_ai_members(value);
  } catch (const ReadError& e) {
    // The prefix depends on where the reading failed. A value that is not an object gets "field
    // `ai`: ..."; a bad member inside an object gets "field `ai`: in struct AiSettings: ...".
    if (!value.is_object()) throw ReadError{fmt::format("field `ai`: {}", e.text)};
    throw ReadError{fmt::format("field `ai`: in struct AiSettings: {}", e.text)};
  }
}

// Writes one complete object, so in a larger record the caller must have written the key just
// before. The names must match those in read_ai_members, which would take a differently named
// member for an absent one. Of the API key only the has_api_key flag is written.
void write_ai(model::json::Writer& w, const AiSettings& ai) {
  w.begin_object()
      .key("enabled").boolean(ai.enabled)
      .key("consentGiven").boolean(ai.consent_given)
      .key("provider").string(ai.provider)
      .key("baseUrl").string(ai.base_url)
      .key("model").string(ai.model)
      .key("hasApiKey").boolean(ai.has_api_key)
      .key("maxContextChars").unsigned_integer(ai.max_context_chars)
      .end_object();
}

}  // namespace

std::string_view Theme::name() const { return kThemeNames[value_]; }
Result<Theme> Theme::from_name(std::string_view text) { return enum_from_name<Theme>(text, kThemeNames); }
std::string_view ViewMode::name() const { return kViewModeNames[value_]; }
Result<ViewMode> ViewMode::from_name(std::string_view text) { return enum_from_name<ViewMode>(text, kViewModeNames); }
std::string_view Density::name() const { return kDensityNames[value_]; }
Result<Density> Density::from_name(std::string_view text) { return enum_from_name<Density>(text, kDensityNames); }

AiSettings AiSettings::defaults() {
  AiSettings ai;
  ai.provider = std::string(settings::kDefaultAiProviderId);
  ai.base_url = std::string(settings::kDefaultAiBaseUrl);
  ai.model = std::string(settings::kDefaultAiModel);
  return ai;
}

std::string AiSettings::serialize() const {
  model::json::Writer w;
  write_ai(w, *this);
  return w.take();
}

Settings Settings::defaults() { return Settings{}; }

std::string Settings::serialize() const {
  model::json::Writer w;
  w.begin_object()
      .key("theme").string(theme.name())
      .key("locale").string(locale)
      .key("pollIntervalSecs").unsigned_integer(poll_interval_secs)
      .key("initialSyncLimit").unsigned_integer(initial_sync_limit)
      .key("syncSent").boolean(sync_sent)
      .key("syncDrafts").boolean(sync_drafts)
      .key("notifications").boolean(notifications)
      .key("notifyOnlyInbox").boolean(notify_only_inbox)
      .key("autostart").boolean(autostart)
      .key("closeToTray").boolean(close_to_tray)
      .key("loadRemoteImages").boolean(load_remote_images)
      .key("viewMode").string(view_mode.name())
      .key("chatListWidth").unsigned_integer(chat_list_width)
      .key("infoPanelWidth").unsigned_integer(info_panel_width)
      .key("infoPanelOpen").boolean(info_panel_open)
      .key("ai");
  // The chain above stops right after the `ai` key so that write_ai can supply its value; the next
  // call continues the same outer object.
  write_ai(w, ai);
  w.key("density").string(density.name())
      .key("googleClientId").optional_string(google_client_id)
      .key("googleClientSecret").optional_string(google_client_secret)
      .end_object();
  return w.take();
}

// Succeeds or fails as a whole: the first bad member ends the parse, and the members read before
// it do not reach the caller. Both kinds of failure, malformed JSON and a bad member, carry the
// same outer context.
Result<Settings> parse_settings(std::string_view text) {
  const std::string outer = "cannot read struct Settings";
  auto document = model::json::parse_document(text);
  if (!document) return std::move(document).error().context(outer);
  try {
    ObjectReader r(*document, "struct Settings");
    Settings s = Settings::defaults();
    s.theme = read_enum(r, "theme", s.theme);
    if (r.present("locale")) s.locale = r.required_string("locale");
    if (r.present("pollIntervalSecs")) s.poll_interval_secs = r.required_u64("pollIntervalSecs");
    if (r.present("initialSyncLimit")) s.initial_sync_limit = r.required_u32("initialSyncLimit");
    if (r.present("syncSent")) s.sync_sent = r.required_bool("syncSent");
    if (r.present("syncDrafts")) s.sync_drafts = r.required_bool("syncDrafts");
    if (r.present("notifications")) s.notifications = r.required_bool("notifications");
    if (r.present("notifyOnlyInbox")) s.notify_only_inbox = r.required_bool("notifyOnlyInbox");
    if (r.present("autostart")) s.autostart = r.required_bool("autostart");
    if (r.present("closeToTray")) s.close_to_tray = r.required_bool("closeToTray");
    if (r.present("loadRemoteImages")) s.load_remote_images = r.required_bool("loadRemoteImages");
    s.view_mode = read_enum(r, "viewMode", s.view_mode);
    if (r.present("chatListWidth")) s.chat_list_width = r.required_u32("chatListWidth");
    if (r.present("infoPanelWidth")) s.info_panel_width = r.required_u32("infoPanelWidth");
    if (r.present("infoPanelOpen")) s.info_panel_open = r.required_bool("infoPanelOpen");
    // Replaces the whole nested record: members missing from it come from AiSettings::defaults(),
    // not from what `s` held.
    if (r.present("ai")) s.ai = read_ai(r.required_value("ai"));
    s.density = read_enum(r, "density", s.density);
    // Optional in the record itself, so the result is assigned directly, without the present()
    // test that protects a default.
    s.google_client_id = r.optional_string("googleClientId");
    s.google_client_secret = r.optional_string("googleClientSecret");
    return s;
  } catch (const ReadError& e) {
    return Error(e.text).context(outer);
  }
}

// The parse error is dropped here, and the fallback covers the whole record: a stored theme of
// "blue" gives the defaults for every setting, not just the theme. A caller that needs the reason
// has to use parse_settings.
Settings settings_from_stored(const std::optional<std::string>& stored) {
  if (!stored) return Settings::defaults();
  return parse_settings(*stored).value_or(Settings::defaults());
}

}  // namespace wrenpost::settings
