#pragma once
// The one-time rewrite of blob files written before blobs were encrypted.
#include <cstdint>
#include <filesystem>

#include "blob/blob_store.h"

namespace wrenpost::api {

// Walks the folder depth first and rewrites, encrypted, every file that is named by the SHA-256
// of its own plain content; files that already decrypt are left, files whose content does not
// match their name are warned about and left. Adds one to `converted` per file rewritten.
// Failures are logged per file and never stop the walk.
void encrypt_existing_blobs(const std::filesystem::path& folder, const blob::BlobStore& blobs,
                            std::uint64_t& converted);

}  // namespace wrenpost::api
