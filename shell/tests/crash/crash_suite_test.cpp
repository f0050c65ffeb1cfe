// The crash-consistency suite: each long operation of the program runs in the crash driver (the
// real start-up, the window's commands) against the test Dovecot and SMTP server, is killed with
// SIGKILL at seeded random moments, and the next start then finishes its work (the start-up's
// own finishing, then the window's sync on a start or the operation again). Afterwards every
// invariant of store_invariants.h must hold.
//
// CRASH_ROUNDS: kill rounds per operation (default 3); CRASH_SEED: the seed to replay (printed
// with every violation). With CRASH_SWEEP set the summary ends with the sweep's goal line.
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "api/core.h"
#include "crash_lab.h"
#include "file_keyring.h"
#include "store_invariants.h"
#include "support/dovecot_env.h"
#include "support/smtp_env.h"
#include "support/temp_dir.h"

namespace wrenpost::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Commands = std::vector<DriverCommand>;

static auto* const smtp_env = ::testing::AddGlobalTestEnvironment(new SmtpEnvironment);

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::stoull(value) : fallback;
}

const std::uint64_t kSeed = env_number("CRASH_SEED", std::random_device{}());
const int kRounds = static_cast<int>(env_number("CRASH_ROUNDS", 3));

// What a data folder holds before the operation.
enum class Start { account, synced, newest_40 };

// A data folder made once and copied for every run, with what the cases refer to.
struct Prepared {
  Profile profile;
  std::int64_t account = 0;
  std::vector<std::int64_t> chats;  // largest first
};

struct Round {
  const Prepared& base;
  std::uint64_t seed;
  fs::path dir;  // for files the commands read
};

struct CrashCase {
  const char* name;
  const char* user;  // the server user whose mail the account holds
  Start start;
  bool keyring;      // false: no credential store, the secrets are in secrets.bin
  std::function<Commands(const Round&)> operation;
  std::function<Commands(const Round&)> finish;  // the next start's work after the kills
  int most_kills = 1;  // kills in a row before the finishing start (seeded between 1 and this)
  bool all_letters = true;    // every server letter stored once at the end
  bool account_kept = true;
  const char* sent_id = nullptr;  // the Message-ID the operation sends ({} is the round's seed)
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

std::string id_args(std::int64_t id) { return fmt::format(R"({{"id":{}}})", id); }
std::string sync_args(std::int64_t id, int limit) { return fmt::format(R"({{"id":{},"limit":{}}})", id, limit); }

// The window's synchronisation when it starts: sync_all with the poll's limit.
Commands window_start(const Round&) { return {{"sync_all", R"({"limit":100})"}}; }
Commands full_sync(const Round& r) { return {{"sync_account", sync_args(r.base.account, 1000)}}; }

// A letter to bob with a 20 MB attachment of seeded random bytes, its arguments in a file.
Commands send_large(const Round& r) {
  std::mt19937_64 rng(r.seed);
  std::string bytes(20 << 20, '\0');
  for (auto& b : bytes) b = static_cast<char>(rng());
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  base64.reserve(bytes.size() / 3 * 4 + 4);
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) base64 += kAlphabet[(v >> shift) & 63];
  }
  json mail = {{"fromName", "Алиса Петрова"}, {"fromEmail", "alice@example.org"},
               {"to", {{{"name", "Боб"}, {"email", "bob@example.test"}}}}, {"subject", "Снимки"},
               {"bodyText", "Архив во вложении."}, {"messageId", fmt::format("<crash-send-{}@example.org>", r.seed)},
               {"attachments", {{{"filename", "snimki.bin"}, {"contentType", "application/octet-stream"},
                                 {"dataBase64", base64}}}}};
  const auto file = r.dir / "send.json";
  write_file(file, json({{"accountId", r.base.account}, {"mail", mail}}).dump());
  return {{"send_mail", "@" + file.string()}};
}

// Marks the largest chats read one after another, as a reader going down the list does.
Commands mark_read(const Round& r) {
  Commands out;
  for (std::size_t i = 0; i < r.base.chats.size() && i < 60; ++i)
    out.push_back({"mark_chat_read", fmt::format(R"({{"id":{},"read":true}})", r.base.chats[i])});
  return out;
}

