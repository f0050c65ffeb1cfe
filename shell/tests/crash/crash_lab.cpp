/*
 * Gives the crash suite mail users on the test servers, runs of the driver program that can be cut
 * short, and copies of the profile such a run leaves behind. Letters are written straight into a
 * user's Maildir, then given to the server's user and indexed; the same folders are read back
 * later to tell which Message-IDs the server holds. A run turns its commands into arguments and
 * its settings into environment variables, waits for the program or kills it, and keeps the output
 * that the answer and failure lookups search line by line. A user has to be made before its
 * letters are added or its account is used.
 */
#include "crash_lab.h"

#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

#include "support/child_process.h"
#include "support/dovecot_env.h"
#include "support/smtp_env.h"
#include "support/temp_dir.h"

namespace wrenpost::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path maildir(const std::string& user) { return dovecot().dir / "mail" / user / "Maildir"; }

// Ownership changes first, since the files were written by the test's own user; indexing then
// makes the server take note of them. A failed assertion returns from this helper alone, not from
// its caller.
void own_and_index(const std::string& user) {
  ASSERT_EQ(run_program({"chown", "-R", "nobody:nogroup", (dovecot().dir / "mail" / user).string()}), 0);
  ASSERT_EQ(run_program({"doveadm", "-c", dovecot().file("dovecot.conf").string(), "index", "-u", user, "INBOX"}), 0);
}

// Generated letters in a folder of their own, moved in under names no earlier letter has.
void generate_into(const std::string& user, int count, int seed, const std::string& prefix) {
  TempDir scratch;
  ASSERT_EQ(run_program({"python3", (source_dir() / "tools/mailgen.py").string(), "--count", std::to_string(count),
                         "--seed", std::to_string(seed), "--maildir", (scratch.path() / "M").string()},
                        "/dev/null"),
            0);
  fs::create_directories(maildir(user) / "new");
  int n = 0;
  // The count n runs on through both folders, giving names such as 1707127200.first.7.crash and
  // then 1707127201.first.7.crash. Repeating user, prefix and seed repeats the names, and
  // copy_file throws when its target exists.
  for (const char* sub : {"cur", "new"})
    for (const auto& entry : fs::directory_iterator(scratch.path() / "M" / sub))
      fs::copy_file(entry.path(), maildir(user) / "new" / fmt::format("{}.{}.{}.crash", 1707127200 + n++, prefix, seed));
}

// Reads the first header of that name, ignoring case, and stops at the blank line so that body
// text is not matched. A value folded onto the next line is followed: "Message-ID:" and then "
// <a@b>" gives "<a@b>". A missing header gives an empty string.
std::string header_value(const std::string& text, std::string_view name) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    // Requiring the colon right after the name keeps a longer header that merely begins with it
    // from matching.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      std::string value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (value.empty()) std::getline(in, value);  // folded onto the next line
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
      return value;
    }
  }
  return "";
}

}  // namespace

// Takes the first successful answer of that name: "answer get_chat ok null" gives "null". A
// command that failed, or was not reached before a kill, gives nullopt.
std::optional<std::string> DriverRun::answer(const std::string& name) const {
  std::istringstream in(out);
  const std::string ok = "answer " + name + " ok ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(ok, 0) == 0) return line.substr(ok.size());
  return std::nullopt;
}

std::string DriverRun::failures() const {
  std::istringstream in(out);
  std::string found;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("answer ", 0) == 0 && line.find(" failed ") != std::string::npos) found += line + "\n";
  return found;
}

void make_mail_user(const std::string& user, int count, int seed) {
  static std::mutex users;
  // Held to the end, so users made from several threads neither mix their lines in the shared file
  // nor index at once.
  std::lock_guard lock(users);
  // The stream is a temporary and closes with this statement, so the line is written out before
  // doveadm looks the user up. The password is the one account_args sends.
  std::ofstream(dovecot().file("users"), std::ios::app) << user << ":{PLAIN}" << user << "-pass\n";
  generate_into(user, count, seed, "first");
  own_and_index(user);
}

void add_generated_letters(const std::string& user, int count, int seed) {
  generate_into(user, count, seed, "later");
  own_and_index(user);
}

// Letters grow by whole lines until they reach the size, so they end slightly above it. Numbering
// starts at 0 in each call, so a second call for one user repeats the Message-IDs.
void add_text_letters(const std::string& user, int count, std::size_t bytes) {
  fs::create_directories(maildir(user) / "new");
  for (int n = 0; n < count; ++n) {
    std::string letter = fmt::format(
        "From: Архив <archive@example.net>\r\nTo: alice@example.org\r\nSubject: Выгрузка {0}\r\n"
        "Message-ID: <large-{0}@example.net>\r\nDate: Mon, 5 Feb 2024 10:{1:02}:00 +0000\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n",
        n, n % 60);
    for (int line = 0; letter.size() < bytes; ++line)
      letter += fmt::format("Строка {} выгрузки {}: показания счётчиков и комментарии к ним.\r\n", line, n);
    std::ofstream(maildir(user) / "new" / fmt::format("1707130000.large{}.crash", n), std::ios::binary) << letter;
  }
  own_and_index(user);
}

