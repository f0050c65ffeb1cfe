#include "drawing_mode.h"

#include <algorithm>
#include <cstdlib>

namespace wrenpost::desktop {

DrawingChoice choose_drawing_mode(const std::vector<std::string>& device_names, std::optional<std::string_view> forced) {
  if (forced == "composited") return {DrawingMode::kComposited, "forced"};
  if (forced == "cpu") return {DrawingMode::kCpu, "forced"};
  // A card node alone (a display controller without a GPU) renders nothing.
  const bool render_node = std::any_of(device_names.begin(), device_names.end(),
                                       [](const std::string& name) { return name.starts_with("renderD"); });
  if (render_node) return {DrawingMode::kComposited, "render node"};
  return {DrawingMode::kCpu, "no render node"};
}

std::vector<std::string> device_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

std::string_view drawing_mode_name(DrawingMode mode) { return mode == DrawingMode::kCpu ? "cpu" : "composited"; }

namespace {

struct Settled {
  DrawingChoice choice;
  bool variable_set = false;
};

const Settled& settled() {
  static const Settled once = [] {
    const char* forced = std::getenv(kDrawingModeVariable);
    Settled settled{choose_drawing_mode(device_names(), forced ? std::optional<std::string_view>(forced) : std::nullopt)};
    if (settled.choice.mode == DrawingMode::kCpu && !std::getenv(kWebKitNoCompositingVariable))
      settled.variable_set = setenv(kWebKitNoCompositingVariable, "1", 0) == 0;
    return settled;
  }();
  return once;
}

}  // namespace

const DrawingChoice& settle_drawing_mode() { return settled().choice; }

bool drawing_variable_set_here() { return settled().variable_set; }

GAppLaunchContext* launch_context_for_others() {
  GAppLaunchContext* launch = g_app_launch_context_new();
  if (drawing_variable_set_here()) g_app_launch_context_unsetenv(launch, kWebKitNoCompositingVariable);
  return launch;
}

}  // namespace wrenpost::desktop
