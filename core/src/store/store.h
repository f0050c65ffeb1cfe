#pragma once
// Store: the handle of the encrypted database `wrenpost.db` in the data folder. It owns the one
// SQLite connection of the process behind one mutex; copies are cheap and share the connection,
// which closes when the last copy goes. Checkpoints of the write-ahead log run on a thread of the
// store with a connection of its own (see checkpointer.h), never inside a writer's commit.
//
// Every store operation follows one discipline: take the lock once at its start, run all its
// statements under it, drop it when it returns (statements and transactions first):
//
//   Result<std::int64_t> count_chats(const Store& store) {
//     auto db = store.lock();
//     auto stmt = WP_TRY(db->prepare_cached("SELECT count(*) FROM chats WHERE account_id = ?1"));
//     stmt.bind_int(1, account_id);
//     if (!WP_TRY(stmt.step())) return Error("no row");
//     return stmt.column_int(0);
//   }
//
// All-or-nothing operations open a transaction on the locked connection (db->begin(), then
// commit()). Outside input only ever reaches SQL as bound parameters.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/checkpointer.h"
#include "db/sqlite.h"
#include "store/schema.h"
#include "util/error.h"

namespace wrenpost::store {

// File name of the database inside the data folder.
inline constexpr const char* kDatabaseFileName = "wrenpost.db";
// Where a new database is made before it takes its name (see Store::open).
inline constexpr const char* kNewDatabaseFileName = "wrenpost.db-new";

// True when the text is 64 hexadecimal characters, the only key form the store accepts.
bool is_valid_key_text(std::string_view key_text);

class Store {
 public:
  // The connection, held under the store's lock for as long as this object lives.
  class Lock {
   public:
    db::Connection& operator*() const { return *conn_; }
    db::Connection* operator->() const { return conn_; }

   private:
    friend class Store;
    Lock(std::mutex& mutex, db::Connection* conn) : guard_(mutex), conn_(conn) {}
    std::unique_lock<std::mutex> guard_;
    db::Connection* conn_;
  };

  // Opens `wrenpost.db` in the data folder with the key text (64 hex characters, handed to the
  // codec as a passphrase), checks the key (an error of kind key_mismatch when it does not fit the
  // file), sets the connection up and migrates the schema to the current version. An absent database is
  // made first at kNewDatabaseFileName with its schema and then renamed into place. Files are
  // made private to the user (0600); waiting on another process's locks starts before any read.
  static Result<Store> open(const std::filesystem::path& data_dir, std::string_view key_text);
  // The same with other checkpoint limits (tests).
  static Result<Store> open(const std::filesystem::path& data_dir, std::string_view key_text,
                            const db::CheckpointLimits& limits);

  // Brings the schema to the current version (a higher version is left as it is). Called by open().
  Status migrate() const;

  // Bytes on disk of the database files (with -wal and -shm) and of the `blobs` folder.
  // Takes no lock and never fails.
  std::uint64_t storage_bytes() const;

  // Rows this process has written, changed or deleted in the database since it opened: equal
  // figures mean nothing was written in between (a rolled-back write counts too).
  std::int64_t rows_written() const;

  // The value stored under a key of the settings table, or nullopt when the key has no row.
  Result<std::optional<std::string>> get_setting(std::string_view key) const;
  // Inserts the pair, or replaces the value of an existing key.
  Status put_setting(std::string_view key, std::string_view value) const;

  const std::filesystem::path& data_dir() const { return shared_->data_dir; }
  std::filesystem::path database_path() const { return shared_->data_dir / kDatabaseFileName; }

  // Takes the connection lock for one store operation.
  Lock lock() const { return Lock(shared_->mutex, &shared_->conn); }

  // An explicit checkpoint (SQLITE_CHECKPOINT_* mode) on the locked connection. Use this rather
  // than PRAGMA wal_checkpoint: a background pass running at that moment would make the pragma
  // give up at once without a word; this waits for the pass to end.
  Status checkpoint(const Lock& db, int mode) const;

  // For tests: waits until the background checkpointer has nothing left to do, and its figures.
  void wait_for_checkpointer() const { shared_->checkpointer->wait_idle(); }
  db::Checkpointer::Counts checkpoint_counts() const { return shared_->checkpointer->counts(); }

 private:
  struct Shared {
    std::filesystem::path data_dir;
    std::mutex mutex;
    db::Connection conn;
    std::unique_ptr<db::Checkpointer> checkpointer;
    // The checkpointer's thread and connection go first; the writer's connection closes last.
    ~Shared();
  };
  explicit Store(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
};

// The migration steps on a connection (what Store::migrate runs under the lock).
Status migrate_connection(db::Connection& conn);

}  // namespace wrenpost::store
