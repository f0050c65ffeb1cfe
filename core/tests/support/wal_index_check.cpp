/*
 * Checks a database's -shm and -wal files byte by byte, without opening the database or needing
 * its key, since the checksums cover the pages as stored. The wal-index header is verified first,
 * because its frame count decides how much of the log is read. One running checksum then goes from
 * the log header through each frame, and its final value must equal the one in the wal-index.
 */
#include "support/wal_index_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace wrenpost::testing {

namespace {

// Frame offsets are computed from this page size, so the check fits only databases with 4096-byte
// pages.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kWalHeader = 32;
constexpr std::size_t kFrameHeader = 24;
constexpr std::size_t kFrame = kFrameHeader + kPage;
constexpr std::size_t kIndexHeader = 48;

// A missing file gives an empty string rather than an exception; an absent -shm is then reported
// as having no header.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint32_t native32(const std::string& s, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// SQLite's log checksum: pairs of 32-bit words, big-endian words when the magic's low bit is set.
void checksum(bool big_endian, const std::string& s, std::size_t at, std::size_t n, std::uint32_t sum[2]) {
  // The sums carry over between calls and wrap at 32 bits. From {0, 0}, the words 1, 2 give {1,
  // 3}, and 3, 4 then give {7, 14}.
  for (std::size_t i = at; i + 8 <= at + n; i += 8) {
    const std::uint32_t a = big_endian ? be32(s, i) : native32(s, i);
    const std::uint32_t b = big_endian ? be32(s, i + 4) : native32(s, i + 4);
    sum[0] += a + sum[1];
    sum[1] += b + sum[0];
  }
}

std::string hex_pair(std::uint32_t a, std::uint32_t b) {
  char text[32];
  std::snprintf(text, sizeof text, "%08x %08x", a, b);
  return text;
}

}  // namespace

std::string wal_index_fault(const std::filesystem::path& database) {
  const std::string shm = file_bytes(database.string() + "-shm");
  const std::string wal = file_bytes(database.string() + "-wal");
  if (shm.size() < 2 * kIndexHeader) return "no wal-index header";
  if (shm.compare(0, kIndexHeader, shm, kIndexHeader, kIndexHeader) != 0) return "the two header copies differ";
  std::uint32_t own[2] = {0, 0};
  // The first 40 bytes are summed in native order; the result is stored right behind them.
  checksum(false, shm, 0, 40, own);
  if (own[0] != native32(shm, 40) || own[1] != native32(shm, 44)) return "the header's own checksum fails";
  const std::uint32_t max_frame = native32(shm, 16);
  // With no committed frames there is nothing to compare, even if the log is missing.
  if (max_frame == 0) return "";
  if (wal.size() < kWalHeader + std::size_t(max_frame) * kFrame)
    return "the log holds fewer than " + std::to_string(max_frame) + " frames";

  // This flag affects only the words being summed; the stored checksums are read as big-endian
  // either way.
  const bool big_endian = (be32(wal, 0) & 1) != 0;
  std::uint32_t sum[2] = {0, 0};
  checksum(big_endian, wal, 0, 24, sum);
  if (sum[0] != be32(wal, 24) || sum[1] != be32(wal, 28)) return "the log header's checksum fails";
  for (std::uint32_t frame = 1; frame <= max_frame; ++frame) {
    // Frames count from 1, so frame 2 starts at 32 + 4120 = 4152.
    const std::size_t at = kWalHeader + std::size_t(frame - 1) * kFrame;
    if (wal.compare(at + 8, 8, wal, 16, 8) != 0) return "frame " + std::to_string(frame) + " has other salts";
    // Only the first 8 header bytes and the page enter the sum; the salts and the stored checksum
    // between them do not.
    checksum(big_endian, wal, at, 8, sum);
    checksum(big_endian, wal, at + kFrameHeader, kPage, sum);
    if (sum[0] != be32(wal, at + 16) || sum[1] != be32(wal, at + 20))
      return "the stored chain breaks at frame " + std::to_string(frame);
  }
  if (native32(shm, 24) != sum[0] || native32(shm, 28) != sum[1])
    return "the header names checksum " + hex_pair(native32(shm, 24), native32(shm, 28)) + ", frame " +
           std::to_string(max_frame) + " stores " + hex_pair(sum[0], sum[1]);
  return "";
}

}  // namespace wrenpost::testing
