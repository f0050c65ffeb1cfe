// Ingest throughput (search latency is search_bench's).
//
// Parsed messages go through the full ingest (encrypted store, encrypted blobs made durable, chats,
// contacts, counters, search entry) in the groups the synchronisation hands the store (several
// body batches at once), one transaction per group; the baseline inserts the same message rows
// and search entries into a plain SQLite file with the same schema, with the same transaction
// granularity and the store's journal settings (WAL, synchronous NORMAL). The figure is the
// ratio of the two rates, measured in this run. A second baseline also writes the same raw-message
// and attachment files, unencrypted, flushed the way the blob store flushes a batch (one syncfs):
// both sides then do the same work but for the encryption and our own code (goal: at least 0.5).
// The three run in rounds, taking turns, and each ratio is the median of the rounds' own ratios,
// printed with their range (usage: ingest_bench [messages [rounds]]).
// The single-message ingest (one transaction per message, against a baseline of one per message)
// and the blob files alone are printed beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench_support.h"
#include "blob/blob_store.h"
#include "ingest/ingest.h"
#include "model/records.h"
#include "store/schema.h"
#include "store/store.h"
#include "sync/sync_types.h"
#include "util/durable_file.h"
#include "util/encoding.h"
#include "testenv/bench_goal.h"

