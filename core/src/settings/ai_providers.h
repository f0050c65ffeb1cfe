#pragma once
// The AI services the settings screen offers. Nothing in the program calls them; the table only
// fills the AI settings record.
#include <string>
#include <string_view>
#include <vector>

namespace wrenpost::settings {

struct AiProviderDto {
  std::string id;
  std::string name;
  std::string base_url;
  std::string default_model;
  bool requires_key = false;
  std::string note;

  bool operator==(const AiProviderDto&) const = default;
};

// The first row: what a fresh AI settings record points at.
inline constexpr std::string_view kDefaultAiProviderId = "deepseek";
inline constexpr std::string_view kDefaultAiBaseUrl = "https://api.deepseek.com/v1";
inline constexpr std::string_view kDefaultAiModel = "deepseek-chat";

// Seven rows, in the order the settings screen lists them.
std::vector<AiProviderDto> list_ai_providers();

}  // namespace wrenpost::settings
