#pragma once
// Checkpointer: moves the write-ahead log of a database into the database file on a thread of its
// own, through a second connection, so that a writer's commit never pays for it (each checkpoint
// decrypts every logged page, encrypts it again for the main file and syncs).
//
// SQLite's own automatic checkpoint is turned off on the writer's connection; a hook on it sees
// every commit and the size of the log after it:
//   - from `wake_pages` frames on, the thread is woken and runs a PASSIVE checkpoint (it never
//     waits for a lock and never blocks the writer);
//   - from `writer_pages` frames on (the thread has fallen behind), the committing writer runs the
//     PASSIVE checkpoint itself, so the log cannot grow without bound.
// Checkpoints of one database never overlap: SQLite answers a second one at the same time with
// SQLITE_BUSY at once, busy timeout or not, so every checkpoint in the process goes through
// `checkpoint()` or the thread's pass, which share one mutex.
//
// A failed background checkpoint is logged and tried again at the next wake-up; nothing is lost,
// the log still holds every page.
#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "db/sqlite.h"
#include "util/error.h"

namespace wrenpost::db {

struct CheckpointLimits {
  // A commit that leaves this many frames in the log wakes the thread (SQLite's own default).
  int wake_pages = 1000;
  // A commit that leaves this many frames in the log checkpoints on the writer's connection:
  // 16384 frames of 4 KiB pages are 64 MiB of log, a few seconds of a sync's writes, and about a
  // second of checkpoint work when the writer has to do it all.
  int writer_pages = 16384;
  // Tests turn the thread off to see the writer's own checkpoint alone.
  bool background = true;
};

class Checkpointer {
 public:
  struct Counts {
    std::uint64_t background_passes = 0;  // thread passes that ran to the end
    std::uint64_t writer_passes = 0;      // checkpoints the committing writer ran itself
    std::uint64_t failures = 0;           // thread passes that failed (logged)
    int peak_wal_pages = 0;               // the largest log a commit left behind
  };

  // The thread opens its connection (keyed with the same key text) at its first wake-up, so a
  // database whose log never fills never derives the key twice.
  Checkpointer(std::filesystem::path database_path, std::string_view key_text, CheckpointLimits limits);
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Turns the automatic checkpoint of the writer's connection off and watches its commits
  // instead. The connection must outlive this object or be detached first.
  void attach(sqlite3* writer);
  void detach(sqlite3* writer);

  // Ends the thread (a pass under way finishes first) and closes its connection. Idempotent.
  void stop();

  // A checkpoint of `mode` (SQLITE_CHECKPOINT_*) on the writer's connection, held under the
  // lock that guards it, once no background pass runs. SQLITE_BUSY from another process' reader
  // is not an error: the log keeps the pages and a later checkpoint moves them.
  Status checkpoint(sqlite3* writer, int mode);

  // Blocks until no wake-up is pending and no pass runs.
  void wait_idle();
  Counts counts() const;

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
  void commit_seen(sqlite3* db, int pages);
  // One checkpoint under the pass lock; SQLite's primary result code.
  int run_checkpoint(sqlite3* db, int mode);
  void run();
  Status background_pass();
  Status open_connection();

  const std::filesystem::path database_path_;
  std::string key_text_;  // wiped once the thread's connection is open
  const CheckpointLimits limits_;
  Connection conn_;  // the thread's; only ever touched on it

  // Held for the whole of every checkpoint of this database in the process.
  std::mutex pass_mutex_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
  bool running_ = false;
  bool stopping_ = false;
  Counts counts_;
  std::thread thread_;
};

}  // namespace wrenpost::db
