#include "desktop_app.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "asset_scheme.h"
#include "asset_table.h"
#include "app/startup_regrouping.h"
#include "app/startup_sweep.h"
#include "bridge.h"
#include "built_ins.h"
#include "drawing_mode.h"
#include "embedded_assets.h"
#include "gtk_desktop_host.h"
#include "main_thread.h"
#include "main_window.h"
#include "save_dialog.h"
#include "secret/credentials.h"
#include "toolkit_theme.h"
#include "tray.h"
#include "util/log.h"
#include "web_view_policy.h"

namespace wrenpost::desktop {

namespace {

// How long a start with "--minimized" waits for a tray to show its icon before it shows the
// window after all (with no tray the window would be unreachable).
constexpr guint kTrayGraceMs = 2000;

// What the window follows of the settings: closing to the tray, and the theme, which the toolkit's
// own windows (a <select>'s open list) take too. The close request must not read the store on the
// GTK thread: both are taken from the interface's own get_settings and save_settings answers.
class WindowSettings {
 public:
  bool close_to_tray() const { return close_to_tray_; }
  // Wraps an answer so that a successful settings call updates what the window follows.
  Bridge::Respond observe(const std::string& name, const std::string& args_json, Bridge::Respond respond) {
    if (name != "get_settings" && name != "save_settings") return respond;
    return [this, name, args_json, respond = std::move(respond)](bool ok, std::string text) {
      if (ok) {
        auto json = nlohmann::json::parse(name == "get_settings" ? text : args_json, nullptr, false);
        const auto& settings = name == "get_settings" ? json : json.value("settings", nlohmann::json());
        if (settings.is_object() && settings.contains("closeToTray") && settings["closeToTray"].is_boolean())
          close_to_tray_ = settings["closeToTray"].get<bool>();
        if (settings.is_object() && settings.contains("theme") && settings["theme"].is_string())
          run_on_main([this, theme = settings["theme"].get<std::string>()] { toolkit_theme_.follow(theme); });
      }
      respond(ok, std::move(text));
    };
  }

 private:
  std::atomic<bool> close_to_tray_ = true;
  ToolkitTheme toolkit_theme_;  // made and used on the GTK thread
};

WebKitWebContext* make_web_context(bool automation, WebKitWebView** main_view) {
  WebKitWebContext* context = webkit_web_context_new();
  // One page that is never left: no back/forward or page cache to keep.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (!automation) return context;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, "WrenPost");
                     webkit_application_info_set_version(info, 0, 3, 0);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     // The driver's browsing context is our one window.
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) {
                                        return *static_cast<WebKitWebView**>(view);
                                      }),
                                      view);
                   }),
                   main_view);
  return context;
}

// A command the page sent before the store was open, kept until it is.
struct WaitingCall {
  std::string name;
  std::string args;
  Bridge::Respond respond;
};

struct DesktopApp {
  // Set once the store is open. The page loads while the store opens; its commands until then wait
  // in `waiting`, in the order sent.
  shell::ShellContext* shell = nullptr;
  std::vector<WaitingCall> waiting;
  bool automation;
  int exit_code = 0;
  WebKitWebView* main_view = nullptr;
  WebKitWebContext* context = make_web_context(automation, &main_view);
  AssetTable assets{kEmbeddedAssets, kScriptHashes};
  MainWindow window{context, automation};
  WindowSettings window_settings;
  BuiltIns built_ins{AutostartEntry(user_config_dir(), std::string(secret::kServiceName), self_path())};
  Bridge bridge{[this](const std::string& name, const std::string& args, Bridge::Respond respond) {
                  built_ins.call(name, args, respond);
                },
                [this](const std::string& name, const std::string& args, Bridge::Respond respond) {
                  call_command(name, args, std::move(respond));
                }};
  Tray tray{Tray::Actions{
      .toggle_window = [this] { window.toggle(); },
      .show_window = [this] { window.show_restore_focus(); },
      .sync = [this] { bridge.emit("tray-sync", "null"); },
      .quit = [this] { quit(0); },
      .availability_changed = [this] { keep_reachable(); },
  }};
  std::shared_ptr<GtkDesktopHost> host;

  explicit DesktopApp(const shell::StartFlags& flags) : automation(flags.automation) {}

