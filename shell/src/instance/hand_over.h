#pragma once
// A second start hands its command line and working folder to the running program over a Unix
// socket in the data folder (in $XDG_RUNTIME_DIR when that path is too long for a socket address;
// never an abstract socket), waits a bounded time for the answer and ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/error.h"

namespace wrenpost::shell {

struct HandOverRequest {
  std::vector<std::string> args;
  std::string cwd;
};

inline constexpr std::size_t kHandOverMaxBytes = 64 * 1024;

// The socket's path: `wrenpost.sock` in the data folder, or, when that does not fit a socket
// address (107 bytes), a name made from the data folder's path in `runtime_dir`. None when
// neither fits.
std::optional<std::filesystem::path> hand_over_socket_path(const std::filesystem::path& data_dir,
                                                           const std::optional<std::string>& runtime_dir);

// The running program's side: answers every request with "ok" after handing it to `on_request`
// (on the server's own thread). Requests over kHandOverMaxBytes are dropped unanswered.
class HandOverServer {
 public:
  // Replaces a socket left behind by a program that was killed: the caller holds the instance
  // lock, so no live program owns it.
  static Result<std::unique_ptr<HandOverServer>> start(std::filesystem::path socket_path,
                                                       std::function<void(HandOverRequest)> on_request);
  ~HandOverServer();
  HandOverServer(const HandOverServer&) = delete;
  HandOverServer& operator=(const HandOverServer&) = delete;

 private:
  HandOverServer(std::filesystem::path path, int listener, int stop_event, std::function<void(HandOverRequest)> on_request);
  void serve();
  void answer(int connection);

  std::filesystem::path path_;
  int listener_;
  int stop_event_;
  std::function<void(HandOverRequest)> on_request_;
  std::thread thread_;
};

enum class HandOverResult {
  delivered,      // the running program answered
  not_listening,  // nothing accepts on the socket (yet)
  failed,         // connected, but no answer in time or the connection broke
};

HandOverResult send_hand_over(const std::filesystem::path& socket_path, const HandOverRequest& request,
                              std::chrono::milliseconds limit);

}  // namespace wrenpost::shell
