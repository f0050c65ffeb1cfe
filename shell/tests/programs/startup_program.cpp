// The program's start-up with a stand-in for the window: records its preparation, its loop while the
// store opens, that it is up and every window show it is asked for, then waits until the test creates `stop` in the data folder.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "app/app_main.h"

namespace {

using namespace wrenpost;

std::filesystem::path marker_dir() { return std::getenv("STARTUP_MARKERS"); }

void note(const std::string& line) {
  std::ofstream(marker_dir() / "events", std::ios::app) << line << '\n';
}

class MarkerHost : public shell::DesktopHost {
 public:
  void emit_event(std::string, std::string) override {}
  void show_main_window() override { note("show"); }
  void quit(int) override {}
  void pick_save_path(std::string, std::function<void(std::optional<std::filesystem::path>)> done) override {
    done(std::nullopt);
  }
  Status open_uri(const std::string&) override { return {}; }
  Status notify(const std::string&, const std::string&) override { return {}; }
};

// What needs no store: noted with the flags it was given.
Status prepare_window(const shell::StartFlags& flags) {
  note(std::string("prepared") + (flags.minimized ? " minimized" : ""));
  return {};
}

// The window's own loop while the store opens: noted apart from the events, with how it ended.
shell::ServeWhileOpening serve_window() {
  return {.serve_until =
              [](const std::function<bool()>& opened) {
                std::ofstream(marker_dir() / "serving") << "serving\n";
                while (!opened()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::ofstream(marker_dir() / "serving", std::ios::app) << "opened\n";
              },
          .wake = [] {}};
}

int run_window(shell::ShellContext& context) {
  note("up " + std::to_string(::getpid()));
  if (std::getenv("STARTUP_LATE_WINDOW"))  // a window that takes its time to appear
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(std::getenv("STARTUP_LATE_WINDOW"))));
  note("window");
  context.install_host(std::make_shared<MarkerHost>());
  const auto stop = context.data_dir() / "stop";
  for (int i = 0; i < 400 && !std::filesystem::exists(stop); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  wrenpost::shell::app_main(argc, argv, run_window, {}, prepare_window, serve_window());
}
