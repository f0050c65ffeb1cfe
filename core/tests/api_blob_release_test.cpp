// Deleting a chat or an account gives back the space of its letters: the raw sources and
// attachment bodies only its messages referenced lose their rows and their files; a blob another
// message still holds (the same letter in a second account, the same attachment in another chat)
// stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "api/core.h"
#include "mime/parse.h"
#include "support/fake_credentials.h"
#include "support/temp_dir.h"
#include "util/encoding.h"

namespace wrenpost::api {
namespace {

namespace fs = std::filesystem;

std::string letter(const std::string& from, const std::string& to, const std::string& id, const std::string& text,
                   const std::string& attachment_base64) {
  return "From: <" + from + ">\r\nTo: <" + to + ">\r\nSubject: Письмо " + id + "\r\nMessage-ID: <" + id +
         "@example.test>\r\nDate: Mon, 5 Feb 2024 10:00:00 +0300\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         text + "\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"f.bin\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n" +
         attachment_base64 + "\r\n--b--\r\n";
}

class BlobReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoreOptions options;
    options.credentials = std::make_shared<testing::FakeCredentials>();
    auto core = Core::open(tmp_.path(), options);
    ASSERT_TRUE(core.ok()) << core.error().full_text();
    core_ = *core;
  }

  std::int64_t account(const std::string& email) {
    AccountConfig config;
    config.email = email;
    config.imap = {"imap.example.test", 993, Security::tls, email};
    config.smtp = {"smtp.example.test", 465, Security::tls, email};
    auto id = core_->create_account(config);
    EXPECT_TRUE(id.ok()) << id.error().full_text();
    return id.value_or(0);
  }

  // Files the letter as the synchronisation does; returns its chat.
  std::int64_t receive(std::int64_t account_id, const std::string& own, const std::string& raw) {
    IngestInput input;
    auto parsed = mime::parse_message(raw, std::nullopt);
    EXPECT_TRUE(parsed.ok());
    input.message = std::move(parsed).value();
    input.account_id = account_id;
    input.own_email = own;
    input.folder_role = "inbox";
    input.raw = raw;
    auto stored = core_->ingest_message(input);
    EXPECT_TRUE(stored.ok()) << stored.error().full_text();
    return stored.ok() ? stored->chat_id : 0;
  }

  std::set<std::string> blob_files() {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(core_->blobs().root()))
      if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    return names;
  }
  std::set<std::string> blob_rows() {
    std::set<std::string> names;
    auto db = core_->store().lock();
    auto rows = db->prepare("SELECT hash FROM blobs");
    while (*rows->step()) names.insert(rows->column_text(0));
    return names;
  }

  testing::TempDir tmp_;
  std::shared_ptr<const Core> core_;
};

TEST_F(BlobReleaseTest, AChatAndThenAnAccountTakeTheBlobsOnlyTheyHeld) {
  const std::int64_t anna = account("anna@example.test");
  const std::int64_t boris = account("boris@example.test");
  // One letter reaches both accounts: the same raw source and the same attachment body.
  const std::string shared = letter("team@example.test", "anna@example.test", "shared", "общее", "AAECAw==");
  // Anna alone: a chat with Pavel and one with Olga, whose attachment is also in Pavel's letter.
  const std::string from_pavel = letter("pavel@example.test", "anna@example.test", "pavel", "от Павла", "BAUGBw==");
  const std::string from_olga = letter("olga@example.test", "anna@example.test", "olga", "от Ольги", "BAUGBw==");
  receive(anna, "anna@example.test", shared);
  receive(boris, "boris@example.test", shared);
  const std::int64_t pavel_chat = receive(anna, "anna@example.test", from_pavel);
  receive(anna, "anna@example.test", from_olga);
  const std::string shared_raw = util::sha256_hex(shared);
  const std::string shared_part = util::sha256_hex(std::string("\x00\x01\x02\x03", 4));
  const std::string pavel_raw = util::sha256_hex(from_pavel);
  const std::string olga_raw = util::sha256_hex(from_olga);
  const std::string common_part = util::sha256_hex(std::string("\x04\x05\x06\x07", 4));
  const std::set<std::string> all{shared_raw, shared_part, pavel_raw, olga_raw, common_part};
  ASSERT_EQ(blob_files(), all);
  ASSERT_EQ(blob_rows(), all);

  // Pavel's chat: his raw letter goes; the attachment Olga's letter holds too stays.
  ASSERT_TRUE(core_->delete_chat(pavel_chat).ok());
  std::set<std::string> left{shared_raw, shared_part, olga_raw, common_part};
  EXPECT_EQ(blob_files(), left);
  EXPECT_EQ(blob_rows(), left);

  // Anna's account: all of hers goes but what Boris's copy of the shared letter holds.
  ASSERT_TRUE(core_->delete_account(anna).ok());
  left = {shared_raw, shared_part};
  EXPECT_EQ(blob_files(), left);
  EXPECT_EQ(blob_rows(), left);

  ASSERT_TRUE(core_->delete_account(boris).ok());
  EXPECT_TRUE(blob_files().empty());
  EXPECT_TRUE(blob_rows().empty());
}

}  // namespace
}  // namespace wrenpost::api
