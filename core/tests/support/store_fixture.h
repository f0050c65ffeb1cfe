#pragma once
// A fresh encrypted store per test, with small row builders for fixtures: accounts, chats and
// messages inserted directly, with only the columns a test cares about.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/store.h"
#include "support/temp_dir.h"

namespace wrenpost::testing {

// A message row; everything not set keeps the column default or the value here.
struct MessageRow {
  std::int64_t account_id = 0;
  std::optional<std::int64_t> chat_id{};
  std::optional<std::int64_t> mailbox_id{};
  std::optional<std::int64_t> uid{};
  std::optional<std::int64_t> uidvalidity{};
  std::optional<std::string> message_id_hdr{};
  std::string date = "2024-01-01T00:00:00Z";
  std::string folder_role = "inbox";
  std::string from_email = "peer@example.org";
  std::string from_name{};
  std::string subject{};
  std::string snippet{};
  std::string body_text{};
  int is_read = 0;
  int is_draft = 0;
  int is_deleted = 0;
  int attachment_count = 0;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  const store::Store& store() const { return *store_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }

  // Runs fixture SQL (no outside input) and fails the test when it does not run.
  void sql(std::string_view batch);
  // Column 0 of the first row, as an integer / text.
  std::int64_t int_of(std::string_view query);
  std::string text_of(std::string_view query);

  std::int64_t add_account(std::string_view email);
  std::int64_t add_chat(std::int64_t account_id, std::string_view peer_key, std::string_view subject_key = "",
                        std::string_view title = "");
  std::int64_t add_message(const MessageRow& row);
  // A search entry for a message (rowid = message id).
  void add_fts(std::int64_t message_id, std::string_view body);

 private:
  TempDir dir_;
  std::optional<store::Store> store_;
};

}  // namespace wrenpost::testing
