#pragma once
// The one door from the interface to the commands: takes a command name and its JSON arguments and
// answers exactly once. Synchronous commands run in call order on the command thread (never the
// window's thread); asynchronous ones as detached tasks on the runtime's io_context. Arguments and
// answers are never logged: they carry passwords, client secrets and tokens.
#include <functional>
#include <string>
#include <string_view>

#include "commands/command_context.h"
#include "commands/command_table.h"
#include "runtime/serial_queue.h"

namespace wrenpost::shell {

// Answers one invocation: (true, the result's JSON text) or (false, the failure's display text).
using Responder = std::function<void(bool ok, std::string json_or_error_text)>;

class Dispatcher {
 public:
  // `table`: the commands answered (tests put in their own rows).
  Dispatcher(AppState& state, Runtime& runtime, const HostSlot& hosts,
             std::span<const CommandEntry> table = command_table());

  // False when the name is none of the commands: the invocation is then not answered here and the
  // caller answers it with command_not_found_text. True: `respond` is called exactly once, later,
  // from the command thread or a runtime thread.
  bool dispatch(std::string_view name, std::string_view args_json, Responder respond);

  const CommandContext& context() const { return context_; }

 private:
  CommandContext context_;
  std::span<const CommandEntry> table_;
  SerialQueue command_thread_;
};

// The shell's answer to a name that is none of the commands.
std::string command_not_found_text(std::string_view name);

}  // namespace wrenpost::shell
