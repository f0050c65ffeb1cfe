// The page codec against plain SQLite on the same ingest-like workload: thousands of message rows
// with their full-text entries written in batches, then point reads, chat lists and searches.
// Prints encrypted / plain (target: at most 1.35). Key derivation, once per open, is left out.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "db/sqlite.h"
#include "store/store.h"
#include "testenv/bench_goal.h"

using namespace wrenpost::db;
using namespace wrenpost::store;
namespace fs = std::filesystem;

namespace {

// Must stay a multiple of kBatch: the inner loop of run() always writes a full batch, so a
// remainder would add rows beyond this count. 6000 / 50 gives 120 transactions.
constexpr int kMessages = 6000;
constexpr int kBatch = 50;
const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char* kWords[] = {"встреча", "отчёт", "проект", "invoice", "meeting", "ужин", "билеты", "каникулы",
                        "договор", "release", "письмо", "фото", "café", "résumé", "счёт", "погода"};

// Ends the process at the first failure, so no timing is printed for a workload that ran only in
// part.
void check(const wrenpost::Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().full_text().c_str());
    std::exit(1);
  }
}

// 13 shares no factor with 16, so any 16 consecutive values of w visit all 16 words; message 0
// begins with words 0, 13, 10. With 120 words, each body holds each word at least seven times, and
// therefore each search below matches all the messages.
std::string body_for(int i) {
  std::string text;
  for (int w = 0; w < 120; ++w) {
    text += kWords[(i * 7 + w * 13) % 16];
    text += ' ';
  }
  return text;
}

double run(const fs::path& dir, bool encrypted) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  OpenOptions options;
  if (encrypted) options.key = kKey;
  auto opened = Connection::open(dir / "bench.db", options);
  if (!opened.ok()) std::exit(1);
  Connection conn = std::move(opened).value();
  if (encrypted) check(conn.exec("PRAGMA cipher_memory_security = ON"), "memory security");
  if (!conn.query_int("SELECT count(*) FROM sqlite_master").ok()) std::exit(1);  // derives the key
  check(conn.exec("PRAGMA journal_mode = 'WAL'; PRAGMA synchronous = 'NORMAL'; PRAGMA foreign_keys = 'ON';"
                  "PRAGMA temp_store = 'MEMORY'; PRAGMA cache_size = -32768;"),
        "pragmas");
  check(migrate_connection(conn), "schema");

  auto start = std::chrono::steady_clock::now();
  check(conn.exec("INSERT INTO accounts(display_name, email, imap_host, imap_port, imap_user, smtp_host, smtp_port,"
                  " smtp_user, created_at) VALUES ('A', 'me@example.org', 'h', 993, 'u', 'h', 587, 'u', 't')"),
        "account");
  for (int i = 0; i < kMessages; i += kBatch) {
    auto tx = conn.begin();
    if (!tx.ok()) std::exit(1);
    for (int j = i; j < i + kBatch; ++j) {
      // 300 peers share 6000 messages, 20 each: the first 300 rounds insert a chat, later ones hit
      // the conflict. DO UPDATE matters here, because RETURNING gives no row for a conflict
      // resolved by DO NOTHING, and the step below would then end the run.
      auto chat = conn.prepare_cached(
          "INSERT INTO chats(account_id, peer_key, subject_key, title, created_at) VALUES (1, ?1, '', ?1, 't')"
          " ON CONFLICT(account_id, peer_key, subject_key) DO UPDATE SET message_count = message_count + 1"
          " RETURNING id");
      chat->bind_text(1, "peer" + std::to_string(j % 300) + "@example.org");
      if (!chat->step().value_or(false)) std::exit(1);
      std::int64_t chat_id = chat->column_int(0);
      // The id is read before the reset, which discards the row. The reset also finishes the write
      // statement, as SQLite refuses to commit while one is still pending.
      chat->reset();
      const std::string body = body_for(j);
      const std::string subject = std::string("Тема ") + kWords[j % 16] + " " + std::to_string(j);
      char date[32];
      // Days stop at 28 so that each month is valid, and the fixed width makes text order equal
      // time order for ORDER BY date. For j = 30 this gives 2025-07-03T06:00:00Z.
      std::snprintf(date, sizeof date, "2025-%02d-%02dT%02d:00:00Z", 1 + j % 12, 1 + j % 28, j % 24);
      // ?3 serves as both header id and dedup key, and ?7 as body and snippet source; j keeps the
      // key distinct for each message.
      auto msg = conn.prepare_cached(
          "INSERT INTO messages(account_id, chat_id, uid, message_id_hdr, subject, from_name, from_email, to_json,"
          " date, snippet, body_text, fetched_at, dedup_key) VALUES (1, ?1, ?2, ?3, ?4, 'Отправитель', ?5, '[]', ?6,"
          " substr(?7, 1, 120), ?7, 't', ?3)");
      msg->bind_int(1, chat_id).bind_int(2, j).bind_text(3, "<m" + std::to_string(j) + "@example.org>")
          .bind_text(4, subject).bind_text(5, "peer" + std::to_string(j % 300) + "@example.org")
          .bind_text(6, date).bind_text(7, body);
      check(msg->run(), "message");
      auto fts = conn.prepare_cached(
          "INSERT INTO messages_fts(rowid, subject, body, from_name, recipients) VALUES (?1, ?2, ?3, 'Отправитель', '')");
      // The full-text row takes the rowid of its message. It has to be read here, before the next
      // insert changes it.
      fts->bind_int(1, conn.last_insert_rowid()).bind_text(2, subject).bind_text(3, body);
      check(fts->run(), "fts");
    }
    check(tx->commit(), "commit");
  }
  // 7919 shares no factor with 6000, so the 3000 reads hit 3000 different rows, scattered over the
  // table: ids 1, 1920, 3839 and so on.
  for (int i = 0; i < 3000; ++i) {
    auto one = conn.prepare_cached("SELECT subject, body_text FROM messages WHERE id = ?1");
    one->bind_int(1, 1 + (i * 7919) % kMessages);
    if (!one->step().ok()) std::exit(1);
  }
  // Visits each of the 300 chats once; with 20 messages in each, the limit of 50 does not cut the
  // list.
  for (int i = 0; i < 300; ++i) {
    auto list = conn.prepare_cached(
        "SELECT id, subject, snippet FROM messages WHERE chat_id = ?1 ORDER BY date DESC LIMIT 50");
    list->bind_int(1, 1 + i % 300);
    while (list->step().value_or(false)) {}
  }
  // Ordering by rank means scoring all matches before the limit applies, so each search reads far
  // more of the index than its 50 results.
  for (int i = 0; i < 200; ++i) {
    auto search = conn.prepare_cached(
        "SELECT rowid, snippet(messages_fts, 1, '[', ']', '…', 8) FROM messages_fts WHERE messages_fts MATCH ?1"
        " ORDER BY rank LIMIT 50");
    search->bind_text(1, kWords[i % 16]);
    while (search->step().value_or(false)) {}
  }
  // Kept inside the timed part, so that moving the logged pages into the database file counts as
  // well.
  check(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  conn.close();
  return seconds;
}

