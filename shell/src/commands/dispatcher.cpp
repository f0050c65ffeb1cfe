/*
 * Carries a named call from lookup to reply. dispatch finds the entry, then either posts run_now
 * to the command thread or spawns run_detached on the runtime; both parse the arguments, run the
 * entry's adapter and pass the result to deliver. Exceptions from parsing or running become error
 * answers in current_failure. Queued work refers to the dispatcher's context and the table's
 * entries, so these must outlive it.
 */
#include "commands/dispatcher.h"

#include <exception>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "commands/command_table.h"
#include "runtime/runtime.h"
#include "util/log.h"

namespace wrenpost::shell {

namespace {

constexpr std::string_view kTarget = "wrenpost";

JsonValue read_arguments(std::string_view name, std::string_view args_json) {
  // Blank text counts as a call without arguments; it is not valid JSON, so parsing it would fail.
  if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) return JsonValue::object();
  // A repeated key is accepted: {"id":1,"id":2} reads as id 2.
  auto parsed = api::json::parse_document(args_json, api::json::DuplicateKeys::last_wins);
  if (!parsed)
    throw InvalidArgument{fmt::format("invalid args for command `{}`: {}", name, parsed.error().display())};
  return std::move(parsed).value();
}

void log_exception(std::string_view name, std::string_view what) {
  log::error(kTarget, "команда завершилась с исключением", {{"command", name}, {"error", what}});
}

void deliver(const Responder& respond, Answer answer) {
  if (answer) respond(true, std::move(answer).value());
  else respond(false, answer.error().display());
}

// The failure an escaped exception makes of one invocation: an argument fault is answered as it
// stands; anything else is logged (without the arguments) and answered with its text.
Error current_failure(std::string_view name) {
  // The bare throw rethrows the exception being handled, so this may be called only from inside a
  // catch block; elsewhere it would terminate the program.
  try {
    throw;
  } catch (const InvalidArgument& e) {
    return Error(e.text);
  } catch (const std::exception& e) {
    log_exception(name, e.what());
    return Error(fmt::format("внутренняя ошибка команды {}: {}", name, e.what()));
  } catch (...) {
    log_exception(name, "неизвестное исключение");
    return Error(fmt::format("внутренняя ошибка команды {}", name));
  }
}

Answer run_now(const CommandContext& ctx, const CommandEntry& entry, const std::string& args_json) {
  try {
    return entry.run_sync(ctx, entry.name, read_arguments(entry.name, args_json));
  } catch (...) {
    return current_failure(entry.name);
  }
}

// The text and the responder are taken by value because the coroutine outlives the dispatch call;
// ctx and entry are references and must stay valid until it ends.
asio::awaitable<void> run_detached(const CommandContext& ctx, const CommandEntry& entry, std::string args_json,
                                   Responder respond) {
  // A placeholder: either the try or the catch overwrites it before deliver.
  Answer answer = Error("");
  try {
    JsonValue args = read_arguments(entry.name, args_json);
    answer = co_await entry.run_async(ctx, entry.name, std::move(args));
  } catch (...) {
    answer = current_failure(entry.name);
  }
  // Outside the try, so an exception from respond is not turned into a second answer.
  deliver(respond, std::move(answer));
}

}  // namespace

Dispatcher::Dispatcher(AppState& state, Runtime& runtime, const HostSlot& hosts,
                       std::span<const CommandEntry> table)
    : context_{state, runtime, hosts}, table_(table) {}

bool Dispatcher::dispatch(std::string_view name, std::string_view args_json, Responder respond) {
  const CommandEntry* entry = find_command(table_, name);
  if (!entry) return false;
  if (entry->mode == RunMode::sync) {
    // args_json is only a view of the caller's text, so the queued task owns a copy.
    command_thread_.post([this, entry, args = std::string(args_json), respond = std::move(respond)] {
      deliver(respond, run_now(context_, *entry, args));
    });
  } else {
    asio::co_spawn(context_.runtime.strand(), run_detached(context_, *entry, std::string(args_json), std::move(respond)),
                   asio::detached);
  }
  return true;
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("команда {} не найдена", name);
}

}  // namespace wrenpost::shell