std::set<std::string> server_message_ids(const std::string& user) {
  std::set<std::string> ids;
  for (const char* sub : {"cur", "new"}) {
    // With an error code a missing folder is an empty one instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(maildir(user) / sub, ec))
      if (auto id = header_value(read_file(entry.path()), "Message-ID"); !id.empty()) ids.insert(id);
  }
  return ids;
}

std::string account_args(const std::string& user) {
  const auto server = [&](std::uint16_t port, const char* host, const char* security) {
    return fmt::format(R"({{"host":"{}","port":{},"security":"{}","username":"{}"}})", host, port, security, user);
  };
  return fmt::format(
      R"({{"cfg":{{"displayName":"Почта","email":"alice@example.org","fromName":"Алиса Петрова","provider":"custom",)"
      R"("imap":{},"smtp":{}}},"password":"{}-pass"}})",
      server(dovecot().plain_port, "127.0.0.2", "plain"), server(smtp_server().tls_port, "127.0.0.1", "tls"), user);
}

// Counts instead of answering yes or no, so a letter sent twice shows as 2. The id is given with
// its angle brackets, as the header has it.
int accepted_count(const std::string& message_id) {
  int count = 0;
  for (const auto& mail : captured_mail())
    if (header_value(mail.eml, "Message-ID") == message_id) ++count;
  return count;
}

std::string KillMoment::text() const {
  return at_step ? fmt::format("step {}", value) : fmt::format("{} ms", value);
}

DriverRun run_driver(const Profile& profile, const std::vector<DriverCommand>& commands,
                     std::optional<KillMoment> kill, std::chrono::seconds limit) {
  const fs::path home = profile.work_dir();
  const fs::path ca = home / "ca.pem";
  if (!fs::exists(ca)) write_file(ca, dovecot().ca_pem);
  std::vector<std::string> argv = {CRASH_DRIVER};
  for (const auto& c : commands) {
    argv.push_back(c.name);
    argv.push_back(c.args);
  }
  std::map<std::string, std::string> env = {{"WRENPOST_DATA_DIR", profile.data_dir.string()},
                                            {"CRASH_CA_FILE", ca.string()},
                                            {"CRASH_KEYRING", profile.keyring ? profile.keyring->string() : ""},
                                            {"CRASH_KILL_STEP", kill && kill->at_step ? std::to_string(kill->value) : ""},
                                            {"XDG_RUNTIME_DIR", home.string()},
                                            {"WRENPOST_LOG", "warn"},
                                            {"NO_COLOR", "1"}};
  // For a timed kill the wait's limit is the kill moment itself, so running out of time is
  // expected; otherwise it is the run's limit, and passing that is a test failure.
  const bool kill_in_time = kill && !kill->at_step;
  DriverRun run;
  const auto started = Clock::now();
  {
    ChildProcess child(argv, env, home, "driver");
    std::optional<int> status =
        child.wait(kill_in_time ? std::chrono::milliseconds(kill->value) : std::chrono::milliseconds(limit));
    if (!status) {
      ::kill(child.pid(), SIGKILL);
      // The second wait collects the killed process, so the files are no longer in use when the
      // run is handed back.
      status = child.wait(std::chrono::seconds(60));
      run.killed = true;
      if (!kill_in_time) ADD_FAILURE() << "the driver ran longer than " << limit.count() << " s: " << child.out();
    } else if (end_signal(*status) == SIGKILL) {
      run.killed = true;  // at its kill point
    } else {
      run.exit_code = exit_code(*status);
    }
    run.out = child.out();
    run.err = child.err();
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // The last match is taken, as the driver prints the count at its end; 6 is the length of "steps
  // ". A run killed earlier has no such line and keeps the default.
  if (auto at = run.out.rfind("steps "); at != std::string::npos) run.steps = std::atol(run.out.c_str() + at + 6);
  return run;
}

Profile copy_profile(const Profile& from, const fs::path& dir) {
  fs::create_directories(dir);
  Profile to{dir / "data", from.keyring ? std::optional(dir / "keyring.json") : std::nullopt};
  // Folders and files only: the instance socket of a killed program stays behind.
  fs::create_directories(to.data_dir);
  // A folder is visited before its contents, so the target folder exists when a file is copied.
  // The copy needs a fresh directory, because copy_file throws on a file already there.
  for (const auto& entry : fs::recursive_directory_iterator(from.data_dir)) {
    const auto target = to.data_dir / fs::relative(entry.path(), from.data_dir);
    if (entry.is_directory()) fs::create_directories(target);
    else if (entry.is_regular_file()) fs::copy_file(entry.path(), target);
  }
  // The keyring file may not exist yet if the run stopped before storing a secret. The copy still
  // names its path, so a later run has a credential store.
  if (from.keyring && fs::exists(*from.keyring)) {
    fs::copy_file(*from.keyring, *to.keyring);
  }
  return to;
}

}  // namespace wrenpost::testing
