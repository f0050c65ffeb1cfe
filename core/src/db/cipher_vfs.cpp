#include "db/cipher_vfs.h"

#include <malloc.h>
#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/cipher_vfs_internal.h"
#include "db/page_codec.h"
#include "db/parallel_parts.h"
#include "db/spilled_pages.h"
#include "util/encoding.h"
#include "util/log.h"

namespace wrenpost::db::cipher {

namespace {

constexpr std::string_view kLogTarget = "wrenpost_core::db";

// ---- The zeroing allocator ------------------------------------------------------------------
// SQLite's memory goes through these; once cipher_memory_security is on, every freed block is
// wiped first, so page images and key material do not linger in freed memory.

std::atomic<bool> g_memory_security{false};

void* zero_malloc(int n) { return std::malloc(static_cast<std::size_t>(n)); }

void zero_free(void* p) {
  if (p == nullptr) return;
  // explicit_bzero wipes with the vectorised memset (OPENSSL_cleanse stores 8 bytes at a time),
  // and like it is never optimised away.
  if (g_memory_security.load(std::memory_order_relaxed)) explicit_bzero(p, malloc_usable_size(p));
  std::free(p);
}

void* zero_realloc(void* p, int n) {
  const auto wanted = static_cast<std::size_t>(n);
  if (!g_memory_security.load(std::memory_order_relaxed)) return std::realloc(p, wanted);
  // A block that already holds the size stays (its whole length is wiped when it is freed); one
  // that must move is copied and wiped, so it grows geometrically to keep that rare: SQLite asks
  // the block's real size and uses the slack.
  const std::size_t old = p != nullptr ? malloc_usable_size(p) : 0;
  if (p != nullptr && wanted <= old) return p;
  constexpr std::size_t kMaxSlack = 1 << 20;
  const std::size_t doubled = 2 * old;
  const std::size_t size = doubled > wanted && doubled - wanted <= kMaxSlack ? doubled : wanted;
  void* fresh = std::malloc(size);
  if (fresh == nullptr) return nullptr;
  if (p != nullptr) {
    std::memcpy(fresh, p, old);
    zero_free(p);
  }
  return fresh;
}

int zero_size(void* p) { return p ? static_cast<int>(malloc_usable_size(p)) : 0; }
int zero_roundup(int n) { return (n + 7) & ~7; }
int zero_init(void*) { return SQLITE_OK; }
void zero_shutdown(void*) {}

bool install_zeroing_allocator() {
  static sqlite3_mem_methods methods = {zero_malloc, zero_free,     zero_realloc, zero_size,
                                        zero_roundup, zero_init,    zero_shutdown, nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

// Installed before main(): SQLITE_CONFIG_MALLOC only works before SQLite starts.
const bool g_allocator_installed = install_zeroing_allocator();

// ---- Shared state of one database -----------------------------------------------------------

std::atomic<int> g_keyed_open{0};

struct FileImpl;

struct KeyState {
  std::optional<KeySpec> key;
  std::unique_ptr<PageCodec> codec;
  bool bad_key = false;
  sqlite3_file* main_real = nullptr;  // the main file, to read the salt
  bool counted = false;               // counted in g_keyed_open
  // Changes whenever this connection takes or gives up the WAL write lock: what it remembers of
  // the WAL between its own frame writes holds only while that lock is held throughout.
  std::uint64_t write_lock_epoch = 0;
  FileImpl* wal = nullptr;             // this connection's WAL while it is open
  sqlite3_file* wal_file = nullptr;    // and the same file as SQLite holds it
  // The wal-index header as SQLite last wrote it and as it was then published (see
  // store_fresh_header); SQLite's private copy is the former while `private_header_stale`.
  bool read_lock_held = false;
  bool write_lock_held = false;
  bool private_header_stale = false;
  std::array<std::uint8_t, 48> sqlite_header{};
  std::array<std::uint8_t, 48> published_header{};
  // The first copy of the shared header holds SQLite's own header for a moment (see
  // settle_shared_header); the second already holds the published one.
  bool first_copy_lent = false;
  std::uint8_t* lent_region = nullptr;
  // Under the current write lock: a header was written (and whether SQLite's private copy then
  // differs from the published one), the first copy was lent at the lock.
  bool header_written = false;
  bool private_differs = false;
  bool lent_at_lock = false;
  // The write lock went without a header written after a lend was settled: a commit of nothing
  // (SQLite's copy still its own) or a rollback (reloaded from the shared one).
  bool empty_commit_possible = false;
  // Codecs of their own for the helper threads that encrypt queued WAL frames.
  std::vector<std::unique_ptr<PageCodec>> part_codecs;

  ~KeyState() {
    if (counted) g_keyed_open.fetch_sub(1);
  }
};

// Main files by the file name pointer SQLite hands to xOpen: the journal's and WAL's names live in
// the same allocation, so sqlite3_filename_database() gives that pointer back for them.
std::mutex g_registry_mutex;
std::unordered_map<const char*, std::weak_ptr<KeyState>> g_registry;

// Keys handed to VACUUM INTO through a one-shot token in the output file's URI.
std::map<std::string, KeySpec> g_pending_keys;

std::uint32_t get_be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Derives the codec at the first page access. An existing file's page 1 must authenticate under
// the key; otherwise the key is wrong (or the file foreign) and every access answers NOTADB.
int ensure_codec(KeyState& state) {
  if (state.codec) return SQLITE_OK;
  if (!state.key || state.bad_key) return SQLITE_NOTADB;
  sqlite3_int64 size = 0;
  int rc = state.main_real->pMethods->xFileSize(state.main_real, &size);
  if (rc != SQLITE_OK) return rc;
  Salt salt{};
  std::uint8_t page1[kPageSize];
  if (size == 0) {
    if (state.key->kind() == KeySpec::Kind::raw_with_salt) {
      salt = state.key->salt();
    } else {
      auto fresh = random_salt();
      if (!fresh.ok()) return SQLITE_IOERR;
      salt = *fresh;
    }
  } else {
    if (size < static_cast<sqlite3_int64>(kPageSize)) return SQLITE_NOTADB;
    rc = state.main_real->pMethods->xRead(state.main_real, page1, kPageSize, 0);
    if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_NOTADB : rc;
    if (state.key->kind() == KeySpec::Kind::raw_with_salt)
      salt = state.key->salt();
    else
      std::memcpy(salt.data(), page1, kSaltSize);
  }
  auto codec = PageCodec::derive(*state.key, salt);
  if (!codec.ok()) return SQLITE_IOERR;
  if (size > 0 && !(*codec)->verify(1, page1)) {
    state.bad_key = true;
    return SQLITE_NOTADB;
  }
  state.codec = std::move(codec).value();
  return SQLITE_OK;
}

int set_key(KeyState& state, const KeySpec& key, std::string* error) {
  if (state.key) {
    if (state.key->same_as(key)) return SQLITE_OK;
    if (state.codec) {
      *error = "the database is already keyed";
      return SQLITE_ERROR;
    }
  }
  state.key = key;
  state.bad_key = false;
  if (!state.counted) {
    state.counted = true;
    g_keyed_open.fetch_add(1);
  }
  return SQLITE_OK;
}

// ---- Files ----------------------------------------------------------------------------------

// 32 MiB, as much as the store's own page cache, held only while a transaction larger than that
// cache runs.
constexpr std::size_t kSpilledPagesKept = 8192;

enum class Kind { main, wal, journal, plain };

struct FileImpl {
  Kind kind = Kind::plain;
  std::shared_ptr<KeyState> state;
  const char* registry_name = nullptr;  // main files: their registry entry
  std::uint8_t scratch[kPageSize + 24 + 8];
  std::uint8_t plain[kPageSize];

  // WAL: a frame header waiting for its page (see wal_write).
  bool header_pending = false;
  sqlite3_int64 header_offset = 0;
  std::uint8_t header[24];
  sqlite3_int64 last_full_frame_read = -1;
  // WAL writes: the file's header and the checksum last stored, so appending a frame does not
  // read them back (valid while write_lock_epoch is unchanged).
  bool written_valid = false;
  std::uint64_t written_epoch = 0;
  bool header_known = false;
  std::array<std::uint8_t, 32> wal_header{};
  sqlite3_int64 last_header_offset = -1;
  std::uint32_t last_cksum[2] = {0, 0};
  // WAL writes: where the frames this connection stored under its current write lock begin
  // (valid while txn_epoch is the write_lock_epoch). A commit that rewrote some of them in place
  // reads them all back to redo their checksums; they are handed back without a second check.
  sqlite3_int64 txn_first_frame = -1;
  std::uint64_t txn_epoch = 0;
  std::vector<std::uint32_t> txn_pgnos;  // the page of each of those frames, from txn_first_frame on
  // WAL: new frames held back so that their pages are encrypted on several threads and stored
  // in one write (see wal_queue_frame): the frames start at queue_offset; each holds SQLite's
  // header until the queue is flushed, the pages wait in queue_plain.
  sqlite3_int64 queue_offset = -1;
  std::size_t queued = 0;
  std::vector<std::uint8_t> queue_frames;
  std::vector<std::uint8_t> queue_plain;
  // WAL: pages of frames already stored that SQLite writes again in place, held back likewise and
  // encrypted with the queue.
  struct Rewrite {
    sqlite3_int64 frame_off;
    std::uint32_t pgno;
  };
  std::vector<Rewrite> rewrites;
  std::vector<std::uint8_t> rewrite_plain;
  std::vector<std::uint8_t> rewrite_cipher;
  // WAL: the plaintext of frames this connection stored before its commit under the current write
  // lock (a transaction larger than the page cache spills pages and soon reads them back), so
  // those reads skip decrypting and authenticating what it wrote a moment ago. Dropped with the
  // write lock.
  SpilledPages spilled{kSpilledPagesKept};

  // Journal: the page number just written, and the checksum adjustment of the record page.
  sqlite3_int64 jrnl_pgno_offset = -1;
  std::uint32_t jrnl_pgno = 0;
  sqlite3_int64 jrnl_cksum_offset = -1;
  std::uint32_t jrnl_cksum_delta = 0;
  sqlite3_int64 jrnl_read_cksum_offset = -1;
  std::uint32_t jrnl_read_cksum = 0;
};

struct CipherFile {
  sqlite3_file base;
  FileImpl* impl;
};

constexpr int round8(int n) { return (n + 7) & ~7; }

sqlite3_vfs* g_real_vfs = nullptr;
sqlite3_vfs g_vfs;

sqlite3_file* real_of(sqlite3_file* f) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + round8(sizeof(CipherFile)));
}
FileImpl& impl_of(sqlite3_file* f) { return *reinterpret_cast<CipherFile*>(f)->impl; }

bool keyed(const FileImpl& impl) { return impl.state && impl.state->key.has_value(); }

int real_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xRead(r, buf, amt, off);
}
int real_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xWrite(r, buf, amt, off);
}

