// The start-up's pieces: portable base, log rotation, the log filter and colours, the log line,
// the single instance and its hand-over, the sweep after the start, and the whole start in child
// processes.
#include <sys/stat.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/core.h"
#include "app/shell_context.h"
#include "app/startup_sweep.h"
#include "instance/single_instance.h"
#include "logging/log_file.h"
#include "logging/log_line.h"
#include "logging/log_setup.h"
#include "startup/portable.h"
#include "support/child_process.h"
#include "support/fake_credentials.h"
#include "support/secret_service_env.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace wrenpost::shell {
namespace {

using testing::ChildProcess;
using testing::TempDir;
using testing::read_file;
using testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(PortableBase, AnEntryNamedPortableOrDataBesideTheProgram) {
  struct Case {
    const char* entry;
    bool folder;
    bool portable;
  };
  // An empty entry means nothing is created. The last two cases show that the name must match
  // exactly, letter case included.
  for (auto c : {Case{"", false, false}, Case{"portable", false, true}, Case{"portable", true, true},
                 Case{"data", true, true}, Case{"data", false, true}, Case{"Portable", false, false},
                 Case{"portable.txt", false, false}}) {
    TempDir dir;
    if (*c.entry) {
      if (c.folder) std::filesystem::create_directory(dir / c.entry);
      else write_file(dir / c.entry, "");
    }
    auto base = portable_base(dir.path());
    EXPECT_EQ(base.has_value(), c.portable) << c.entry;
    if (c.portable) {
      // An environment with no variables leaves the base as the only input. The data folder is
      // "data" even when the entry that made the program portable was "portable".
      auto env = [](const char*) { return std::optional<std::string>(); };
      EXPECT_EQ(api::data_dir(base, env), dir.path() / "data") << c.entry;
    }
  }
  EXPECT_FALSE(portable_base(std::nullopt));
}

TEST(PortableBase, ADanglingLinkCountsAndTheVariableWins) {
  TempDir dir;
  // The link's target does not exist, so a check that follows links would report nothing there.
  // The entry itself has to be looked at.
  std::filesystem::create_symlink(dir / "nowhere", dir / "portable");
  auto base = portable_base(dir.path());
  ASSERT_TRUE(base);
  auto env = [](const char* name) {
    return std::string(name) == "WRENPOST_DATA_DIR" ? std::optional<std::string>("/srv/mail") : std::nullopt;
  };
  EXPECT_EQ(api::data_dir(base, env), "/srv/mail");
  // A value of spaces only counts as unset, so the choice falls back to the portable base.
  auto blank = [](const char* name) {
    return std::string(name) == "WRENPOST_DATA_DIR" ? std::optional<std::string>("  ") : std::nullopt;
  };
  EXPECT_EQ(api::data_dir(base, blank), dir.path() / "data");
}

TEST(LogRotation, HappensOnlyAboveFiveMebibytes) {
  // The limit itself is still allowed; one byte more rotates. Each size gets its own folder, so
  // the second case does not see the files of the first.
  for (std::uintmax_t size : {kLogRotateAbove, kLogRotateAbove + 1}) {
    TempDir dir;
    write_file(log_file_path(dir.path()), std::string(size, 'x'));
    write_file(logs_dir(dir.path()) / "wrenpost.log.old", "older");
    rotate_log_file(dir.path());
    const bool rotated = size > kLogRotateAbove;
    EXPECT_EQ(std::filesystem::exists(log_file_path(dir.path())), !rotated) << size;
    // After a rotation the old file has the full size of the log, so the 5 bytes of "older" were
    // replaced, not appended to. Without one they are still there.
    EXPECT_EQ(std::filesystem::file_size(logs_dir(dir.path()) / "wrenpost.log.old"), rotated ? size : 5u) << size;
    ASSERT_TRUE(LogFileWriter(dir.path()).write_all("next\n"));
    // The record "next\n" is 5 bytes. It starts a new file after a rotation and is otherwise
    // appended, giving size + 5.
    EXPECT_EQ(std::filesystem::file_size(log_file_path(dir.path())), rotated ? 5u : size + 5) << size;
  }
}

TEST(LogRotation, NoLogsFolderIsNothingAndTheFirstRecordMakesIt) {
  TempDir dir;
  rotate_log_file(dir.path());
  EXPECT_FALSE(std::filesystem::exists(logs_dir(dir.path())));
  ASSERT_TRUE(LogFileWriter(dir.path()).write_all("first\n"));
  EXPECT_EQ(read_file(log_file_path(dir.path())), "first\n");
  // An empty write succeeds and leaves the earlier record as it was, so opening a second writer
  // does not truncate the file.
  ASSERT_TRUE(LogFileWriter(dir.path()).write_all(""));
  EXPECT_EQ(read_file(log_file_path(dir.path())), "first\n");
}

TEST(LogFile, RecordsFromManyThreadsLandWhole) {
  TempDir dir;
  LogFileWriter writer(dir.path());
  std::vector<std::thread> threads;
  // All records are equal, so the order in which threads get to write does not matter to the
  // check, only whether a record was split.
  const std::string record = std::string(3000, 'r') + "\n";
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(writer.write_all(record));
    });
  for (auto& t : threads) t.join();
  const std::string all = read_file(log_file_path(dir.path()));
  ASSERT_EQ(all.size(), record.size() * 400);
  // 8 threads times 50 records make 400 records of 3001 bytes. The total size alone would not
  // reveal interleaving, so each 3001-byte slice must equal the record, its newline at the end.
  for (std::size_t at = 0; at < all.size(); at += record.size()) ASSERT_EQ(all.compare(at, record.size(), record), 0);
}

