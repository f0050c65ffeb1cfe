#pragma once
// Runs a program of the tests as a child process with extra environment variables, its standard
// output and error captured in files, and waits for it with a time limit.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wrenpost::testing {

class ChildProcess {
 public:
  // Starts `argv` with the current environment plus `env`; output goes to files in `output_dir`
  // named after `name`.
  ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
               const std::filesystem::path& output_dir, const std::string& name);
  // Kills the child (by its PID) when it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The wait status, or none when the child still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::filesystem::path out_path_, err_path_;
};

// Exit code of a normally ended child, else -1.
int exit_code(int status);
// The signal that ended a child, else 0.
int end_signal(int status);

}  // namespace wrenpost::testing
