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

// Writes of one name are serialised so that two equal contents stored at once cannot interleave
// in the shared temporary file; different names rarely share a stripe.
std::mutex& name_lock(std::string_view name) {
  static std::array<std::mutex, 64> stripes;
  return stripes[static_cast<std::size_t>(util::hex_value(name[0]) * 16 + util::hex_value(name[1])) % stripes.size()];
}

// Folders whose own entry this process has seen flushed: a new file in one of them needs only that
// folder flushed, not its parent as well. A folder made here is flushed into its parent anyway.
class DurableFolders {
 public:
  bool contains(const std::string& folder) {
    std::lock_guard lock(mutex_);
    return known_.count(folder) != 0;
  }
  void add(std::string folder) {
    std::lock_guard lock(mutex_);
    known_.insert(std::move(folder));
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

// The folder holding a path (text up to its last separator).
std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// True when it made the folder; an existing one is fine.
Result<bool> make_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  return util::io_error("не удалось создать каталог", folder, errno);
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// The cipher fetched once: handing EVP_chacha20_poly1305() to every init looks it up again each
// time, which costs more than sealing a small message.
const EVP_CIPHER* chacha20_poly1305() {
  static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return fetched ? fetched : EVP_chacha20_poly1305();
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

Status write_all(int fd, const std::string& file, const unsigned char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::io_error("не удалось записать", file, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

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
    int hi = util::hex_value(trimmed[2 * i]), lo = util::hex_value(trimmed[2 * i + 1]);
    if (hi < 0 || lo < 0) return Error("ключ содержит символ, который не является hex-цифрой");
    store.key_[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return store;
}

BlobStore::~BlobStore() { OPENSSL_cleanse(key_.data(), key_.size()); }

fs::path BlobStore::path_of(std::string_view name) const { return file_of(name); }

std::string BlobStore::file_of(std::string_view name) const {
  const std::string& root = root_.native();
  std::string out;
  out.reserve(root.size() + 7 + name.size());
  out.append(root).append(1, '/').append(name.substr(0, 2)).append(1, '/').append(name.substr(2, 2));
  out.append(1, '/').append(name);
  return out;
}

Status BlobStore::seal_into(int fd, const std::string& file, std::string_view name, std::string_view plain,
                            const std::uint8_t* nonce) const {
  const Error failed("не удалось зашифровать блоб");
  // A working copy of the key for the cipher call, wiped on every path.
  std::array<std::uint8_t, 32> key = key_;
  struct Wipe {
    std::array<std::uint8_t, 32>& k;
    ~Wipe() { OPENSSL_cleanse(k.data(), k.size()); }
  } wipe{key};
  CipherCtx c;
  int len = 0;
  if (!c.ctx || EVP_EncryptInit_ex2(c.ctx, chacha20_poly1305(), key.data(), nonce, nullptr) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes_of(name), static_cast<int>(name.size())) != 1)
    return failed;
  WP_TRY(write_all(fd, file, nonce, kNonceSize));
  // The ciphertext goes out a slice at a time: a large content is not held a second time.
  constexpr std::size_t kSlice = 1 << 20;
  std::vector<unsigned char> cipher(std::min(kSlice, plain.size()) + kTagSize);
  std::size_t written = 0;
  for (std::size_t off = 0; off < plain.size(); off += kSlice) {
    const std::size_t n = std::min(kSlice, plain.size() - off);
    if (EVP_EncryptUpdate(c.ctx, cipher.data(), &len, bytes_of(plain) + off, static_cast<int>(n)) != 1) return failed;
    WP_TRY(write_all(fd, file, cipher.data(), static_cast<std::size_t>(len)));
    written += static_cast<std::size_t>(len);
  }
  if (EVP_EncryptFinal_ex(c.ctx, cipher.data(), &len) != 1) return failed;
  WP_TRY(write_all(fd, file, cipher.data(), static_cast<std::size_t>(len)));
  written += static_cast<std::size_t>(len);
  std::array<unsigned char, kTagSize> tag{};
  if (written != plain.size() || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, tag.data()) != 1)
    return failed;
  return write_all(fd, file, tag.data(), kTagSize);
}

Status BlobStore::open_in_place(std::string_view name, const std::uint8_t* nonce, std::uint8_t* data,
                                std::size_t size, const std::uint8_t* tag) const {
  CipherCtx c;
  int len = 0;
  if (!c.ctx || EVP_DecryptInit_ex2(c.ctx, chacha20_poly1305(), key_.data(), nonce, nullptr) != 1 ||
      EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes_of(name), static_cast<int>(name.size())) != 1)
    return Error(kDecryptFailed);
  std::size_t done = 0;
  // The cipher takes int lengths: large contents go in slices. A stream cipher decrypts in place.
  constexpr std::size_t kSlice = 1 << 30;
  for (std::size_t off = 0; off < size; off += kSlice) {
    std::size_t n = std::min(kSlice, size - off);
    if (EVP_DecryptUpdate(c.ctx, data + done, &len, data + off, static_cast<int>(n)) != 1) return Error(kDecryptFailed);
    done += static_cast<std::size_t>(len);
  }
  std::array<std::uint8_t, kTagSize> expected{};
  std::copy(tag, tag + kTagSize, expected.begin());
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, expected.data()) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, data + done, &len) != 1) {
    OPENSSL_cleanse(data, size);
    return Error(kDecryptFailed);
  }
  return {};
}