class LogFilter : public ::testing::Test {
 protected:
  // The filter is state of the whole process, so it is put back after each test, even a failed
  // one, or later tests would log by the last case's rules.
  ~LogFilter() override { log::set_filter(log::kDefaultFilter); }
};

TEST_F(LogFilter, AValidVariableIsTheFilterAndOneBadDirectiveGivesTheWholeDefault) {
  struct Case {
    std::optional<std::string> variable;
    const char* in_force;
  };
  // The faulty cases are an unknown level, an empty target and a byte that is not UTF-8. The valid
  // part "wrenpost=debug" is not kept in any of them.
  for (const auto& c : {Case{std::nullopt, "wrenpost=info,wrenpost_core=info"},
                        Case{"wrenpost=debug", "wrenpost=debug"},
                        Case{"wrenpost=debug,wrenpost_core=loud", "wrenpost=info,wrenpost_core=info"},
                        Case{"wrenpost=debug,=info", "wrenpost=info,wrenpost_core=info"},
                        Case{std::string("wrenpost=debug\xff"), "wrenpost=info,wrenpost_core=info"},
                        Case{"warn", "warn"}}) {
    EXPECT_EQ(apply_log_filter(c.variable), c.in_force) << c.variable.value_or("(absent)");
  }
  // The cases above check the returned text; this checks what is really in force. The default's
  // wrenpost_core directive covers wrenpost_core::store by prefix, while "gtk" matches no
  // directive, so even its errors are off.
  apply_log_filter("wrenpost=debug,wrenpost_core::sync=loud");
  EXPECT_FALSE(log::enabled(log::Level::debug, "wrenpost"));
  EXPECT_TRUE(log::enabled(log::Level::info, "wrenpost_core::store"));
  EXPECT_FALSE(log::enabled(log::Level::error, "gtk"));
}

TEST(LogColour, OnlyANonEmptyNoColorTurnsItOff) {
  EXPECT_TRUE(log_colour_wanted(std::nullopt));
  EXPECT_TRUE(log_colour_wanted(""));
  // The value is not interpreted: "no" turns colour off just as "1" does.
  EXPECT_FALSE(log_colour_wanted("1"));
  EXPECT_FALSE(log_colour_wanted("no"));
  EXPECT_FALSE(log_colour_wanted("нет"));
  // A value that is not text at all (a stray Latin-1 byte, a cut sequence) leaves colour on.
  EXPECT_TRUE(log_colour_wanted("\xff"));
  // The byte 0xd0 opens a two-byte UTF-8 sequence whose second byte is absent here.
  EXPECT_TRUE(log_colour_wanted("n\xd0"));
}

