#include "api/damaged_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "secret/database_file.h"
#include "secret/secrets_file.h"
#include "secret/wipe.h"
#include "store/store.h"
#include "util/durable_file.h"

namespace wrenpost::api {
namespace fs = std::filesystem;

namespace {

bool holds_a_file(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) return true;
  }
  return false;
}

}  // namespace

Status refuse_damaged_store(const fs::path& data_dir, const secret::SecretStore& secrets) {
  // The marker first: a concurrent creation removes it only after the database took its name.
  std::error_code ec;
  const bool creating = fs::exists(data_dir / store::kNewDatabaseFileName, ec);
  const auto file = WP_TRY(secret::classify_database_file(secret::database_path(data_dir)));
  if (file == secret::DatabaseFile::plain || file == secret::DatabaseFile::encrypted) return {};
  if (file == secret::DatabaseFile::absent && creating) return {};
  // The credential store's key serves every data folder of the user: beside a missing database it
  // may be another folder's, and only what lies in this folder shows an earlier store here. An
  // empty database is never a first start (a new one appears whole).
  auto in_file = secret::file_get(data_dir, secret::kDatabaseKeyUser);
  bool keyed = in_file.ok() && *in_file && !(*in_file)->empty();
  if (in_file.ok() && *in_file) secret::wipe(**in_file);
  if (file == secret::DatabaseFile::empty) keyed = keyed || secrets.credential_store_holds_database_key();
  const bool blobs = holds_a_file(data_dir / "blobs");
  if (!keyed && !blobs) return {};
  const char* what = file == secret::DatabaseFile::empty ? "пуст" : "отсутствует";
  const char* left = keyed && blobs ? "ключ базы и файлы писем" : keyed ? "ключ базы" : "файлы писем";
  return Error(ErrorKind::damaged,
               std::string("файл базы данных ") + secret::database_path(data_dir).string() + " " + what +
                   ", хотя в папке данных остались " + left +
                   " прежнего хранилища: новая пустая база не создана, ничего не изменено. Восстановите файл "
                   "из резервной копии");
}

Status mark_database_creation(const fs::path& data_dir) {
  const fs::path marker = data_dir / store::kNewDatabaseFileName;
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return util::io_error("не удалось создать", marker, errno);
  ::close(fd);
  return util::sync_folder(data_dir);
}

}  // namespace wrenpost::api
