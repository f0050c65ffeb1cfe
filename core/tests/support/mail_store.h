#pragma once
// A keyed store with its blob store in a temporary data folder, and direct row writers for tests
// that need messages and chats in exact shapes (dates, flags, broken JSON) without the ingest.
#include <cstdint>
#include <optional>
#include <string>

#include "blob/blob_store.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/test_key.h"

namespace wrenpost::testing {

class MailStore {
 public:
  MailStore();
  store::Store& store() { return *store_; }
  blob::BlobStore& blobs() { return *blobs_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  std::int64_t add_account(const std::string& email);
  std::int64_t add_chat(std::int64_t account_id, const std::string& peer_key, const std::string& subject_key = "",
                        const std::string& title = "chat", bool archived = false);

  struct Row {
    std::int64_t account_id = 0;
    std::optional<std::int64_t> chat_id{};
    std::string subject = "subject";
    std::string body = "body";
    std::string from_name = "Sender";
    std::string from_email = "sender@example.org";
    std::string to_json = "[]";
    std::string date = "2024-01-01T00:00:00Z";
    std::string recipients{};  // search column
    std::string snippet{};
    std::optional<std::string> message_id_hdr{};
    std::optional<std::string> raw_hash{};
    bool is_deleted = false;
    bool is_read = false;
  };
  // Inserts the message row and its search entry; returns the id.
  std::int64_t add_message(const Row& row);

  // Runs SQL on the store's connection (under its lock); fails the test on error.
  void exec(const std::string& sql);
  std::int64_t query_int(const std::string& sql);

 private:
  TempDir dir_;
  std::optional<store::Store> store_;
  std::optional<blob::BlobStore> blobs_;
};

}  // namespace wrenpost::testing