// ---- Main file ------------------------------------------------------------------------------

// Reads one page of the main file and hands back its plaintext.
int main_read_page(sqlite3_file* f, std::uint32_t pgno, std::uint8_t* out, bool* beyond_end) {
  FileImpl& impl = impl_of(f);
  *beyond_end = false;
  int rc = real_read(f, impl.scratch, kPageSize, static_cast<sqlite3_int64>(pgno - 1) * kPageSize);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    // SQLite zero-fills short reads; a page that is not there at all reads as zeros.
    if (!all_zero(impl.scratch, kPageSize)) return SQLITE_CORRUPT;
    std::memset(out, 0, kPageSize);
    *beyond_end = true;
    return SQLITE_OK;
  }
  if (rc != SQLITE_OK) return rc;
  if (!impl.state->codec->decrypt(pgno, impl.scratch, out)) return pgno == 1 ? SQLITE_NOTADB : SQLITE_CORRUPT;
  return SQLITE_OK;
}

int main_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  FileImpl& impl = impl_of(f);
  if (!keyed(impl)) {
    // SQLite reads the header once at open, before any key can exist: give it nothing to trust.
    if (off == 0 && amt <= 100) {
      std::memset(buf, 0, static_cast<std::size_t>(amt));
      return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_NOTADB;
  }
  int rc = ensure_codec(*impl.state);
  if (rc != SQLITE_OK) return rc;
  auto* out = static_cast<std::uint8_t*>(buf);
  bool any_beyond = false;
  sqlite3_int64 pos = off;
  sqlite3_int64 end = off + amt;
  while (pos < end) {
    auto pgno = static_cast<std::uint32_t>(pos / kPageSize + 1);
    sqlite3_int64 page_start = static_cast<sqlite3_int64>(pgno - 1) * kPageSize;
    std::size_t in_page = static_cast<std::size_t>(pos - page_start);
    std::size_t take = std::min<sqlite3_int64>(kPageSize - in_page, end - pos);
    bool beyond = false;
    if (in_page == 0 && take == kPageSize) {
      rc = main_read_page(f, pgno, out + (pos - off), &beyond);
    } else {
      rc = main_read_page(f, pgno, impl.plain, &beyond);
      if (rc == SQLITE_OK) std::memcpy(out + (pos - off), impl.plain + in_page, take);
    }
    if (rc != SQLITE_OK) return rc;
    any_beyond = any_beyond || beyond;
    pos += static_cast<sqlite3_int64>(take);
  }
  return any_beyond ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

int main_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  FileImpl& impl = impl_of(f);
  if (!keyed(impl)) return SQLITE_NOTADB;
  int rc = ensure_codec(*impl.state);
  if (rc != SQLITE_OK) return rc;
  if (amt != static_cast<int>(kPageSize) || off % static_cast<sqlite3_int64>(kPageSize) != 0) {
    log::error(kLogTarget, "encrypted database write refused: not a whole 4096-byte page");
    return SQLITE_IOERR_WRITE;
  }
  auto pgno = static_cast<std::uint32_t>(off / kPageSize + 1);
  const auto* plain = static_cast<const std::uint8_t*>(buf);
  if (pgno == 1) {
    // Page size 4096 and 80 reserved bytes, or the page cannot carry its IV and HMAC.
    if (get_be32(plain + 16) >> 16 != kPageSize || plain[20] != kReserve) {
      log::error(kLogTarget, "encrypted database write refused: page 1 without 80 reserved bytes");
      return SQLITE_IOERR_WRITE;
    }
  }
  if (!impl.state->codec->encrypt(pgno, plain, impl.scratch)) return SQLITE_IOERR_WRITE;
  return real_write(f, impl.scratch, kPageSize, off);
}

// ---- WAL ------------------------------------------------------------------------------------
// The WAL header and frame headers stay plain; each frame's page is encrypted like a page of the
// main file, and the frame checksums cover the ciphertext (SQLite computes them over plaintext,
// so they are recomputed here). Where SQLite reads whole frames back (recovery, and the pass that
// redoes a commit's checksums) it gets them as stored: it uses their pages only for the checksum
// chain, which then is the stored one.

constexpr sqlite3_int64 kWalHeaderSize = 32;
constexpr sqlite3_int64 kFrameHeaderSize = 24;
constexpr sqlite3_int64 kFrameSize = kFrameHeaderSize + static_cast<sqlite3_int64>(kPageSize);

void wal_checksum(bool big_endian, const std::uint8_t* data, std::size_t n, std::uint32_t s[2]) {
  std::uint32_t s1 = s[0], s2 = s[1];
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint32_t a, b;
    if (big_endian) {
      a = get_be32(data + i);
      b = get_be32(data + i + 4);
    } else {
      std::memcpy(&a, data + i, 4);
      std::memcpy(&b, data + i + 4, 4);
    }
    s1 += a + s2;
    s2 += b + s1;
  }
  s[0] = s1;
  s[1] = s2;
}

struct WalHeader {
  bool big_endian = false;
  std::uint8_t salt[8];
  std::uint32_t cksum[2];
};

void parse_wal_header(const std::uint8_t* raw, WalHeader* h) {
  h->big_endian = (get_be32(raw) & 1) != 0;
  std::memcpy(h->salt, raw + 16, 8);
  h->cksum[0] = get_be32(raw + 24);
  h->cksum[1] = get_be32(raw + 28);
}

int read_wal_header(sqlite3_file* f, WalHeader* h) {
  std::uint8_t raw[kWalHeaderSize];
  int rc = real_read(f, raw, kWalHeaderSize, 0);
  if (rc != SQLITE_OK) return rc;
  parse_wal_header(raw, h);
  return SQLITE_OK;
}

// The stored (ciphertext) checksum that the frame at `frame_off` chains from.
int wal_previous_cksum(sqlite3_file* f, sqlite3_int64 frame_off, const WalHeader& h, std::uint32_t out[2]) {
  if (frame_off == kWalHeaderSize) {
    out[0] = h.cksum[0];
    out[1] = h.cksum[1];
    return SQLITE_OK;
  }
  std::uint8_t raw[8];
  int rc = real_read(f, raw, 8, frame_off - kFrameSize + 16);
  if (rc != SQLITE_OK) return rc;
  out[0] = get_be32(raw);
  out[1] = get_be32(raw + 4);
  return SQLITE_OK;
}

