#include "blob/blob_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "util/durable_file.h"
#include "util/encoding.h"

namespace wrenpost::blob {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDecryptFailed = "блоб не расшифрован: ключ или файл неверны";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes of one name are serialised so that two equal contents stored at once cannot interleave
// in the shared temporary file; different names rarely share a stripe.
std::mutex& name_lock(std::string_view name) {
  static std::array<std::mutex, 64> stripes;
  return stripes[static_cast<std::size_t>(hex_value(name[0]) * 16 + hex_value(name[1])) % stripes.size()];
}

// Folders whose own entry this process has seen flushed: a new file in one of them needs only that
// folder flushed, not its parent as well. A folder made here is flushed into its parent anyway.
class DurableFolders {
 public:
  bool contains(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    return known_.count(folder.native()) != 0;
  }
  void add(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    known_.insert(folder.native());
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> known_;
};

// Flushes a batch needs before the whole file system is flushed instead.
constexpr std::size_t kWholeFlushAt = 8;

DurableFolders& durable_folders() {
  static DurableFolders folders;
  return folders;
}

// True when it made the folder; an existing one is fine.
Result<bool> make_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  return util::io_error("не удалось создать каталог", folder, errno);
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool is_blob_name(std::string_view name) {
  if (name.size() != 64) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<BlobStore> BlobStore::create(const fs::path& data_dir, std::string_view key_text) {
  auto first = key_text.find_first_not_of(" \t\n\v\f\r");
  std::string_view trimmed;
  if (first != std::string_view::npos)
    trimmed = key_text.substr(first, key_text.find_last_not_of(" \t\n\v\f\r") - first + 1);
  if (trimmed.size() != 64)
    return Error("ключ должен состоять из 64 hex-символов, получено " + std::to_string(trimmed.size()));
  BlobStore store(data_dir / "blobs");
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_value(trimmed[2 * i]), lo = hex_value(trimmed[2 * i + 1]);
    if (hi < 0 || lo < 0) return Error("ключ содержит символ, который не является hex-цифрой");
    store.key_[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return store;
}

BlobStore::~BlobStore() { OPENSSL_cleanse(key_.data(), key_.size()); }

fs::path BlobStore::path_of(std::string_view name) const {
  return root_ / std::string(name.substr(0, 2)) / std::string(name.substr(2, 2)) / std::string(name);
}

Result<std::string> BlobStore::encrypt(std::string_view name, std::string_view plain) const {
  const Error failed("не удалось зашифровать блоб");
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  auto* cipher = nonce + kNonceSize;
  if (RAND_bytes(nonce, kNonceSize) != 1) return failed;
  // A working copy of the key for the cipher call, wiped on every path.
  std::array<std::uint8_t, 32> key = key_;
  struct Wipe {
    std::array<std::uint8_t, 32>& k;
    ~Wipe() { OPENSSL_cleanse(k.data(), k.size()); }
  } wipe{key};
  CipherCtx c;
  int len = 0;
  if (!c.ctx || EVP_EncryptInit_ex2(c.ctx, EVP_chacha20_poly1305(), key.data(), nonce, nullptr) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes_of(name), static_cast<int>(name.size())) != 1)
    return failed;
  std::size_t written = 0;
  // The cipher takes int lengths: feed large contents in slices.
  constexpr std::size_t kSlice = 1 << 30;
  for (std::size_t off = 0; off < plain.size(); off += kSlice) {
    std::size_t n = std::min(kSlice, plain.size() - off);
    if (EVP_EncryptUpdate(c.ctx, cipher + written, &len, bytes_of(plain) + off, static_cast<int>(n)) != 1)
      return failed;
    written += static_cast<std::size_t>(len);
  }
  if (EVP_EncryptFinal_ex(c.ctx, cipher + written, &len) != 1) return failed;
  written += static_cast<std::size_t>(len);
  if (written != plain.size() ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, cipher + written) != 1)
    return failed;
  return out;
}

Result<std::string> BlobStore::decrypt(std::string_view name, std::string_view file_bytes) const {
  if (file_bytes.size() < kNonceSize) return Error("блоб повреждён: нет nonce");
  if (file_bytes.size() < kNonceSize + kTagSize) return Error(kDecryptFailed);
  const auto* nonce = bytes_of(file_bytes);
  std::string_view cipher = file_bytes.substr(kNonceSize, file_bytes.size() - kNonceSize - kTagSize);
  std::string tag(file_bytes.substr(file_bytes.size() - kTagSize));
  std::string plain(cipher.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx c;
  int len = 0;
  if (!c.ctx || EVP_DecryptInit_ex2(c.ctx, EVP_chacha20_poly1305(), key_.data(), nonce, nullptr) != 1 ||
      EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes_of(name), static_cast<int>(name.size())) != 1)
    return Error(kDecryptFailed);
  std::size_t done = 0;
  constexpr std::size_t kSlice = 1 << 30;
  for (std::size_t off = 0; off < cipher.size(); off += kSlice) {
    std::size_t n = std::min(kSlice, cipher.size() - off);
    if (EVP_DecryptUpdate(c.ctx, out + done, &len, bytes_of(cipher) + off, static_cast<int>(n)) != 1)
      return Error(kDecryptFailed);
    done += static_cast<std::size_t>(len);
  }
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, out + done, &len) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return Error(kDecryptFailed);
  }
  return plain;
}

