/*
 * Forwards the shell's calls to the window's functions as tasks on the GTK thread; opening an
 * address and notifying skip those functions. Each task holds the shared `Window` and checks its
 * function when it runs, not when it is queued.
 */
#include "gtk_desktop_host.h"

#include <gio/gio.h>

#include "drawing_mode.h"
#include "main_thread.h"
#include "notifications.h"

namespace wrenpost::desktop {

GtkDesktopHost::GtkDesktopHost(Window window) : window_(std::make_shared<Window>(std::move(window))) {}

// Empties the shared struct and keeps the pointer, so tasks already queued see the empty functions
// too.
void GtkDesktopHost::detach() { *window_ = Window{}; }

void GtkDesktopHost::emit_event(std::string name, std::string payload_json) {
  // Captures the shared pointer and not `this`, since the host may be gone when the task runs.
  run_on_main([window = window_, name = std::move(name), payload = std::move(payload_json)] {
    if (window->emit) window->emit(name, payload);
  });
}

void GtkDesktopHost::show_main_window() {
  run_on_main([window = window_] {
    if (window->show) window->show();
  });
}

void GtkDesktopHost::quit(int exit_code) {
  run_on_main([window = window_, exit_code] {
    if (window->quit) window->quit(exit_code);
  });
}

void GtkDesktopHost::pick_save_path(std::string suggested_name,
                                    std::function<void(std::optional<std::filesystem::path>)> done) {
  run_on_main([window = window_, name = std::move(suggested_name), done = std::move(done)]() mutable {
    // `done` is called on the GTK thread when there is no window to ask; otherwise it is handed on
    // to `ask_save_path`.
    if (window->ask_save_path) window->ask_save_path(name, std::move(done));
    else done(std::nullopt);
  });
}

// Runs on the caller's thread, and the launch context is needed only for the call itself.
Status GtkDesktopHost::open_uri(const std::string& uri) {
  GError* error = nullptr;
  GAppLaunchContext* launch = launch_context_for_others();
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), launch, &error);
  g_object_unref(launch);
  if (launched) return ok_status();
  // The message is copied into `failure` before the GError that owns it is freed.
  Error failure(error ? error->message : "нет программы для этого адреса");
  if (error) g_error_free(error);
  return failure.context("не удалось открыть адрес");
}

Status GtkDesktopHost::notify(const std::string& title, const std::string& body) {
  return show_notification(title, body);
}

}  // namespace wrenpost::desktop