TEST(LogLine, ControlCharactersCannotForgeLinesOrReachTheTerminal) {
  log::Record record{log::Level::warn, "wrenpost_core::imap", "сервер ответил",
                     {{"reply", "ok\r\nERROR wrenpost: forged\x1b[2J\\"}, {"n", 5}}};
  // A fixed time makes the whole line predictable: this many seconds after the epoch is 2023-11-14
  // 22:13:20 UTC.
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  const std::string plain = format_log_line(record, when, false);
  // CR, LF and ESC in a field come out as visible backslash sequences. The backslash itself is
  // doubled, so a literal one can be told from an escape.
  EXPECT_EQ(plain, "2023-11-14T22:13:20.000000Z  WARN wrenpost_core::imap: сервер ответил "
                   "reply=ok\\r\\nERROR wrenpost: forged\\e[2J\\\\ n=5\n");
  const std::string coloured = format_log_line(record, when, true);
  // With colour on, the formatter's own escape sequences are present, but the one inside the reply
  // must still be neutralised.
  EXPECT_THAT(coloured, HasSubstr("\x1b[33m WARN\x1b[0m"));
  EXPECT_EQ(std::count(coloured.begin(), coloured.end(), '\n'), 1);
  EXPECT_THAT(coloured, Not(HasSubstr("\x1b[2J")));
}

// Builds the request a later start would send. The folder "/home" is what the hand-over test
// expects to receive as cwd.
HandOverRequest request(std::vector<std::string> args = {"--minimized"}) { return {std::move(args), "/home"}; }

TEST(SingleInstance, TheFirstHoldsTheFolderAndALaterStartHandsOverOnce) {
  TempDir dir;
  auto first_starts = std::make_shared<SecondStarts>();
  auto first = become_single_instance(dir.path(), request(), first_starts, std::nullopt);
  ASSERT_TRUE(first.lock);
  ASSERT_TRUE(first.server);
  // An absent exit code means this start goes on as the program; a set one means the process
  // should end with it.
  EXPECT_FALSE(first.exit_code);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "wrenpost.sock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));

  int shows = 0;
  // Both starts run in this one process, so the lock has to conflict between two holders even
  // there. The second gets no lock and exit code 0, since its request was delivered.
  auto second = become_single_instance(dir.path(), request(), std::make_shared<SecondStarts>(), std::nullopt);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_FALSE(second.lock);
  // Remembered until the window exists, then shown once.
  first_starts->attach([&] { ++shows; });
  EXPECT_EQ(shows, 1);
  // A callback is attached by now, so this request shows the window at once: the count goes from 1
  // to 2.
  auto third = become_single_instance(dir.path(), request(), std::make_shared<SecondStarts>(), std::nullopt);
  EXPECT_EQ(third.exit_code, 0);
  EXPECT_EQ(shows, 2);
}

// What the shell makes in the data folder (the data folder itself when the first record makes it,
// the logs folder, the log file, the instance socket) is the user's alone, whatever the umask.
TEST(PrivateFiles, TheLogsAndTheInstanceSocketAreTheUsersAlone) {
  // Under umask 022 plain creation would give 0755 folders and 0644 files, so the expected modes
  // appear only if they are set on purpose. The umask belongs to the whole process and is
  // therefore restored at the end.
  const mode_t umask_before = ::umask(022);
  TempDir dir;
  // This folder does not exist yet, so writing the first record has to create it, and its mode is
  // checked too.
  const auto data = dir / "data";
  ASSERT_TRUE(LogFileWriter(data).write_all("first\n"));
  auto instance = become_single_instance(data, request(), std::make_shared<SecondStarts>(), std::nullopt);
  ASSERT_TRUE(instance.server);
  const std::pair<std::filesystem::path, mode_t> expected[] = {
      {data, 0700}, {logs_dir(data), 0700}, {log_file_path(data), 0600}, {data / "wrenpost.sock", 0600}};
  for (const auto& [path, mode] : expected) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
  }
  ::umask(umask_before);
}

TEST(SingleInstance, AStaleSocketIsReplacedAndAReleasedLockIsTakenAgain) {
  TempDir dir;
  // A plain file takes the place of the dead socket. No one holds the lock, so whoever acquires it
  // may replace what lies at the socket path.
  write_file(dir / "wrenpost.sock", "left behind by a killed program");
  {
    // The inner scope ends the first instance's lock and server. The next start must then become
    // the program again, not hand over.
    auto first = become_single_instance(dir.path(), request(), std::make_shared<SecondStarts>(), std::nullopt);
    ASSERT_TRUE(first.lock && first.server);
  }
  auto again = become_single_instance(dir.path(), request(), std::make_shared<SecondStarts>(), std::nullopt);
  EXPECT_TRUE(again.lock && again.server);
}

