// The program as the crash suite runs it: the real start-up (data folder, single instance, the
// store opened as the window program opens it, the regrouping a start runs), then the commands
// named on the command line, each through the dispatcher the window calls, one after another.
//
//   crash_driver [NAME JSON]...
//
// NAME "checkpoint" is no command: it truncates the write-ahead log as the store's own explicit
// checkpoints do. Each answer is printed as "answer NAME ok|failed TEXT". Environment:
// WRENPOST_DATA_DIR (the data folder), CRASH_CA_FILE (the test servers' CA), CRASH_KEYRING (the
// credential store's file; unset: no credential store, secrets go to secrets.bin) and
// CRASH_KILL_STEP (kill_points.h). At its end it prints "steps N", the kill points it passed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/app_main.h"
#include "file_keyring.h"
#include "kill_points.h"

namespace {

using namespace wrenpost;

constexpr int kTruncateCheckpoint = 3;  // SQLITE_CHECKPOINT_TRUNCATE

class QuietHost : public shell::DesktopHost {
 public:
  void emit_event(std::string, std::string) override {}
  void show_main_window() override {}
  void quit(int) override {}
  void pick_save_path(std::string, std::function<void(std::optional<std::filesystem::path>)> done) override {
    done(std::nullopt);
  }
  Status open_uri(const std::string&) override { return {}; }
  Status notify(const std::string&, const std::string&) override { return {}; }
};

void print_answer(const std::string& name, bool ok, const std::string& text) {
  std::printf("answer %s %s %s\n", name.c_str(), ok ? "ok" : "failed", text.c_str());
  std::fflush(stdout);
}

std::pair<bool, std::string> checkpoint(const api::Core& core) {
  auto db = core.store().lock();
  auto done = core.store().checkpoint(db, kTruncateCheckpoint);
  return {done.ok(), done.ok() ? "null" : done.error().full_text()};
}

std::pair<bool, std::string> dispatch(shell::ShellContext& context, const std::string& name, const std::string& args) {
  auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto answered = answer->get_future();
  if (!context.dispatcher().dispatch(name, args, [answer](bool ok, std::string text) {
        answer->set_value({ok, std::move(text)});
      }))
    return {false, shell::command_not_found_text(name)};
  return answered.get();
}

std::vector<std::pair<std::string, std::string>> g_commands;

int run_commands(shell::ShellContext& context) {
  context.install_host(std::make_shared<QuietHost>());
  const auto& core = *context.state().core;
  // What a start finishes before the window's first command: the regrouping after a rule change.
  if (auto regrouped = core.ensure_grouping_version(); !regrouped)
    print_answer("ensure_grouping_version", false, regrouped.error().full_text());
  for (const auto& [name, args] : g_commands) {
    auto [ok, text] = name == "checkpoint" ? checkpoint(core) : dispatch(context, name, args);
    print_answer(name, ok, text);
  }
  std::printf("steps %ld\n", testing::kill_point_steps());
  std::fflush(stdout);
  return 0;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2)
    g_commands.emplace_back(argv[i], argv[i + 1][0] == '@' ? read_file(argv[i + 1] + 1) : std::string(argv[i + 1]));
  api::CoreOptions options;
  if (const char* ca = std::getenv("CRASH_CA_FILE")) options.trust.extra_ca_pem = read_file(ca);
  if (const char* keyring = std::getenv("CRASH_KEYRING"); keyring && *keyring)
    options.credentials = std::make_shared<testing::FileKeyring>(keyring);
  else
    options.credentials = std::make_shared<testing::NoKeyring>();
  // The start flags are read from the arguments: none of the commands' names is a flag.
  char* program[] = {argv[0], nullptr};
  shell::app_main(1, program, run_commands, options);
}
