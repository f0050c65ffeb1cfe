#include "store/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "store/search_rank.h"
#include "util/durable_file.h"

namespace wrenpost::store {

namespace fs = std::filesystem;

bool is_valid_key_text(std::string_view key_text) {
  if (key_text.size() != 64) return false;
  for (char c : key_text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

namespace {

// The connection settings every store connection runs with.
constexpr std::string_view kConnectionSetup =
    "PRAGMA journal_mode = 'WAL';"
    "PRAGMA synchronous = 'NORMAL';"
    "PRAGMA foreign_keys = 'ON';"
    "PRAGMA temp_store = 'MEMORY';";

constexpr int kBusyTimeoutMs = 15000;

Status set_up_connection(db::Connection& conn) {
  WP_TRY(conn.exec(kConnectionSetup));
  WP_TRY(conn.exec("PRAGMA cache_size = -32768;"));
  // A sync lets the log grow far past its usual size (up to the checkpointer's limit); once it
  // starts over, the first commit cuts the file back instead of keeping tens of MiB around.
  WP_TRY(conn.exec("PRAGMA journal_size_limit = 4194304;"));
  // The codec answers mmap_size with 0: mapped pages would be ciphertext.
  WP_TRY(conn.exec("PRAGMA mmap_size = 268435456;"));
  return ok_status();
}

// Another process may be recovering the log or checkpointing: every statement of the open waits
// for it, the first read included, instead of failing "database is locked".
Result<db::Connection> open_waiting(const fs::path& path, std::string_view key_text) {
  db::OpenOptions options;
  options.key = std::string(key_text);
  db::Connection conn = WP_TRY(db::Connection::open(path, options));
  if (sqlite3_busy_timeout(conn.raw(), kBusyTimeoutMs) != SQLITE_OK) return conn.last_error();
  WP_TRY(conn.exec("PRAGMA cipher_memory_security = ON;"));
  return conn;
}

// A new database is made whole under another name and then renamed: `wrenpost.db` never exists
// empty or half made, so an empty or missing one beside an earlier store's key is damage.
Status create_database(const fs::path& data_dir, std::string_view key_text) {
  const fs::path temp = data_dir / kNewDatabaseFileName;
  std::error_code ec;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) fs::remove(temp.string() + suffix, ec);
  // Made here with its mode, so that SQLite's companions of it (which copy the mode) are private
  // too; emptied, since a creation cut short may have left pages of another salt.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return util::io_error("не удалось создать", temp, errno);
  ::close(fd);
  WP_TRY(util::make_private(temp, 0600));
  {
    // The rollback journal until the rename: a log beside the file would have to move with it.
    db::Connection conn = WP_TRY(open_waiting(temp, key_text));
    WP_TRY(migrate_connection(conn));
  }
  WP_TRY(util::sync_file(temp));
  if (::rename(temp.c_str(), (data_dir / kDatabaseFileName).c_str()) != 0)
    return util::io_error("не удалось переименовать", temp, errno);
  return util::sync_folder(data_dir);
}

// The first read: with a key that does not fit the file it fails as "file is not a database".
Status check_key(db::Connection& conn) {
  auto read = conn.query_int("SELECT count(*) FROM sqlite_master");
  if (read.ok()) return {};
  if (!read.error().is(ErrorKind::damaged)) return std::move(read).error();
  // The codec cannot tell a wrong key from a damaged first page: both fail its check.
  return Error(ErrorKind::key_mismatch, "ключ не подходит к базе данных (или её файл повреждён); база не изменена");
}

std::uint64_t file_length(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    if (entry.is_directory(entry_ec) && !entry.is_symlink(entry_ec)) {
      total += folder_bytes(entry.path());
      continue;
    }
    auto size = entry.file_size(entry_ec);
    if (!entry_ec) total += static_cast<std::uint64_t>(size);
  }
  return total;
}

}  // namespace

Store::Shared::~Shared() {
  if (checkpointer) {
    checkpointer->stop();
    checkpointer->detach(conn.raw());
  }
  conn.close();
}

Result<Store> Store::open(const fs::path& data_dir, std::string_view key_text) {
  return open(data_dir, key_text, db::CheckpointLimits{});
}

Result<Store> Store::open(const fs::path& data_dir, std::string_view key_text, const db::CheckpointLimits& limits) {
  // Checked before anything reaches the codec: the key is never pasted into SQL, and a malformed
  // one is refused without naming it.
  if (!is_valid_key_text(key_text)) return Error("database key must be 64 hexadecimal characters");

  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return util::io_error("не удалось создать каталог", data_dir, ec.value());

  const fs::path path = data_dir / kDatabaseFileName;
  if (!fs::exists(path, ec)) WP_TRY(create_database(data_dir, key_text));
  // What an older version left readable to others; the companions SQLite makes copy the file's mode.
  for (const char* suffix : {"", "-wal", "-shm"}) WP_TRY(util::make_private(path.string() + suffix, 0600));
  db::Connection conn = WP_TRY(open_waiting(path, key_text));
  WP_TRY(check_key(conn));
  WP_TRY(set_up_connection(conn));

  auto shared = std::make_shared<Shared>();
  shared->data_dir = data_dir;
  shared->conn = std::move(conn);
  shared->checkpointer = std::make_unique<db::Checkpointer>(data_dir / kDatabaseFileName, key_text, limits);
  shared->checkpointer->attach(shared->conn.raw());
  Store store(std::move(shared));
  Status migrated = store.migrate();
  if (!migrated.ok()) return std::move(migrated).error();
  // The search's ranking function, on the connection for its whole life.
  WP_TRY(add_rank_window(*store.lock()));
  return store;
}

Status Store::checkpoint(const Lock& db, int mode) const { return shared_->checkpointer->checkpoint(db->raw(), mode); }

Status migrate_connection(db::Connection& conn) {
  WP_TRY(conn.exec("PRAGMA foreign_keys = ON;"));
  std::int64_t version = WP_TRY(conn.query_int("PRAGMA user_version"));
  if (version > kSchemaVersion) return ok_status();
  if (version == kSchemaVersion) {
    WP_TRY(conn.exec(added_indexes_batch()));
    return ok_status();
  }
  WP_TRY(conn.exec(schema_batch()));
  WP_TRY(conn.exec(added_indexes_batch()));
  if (version == 1) {
    std::int64_t has_bulk =
        WP_TRY(conn.query_int("SELECT count(*) FROM pragma_table_info('messages') WHERE name = 'is_bulk'"));
    if (has_bulk == 0) WP_TRY(conn.exec("ALTER TABLE messages ADD COLUMN is_bulk INTEGER NOT NULL DEFAULT 0;"));
  }
  WP_TRY(conn.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";"));
  return ok_status();
}

Status Store::migrate() const {
  auto db = lock();
  return migrate_connection(*db);
}

std::uint64_t Store::storage_bytes() const {
  const fs::path db_path = database_path();
  std::uint64_t total = file_length(db_path);
  total += file_length(fs::path(db_path.string() + "-wal"));
  total += file_length(fs::path(db_path.string() + "-shm"));
  total += folder_bytes(shared_->data_dir / "blobs");
  return total;
}

std::int64_t Store::rows_written() const {
  auto db = lock();
  return sqlite3_total_changes64(db->raw());
}

Result<std::optional<std::string>> Store::get_setting(std::string_view key) const {
  auto db = lock();
  db::Statement stmt = WP_TRY(db->prepare_cached("SELECT value FROM settings WHERE key = ?1"));
  stmt.bind_text(1, key);
  bool row = WP_TRY(stmt.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(stmt.column_text(0));
}

Status Store::put_setting(std::string_view key, std::string_view value) const {
  auto db = lock();
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "INSERT INTO settings(key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  stmt.bind_text(1, key).bind_text(2, value);
  return stmt.run();
}

}  // namespace wrenpost::store