const std::vector<CrashCase>& cases() {
  const auto delete_account = [](const Round& r) { return Commands{{"delete_account", id_args(r.base.account)}}; };
  static const std::vector<CrashCase> table = {
      {"first_sync", "crfirst", Start::account, true, full_sync, full_sync, 3},
      {"later_sync", "crlater", Start::synced, true, full_sync, full_sync, 2},
      {"history_load", "crhistory", Start::newest_40, true,
       [](const Round& r) { return Commands{{"sync_older", sync_args(r.base.account, 1000)}}; },
       [](const Round& r) { return Commands{{"sync_older", sync_args(r.base.account, 1000)}}; }, 2},
      {"rebuild_chats", "crchats", Start::synced, true, [](const Round&) { return Commands{{"rebuild_chats"}}; },
       window_start},
      {"delete_chat", "crchats", Start::synced, true,
       [](const Round& r) { return Commands{{"delete_chat", id_args(r.base.chats.at(0))}}; }, window_start, 1, false},
      {"delete_account_keyring", "crchats", Start::synced, true, delete_account, window_start, 1, true, false},
      {"delete_account_secrets_file", "crchats", Start::synced, false, delete_account, window_start, 1, true, false},
      {"wipe", "crchats", Start::synced, false, [](const Round&) { return Commands{{"wipe_all"}}; }, window_start, 1,
       true, false},
      {"send_large_attachment", "crsend", Start::synced, true, send_large, window_start, 1, true, true,
       "<crash-send-{}@example.org>"},
      {"mark_chats_read", "crchats", Start::synced, true, mark_read, window_start},
      {"checkpoint_large_wal", "crlarge", Start::account, true,
       [](const Round& r) {
         return Commands{{"sync_account", sync_args(r.base.account, 1000)}, {"checkpoint"}};
       },
       full_sync, 2},
  };
  return table;
}

// The server users and their mail, each made on first use.
struct MailUser {
  const char* user;
  int letters;
  int seed;
  int large_letters = 0;  // of 400 KB of text each
};
constexpr MailUser kUsers[] = {{"crfirst", 500, 11}, {"crlater", 80, 12}, {"crhistory", 150, 13},
                               {"crchats", 120, 14}, {"crsend", 20, 15},   {"crlarge", 10, 16, 20},
                               {"crfull", 250, 17}};

