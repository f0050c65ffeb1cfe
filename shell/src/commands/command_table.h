#pragma once
// The 41 commands the interface may call: name, how each runs, and the adapter that reads its
// arguments and calls its body.
//
// Adding a command body: the name, its argument struct (commands/command_args.h) and its row here
// are fixed; write only the body in the area's source file (commands/<area>_commands.cpp), which
// until then answers "команда ещё не реализована". A synchronous body returns Answer (the JSON text
// from commands/answers.h, or an Error whose display text is answered); an asynchronous body is a
// coroutine on the shell's io_context and moves blocking work to the blocking pool with
// on_blocking_pool (runtime/runtime.h).
#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/arg_reader.h"
#include "commands/command_context.h"

namespace wrenpost::shell {

enum class RunMode { sync, async };

struct CommandEntry {
  std::string_view name;
  RunMode mode;
  // Exactly one of the two is set, as `mode` says. Both throw InvalidArgument on a faulty argument.
  Answer (*run_sync)(const CommandContext& ctx, std::string_view name, const JsonValue& args);
  asio::awaitable<Answer> (*run_async)(const CommandContext& ctx, std::string_view name, JsonValue args);
};

// A row whose adapter reads `Args` from the JSON arguments and calls `Body` with them.
template <typename Args, Answer (*Body)(const CommandContext&, const Args&)>
constexpr CommandEntry sync_entry(std::string_view name) {
  return {name, RunMode::sync,
          [](const CommandContext& ctx, std::string_view command, const JsonValue& json) {
            const Args args = Args::from(ArgReader(command, json));
            return Body(ctx, args);
          },
          nullptr};
}

template <typename Args, asio::awaitable<Answer> (*Body)(const CommandContext&, Args)>
asio::awaitable<Answer> run_async_entry(const CommandContext& ctx, std::string_view command, JsonValue json) {
  Args args = Args::from(ArgReader(command, json));
  co_return co_await Body(ctx, std::move(args));
}

template <typename Args, asio::awaitable<Answer> (*Body)(const CommandContext&, Args)>
constexpr CommandEntry async_entry(std::string_view name) {
  return {name, RunMode::async, nullptr, &run_async_entry<Args, Body>};
}

// Exact, case-sensitive match of the whole name; nothing for any other text.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);
std::span<const CommandEntry> command_table();

}  // namespace wrenpost::shell