// A sealed blob written to its temporary file, its write-back to the disk started; finish() waits
// for it and renames the file into place.
class BlobStore::PendingFile {
 public:
  PendingFile(int fd, fs::path temp, fs::path target) : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  PendingFile(PendingFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), temp_(std::move(other.temp_)), target_(std::move(other.target_)) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // `flush`: false when the caller flushes the whole file system after the rename instead.
  Status finish(bool flush = true) {
    if (flush && ::fsync(fd_) != 0) return util::io_error("не удалось сбросить на диск", temp_, errno);
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) return util::io_error("не удалось закрыть", temp_, errno);
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) return util::io_error("не удалось переименовать", temp_, errno);
    return {};
  }

 private:
  int fd_;
  fs::path temp_;
  fs::path target_;
};

Status BlobStore::write(const std::string& name, std::string_view plain) const {
  if (!is_blob_name(name)) return Error("недопустимое имя блоба");
  std::lock_guard lock(name_lock(name));
  FolderSyncs syncs;
  std::vector<Status> status(1);
  auto pending = begin_file(name, plain, /*replace=*/true, 0, syncs);
  if (!pending.ok()) return std::move(pending).error();
  if (*pending) status[0] = (*pending)->finish();
  if (status[0].ok()) flush_folders(syncs, status);
  return status[0];
}

Status BlobStore::prepare_folders(const std::string& name, std::size_t item, FolderSyncs& syncs) const {
  const fs::path leaf = path_of(name).parent_path();
  const fs::path middle = leaf.parent_path();
  // Each folder made (or not known to be flushed into its parent) needs that parent flushed.
  // In a store in use only the leaf is missing: one mkdir, and the chain only when that fails.
  bool made_root = false, made_middle = false, made_leaf = ::mkdir(leaf.c_str(), 0700) == 0;
  if (!made_leaf && errno != EEXIST) {
    made_root = WP_TRY(make_folder(root_));
    made_middle = WP_TRY(make_folder(middle));
    made_leaf = WP_TRY(make_folder(leaf));
  }
  if (made_root) syncs[root_.parent_path()].push_back(item);
  if (made_middle || !durable_folders().contains(middle)) syncs[root_].push_back(item);
  if (made_leaf || !durable_folders().contains(leaf)) syncs[middle].push_back(item);
  return {};
}

void BlobStore::note_unflushed_folders(const std::string& name, std::size_t item, FolderSyncs& syncs) const {
  const fs::path leaf = path_of(name).parent_path();
  const fs::path middle = leaf.parent_path();
  if (!durable_folders().contains(middle)) syncs[root_].push_back(item);
  if (!durable_folders().contains(leaf)) syncs[middle].push_back(item);
}

