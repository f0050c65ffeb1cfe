#pragma once
// The one window: a GtkWindow holding the web view, its size, icon, and show/hide/close behaviour.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace wrenpost::desktop {

class MainWindow {
 public:
  // With `automation`, the view can be driven by WebKitWebDriver (tests only).
  MainWindow(WebKitWebContext* context, bool automation);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  void load_start_page();
  // Second start, tray menu: show, restore from minimised, focus.
  void show_restore_focus();
  // Tray click: hide when shown, else show and focus (a minimised window stays minimised).
  void toggle();
  void hide();
  bool is_visible() const;

  // Asked on a close request: true hides the window, false ends the program through `on_quit`.
  std::function<bool()> close_hides = [] { return false; };
  std::function<void()> on_quit = [] {};

 private:
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace wrenpost::desktop
