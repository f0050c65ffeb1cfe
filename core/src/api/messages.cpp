/*
 * Reads pages of messages and completes them with their attachments. Each list function passes the
 * store's still unchecked result to with_attachments, which returns a failed listing as it is and
 * otherwise has attachments_for fill the page. Attachment bytes are not part of a page;
 * attachment_content reads them from the blob store for one attachment at a time.
 */
#include "api/messages.h"

#include <algorithm>
#include <unordered_map>

namespace wrenpost::api {

namespace {

Result<std::vector<store::MessageDto>> with_attachments(const store::Store& store,
                                                        Result<std::vector<store::MessageDto>> listed) {
  std::vector<store::MessageDto> messages = WP_TRY(std::move(listed));
  WP_TRY(attachments_for(store, messages));
  return messages;
}

}  // namespace

Result<std::vector<store::MessageDto>> list_messages(const store::Store& store, std::int64_t chat_id,
                                                     std::int64_t limit, const std::optional<std::string>& before) {
  return with_attachments(store, store::list_chat_messages(store, chat_id, before, limit));
}

Result<std::vector<store::MessageDto>> list_peer_messages(const store::Store& store, std::int64_t chat_id,
                                                          std::int64_t limit,
                                                          const std::optional<std::string>& before,
                                                          bool include_archived) {
  return with_attachments(store, store::list_peer_messages(store, chat_id, before, limit, include_archived));
}

Result<std::vector<store::MessageDto>> list_messages_around(const store::Store& store, std::int64_t chat_id,
                                                            std::int64_t message_id, std::int64_t limit) {
  // A limit of 0 or -5 becomes 1, and 5000 becomes 1000.
  limit = std::clamp<std::int64_t>(limit, 1, kAroundPageLimit);
  // The store takes the message id before the chat id, the reverse of this function. Both are
  // 64-bit integers, so swapping them would still compile.
  return with_attachments(store, store::list_messages_around(store, message_id, chat_id, limit));
}

Status attachments_for(const store::Store& store, std::vector<store::MessageDto>& messages) {
  // An empty page needs no query.
  if (messages.empty()) return {};
  std::vector<std::int64_t> ids;
  ids.reserve(messages.size());
  for (const store::MessageDto& m : messages) ids.push_back(m.id);
  std::vector<store::AttachmentDto> all = WP_TRY(store::list_attachments(store, ids));
  // Groups the single query's rows by message, keeping the order in which the store returned them.
  // With rows for messages 7, 9, 7 the entry for 7 gets two attachments and the one for 9 gets
  // one.
  std::unordered_map<std::int64_t, std::vector<store::AttachmentDto>> by_message;
  for (store::AttachmentDto& a : all) by_message[a.message_id].push_back(std::move(a));
  for (store::MessageDto& m : messages) {
    auto found = by_message.find(m.id);
    // Assigned even when nothing was found, so a list filled earlier is replaced and not added to.
    // The group is copied, so a message that occurs twice in the page gets its attachments both
    // times.
    m.attachments = found == by_message.end() ? std::vector<store::AttachmentDto>{} : found->second;
  }
  return {};
}

Result<std::optional<AttachmentContent>> attachment_content(const store::Store& store,
                                                            const blob::BlobStore& blobs,
                                                            std::int64_t attachment_id) {
  std::optional<store::AttachmentMeta> meta = WP_TRY(store::attachment_meta(store, attachment_id));
  // Both cases are a successful empty answer; an error is left for a failed query or an unreadable
  // blob.
  if (!meta || !meta->blob_hash) return std::optional<AttachmentContent>();
  std::string data = WP_TRY(blobs.read(*meta->blob_hash));
  return std::optional<AttachmentContent>(
      AttachmentContent{std::move(meta->filename), std::move(meta->content_type), std::move(data)});
}

}  // namespace wrenpost::api
