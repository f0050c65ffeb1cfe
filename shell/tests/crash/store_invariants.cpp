/*
 * Opens a data folder through the program's own core, then compares its tables with each other,
 * with the blob files and with the stored secrets. check_store drives it: open, sweep, lock the
 * database, then run the check functions in turn over one Checker. They only append to a shared
 * list of violations and don't stop at the first, so one run shows all the damage found; only a
 * store that fails to open ends the run early. Most checks are queries written to return just the
 * offending rows, so an empty answer means the rule holds.
 */
#include "store_invariants.h"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "api/core.h"
#include "file_keyring.h"

namespace wrenpost::testing {

namespace fs = std::filesystem;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// one is added. The "?" answers a value outside the enum.
const char* invariant_name(Invariant invariant) {
  switch (invariant) {
    case Invariant::store_opens: return "store opens";
    case Invariant::integrity: return "integrity check";
    case Invariant::search_index: return "search index";
    case Invariant::server_letters: return "server letters stored once";
    case Invariant::letter_in_chat: return "letter in a chat";
    case Invariant::chat_counters: return "chat counters";
    case Invariant::blob_files: return "blob files";
    case Invariant::deleted_secrets: return "secrets of deleted accounts";
    case Invariant::accepted_letters: return "accepted letters";
  }
  return "?";
}

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Pairs the connection with the list of violations. It holds references to both, so they must
// outlive it.
class Checker {
 public:
  Checker(db::Connection& db, std::vector<Violation>& out) : db_(db), out_(out) {}

  void add(Invariant invariant, std::string text) { out_.push_back({invariant, std::move(text)}); }

  // Every row as text columns; a failing query is itself a violation of `invariant`.
  Rows rows(Invariant invariant, std::string_view sql) {
    Rows result;
    auto stmt = db_.prepare(sql);
    if (!stmt) {
      add(invariant, fmt::format("{}: {}", sql, stmt.error().full_text()));
      return result;
    }
    // step() has three outcomes: an error, no more rows, or a row. On an error the rows read so
    // far are still returned, so a caller may see a partial answer next to the recorded violation.
    for (;;) {
      auto more = stmt->step();
      if (!more) {
        add(invariant, fmt::format("{}: {}", sql, more.error().full_text()));
        break;
      }
      if (!*more) break;
      std::vector<std::string> row;
      for (int c = 0; c < stmt->column_count(); ++c) row.push_back(stmt->column_text(c));
      result.push_back(std::move(row));
    }
    return result;
  }

  // Each row the query finds is one violation, described by `describe`.
  template <typename Describe>
  void none(Invariant invariant, std::string_view sql, Describe describe) {
    for (const auto& row : rows(invariant, sql)) add(invariant, describe(row));
  }

