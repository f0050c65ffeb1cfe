#pragma once
// The address book the program builds by itself: every stored message records its sender and To
// addresses, and address fields get suggestions from it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

// Records one sighting of a normalised address: a new one starts at count 1; a known one keeps
// its first_seen, moves last_seen, counts one more, and takes the name only when it is not empty.
Status upsert_contact(const Store& store, std::string_view email, std::string_view name, std::string_view seen_at);
// The same on a connection the caller holds (inside its transaction).
Status upsert_contact(db::Connection& db, std::string_view email, std::string_view name, std::string_view seen_at);

// What the user typed, as the suggestion query wants it: trimmed and lower-cased (all of Unicode).
std::string contact_query_of(std::string_view typed);

// Contacts whose address begins with the query or whose name contains it (the database's lower()
// and LIKE: only A-Z fold; '%' and '_' act as patterns), most often recorded first, then most
// recently seen. An empty query matches all; a negative limit means no limit.
Result<std::vector<model::Address>> suggest_contacts(const Store& store, std::string_view query, std::int64_t limit);

}  // namespace wrenpost::store
