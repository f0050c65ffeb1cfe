#include "app/app_main.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "secret/data_dir.h"
#include "util/log.h"

namespace wrenpost::shell {

namespace {

constexpr std::string_view kTarget = "wrenpost";

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace

void app_main(int argc, char** argv, const RunDesktop& run_desktop) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::filesystem::path data_dir = secret::data_dir(std::nullopt);
  log::add_sink([](const log::Record& record) { std::fprintf(stdout, "%s\n", log::format_line(record).c_str()); });
  log::info(kTarget, "каталог данных", {{"dir", data_dir.string()}});

  auto core = api::Core::open(data_dir);
  if (!core) {
    log::error(kTarget, "не удалось открыть базу данных", {{"error", core.error().display()}});
    std::fprintf(stderr, "WrenPost: не удалось открыть локальную базу: %s\n", core.error().display().c_str());
    end_process(1);
  }
  auto context = std::make_unique<ShellContext>(data_dir, parse_start_flags(args), std::move(core).value());
  const int code = run_desktop(*context);
  end_process(code);
}

}  // namespace wrenpost::shell