Result<std::string> BlobStore::decrypt(std::string_view name, std::string_view file_bytes) const {
  if (file_bytes.size() < kNonceSize) return Error("блоб повреждён: нет nonce");
  if (file_bytes.size() < kNonceSize + kTagSize) return Error(kDecryptFailed);
  const std::size_t size = file_bytes.size() - kNonceSize - kTagSize;
  std::string plain(file_bytes.substr(kNonceSize, size));
  auto* data = reinterpret_cast<std::uint8_t*>(plain.data());
  WP_TRY(open_in_place(name, bytes_of(file_bytes), data, size, bytes_of(file_bytes) + kNonceSize + size));
  return plain;
}

Result<std::optional<std::string>> BlobStore::read_if_exists(std::string_view name, const std::string& path) const {
  // The file is read into one buffer and decrypted where it lies: a blob costs one allocation of
  // its size and one pass of the cipher, however large it is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return util::io_error("не удалось открыть", path, errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return util::io_error("не удалось прочитать", path, errno);
  const auto file_size = static_cast<std::size_t>(st.st_size);
  if (file_size < kNonceSize) return Error("блоб повреждён: нет nonce");
  if (file_size < kNonceSize + kTagSize) return Error(kDecryptFailed);
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::string body(file_size - kNonceSize, '\0');
  auto read_at = [&](void* into, std::size_t n, off_t at) -> Status {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, static_cast<char*>(into) + got, n - got, at + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return util::io_error("не удалось прочитать", path, errno);
      if (r == 0) return Error(kDecryptFailed);  // cut short since its size was taken
      got += static_cast<std::size_t>(r);
    }
    return {};
  };
  WP_TRY(read_at(nonce.data(), kNonceSize, 0));
  WP_TRY(read_at(body.data(), body.size(), static_cast<off_t>(kNonceSize)));
  const std::size_t size = body.size() - kTagSize;
  auto* data = reinterpret_cast<std::uint8_t*>(body.data());
  WP_TRY(open_in_place(name, nonce.data(), data, size, data + size));
  body.resize(size);
  return std::optional<std::string>(std::move(body));
}

std::vector<Result<std::string>> BlobStore::Unflushed::results() const {
  std::vector<Result<std::string>> out;
  out.reserve(item_of_content_.size());
  for (std::size_t item : item_of_content_) {
    if (item_status_[item].ok()) {
      out.emplace_back(item_names_[item]);
    } else {
      out.emplace_back(item_status_[item].error());
    }
  }
  return out;
}

void BlobStore::Unflushed::append(Unflushed&& other) {
  const std::size_t offset = item_names_.size();
  for (std::string& name : other.item_names_) item_names_.push_back(std::move(name));
  for (Status& status : other.item_status_) item_status_.push_back(std::move(status));
  for (std::size_t item : other.item_of_content_) item_of_content_.push_back(item + offset);
  const std::size_t content_offset = item_of_content_.size() - other.item_of_content_.size();
  for (std::size_t content : other.content_of_item_) content_of_item_.push_back(content + content_offset);
  auto take_waiting = [offset](Waiting& mine, const Waiting& theirs) {
    for (const auto& [path, items] : theirs)
      for (std::size_t item : items) mine[path].push_back(item + offset);
  };
  take_waiting(files_, other.files_);
  take_waiting(folders_, other.folders_);
  other = Unflushed();
}

