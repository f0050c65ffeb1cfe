/*
 * Chooses between composited and CPU drawing from a forced value or the device entries, and for
 * the CPU switches WebKit over through environment variables. The choice and the list of variables
 * set here live in one function-local static, so whichever accessor runs first does the work and
 * later calls only read it. The launch context uses that same list to take the variables out again
 * for other programs.
 */
#include "drawing_mode.h"

#include <algorithm>
#include <cstdlib>

namespace wrenpost::desktop {

DrawingChoice choose_drawing_mode(const std::vector<std::string>& device_names, std::optional<std::string_view> forced) {
  // An absent `forced` equals neither word, so it falls through to the devices just as an unknown
  // word does. Unforced, {"card0", "renderD128"} gives composited and {"card0"} gives cpu.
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
  // With the error_code overloads a missing or unreadable folder ends the loop instead of
  // throwing, and the names read so far are returned.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

std::string_view drawing_mode_name(DrawingMode mode) { return mode == DrawingMode::kCpu ? "cpu" : "composited"; }

namespace {

struct Settled {
  DrawingChoice choice;
  std::vector<const char*> variables_set;
};

const Settled& settled() {
  static const Settled once = [] {
    const char* forced = std::getenv(kDrawingModeVariable);
    Settled settled{choose_drawing_mode(device_names(), forced ? std::optional<std::string_view>(forced) : std::nullopt)};
    if (settled.choice.mode != DrawingMode::kCpu) return settled;
    // A variable already in the environment keeps its value and is not recorded, so launched
    // programs still inherit it.
    for (const char* variable : {kWebKitNoCompositingVariable, kWebKitCpuRenderingVariable})
      if (!std::getenv(variable) && setenv(variable, "1", 0) == 0) settled.variables_set.push_back(variable);
    return settled;
  }();
  return once;
}

}  // namespace

const DrawingChoice& settle_drawing_mode() { return settled().choice; }

const std::vector<const char*>& drawing_variables_set_here() { return settled().variables_set; }

GAppLaunchContext* launch_context_for_others() {
  GAppLaunchContext* launch = g_app_launch_context_new();
  for (const char* variable : drawing_variables_set_here()) g_app_launch_context_unsetenv(launch, variable);
  return launch;
}

}  // namespace wrenpost::desktop
