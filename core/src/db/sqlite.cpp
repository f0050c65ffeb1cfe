/*
 * Wraps SQLite connections, prepared statements and transactions in owning objects that turn
 * result codes into Error values. A Statement from prepare is finalized when it goes, while one
 * from prepare_cached returns to its connection's cache. Bind failures are remembered and surface
 * at the next step, so binds can be chained without checks. A cached Statement and a Transaction
 * hold plain pointers to their Connection, which must stay alive and unmoved until they end.
 */
#include "db/sqlite.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <utility>

#include "db/cipher_vfs.h"
#include "util/durable_file.h"

namespace wrenpost::db {

namespace {

// What a failure code means to the callers. A full disk shows as is in the interface, so its text
// is the interface's own and not SQLite's.
bool is_no_space(int rc, int system_errno) {
  // The low byte of an extended result code is its primary code. The errno test catches a full
  // disk or exhausted quota that SQLite reports as a general I/O error.
  return (rc & 0xff) == SQLITE_FULL || system_errno == ENOSPC || system_errno == EDQUOT;
}

// Masking lets extended codes share their primary code's kind: SQLITE_CORRUPT_INDEX is 779, and
// 779 & 0xff is 11, SQLITE_CORRUPT.
ErrorKind kind_of(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ErrorKind::damaged;
    default: return ErrorKind::storage;
  }
}

Error coded_error(int rc, int system_errno, const char* text) {
  if (is_no_space(rc, system_errno)) return Error(ErrorKind::no_space, std::string(util::kNoSpaceText));
  return Error(kind_of(rc), text);
}

Error connection_error(sqlite3* db, int rc) {
  // sqlite3_open_v2 leaves no handle when it cannot allocate one, so there is no errno or message
  // to ask for and the code's generic text has to do.
  if (db == nullptr) return sqlite_error(rc);
  return coded_error(rc, sqlite3_system_errno(db), sqlite3_errmsg(db));
}

}  // namespace

Error sqlite_error(int rc) { return coded_error(rc, 0, sqlite3_errstr(rc)); }

// ---- Statement ---------------------------------------------------------------------------------

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, Connection* cache_owner, std::string cache_key)
    : db_(db), stmt_(stmt), cache_owner_(cache_owner), cache_key_(std::move(cache_key)) {}

