#pragma once
// The conversation view's reads: message pages with their attachments (one attachment query per
// page), and the content of one attachment.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "blob/blob_store.h"
#include "store/messages.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::api {

struct AttachmentContent {
  std::string filename;
  std::string content_type;
  std::string data;
};

// Largest page list_messages_around returns.
inline constexpr std::int64_t kAroundPageLimit = 1000;

Result<std::vector<store::MessageDto>> list_messages(const store::Store& store, std::int64_t chat_id,
                                                     std::int64_t limit, const std::optional<std::string>& before);
Result<std::vector<store::MessageDto>> list_peer_messages(const store::Store& store, std::int64_t chat_id,
                                                          std::int64_t limit,
                                                          const std::optional<std::string>& before,
                                                          bool include_archived);
// The limit is clamped to 1..1000.
Result<std::vector<store::MessageDto>> list_messages_around(const store::Store& store, std::int64_t chat_id,
                                                            std::int64_t message_id, std::int64_t limit);

// Fills every message's attachments in place.
Status attachments_for(const store::Store& store, std::vector<store::MessageDto>& messages);

// Nothing for an unknown attachment or one without a blob.
Result<std::optional<AttachmentContent>> attachment_content(const store::Store& store,
                                                            const blob::BlobStore& blobs,
                                                            std::int64_t attachment_id);

}  // namespace wrenpost::api