Status BlobStore::write(const std::string& name, std::string_view plain) const {
  if (!is_blob_name(name)) return Error("недопустимое имя блоба");
  Unflushed batch;
  batch.item_names_.push_back(name);
  batch.item_status_.emplace_back();
  batch.item_of_content_.push_back(0);
  batch.content_of_item_.push_back(0);
  std::array<std::uint8_t, kNonceSize> nonce{};
  if (RAND_bytes(nonce.data(), kNonceSize) != 1) return Error("не удалось зашифровать блоб");
  {
    std::lock_guard lock(name_lock(name));
    WP_TRY(write_item(name, plain, nonce.data(), /*replace=*/true, 0, batch));
  }
  flush(batch);
  return batch.item_status_[0];
}

Status BlobStore::prepare_folders(const std::string& leaf, std::size_t item, Unflushed& batch) const {
  const std::string middle = parent_of(leaf);
  // Each folder made (or not known to be flushed into its parent) needs that parent flushed.
  // In a store in use only the leaf is missing: one mkdir, and the chain only when that fails.
  bool made_root = false, made_middle = false, made_leaf = ::mkdir(leaf.c_str(), 0700) == 0;
  if (!made_leaf && errno != EEXIST) {
    made_root = WP_TRY(make_folder(root_.native()));
    made_middle = WP_TRY(make_folder(middle));
    made_leaf = WP_TRY(make_folder(leaf));
  }
  if (made_root) batch.folders_[root_.parent_path().native()].push_back(item);
  if (made_middle || !durable_folders().contains(middle)) batch.folders_[root_.native()].push_back(item);
  if (made_leaf || !durable_folders().contains(leaf)) batch.folders_[middle].push_back(item);
  return {};
}

void BlobStore::note_unflushed_folders(const std::string& leaf, std::size_t item, Unflushed& batch) const {
  const std::string middle = parent_of(leaf);
  if (!durable_folders().contains(middle)) batch.folders_[root_.native()].push_back(item);
  if (!durable_folders().contains(leaf)) batch.folders_[middle].push_back(item);
}

Status BlobStore::write_item(const std::string& name, std::string_view plain, const std::uint8_t* nonce,
                             bool replace, std::size_t item, Unflushed& batch) const {
  const std::string target = file_of(name);
  const std::string leaf = parent_of(target);
  // The file found or written here may not be on the disk yet (another writer's batch, a process
  // that ended early), nor its entry in the folder: both wait for the flush.
  batch.files_[target].push_back(item);
  batch.folders_[leaf].push_back(item);
  const std::string temp = target + ".tmp";
  // A temporary file that was not renamed into place goes with the failure (a full disk would
  // otherwise leave one behind for every message the sync tried).
  struct Closer {
    int fd = -1;
    const std::string* made = nullptr;
    ~Closer() {
      if (fd >= 0) ::close(fd);
      if (made) ::unlink(made->c_str());
    }
  } closer;
  // The temporary file is made first: when its folder is missing, so is any file of the name, and
  // the folders are made without looking for one. A new file gets its mode from O_CREAT.
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  bool folder_was_missing = false;
  closer.fd = ::open(temp.c_str(), kCreate, 0600);
  if (closer.fd < 0 && errno == ENOENT) {
    folder_was_missing = true;
    WP_TRY(prepare_folders(leaf, item, batch));
    closer.fd = ::open(temp.c_str(), kCreate, 0600);
  } else {
    note_unflushed_folders(leaf, item, batch);
  }
  if (closer.fd < 0 && errno == EEXIST) {
    // Left behind by an earlier failure: taken over, its mode set again (O_CREAT's does not apply).
    closer.fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (closer.fd >= 0) closer.made = &temp;
    if (closer.fd >= 0 && ::fchmod(closer.fd, 0600) != 0) return util::io_error("не удалось задать права", temp, errno);
  }
  if (closer.fd < 0) return util::io_error("не удалось создать", temp, errno);
  closer.made = &temp;
  // An existing file is trusted only if it decrypts: a torn or foreign file is replaced.
  if (!replace && !folder_was_missing) {
    if (auto existing = read_if_exists(name, target); existing.ok() && *existing) return {};
  }
  WP_TRY(seal_into(closer.fd, temp, name, plain, nonce));
  if (::close(std::exchange(closer.fd, -1)) != 0) return util::io_error("не удалось закрыть", temp, errno);
  if (std::rename(temp.c_str(), target.c_str()) != 0) return util::io_error("не удалось переименовать", temp, errno);
  closer.made = nullptr;
  return {};
}

BlobStore::Unflushed BlobStore::write_unflushed(std::span<const std::string_view> plains) const {
  Unflushed batch = prepare(plains);
  write_prepared(batch, plains);
  return batch;
}