// Puts into a frame header the checksum that covers the frame's ciphertext, chained from the
// previous frame as stored. While this connection holds the write lock nobody else writes the WAL,
// so the header and the checksum it last stored are taken from memory instead of read back.
int wal_chain_header(sqlite3_file* f, sqlite3_int64 frame_off, std::uint8_t* header, const std::uint8_t* cipher,
                     std::uint32_t s[2]) {
  FileImpl& impl = impl_of(f);
  if (!impl.written_valid || impl.written_epoch != impl.state->write_lock_epoch) {
    impl.written_valid = true;
    impl.written_epoch = impl.state->write_lock_epoch;
    impl.header_known = false;
    impl.last_header_offset = -1;
  }
  int rc = SQLITE_OK;
  if (!impl.header_known) {
    rc = real_read(f, impl.wal_header.data(), kWalHeaderSize, 0);
    if (rc != SQLITE_OK) return rc;
    impl.header_known = true;
  }
  WalHeader h;
  parse_wal_header(impl.wal_header.data(), &h);
  if (frame_off != kWalHeaderSize && impl.last_header_offset == frame_off - kFrameSize) {
    s[0] = impl.last_cksum[0];
    s[1] = impl.last_cksum[1];
  } else {
    rc = wal_previous_cksum(f, frame_off, h, s);
    if (rc != SQLITE_OK) return rc;
  }
  wal_checksum(h.big_endian, header, 8, s);
  wal_checksum(h.big_endian, cipher, kPageSize, s);
  put_be32(header + 16, s[0]);
  put_be32(header + 20, s[1]);
  impl.last_header_offset = -1;
  return SQLITE_OK;
}

// Remembers the checksum of the frame header just stored, for the next frame to chain from.
void wal_note_header(sqlite3_file* f, sqlite3_int64 frame_off, const std::uint32_t s[2]) {
  FileImpl& impl = impl_of(f);
  impl.last_header_offset = frame_off;
  impl.last_cksum[0] = s[0];
  impl.last_cksum[1] = s[1];
}

// Writes a frame header for a page already stored.
int wal_finish_header(sqlite3_file* f, sqlite3_int64 frame_off, std::uint8_t* header, const std::uint8_t* cipher) {
  std::uint32_t s[2];
  int rc = wal_chain_header(f, frame_off, header, cipher, s);
  if (rc != SQLITE_OK) return rc;
  rc = real_write(f, header, kFrameHeaderSize, frame_off);
  if (rc != SQLITE_OK) return rc;
  wal_note_header(f, frame_off, s);
  return SQLITE_OK;
}

int wal_flush_queue(sqlite3_file* f);

// A header written without its page (SQLite rewriting checksums): the page is already on disk.
int wal_flush_pending(sqlite3_file* f) {
  FileImpl& impl = impl_of(f);
  if (!impl.header_pending) return SQLITE_OK;
  int queue_rc = wal_flush_queue(f);
  if (queue_rc != SQLITE_OK) return queue_rc;
  impl.header_pending = false;
  std::uint8_t cipher[kPageSize];
  int rc = real_read(f, cipher, kPageSize, impl.header_offset + kFrameHeaderSize);
  if (rc != SQLITE_OK) return rc;
  return wal_finish_header(f, impl.header_offset, impl.header, cipher);
}

// ---- Queued frames ----
// A commit writes a frame per changed page, each encrypted and authenticated (about 10 us of
// work per page). New frames are held back and their pages encrypted on a few threads at once;
// the checksum chain over the ciphertext is then computed in order and the frames are stored in
// one write. A transaction larger than the page cache also writes pages again in place, into
// frames it stored before: those wait beside the queue and are encrypted with it. Held-back
// frames are never seen by another connection: a commit frame (it carries the database size)
// flushes them before SQLite publishes the commit in the WAL index, any other access to the WAL
// flushes them first, except a page read, which this connection answers from what it holds back
// (the plaintext SQLite wrote a moment ago) or reads from the file as stored; and when the write
// lock is released without a commit (a rolled-back transaction) they are dropped.

constexpr std::size_t kQueueFrames = 64;
// Twice as many parts as threads, so that whoever is free takes the rest when one is slow.
constexpr std::size_t kFramesPerPart = 8;

void wal_drop_queue(FileImpl& impl) {
  impl.queued = 0;
  impl.queue_offset = -1;
  impl.rewrites.clear();
}

void wal_drop_spilled(FileImpl& impl) { impl.spilled.clear(); }

// A frame written by the write transaction still open (its write lock not given up since).
bool in_current_transaction(const FileImpl& impl, sqlite3_int64 frame_off) {
  return impl.txn_first_frame >= 0 && impl.txn_epoch == impl.state->write_lock_epoch &&
         frame_off >= impl.txn_first_frame;
}

// Keeps the plaintext of a frame just stored in the open transaction.
void wal_keep_spilled(FileImpl& impl, sqlite3_int64 frame_off, const std::uint8_t* page) {
  if (!in_current_transaction(impl, frame_off)) return;
  impl.spilled.put(static_cast<std::size_t>((frame_off - impl.txn_first_frame) / kFrameSize), page);
}

// The plaintext kept for a stored frame of the open transaction, or nullptr.
const std::uint8_t* wal_spilled_page(const FileImpl& impl, sqlite3_int64 frame_off) {
  if (impl.spilled.empty() || !in_current_transaction(impl, frame_off)) return nullptr;
  return impl.spilled.get(static_cast<std::size_t>((frame_off - impl.txn_first_frame) / kFrameSize));
}

int wal_encrypt_queue(FileImpl& impl) {
  KeyState& state = *impl.state;
  const std::size_t queued = impl.queued;
  const std::size_t n = queued + impl.rewrites.size();
  const std::size_t parts = std::min(2 * parallel_width(), (n + kFramesPerPart - 1) / kFramesPerPart);
  while (state.part_codecs.size() + 1 < parts) {
    auto codec = state.codec->clone();
    if (!codec.ok()) return SQLITE_IOERR_WRITE;
    state.part_codecs.push_back(std::move(codec).value());
  }
  std::atomic<bool> failed{false};
  run_parts(parts, [&](std::size_t part) {
    PageCodec& codec = part == 0 ? *state.codec : *state.part_codecs[part - 1];
    for (std::size_t i = part * n / parts; i < (part + 1) * n / parts; ++i) {
      bool done = false;
      if (i < queued) {
        std::uint8_t* frame = impl.queue_frames.data() + i * kFrameSize;
        done = codec.encrypt(get_be32(frame), impl.queue_plain.data() + i * kPageSize, frame + kFrameHeaderSize);
      } else {
        const std::size_t r = i - queued;
        done = codec.encrypt(impl.rewrites[r].pgno, impl.rewrite_plain.data() + r * kPageSize,
                             impl.rewrite_cipher.data() + r * kPageSize);
      }
      if (!done) failed.store(true);
    }
  });
  return failed.load() ? SQLITE_IOERR_WRITE : SQLITE_OK;
}

int wal_flush_queue(sqlite3_file* f) {
  FileImpl& impl = impl_of(f);
  if (impl.queued == 0 && impl.rewrites.empty()) return SQLITE_OK;
  int rc = wal_encrypt_queue(impl);
  for (std::size_t r = 0; r < impl.rewrites.size() && rc == SQLITE_OK; ++r)
    rc = real_write(f, impl.rewrite_cipher.data() + r * kPageSize, static_cast<int>(kPageSize),
                    impl.rewrites[r].frame_off + kFrameHeaderSize);
  const std::size_t n = impl.queued;
  const sqlite3_int64 first = impl.queue_offset;
  // Frames stored before the commit are kept in plaintext for their read-back; at the commit the
  // transaction ends (with the write lock) and nothing is worth keeping.
  const bool commit = n > 0 && get_be32(impl.queue_frames.data() + (n - 1) * kFrameSize + 4) != 0;
  if (commit) wal_drop_spilled(impl);
  if (rc == SQLITE_OK && !commit) {
    for (std::size_t r = 0; r < impl.rewrites.size(); ++r)
      wal_keep_spilled(impl, impl.rewrites[r].frame_off, impl.rewrite_plain.data() + r * kPageSize);
    for (std::size_t i = 0; i < n; ++i)
      wal_keep_spilled(impl, first + static_cast<sqlite3_int64>(i) * kFrameSize, impl.queue_plain.data() + i * kPageSize);
  }
  wal_drop_queue(impl);
  for (std::size_t i = 0; i < n && rc == SQLITE_OK; ++i) {
    std::uint8_t* frame = impl.queue_frames.data() + i * kFrameSize;
    const sqlite3_int64 frame_off = first + static_cast<sqlite3_int64>(i) * kFrameSize;
    std::uint32_t s[2];
    rc = wal_chain_header(f, frame_off, frame, frame + kFrameHeaderSize, s);
    if (rc == SQLITE_OK) wal_note_header(f, frame_off, s);
  }
  // The unix VFS writes less than 128 KiB per call.
  constexpr std::size_t kFramesPerWrite = 0x1ffff / kFrameSize;
  for (std::size_t i = 0; i < n && rc == SQLITE_OK; i += kFramesPerWrite) {
    const std::size_t count = std::min(kFramesPerWrite, n - i);
    rc = real_write(f, impl.queue_frames.data() + i * kFrameSize, static_cast<int>(count * kFrameSize),
                    first + static_cast<sqlite3_int64>(i) * kFrameSize);
  }
  if (rc != SQLITE_OK) {
    impl.written_valid = false;
    wal_drop_spilled(impl);
  }
  return rc;
}