void ensure_user(const std::string& user) {
  static std::mutex mutex;
  static std::set<std::string> made;
  std::lock_guard lock(mutex);
  if (made.count(user)) return;
  for (const auto& u : kUsers) {
    if (user != u.user) continue;
    make_mail_user(u.user, u.letters, u.seed);
    if (u.large_letters) add_text_letters(u.user, u.large_letters, 400'000);
  }
  made.insert(user);
}

class Bench {
 public:
  static Bench& get() {
    static Bench bench;
    return bench;
  }

  // The prepared data folder of a case's start, made on first use.
  const Prepared& prepared(const CrashCase& c) {
    const std::string key = fmt::format("{}-{}-{}", c.user, static_cast<int>(c.start), c.keyring);
    std::lock_guard lock(mutex_);
    if (auto it = prepared_.find(key); it != prepared_.end()) return it->second;
    Prepared p;
    const fs::path dir = root_.path() / key;
    fs::create_directories(dir);
    p.profile = {dir / "data", c.keyring ? std::optional(dir / "keyring.json") : std::nullopt};
    auto added = run_driver(p.profile, {{"add_account", account_args(c.user)}});
    EXPECT_TRUE(added.answer("add_account")) << added.out << added.err;
    p.account = std::stoll(added.answer("add_account").value_or("0"));
    if (c.start != Start::account) {
      const int limit = c.start == Start::synced ? 1000 : 40;
      auto synced = run_driver(p.profile, {{"sync_account", sync_args(p.account, limit)},
                                           {"list_chats", R"({"includeArchived":true,"limit":-1,"offset":0})"}});
      EXPECT_EQ(synced.failures(), "") << synced.err;
      std::vector<std::pair<std::int64_t, std::int64_t>> sized;
      for (const auto& chat : json::parse(synced.answer("list_chats").value_or("[]")))
        sized.emplace_back(-chat["messageCount"].get<std::int64_t>(), chat["id"].get<std::int64_t>());
      std::sort(sized.begin(), sized.end());
      for (const auto& [size, id] : sized) p.chats.push_back(id);
    }
    return prepared_.emplace(key, std::move(p)).first->second;
  }

  fs::path round_dir(const std::string& name) {
    std::lock_guard lock(mutex_);
    return root_.path() / fmt::format("{}-{}", name, ++runs_);
  }

  // Tallies for the sweep's summary.
  void count(int kills, std::size_t violations) {
    std::lock_guard lock(mutex_);
    kills_ += kills;
    ++operations_;
    violations_ += violations;
  }
  void print_summary() {
    std::lock_guard lock(mutex_);
    std::printf("crash_sweep seed %llu kills %d operations %d violations %zu\n",
                static_cast<unsigned long long>(kSeed), kills_, operations_, violations_);
    if (std::getenv("CRASH_SWEEP")) std::printf("goal crash_sweep violations %zu <= 0\n", violations_);
  }

 private:
  TempDir root_;
  std::mutex mutex_;
  std::map<std::string, Prepared> prepared_;
  int runs_ = 0;
  int kills_ = 0;
  int operations_ = 0;
  std::size_t violations_ = 0;
};

class SummaryEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { Bench::get().print_summary(); }
};
static auto* const summary_env = ::testing::AddGlobalTestEnvironment(new SummaryEnvironment);

class CrashSuite : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashSuite, KilledAtSeededMomentsAndFinishedByTheNextStart) {
  const CrashCase& c = GetParam();
  ensure_user(c.user);
  // A later sync: letters arrive on the server after the data folder was synchronised.
  if (std::string(c.user) == "crlater") {
    static std::once_flag later;
    (void)Bench::get().prepared(c);
    std::call_once(later, [] { add_generated_letters("crlater", 80, 112); });
  }
  const Prepared& base = Bench::get().prepared(c);
  ASSERT_FALSE(HasFailure()) << "the data folder before the operation could not be made";
  const auto server_ids = server_message_ids(c.user);

  auto expectations = [&](const Round& r) {
    Expectations e;
    if (c.all_letters) e.server_ids = server_ids;
    e.account_kept = c.account_kept;
    if (c.sent_id) {
      const auto id = fmt::format(fmt::runtime(c.sent_id), r.seed);
      e.accepted.emplace_back(id, accepted_count(id));
    }
    return e;
  };
  // One message per invariant and round, with its first few violations.
  auto report = [&](const std::string& what, const std::vector<Violation>& found) {
    std::map<Invariant, std::vector<std::string>> by_invariant;
    for (const auto& v : found) by_invariant[v.invariant].push_back(v.text);
    for (const auto& [invariant, texts] : by_invariant) {
      std::string line = fmt::format("{}: {}: {}", what, invariant_name(invariant),
                                     fmt::join(texts.begin(), texts.begin() + std::min<std::size_t>(texts.size(), 3), "; "));
      if (texts.size() > 3) line += fmt::format(" (and {} more)", texts.size() - 3);
      ADD_FAILURE() << line;
    }
  };

  // The operation once to its end: how long it takes, and that it keeps the invariants itself.
  Round whole{base, kSeed, Bench::get().round_dir(std::string(c.name) + "-whole")};
  const Profile whole_profile = copy_profile(base.profile, whole.dir);
  auto timed = run_driver(whole_profile, c.operation(whole));
  EXPECT_EQ(timed.exit_code, 0) << timed.err;
  report(fmt::format("{} run to its end (seed {})", c.name, kSeed), check_store(whole_profile.data_dir, whole_profile.keyring, expectations(whole)));
  // Kill moments: half after a time within the run, half just before one of its kill points.
  const auto whole_ms = static_cast<long>(timed.seconds * 900);
  const long whole_steps = std::max(timed.steps, 1L);

