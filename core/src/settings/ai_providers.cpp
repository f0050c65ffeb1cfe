#include "settings/ai_providers.h"

namespace wrenpost::settings {

// Builds the table of AI service presets afresh on each call, so the caller owns the result and
// may change it. The first row takes its id, address and model from the constants that
// AiSettings::defaults also uses, which keeps the two in step.
std::vector<AiProviderDto> list_ai_providers() {
  // Values follow the declaration order of AiProviderDto; reordering its string fields would swap
  // texts without a compile error.
  return {
      {std::string(kDefaultAiProviderId), "DeepSeek", std::string(kDefaultAiBaseUrl), std::string(kDefaultAiModel),
       true, "Облачный API. Письма уходят на серверы DeepSeek."},
      {"zai", "Z.ai (GLM)", "https://api.z.ai/api/paas/v4", "glm-4.6", true, "Облачный API Z.ai."},
      {"opencode", "OpenCode Go", "https://opencode.ai/zen/v1", "deepseek-v4.1-flash", true,
       "Совместимый OpenAI API OpenCode."},
      {"ollama", "Ollama (локально)", "http://127.0.0.1:11434/v1", "qwen3:8b", false,
       "Локальная модель. Данные не покидают компьютер."},
      {"llamacpp", "llama.cpp server (локально)", "http://127.0.0.1:8080/v1", "local-model", false,
       "Локальный сервер llama.cpp."},
      {"rovivovura", "RoviVovura", "http://127.0.0.1:8000/v1", "local-model", false, "Локальный шлюз RoviVovura."},
      {"custom", "Свой OpenAI-совместимый", "", "", true, "Укажите base URL и модель вручную."},
  };
}

}  // namespace wrenpost::settings