// Remembers that this connection stored the frame, and which page it holds, under its current
// write lock.
void note_transaction_frame(FileImpl& impl, sqlite3_int64 frame_off, std::uint32_t pgno) {
  const std::uint64_t epoch = impl.state->write_lock_epoch;
  if (impl.txn_epoch != epoch || impl.txn_first_frame < 0 || frame_off < impl.txn_first_frame) {
    impl.txn_epoch = epoch;
    impl.txn_first_frame = frame_off;
    impl.txn_pgnos.clear();
    wal_drop_spilled(impl);
  }
  const auto index = static_cast<std::size_t>((frame_off - impl.txn_first_frame) / kFrameSize);
  if (impl.txn_pgnos.size() <= index) impl.txn_pgnos.resize(index + 1, 0);
  impl.txn_pgnos[index] = pgno;
}

// Queues a new frame: SQLite's header and the page's plaintext, copied (SQLite may change the
// page once the call returns).
int wal_queue_frame(sqlite3_file* f, sqlite3_int64 frame_off, const std::uint8_t* header, const std::uint8_t* page) {
  FileImpl& impl = impl_of(f);
  if (get_be32(header) == 0) return SQLITE_IOERR_WRITE;
  if (impl.queued > 0 && frame_off != impl.queue_offset + static_cast<sqlite3_int64>(impl.queued) * kFrameSize) {
    int rc = wal_flush_queue(f);
    if (rc != SQLITE_OK) return rc;
  }
  if (impl.queue_frames.empty()) {
    impl.queue_frames.resize(kQueueFrames * kFrameSize);
    impl.queue_plain.resize(kQueueFrames * kPageSize);
  }
  if (impl.queued == 0) impl.queue_offset = frame_off;
  note_transaction_frame(impl, frame_off, get_be32(header));
  std::memcpy(impl.queue_frames.data() + impl.queued * kFrameSize, header, kFrameHeaderSize);
  std::memcpy(impl.queue_plain.data() + impl.queued * kPageSize, page, kPageSize);
  ++impl.queued;
  const bool commit = get_be32(header + 4) != 0;
  if (commit || impl.queued == kQueueFrames) return wal_flush_queue(f);
  return SQLITE_OK;
}

// The plaintext SQLite last wrote for a frame that is still held back, or nullptr.
std::uint8_t* wal_held_page(FileImpl& impl, sqlite3_int64 frame_off) {
  if (impl.queued > 0 && frame_off >= impl.queue_offset &&
      frame_off < impl.queue_offset + static_cast<sqlite3_int64>(impl.queued) * kFrameSize)
    return impl.queue_plain.data() + static_cast<std::size_t>((frame_off - impl.queue_offset) / kFrameSize) * kPageSize;
  for (std::size_t r = 0; r < impl.rewrites.size(); ++r)
    if (impl.rewrites[r].frame_off == frame_off) return impl.rewrite_plain.data() + r * kPageSize;
  return nullptr;
}

// A page SQLite writes again in place, in a frame of its open transaction: a frame still held
// back takes the new page; one already stored is written again with the next flush.
int wal_rewrite_page(sqlite3_file* f, sqlite3_int64 frame_off, const std::uint8_t* page) {
  FileImpl& impl = impl_of(f);
  if (std::uint8_t* held = wal_held_page(impl, frame_off)) {
    std::memcpy(held, page, kPageSize);
    return SQLITE_OK;
  }
  std::uint32_t pgno = 0;
  if (in_current_transaction(impl, frame_off)) {
    const auto index = static_cast<std::size_t>((frame_off - impl.txn_first_frame) / kFrameSize);
    if (index < impl.txn_pgnos.size()) pgno = impl.txn_pgnos[index];
  }
  if (pgno == 0) {
    std::uint8_t header[kFrameHeaderSize];
    int rc = real_read(f, header, static_cast<int>(kFrameHeaderSize), frame_off);
    if (rc != SQLITE_OK) return rc;
    pgno = get_be32(header);
  }
  if (pgno == 0) return SQLITE_IOERR_WRITE;
  if (impl.rewrite_plain.empty()) {
    impl.rewrite_plain.resize(kQueueFrames * kPageSize);
    impl.rewrite_cipher.resize(kQueueFrames * kPageSize);
    impl.rewrites.reserve(kQueueFrames);
  }
  std::memcpy(impl.rewrite_plain.data() + impl.rewrites.size() * kPageSize, page, kPageSize);
  impl.rewrites.push_back({frame_off, pgno});
  if (impl.rewrites.size() == kQueueFrames) return wal_flush_queue(f);
  return SQLITE_OK;
}

// Every queued frame and a header waiting for its page, before anything else touches the WAL.
int wal_flush_all(sqlite3_file* f) {
  int rc = wal_flush_queue(f);
  if (rc != SQLITE_OK) return rc;
  return wal_flush_pending(f);
}

bool is_frame_offset(sqlite3_int64 off, sqlite3_int64 within) {
  return off >= kWalHeaderSize + within && (off - kWalHeaderSize - within) % kFrameSize == 0;
}

// Whether the stored checksum chain holds at the frame: its salts and the checksum it stores,
// computed from the checksum stored in the frame before it.
int wal_chain_holds(sqlite3_file* f, sqlite3_int64 frame_off, const std::uint8_t* frame, bool* holds) {
  *holds = false;
  WalHeader h;
  int rc = read_wal_header(f, &h);
  if (rc != SQLITE_OK) return rc;
  if (std::memcmp(frame + 8, h.salt, 8) != 0) return SQLITE_OK;
  std::uint32_t s[2];
  rc = wal_previous_cksum(f, frame_off, h, s);
  if (rc != SQLITE_OK) return rc;
  wal_checksum(h.big_endian, frame, 8, s);
  wal_checksum(h.big_endian, frame + kFrameHeaderSize, kPageSize, s);
  *holds = s[0] == get_be32(frame + 16) && s[1] == get_be32(frame + 20);
  return SQLITE_OK;
}

// A whole-frame read (recovery, or SQLite redoing the checksums of a commit in which it rewrote
// pages in place): the frame as stored. SQLite uses the page only for the checksum chain, so it
// checks, or computes, the chain over the ciphertext exactly as every writer of the format stores
// it, and the wal-index header it builds from them names the stored checksum. No plaintext leaves
// here. A frame of an earlier transaction whose chain holds must also authenticate: one that does
// not is damaged, not torn. Frames of the writer's own open transaction were written under its
// write lock a moment ago and are not checked again.
int wal_read_frame(sqlite3_file* f, std::uint8_t* out, sqlite3_int64 frame_off) {
  FileImpl& impl = impl_of(f);
  int rc = real_read(f, out, static_cast<int>(kFrameSize), frame_off);
  if (rc != SQLITE_OK || in_current_transaction(impl, frame_off)) return rc;
  const std::uint32_t pgno = get_be32(out);
  if (pgno == 0 || impl.state->codec->verify(pgno, out + kFrameHeaderSize)) return SQLITE_OK;
  bool holds = false;
  rc = wal_chain_holds(f, frame_off, out, &holds);
  if (rc != SQLITE_OK) return rc;
  // A torn or stale frame fails SQLite's own chain check and ends the log there.
  return holds ? SQLITE_CORRUPT : SQLITE_OK;
}

int wal_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  FileImpl& impl = impl_of(f);
  if (!keyed(impl)) return real_read(f, buf, amt, off);
  impl.last_full_frame_read = -1;
  auto* out = static_cast<std::uint8_t*>(buf);
  int rc = SQLITE_OK;
  if (amt == static_cast<int>(kPageSize) && is_frame_offset(off, kFrameHeaderSize)) {
    // A page of a frame still held back is the plaintext SQLite wrote a moment ago; any other
    // frame is stored and does not wait for them.
    if (const std::uint8_t* held = wal_held_page(impl, off - kFrameHeaderSize)) {
      std::memcpy(out, held, kPageSize);
      return SQLITE_OK;
    }
    if (const std::uint8_t* kept = wal_spilled_page(impl, off - kFrameHeaderSize)) {
      std::memcpy(out, kept, kPageSize);
      return SQLITE_OK;
    }
    rc = wal_flush_pending(f);
    if (rc != SQLITE_OK) return rc;
    rc = ensure_codec(*impl.state);
    if (rc != SQLITE_OK) return rc;
    rc = real_read(f, impl.scratch, kFrameSize, off - kFrameHeaderSize);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      std::memset(out, 0, kPageSize);
      return rc;
    }
    if (rc != SQLITE_OK) return rc;
    std::uint32_t pgno = get_be32(impl.scratch);
    if (!impl.state->codec->decrypt(pgno, impl.scratch + kFrameHeaderSize, out))
      return pgno == 1 ? SQLITE_NOTADB : SQLITE_CORRUPT;
    return SQLITE_OK;
  }
  rc = wal_flush_all(f);
  if (rc != SQLITE_OK) return rc;
  if (amt == static_cast<int>(kFrameSize) && is_frame_offset(off, 0)) {
    rc = ensure_codec(*impl.state);
    if (rc != SQLITE_OK) return rc;
    rc = wal_read_frame(f, out, off);
    if (rc == SQLITE_OK) impl.last_full_frame_read = off;
    return rc;
  }
  return real_read(f, buf, amt, off);
}

