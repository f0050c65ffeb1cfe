#pragma once
// Calls commands the way the window does, with JSON text, on a throw-away data folder, and
// records what the commands hand to the desktop (events, notifications, opened addresses).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/core.h"
#include "host/desktop_host.h"
#include "support/fake_credentials.h"
#include "support/temp_dir.h"

namespace wrenpost::shell {
// Declared only: the context brings the runtime's asio headers, which most tests never touch
// (the few that use context() include app/shell_context.h).
class ShellContext;
}  // namespace wrenpost::shell

namespace wrenpost::testing {

// A desktop that records every call; the save dialog answers with `save_path`.
class RecordingHost : public shell::DesktopHost {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void emit_event(std::string name, std::string payload_json) override;
  void show_main_window() override;
  void quit(int exit_code) override;
  void pick_save_path(std::string suggested_name,
                      std::function<void(std::optional<std::filesystem::path>)> done) override;
  Status open_uri(const std::string& uri) override;
  Status notify(const std::string& title, const std::string& body) override;
  void set_badge(std::int64_t count) override;

  std::vector<Event> events() const;
  std::vector<std::string> opened() const;
  std::vector<std::pair<std::string, std::string>> notifications() const;
  int shows() const;
  std::optional<std::int64_t> badge() const;

  std::optional<std::filesystem::path> save_path;
  std::vector<std::string> suggested_names;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::optional<std::int64_t> badge_;
  int shows_ = 0;
};

// One command's answer.
struct CallResult {
  bool handled = false;  // false: the name is none of the commands (nothing was answered)
  bool ok = false;
  std::string text;      // the JSON answer, or the error text
  int answers = 0;       // how many times the command answered (must be 1)
};

// How a harness's core is opened beyond the defaults (trust of a test CA, another credential store).
using CoreOptionsChange = std::function<void(api::CoreOptions&)>;

class ShellHarness {
 public:
  ShellHarness();
  explicit ShellHarness(const CoreOptionsChange& change);
  ~ShellHarness();

  // Dispatches and waits (up to `limit`) for the answer; a missing answer fails the test.
  CallResult call(std::string_view name, std::string_view args_json = "{}",
                  std::chrono::milliseconds limit = std::chrono::seconds(20));

  shell::ShellContext& context() { return *context_; }
  const api::Core& core() const { return *core_; }
  RecordingHost& host() { return *host_; }
  // The credential store the core was opened with (unless a change put in another).
  FakeCredentials& credentials() { return *credentials_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }

 private:
  struct Answers;

  TempDir dir_;
  std::shared_ptr<FakeCredentials> credentials_;
  std::shared_ptr<const api::Core> core_;
  std::shared_ptr<RecordingHost> host_;
  std::unique_ptr<shell::ShellContext> context_;
  std::vector<std::shared_ptr<Answers>> calls_;
};

}  // namespace wrenpost::testing
