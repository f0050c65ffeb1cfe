#include "api/database_conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "secret/database_file.h"
#include "secret/wipe.h"
#include "util/durable_file.h"
#include "util/log.h"

namespace wrenpost::api {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "wrenpost_core::api";

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

Status sync_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::io_error("не удалось открыть", path, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return util::io_error("не удалось сбросить на диск", path, err);
  return {};
}

// A second name for the plain file, made without ever taking the first away: a hard link where
// the file system has them, else a synced copy.
Status keep_plain_copy(const ConversionFiles& files) {
  remove_quietly(files.backup_temp);
  if (::link(files.database.c_str(), files.backup_temp.c_str()) != 0) {
    std::error_code ec;
    fs::copy_file(files.database, files.backup_temp, fs::copy_options::overwrite_existing, ec);
    if (ec) return util::io_error("не удалось скопировать", files.database, ec.value());
    WP_TRY(sync_file(files.backup_temp));
  }
  if (std::rename(files.backup_temp.c_str(), files.backup.c_str()) != 0)
    return util::io_error("не удалось переименовать", files.backup_temp, errno);
  // When the backup already was this very file (a run cut short after this step), rename does
  // nothing and leaves the second name behind.
  remove_quietly(files.backup_temp);
  return util::sync_folder(files.database.parent_path());
}

}  // namespace

ConversionFiles::ConversionFiles(const fs::path& data_dir)
    : database(secret::database_path(data_dir)),
      encrypted_temp(data_dir / "wrenpost.enc-tmp"),
      backup(data_dir / "wrenpost.db-plain-backup"),
      backup_temp(data_dir / "wrenpost.db-plain-backup.tmp"),
      wal(data_dir / "wrenpost.db-wal"),
      shm(data_dir / "wrenpost.db-shm") {}

Status convert_plain_database(const fs::path& data_dir, const secret::SecretStore& secrets,
                              const DatabaseExporter& exporter, const ConversionCheckpoint& checkpoint) {
  const ConversionFiles files(data_dir);
  auto reached = [&](ConversionStep step) {
    if (checkpoint) checkpoint(step);
  };
  // Leftovers of a run that was cut short.
  remove_quietly(files.encrypted_temp);
  remove_quietly(files.backup_temp);
  if (WP_TRY(secret::classify_database_file(files.database)) != secret::DatabaseFile::plain) return {};

  std::string key = WP_TRY(secrets.database_key());
  secret::WipeOnExit wipe_key(key);

  WP_TRY(exporter(files.database, files.encrypted_temp, key));
  WP_TRY(sync_file(files.encrypted_temp));
  reached(ConversionStep::exported);

  WP_TRY(keep_plain_copy(files));
  reached(ConversionStep::backed_up);

  // The export folded the write-ahead log into the plain file; a log left beside the encrypted
  // file would be read as belonging to it.
  remove_quietly(files.wal);
  remove_quietly(files.shm);
  reached(ConversionStep::companions_removed);

  if (std::rename(files.encrypted_temp.c_str(), files.database.c_str()) != 0)
    return util::io_error("не удалось переименовать", files.encrypted_temp, errno);
  WP_TRY(util::sync_folder(data_dir));
  reached(ConversionStep::swapped);

  log::info(kTarget, "база переведена на шифрование SQLCipher, копия: " + files.backup.string());
  return {};
}

}  // namespace wrenpost::api
