#pragma once
// Runs work on the GTK main thread from any thread (GTK and WebKit are touched only there).
#include <glib.h>

#include <functional>
#include <utility>

namespace wrenpost::desktop {

// Runs `work` on the main loop: at once when called on the main thread, else queued.
inline void run_on_main(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace wrenpost::desktop
