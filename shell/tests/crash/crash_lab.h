#pragma once
// The crash suite's workbench: test users on the test Dovecot with generated mail, data folders
// copied from prepared ones, and the crash driver run to its end or killed (SIGKILL) after a
// given time.
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wrenpost::testing {

// One command of the driver; "@path" as arguments reads them from that file (a letter with a
// large attachment does not fit on a command line).
struct DriverCommand {
  std::string name;
  std::string args = "{}";
};

// A data folder with its credential store file (none: the program keeps secrets in secrets.bin).
struct Profile {
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> keyring;
  // Where the driver's output and runtime folder go (empty: beside the data folder).
  std::filesystem::path work = {};

  std::filesystem::path work_dir() const { return work.empty() ? data_dir.parent_path() : work; }
};

struct DriverRun {
  bool killed = false;   // killed before it ended
  int exit_code = -1;    // when it ended by itself
  double seconds = 0;
  long steps = 0;        // the kill points it passed (when it ended by itself)
  std::string out;       // its "answer NAME ok|failed TEXT" lines
  std::string err;

  // The text of the first answer to `name`, when it succeeded.
  std::optional<std::string> answer(const std::string& name) const;
  // Every answer that failed, one per line.
  std::string failures() const;
};

// Adds the user (password "<user>-pass") with `count` generated letters (tools/mailgen.py) in
// its INBOX; a user made before keeps its mail.
void make_mail_user(const std::string& user, int count, int seed);
// Puts more letters into the user's INBOX: `count` generated ones (their own Message-IDs), or
// `text` letters of about `bytes` each.
void add_generated_letters(const std::string& user, int count, int seed);
void add_text_letters(const std::string& user, int count, std::size_t bytes);
// The Message-ID of every letter in the user's INBOX on the server.
std::set<std::string> server_message_ids(const std::string& user);
// add_account's arguments for the user, with alice@example.org as the address (the generated
// mail is written to and from it).
std::string account_args(const std::string& user);
// How many letters the SMTP server accepted with this Message-ID.
int accepted_count(const std::string& message_id);

// When the driver is killed: after a time, or just before its Nth kill point (kill_points.h).
struct KillMoment {
  bool at_step = false;
  long value = 0;  // milliseconds or the step

  std::string text() const;
};

// Runs the driver on the profile until it ends, or kills it at `kill`.
DriverRun run_driver(const Profile& profile, const std::vector<DriverCommand>& commands,
                     std::optional<KillMoment> kill = std::nullopt,
                     std::chrono::seconds limit = std::chrono::seconds(900));

// Copies a profile (data folder and credential store) into `dir`.
Profile copy_profile(const Profile& from, const std::filesystem::path& dir);

}  // namespace wrenpost::testing