int wal_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  FileImpl& impl = impl_of(f);
  if (!keyed(impl)) return real_write(f, buf, amt, off);
  const sqlite3_int64 just_read = impl.last_full_frame_read;
  impl.last_full_frame_read = -1;
  const auto* in = static_cast<const std::uint8_t*>(buf);

  if (amt == static_cast<int>(kFrameHeaderSize) && is_frame_offset(off, 0)) {
    int rc = wal_flush_pending(f);
    if (rc != SQLITE_OK) return rc;
    if (just_read == off) {
      // SQLite redoing a commit's checksums reads the whole frame, then writes its header alone:
      // it read the frame as stored, so the checksum it computed is the stored chain already.
      rc = real_write(f, in, static_cast<int>(kFrameHeaderSize), off);
      if (rc != SQLITE_OK) return rc;
      const std::uint32_t s[2] = {get_be32(in + 16), get_be32(in + 20)};
      wal_note_header(f, off, s);
      return SQLITE_OK;
    }
    impl.header_pending = true;
    impl.header_offset = off;
    std::memcpy(impl.header, in, kFrameHeaderSize);
    return SQLITE_OK;
  }
  if (amt == static_cast<int>(kPageSize) && is_frame_offset(off, kFrameHeaderSize)) {
    int rc = ensure_codec(*impl.state);
    if (rc != SQLITE_OK) return rc;
    const sqlite3_int64 frame_off = off - kFrameHeaderSize;
    std::uint8_t header[kFrameHeaderSize];
    bool with_header = impl.header_pending && impl.header_offset == frame_off;
    if (!with_header) {
      // A page rewritten in place inside its transaction: its header is already written.
      rc = wal_flush_pending(f);
      if (rc != SQLITE_OK) return rc;
      return wal_rewrite_page(f, frame_off, in);
    }
    std::memcpy(header, impl.header, kFrameHeaderSize);
    impl.header_pending = false;
    return wal_queue_frame(f, frame_off, header, in);
  }
  int rc = wal_flush_all(f);
  if (rc != SQLITE_OK) return rc;
  if (off == 0 && amt == kWalHeaderSize) {
    if (get_be32(in + 8) != kPageSize) {
      log::error(kLogTarget, "encrypted WAL refused: page size is not 4096");
      return SQLITE_IOERR_WRITE;
    }
    impl.written_valid = false;
    return real_write(f, buf, amt, off);
  }
  log::error(kLogTarget, "encrypted WAL write refused: not a header, frame header or page");
  return SQLITE_IOERR_WRITE;
}

// ---- Rollback journal -----------------------------------------------------------------------
// A record is the page number (4 bytes), the page image, and a checksum over every 200th byte of
// the image from a start value in the journal header. The image is stored encrypted and the
// stored checksum covers the ciphertext; as SQLite computes it over plaintext on both sides, the
// difference between the two sums is applied on the way out and on the way back.

std::uint32_t journal_sample_sum(const std::uint8_t* page) {
  std::uint32_t sum = 0;
  for (int i = static_cast<int>(kPageSize) - 200; i > 0; i -= 200) sum += page[i];
  return sum;
}

int journal_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  FileImpl& impl = impl_of(f);
  if (!keyed(impl)) return real_write(f, buf, amt, off);
  const auto* in = static_cast<const std::uint8_t*>(buf);
  const sqlite3_int64 pgno_offset = impl.jrnl_pgno_offset;
  const sqlite3_int64 cksum_offset = impl.jrnl_cksum_offset;
  impl.jrnl_pgno_offset = -1;
  impl.jrnl_cksum_offset = -1;

  if (amt == 4 && off == cksum_offset) {
    std::uint8_t out[4];
    put_be32(out, get_be32(in) + impl.jrnl_cksum_delta);
    return real_write(f, out, 4, off);
  }
  if (amt == 4) {
    impl.jrnl_pgno_offset = off;
    impl.jrnl_pgno = get_be32(in);
    return real_write(f, buf, amt, off);
  }
  if (amt == static_cast<int>(kPageSize) && pgno_offset == off - 4) {
    int rc = ensure_codec(*impl.state);
    if (rc != SQLITE_OK) return rc;
    if (impl.jrnl_pgno == 0 || !impl.state->codec->encrypt(impl.jrnl_pgno, in, impl.scratch)) return SQLITE_IOERR_WRITE;
    impl.jrnl_cksum_offset = off + static_cast<sqlite3_int64>(kPageSize);
    impl.jrnl_cksum_delta = journal_sample_sum(impl.scratch) - journal_sample_sum(in);
    return real_write(f, impl.scratch, kPageSize, off);
  }
  return real_write(f, buf, amt, off);
}

int journal_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  FileImpl& impl = impl_of(f);
  if (!keyed(impl)) return real_read(f, buf, amt, off);
  auto* out = static_cast<std::uint8_t*>(buf);
  const sqlite3_int64 cksum_offset = impl.jrnl_read_cksum_offset;
  impl.jrnl_read_cksum_offset = -1;
  if (amt == 4 && off == cksum_offset) {
    put_be32(out, impl.jrnl_read_cksum);
    return SQLITE_OK;
  }
  if (amt == static_cast<int>(kPageSize) && off >= 4) {
    int rc = ensure_codec(*impl.state);
    if (rc != SQLITE_OK) return rc;
    // Page number, image and checksum of the record in one read.
    rc = real_read(f, impl.scratch, kPageSize + 8, off - 4);
    if (rc == SQLITE_IOERR_SHORT_READ && !all_zero(impl.scratch + 4, kPageSize)) rc = SQLITE_OK;
    if (rc == SQLITE_IOERR_SHORT_READ) {
      std::memset(out, 0, kPageSize);
      return rc;
    }
    if (rc != SQLITE_OK) return rc;
    std::uint32_t pgno = get_be32(impl.scratch);
    const std::uint8_t* cipher = impl.scratch + 4;
    std::uint32_t stored = get_be32(impl.scratch + 4 + kPageSize);
    std::uint32_t start = stored - journal_sample_sum(cipher);
    impl.jrnl_read_cksum_offset = off + static_cast<sqlite3_int64>(kPageSize);
    if (pgno != 0 && impl.state->codec->decrypt(pgno, cipher, out)) {
      impl.jrnl_read_cksum = start + journal_sample_sum(out);
    } else {
      // A torn or foreign record: no plaintext, and a checksum SQLite will not accept, which
      // ends the playback at this record exactly as a bad checksum does.
      std::memset(out, 0, kPageSize);
      impl.jrnl_read_cksum = start + 1;
    }
    return SQLITE_OK;
  }
  return real_read(f, buf, amt, off);
}

// ---- Pragmas --------------------------------------------------------------------------------

