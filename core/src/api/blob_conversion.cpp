/*
 * Replaces plain blob files in a folder tree with encrypted ones. The walk hands each regular file
 * to convert_file(), which filters by name, then by a trial decryption, then by hash, and writes
 * through the store only what passes all three. A second run over a partly converted tree skips
 * the files that already decrypt.
 */
#include "api/blob_conversion.h"

#include "util/durable_file.h"
#include "util/encoding.h"
#include "util/log.h"

namespace wrenpost::api {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "wrenpost_core::api";

bool named_like_a_blob(const std::string& name) {
  if (name.size() != 64) return false;
  for (char c : name)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

void convert_file(const fs::path& path, const blob::BlobStore& blobs, std::uint64_t& converted) {
  std::string name = path.filename().string();
  if (!named_like_a_blob(name)) return;
  auto bytes = util::read_whole_file(path);
  if (!bytes.ok()) return;
  // This has to come before the hash check: encrypted content does not hash to its name, so a
  // converted file would be warned about.
  if (blobs.decrypt(name, *bytes).ok()) return;
  // An upper-case name never matches: the store only ever writes lower-case names.
  if (util::sha256_hex(*bytes) != name) {
    log::warn(kTarget, "блоб не расшифрован и не совпал с хешем, пропущен", {{"path", path.string()}});
    return;
  }
  Status written = blobs.write(name, *bytes);
  // The old file goes only after the new one is written, and only if it lay elsewhere; at the same
  // path this would delete the blob just written.
  if (written.ok() && path != blobs.path_of(name)) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  if (!written.ok()) {
    log::error(kTarget, "не удалось перезаписать блоб шифротекстом",
               {{"path", path.string()}, {"error", written.error().full_text()}});
    return;
  }
  ++converted;
}

}  // namespace

void encrypt_existing_blobs(const fs::path& folder, const blob::BlobStore& blobs, std::uint64_t& converted) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    // Links are not followed: a link to a folder could lead the walk outside the data folder.
    if (entry.is_symlink(entry_ec)) continue;
    if (entry.is_directory(entry_ec))
      encrypt_existing_blobs(entry.path(), blobs, converted);
    else if (entry.is_regular_file(entry_ec))
      convert_file(entry.path(), blobs, converted);
  }
}

}  // namespace wrenpost::api