TEST(SingleInstance, ALaterStartWaitsForAProgramStillStartingAndGivesUpOnSilence) {
  TempDir dir;
  // Only the lock is taken, with no server behind it: the state of a program that is still
  // starting.
  auto holder = InstanceLock::try_acquire(dir.path()).value();
  ASSERT_TRUE(holder);
  // The holder opens its socket only after a while: the later start keeps trying meanwhile.
  auto starts = std::make_shared<SecondStarts>();
  int shows = 0;
  starts->attach([&] { ++shows; });
  std::unique_ptr<HandOverServer> server;
  // The server opens 300 ms in, well within the 3000 ms that the later start may wait. The thread
  // assigns the server pointer, so it is joined before that pointer is touched again.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server = HandOverServer::start(dir / "wrenpost.sock", [&](HandOverRequest) { starts->arrived(); }).value();
  });
  auto second = become_single_instance(dir.path(), request(), std::make_shared<SecondStarts>(), std::nullopt,
                                       std::chrono::milliseconds(3000));
  late.join();
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(shows, 1);
  // The socket closes but the lock stays held, so the next start can neither become the program
  // nor reach one. It must give up with code 1.
  server.reset();
  const auto started = std::chrono::steady_clock::now();
  auto silent = become_single_instance(dir.path(), request(), std::make_shared<SecondStarts>(), std::nullopt,
                                       std::chrono::milliseconds(400));
  EXPECT_EQ(silent.exit_code, 1);
  // The bound is far above the 400 ms limit to allow for a slow machine, yet it still catches a
  // start that ignores its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(SingleInstance, RequestsAreCappedAndHandOverTheirArguments) {
  TempDir dir;
  std::vector<HandOverRequest> received;
  std::mutex mutex;
  // The mutex guards the vector because the handler may run on a thread of the server, not on the
  // one that sends.
  auto server = HandOverServer::start(dir / "wrenpost.sock", [&](HandOverRequest r) {
                  std::lock_guard lock(mutex);
                  received.push_back(std::move(r));
                }).value();
  EXPECT_EQ(send_hand_over(dir / "wrenpost.sock", request({"--minimized", "ünï"}), std::chrono::seconds(5)),
            HandOverResult::delivered);
  // A command line too long for one message still hands over (the arguments do not matter).
  EXPECT_EQ(send_hand_over(dir / "wrenpost.sock", request({std::string(kHandOverMaxBytes, 'a')}),
                           std::chrono::seconds(5)),
            HandOverResult::delivered);
  std::lock_guard lock(mutex);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"--minimized", "ünï"}));
  EXPECT_EQ(received[0].cwd, "/home");
  EXPECT_TRUE(received[1].args.empty());
}

// The open leaves a file no row names; the start sweeps it on the blocking pool once its delay is
// over.
TEST(StartupSweep, RemovesWhatTheOpenLeftAfterItsDelay) {
  TempDir dir;
  api::CoreOptions options;
  // Both opens below use the same credentials object, so what the first one stores there is
  // available to the second.
  options.credentials = std::make_shared<testing::FakeCredentials>();
  std::filesystem::path orphan;
  {
    // The scope closes the first core before the folder is opened again. The blob is put without
    // any message that refers to it, which makes it an orphan.
    auto first = api::Core::open(dir.path(), options);
    ASSERT_TRUE(first.ok()) << first.error().full_text();
    orphan = (*first)->blobs().path_of(*(*first)->blobs().put("a file whose row went before a crash"));
  }
  auto core = api::Core::open(dir.path(), options);
  ASSERT_TRUE(core.ok()) << core.error().full_text();
  // The second open has not removed the file, so its disappearance later is the work of the sweep.
  ASSERT_TRUE(std::filesystem::exists(orphan));
  ShellContext shell(dir.path(), StartFlags{}, *core);
  start_startup_sweep(shell, std::chrono::milliseconds(50));
  // The sweep runs on another thread, so the test polls and stops early once the file is gone; 20
  // seconds is only the limit for a failure.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::filesystem::exists(orphan) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(orphan));
}