bool iequals(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
bool starts_with_ci(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

int answer(char** result, const std::string& text) {
  *result = sqlite3_mprintf("%s", text.c_str());
  return SQLITE_OK;
}
int refuse(char** result, const std::string& text) {
  *result = sqlite3_mprintf("%s", text.c_str());
  return SQLITE_ERROR;
}

std::vector<std::string> check_every_page(sqlite3_file* f, int* rc_out) {
  FileImpl& impl = impl_of(f);
  std::vector<std::string> failures;
  *rc_out = ensure_codec(*impl.state);
  if (*rc_out != SQLITE_OK) return failures;
  sqlite3_int64 size = 0;
  sqlite3_file* r = real_of(f);
  *rc_out = r->pMethods->xFileSize(r, &size);
  if (*rc_out != SQLITE_OK) return failures;
  sqlite3_int64 pages = (size + static_cast<sqlite3_int64>(kPageSize) - 1) / static_cast<sqlite3_int64>(kPageSize);
  for (sqlite3_int64 i = 0; i < pages; ++i) {
    auto pgno = static_cast<std::uint32_t>(i + 1);
    int rc = real_read(f, impl.scratch, kPageSize, i * static_cast<sqlite3_int64>(kPageSize));
    if ((rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) || !impl.state->codec->verify(pgno, impl.scratch))
      failures.push_back("HMAC verification failed for page " + std::to_string(pgno));
  }
  return failures;
}

int main_pragma(sqlite3_file* f, char** args) {
  FileImpl& impl = impl_of(f);
  const char* name = args[1];
  const char* value = args[2];
  char** result = &args[0];
  if (iequals(name, "key")) {
    if (value == nullptr) return SQLITE_OK;
    std::string error;
    int rc = set_key(*impl.state, KeySpec::parse(value), &error);
    return rc == SQLITE_OK ? answer(result, "ok") : refuse(result, error);
  }
  if (iequals(name, "cipher_memory_security")) {
    if (value == nullptr) return answer(result, g_memory_security.load() ? "1" : "0");
    if (iequals(value, "on") || iequals(value, "1") || iequals(value, "true") || iequals(value, "yes")) {
      if (!g_allocator_installed) return refuse(result, "cipher_memory_security: SQLite started before the codec");
      g_memory_security.store(true);
      return SQLITE_OK;
    }
    return refuse(result, "cipher_memory_security cannot be turned off");
  }
  if (iequals(name, "cipher_integrity_check")) {
    if (!keyed(impl)) return refuse(result, "database is not keyed");
    int rc = SQLITE_OK;
    std::vector<std::string> failures = check_every_page(f, &rc);
    if (rc != SQLITE_OK) return rc;
    if (failures.empty()) return SQLITE_OK;
    std::string text;
    for (const auto& line : failures) text += (text.empty() ? "" : "\n") + line;
    return answer(result, text);
  }
  if (iequals(name, "cipher_salt") && value == nullptr) {
    if (!keyed(impl)) return refuse(result, "database is not keyed");
    int rc = ensure_codec(*impl.state);
    if (rc != SQLITE_OK) return rc;
    const Salt& salt = impl.state->codec->salt();
    return answer(result, util::hex_lower(salt));
  }
  if (iequals(name, "rekey") || iequals(name, "hexrekey") || iequals(name, "hexkey") || starts_with_ci(name, "cipher") ||
      iequals(name, "kdf_iter") || iequals(name, "fast_kdf_iter") || iequals(name, "hmac_salt_mask") ||
      iequals(name, "hmac_pgno") || iequals(name, "cipher_salt")) {
    return refuse(result, std::string("not supported by this database: PRAGMA ") + name);
  }
  return SQLITE_NOTFOUND;
}

// ---- The wal-index header --------------------------------------------------------------------
// The shared-memory header names the last committed frame and the checksum the next frame chains
// from. SQLite computes that checksum over the plaintext it hands down, while the frames as stored
// chain over ciphertext (as every SQLCipher-format writer stores them). Another writer of the
// format appending to the live log chains its first frame from the shared value, so the header
// must name the checksum stored in the last committed frame, or the stored chain would break there
// and a recovery would drop every commit after it. That must hold whenever another process can
// read the header, which includes the moment this one dies: the shared header never holds
// SQLite's own checksum as a whole, readable header.
//
// SQLite writes the header in two copies, the second first, with a barrier between (a reader that
// finds the copies differ waits, and rebuilds the header from the log if the writer is gone). At
// that barrier the second copy is put into the stored form; SQLite then writes its own into the
// first, which is set right at this connection's next call into the VFS. SQLite's private copy
// then differs from the shared one, and it reloads the header at its next transaction. A
// connection that writes again inside the same read transaction compares its private copy with
// the first shared copy just after taking the write lock: that copy is lent SQLite's own header
// for the comparison (the second still differs, so nobody uses it) and set right again at the
// next call.

constexpr int kShmRegionSize = 32768;
// struct WalIndexHdr: u32 iVersion, unused, iChange; u8 isInit, bigEndCksum; u16 szPage;
// u32 mxFrame, nPage, aFrameCksum[2], aSalt[2], aCksum[2]. Two copies at the start of region 0.
constexpr std::size_t kIndexHeaderSize = 48;
constexpr std::size_t kIndexIsInit = 12;
constexpr std::size_t kIndexMaxFrame = 16;
constexpr std::size_t kIndexFrameCksum = 24;
constexpr std::size_t kIndexCksum = 40;

std::uint32_t get_native32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put_native32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// The shared header region of the database's wal-index, or nullptr when it is not mapped.
std::uint8_t* index_header(KeyState& state) {
  sqlite3_file* r = state.main_real;
  void volatile* region = nullptr;
  if (r == nullptr || r->pMethods->xShmMap(r, 0, kShmRegionSize, 0, &region) != SQLITE_OK) return nullptr;
  return const_cast<std::uint8_t*>(static_cast<volatile std::uint8_t*>(region));
}

void shm_barrier(KeyState& state) { state.main_real->pMethods->xShmBarrier(state.main_real); }

bool header_sound(const std::uint8_t* header) {
  if (header[kIndexIsInit] == 0) return false;
  std::uint32_t sum[2] = {0, 0};
  wal_checksum(false, header, kIndexCksum, sum);
  return get_native32(header + kIndexCksum) == sum[0] && get_native32(header + kIndexCksum + 4) == sum[1];
}

// The header with the checksum stored in its last frame (and its own checksum redone) into out;
// *differs tells whether that changed anything.
int stored_form(KeyState& state, const std::uint8_t* header, std::uint8_t* out, bool* differs) {
  std::memcpy(out, header, kIndexHeaderSize);
  *differs = false;
  const std::uint32_t max_frame = get_native32(header + kIndexMaxFrame);
  if (header[kIndexIsInit] == 0 || max_frame == 0 || state.wal_file == nullptr) return SQLITE_OK;
  std::uint8_t stored[8];
  const sqlite3_int64 cksum_off = kWalHeaderSize + static_cast<sqlite3_int64>(max_frame - 1) * kFrameSize + 16;
  int rc = real_read(state.wal_file, stored, 8, cksum_off);
  if (rc != SQLITE_OK) return rc;
  const std::uint32_t s0 = get_be32(stored), s1 = get_be32(stored + 4);
  if (get_native32(header + kIndexFrameCksum) == s0 && get_native32(header + kIndexFrameCksum + 4) == s1)
    return SQLITE_OK;
  put_native32(out + kIndexFrameCksum, s0);
  put_native32(out + kIndexFrameCksum + 4, s1);
  std::uint32_t sum[2] = {0, 0};
  wal_checksum(false, out, kIndexCksum, sum);
  put_native32(out + kIndexCksum, sum[0]);
  put_native32(out + kIndexCksum + 4, sum[1]);
  *differs = true;
  return SQLITE_OK;
}

// Puts the published header back into the first copy once SQLite is done with the one lent to it.
void settle_shared_header(KeyState& state) {
  if (!state.first_copy_lent) return;
  state.first_copy_lent = false;
  std::uint8_t* shared = state.lent_region;
  if (shared == nullptr) return;
  if (std::memcmp(shared, state.sqlite_header.data(), kIndexHeaderSize) != 0 ||
      std::memcmp(shared + kIndexHeaderSize, state.published_header.data(), kIndexHeaderSize) != 0)
    return;
  shm_barrier(state);
  std::memcpy(shared, state.published_header.data(), kIndexHeaderSize);
  shm_barrier(state);
}

// Every call into the VFS for a file of the database comes after SQLite's use of a lent copy.
// Reads are left out: a rollback reloads SQLite's private header from the first shared copy and
// then reads pages back, so a lent copy must be set right before that reload (by any other call
// of the transaction) or only when the lock goes, never in between, for this connection to know
// which header SQLite kept (see release_write_lock).
void settle(sqlite3_file* f) {
  FileImpl* impl = reinterpret_cast<CipherFile*>(f)->impl;
  if (impl != nullptr && impl->state && impl->state->first_copy_lent) settle_shared_header(*impl->state);
}

// At a barrier under this connection's write lock: SQLite has just written the second copy of a
// new header and writes the first right after. The second copy is put into the stored form; the
// first is set right at the next call.
void store_fresh_header(KeyState& state) {
  std::uint8_t* shared = index_header(state);
  if (shared == nullptr) return;
  std::uint8_t fresh[kIndexHeaderSize];
  std::memcpy(fresh, shared + kIndexHeaderSize, kIndexHeaderSize);
  if (std::memcmp(fresh, shared, kIndexHeaderSize) == 0 || !header_sound(fresh)) return;
  std::uint8_t published[kIndexHeaderSize];
  bool differs = false;
  if (stored_form(state, fresh, published, &differs) != SQLITE_OK) {
    log::error(kLogTarget, "WAL index header not brought in line with the log");
    return;
  }
  state.header_written = true;
  state.private_differs = differs;
  if (!differs) return;
  std::memcpy(state.sqlite_header.data(), fresh, kIndexHeaderSize);
  std::memcpy(state.published_header.data(), published, kIndexHeaderSize);
  std::memcpy(shared + kIndexHeaderSize, published, kIndexHeaderSize);
  state.lent_region = shared;
  state.first_copy_lent = true;
}

// The write lock is taken. A connection whose private header is SQLite's own (it committed inside
// this read transaction) has it compared with the first shared copy right now; while nobody else
// has written since, that copy is lent SQLite's header until the next call.
void lend_private_view(KeyState& state) {
  state.header_written = false;
  state.lent_at_lock = false;
  state.empty_commit_possible = false;
  if (!state.private_header_stale) return;
  std::uint8_t* shared = index_header(state);
  if (shared == nullptr) return;
  if (std::memcmp(shared, state.published_header.data(), kIndexHeaderSize) != 0 ||
      std::memcmp(shared + kIndexHeaderSize, state.published_header.data(), kIndexHeaderSize) != 0) {
    state.private_header_stale = false;  // another writer came in between: SQLite sees the change
    return;
  }
  shm_barrier(state);
  std::memcpy(shared, state.sqlite_header.data(), kIndexHeaderSize);
  state.lent_region = shared;
  state.first_copy_lent = true;
  state.lent_at_lock = true;
}

// The write lock is about to go (still held). Whatever SQLite left in the shared header is in the
// stored form afterwards, and what SQLite holds privately is noted.
void release_write_lock(KeyState& state) {
  const bool still_lent = state.first_copy_lent;
  settle_shared_header(state);
  std::uint8_t* shared = index_header(state);
  if (shared != nullptr && state.wal_file != nullptr && keyed(*state.wal)) {
    std::uint8_t header[kIndexHeaderSize], published[kIndexHeaderSize];
    std::memcpy(header, shared, kIndexHeaderSize);
    bool differs = false;
    if (stored_form(state, header, published, &differs) != SQLITE_OK) {
      log::error(kLogTarget, "WAL index header not brought in line with the log");
    } else if (differs) {
      // A header SQLite wrote without a barrier seen here.
      std::memcpy(state.sqlite_header.data(), header, kIndexHeaderSize);
      std::memcpy(state.published_header.data(), published, kIndexHeaderSize);
      shm_barrier(state);
      std::memcpy(shared + kIndexHeaderSize, published, kIndexHeaderSize);
      shm_barrier(state);
      std::memcpy(shared, published, kIndexHeaderSize);
      state.header_written = true;
      state.private_differs = true;
    }
  }
  if (state.header_written) {
    state.private_header_stale = state.private_differs && state.read_lock_held;
  } else if (state.lent_at_lock && !still_lent) {
    // Nothing written, and the first copy was set right during the transaction. A rollback then
    // reloaded SQLite's private header from it; a commit of no change (told by the file control
    // that follows) left it as it was. With the copy still lent, SQLite's header is its own either
    // way.
    state.private_header_stale = false;
    state.empty_commit_possible = state.read_lock_held;
  }
  state.header_written = false;
  state.lent_at_lock = false;
}

// ---- io methods -----------------------------------------------------------------------------

int x_close(sqlite3_file* f) {
  settle(f);
  FileImpl* impl = reinterpret_cast<CipherFile*>(f)->impl;
  int flush_rc = SQLITE_OK;
  if (impl && impl->kind == Kind::wal && keyed(*impl)) flush_rc = wal_flush_all(f);
  if (impl && impl->kind == Kind::wal && impl->state && impl->state->wal == impl) {
    impl->state->wal = nullptr;
    impl->state->wal_file = nullptr;
  }
  sqlite3_file* r = real_of(f);
  int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
  if (impl) {
    if (impl->kind == Kind::main) {
      std::lock_guard<std::mutex> lock(g_registry_mutex);
      g_registry.erase(impl->registry_name);
    }
    OPENSSL_cleanse(impl->scratch, sizeof impl->scratch);
    OPENSSL_cleanse(impl->plain, sizeof impl->plain);
    OPENSSL_cleanse(impl->queue_plain.data(), impl->queue_plain.size());
    OPENSSL_cleanse(impl->rewrite_plain.data(), impl->rewrite_plain.size());
    wal_drop_spilled(*impl);
    delete impl;
    reinterpret_cast<CipherFile*>(f)->impl = nullptr;
  }
  return flush_rc != SQLITE_OK ? flush_rc : rc;
}

int x_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  // No settle here: a rollback reads pages after SQLite reloaded its header (see settle).
  switch (impl_of(f).kind) {
    case Kind::main: return main_read(f, buf, amt, off);
    case Kind::wal: return wal_read(f, buf, amt, off);
    case Kind::journal: return journal_read(f, buf, amt, off);
    case Kind::plain: break;
  }
  return real_read(f, buf, amt, off);
}

int x_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  settle(f);
  switch (impl_of(f).kind) {
    case Kind::main: return main_write(f, buf, amt, off);
    case Kind::wal: return wal_write(f, buf, amt, off);
    case Kind::journal: return journal_write(f, buf, amt, off);
    case Kind::plain: break;
  }
  return real_write(f, buf, amt, off);
}

