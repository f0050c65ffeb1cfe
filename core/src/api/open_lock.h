#pragma once
// OpenLock: an exclusive flock on a file of the data folder, held while a core makes what may not
// exist yet (the database key, the encrypted database, the conversion of a plain one), so that two
// processes starting at once on one folder never both make a key or step on each other's files.
#include <filesystem>

#include "util/error.h"

namespace wrenpost::api {

class OpenLock {
 public:
  // Waits until no other process holds the data folder's open lock, then holds it.
  static Result<OpenLock> take(const std::filesystem::path& data_dir);

  OpenLock(OpenLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OpenLock& operator=(OpenLock&&) = delete;
  OpenLock(const OpenLock&) = delete;
  ~OpenLock();

 private:
  explicit OpenLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace wrenpost::api
