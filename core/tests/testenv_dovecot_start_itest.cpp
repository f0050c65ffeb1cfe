// testenv/dovecot/start.sh run as the tests run it: when a step fails after Dovecot and the token
// endpoint are up, the script stops them itself (it wrote no env file, so nobody else could).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/dovecot_env.h"
#include "support/temp_dir.h"

namespace wrenpost::testing {
namespace {

namespace fs = std::filesystem;

std::filesystem::path script(const char* name) { return source_dir() / "testenv" / "dovecot" / name; }

// Processes whose command line names the folder (Dovecot's master and the token endpoint do).
std::vector<pid_t> processes_naming(const fs::path& dir) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(dir.string()) != std::string::npos) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

TEST(DovecotStartScript, AFailureAfterTheServerStartedStopsWhatItStarted) {
  // Short path: Dovecot's sockets live under it.
  char pattern[] = "/tmp/wpf.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir(pattern);
  // The first user's home is a file: Dovecot and the token endpoint start, creating the user's
  // folder afterwards fails.
  fs::create_directories(dir / "mail");
  std::ofstream(dir / "mail" / "alice") << "not a folder";

  EXPECT_NE(run_program({script("start.sh").string(), dir.string()}), 0);
  std::ifstream log(dir / "dovecot.log");
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("starting up"), std::string::npos) << "Dovecot never started: the failure came too early";

  std::vector<pid_t> left = processes_naming(dir);
  for (int i = 0; i < 50 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = processes_naming(dir);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes of the failed start still run";
  for (pid_t pid : left) ::kill(pid, SIGKILL);
  EXPECT_EQ(run_program({script("stop.sh").string(), dir.string()}), 0);
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace wrenpost::testing