// The source is left with a null stmt_, which makes its release() a no-op, so exactly one object
// finalizes or gives back the statement.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::exchange(other.bind_error_, SQLITE_OK)),
      bind_error_text_(std::move(other.bind_error_text_)),
      cache_owner_(std::exchange(other.cache_owner_, nullptr)),
      cache_key_(std::move(other.cache_key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must go back or be finalized before its pointer is overwritten, or
    // it would leak.
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::exchange(other.bind_error_, SQLITE_OK);
    bind_error_text_ = std::move(other.bind_error_text_);
    cache_owner_ = std::exchange(other.cache_owner_, nullptr);
    cache_key_ = std::move(other.cache_key_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (cache_owner_ != nullptr) {
    // Reset ends the execution, and any read transaction it held open, before the statement sits
    // in the cache. Reset alone keeps the bindings, so they are cleared separately and the next
    // user starts with NULL parameters.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cache_owner_->give_back(std::move(cache_key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_owner_ = nullptr;
}

// Keeps the first failure only, and copies its text at once because the next SQLite call on the
// connection may replace it.
void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) {
    bind_error_ = rc;
    bind_error_text_ = sqlite3_errmsg(db_);
  }
}

int Statement::parameter(const char* name) {
  // The name includes its prefix, as in ":id". For an unknown name the result is 0, which the
  // following bind rejects too; note_bind then keeps the clearer message recorded here.
  const int index = sqlite3_bind_parameter_index(stmt_, name);
  if (index == 0 && bind_error_ == SQLITE_OK) {
    bind_error_ = SQLITE_RANGE;
    bind_error_text_ = std::string("no parameter ") + name + " in the statement";
  }
  return index;
}

Statement& Statement::bind_int(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_double(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_text(int index, std::string_view value) {
  // SQLite binds a null pointer as NULL: an empty view without one (std::string_view{}) is still
  // the empty text.
  const char* data = value.data() ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not outlive it.
  note_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // A zero-length blob must still bind as a blob, not as NULL.
  static const std::uint8_t empty = 0;
  const void* data = value.empty() ? &empty : value.data();
  note_bind(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_opt_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Statement& Statement::bind_opt_int(int index, std::optional<std::int64_t> value) {
  return value ? bind_int(index, *value) : bind_null(index);
}

Result<bool> Statement::step() {
  if (stmt_ == nullptr) return Error("statement is not prepared");
  // Running anyway would treat the parameter that failed to bind as NULL or leave its earlier
  // value in place.
  if (bind_error_ != SQLITE_OK) return Error(ErrorKind::storage, bind_error_text_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset, while the connection still holds the message and errno of
  // the failed step.
  Error error = connection_error(db_, rc);
  sqlite3_reset(stmt_);
  return error;
}

// Steps to the end and discards any rows, so it also suits statements that return some.
Status Statement::run() {
  while (true) {
    bool row = WP_TRY(step());
    if (!row) return ok_status();
  }
}

// Bindings and a remembered bind error survive this; after a failed bind, step() keeps failing
// until clear_bindings().
void Statement::reset() {
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
}

void Statement::clear_bindings() {
  if (stmt_ != nullptr) sqlite3_clear_bindings(stmt_);
  bind_error_ = SQLITE_OK;
  bind_error_text_.clear();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  // The text must be fetched before its size, since fetching may convert the value and change its
  // byte count. Using that count also keeps embedded NUL characters.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::column_opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<std::int64_t> Statement::column_opt_int(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_int(column);
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back as
  // an empty vector.
  if (data == nullptr || size <= 0) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

// ---- OpenOptions ----

namespace {
// OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimized
// away.
void wipe_key(std::optional<std::string>& key) {
  if (key && !key->empty()) OPENSSL_cleanse(key->data(), key->size());
}
}  // namespace

OpenOptions& OpenOptions::operator=(const OpenOptions& other) {
  if (this != &other) {
    // The old key is wiped first, because the assignment may free its buffer or overwrite only
    // part of it.
    wipe_key(key);
    flags = other.flags;
    key = other.key;
  }
  return *this;
}

OpenOptions::~OpenOptions() { wipe_key(key); }

// ---- Connection --------------------------------------------------------------------------------

Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  const char* vfs = nullptr;
  // The VFS must be registered before the open that names it. Without a key, vfs stays null and
  // SQLite uses its default.
  if (options.key) vfs = WP_TRY(cipher::register_vfs());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, options.flags, vfs);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and has to be closed
    // after that is read.
    Error error = connection_error(db, rc);
    sqlite3_close_v2(db);
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  // From here conn owns the handle, so a failure to set the key closes it on return.
  Connection conn(db);
  if (options.key) WP_TRY(cipher::key_connection(db, "main", *options.key));
  return conn;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {
  // A moved-from container has unspecified contents; clearing it ensures the source does not
  // finalize statements that now belong here.
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::drop_cache() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
}

void Connection::close() {
  drop_cache();
  if (db_ != nullptr) {
    // Statements still held by callers do not make this fail: sqlite3_close_v2 defers the real
    // close until the last of them is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void Connection::give_back(std::string key, sqlite3_stmt* stmt) {
  // A statement returned after close() is finalized rather than cached. So is the second of two
  // copies of the same SQL, because the cache keeps one per text.
  if (db_ == nullptr || !cache_.emplace(std::move(key), stmt).second) sqlite3_finalize(stmt);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (db_ == nullptr) return Error("database connection is closed");
  sqlite3_stmt* stmt = nullptr;
  // The null last argument drops the tail, so only the first statement in sql is compiled.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return connection_error(db_, rc);
  // Text holding only blanks or comments compiles successfully but gives no statement.
  if (stmt == nullptr) return Error("empty statement");
  return Statement(db_, stmt, nullptr, {});
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  if (db_ == nullptr) return Error("database connection is closed");
  std::string key(sql);
  if (auto found = cache_.find(key); found != cache_.end()) {
    sqlite3_stmt* stmt = found->second;
    // Taking the entry out while it is in use means a nested request for the same SQL compiles its
    // own statement instead of resetting this one midway.
    cache_.erase(found);
    return Statement(db_, stmt, this, std::move(key));
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &stmt, nullptr);
  if (rc != SQLITE_OK) return connection_error(db_, rc);
  if (stmt == nullptr) return Error("empty statement");
  return Statement(db_, stmt, this, std::move(key));
}

Status Connection::exec(std::string_view sql) {
  if (db_ == nullptr) return Error("database connection is closed");
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise. It runs every
  // statement in the text, unlike prepare.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return connection_error(db_, rc);
  return ok_status();
}

Result<std::int64_t> Connection::query_int(std::string_view sql) {
  Statement stmt = WP_TRY(prepare(sql));
  bool row = WP_TRY(stmt.step());
  if (!row) return Error("query returned no rows");
  return stmt.column_int(0);
}

Result<Transaction> Connection::begin() {
  // IMMEDIATE takes the write lock now, so a competing writer shows up here and not at the first
  // write inside the transaction.
  WP_TRY(exec("BEGIN IMMEDIATE"));
  return Transaction(this);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

Error Connection::last_error() const {
  if (db_ == nullptr) return Error("database connection is closed");
  return connection_error(db_, sqlite3_extended_errcode(db_));
}

// ---- Transaction -------------------------------------------------------------------------------

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  if (conn_ != nullptr) (void)rollback();
}

Status Transaction::commit() {
  if (conn_ == nullptr) return Error("transaction already ended");
  Status status = conn_->exec("COMMIT");
  if (!status.ok()) {
    // A failed COMMIT may leave the transaction open; do not let it linger.
    if (!sqlite3_get_autocommit(conn_->raw())) (void)conn_->exec("ROLLBACK");
  }
  // Cleared after failure too, so the destructor does not roll back again; a second commit()
  // reports an error, while rollback() returns ok.
  conn_ = nullptr;
  return status;
}

Status Transaction::rollback() {
  if (conn_ == nullptr) return ok_status();
  // Detached first, so the transaction counts as ended even if ROLLBACK fails.
  Connection* conn = std::exchange(conn_, nullptr);
  if (sqlite3_get_autocommit(conn->raw())) return ok_status();  // already rolled back by SQLite
  return conn->exec("ROLLBACK");
}

}  // namespace wrenpost::db
