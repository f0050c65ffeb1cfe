// Crash records from child processes that crash on purpose: the record lands in the log file, the
// process ends by its signal, and nothing reaches standard error.
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace wrenpost::testing {
namespace {

using ::testing::HasSubstr;

// One way to crash: the mode handed to the crashing program, the signal that must end it, and the
// text its record must carry.
struct CrashCase {
  const char* mode;
  int signal;
  const char* message;
};

class CrashRecords : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashRecords, AreWrittenBeforeTheProcessEnds) {
  const auto& c = GetParam();
  TempDir dir;
  const auto logs = dir.path() / "logs";
  // The log already has a line, so the test also shows that a record is appended and does not
  // replace what was there.
  write_file(logs / "wrenpost.log", "an earlier line\n");
  ChildProcess child({SHELL_CRASH_PROGRAM, logs.string(), c.mode}, {}, dir.path(), "child");
  auto status = child.wait();
  // Stops the test here, since the status is dereferenced below.
  ASSERT_TRUE(status) << "the crashing program did not end";
  EXPECT_EQ(end_signal(*status), c.signal) << "exit code " << exit_code(*status);
  EXPECT_EQ(child.err(), "") << "a crash writes nothing on standard error";
  const std::string log = read_file(logs / "wrenpost.log");
  EXPECT_THAT(log, ::testing::StartsWith("an earlier line\n\n=== PANIC @"));
  EXPECT_THAT(log, HasSubstr(std::string("\nчто: ") + c.message));
  EXPECT_THAT(log, HasSubstr("\nгде: место неизвестно\nbacktrace:\n"));
  EXPECT_THAT(log, ::testing::ContainsRegex("=== PANIC @[0-9]{10} ==="));
  // One record, even when the terminate hook ends the process by SIGABRT.
  EXPECT_EQ(log.find("=== PANIC", log.find("=== PANIC") + 1), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CrashRecords,
    ::testing::Values(CrashCase{"segv-main", SIGSEGV, "сигнал SIGSEGV"},
                      CrashCase{"segv-worker", SIGSEGV, "сигнал SIGSEGV"},
                      CrashCase{"overflow-worker", SIGSEGV, "сигнал SIGSEGV"},
                      CrashCase{"abort", SIGABRT, "сигнал SIGABRT"},
                      CrashCase{"throw-text", SIGABRT, "сломалось: \"x\""},
                      CrashCase{"throw-other", SIGABRT, "неизвестная паника"}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so "segv-main"
      // becomes "segv_main".
      std::string name = info.param.mode;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(CrashHook, IgnoresSigpipeAndLeavesNoRecordWithoutACrash) {
  TempDir dir;
  ChildProcess child({SHELL_CRASH_PROGRAM, (dir.path() / "logs").string(), "pipe"}, {}, dir.path(), "child");
  auto status = child.wait();
  ASSERT_TRUE(status);
  // By default SIGPIPE ends a process, so a normal exit with 0 shows that the signal did not.
  EXPECT_EQ(exit_code(*status), 0);
  // The file must not exist at all: even an empty log would fail here.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs" / "wrenpost.log"));
}

}  // namespace
}  // namespace wrenpost::testing
