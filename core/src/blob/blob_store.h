#pragma once
// Raw messages and attachment bodies as encrypted, content-addressed files:
// blobs/ab/cd/<sha256 of the plain bytes>, holding a 12-byte nonce, the ChaCha20-Poly1305
// ciphertext and its 16-byte tag, with the blob name as associated data (so a file decrypts only
// under its own name).
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace wrenpost::blob {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

class BlobStore {
 public:
  // The key text is the database key: 64 hexadecimal characters (either case), surrounding white
  // space ignored. The blobs folder itself is made by the data-folder set-up.
  static Result<BlobStore> create(const std::filesystem::path& data_dir, std::string_view key_text);

  BlobStore(const BlobStore&) = default;
  BlobStore& operator=(const BlobStore&) = default;
  ~BlobStore();

  // Stores the content unless a file of its name already decrypts; returns the name. The file
  // and its folder entries are on the disk when it returns.
  Result<std::string> put(std::string_view plain) const;
  // The same for many contents (one result each, in order; a failure is that content's own), with
  // the flushes shared: a small batch flushes each new file and then every folder that gained an
  // entry once; a bigger one flushes the whole file system once. A database row may name any of
  // the returned blobs.
  std::vector<Result<std::string>> put_batch(std::span<const std::string_view> plains) const;
  // Writes the content under its name even when a file is there (the start-up conversion of
  // plain files uses this to replace them).
  Status write(const std::string& name, std::string_view plain) const;
  Result<std::string> read(std::string_view name) const;
  // Only for valid names (is_blob_name).
  std::filesystem::path path_of(std::string_view name) const;
  Result<std::string> decrypt(std::string_view name, std::string_view file_bytes) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  BlobStore(std::filesystem::path root) : root_(std::move(root)) {}
  // Folders to flush before the files of a batch count as stored, each with the batch items
  // (indexes) whose durability depends on it.
  using FolderSyncs = std::map<std::filesystem::path, std::vector<std::size_t>>;

  class PendingFile;

  Result<std::string> encrypt(std::string_view name, std::string_view plain) const;
  // Makes the name's folders, noting in `syncs` which parents must be flushed for them to last.
  Status prepare_folders(const std::string& name, std::size_t item, FolderSyncs& syncs) const;
  // Seals and writes the content to the name's temporary file and starts its write-back (none when
  // a file of the name already decrypts, unless `replace`); its folder entry waits in `syncs`.
  // The caller holds the name's lock until the file is finished.
  Result<std::optional<PendingFile>> begin_file(const std::string& name, std::string_view plain, bool replace,
                                                std::size_t item, FolderSyncs& syncs) const;
  // Notes in `syncs` the parents of the name's existing folders not yet known to be flushed.
  void note_unflushed_folders(const std::string& name, std::size_t item, FolderSyncs& syncs) const;
  // Flushes the noted folders; an item whose folder failed gets that error.
  void flush_folders(const FolderSyncs& syncs, std::vector<Status>& items) const;

  std::filesystem::path root_;
  std::array<std::uint8_t, 32> key_{};
};

// True for 64 lower-case hexadecimal characters: the only names the store writes or reads.
bool is_blob_name(std::string_view name);

}  // namespace wrenpost::blob
