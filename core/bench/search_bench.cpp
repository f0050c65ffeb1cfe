// Search latency over a large store: p50/p95 of rare-term and common-term searches against the
// 50 ms goal, and beside them the plain way measured in the same run: an unencrypted copy of the
// same rows' full-text entries, searched with FTS5's own `MATCH ... ORDER BY rank LIMIT 40` for the
// same query text (goal for the common terms: our p95 at most 0.25 of it), and the time of FTS5's
// match alone there (every hit found, none ranked), which no ranking of all hits can go below.
//
// The set (100,000 messages by default, first argument) goes into the real encrypted store with
// its real schema and full-text table, but as plain rows in transactions of a few thousand: the
// full ingest path would spend minutes on parsing, chats and blobs that searching never reads.
// A transaction stays well inside the page cache, so nothing spills to the log mid-way.
// Second argument: searches per kind (default 60).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "api/search.h"
#include "bench_support.h"
#include "store/store.h"
#include "testenv/bench_goal.h"

namespace {

using namespace wrenpost;
using bench::Clock;

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr int kBatch = 2000;
constexpr int kChats = 400;
// The page the interface asks for, and the plain way's LIMIT.
constexpr std::int64_t kPageSize = 40;

using bench::check;
using bench::seconds_since;
using bench::Words;

struct Fixture {
  std::filesystem::path dir;
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("wrenpost-bench-search-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// Two accounts (the second small), a few hundred chats, one message in fifty soft-deleted, dates
// rising with the row id as they do for mail fetched over time.
// The plain copy: the same full-text entries in an unencrypted file with the store's tokenizer.
db::Connection open_plain(const std::filesystem::path& dir) {
  auto conn = db::Connection::open(dir / "plain.db");
  check(conn, "open plain");
  check(conn->exec("PRAGMA journal_mode = 'WAL'; PRAGMA synchronous = 'NORMAL'; PRAGMA cache_size = -32768;"
                   "CREATE VIRTUAL TABLE messages_fts USING fts5(subject, body, from_name, recipients,"
                   " tokenize = 'unicode61 remove_diacritics 2');"),
        "plain schema");
  return std::move(conn).value();
}

void fill(const store::Store& store, db::Connection& plain, const Words& words, int total) {
  std::mt19937 rng(7);
  auto db = store.lock();
  check(db->exec("INSERT INTO accounts(display_name, email, imap_host, imap_port, imap_user, smtp_host, smtp_port, "
                 "smtp_user, created_at) VALUES "
                 "('me', 'me@bench.example', 'h', 993, 'u', 'h', 587, 'u', 'now'),"
                 "('work', 'work@bench.example', 'h', 993, 'u', 'h', 587, 'u', 'now');"),
        "accounts");
  for (int c = 0; c < kChats; ++c) {
    auto chat = db->prepare_cached(
        "INSERT INTO chats(account_id, peer_key, title, created_at) VALUES (?1, ?2, ?3, 'now')");
    check(chat, "prepare chat");
    chat->bind_int(1, c % 10 == 9 ? 2 : 1).bind_text(2, "peer" + std::to_string(c)).bind_text(3, "Person " + std::to_string(c));
    check(chat->run(), "chat");
  }

  const auto start = Clock::now();
  int next_report = total / 10;
  for (int done = 0; done < total;) {
    auto tx = db->begin();
    check(tx, "begin");
    auto plain_tx = plain.begin();
    check(plain_tx, "begin plain");
    for (int end = std::min(total, done + kBatch); done < end; ++done) {
      const int chat = static_cast<int>(rng() % kChats) + 1;
      const std::int64_t account = chat % 10 == 0 ? 2 : 1;
      const std::string subject = words.text(rng, 3);
      const std::string body = words.text(rng, 40 + static_cast<int>(rng() % 40));
      const std::string from_name = "Person " + std::to_string(chat - 1);
      const std::string recipients = account == 1 ? "me@bench.example" : "work@bench.example";
      char date[32];
      const long minutes = done * 7L;
      std::snprintf(date, sizeof date, "20%02ld-%02ld-%02ldT%02ld:%02ld:00Z", 20 + minutes / 525600,
                    1 + minutes / 43800 % 12, 1 + minutes / 1440 % 28, minutes / 60 % 24, minutes % 60);

      auto row = db->prepare_cached(
          "INSERT INTO messages(account_id, chat_id, subject, subject_key, from_name, from_email, to_json, date, "
          "size_bytes, is_deleted, snippet, body_text, folder_role, fetched_at, dedup_key) "
          "VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9, substr(?10, 1, 180), ?10, 'inbox', ?7, ?11)");
      check(row, "prepare message");
      row->bind_int(1, account).bind_int(2, chat).bind_text(3, subject).bind_text(4, from_name);
      row->bind_text(5, "person" + std::to_string(chat) + "@bench.example");
      row->bind_text(6, "[{\"email\":\"" + recipients + "\"}]").bind_text(7, date);
      row->bind_int(8, static_cast<std::int64_t>(body.size() + 400)).bind_bool(9, rng() % 50 == 0);
      row->bind_text(10, body).bind_text(11, "mid:<" + std::to_string(done) + "@bench.example>");
      check(row->run(), "message");

      auto fts = db->prepare_cached(
          "INSERT INTO messages_fts(rowid, subject, body, from_name, recipients) VALUES (?1, ?2, ?3, ?4, ?5)");
      check(fts, "prepare search entry");
      fts->bind_int(1, db->last_insert_rowid()).bind_text(2, subject).bind_text(3, body).bind_text(4, from_name);
      fts->bind_text(5, recipients);
      check(fts->run(), "search entry");

      auto copy = plain.prepare_cached(
          "INSERT INTO messages_fts(rowid, subject, body, from_name, recipients) VALUES (?1, ?2, ?3, ?4, ?5)");
      check(copy, "prepare plain entry");
      copy->bind_int(1, db->last_insert_rowid()).bind_text(2, subject).bind_text(3, body).bind_text(4, from_name);
      copy->bind_text(5, recipients);
      check(copy->run(), "plain entry");
    }
    check(tx->commit(), "commit");
    check(plain_tx->commit(), "commit plain");
    if (done >= next_report || done == total) {
      std::printf("  filled %d of %d messages (%.1f s)\n", done, total, seconds_since(start));
      std::fflush(stdout);
      next_report += total / 10;
    }
  }
}

struct Latency {
  double p50 = 0, p95 = 0, hits = 0;
};

// Milliseconds of each search, with the hits of all of them.
struct Samples {
  std::vector<double> ms;
  std::size_t hits = 0;
  Latency latency() {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
    return {at(0.50), at(0.95), static_cast<double>(hits) / static_cast<double>(ms.size())};
  }
};

// Runs a statement over the plain copy with the query text bound as ?1 and the page as ?2.
void time_plain(db::Connection& plain, const char* sql, const std::string& text, Samples& out) {
  const auto start = Clock::now();
  auto stmt = plain.prepare_cached(sql);
  check(stmt, "prepare plain search");
  stmt->bind_text(1, api::build_fts_query(text).value_or("\"\""));
  if (std::string_view(sql).find("?2") != std::string_view::npos) stmt->bind_int(2, kPageSize);
  for (;;) {
    auto row = stmt->step();
    check(row, "plain search");
    if (!*row) break;
    ++out.hits;
  }
  out.ms.push_back(seconds_since(start) * 1000.0);
}

struct Measured {
  Latency ours, plain, match_only;
};

// Each query in turn ours, then the plain way (FTS5's own ranking over the unencrypted copy, for
// the same query text), then FTS5's match alone there (every hit found, none ranked): side by
// side, so that a busy machine weighs on all three alike.
Measured measure(const store::Store& store, db::Connection& plain, const std::vector<std::string>& texts) {
  Samples ours, ranked, matched;
  for (const std::string& text : texts) {
    const auto start = Clock::now();
    auto found = api::search(store, text, 1, kPageSize, 0);
    ours.ms.push_back(seconds_since(start) * 1000.0);
    check(found, "search");
    ours.hits += found->size();
    time_plain(plain, "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?1 ORDER BY rank LIMIT ?2", text, ranked);
    time_plain(plain, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?1", text, matched);
  }
  return {ours.latency(), ranked.latency(), matched.latency()};
}

// One word in three is followed by the first three letters of a second, as typed mid-word.
std::vector<std::string> queries(const Words& words, std::mt19937& rng, std::size_t low, std::size_t high, int count) {
  std::uniform_int_distribution<std::size_t> pick(low, high);
  std::vector<std::string> out;
  for (int q = 0; q < count; ++q) {
    std::string text = words.at(pick(rng));
    if (q % 3 == 2) text += " " + words.at(pick(rng)).substr(0, 3);
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int per_kind = argc > 2 ? std::atoi(argv[2]) : 60;
  if (total <= 0 || per_kind <= 0) {
    std::fprintf(stderr, "usage: search_bench [messages] [searches per kind]\n");
    return 2;
  }
  const Words words(20000);
  Fixture fx;
  auto store = store::Store::open(fx.dir, kKey);
  check(store, "open");
  db::Connection plain = open_plain(fx.dir);

  std::printf("search: filling %d messages into the encrypted store\n", total);
  std::fflush(stdout);
  const auto fill_start = Clock::now();
  fill(*store, plain, words, total);
  std::printf("search: filled in %.1f s\n", seconds_since(fill_start));

  std::mt19937 rng(42);
  struct Kind {
    const char* name;
    std::size_t low, high;
  };
  for (const Kind& kind : {Kind{"rare", words.size() - 2000, words.size() - 1}, Kind{"common", 0, 20}}) {
    const std::vector<std::string> texts = queries(words, rng, kind.low, kind.high, per_kind);
    const Measured m = measure(*store, plain, texts);
    const Latency& l = m.ours;
    const Latency& p = m.plain;
    std::printf("search %-6s terms: p50 %.2f ms, p95 %.2f ms (goal p95 < 50 ms: %s), %.1f hits per search\n",
                kind.name, l.p50, l.p95, l.p95 < 50.0 ? "met" : "MISSED", l.hits);
    std::printf("search %-6s terms, plain FTS5 over an unencrypted copy (MATCH ... ORDER BY rank LIMIT %lld): p50 "
                "%.2f ms, p95 %.2f ms; ours / plain p95 = %.2f%s\n",
                kind.name, static_cast<long long>(kPageSize), p.p50, p.p95, l.p95 / p.p95,
                kind.low == 0 ? (l.p95 <= 0.25 * p.p95 ? " (goal <= 0.25: met)" : " (goal <= 0.25: MISSED)") : "");
    testenv::print_goal("search_bench", std::string(kind.name) + " terms p95 ms", l.p95, "<=", 50);
    if (kind.low == 0) testenv::print_goal("search_bench", "common terms p95 ours/plain", l.p95 / p.p95, "<=", 0.25);
    std::printf("search %-6s terms, FTS5's match alone there (count(*), nothing ranked): p50 %.2f ms, p95 %.2f ms; "
                "match alone / plain p95 = %.2f\n",
                kind.name, m.match_only.p50, m.match_only.p95, m.match_only.p95 / p.p95);
    std::fflush(stdout);
  }
  return 0;
}