  for (int round = 0; round < kRounds; ++round) {
    const std::uint64_t seed = kSeed + 1000003ULL * static_cast<std::uint64_t>(round + 1);
    std::mt19937_64 rng(seed);
    Round r{base, seed, Bench::get().round_dir(c.name)};
    const Profile profile = copy_profile(base.profile, r.dir);
    const int kills = 1 + static_cast<int>(rng() % static_cast<std::uint64_t>(c.most_kills));
    std::vector<std::string> moments;
    int killed = 0;
    for (int k = 0; k < kills; ++k) {
      KillMoment at;
      at.at_step = rng() % 2 == 0;
      at.value = static_cast<long>(rng() % static_cast<std::uint64_t>(at.at_step ? whole_steps : whole_ms + 1)) +
                 (at.at_step ? 1 : 0);
      moments.push_back(at.text());
      killed += run_driver(profile, c.operation(r), at).killed;
    }
    auto finished = run_driver(profile, c.finish(r));
    const std::string what = fmt::format("{} seed {} (CRASH_SEED={} round {}) killed at {} (whole run: {} ms, {} steps)",
                                         c.name, seed, kSeed, round, fmt::join(moments, ", "), whole_ms, whole_steps);
    EXPECT_EQ(finished.exit_code, 0) << what << ": " << finished.err;
    auto found = check_store(profile.data_dir, profile.keyring, expectations(r));
    std::printf("%s: %d of %d runs killed, %zu violations\n", what.c_str(), killed, kills, found.size());
    Bench::get().count(killed, found.size());
    report(what, found);
  }
}

// The checker itself: a synchronised data folder passes; each fault planted in a copy of it is
// found under its own invariant.
TEST(CrashSuiteChecker, FindsEachPlantedFault) {
  const CrashCase& chats = *std::find_if(cases().begin(), cases().end(),
                                         [](const CrashCase& c) { return std::string(c.name) == "mark_chats_read"; });
  ensure_user(chats.user);
  const Prepared& base = Bench::get().prepared(chats);
  ASSERT_FALSE(HasFailure());
  Expectations synced;
  synced.server_ids = server_message_ids(chats.user);

  auto sql = [](const std::string& statements) {
    return [statements](const Profile& p) {
      api::CoreOptions options;
      options.credentials = std::make_shared<FileKeyring>(*p.keyring);
      auto core = api::Core::open(p.data_dir, options);
      ASSERT_TRUE(core.ok()) << core.error().full_text();
      auto db = (*core)->store().lock();
      auto done = db->exec(statements);
      ASSERT_TRUE(done.ok()) << statements << ": " << done.error().full_text();
    };
  };
  auto first_blob_file = [](const Profile& p) {
    for (const auto& entry : fs::recursive_directory_iterator(p.data_dir / "blobs"))
      if (entry.is_regular_file()) return entry.path();
    return fs::path();
  };
  struct Plant {
    const char* what;
    std::function<void(const Profile&)> plant;
    std::function<void(Expectations&)> expect;
    Invariant found;
  };
  const std::vector<Plant> plants = {
      // Dated after the checker's open: the sweep after it leaves files younger than the open alone.
      {"a blob file no row names",
       [](const Profile& p) {
         const auto file = p.data_dir / "blobs" / "00" / "00" / std::string(64, '0');
         write_file(file, "x");
         fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(1));
       },
       nullptr, Invariant::blob_files},
      {"a blob row without its file", [&](const Profile& p) { fs::remove(first_blob_file(p)); }, nullptr,
       Invariant::blob_files},
      {"a letter in no chat", sql("UPDATE messages SET chat_id = NULL WHERE id = (SELECT min(id) FROM messages)"),
       nullptr, Invariant::letter_in_chat},
      {"an unread count off by one",
       sql("UPDATE chats SET unread_count = unread_count + 1 WHERE id = (SELECT min(id) FROM chats)"), nullptr,
       Invariant::chat_counters},
      {"a letter without its search entry",
       sql("DELETE FROM messages_fts WHERE rowid = (SELECT min(id) FROM messages)"), nullptr, Invariant::search_index},
      {"a letter stored twice",
       sql("UPDATE messages SET message_id_hdr = (SELECT message_id_hdr FROM messages ORDER BY id LIMIT 1) "
           "WHERE id = (SELECT max(id) FROM messages)"),
       nullptr, Invariant::server_letters},
      {"a server letter never stored", nullptr, [](Expectations& e) { e.server_ids->insert("<never@example.net>"); },
       Invariant::server_letters},
      {"a secret of an account that is gone",
       [](const Profile& p) { ASSERT_TRUE(FileKeyring(*p.keyring).set("account:7:imap", "old-pass").ok()); }, nullptr,
       Invariant::deleted_secrets},
      {"an accepted letter never stored", nullptr,
       [](Expectations& e) { e.accepted.emplace_back("<nowhere@example.org>", 1); }, Invariant::accepted_letters},
      {"a letter the server accepted twice", nullptr,
       [&](Expectations& e) { e.accepted.emplace_back(*synced.server_ids->begin(), 2); }, Invariant::accepted_letters},
  };

  const auto clean = copy_profile(base.profile, Bench::get().round_dir("checker-clean"));
  for (const auto& v : check_store(clean.data_dir, clean.keyring, synced))
    ADD_FAILURE() << "a synchronised folder: " << invariant_name(v.invariant) << ": " << v.text;
  for (const auto& p : plants) {
    const auto copy = copy_profile(base.profile, Bench::get().round_dir("checker"));
    if (p.plant) p.plant(copy);
    Expectations e = synced;
    if (p.expect) p.expect(e);
    const auto found = check_store(copy.data_dir, copy.keyring, e);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const Violation& v) { return v.invariant == p.found; }))
        << p.what << ": not found as " << invariant_name(p.found) << " (" << found.size() << " other violations)";
  }
}

