#pragma once
// Deciding, before the store opens, whether this process is the program or a later start that
// hands over to it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "instance/hand_over.h"
#include "instance/instance_lock.h"
#include "instance/second_starts.h"

namespace wrenpost::shell {

inline constexpr std::chrono::milliseconds kHandOverLimit{5000};

struct SingleInstance {
  // Set when this process is the program: held for the whole life of the process.
  std::optional<InstanceLock> lock;
  std::unique_ptr<HandOverServer> server;
  // Set when this process is a later start: the code it ends with (0 handed over, 1 no answer).
  std::optional<int> exit_code;
};

// Takes the lock and starts the hand-over server (its requests go to `second_starts`); or, when
// another process holds the lock, hands `request` to it, retrying while that process is still
// starting, for at most `limit` in all. A lock that cannot be taken for another reason lets the
// start go on (opening the store then reports what is wrong).
SingleInstance become_single_instance(const std::filesystem::path& data_dir, const HandOverRequest& request,
                                      const std::shared_ptr<SecondStarts>& second_starts,
                                      const std::optional<std::string>& runtime_dir,
                                      std::chrono::milliseconds limit = kHandOverLimit);

}  // namespace wrenpost::shell