namespace {

using namespace wrenpost;
using bench::Clock;

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

using bench::check;
using bench::seconds_since;
using bench::Words;

struct Generated {
  std::string raw;
  mime::ParsedMessage message;
};

Generated make_message(const Words& words, std::mt19937& rng, int i) {
  Generated g;
  mime::ParsedMessage& m = g.message;
  const int peer = static_cast<int>(rng() % 300);
  m.message_id = "<gen" + std::to_string(i) + "@bench.example>";
  m.subject = words.text(rng, 3);
  m.subject_key = m.subject;
  m.from_name = "Person " + std::to_string(peer);
  m.from_email = "person" + std::to_string(peer) + "@bench.example";
  m.to = {model::Address{std::nullopt, "me@bench.example"}};
  char date[32];
  std::snprintf(date, sizeof date, "2024-%02d-%02dT%02d:%02d:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
  m.date = date;
  m.body_text = words.text(rng, 40 + static_cast<int>(rng() % 40));
  if (i % 10 == 0) {
    m.attachments.push_back({.filename = "file.bin", .content_type = "application/octet-stream",
                             .data = std::string(2048, static_cast<char>('a' + i % 26)) + std::to_string(i),
                             .content_id = std::nullopt});
  }
  g.raw = "From: " + m.from_email + "\r\nTo: me@bench.example\r\nSubject: " + m.subject + "\r\nMessage-ID: " +
          *m.message_id + "\r\n\r\n" + m.body_text + "\r\n";
  m.raw_hash = util::sha256_hex(g.raw);
  m.size = g.raw.size();
  return g;
}

struct Fixture {
  std::filesystem::path dir;
  explicit Fixture(const char* name) {
    dir = std::filesystem::temp_directory_path() / (std::string("wrenpost-bench-") + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "blobs");
  }
  // The removal is flushed here, outside the timings: otherwise the next measurement's flush
  // would write this one's thousands of deleted files as well.
  ~Fixture() {
    std::filesystem::remove_all(dir);
    (void)util::sync_file_system(std::filesystem::temp_directory_path());
  }
};

struct Timed {
  double seconds = 0;
  std::size_t count = 0;
  double rate() const { return static_cast<double>(count) / seconds; }
};

ingest::IngestInput input_of(const Generated& g) {
  ingest::IngestInput in;
  in.account_id = 1;
  in.own_email = "me@bench.example";
  in.folder_role = "inbox";
  in.raw = g.raw;
  in.message = g.message;
  return in;
}

// The real ingest, `batch` messages per call (one transaction each).
Timed ingest_rate(const std::vector<Generated>& messages, std::size_t batch) {
  Fixture fx("ingest");
  auto store = store::Store::open(fx.dir, kKey);
  check(store.ok() ? Status{} : Status(store.error()), "open");
  auto blobs = blob::BlobStore::create(fx.dir, kKey);
  check(blobs.ok() ? Status{} : Status(blobs.error()), "blobs");
  {
    auto db = store->lock();
    check(db->exec("INSERT INTO accounts(display_name, email, imap_host, imap_port, imap_user, smtp_host, smtp_port, "
                   "smtp_user, created_at) VALUES ('me', 'me@bench.example', 'h', 993, 'u', 'h', 587, 'u', 'now')"),
          "account");
  }
  // Inputs are built beforehand: the synchronisation hands the ingest parsed messages it owns.
  std::vector<ingest::IngestInput> inputs;
  inputs.reserve(messages.size());
  for (const Generated& g : messages) inputs.push_back(input_of(g));
  auto start = Clock::now();
  for (std::size_t first = 0; first < inputs.size(); first += batch) {
    const std::size_t n = std::min(batch, inputs.size() - first);
    auto results = ingest::ingest_batch(*store, *blobs, std::span<const ingest::IngestInput>(inputs).subspan(first, n));
    for (const auto& r : results) check(r.ok() ? Status{} : Status(r.error()), "ingest");
  }
  return {seconds_since(start), messages.size()};
}

// The blob files alone (raw messages and attachment bodies, written durably in the same batches).
Timed blob_rate(const std::vector<Generated>& messages, std::size_t batch) {
  Fixture fx("blobs");
  auto blobs = blob::BlobStore::create(fx.dir, kKey);
  check(blobs.ok() ? Status{} : Status(blobs.error()), "blobs");
  auto start = Clock::now();
  for (std::size_t first = 0; first < messages.size(); first += batch) {
    std::vector<std::string_view> plains;
    for (std::size_t i = first; i < std::min(messages.size(), first + batch); ++i) {
      plains.push_back(messages[i].raw);
      for (const auto& a : messages[i].message.attachments) plains.push_back(a.data);
    }
    for (const auto& r : blobs->put_batch(plains)) check(r.ok() ? Status{} : Status(r.error()), "blob");
  }
  return {seconds_since(start), messages.size()};
}

// Writes one plain file (no temporary name, no per-file flush: the batch's syncfs covers it).
void write_plain_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0 ? Status{} : Status(Error("cannot create a plain file")), "plain file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    check(n > 0 ? Status{} : Status(Error("cannot write a plain file")), "plain file");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The ceiling: the same message rows and search entries into plain SQLite, `batch` per transaction;
// with `files`, each message's raw source and attachment bodies as plain files as well, the batch's
// files flushed with one syncfs before its transaction commits, as the store does.
Timed baseline_rate(const std::vector<Generated>& messages, std::size_t batch, bool files = false) {
  Fixture fx("baseline");
  std::filesystem::create_directories(fx.dir / "files");
  auto conn = db::Connection::open(fx.dir / "plain.db");
  check(conn.ok() ? Status{} : Status(conn.error()), "open plain");
  check(conn->exec("PRAGMA journal_mode = 'WAL'; PRAGMA synchronous = 'NORMAL';"), "pragmas");
  check(conn->exec(store::schema_batch()), "schema");
  auto start = Clock::now();
  for (std::size_t first = 0; first < messages.size(); first += batch) {
    const std::size_t end = std::min(messages.size(), first + batch);
    if (files) {
      for (std::size_t i = first; i < end; ++i) {
        const std::string name = std::to_string(i);
        write_plain_file(fx.dir / "files" / name, messages[i].raw);
        for (std::size_t a = 0; a < messages[i].message.attachments.size(); ++a)
          write_plain_file(fx.dir / "files" / (name + "." + std::to_string(a)), messages[i].message.attachments[a].data);
      }
      check(util::sync_file_system(fx.dir / "files"), "syncfs");
    }
    auto tx = conn->begin();
    check(tx.ok() ? Status{} : Status(tx.error()), "begin");
    for (std::size_t i = first; i < end; ++i) {
      const Generated& g = messages[i];
      const mime::ParsedMessage& m = g.message;
      auto row = conn->prepare_cached(
          "INSERT INTO messages(account_id, message_id_hdr, subject, subject_key, from_name, from_email, to_json, "
          "date, size_bytes, snippet, body_text, raw_hash, fetched_at, dedup_key) "
          "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
      check(row.ok() ? Status{} : Status(row.error()), "prepare");
      row->bind_opt_text(1, m.message_id).bind_text(2, m.subject).bind_text(3, m.subject_key).bind_text(4, m.from_name);
      row->bind_text(5, m.from_email).bind_text(6, model::serialize_address_list(m.to)).bind_text(7, m.date);
      row->bind_int(8, static_cast<std::int64_t>(g.raw.size())).bind_text(9, m.body_text.substr(0, 180));
      row->bind_text(10, m.body_text).bind_text(11, m.raw_hash).bind_text(12, m.date);
      row->bind_text(13, "mid:" + *m.message_id);
      check(row->run(), "insert");
      const std::int64_t id = conn->last_insert_rowid();
      auto fts = conn->prepare_cached(
          "INSERT INTO messages_fts(rowid, subject, body, from_name, recipients) VALUES (?1, ?2, ?3, ?4, ?5)");
      check(fts.ok() ? Status{} : Status(fts.error()), "prepare fts");
      fts->bind_int(1, id).bind_text(2, m.subject).bind_text(3, m.body_text).bind_text(4, m.from_name);
      fts->bind_text(5, m.to[0].email);
      check(fts->run(), "fts");
    }
    check(tx->commit(), "commit");
  }
  return {seconds_since(start), messages.size()};
}

// The median of the values (they are copied: the caller keeps its order).
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int ingest_count = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  Words words(20000);
  std::mt19937 rng(42);
  std::vector<Generated> messages;
  messages.reserve(static_cast<std::size_t>(ingest_count));
  for (int i = 0; i < ingest_count; ++i) messages.push_back(make_message(words, rng, i));

  // Rounds of the three, in turns (the ingest first in every other round), so that the load of this
  // shared machine weighs on each alike; each round's ratios are taken within the round.
  const std::size_t batch = sync::kBodyBatch * sync::SyncContext{}.store_group_batches;
  std::vector<double> ingest_rates, plain_rates, files_rates, plain_ratios, files_ratios;
  for (int round = 0; round < rounds; ++round) {
    Timed ingest, baseline, baseline_files;
    if (round % 2 == 0) ingest = ingest_rate(messages, batch);
    baseline = baseline_rate(messages, batch);
    baseline_files = baseline_rate(messages, batch, /*files=*/true);
    if (round % 2 == 1) ingest = ingest_rate(messages, batch);
    ingest_rates.push_back(ingest.rate());
    plain_rates.push_back(baseline.rate());
    files_rates.push_back(baseline_files.rate());
    plain_ratios.push_back(ingest.rate() / baseline.rate());
    files_ratios.push_back(ingest.rate() / baseline_files.rate());
  }
  auto range = [](const std::vector<double>& v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f-%.2f", *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return std::string(text);
  };
  std::printf("ingest: %d messages in batches of %zu (one transaction per batch on both sides; WAL, synchronous "
              "NORMAL), medians of %d rounds: %.0f msg/s; plain SQLite + FTS5 insert of the same rows: %.0f msg/s; "
              "ratio %.2f (rounds %s)\n",
              ingest_count, batch, rounds, median(ingest_rates), median(plain_rates), median(plain_ratios),
              range(plain_ratios).c_str());
  const double like_work = median(files_ratios);
  std::printf("ingest: against the same rows plus the same raw and attachment files unencrypted, one syncfs per "
              "batch: %.0f msg/s; ratio %.3f (rounds %s; goal >= 0.5: %s)\n",
              median(files_rates), like_work, range(files_ratios).c_str(), like_work >= 0.5 ? "met" : "MISSED");
  testenv::print_goal("ingest_bench", "rate against like work", like_work, ">=", 0.5);
  const Timed blob_files = blob_rate(messages, batch);
  std::printf("ingest: of that, the blob files alone (encrypted, flushed to disk, same batches): %.0f msg/s "
              "(%.2f ms per message)\n",
              blob_files.rate(), 1000.0 * blob_files.seconds / static_cast<double>(blob_files.count));
  // One message per call, as a sent copy is stored, against one transaction per message.
  const std::vector<Generated> some(messages.begin(), messages.begin() + std::min<std::ptrdiff_t>(500, ingest_count));
  const Timed single_baseline = baseline_rate(some, 1);
  const Timed single = ingest_rate(some, 1);
  std::printf("ingest: %zu messages one per call (one transaction each on both sides): %.0f msg/s; baseline %.0f "
              "msg/s; ratio %.2f\n",
              some.size(), single.rate(), single_baseline.rate(), single.rate() / single_baseline.rate());
  return 0;
}
