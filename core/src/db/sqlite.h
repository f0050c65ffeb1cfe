#pragma once
// The thin layer over the SQLite C API that every database query goes through: one owned
// connection, statements with bound parameters, single-integer queries and transactions.
//
// Threading: a Connection is not thread-safe (it is opened without SQLite's own mutex). Its owner
// hands it out only under a lock (the store's: Store::lock()); every Statement and Transaction
// must be dropped before that lock is released.
//
// Errors are SQLite's own texts (sqlite3_errmsg), e.g. "file is not a database"; callers pass
// them up unchanged. Their kind tells a full disk (no_space, with the interface's own text, since
// it reaches the user as it is) and a damaged file or wrong key (damaged) from other failures.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace wrenpost::db {

class Connection;

// One prepared statement. Parameter indexes start at 1 (as "?1" in SQL), column indexes at 0.
// Binding never fails on the spot: the first bind error is reported by the next step()/run().
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind_int(int index, std::int64_t value);
  Statement& bind_double(int index, double value);
  Statement& bind_text(int index, std::string_view value);
  Statement& bind_blob(int index, std::span<const std::uint8_t> value);
  Statement& bind_null(int index);
  Statement& bind_opt_text(int index, const std::optional<std::string>& value);
  Statement& bind_opt_int(int index, std::optional<std::int64_t> value);
  Statement& bind_bool(int index, bool value) { return bind_int(index, value ? 1 : 0); }
  // The same by parameter name (":name" in SQL), so a parameter added in the middle of a long
  // statement shifts nothing. A name the statement lacks fails the next step()/run().
  Statement& bind_int(const char* name, std::int64_t value) { return bind_int(parameter(name), value); }
  Statement& bind_text(const char* name, std::string_view value) { return bind_text(parameter(name), value); }
  Statement& bind_opt_text(const char* name, const std::optional<std::string>& value) {
    return bind_opt_text(parameter(name), value);
  }
  Statement& bind_opt_int(const char* name, std::optional<std::int64_t> value) {
    return bind_opt_int(parameter(name), value);
  }
  Statement& bind_bool(const char* name, bool value) { return bind_bool(parameter(name), value); }

  // One step: true when a row is ready for the column getters, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows (INSERT, UPDATE, DELETE, DDL).
  Status run();
  // Back to before the first step; bindings are kept (clear_bindings() drops them).
  void reset();
  void clear_bindings();

  // Getters for the current row. A NULL reads as 0 / "" / empty; the opt_ forms tell NULL apart.
  int column_count() const;
  bool is_null(int column) const;
  std::int64_t column_int(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::optional<std::string> column_opt_text(int column) const;
  std::optional<std::int64_t> column_opt_int(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;
  std::string column_name(int column) const;

  bool valid() const { return stmt_ != nullptr; }
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, Connection* cache_owner, std::string cache_key);
  void note_bind(int rc);
  // The index of a named parameter; 0 (which every bind refuses) when there is none, noted with
  // the name.
  int parameter(const char* name);
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int bind_error_ = SQLITE_OK;
  std::string bind_error_text_;
  Connection* cache_owner_ = nullptr;  // set for statements from prepare_cached()
  std::string cache_key_;
};

class Transaction;

// How Connection::open opens a file.
struct OpenOptions {
  // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX.
  int flags = 0x8046;
  // Key text for the page codec; nullopt opens a plain SQLite file with the default VFS.
  // The codec takes SQLCipher's key forms: a passphrase, x'<64 hex>' (raw key) or
  // x'<96 hex>' (raw key and salt). It is handed over without building SQL from it.
  // Every copy wipes its key when it goes.
  std::optional<std::string> key;

  OpenOptions() = default;
  OpenOptions(const OpenOptions&) = default;
  OpenOptions& operator=(const OpenOptions& other);
  ~OpenOptions();
};

// One owned SQLite connection (closed when destroyed).
class Connection {
 public:
  // Opens (and for a keyed file, keys and sets the 80 reserve bytes the codec needs, before the
  // first write). Keying is lazy: a wrong key shows at the first read, e.g. the key check.
  static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement> prepare(std::string_view sql);
  // Same, but the compiled statement is kept and handed out again for the same SQL text. Use it
  // for statements run many times (ingest, lists); the text must not carry outside data.
  Result<Statement> prepare_cached(std::string_view sql);
  // Runs a batch of statements without parameters.
  Status exec(std::string_view sql);
  // Runs a statement without parameters and reads column 0 of its first row as a 64-bit integer;
  // a statement that yields no row is an error.
  Result<std::int64_t> query_int(std::string_view sql);
  // BEGIN IMMEDIATE; the transaction rolls back unless committed.
  Result<Transaction> begin();

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // The connection's current error text (SQLite's own).
  Error last_error() const;
  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }
  void close();

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void give_back(std::string key, sqlite3_stmt* stmt);
  void drop_cache();

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// A running transaction: commit() ends it; otherwise it is rolled back when dropped.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();
  Status rollback();

 private:
  friend class Connection;
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_ = nullptr;
};

// SQLite's text for a result code (sqlite3_errstr), as an Error.
Error sqlite_error(int rc);

}  // namespace wrenpost::db