TEST(SocketPath, BesideTheDataOrInTheRuntimeFolderWhenTooLong) {
  EXPECT_EQ(hand_over_socket_path("/d", std::nullopt), "/d/wrenpost.sock");
  // This folder is 101 characters and "/wrenpost.sock" adds 14, which makes 115. A Unix socket
  // address on Linux holds 108 bytes, so the path beside the data cannot be used.
  const std::string long_dir = "/" + std::string(100, 'x');
  auto in_runtime = hand_over_socket_path(long_dir, "/run/user/1000");
  ASSERT_TRUE(in_runtime);
  EXPECT_EQ(in_runtime->parent_path(), "/run/user/1000");
  // The runtime folder is shared by all data folders, so the socket's name must differ between
  // them, or starts on separate data would reach each other.
  EXPECT_NE(*in_runtime, *hand_over_socket_path("/" + std::string(101, 'x'), "/run/user/1000"));
  // With no runtime folder, or one that is not an absolute path, there is no usable path and the
  // result is empty.
  EXPECT_FALSE(hand_over_socket_path(long_dir, std::nullopt));
  EXPECT_FALSE(hand_over_socket_path(long_dir, "relative"));
}

// ---- The whole start in child processes ----

class WholeStart : public ::testing::Test {
 protected:
  // Without a secret service the tests are skipped, not failed. The markers folder is made here,
  // before any child starts, because the children report through files in it.
  void SetUp() override {
    std::string why;
    if (!testing::secret_service(&why)) GTEST_SKIP() << why;
    std::filesystem::create_directories(markers());
  }

  std::filesystem::path data() const { return dir_ / "data"; }
  std::filesystem::path markers() const { return dir_ / "markers"; }
  // Returns an empty string until a child has written its first event, so callers can poll from
  // the very start.
  std::string events() const {
    std::error_code ec;
    return std::filesystem::exists(markers() / "events", ec) ? read_file(markers() / "events") : "";
  }
  std::unique_ptr<ChildProcess> start(const std::string& name, std::map<std::string, std::string> env = {},
                                      std::vector<std::string> args = {}) {
    // These three are set last and override whatever a test passes. Every child of one test thus
    // shares the same data and markers folders, which is what makes them compete for one instance.
    env["WRENPOST_DATA_DIR"] = data().string();
    env["STARTUP_MARKERS"] = markers().string();
    env["NO_COLOR"] = "1";
    std::vector<std::string> argv{SHELL_STARTUP_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, env, dir_.path(), name);
  }
  // Generous: a sanitized program on a loaded machine took over 20 s to open its window.
  bool wait_for_event(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Matches the text anywhere in the file, including events from an earlier child. A test that
      // waits for the same event twice must remove the file in between.
      if (events().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // An ordinary file in the data folder is the signal to end; the tests then wait for the process
  // to exit.
  void stop() { write_file(data() / "stop", ""); }

  TempDir dir_;
};

TEST_F(WholeStart, TwoStartsAtOnceMakeOneProgramAndTheOtherHandsOver) {
  auto a = start("a");
  auto b = start("b", {}, {"--minimized"});
  ASSERT_TRUE(wait_for_event("window"));
  // One of them handed over and ended with 0; the other is the program and shows its window once.
  ChildProcess* later = nullptr;
  // Either child may win the lock, so the roles are settled by which one exits while the other
  // keeps running.
  ChildProcess* program = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!later && std::chrono::steady_clock::now() < deadline) {
    for (auto* c : {a.get(), b.get()})
      if (auto status = c->wait(std::chrono::milliseconds(10))) {
        EXPECT_EQ(testing::exit_code(*status), 0) << c->err();
        later = c;
        program = c == a.get() ? b.get() : a.get();
      }
  }
  ASSERT_TRUE(later) << "neither start handed over";
  EXPECT_EQ(later->err(), "");
  ASSERT_TRUE(wait_for_event("show"));
  stop();
  auto status = program->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exit_code(*status), 0);
  const std::string text = events();
  // Equal positions from the front and from the back mean the text does not occur a second time.
  // The same check is used below for the other events and the log.
  EXPECT_EQ(text.find("up "), text.rfind("up ")) << text;
  EXPECT_EQ(text.find("show"), text.rfind("show")) << text;
  // The start that handed over prepared no window; the program prepared its own before it was up.
  EXPECT_EQ(text.find("prepared"), text.rfind("prepared")) << text;
  EXPECT_LT(text.find("prepared"), text.find("up ")) << text;
  // Only the second child was given --minimized, so this event must appear exactly when that child
  // became the program.
  EXPECT_EQ(text.find("prepared minimized") != std::string::npos, program == b.get()) << text;
  // Only the program opened the store: one start record, and the key it made opens it again.
  const std::string log = read_file(data() / "logs" / "wrenpost.log");
  EXPECT_EQ(log.find("каталог данных"), log.rfind("каталог данных")) << log;
  EXPECT_THAT(log, Not(HasSubstr("\x1b[")));
  // Runs after the program has exited, with the store no longer in use by it.
  EXPECT_TRUE(api::Core::open(data())) << "the store no longer opens with its key";
}

