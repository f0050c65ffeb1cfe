#pragma once
// Which folders an account synchronisation visits, in which order, and with which role: from the
// special-use attributes the server reports, else from an English or Russian folder name.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "imapclient/folders.h"
#include "imapclient/session.h"
#include "util/error.h"

namespace wrenpost::sync {

// One LIST entry: the name as sent, and each attribute lower-cased without its backslash
// ("\Sent" → "sent", "\HasNoChildren" → "hasnochildren").
struct FolderEntry {
  std::string name;
  std::vector<std::string> attributes;
};

FolderEntry folder_entry(const imapclient::FolderListEntry& listed);

// The discovery's result: one optional folder per role, and the role-less folders.
struct FolderRoles {
  std::optional<std::string> inbox, sent, drafts, trash, junk, archive;
  std::vector<std::string> others;
};

// Role texts: "inbox", "sent", "drafts", "trash", "junk", "archive", "other".
std::optional<std::string> role_from_attributes(const std::vector<std::string>& attributes);
std::optional<std::string> role_from_name(std::string_view name);
bool is_skipped_folder(std::string_view name);
// For a folder the caller names: never none ("other" at worst).
std::string role_for_folder(std::string_view name);

// The phase of a progress item for a folder: "folder:" and the name as a person reads it (modified
// UTF-7 decoded, so the status line shows "Проекты"; a name that does not decode stays as sent).
std::string folder_phase(std::string_view name);

// The pure part of the discovery: role slots over the entries in LIST order.
FolderRoles assign_roles(const std::vector<FolderEntry>& entries);
// (folder, role) pairs to visit: inbox ("INBOX" when none won), sent, drafts, then the others.
std::vector<std::pair<std::string, std::string>> folders_to_visit(const FolderRoles& roles);

// LIST on the session, then the above. Fails with the listing's error ("таймаут получения
// списка папок" on its time-out).
asio::awaitable<Result<std::vector<std::pair<std::string, std::string>>>> discover_folders(
    imapclient::ImapSession& session);

}  // namespace wrenpost::sync