int flush_if_wal(sqlite3_file* f) {
  settle(f);
  FileImpl& impl = impl_of(f);
  impl.last_full_frame_read = -1;
  if (impl.kind == Kind::wal && keyed(impl)) return wal_flush_all(f);
  return SQLITE_OK;
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  int rc = flush_if_wal(f);
  if (rc != SQLITE_OK) return rc;
  impl_of(f).written_valid = false;
  wal_drop_spilled(impl_of(f));
  sqlite3_file* r = real_of(f);
  return r->pMethods->xTruncate(r, size);
}
int x_sync(sqlite3_file* f, int flags) {
  int rc = flush_if_wal(f);
  if (rc != SQLITE_OK) return rc;
  sqlite3_file* r = real_of(f);
  return r->pMethods->xSync(r, flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  int rc = flush_if_wal(f);
  if (rc != SQLITE_OK) return rc;
  sqlite3_file* r = real_of(f);
  return r->pMethods->xFileSize(r, size);
}
int x_lock(sqlite3_file* f, int level) {
  settle(f);
  sqlite3_file* r = real_of(f);
  return r->pMethods->xLock(r, level);
}
int x_unlock(sqlite3_file* f, int level) {
  settle(f);
  sqlite3_file* r = real_of(f);
  return r->pMethods->xUnlock(r, level);
}
int x_check_reserved(sqlite3_file* f, int* out) {
  settle(f);
  sqlite3_file* r = real_of(f);
  return r->pMethods->xCheckReservedLock(r, out);
}
int x_sector_size(sqlite3_file* f) {
  settle(f);
  sqlite3_file* r = real_of(f);
  return r->pMethods->xSectorSize(r);
}
int x_device_characteristics(sqlite3_file* f) {
  settle(f);
  sqlite3_file* r = real_of(f);
  // Whole frames are rewritten in place only; WAL padding would split a frame around a sync.
  return r->pMethods->xDeviceCharacteristics(r) | SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}
int x_shm_map(sqlite3_file* f, int pg, int pgsz, int extend, void volatile** pp) {
  settle(f);
  sqlite3_file* r = real_of(f);
  return r->pMethods->xShmMap(r, pg, pgsz, extend, pp);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  sqlite3_file* r = real_of(f);
  // Slot 0 is the WAL write lock.
  FileImpl& impl = impl_of(f);
  KeyState* state = impl.state.get();
  const bool releasing = (flags & SQLITE_SHM_UNLOCK) != 0;
  const bool write_lock = offset == 0 && (flags & SQLITE_SHM_EXCLUSIVE) != 0 && state != nullptr;
  if (!(write_lock && releasing)) settle(f);
  if (write_lock) {
    if (releasing) {
      // Frames still queued when the write lock goes belong to a transaction that did not commit.
      if (state->wal) {
        wal_drop_queue(*state->wal);
        wal_drop_spilled(*state->wal);
      }
      // Still under the write lock: whatever this connection committed or recovered is published
      // with the checksum its last frame stores.
      release_write_lock(*state);
      state->write_lock_held = false;
    }
    ++state->write_lock_epoch;
  }
  // Slots from 3 on are the read marks: holding one is being inside a read transaction.
  const bool read_lock = offset >= 3 && (flags & SQLITE_SHM_SHARED) != 0 && state != nullptr;
  if (read_lock && releasing) {
    state->read_lock_held = false;
    state->private_header_stale = false;  // the next read transaction loads the shared header
    state->empty_commit_possible = false;
  }
  int rc = r->pMethods->xShmLock(r, offset, n, flags);
  if (rc == SQLITE_OK && read_lock && !releasing) state->read_lock_held = true;
  if (rc == SQLITE_OK && write_lock && !releasing) {
    state->write_lock_held = true;
    lend_private_view(*state);  // last: SQLite compares right after this returns
  }
  return rc;
}
void x_shm_barrier(sqlite3_file* f) {
  settle(f);
  sqlite3_file* r = real_of(f);
  r->pMethods->xShmBarrier(r);
  KeyState* state = impl_of(f).state.get();
  if (state != nullptr && state->write_lock_held && state->wal_file != nullptr && keyed(*state->wal))
    store_fresh_header(*state);
}
int x_shm_unmap(sqlite3_file* f, int delete_flag) {
  settle(f);
  sqlite3_file* r = real_of(f);
  return r->pMethods->xShmUnmap(r, delete_flag);
}

int x_file_control(sqlite3_file* f, int op, void* arg) {
  settle(f);
  FileImpl& impl = impl_of(f);
  sqlite3_file* r = real_of(f);
  if (impl.kind == Kind::main) {
    switch (op) {
      case SQLITE_FCNTL_COMMIT_PHASETWO:
        // Sent after a commit's write lock went: one of no change left SQLite's private header
        // as it was (see release_write_lock).
        if (impl.state->empty_commit_possible) {
          impl.state->private_header_stale = impl.state->read_lock_held;
          impl.state->empty_commit_possible = false;
        }
        break;
      case SQLITE_FCNTL_PRAGMA:
        return main_pragma(f, static_cast<char**>(arg));
      case SQLITE_FCNTL_MMAP_SIZE:
        // Mapped pages would be ciphertext: memory-mapped reads stay off.
        *static_cast<sqlite3_int64*>(arg) = 0;
        return SQLITE_OK;
      case kFcntlKey: {
        auto* request = static_cast<KeyRequest*>(arg);
        return set_key(*impl.state, *request->key, &request->error);
      }
      case kFcntlIntegrity: {
        auto* request = static_cast<IntegrityRequest*>(arg);
        if (!keyed(impl)) return SQLITE_NOTADB;
        int rc = SQLITE_OK;
        request->failures = check_every_page(f, &rc);
        return rc;
      }
      default:
        break;
    }
  }
  if (op == SQLITE_FCNTL_MMAP_SIZE) {
    *static_cast<sqlite3_int64*>(arg) = 0;
    return SQLITE_OK;
  }
  return r->pMethods->xFileControl(r, op, arg);
}

const sqlite3_io_methods kIoMethods = {
    2,  // no xFetch/xUnfetch: no memory-mapped reads
    x_close,     x_read,    x_write,        x_truncate,   x_sync,         x_file_size,
    x_lock,      x_unlock,  x_check_reserved, x_file_control, x_sector_size, x_device_characteristics,
    x_shm_map,   x_shm_lock, x_shm_barrier, x_shm_unmap,  nullptr,        nullptr,
};

std::shared_ptr<KeyState> find_database(const char* db_name) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  if (auto it = g_registry.find(db_name); it != g_registry.end()) return it->second.lock();
  return nullptr;
}

