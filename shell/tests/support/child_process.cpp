/*
 * Starts a program with posix_spawn, its output going to two files, and then polls for its end.
 * The constructor builds the environment and argument arrays, opens the files as descriptors 1 and
 * 2 of the child and stores the PID. wait and the destructor share that PID and reaped_: once wait
 * has collected the child, the destructor leaves the PID alone. The raw status from wait is meant
 * for exit_code and end_signal.
 */
#include "support/child_process.h"

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace wrenpost::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
                           const std::filesystem::path& output_dir, const std::string& name)
    : out_path_(output_dir / (name + ".out")), err_path_(output_dir / (name + ".err")) {
  // A map lets an entry of env replace an inherited variable of the same name instead of adding a
  // second one. Each inherited entry is split at its first '=', so "A=b=c" gives the name A and
  // the value "b=c".
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (auto eq = entry.find('='); eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) merged[key] = value;
  std::vector<std::string> env_entries;
  for (const auto& [key, value] : merged) env_entries.push_back(key + "=" + value);
  // These arrays only point into env_entries and argv, so both must be filled before the pointers
  // are taken and stay unchanged until the spawn. Each array ends in a null pointer, as
  // posix_spawn requires.
  std::vector<char*> envp, args;
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC empties the files of an earlier child with the same directory and name.
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program. It returns the
  // error number rather than setting errno.
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
  // A collected PID may already belong to another process, so it must not be signalled.
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait ends soon, and it keeps the child from staying
  // a zombie.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

// Polls every 10 ms and checks the child before the clock, so even a zero limit looks once. With a
// limit of 25 ms the looks come at about 0, 10, 20 and 30 ms, and the last one gives up. The child
// then keeps running, and wait may be called again.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ChildProcess::out() const { return read_file(out_path_); }
std::string ChildProcess::err() const { return read_file(err_path_); }

// For a child that called exit(3) this gives 3 and end_signal gives 0; for one ended by SIGKILL
// they give -1 and 9.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
int end_signal(int status) { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

}  // namespace wrenpost::testing
