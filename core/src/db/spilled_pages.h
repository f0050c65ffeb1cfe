#pragma once
// Plaintext of the WAL frames a transaction stored before its commit, kept for their read-back.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wrenpost::db::cipher {

// Pages by frame index within one transaction, up to a fixed number; the first ones stored are
// kept (a spill is read back in about the order it was written, so keeping the newest would never
// hit). The memory comes in 2 MiB chunks asked to be backed by huge pages: faulting in many small
// pages one by one cost more than the decryption this saves. Every page is wiped before its
// memory is returned.
class SpilledPages {
 public:
  static constexpr std::size_t kPageSize = 4096;

  explicit SpilledPages(std::size_t max_pages) : max_pages_(max_pages) {}
  ~SpilledPages() { clear(); }
  SpilledPages(const SpilledPages&) = delete;
  SpilledPages& operator=(const SpilledPages&) = delete;

  // Stores the page of frame `index`: replaces a kept one, or keeps a new one while there is room.
  void put(std::size_t index, const std::uint8_t* page);
  // The page kept for frame `index`, or nullptr.
  const std::uint8_t* get(std::size_t index) const;
  // Wipes and frees everything.
  void clear();
  bool empty() const { return kept_ == 0; }

 private:
  std::uint8_t* slot_address(std::size_t slot) const;

  std::size_t max_pages_;
  std::size_t kept_ = 0;
  std::vector<std::int32_t> slot_of_frame_;  // -1: not kept
  std::vector<std::uint8_t*> chunks_;
};

}  // namespace wrenpost::db::cipher
