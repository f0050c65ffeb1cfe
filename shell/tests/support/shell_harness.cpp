/*
 * Runs commands against a real core with a recording desktop in place of the window. ShellHarness
 * opens the core on a temporary folder, builds the context and installs the RecordingHost; call
 * then dispatches a command and blocks until its responder delivers an answer. The answers live in
 * a shared record kept until the harness is destroyed, where each handled command is checked for
 * exactly one answer. RecordingHost guards its records with a mutex and gives out copies, so a
 * test can read them while commands still run.
 */
#include "support/shell_harness.h"

#include <condition_variable>

#include <gtest/gtest.h>

#include "app/shell_context.h"

namespace wrenpost::testing {

void RecordingHost::emit_event(std::string name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::move(name), std::move(payload_json)});
}

void RecordingHost::show_main_window() {
  std::lock_guard lock(mutex_);
  ++shows_;
}

// Ignores the request, so a command that ends the application leaves the test process running.
void RecordingHost::quit(int) {}

void RecordingHost::pick_save_path(std::string suggested_name,
                                   std::function<void(std::optional<std::filesystem::path>)> done) {
  {
    std::lock_guard lock(mutex_);
    suggested_names.push_back(std::move(suggested_name));
  }
  // Called after the lock is released: the mutex is not recursive, so a callback that uses the
  // host again would otherwise deadlock. With save_path unset, the callback receives no path.
  done(save_path);
}

Status RecordingHost::open_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  opened_.push_back(uri);
  return {};
}

Status RecordingHost::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  notifications_.emplace_back(title, body);
  return {};
}

void RecordingHost::set_badge(std::int64_t count) {
  std::lock_guard lock(mutex_);
  badge_ = count;
}

std::vector<RecordingHost::Event> RecordingHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingHost::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::pair<std::string, std::string>> RecordingHost::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

int RecordingHost::shows() const {
  std::lock_guard lock(mutex_);
  return shows_;
}

// Stays empty until set_badge is called, which tells a badge never set from one set to 0.
std::optional<std::int64_t> RecordingHost::badge() const {
  std::lock_guard lock(mutex_);
  return badge_;
}

// Every answer one call received; shared with the responder, which may outlive the wait.
struct ShellHarness::Answers {
  std::mutex mutex;
  std::condition_variable arrived;
  // A list rather than a single slot, so that a second answer is counted instead of overwriting
  // the first.
  std::vector<std::pair<bool, std::string>> received;
};

// The empty function is skipped by the other constructor, which leaves the options at their
// defaults.
ShellHarness::ShellHarness() : ShellHarness(CoreOptionsChange()) {}

ShellHarness::ShellHarness(const CoreOptionsChange& change)
    : credentials_(std::make_shared<FakeCredentials>()), host_(std::make_shared<RecordingHost>()) {
  api::CoreOptions options;
  options.credentials = credentials_;
  // Runs after the fake credentials are set, so a change can replace them, and before the core
  // opens, when the options are read.
  if (change) change(options);
  auto core = api::Core::open(dir_.path(), options);
  if (!core) throw std::runtime_error("the core did not open: " + core.error().full_text());
  core_ = std::move(core).value();
  context_ = std::make_unique<shell::ShellContext>(dir_.path(), shell::StartFlags{}, core_);
  context_->install_host(host_);
}

ShellHarness::~ShellHarness() {
  // Must come before the count, since commands still in the queue may answer, or answer twice,
  // until the context is gone.
  context_.reset();  // finishes queued commands and stops the pools
  for (const auto& call : calls_) {
    std::lock_guard lock(call->mutex);
    EXPECT_EQ(call->received.size(), 1u) << "a command must answer exactly once";
  }
}

// The responder holds its own reference to the record, so an answer after the time limit still has
// somewhere to go. An unknown name returns at once and is not kept, since the destructor would
// demand an answer from it.
CallResult ShellHarness::call(std::string_view name, std::string_view args_json, std::chrono::milliseconds limit) {
  auto answers = std::make_shared<Answers>();
  CallResult result;
  result.handled = context_->dispatcher().dispatch(name, args_json, [answers](bool ok, std::string text) {
    std::lock_guard lock(answers->mutex);
    answers->received.emplace_back(ok, std::move(text));
    answers->arrived.notify_all();
  });
  if (!result.handled) return result;
  calls_.push_back(answers);
  std::unique_lock lock(answers->mutex);
  // The predicate also covers an answer that came before the wait began, even one given inside
  // dispatch. On timeout the result keeps ok as false and answers as 0.
  if (!answers->arrived.wait_for(lock, limit, [&] { return !answers->received.empty(); })) {
    ADD_FAILURE() << "no answer from " << name;
    return result;
  }
  result.ok = answers->received.front().first;
  result.text = answers->received.front().second;
  // Counts the answers up to this moment; a later duplicate is caught by the destructor.
  result.answers = static_cast<int>(answers->received.size());
  return result;
}

}  // namespace wrenpost::testing
