#include "store/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/cipher_vfs.h"
#include "db/cipher_vfs_internal.h"
#include "db/page_codec.h"
#include "db/sqlite.h"
#include "store/store.h"
#include "util/percent_encoding.h"

namespace wrenpost::store {

namespace fs = std::filesystem;

namespace {

Status sync_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(std::strerror(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Error(std::strerror(err));
  return ok_status();
}

}  // namespace

Status export_encrypted(const fs::path& plain, const fs::path& target, std::string_view key_text) {
  if (!is_valid_key_text(key_text)) return Error("database key must be 64 hexadecimal characters");
  WP_TRY(db::cipher::register_vfs());

  std::error_code ec;
  fs::path absolute_target = fs::absolute(target, ec);
  if (ec) return Error(ec.message());

  // VACUUM INTO writes only into a new file; say so before the codec looks at a foreign one.
  if (fs::exists(absolute_target, ec) && fs::file_size(absolute_target, ec) > 0) return Error("output file already exists");

  db::Connection source = WP_TRY(db::Connection::open(plain));
  // The encrypted copy is open while this runs: nothing may spill to a plain temp file.
  WP_TRY(source.exec("PRAGMA temp_store = MEMORY;"));
  {
    db::Statement checkpoint = WP_TRY(source.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
    if (!WP_TRY(checkpoint.step())) return Error("query returned no rows");
  }
  const std::int64_t user_version = WP_TRY(source.query_int("PRAGMA user_version"));

  // VACUUM INTO takes the page size and reserve of its output from the source connection; the
  // codec needs 4096-byte pages with 80 reserved bytes. The source file itself is not changed.
  // (PRAGMA page_size resets the requested reserve, so it goes first.)
  WP_TRY(source.exec("PRAGMA main.page_size = 4096;"));
  int reserve = static_cast<int>(db::cipher::kReserve);
  int rc = sqlite3_file_control(source.raw(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  if (rc != SQLITE_OK) return db::sqlite_error(rc);

  // The key reaches the codec through a one-shot token: neither the SQL nor the URI carries it.
  const std::string token = db::cipher::hand_over_key(key_text);
  const std::string uri = "file:" + util::percent_encode(absolute_target.string(), "/") + "?vfs=" + db::cipher::kVfsName + "&" +
                          db::cipher::kKeyTokenParameter + "=" + token;
  Status copied = [&]() -> Status {
    db::Statement vacuum = WP_TRY(source.prepare("VACUUM main INTO ?1"));
    vacuum.bind_text(1, uri);
    return vacuum.run();
  }();
  db::cipher::withdraw_key(token);
  if (!copied.ok()) {
    // SQLite names the file it could not open by its URI; name it by its path instead.
    std::string text = copied.error().full_text();
    if (auto at = text.find(uri); at != std::string::npos) text.replace(at, uri.size(), target.string());
    return Error(text);
  }
  source.close();

  // The copy must open with the key and carry the same user_version (the SQLCipher export this
  // stands in for drops it, and the migration would then skip adding is_bulk).
  {
    db::OpenOptions options;
    options.key = std::string(key_text);
    db::Connection copy = WP_TRY(db::Connection::open(target, options));
    WP_TRY(copy.exec("PRAGMA temp_store = MEMORY;"));
    std::int64_t copied_version = WP_TRY(copy.query_int("PRAGMA user_version"));
    if (copied_version != user_version)
      WP_TRY(copy.exec("PRAGMA user_version = " + std::to_string(user_version) + ";"));
  }
  return sync_file(target);
}

}  // namespace wrenpost::store
