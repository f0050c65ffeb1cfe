#pragma once
// The user's settings: one record stored as JSON under "app.settings". Every key has a default, so
// a partial stored record is completed from the defaults; a record with any bad member is refused
// whole (the caller then uses the defaults).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace wrenpost::settings {

// The three settings enumerations are written as their lower-case texts and read back by exact,
// case-sensitive comparison.
class Theme {
 public:
  enum Value : std::uint8_t { light, dark, system };
  constexpr Theme(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }
  std::string_view name() const;
  static Result<Theme> from_name(std::string_view text);

 private:
  Value value_;
};

class ViewMode {
 public:
  enum Value : std::uint8_t { chat, threads };
  constexpr ViewMode(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }
  std::string_view name() const;
  static Result<ViewMode> from_name(std::string_view text);

 private:
  Value value_;
};

class Density {
 public:
  enum Value : std::uint8_t { compact, comfortable };
  constexpr Density(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }
  std::string_view name() const;
  static Result<Density> from_name(std::string_view text);

 private:
  Value value_;
};

// Stored and returned only: no component calls an AI service.
struct AiSettings {
  bool enabled = false;
  bool consent_given = false;
  std::string provider;
  std::string base_url;
  std::string model;
  bool has_api_key = false;
  std::uint64_t max_context_chars = 24000;

  // The "deepseek" row of the AI provider table, switched off.
  static AiSettings defaults();
  std::string serialize() const;
  bool operator==(const AiSettings&) const = default;
};

struct Settings {
  Theme theme = Theme::system;
  std::string locale = "ru";
  std::uint64_t poll_interval_secs = 60;
  std::uint32_t initial_sync_limit = 2000;
  bool sync_sent = true;
  bool sync_drafts = true;
  bool notifications = true;
  bool notify_only_inbox = true;
  bool autostart = false;
  bool close_to_tray = true;
  bool load_remote_images = false;
  ViewMode view_mode = ViewMode::chat;
  std::uint32_t chat_list_width = 320;
  std::uint32_t info_panel_width = 320;
  bool info_panel_open = false;
  AiSettings ai = AiSettings::defaults();
  Density density = Density::compact;
  std::optional<std::string> google_client_id;      // replaces the built-in one when not blank
  std::optional<std::string> google_client_secret;  // likewise

  static Settings defaults();
  // Compact JSON, all 19 keys in their fixed order, absent optional values as null.
  std::string serialize() const;
  bool operator==(const Settings&) const = default;
};

// One JSON object; missing keys (in the record and inside "ai") take the defaults, unknown keys
// are skipped. A duplicate key, a wrong type, null for a required key, an unknown enumeration
// text or an out-of-range number anywhere fails the whole text.
Result<Settings> parse_settings(std::string_view text);

// What loading the stored record yields: nothing stored, or a text that does not read, gives the
// defaults (silently: the stored text stays until the next save replaces it).
Settings settings_from_stored(const std::optional<std::string>& stored);

}  // namespace wrenpost::settings