int x_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* cf = reinterpret_cast<CipherFile*>(f);
  cf->base.pMethods = nullptr;
  cf->impl = nullptr;
  sqlite3_file* r = real_of(f);
  std::memset(r, 0, static_cast<std::size_t>(g_real_vfs->szOsFile));

  constexpr int kTempFlags =
      SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB;
  if ((flags & kTempFlags) != 0 || name == nullptr) {
    if (g_keyed_open.load() > 0) {
      // Temp files are never encrypted; with temp_store in memory none should ever get here.
      log::error(kLogTarget, "temporary file refused while an encrypted database is open");
      return SQLITE_CANTOPEN;
    }
  }

  auto impl = std::make_unique<FileImpl>();
  if (flags & SQLITE_OPEN_MAIN_DB) {
    impl->kind = Kind::main;
    impl->state = std::make_shared<KeyState>();
    impl->registry_name = name;
  } else if (flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) {
    impl->kind = (flags & SQLITE_OPEN_WAL) ? Kind::wal : Kind::journal;
    impl->state = find_database(sqlite3_filename_database(name));
    if (!impl->state) {
      log::error(kLogTarget, "journal of an unknown database refused");
      return SQLITE_CANTOPEN;
    }
  }

  int rc = g_real_vfs->xOpen(g_real_vfs, name, r, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (r->pMethods) r->pMethods->xClose(r);
    return rc;
  }
  if (impl->kind == Kind::wal) {
    impl->state->wal = impl.get();
    impl->state->wal_file = f;
  }
  if (impl->kind == Kind::main) {
    impl->state->main_real = r;
    // VACUUM INTO names its output by URI; the key comes through a one-shot token.
    if (const char* token = sqlite3_uri_parameter(name, kKeyTokenParameter)) {
      std::lock_guard<std::mutex> lock(g_registry_mutex);
      auto it = g_pending_keys.find(token);
      if (it != g_pending_keys.end()) {
        std::string ignored;
        set_key(*impl->state, it->second, &ignored);
        g_pending_keys.erase(it);
      }
    }
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_registry[name] = impl->state;
  }
  cf->impl = impl.release();
  cf->base.pMethods = &kIoMethods;
  return SQLITE_OK;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_real_vfs->xDelete(g_real_vfs, name, sync_dir); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real_vfs->xAccess(g_real_vfs, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real_vfs->xFullPathname(g_real_vfs, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_real_vfs->xDlOpen(g_real_vfs, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { g_real_vfs->xDlError(g_real_vfs, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_real_vfs->xDlSym(g_real_vfs, h, sym); }
void x_dl_close(sqlite3_vfs*, void* h) { g_real_vfs->xDlClose(g_real_vfs, h); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_real_vfs->xRandomness(g_real_vfs, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return g_real_vfs->xSleep(g_real_vfs, us); }
int x_current_time(sqlite3_vfs*, double* out) { return g_real_vfs->xCurrentTime(g_real_vfs, out); }
int x_get_last_error(sqlite3_vfs*, int n, char* out) { return g_real_vfs->xGetLastError(g_real_vfs, n, out); }
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real_vfs->xCurrentTimeInt64(g_real_vfs, out);
}

Result<const char*> do_register() {
  int rc = sqlite3_initialize();
  if (rc != SQLITE_OK) return Error(sqlite3_errstr(rc));
  g_real_vfs = sqlite3_vfs_find(nullptr);
  if (g_real_vfs == nullptr || g_real_vfs->iVersion < 2) return Error("no default SQLite VFS");
  std::memset(&g_vfs, 0, sizeof g_vfs);
  g_vfs.iVersion = 2;
  g_vfs.szOsFile = round8(sizeof(CipherFile)) + g_real_vfs->szOsFile;
  g_vfs.mxPathname = g_real_vfs->mxPathname;
  g_vfs.zName = kVfsName;
  g_vfs.xOpen = x_open;
  g_vfs.xDelete = x_delete;
  g_vfs.xAccess = x_access;
  g_vfs.xFullPathname = x_full_pathname;
  g_vfs.xDlOpen = x_dl_open;
  g_vfs.xDlError = x_dl_error;
  g_vfs.xDlSym = x_dl_sym;
  g_vfs.xDlClose = x_dl_close;
  g_vfs.xRandomness = x_randomness;
  g_vfs.xSleep = x_sleep;
  g_vfs.xCurrentTime = x_current_time;
  g_vfs.xGetLastError = x_get_last_error;
  g_vfs.xCurrentTimeInt64 = x_current_time_int64;
  rc = sqlite3_vfs_register(&g_vfs, 0);
  if (rc != SQLITE_OK) return Error(sqlite3_errstr(rc));
  return static_cast<const char*>(kVfsName);
}

}  // namespace

Result<const char*> register_vfs() {
  static const Result<const char*> registered = do_register();
  return registered;
}

Status key_connection(sqlite3* db, const char* schema, std::string_view key_spec) {
  WP_TRY(register_vfs());
  KeySpec key = KeySpec::parse(key_spec);
  KeyRequest request{&key, {}};
  int rc = sqlite3_file_control(db, schema, kFcntlKey, &request);
  if (rc == SQLITE_NOTFOUND) return Error("database is not opened through the cipher VFS");
  if (rc != SQLITE_OK) return Error(request.error.empty() ? sqlite3_errstr(rc) : request.error);
  // SQLite keeps the reserve itself: it must be asked for before the first page is written.
  int reserve = static_cast<int>(kReserve);
  rc = sqlite3_file_control(db, schema, SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  if (rc != SQLITE_OK) return Error(sqlite3_errstr(rc));
  return ok_status();
}

Result<std::vector<std::string>> integrity_check(sqlite3* db, const char* schema) {
  IntegrityRequest request;
  int rc = sqlite3_file_control(db, schema, kFcntlIntegrity, &request);
  if (rc != SQLITE_OK) return Error(sqlite3_errstr(rc));
  return request.failures;
}

bool memory_security_on() { return g_memory_security.load(); }

std::string hand_over_key(std::string_view key_spec) {
  std::string token = util::random_uuid();
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  g_pending_keys[token] = KeySpec::parse(key_spec);
  return token;
}

void withdraw_key(const std::string& token) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  g_pending_keys.erase(token);
}

}  // namespace wrenpost::db::cipher