  static std::filesystem::path self_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("wrenpost") : path;
  }

  void call_command(const std::string& name, const std::string& args, Bridge::Respond respond) {
    respond = window_settings.observe(name, args, std::move(respond));
    if (!shell) return waiting.push_back({name, args, std::move(respond)});
    if (!shell->dispatcher().dispatch(name, args, respond)) respond(false, shell::command_not_found_text(name));
  }

  void quit(int code) {
    exit_code = code;
    gtk_main_quit();
  }

  // A hidden window with no tray to bring it back is shown.
  void keep_reachable() {
    if (!tray.available() && !window.is_visible()) window.show_restore_focus();
  }

  void build() {
    main_view = window.view();
    register_asset_scheme(context, assets);
    apply_web_view_policy(context, main_view,
                          {.open_external = [](const std::string& address) {
                             GAppLaunchContext* launch = launch_context_for_others();
                             g_app_info_launch_default_for_uri_async(address.c_str(), launch, nullptr, nullptr,
                                                                     nullptr);
                             g_object_unref(launch);
                           },
                           .full_context_menu = automation});
    WebKitSettings* settings = webkit_web_view_get_settings(main_view);
    webkit_settings_set_enable_developer_extras(settings, automation);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    apply_drawing_mode(settings);
    bridge.attach(main_view, true);
    // The driver ends its session by closing the view.
    g_signal_connect(main_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       static_cast<DesktopApp*>(self)->quit(0);
                     }),
                     this);
    window.close_hides = [this] { return tray.available() && window_settings.close_to_tray(); };
    window.on_quit = [this] { quit(0); };
    window.load_start_page();
  }

  static void apply_drawing_mode(WebKitSettings* settings) {
    const DrawingChoice& choice = settle_drawing_mode();
    if (choice.mode == DrawingMode::kCpu)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log::info("wrenpost", "режим отрисовки", {{"mode", drawing_mode_name(choice.mode)}, {"reason", choice.reason}});
  }

  void install_host() {
    host = std::make_shared<GtkDesktopHost>(GtkDesktopHost::Window{
        .emit = [this](const std::string& name, const std::string& payload) { bridge.emit(name, payload); },
        .show = [this] { window.show_restore_focus(); },
        .quit = [this](int code) { quit(code); },
        .ask_save_path = [this](const std::string& name, auto done) {
          ask_save_path(window.window(), name, std::move(done));
        },
    });
    shell->install_host(host);
  }

  void start_minimized_or_shown() {
    if (!shell->flags().minimized) return gtk_widget_show(GTK_WIDGET(window.window()));
    // Stays hidden while a tray shows its icon; otherwise the window comes up after a moment.
    g_timeout_add(kTrayGraceMs, +[](gpointer self) -> gboolean {
      static_cast<DesktopApp*>(self)->keep_reachable();
      return G_SOURCE_REMOVE;
    }, this);
  }

  void remember_settings() {
    shell->dispatcher().dispatch("get_settings", "{}",
                                 window_settings.observe("get_settings", "{}", [](bool, std::string) {}));
  }

  int run(shell::ShellContext& context_in) {
    shell = &context_in;
    for (auto& call : std::exchange(waiting, {}))
      if (!shell->dispatcher().dispatch(call.name, call.args, call.respond))
        call.respond(false, shell::command_not_found_text(call.name));
    tray.start();
    remember_settings();
    install_host();
    shell::start_startup_regrouping(*shell, host);
    shell::start_startup_sweep(*shell);
    start_minimized_or_shown();
    gtk_main();
    host->detach();
    tray.flush_bus();
    return exit_code;
  }
};

// Never destroyed: commands still running when the loop ends answer through it, and the start-up
// ends the process right after run_desktop returns.
DesktopApp* prepared = nullptr;

}  // namespace

Status prepare_desktop(const shell::StartFlags& flags) {
  if (prepared) return {};
  g_set_prgname(std::string(secret::kServiceName).c_str());
  g_set_application_name("WrenPost");
  // The checking form: gtk_init would end the process with exit() while the store is still opening
  // on its thread, and that thread then crashes on what exit() tears down.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    return Error(display && *display ? "не удалось открыть дисплей " + std::string(display)
                                     : std::string("нет дисплея: переменная DISPLAY не задана"));
  }
  prepared = new DesktopApp(flags);
  prepared->build();
  return {};
}

shell::ServeWhileOpening serve_while_opening() {
  return {.serve_until =
              [](const std::function<bool()>& opened) {
                while (!opened()) g_main_context_iteration(nullptr, TRUE);
              },
          // The loop's wake-up stays set until it is seen: a wake before the loop sleeps is not lost.
          .wake = [] { g_main_context_wakeup(nullptr); }};
}

int run_desktop(shell::ShellContext& shell) {
  if (!prepare_desktop(shell.flags()).ok()) return 1;  // the start-up has prepared it already
  return prepared->run(shell);
}

}  // namespace wrenpost::desktop