// A small file system of the test's own (tmpfs), unmounted when the test ends.
class SmallDisk {
 public:
  explicit SmallDisk(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    if (::geteuid() != 0) why_not_ = "mounting a small file system needs root";
    else if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=3m,mode=0700") != 0)
      why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
  ~SmallDisk() {
    if (why_not_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  const std::string& why_not() const { return why_not_; }
  bool grow() { return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, "size=512m,mode=0700") == 0; }

 private:
  fs::path at_;
  std::string why_not_;
};

// The first sync fills the disk; once space is freed, the next runs store every letter once.
TEST(CrashSuiteFullDisk, SyncFillsTheDiskThenTheNextRunsStoreEveryLetterOnce) {
  const fs::path dir = Bench::get().round_dir("full-disk");
  SmallDisk disk(dir / "small");
  if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
  ensure_user("crfull");
  const Profile profile{dir / "small" / "data", dir / "keyring.json", dir};
  auto added = run_driver(profile, {{"add_account", account_args("crfull")}});
  ASSERT_TRUE(added.answer("add_account")) << added.out << added.err;
  const std::string sync = sync_args(std::stoll(*added.answer("add_account")), 1000);

  auto filled = run_driver(profile, {{"sync_account", sync}});
  EXPECT_EQ(filled.exit_code, 0) << filled.err;
  EXPECT_FALSE(filled.answer("sync_account")) << "the sync that filled the disk answered success: " << filled.out;
  ASSERT_TRUE(disk.grow()) << std::strerror(errno);
  for (int run = 0; run < 2; ++run) {
    auto next = run_driver(profile, {{"sync_account", sync}});
    EXPECT_EQ(next.failures(), "") << "run " << run << " after space was freed: " << next.err;
  }
  Expectations e;
  e.server_ids = server_message_ids("crfull");
  for (const auto& v : check_store(profile.data_dir, profile.keyring, e))
    ADD_FAILURE() << "after a full disk: " << invariant_name(v.invariant) << ": " << v.text;
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashSuite, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wrenpost::testing
