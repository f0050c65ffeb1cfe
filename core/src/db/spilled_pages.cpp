/*
 * Keeps page copies in slots handed out in order of first storing, with a table from frame index
 * to slot. Slots are not freed singly, so kept_ is both the page count and the next free slot.
 * Chunks never move, so a pointer from get stays valid until clear or destruction.
 */
#include "db/spilled_pages.h"

#include <cstring>

#include <openssl/crypto.h>
#include <sys/mman.h>

namespace wrenpost::db::cipher {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{2} << 20;
constexpr std::size_t kPagesPerChunk = kChunkBytes / SpilledPages::kPageSize;

// A chunk aligned to its size, so the kernel can back it with one huge page; nullptr on failure.
std::uint8_t* map_chunk() {
  // Twice the size always contains one aligned chunk. A mapping starting 1 MiB past a 2 MiB
  // boundary loses 1 MiB in front and 1 MiB behind.
  void* raw = mmap(nullptr, 2 * kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kChunkBytes - 1) & ~(kChunkBytes - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + 2 * kChunkBytes;
  if (end > aligned + kChunkBytes) munmap(reinterpret_cast<void*>(aligned + kChunkBytes), end - aligned - kChunkBytes);
  auto* chunk = reinterpret_cast<std::uint8_t*>(aligned);
  madvise(chunk, kChunkBytes, MADV_HUGEPAGE);
  madvise(chunk, kChunkBytes, MADV_DONTDUMP);  // plaintext stays out of core dumps
  return chunk;
}

}  // namespace

std::uint8_t* SpilledPages::slot_address(std::size_t slot) const {
  return chunks_[slot / kPagesPerChunk] + (slot % kPagesPerChunk) * kPageSize;
}

void SpilledPages::put(std::size_t index, const std::uint8_t* page) {
  if (slot_of_frame_.size() <= index) {
    if (kept_ >= max_pages_) return;
    slot_of_frame_.resize(index + 1, -1);
  }
  std::int32_t& slot = slot_of_frame_[index];
  if (slot < 0) {
    if (kept_ >= max_pages_) return;
    // All slots are taken: with 512 pages per chunk, slot 512 opens the second chunk.
    if (kept_ == chunks_.size() * kPagesPerChunk) {
      std::uint8_t* chunk = map_chunk();
      if (chunk == nullptr) return;  // nothing kept: the read-back decrypts as without this
      chunks_.push_back(chunk);
    }
    slot = static_cast<std::int32_t>(kept_++);
  }
  std::memcpy(slot_address(static_cast<std::size_t>(slot)), page, kPageSize);
}

const std::uint8_t* SpilledPages::get(std::size_t index) const {
  if (index >= slot_of_frame_.size() || slot_of_frame_[index] < 0) return nullptr;
  return slot_address(static_cast<std::size_t>(slot_of_frame_[index]));
}

void SpilledPages::clear() {
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    // The last chunk may be part full: with 600 pages kept, chunk 0 wipes 512 and chunk 1 wipes
    // 88.
    const std::size_t used = std::min(kPagesPerChunk, kept_ - c * kPagesPerChunk);
    OPENSSL_cleanse(chunks_[c], used * kPageSize);
    munmap(chunks_[c], kChunkBytes);
  }
  chunks_.clear();
  kept_ = 0;
  std::vector<std::int32_t>().swap(slot_of_frame_);
}

}  // namespace wrenpost::db::cipher
