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

  // Blob files written and renamed into place but not yet flushed: a database row may name one
  // only after flush() made it durable. A crash before that can leave a torn file under the
  // name, which the next write of the name replaces (an existing file is trusted only if it
  // decrypts). Batches can be joined so that several writers' files are flushed together.
  class Unflushed {
   public:
    // One result per content given, in order: its name, or why it was not written or flushed.
    std::vector<Result<std::string>> results() const;
    // How many contents the batch holds (the length of results()).
    std::size_t size() const { return item_of_content_.size(); }
    // Takes the other batch's contents after this batch's own.
    void append(Unflushed&& other);

   private:
    friend class BlobStore;
    // Paths to flush (as text), each with the items whose durability depends on it.
    using Waiting = std::map<std::string, std::vector<std::size_t>>;
    std::vector<std::string> item_names_;  // distinct names, in first-seen order
    std::vector<Status> item_status_;
    std::vector<std::size_t> item_of_content_;
    std::vector<std::size_t> content_of_item_;  // the first content of each name, for write_prepared
    Waiting files_;
    Waiting folders_;
  };

  // Stores the content unless a file of its name already decrypts; returns the name. The file
  // and its folder entries are on the disk when it returns.
  Result<std::string> put(std::string_view plain) const;
  // The same for many contents (one result each, in order; a failure is that content's own):
  // write_unflushed() and then flush().
  std::vector<Result<std::string>> put_batch(std::span<const std::string_view> plains) const;
  // Writes each content's file (equal contents once) unless a file of its name already decrypts,
  // and renames it into place without waiting for the disk. Safe to call from several threads.
  // The same as prepare() and then write_prepared().
  Unflushed write_unflushed(std::span<const std::string_view> plains) const;
  // Names the contents (equal contents once) without writing anything: results() gives the names
  // a caller may use before the files are written, but no row may point at one before flush().
  Unflushed prepare(std::span<const std::string_view> plains) const;
  // Writes the prepared batch's files; `plains` are the contents given to prepare().
  void write_prepared(Unflushed& batch, std::span<const std::string_view> plains) const;
  // Makes the batch's files and folder entries durable: a small batch flushes each file and then
  // each folder that gained an entry once; a bigger one flushes the whole file system once. A
  // content whose flush failed gets that error.
  void flush(Unflushed& batch) const;
  // Writes the content under its name even when a file is there (the start-up conversion of
  // plain files uses this to replace them).
  Status write(const std::string& name, std::string_view plain) const;
  Result<std::string> read(std::string_view name) const;
  // Removes the name's file; none there is no error. Only for a blob no row references any more.
  Status remove(std::string_view name) const;
  // Whether the name's file is there (one stat, nothing read): not_found when it is not, an I/O
  // error when the stat itself failed.
  Status holds(std::string_view name) const;
  // Only for valid names (is_blob_name).
  std::filesystem::path path_of(std::string_view name) const;
  Result<std::string> decrypt(std::string_view name, std::string_view file_bytes) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  BlobStore(std::filesystem::path root) : root_(std::move(root)) {}
  // Writes the sealed content to the open `file`: the nonce given, the ciphertext and the tag.
  Status seal_into(int fd, const std::string& file, std::string_view name, std::string_view plain,
                   const std::uint8_t* nonce) const;
  // path_of as text: joining paths costs several times more, and every write needs three of them.
  std::string file_of(std::string_view name) const;
  // Decrypts `size` bytes where they lie and checks the tag; on failure they are wiped.
  Status open_in_place(std::string_view name, const std::uint8_t* nonce, std::uint8_t* data, std::size_t size,
                       const std::uint8_t* tag) const;
  // The blob's content, or nullopt when it has no file (`path` is the name's file).
  Result<std::optional<std::string>> read_if_exists(std::string_view name, const std::string& path) const;
  // Makes the name's folders, noting in the batch which parents must be flushed for them to last.
  Status prepare_folders(const std::string& leaf, std::size_t item, Unflushed& batch) const;
  // Notes in the batch the parents of the name's existing folders not yet known to be flushed.
  void note_unflushed_folders(const std::string& leaf, std::size_t item, Unflushed& batch) const;
  // Seals the content with the nonce into the name's temporary file and renames it into place
  // (nothing is written when a file of the name already decrypts, unless `replace`); the file and
  // its folder entries wait in the batch for flush(). The caller holds the name's lock.
  Status write_item(const std::string& name, std::string_view plain, const std::uint8_t* nonce, bool replace,
                    std::size_t item, Unflushed& batch) const;

  std::filesystem::path root_;
  std::array<std::uint8_t, 32> key_{};
};

// True for 64 lower-case hexadecimal characters: the only names the store writes or reads.
bool is_blob_name(std::string_view name);

}  // namespace wrenpost::blob
