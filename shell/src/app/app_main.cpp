#include "app/app_main.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "commands/first_chat_page.h"
#include "crash/crash_hook.h"
#include "instance/single_instance.h"
#include "logging/log_file.h"
#include "logging/log_setup.h"
#include "startup/portable.h"
#include "util/log.h"

namespace wrenpost::shell {

namespace {

constexpr std::string_view kTarget = "wrenpost";

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// Ends the process without running static destructors, which could race tasks still running.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

// The window program cannot start: recorded as the crash it would otherwise have been, and ended
// with exit code 1 (the store has finished opening, so nothing is left half done).
[[noreturn]] void end_failed_start(const Error& error) {
  const std::string message = "ошибка запуска WrenPost: " + error.display();
  log::error(kTarget, "ошибка запуска WrenPost", {{"error", error.display()}});
  write_crash_record(message);
  std::fprintf(stderr, "WrenPost: %s\n", message.c_str());
  end_process(1);
}

}  // namespace

void app_main(int argc, char** argv, const RunDesktop& run_desktop, const api::CoreOptions& core_options,
              const PrepareDesktop& prepare, const ServeWhileOpening& serve) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto data_dir = api::data_dir(portable_base(executable_dir()));
  install_crash_hook(logs_dir(data_dir));
  rotate_log_file(data_dir);
  apply_log_filter(environment(kLogFilterVariable));
  install_log_outputs(data_dir, log_colour_wanted(environment("NO_COLOR")));

  // Before the store: two starts at once must not both open it (or both make its key).
  auto second_starts = std::make_shared<SecondStarts>();
  SingleInstance instance =
      become_single_instance(data_dir, {args, working_folder()}, second_starts, environment("XDG_RUNTIME_DIR"));
  if (instance.exit_code) {
    if (*instance.exit_code != 0)
      std::fprintf(stderr, "WrenPost: уже запущенная копия программы не ответила\n");
    end_process(*instance.exit_code);
  }

  log::info(kTarget, "каталог данных", {{"dir", quoted_path(data_dir)}});
  // The store opens (its key from the keyring, the encrypted database) and the interface's first
  // chat page is read while the window program starts its toolkit and its page, which needs no
  // store until its first command.
  std::atomic<bool> opened = false;
  std::optional<commands::ChatPageRead> first_chats;
  auto opening = std::async(std::launch::async, [&] {
    auto core = api::Core::open(data_dir, core_options);
    if (core) first_chats = commands::read_first_chat_page(**core);
    opened = true;
    if (serve.wake) serve.wake();
    return core;
  });
  const StartFlags flags = parse_start_flags(args);
  const Status prepared = prepare ? prepare(flags) : Status{};
  if (prepared.ok() && serve.serve_until) serve.serve_until([&] { return opened.load(); });
  auto core = opening.get();
  if (!prepared.ok()) end_failed_start(prepared.error());
  if (!core) {
    log::error(kTarget, "не удалось открыть базу данных", {{"error", core.error().display()}});
    std::fprintf(stderr, "WrenPost: не удалось открыть локальную базу: %s\n", core.error().display().c_str());
    end_process(1);
  }
  // Never destroyed: the process ends with _exit while tasks may still use it.
  auto* context = new ShellContext(data_dir, flags, std::move(core).value(), second_starts);
  context->state().first_chats.keep(std::move(first_chats));
  end_process(run_desktop(*context));
}

}  // namespace wrenpost::shell
