#include "db/checkpointer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "util/log.h"

namespace wrenpost::db {

namespace {

constexpr std::string_view kLogTarget = "wrenpost_core::db";

// A checkpoint streams frames from the log into the file without the page cache; the cache only
// ever holds page 1 here, so a small one keeps the thread's memory down.
constexpr std::string_view kConnectionSetup =
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA cache_size = -2048;";

constexpr int kBusyTimeoutMs = 15000;

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace

Checkpointer::Checkpointer(std::filesystem::path database_path, std::string_view key_text, CheckpointLimits limits)
    : database_path_(std::move(database_path)), key_text_(key_text), limits_(limits) {
  if (limits_.background) thread_ = std::thread([this] { run(); });
}

Checkpointer::~Checkpointer() {
  stop();
  wipe(key_text_);
}

void Checkpointer::attach(sqlite3* writer) {
  // Clears SQLite's own hook first: setting the hook replaces it, and the order keeps it that way.
  sqlite3_wal_autocheckpoint(writer, 0);
  sqlite3_wal_hook(writer, &Checkpointer::on_commit, this);
}

void Checkpointer::detach(sqlite3* writer) {
  if (writer != nullptr) sqlite3_wal_hook(writer, nullptr, nullptr);
}

void Checkpointer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int Checkpointer::on_commit(void* self, sqlite3* db, const char* schema, int pages) {
  // Only the main database is watched; the thread's connection checkpoints nothing else.
  if (schema != nullptr && std::string_view(schema) == "main") static_cast<Checkpointer*>(self)->commit_seen(db, pages);
  // The commit has happened whatever a checkpoint does; SQLite must not report it as failed.
  return SQLITE_OK;
}

void Checkpointer::commit_seen(sqlite3* db, int pages) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.peak_wal_pages = std::max(counts_.peak_wal_pages, pages);
    if (pages >= limits_.writer_pages) {
      ++counts_.writer_passes;
    } else if (pages >= limits_.wake_pages && limits_.background && !stopping_) {
      wake = !pending_;
      pending_ = true;
    }
  }
  if (wake) changed_.notify_all();
  if (pages < limits_.writer_pages) return;

  // The thread has fallen behind. The hook runs after the commit, with the write lock given back
  // and the lock guarding the connection still held, so nothing is appended while this catches
  // the file up; the next write transaction then starts the log over from its beginning.
  int rc = run_checkpoint(db, SQLITE_CHECKPOINT_PASSIVE);
  // LOCKED: a statement of this connection still reads; BUSY: another process checkpoints. Either
  // way the next commit tries again.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
    log::warn(kLogTarget, "checkpoint after a commit failed", {{"error", sqlite3_errmsg(db)}, {"pages", pages}});
}

int Checkpointer::run_checkpoint(sqlite3* db, int mode) {
  std::lock_guard<std::mutex> pass(pass_mutex_);
  return sqlite3_wal_checkpoint_v2(db, "main", mode, nullptr, nullptr) & 0xff;
}

Status Checkpointer::checkpoint(sqlite3* writer, int mode) {
  int rc = run_checkpoint(writer, mode);
  if (rc == SQLITE_OK || rc == SQLITE_BUSY) return ok_status();
  return Error(sqlite3_errmsg(writer));
}

void Checkpointer::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return (!pending_ && !running_) || stopping_; });
}

Checkpointer::Counts Checkpointer::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void Checkpointer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return pending_ || stopping_; });
    if (stopping_) break;
    pending_ = false;
    running_ = true;
    lock.unlock();
    Status done = background_pass();
    if (!done.ok())
      log::warn(kLogTarget, "background checkpoint failed, trying again at the next commit",
                {{"error", done.error().full_text()}});
    lock.lock();
    running_ = false;
    if (done.ok())
      ++counts_.background_passes;
    else
      ++counts_.failures;
    changed_.notify_all();
  }
  lock.unlock();
  // Closed before the writer's connection: the last connection to close checkpoints and removes
  // the log, and that must be the writer's.
  conn_.close();
}

Status Checkpointer::open_connection() {
  OpenOptions options;
  options.key = key_text_;
  Connection conn = WP_TRY(Connection::open(database_path_, options));
  WP_TRY(conn.exec("PRAGMA cipher_memory_security = ON;"));
  // The first read checks the key and opens the log (a connection that has not read yet
  // checkpoints nothing); the header alone does, without loading the schema.
  (void)WP_TRY(conn.query_int("PRAGMA schema_version"));
  WP_TRY(conn.exec(kConnectionSetup));
  int rc = sqlite3_busy_timeout(conn.raw(), kBusyTimeoutMs);
  if (rc != SQLITE_OK) return conn.last_error();
  conn_ = std::move(conn);
  wipe(key_text_);
  return ok_status();
}

Status Checkpointer::background_pass() {
  // Opened outside the pass lock: deriving the key takes a while, and a writer past its limit
  // must not wait for that.
  if (!conn_.is_open()) WP_TRY(open_connection());
  int rc = run_checkpoint(conn_.raw(), SQLITE_CHECKPOINT_PASSIVE);
  // BUSY: a checkpoint of another process runs; the next wake-up tries again.
  if (rc == SQLITE_OK || rc == SQLITE_BUSY) return ok_status();
  return conn_.last_error();
}

}  // namespace wrenpost::db