Result<std::optional<BlobStore::PendingFile>> BlobStore::begin_file(const std::string& name, std::string_view plain,
                                                                    bool replace, std::size_t item,
                                                                    FolderSyncs& syncs) const {
  const fs::path target = path_of(name);
  // The entry of a file found here may still be unflushed (another writer's batch): flush it too.
  syncs[target.parent_path()].push_back(item);
  // An existing file is trusted only if it decrypts: a torn or foreign file is replaced.
  if (!replace) {
    if (auto existing = util::read_file_if_exists(target); existing.ok() && *existing) {
      // Its writer may not have flushed it yet (a process that ended early, a batch in flight).
      if (decrypt(name, **existing).ok()) {
        WP_TRY(util::sync_file(target));
        return std::optional<PendingFile>();
      }
    }
  }
  std::string sealed = WP_TRY(encrypt(name, plain));
  fs::path temp = target;
  temp += ".tmp";
  constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  // The folders usually exist: make them only when the file cannot be created without them.
  int fd = ::open(temp.c_str(), kCreate, 0600);
  if (fd < 0 && errno == ENOENT) {
    WP_TRY(prepare_folders(name, item, syncs));
    fd = ::open(temp.c_str(), kCreate, 0600);
  } else if (fd >= 0) {
    note_unflushed_folders(name, item, syncs);
  }
  if (fd < 0) return util::io_error("не удалось создать", temp, errno);
  PendingFile pending(fd, temp, target);
  // O_CREAT's mode does not apply to a file left behind by an earlier failure.
  if (::fchmod(fd, 0600) != 0) return util::io_error("не удалось задать права", temp, errno);
  std::size_t done = 0;
  while (done < sealed.size()) {
    const ssize_t n = ::write(fd, sealed.data() + done, sealed.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::io_error("не удалось записать", temp, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Start the write-back now, so the flushes of the batch's files overlap instead of queueing;
  // durability still comes from each file's own fsync.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return std::optional<PendingFile>(std::move(pending));
}

void BlobStore::flush_folders(const FolderSyncs& syncs, std::vector<Status>& items) const {
  for (const auto& [folder, waiting] : syncs) {
    Status synced = util::sync_folder(folder);
    if (synced.ok()) continue;
    for (std::size_t item : waiting)
      if (items[item].ok()) items[item] = synced;
  }
}

Result<std::string> BlobStore::put(std::string_view plain) const {
  auto names = put_batch(std::span<const std::string_view>(&plain, 1));
  return std::move(names[0]);
}

std::vector<Result<std::string>> BlobStore::put_batch(std::span<const std::string_view> plains) const {
  // Equal contents in one batch are stored once.
  std::vector<std::string> names;
  std::vector<std::string_view> contents;
  std::unordered_map<std::string, std::size_t> item_of;
  std::vector<std::size_t> item_of_plain;
  item_of_plain.reserve(plains.size());
  for (std::string_view plain : plains) {
    std::string name = util::sha256_hex(plain);
    auto [it, fresh] = item_of.emplace(name, names.size());
    if (fresh) {
      names.push_back(std::move(name));
      contents.push_back(plain);
    }
    item_of_plain.push_back(it->second);
  }

  FolderSyncs syncs;
  std::vector<Status> status(names.size());
  bool whole_file_system = false;
  {
    // Every name's lock for the whole write, taken in one order so that batches cannot deadlock.
    std::vector<std::mutex*> locks;
    for (const std::string& name : names) locks.push_back(&name_lock(name));
    std::sort(locks.begin(), locks.end());
    locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
    std::vector<std::unique_lock<std::mutex>> held;
    held.reserve(locks.size());
    for (std::mutex* m : locks) held.emplace_back(*m);

    std::vector<std::pair<std::size_t, PendingFile>> pending;
    for (std::size_t item = 0; item < names.size(); ++item) {
      auto begun = begin_file(names[item], contents[item], /*replace=*/false, item, syncs);
      if (!begun.ok()) {
        status[item] = std::move(begun).error();
      } else if (*begun) {
        pending.emplace_back(item, std::move(**begun));
      }
    }
    // Past a handful of flushes one flush of the whole file system is far cheaper than one per
    // file and folder (each is a journal commit and a disk flush). The files are renamed before
    // it: a crash in between leaves a file that does not decrypt, which the next put replaces,
    // and no row names it yet. The name locks stay held until it is done.
    whole_file_system = pending.size() + syncs.size() >= kWholeFlushAt;
    for (auto& [item, file] : pending) status[item] = file.finish(/*flush=*/!whole_file_system);
    if (whole_file_system) {
      Status flushed = util::sync_file_system(root_);
      if (!flushed.ok())
        for (Status& s : status)
          if (s.ok()) s = flushed;
    }
  }
  if (!whole_file_system) flush_folders(syncs, status);
  for (std::size_t item = 0; item < names.size(); ++item) {
    if (!status[item].ok()) continue;
    const fs::path leaf = path_of(names[item]).parent_path();
    durable_folders().add(leaf);
    durable_folders().add(leaf.parent_path());
  }

  std::vector<Result<std::string>> out;
  out.reserve(plains.size());
  for (std::size_t item : item_of_plain) {
    if (status[item].ok()) {
      out.emplace_back(names[item]);
    } else {
      out.emplace_back(status[item].error());
    }
  }
  return out;
}

Result<std::string> BlobStore::read(std::string_view name) const {
  if (!is_blob_name(name)) return Error("недопустимое имя блоба");
  auto bytes = WP_TRY(util::read_whole_file(path_of(name)));
  return decrypt(name, bytes);
}

}  // namespace wrenpost::blob