TEST_F(WholeStart, AStartWhileTheWindowIsNotUpYetIsShownOnceItIs) {
  auto first = start("first", {{"STARTUP_LATE_WINDOW", "1500"}});
  // Waits for "up" and not for "window", because the second start has to arrive in the gap between
  // the two that the late window opens.
  ASSERT_TRUE(wait_for_event("up"));
  auto second = start("second");
  auto status = second->wait(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exit_code(*status), 0);
  ASSERT_TRUE(wait_for_event("show"));
  const std::string text = events();
  EXPECT_LT(text.find("window"), text.find("show")) << text;
  stop();
  EXPECT_TRUE(first->wait());
}

TEST_F(WholeStart, AKilledProgramsSocketDoesNotStopTheNextStart) {
  auto killed = start("killed");
  ASSERT_TRUE(wait_for_event("window"));
  ::kill(killed->pid(), SIGKILL);
  killed->wait();
  // Otherwise the killed program's "window" event would satisfy the next wait at once.
  std::filesystem::remove(markers() / "events");
  auto next = start("next");
  ASSERT_TRUE(wait_for_event("window"));
  // A third start shows that the replaced socket really accepts requests, not merely that the new
  // program came up.
  auto later = start("later");
  auto status = later->wait(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exit_code(*status), 0);
  EXPECT_TRUE(wait_for_event("show"));
  stop();
  EXPECT_TRUE(next->wait());
}

// The window's loop runs while the store opens (its page loads meanwhile), and the window is up only
// after the loop has seen the store open.
TEST_F(WholeStart, TheWindowsLoopRunsUntilTheStoreIsOpen) {
  auto program = start("program");
  ASSERT_TRUE(wait_for_event("window"));
  // The whole file is compared, so a wrong order or a repeated line fails as well.
  EXPECT_EQ(read_file(markers() / "serving"), "serving\nopened\n");
  stop();
  EXPECT_TRUE(program->wait());
}

TEST_F(WholeStart, AStoreThatCannotOpenEndsWithCodeOneAndALine) {
  // A folder at this path cannot be opened as a database, which gives a failure that does not
  // depend on permissions or on the key.
  std::filesystem::create_directories(data() / "wrenpost.db");  // a folder where the database belongs
  auto program = start("program");
  auto status = program->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exit_code(*status), 1);
  EXPECT_THAT(program->err(), ::testing::StartsWith("WrenPost: не удалось открыть локальную базу: "));
  // Comparing the complete text rules out "window" and "up" events as well as a second "prepared".
  EXPECT_EQ(events(), "prepared\n") << "no window after a failed start, only what needed no store";
  EXPECT_THAT(read_file(data() / "logs" / "wrenpost.log"), HasSubstr("не удалось открыть базу данных"));
}

// An emptied database beside the key of the store it held: the start ends through the start-up
// error path with the reason, and leaves the file as it found it.
TEST_F(WholeStart, AnEmptiedDatabaseIsRefusedAndLeftAsItWas) {
  // A full run first creates the database and its key. It must have ended before the file is
  // emptied, or it could still write to it.
  auto first = start("first");
  ASSERT_TRUE(wait_for_event("window"));
  stop();
  ASSERT_TRUE(first->wait());
  write_file(data() / "wrenpost.db", "");
  auto program = start("program");
  auto status = program->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exit_code(*status), 1);
  EXPECT_THAT(program->err(),
              ::testing::StartsWith("WrenPost: не удалось открыть локальную базу: файл базы данных " +
                                    (data() / "wrenpost.db").string() + " пуст"));
  // A size of zero shows that the refused start did not set up a new database in the emptied file.
  EXPECT_EQ(std::filesystem::file_size(data() / "wrenpost.db"), 0u);
}

}  // namespace
}  // namespace wrenpost::shell