// One transaction far larger than the page cache: SQLite spills pages into the log before the
// commit, writes some of them again in place, and at the commit reads those frames back to redo
// their checksums.
constexpr int kLargeRows = 40000;
// A positive cache_size counts pages, a negative one KiB. At 4096 bytes a page this is about 2 MB,
// against some 24 MB of row text.
constexpr int kLargeCachePages = 500;

double run_large(const fs::path& dir, bool encrypted) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  OpenOptions options;
  if (encrypted) options.key = kKey;
  auto opened = Connection::open(dir / "large.db", options);
  if (!opened.ok()) std::exit(1);
  Connection conn = std::move(opened).value();
  if (encrypted) check(conn.exec("PRAGMA cipher_memory_security = ON"), "memory security");
  if (!conn.query_int("SELECT count(*) FROM sqlite_master").ok()) std::exit(1);  // derives the key
  // Automatic checkpoints are off, so the timed part measures writing the log and not copying it
  // into the database.
  check(conn.exec("PRAGMA journal_mode = 'WAL'; PRAGMA synchronous = 'NORMAL'; PRAGMA temp_store = 'MEMORY';"
                  "PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = " + std::to_string(kLargeCachePages) + ";"
                  "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"),
        "large set-up");
  auto start = std::chrono::steady_clock::now();
  // Inserts 40000 bodies of 600 characters, then changes every fifth row. About six rows fit a
  // 4096-byte page, so the update returns to nearly all the pages, many of them already spilled to
  // the log.
  check(conn.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(kLargeRows) +
                  ") INSERT INTO t(body) SELECT printf('%.*c', 600, 'x') FROM n;"
                  "UPDATE t SET body = 'y' || body WHERE id % 5 = 0; COMMIT;"),
        "large transaction");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  conn.close();
  return seconds;
}

}  // namespace

int main() {
  // The process id keeps benches running at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("wrenpost-codec-bench-" + std::to_string(getpid()));
  double best_plain = 1e9, best_encrypted = 1e9;
  for (int round = 0; round < 3; ++round) {
    // Each variant keeps its own minimum, so the two times in a ratio may come from different
    // rounds.
    best_plain = std::min(best_plain, run(dir / "plain", false));
    best_encrypted = std::min(best_encrypted, run(dir / "encrypted", true));
  }
  // Each round is a fraction of a second, so a busy machine sways single rounds; the best of
  // several in turns is what the code can do.
  double large_plain = 1e9, large_encrypted = 1e9;
  for (int round = 0; round < 9; ++round) {
    large_plain = std::min(large_plain, run_large(dir / "plain", false));
    large_encrypted = std::min(large_encrypted, run_large(dir / "encrypted", true));
  }
  fs::remove_all(dir);
  std::printf("store codec: %d messages with full-text rows, then reads\n", kMessages);
  std::printf("  plain SQLite     %.3f s\n  encrypted codec  %.3f s\n", best_plain, best_encrypted);
  std::printf("  encrypted/plain = %.2f (target <= 1.35)\n", best_encrypted / best_plain);
  wrenpost::testenv::print_goal("store_codec_bench", "encrypted/plain messages", best_encrypted / best_plain, "<=", 1.35);
  std::printf("one transaction of %d rows through a page cache of %d pages\n", kLargeRows, kLargeCachePages);
  std::printf("  plain SQLite     %.3f s\n  encrypted codec  %.3f s\n", large_plain, large_encrypted);
  std::printf("  encrypted/plain = %.2f\n", large_encrypted / large_plain);
  wrenpost::testenv::print_goal("store_codec_bench", "encrypted/plain one large transaction", large_encrypted / large_plain,
                      "<=", 1.5);
  // The ratios do not affect the exit code; a failed database step exits with 1 earlier.
  return 0;
}
