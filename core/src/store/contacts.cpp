/*
 * Keeps one row per address that grows with each sighting, and uses the collected counts and times
 * to rank address suggestions. Recording has a form for use inside a caller's transaction, while
 * suggesting takes the lock itself.
 */
#include "store/contacts.h"

#include "util/unicode.h"

namespace wrenpost::store {

Status upsert_contact(const Store& store, std::string_view email, std::string_view name, std::string_view seen_at) {
  auto db = store.lock();
  return upsert_contact(*db, email, name, seen_at);
}

Status upsert_contact(db::Connection& db, std::string_view email, std::string_view name, std::string_view seen_at) {
  // On a repeat, first_seen keeps its first value and a count of 4 becomes 5. An empty name does
  // not erase a known one, but a non-empty one replaces it.
  db::Statement stmt = WP_TRY(db.prepare_cached(
      "INSERT INTO contacts(email, name, first_seen, last_seen, msg_count) VALUES (?1, ?2, ?3, ?3, 1) "
      "ON CONFLICT(email) DO UPDATE SET "
      "name = CASE WHEN excluded.name <> '' THEN excluded.name ELSE contacts.name END, "
      "last_seen = excluded.last_seen, msg_count = contacts.msg_count + 1"));
  stmt.bind_text(1, email).bind_text(2, name).bind_text(3, seen_at);
  return stmt.run();
}

std::string contact_query_of(std::string_view typed) { return util::to_lower(util::trim(typed)); }

// An empty query matches every contact, giving the most frequent ones. Otherwise the text must
// begin the address but may stand anywhere in the name.
Result<std::vector<model::Address>> suggest_contacts(const Store& store, std::string_view query, std::int64_t limit) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "SELECT email, name FROM contacts "
      "WHERE ?1 = '' OR lower(email) LIKE ?1 || '%' OR lower(name) LIKE '%' || ?1 || '%' "
      "ORDER BY msg_count DESC, last_seen DESC LIMIT ?2"));
  stmt.bind_text(1, query).bind_int(2, limit);
  std::vector<model::Address> suggestions;
  while (WP_TRY(stmt.step())) {
    model::Address address;
    address.email = stmt.column_text(0);
    std::string name = stmt.column_text(1);
    // An empty stored name leaves the address's name unset.
    if (!name.empty()) address.name = std::move(name);
    suggestions.push_back(std::move(address));
  }
  return suggestions;
}

}  // namespace wrenpost::store