 private:
  db::Connection& db_;
  std::vector<Violation>& out_;
};

void check_integrity(Checker& c) {
  auto result = c.rows(Invariant::integrity, "PRAGMA integrity_check");
  // SQLite answers a sound database with the single row "ok", and a damaged one with a row for
  // each problem. If the query itself failed, the result is empty and the loop adds nothing, since
  // rows() has already recorded the failure.
  if (result.size() != 1 || result[0][0] != "ok")
    for (const auto& row : result) c.add(Invariant::integrity, row.empty() ? "" : row[0]);
  // FTS5 takes its commands as inserts into a column named after the table. This one returns no
  // rows: a damaged index makes the statement fail, and rows() records that failure, so the result
  // is ignored here.
  c.rows(Invariant::search_index, "INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)");
  c.none(Invariant::search_index,
         "SELECT id FROM messages m WHERE NOT EXISTS (SELECT 1 FROM messages_fts f WHERE f.rowid = m.id)",
         [](const auto& r) { return "letter " + r[0] + " has no search entry"; });
  c.none(Invariant::search_index,
         "SELECT rowid FROM messages_fts f WHERE NOT EXISTS (SELECT 1 FROM messages m WHERE m.id = f.rowid)",
         [](const auto& r) { return "search entry " + r[0] + " of no letter"; });
}

void check_server_letters(Checker& c, const Expectations& expected, bool account_exists) {
  // Copies are counted per account, so two accounts may hold the same letter. Letters without a
  // Message-ID are left out, because GROUP BY would put all the NULLs in one group and report them
  // as copies.
  c.none(Invariant::server_letters,
         "SELECT account_id, message_id_hdr, count(*) FROM messages WHERE message_id_hdr IS NOT NULL "
         "AND is_deleted = 0 GROUP BY account_id, message_id_hdr HAVING count(*) > 1",
         [](const auto& r) { return fmt::format("{} stored {} times", r[1], r[2]); });
  // Once the account is gone its letters may rightly be gone too, so only the check for copies
  // above applies then.
  if (!expected.server_ids || !account_exists) return;
  std::set<std::string> stored;
  for (const auto& row : c.rows(Invariant::server_letters,
                                "SELECT DISTINCT message_id_hdr FROM messages WHERE is_deleted = 0 "
                                "AND message_id_hdr IS NOT NULL"))
    stored.insert(row[0]);
  int missing = 0;
  std::string first;
  // missing grows only for ids that aren't stored, and the first of them is kept as the sample.
  // With a, b and c expected and only b stored, the report says 2 of 3 with a as the first.
  for (const auto& id : *expected.server_ids)
    if (!stored.count(id) && missing++ == 0) first = id;
  if (missing)
    c.add(Invariant::server_letters,
          fmt::format("{} of {} server letters never stored (first: {})", missing, expected.server_ids->size(), first));
}

// The recount follows the chat list's rules: live letters count; unread are live inbox letters
// that are no drafts; a chat with no live letter has no reason to exist.
void check_chats(Checker& c) {
  // The NULL test is needed on its own: NULL NOT IN (...) yields NULL, not true, so a letter
  // without a chat_id would slip past the second condition.
  c.none(Invariant::letter_in_chat,
         "SELECT id, coalesce(message_id_hdr, '') FROM messages WHERE is_deleted = 0 "
         "AND (chat_id IS NULL OR chat_id NOT IN (SELECT id FROM chats))",
         [](const auto& r) { return fmt::format("letter {} {} is in no chat", r[0], r[1]); });
  // The is_deleted test sits in the join, not in a WHERE, so a chat without live letters keeps one
  // row and is caught by count(m.id) = 0. The coalesce calls turn the NULL sums and maxima of such
  // a chat into 0 or '', as a comparison with NULL is never true. A chat that stores 3/1 but has
  // two live letters, one of them unread in the inbox, is reported as 3/1 with recount 2/1.
  c.none(Invariant::chat_counters,
         "SELECT c.id, c.message_count, c.unread_count, c.has_attachments, coalesce(c.last_message_at, ''), "
         "  count(m.id), coalesce(sum(m.is_read = 0 AND m.folder_role = 'inbox' AND m.is_draft = 0), 0), "
         "  coalesce(max(m.attachment_count > 0), 0), coalesce(max(m.date), '') "
         "FROM chats c LEFT JOIN messages m ON m.chat_id = c.id AND m.is_deleted = 0 GROUP BY c.id "
         "HAVING c.message_count <> count(m.id) "
         "  OR c.unread_count <> coalesce(sum(m.is_read = 0 AND m.folder_role = 'inbox' AND m.is_draft = 0), 0) "
         "  OR c.has_attachments <> coalesce(max(m.attachment_count > 0), 0) "
         "  OR coalesce(c.last_message_at, '') <> coalesce(max(m.date), '') OR count(m.id) = 0",
         [](const auto& r) {
           return fmt::format("chat {}: counts {}/{} attachments {} last {}; recount {}/{} {} {}", r[0], r[1], r[2],
                              r[3], r[4], r[5], r[6], r[7], r[8]);
         });
}

void check_blobs(Checker& c, const fs::path& data_dir) {
  // UNION ALL keeps repeats, so a blob named by two letters and one attachment counts 3; a plain
  // UNION would fold them into 1. The left join keeps blobs that nothing names, whose refcount
  // must then be 0.
  c.none(Invariant::blob_files,
         "SELECT b.hash, b.refcount, count(r.hash) FROM blobs b LEFT JOIN ("
         "  SELECT raw_hash AS hash FROM messages WHERE raw_hash IS NOT NULL"
         "  UNION ALL SELECT blob_hash FROM attachments WHERE blob_hash IS NOT NULL) r ON r.hash = b.hash "
         "GROUP BY b.hash HAVING b.refcount <> count(r.hash)",
         [](const auto& r) { return fmt::format("blob {} counts {} references, rows name it {} times", r[0], r[1], r[2]); });
  c.none(Invariant::blob_files,
         "SELECT DISTINCT hash FROM (SELECT raw_hash AS hash FROM messages WHERE raw_hash IS NOT NULL"
         "  UNION ALL SELECT blob_hash FROM attachments WHERE blob_hash IS NOT NULL) "
         "WHERE hash NOT IN (SELECT hash FROM blobs)",
         [](const auto& r) { return "a letter names blob " + r[0] + ", which has no row"; });
  std::set<std::string> rows;
  for (const auto& row : c.rows(Invariant::blob_files, "SELECT hash FROM blobs")) rows.insert(row[0]);
  std::set<std::string> files;
  int unnamed = 0;
  std::string first_unnamed;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing: the walk just ends.
  // With no blobs folder, files stays empty and each blob row is reported below as lacking its
  // file.
  for (fs::recursive_directory_iterator it(data_dir / "blobs", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    // Only the file name is compared with the hash, so the subfolder a blob lies in doesn't
    // matter.
    const auto name = it->path().filename().string();
    files.insert(name);
    if (!rows.count(name) && unnamed++ == 0) first_unnamed = fs::relative(it->path(), data_dir).string();
  }
  if (unnamed) c.add(Invariant::blob_files, fmt::format("{} files in blobs/ that no row names (first: {})", unnamed, first_unnamed));
  for (const auto& hash : rows)
    if (!files.count(hash)) c.add(Invariant::blob_files, "blob row " + hash + " without its file");
}

std::map<std::string, std::string> secrets_file(const fs::path& data_dir) {
  std::ifstream in(data_dir / "secrets.bin", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions turned off, text that doesn't parse gives a discarded value, which is not an
  // object. It then yields an empty map, as a missing file does.
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (!parsed.is_object()) return {};
  std::map<std::string, std::string> out;
  // Values that aren't strings become empty text but keep their key, since check_secrets looks at
  // the keys alone.
  for (const auto& [key, value] : parsed.items()) out[key] = value.is_string() ? value.get<std::string>() : "";
  return out;
}

void check_secrets(Checker& c, const fs::path& data_dir, const std::optional<fs::path>& keyring) {
  std::set<std::string> accounts;
  for (const auto& row : c.rows(Invariant::deleted_secrets, "SELECT id FROM accounts")) accounts.insert(row[0]);
  auto look = [&](const std::map<std::string, std::string>& entries, const char* where) {
    for (const auto& [user, value] : entries) {
      // Account secrets are named "account:<id>:<kind>".
      if (user.rfind("account:", 0) != 0) continue;
      // The prefix "account:" is 8 characters long, so the id runs from there to the next colon:
      // in "account:12:imap" that colon is at 10 and the length 2 gives "12". Without a second
      // colon the rest of the name is taken as the id.
      const auto id = user.substr(8, user.find(':', 8) - 8);
      if (!accounts.count(id)) c.add(Invariant::deleted_secrets, fmt::format("{} left in {}", user, where));
    }
  };
  if (keyring) look(FileKeyring(*keyring).entries(), "the credential store");
  // Read even when there is a credential store, so a secret left in the file is found in both
  // setups.
  look(secrets_file(data_dir), "secrets.bin");
}

void check_accepted(Checker& c, const Expectations& expected) {
  for (const auto& [id, times] : expected.accepted) {
    // A letter sent twice is reported and still looked up below, as it must be stored once however
    // often it went out.
    if (times > 1) c.add(Invariant::accepted_letters, fmt::format("{} sent {} times", id, times));
    if (times == 0) continue;
    // The sum counts the copies whose chat exists; a NULL chat_id adds nothing to it, and coalesce
    // gives 0 when no letter matches. Both columns must be 1: two copies with one in a chat give 2
    // and 1, which is a violation.
    auto stmt = fmt::format(
        "SELECT count(*), coalesce(sum(chat_id IN (SELECT id FROM chats)), 0) FROM messages "
        "WHERE message_id_hdr = '{}' AND is_deleted = 0",
        id);
    for (const auto& row : c.rows(Invariant::accepted_letters, stmt))
      if (row[0] != "1" || row[1] != "1")
        c.add(Invariant::accepted_letters,
              fmt::format("{} accepted by the server: {} stored, {} in a chat", id, row[0], row[1]));
  }
}

}  // namespace

std::vector<Violation> check_store(const fs::path& data_dir, const std::optional<fs::path>& keyring,
                                   const Expectations& expected) {
  std::vector<Violation> out;
  api::CoreOptions options;
  if (keyring) options.credentials = std::make_shared<FileKeyring>(*keyring);
  else options.credentials = std::make_shared<NoKeyring>();
  auto core = api::Core::open(data_dir, options);
  if (!core) {
    out.push_back({Invariant::store_opens, core.error().full_text()});
    return out;
  }
  // The sweep the program runs after its start, done before the files are checked.
  if (Status swept = (*core)->sweep_unreferenced_files(); !swept.ok())
    out.push_back({Invariant::blob_files, "the sweep failed: " + swept.error().full_text()});
  {
    auto db = (*core)->store().lock();
    Checker c(*db, out);
    check_integrity(c);
    // Any account row counts as the account existing. A failed query also leaves this false,
    // besides recording its own violation.
    const bool account_exists = !c.rows(Invariant::server_letters, "SELECT id FROM accounts").empty();
    if (expected.account_kept && !account_exists) c.add(Invariant::server_letters, "the account is gone");
    check_server_letters(c, expected, account_exists);
    check_chats(c);
    check_blobs(c, data_dir);
    check_secrets(c, data_dir, keyring);
    check_accepted(c, expected);
  }
  return out;
}

}  // namespace wrenpost::testing
