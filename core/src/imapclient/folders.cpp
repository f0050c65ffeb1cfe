/*
 * Runs LIST and SELECT on a session and turns the untagged replies into plain structs. Each
 * command is given a handler that fills local state and returns true for a response it took, false
 * for one that is not its own. Bad data found inside a handler is only remembered there and
 * reported after the tagged reply, so the rest of the answer is still read off the connection.
 */
#include "imapclient/folders.h"

#include <optional>

#include <fmt/format.h>

#include "imapclient/quoting.h"

namespace wrenpost::imapclient {

namespace {

using Clock = ImapSession::Clock;

// "* LIST (attributes) delimiter name"
Result<FolderListEntry> list_entry(const Response& r) {
  // Item 0 is the word LIST, which puts the attributes, the delimiter and the name at 1 to 3.
  if (r.data.size() != 4 || !r.data[1].is_list()) return Error(ErrorKind::protocol, "parse: malformed LIST response");
  FolderListEntry entry;
  for (const auto& attr : r.data[1].items) {
    if (attr.kind != Value::Kind::atom) return Error(ErrorKind::protocol, "parse: malformed LIST attributes");
    entry.attributes.push_back(attr.text);
  }
  const Value& delim = r.data[2];
  if (!delim.is_nil()) {
    // The delimiter has to be one quoted character: "/" in quotes gives '/', a bare / is refused,
    // and NIL leaves the field empty.
    if (delim.kind != Value::Kind::quoted || delim.text.size() != 1) return Error(ErrorKind::protocol, "parse: malformed LIST delimiter");
    entry.delimiter = delim.text[0];
  }
  const Value& name = r.data[3];
  if (name.is_list() || name.is_nil()) return Error(ErrorKind::protocol, "parse: malformed LIST name");
  entry.name = name.text;
  return entry;
}

// Gives 0 for anything but a plain decimal atom, so a caller cannot tell a bad value from a
// literal 0. The cap of 19 digits rules out overflow: the largest such number,
// 9999999999999999999, is below the 64-bit maximum of 18446744073709551615.
std::uint64_t to_u64(const Value& v) {
  std::uint64_t n = 0;
  if (v.kind != Value::Kind::atom || v.text.empty() || v.text.size() > 19) return 0;
  for (char c : v.text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

asio::awaitable<Result<std::vector<FolderListEntry>>> list_folders(ImapSession& session) {
  auto deadline = Clock::now() + session.timeouts().imap_list;
  auto tag = co_await session.send_command("LIST \"\" *", deadline);
  if (!tag.ok()) {
    if (tag.error().is(ErrorKind::timeout)) co_return Error(ErrorKind::timeout, "таймаут получения списка папок");
    co_return std::move(tag).error().context("не удалось получить список папок");
  }
  std::vector<FolderListEntry> entries;
  std::optional<Error> malformed;
  ImapSession::UntaggedHandler collect = [&](const Response& r) {
    if (r.data_name() != "LIST") return false;
    // The first error is the one reported; later LIST lines are still claimed but no longer
    // parsed.
    if (malformed) return true;
    auto entry = list_entry(r);
    if (entry.ok()) entries.push_back(std::move(entry).value());
    else malformed = entry.error();
    return true;
  };
  auto tagged = co_await session.await_tagged(std::move(tag).value(), deadline, std::move(collect), {});
  if (!tagged.ok()) {
    if (tagged.error().is(ErrorKind::timeout)) co_return Error(ErrorKind::timeout, "таймаут получения списка папок");
    co_return std::move(tagged).error().context("не удалось прочитать список папок");
  }
  // One malformed entry fails the whole listing, so a caller never mistakes a partial list for the
  // full one.
  if (malformed) co_return std::move(*malformed).context("не удалось прочитать список папок");
  co_return entries;
}

asio::awaitable<Result<std::uint32_t>> select_folder_with_timeout(ImapSession& session, const std::string& name) {
  auto context = fmt::format("не удалось выбрать папку {}", name);
  auto quoted = quote_string(name);
  if (!quoted.ok()) co_return std::move(quoted).error().context(context);
  // A SELECT that fails leaves no mailbox selected on the server, so the old record goes before
  // the command is sent and is replaced only on success. A name that cannot be quoted returns
  // above and keeps the previous selection.
  session.selected().reset();
  SelectedFolder folder;
  folder.name = name;
  // A UIDVALIDITY past 32 bits cut down to 32 could equal the stored one and keep a cursor that
  // no longer means anything: such a folder is refused.
  std::optional<std::string> bad_uidvalidity;
  ImapSession::UntaggedHandler collect = [&folder, &bad_uidvalidity](const Response& r) {
    if (r.is_status()) {
      if (r.status != "OK" || !r.code) return false;
      const auto& code = *r.code;
      auto number = [&code]() -> std::uint64_t { return code.values.empty() ? 0 : to_u64(code.values[0]); };
      if (code.name == "UIDVALIDITY") {
        auto value = code.values.empty() ? std::nullopt : code.values[0].as_number();
        // A missing or unusable value is noted instead, with at most 40 bytes of the server's text
        // for the error message.
        if (value) folder.uidvalidity = *value;
        else bad_uidvalidity = code.args.substr(0, 40);
      }
      else if (code.name == "UIDNEXT") folder.uidnext = static_cast<std::uint32_t>(number());
      else if (code.name == "HIGHESTMODSEQ") folder.highestmodseq = number();
      else if (code.name != "UNSEEN" && code.name != "PERMANENTFLAGS") return false;
      return true;
    }
    auto what = r.data_name();
    if (what == "EXISTS") folder.exists = r.data_number().value_or(0);
    else if (what == "RECENT") folder.recent = r.data_number().value_or(0);
    else if (what == "FLAGS" && r.data.size() == 2 && r.data[1].is_list()) {
      for (const auto& f : r.data[1].items) folder.flags.push_back(f.text);
    } else {
      return false;
    }
    return true;
  };
  std::string command = fmt::format("SELECT {}", *quoted);
  auto reply = co_await session.command(std::move(command), session.timeouts().imap_select, std::move(collect));
  if (!reply.ok()) {
    if (reply.error().is(ErrorKind::timeout)) {
      co_return Error(ErrorKind::timeout, fmt::format("таймаут выбора папки {}", name));
    }
    co_return std::move(reply).error().context(context);
  }
  if (bad_uidvalidity) {
    co_return Error(ErrorKind::protocol, fmt::format("parse: UIDVALIDITY {} is not a 32-bit number", *bad_uidvalidity))
        .context(context);
  }
  // Read out before folder is moved into the session; it is still 0 when the server sent no
  // UIDVALIDITY.
  std::uint32_t uidvalidity = folder.uidvalidity;
  session.selected() = std::move(folder);
  co_return uidvalidity;
}

}  // namespace wrenpost::imapclient
