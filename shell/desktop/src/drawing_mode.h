#pragma once
// How the web view draws, chosen from the machine. Without a GPU render node WebKit composites
// through software GL (llvmpipe): a GL heap and painting threads in the web process that buy
// nothing on the CPU, so such a machine draws without compositing. WebKit is told so through its
// own variable, read when its first web context is made: the view's setting alone still had the
// window's process set software GL up there, 0.1-0.7 s of every start.
#include <gio/gio.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenpost::desktop {

enum class DrawingMode {
  kComposited,  // WebKit's default: layers composited through GL
  kCpu,         // no compositing: the page painted on the CPU
};

struct DrawingChoice {
  DrawingMode mode;
  std::string_view reason;  // for the log: why this mode
};

// The variable that forces a mode ("composited" or "cpu"), for tests and for a driver that misbehaves;
// any other value is ignored.
inline constexpr const char* kDrawingModeVariable = "WRENPOST_DRAWING";

// `device_names`: the entries of /dev/dri (empty when it is absent); `forced`: the variable's value.
DrawingChoice choose_drawing_mode(const std::vector<std::string>& device_names, std::optional<std::string_view> forced);

// The entry names of `folder` (none when it cannot be read).
std::vector<std::string> device_names(const std::filesystem::path& folder = "/dev/dri");

std::string_view drawing_mode_name(DrawingMode mode);

// WebKit's switches for drawing on the CPU, in both its processes: without compositing, and with
// Skia rasterising on the CPU (without a GPU its GL path runs on Mesa's software renderer, slower
// than Skia's own CPU path and set up at every start).
inline constexpr const char* kWebKitNoCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";
inline constexpr const char* kWebKitCpuRenderingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// This machine's mode, chosen on the first call: for the CPU, WebKit's variables are set too, each
// unless it is set already. The first call must come before any other thread starts (it changes the
// environment) and before WebKit's first web context.
const DrawingChoice& settle_drawing_mode();

// The WebKit variables settle_drawing_mode set: programs this one starts must not inherit them.
const std::vector<const char*>& drawing_variables_set_here();

// A launch context for a program started from here (a browser for a link, say): it draws as it
// would on its own, without WebKit's variables this program set. The caller unrefs it.
GAppLaunchContext* launch_context_for_others();

}  // namespace wrenpost::desktop
