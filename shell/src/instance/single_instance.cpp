/*
 * Loops between taking the lock and handing over to its holder until one of them settles the
 * matter or time runs out. The result carries a lock, an exit code, or neither when locking itself
 * failed. On destruction the server goes before the lock, being declared after it, so the socket
 * file is removed while no other start can yet have made its own.
 */
#include "instance/single_instance.h"

#include <thread>

#include "util/log.h"

namespace wrenpost::shell {

namespace {

constexpr std::string_view kTarget = "wrenpost";
constexpr std::chrono::milliseconds kRetryPause{50};

// A failure here is only logged: the process keeps the lock and runs on without a server.
void serve_hand_overs(SingleInstance& instance, const std::optional<std::filesystem::path>& socket,
                      const std::shared_ptr<SecondStarts>& second_starts) {
  if (!socket) {
    log::warn(kTarget, "путь сокета передачи запуска слишком длинный: вторые запуски не найдут программу");
    return;
  }
  // The callback holds its own shared_ptr, keeping the object alive as long as the server may call
  // it.
  auto server = HandOverServer::start(*socket, [second_starts](HandOverRequest) { second_starts->arrived(); });
  if (!server) {
    log::warn(kTarget, "не удалось открыть сокет передачи запуска", {{"error", server.error().display()}});
    return;
  }
  instance.server = std::move(server).value();
}

}  // namespace

SingleInstance become_single_instance(const std::filesystem::path& data_dir, const HandOverRequest& request,
                                      const std::shared_ptr<SecondStarts>& second_starts,
                                      const std::optional<std::string>& runtime_dir, std::chrono::milliseconds limit) {
  SingleInstance instance;
  const auto socket = hand_over_socket_path(data_dir, runtime_dir);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto lock = InstanceLock::try_acquire(data_dir);
    if (!lock) {
      log::warn(kTarget, "не удалось взять блокировку каталога данных", {{"error", lock.error().display()}});
      return instance;
    }
    if (*lock) {
      instance.lock = std::move(*lock);
      serve_hand_overs(instance, socket, second_starts);
      return instance;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Without a socket path there is nobody to ask, so this start ends with code 1.
    const HandOverResult sent =
        socket && left.count() > 0 ? send_hand_over(*socket, request, left) : HandOverResult::failed;
    if (sent == HandOverResult::delivered) {
      instance.exit_code = 0;
      return instance;
    }
    // The holder may still be between its lock and its socket, or may just have ended.
    if (sent == HandOverResult::failed || std::chrono::steady_clock::now() + kRetryPause >= deadline) {
      instance.exit_code = 1;
      return instance;
    }
    // The next round tries the lock again first, so if the holder has ended this process takes its
    // place. With a limit of 5000 ms, no pause begins once 4950 ms have passed.
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace wrenpost::shell
