/*
 * Turns a server's folder listing into the ordered (folder, role) pairs a run visits. Each entry
 * is normalised, then roles are given by attribute and after that by name, and what has no role
 * and is not skipped joins the others. The steps after the listing are pure functions. A folder
 * the caller names takes a separate, slightly different name test.
 */
#include "sync/folder_roles.h"

#include <algorithm>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "imapclient/mutf7.h"

namespace wrenpost::sync {

namespace {

// ICU rather than a byte-wise tolower, because the names compared include Cyrillic. The root
// locale keeps the result the same on every machine: under a Turkish locale "I" would not become
// "i" and "INBOX" would not match.
std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

bool contains_any(const std::string& haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return contains(haystack, n); });
}

// Points into `roles`, so the caller can both test and fill the slot; null for a text that has no
// slot, such as "other".
std::optional<std::string>* slot(FolderRoles& roles, const std::string& role) {
  if (role == "inbox") return &roles.inbox;
  if (role == "sent") return &roles.sent;
  if (role == "drafts") return &roles.drafts;
  if (role == "trash") return &roles.trash;
  if (role == "junk") return &roles.junk;
  if (role == "archive") return &roles.archive;
  return nullptr;
}

}  // namespace

FolderEntry folder_entry(const imapclient::FolderListEntry& listed) {
  FolderEntry entry{listed.name, {}};
  for (const auto& attr : listed.attributes) {
    std::string_view bare = attr;
    if (!bare.empty() && bare.front() == '\\') bare.remove_prefix(1);
    entry.attributes.push_back(lower(bare));
  }
  return entry;
}

// The role order decides, not the attribute order: {"junk", "sent"} gives "sent". An attribute
// matches when it contains the role text anywhere.
std::optional<std::string> role_from_attributes(const std::vector<std::string>& attributes) {
  for (const char* role : {"inbox", "sent", "drafts", "trash", "junk", "archive"}) {
    for (const auto& attr : attributes) {
      if (contains(attr, role)) return std::string(role);
    }
  }
  return std::nullopt;
}

// The inbox must match the whole name, since subfolders often start with it: "INBOX/Sent" is
// "sent", not "inbox". The others match anywhere in the name, and the first test that fits wins,
// so "Sent drafts" is "sent".
std::optional<std::string> role_from_name(std::string_view name) {
  const std::string n = lower(name);
  if (n == "inbox" || n == "входящие") return "inbox";
  if (contains_any(n, {"sent", "отправлен"})) return "sent";
  if (contains_any(n, {"draft", "черновик"})) return "drafts";
  if (contains_any(n, {"trash", "корзин", "удален"})) return "trash";
  if (contains_any(n, {"spam", "спам", "junk"})) return "junk";
  if (contains_any(n, {"archive", "архив"})) return "archive";
  return std::nullopt;
}

// Matches anywhere in the name, so "[gmail]" covers every folder below it. assign_roles fills the
// role slots without asking here, which is why "[Gmail]/Sent Mail" can still be visited as the
// sent folder.
bool is_skipped_folder(std::string_view name) {
  // "нотice" is Cyrillic "нот" followed by Latin "ice", as some servers spell it.
  return contains_any(lower(name), {"\\all", "\\flagged", "\\important", "\\scheduled", "\\noselect", "outbox",
                                    "исходящие", "templates", "шаблоны", "\xd0\xbd\xd0\xbe\xd1\x82ice",
                                    "уведомления о прочтении", "drafts", "[gmail]", "[google"});
}

// Not interchangeable with role_from_name: "Archive" is "archive" there but "other" here,
// "Удаленные" is "trash" there but "other" here, and "INBOX/Рассылки" counts as an inbox only
// here.
std::string role_for_folder(std::string_view name) {
  const std::string n = lower(name);
  if (n == "inbox" || n == "входящие" || n == "inbox/рассылки") return "inbox";
  if (contains_any(n, {"sent", "отправлен"})) return "sent";
  if (contains_any(n, {"draft", "черновик"})) return "drafts";
  if (contains_any(n, {"trash", "корзин"})) return "trash";
  if (contains_any(n, {"spam", "спам", "junk"})) return "junk";
  return "other";
}

// Every entry with a role is kept out of the others, even when its slot was already taken. Given
// "Sent" without attributes and then "Sent Items" with the attribute "sent", the first pass puts
// "Sent Items" in the slot; "Sent" finds it full in the second pass and ends up in neither place.
FolderRoles assign_roles(const std::vector<FolderEntry>& entries) {
  FolderRoles roles;
  // Sets, not lists searched again for every entry: a server may list hundreds of thousands.
  std::unordered_set<std::string_view> role_bearing;
  // Kept by index so that the second pass leaves these entries alone: a folder named "Drafts" with
  // the attribute "junk" must not fill the drafts slot as well.
  std::vector<bool> by_attribute(entries.size(), false);
  // Attributes anywhere in the list beat names; between equals, the earlier entry wins.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (auto role = role_from_attributes(e.attributes)) {
      by_attribute[i] = true;
      // The set holds views into the strings of `entries`, which must stay unchanged while the
      // sets are in use.
      role_bearing.insert(e.name);
      if (auto* s = slot(roles, *role); s && !*s) *s = e.name;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (by_attribute[i]) continue;
    if (auto role = role_from_name(e.name)) {
      role_bearing.insert(e.name);
      if (auto* s = slot(roles, *role); s && !*s) *s = e.name;
    }
  }
  std::unordered_set<std::string_view> listed;
  for (const auto& e : entries) {
    if (role_bearing.count(e.name)) continue;
    if (is_skipped_folder(e.name)) continue;
    // A name the server lists twice is visited once.
    if (!listed.insert(e.name).second) continue;
    roles.others.push_back(e.name);
  }
  return roles;
}

// Trash, junk and archive folders are not visited: their slots are not read here, and assign_roles
// keeps them out of the others.
std::vector<std::pair<std::string, std::string>> folders_to_visit(const FolderRoles& roles) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back(roles.inbox.value_or("INBOX"), "inbox");
  if (roles.sent) out.emplace_back(*roles.sent, "sent");
  if (roles.drafts) out.emplace_back(*roles.drafts, "drafts");
  for (const auto& name : roles.others) out.emplace_back(name, "other");
  return out;
}

asio::awaitable<Result<std::vector<std::pair<std::string, std::string>>>> discover_folders(
    imapclient::ImapSession& session) {
  auto listed = co_await imapclient::list_folders(session);
  if (!listed.ok()) co_return std::move(listed).error();
  std::vector<FolderEntry> entries;
  for (const auto& l : *listed) entries.push_back(folder_entry(l));
  co_return folders_to_visit(assign_roles(entries));
}

std::string folder_phase(std::string_view name) {
  auto readable = imapclient::decode_modified_utf7(name);
  return "folder:" + (readable.ok() ? *readable : std::string(name));
}

}  // namespace wrenpost::sync