BlobStore::Unflushed BlobStore::prepare(std::span<const std::string_view> plains) const {
  Unflushed batch;
  std::unordered_map<std::string, std::size_t> item_of;
  batch.item_of_content_.reserve(plains.size());
  for (std::size_t content = 0; content < plains.size(); ++content) {
    std::string name = util::sha256_hex(plains[content]);
    auto [it, fresh] = item_of.emplace(name, batch.item_names_.size());
    if (fresh) {
      batch.item_names_.push_back(std::move(name));
      batch.content_of_item_.push_back(content);
    }
    batch.item_of_content_.push_back(it->second);
  }
  batch.item_status_.resize(batch.item_names_.size());
  return batch;
}

void BlobStore::write_prepared(Unflushed& batch, std::span<const std::string_view> plains) const {
  const std::size_t items = batch.item_names_.size();
  // The nonces of the batch in one draw: the generator checks for a fork on every call.
  std::vector<std::uint8_t> nonces(items * kNonceSize);
  if (items != 0 && RAND_bytes(nonces.data(), static_cast<int>(nonces.size())) != 1) {
    for (Status& s : batch.item_status_) s = Error("не удалось зашифровать блоб");
    return;
  }
  for (std::size_t item = 0; item < items; ++item) {
    // One name's lock at a time: equal contents written at once must not interleave in the
    // shared temporary file.
    const std::string& name = batch.item_names_[item];
    std::lock_guard lock(name_lock(name));
    batch.item_status_[item] = write_item(name, plains[batch.content_of_item_[item]], nonces.data() + item * kNonceSize,
                                          /*replace=*/false, item, batch);
  }
  OPENSSL_cleanse(nonces.data(), nonces.size());
}

void BlobStore::flush(Unflushed& batch) const {
  auto fail = [&batch](const std::vector<std::size_t>& items, const Status& error) {
    for (std::size_t item : items)
      if (batch.item_status_[item].ok()) batch.item_status_[item] = error;
  };
  // Past a handful of flushes one flush of the whole file system is far cheaper than one per
  // file and folder (each is a journal commit and a disk flush).
  if (batch.files_.size() + batch.folders_.size() >= kWholeFlushAt) {
    Status flushed = util::sync_file_system(root_);
    if (!flushed.ok())
      for (Status& s : batch.item_status_)
        if (s.ok()) s = flushed;
  } else {
    // Files before folders: an entry must not outlast a crash that its file's content does not.
    for (const auto& [file, waiting] : batch.files_) {
      bool written = false;
      for (std::size_t item : waiting) written = written || batch.item_status_[item].ok();
      if (!written) continue;
      if (Status synced = util::sync_file(file); !synced.ok()) fail(waiting, synced);
    }
    for (const auto& [folder, waiting] : batch.folders_) {
      if (Status synced = util::sync_folder(folder); !synced.ok()) fail(waiting, synced);
    }
  }
  batch.files_.clear();
  batch.folders_.clear();
  for (std::size_t item = 0; item < batch.item_names_.size(); ++item) {
    if (!batch.item_status_[item].ok()) continue;
    const std::string leaf = parent_of(file_of(batch.item_names_[item]));
    durable_folders().add(parent_of(leaf));
    durable_folders().add(leaf);
  }
}

Result<std::string> BlobStore::put(std::string_view plain) const {
  auto names = put_batch(std::span<const std::string_view>(&plain, 1));
  return std::move(names[0]);
}

std::vector<Result<std::string>> BlobStore::put_batch(std::span<const std::string_view> plains) const {
  Unflushed batch = write_unflushed(plains);
  flush(batch);
  return batch.results();
}

Status BlobStore::remove(std::string_view name) const {
  if (!is_blob_name(name)) return Error("недопустимое имя блоба");
  const std::string path = file_of(name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return util::io_error("не удалось удалить", path, errno);
  return {};
}

Status BlobStore::holds(std::string_view name) const {
  if (!is_blob_name(name)) return Error("недопустимое имя блоба");
  const std::string path = file_of(name);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return {};
  if (errno == ENOENT || errno == ENOTDIR) return Error(ErrorKind::not_found, "нет файла блоба " + path);
  return util::io_error("не удалось проверить", path, errno);
}

Result<std::string> BlobStore::read(std::string_view name) const {
  if (!is_blob_name(name)) return Error("недопустимое имя блоба");
  const std::string path = file_of(name);
  auto plain = WP_TRY(read_if_exists(name, path));
  if (!plain) return util::io_error("не удалось открыть", path, ENOENT);
  return std::move(*plain);
}

}  // namespace wrenpost::blob
