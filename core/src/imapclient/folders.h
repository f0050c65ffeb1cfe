#pragma once
// Listing every folder of a mailbox and selecting one, on a logged-in session.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "imapclient/session.h"
#include "util/error.h"

namespace wrenpost::imapclient {

// One LIST entry, exactly as the server sent it: the name is not decoded (modified UTF-7 stays
// as it is, and the same text is what SELECT gets back).
struct FolderListEntry {
  std::string name;
  std::optional<char> delimiter;     // none for NIL
  std::vector<std::string> attributes;  // as sent, e.g. "\\HasNoChildren", "\\Sent"
};

// LIST "" * within the session's imap_list limit. A tagged NO or BAD ends the list without error.
// Errors: "не удалось получить список папок" (sending), "не удалось прочитать список папок"
// (reading), each with the client's error as cause; "таймаут получения списка папок".
asio::awaitable<Result<std::vector<FolderListEntry>>> list_folders(ImapSession& session);

// SELECT "<name>" within the session's imap_select limit; the folder's UIDVALIDITY, 0 when the
// reply has none. Errors: "таймаут выбора папки {}", "не удалось выбрать папку {}" with the
// client's error as cause. The reported status is kept in session.selected().
asio::awaitable<Result<std::uint32_t>> select_folder_with_timeout(ImapSession& session, const std::string& name);

}  // namespace wrenpost::imapclient
