// Deleting a chat or an account gives back the space of its letters: the raw sources and
// attachment bodies only its messages referenced lose their rows and their files; a blob another
// message still holds (the same letter in a second account, the same attachment in another chat)
// stays. The synchronisation writes a letter's files before its store step, reusing a file of the
// same content that is there already: a deletion or the sweep of unnamed files that takes that file
// before the letter's rows commit leaves the letter unstored, never a row naming no file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "api/blob_sweep.h"
#include "api/core.h"
#include "mime/parse.h"
#include "support/fake_credentials.h"
#include "support/temp_dir.h"
#include "sync/sync_types.h"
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

  // The letter parsed for the inbox, without its raw bytes or files.
  static IngestInput inbox_letter(std::int64_t account_id, const std::string& own, const std::string& raw) {
    IngestInput input;
    auto parsed = mime::parse_message(raw, std::nullopt);
    EXPECT_TRUE(parsed.ok());
    input.message = std::move(parsed).value();
    input.account_id = account_id;
    input.own_email = own;
    input.folder_role = "inbox";
    return input;
  }

  // Files the letter as the synchronisation does; returns its chat.
  std::int64_t receive(std::int64_t account_id, const std::string& own, const std::string& raw) {
    IngestInput input = inbox_letter(account_id, own, raw);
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

  // The letter as the synchronisation's body pipeline leaves it for its store step: its files
  // written (or an existing file of the same content reused) and flushed, its contents let go.
  IngestInput written_by_pipeline(std::int64_t account_id, const std::string& own, const std::string& raw) {
    IngestInput input = inbox_letter(account_id, own, raw);
    std::vector<std::string_view> contents{raw};
    for (const auto& a : input.message.attachments) contents.push_back(a.data);
    auto batch = core_->blobs().write_unflushed(contents);
    core_->blobs().flush(batch);
    const auto names = batch.results();
    ingest::StoredBlobs stored;
    stored.raw = {names[0].value(), static_cast<std::int64_t>(raw.size())};
    for (std::size_t k = 0; k < input.message.attachments.size(); ++k) {
      stored.attachments.push_back({names[k + 1].value(), static_cast<std::int64_t>(contents[k + 1].size())});
      input.message.attachments[k].data.clear();
    }
    input.stored_blobs = std::move(stored);
    return input;
  }

  // The pipeline's store step, under the store gate as the synchronisation runs it.
  Result<sync::Stored> store_step(IngestInput input) {
    std::vector<IngestInput> batch;
    batch.push_back(std::move(input));
    return core_->sync_context().ingest_batch(std::move(batch)).at(0);
  }

  std::int64_t messages_with_id(const std::string& id) {
    return core_->store().lock()->query_int("SELECT count(*) FROM messages WHERE message_id_hdr = '<" + id +
                                            "@example.test>'").value_or(-1);
  }

  // Names a row holds (a counted blob, a message's raw source, an attachment) whose file is gone.
  std::set<std::string> named_without_file() {
    std::set<std::string> missing;
    auto db = core_->store().lock();
    auto rows = db->prepare(
        "SELECT hash FROM blobs UNION SELECT raw_hash FROM messages WHERE raw_hash IS NOT NULL "
        "UNION SELECT blob_hash FROM attachments WHERE blob_hash IS NOT NULL");
    while (*rows->step()) {
      const std::string name = rows->column_text(0);
      if (!fs::exists(core_->blobs().path_of(name))) missing.insert(name);
    }
    return missing;
  }

  testing::TempDir tmp_;
  std::shared_ptr<const Core> core_;
};

const std::string kPart = util::sha256_hex(std::string("\x04\x05\x06\x07", 4));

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
  const std::string common_part = kPart;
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

// The pipeline's store step checks the files it wrote before the step are still there: one gone
// since (by whatever removed it) leaves the letter unstored with a not_found error, and the same
// letter written again is stored.
TEST_F(BlobReleaseTest, AStoreStepRefusesALetterWhoseWrittenFileIsGone) {
  const std::int64_t anna = account("anna@example.test");
  struct Case {
    const char* what;
    bool raw_gone;
    bool part_gone;
  };
  const Case cases[] = {{"both files there", false, false},
                        {"the raw source gone", true, false},
                        {"the attachment gone", false, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "case" + std::to_string(n++);
    const std::string raw = letter("pavel@example.test", "anna@example.test", id, c.what, "BAUGBw==");
    IngestInput input = written_by_pipeline(anna, "anna@example.test", raw);
    if (c.raw_gone) fs::remove(core_->blobs().path_of(util::sha256_hex(raw)));
    if (c.part_gone) fs::remove(core_->blobs().path_of(kPart));
    auto stored = store_step(std::move(input));
    if (!c.raw_gone && !c.part_gone) {
      ASSERT_TRUE(stored.ok()) << stored.error().full_text();
      EXPECT_EQ(*stored, sync::Stored::inserted);
    } else {
      ASSERT_FALSE(stored.ok());
      EXPECT_TRUE(stored.error().is(ErrorKind::not_found)) << stored.error().full_text();
      EXPECT_EQ(messages_with_id(id), 0);
      // Fetched again at the next run, the letter is written and stored.
      stored = store_step(written_by_pipeline(anna, "anna@example.test", raw));
      ASSERT_TRUE(stored.ok()) << stored.error().full_text();
    }
    EXPECT_EQ(messages_with_id(id), 1);
    EXPECT_TRUE(named_without_file().empty());
    const std::string where = " WHERE m.message_id_hdr = '<" + id + "@example.test>'";
    auto db_ids = [&](const std::string& sql) { return core_->store().lock()->query_int(sql + where).value_or(0); };
    auto source = core_->raw_message(db_ids("SELECT m.id FROM messages m"));
    ASSERT_TRUE(source.ok() && *source);
    EXPECT_EQ((*source)->raw, raw);
    auto content = core_->attachment_content(
        db_ids("SELECT a.id FROM attachments a JOIN messages m ON m.id = a.message_id"));
    ASSERT_TRUE(content.ok() && *content);
    EXPECT_EQ((*content)->data, std::string("\x04\x05\x06\x07", 4));
  }
}

// Pavel's chat holds an attachment whose file Olga's letter, written by the pipeline meanwhile,
// reuses. Deleting the chat before Olga's store step takes the file: her letter is refused and
// stored when fetched again. Deleting it after the step keeps the file her row now names.
TEST_F(BlobReleaseTest, DeletingAChatBesideAStoreStepNeverLeavesARowWithoutItsFile) {
  const std::int64_t anna = account("anna@example.test");
  for (const bool delete_first : {true, false}) {
    SCOPED_TRACE(delete_first ? "the chat deleted before the store step" : "the chat deleted after it");
    const std::string tag = delete_first ? "a" : "b";
    const std::int64_t pavel_chat =
        receive(anna, "anna@example.test", letter("pavel" + tag + "@example.test", "anna@example.test", "pavel" + tag,
                                                  "от Павла", "BAUGBw=="));
    const std::string from_olga =
        letter("olga" + tag + "@example.test", "anna@example.test", "olga" + tag, "от Ольги", "BAUGBw==");
    IngestInput olga = written_by_pipeline(anna, "anna@example.test", from_olga);

    Result<sync::Stored> stored = Error("not stored");
    if (delete_first) {
      ASSERT_TRUE(core_->delete_chat(pavel_chat).ok());
      stored = store_step(std::move(olga));
      ASSERT_FALSE(stored.ok());
      EXPECT_TRUE(stored.error().is(ErrorKind::not_found)) << stored.error().full_text();
      EXPECT_EQ(messages_with_id("olga" + tag), 0);
      stored = store_step(written_by_pipeline(anna, "anna@example.test", from_olga));
    } else {
      stored = store_step(std::move(olga));
      ASSERT_TRUE(core_->delete_chat(pavel_chat).ok());
    }
    ASSERT_TRUE(stored.ok()) << stored.error().full_text();
    EXPECT_EQ(messages_with_id("olga" + tag), 1);
    EXPECT_TRUE(fs::exists(core_->blobs().path_of(kPart)));
    EXPECT_TRUE(named_without_file().empty());
    // Olga's chat goes too, so the next round starts with the attachment's file gone.
    auto olga_chat = core_->list_chats(anna, true, -1, 0);
    ASSERT_TRUE(olga_chat.ok() && olga_chat->size() == 1);
    ASSERT_TRUE(core_->delete_chat(olga_chat->at(0).id).ok());
    ASSERT_FALSE(fs::exists(core_->blobs().path_of(kPart)));
  }
}

// The sweep beside a letter written by the pipeline: the letter's attachment is a file no row
// names yet, old enough to be swept. Whatever the order of the sweep's walk and removal, the
// pipeline's reuse of the file and its store step, the letter is stored with its file or not
// stored at all; it is stored exactly when its store step came before the removal.
TEST_F(BlobReleaseTest, TheSweepBesideAPipelineNeverLosesAFileARowNames) {
  const std::int64_t anna = account("anna@example.test");
  enum Step { walk, reuse, store, remove };
  const std::vector<std::vector<Step>> orders = {
      {walk, reuse, store, remove}, {reuse, walk, store, remove},  // the row commits before the removal
      {walk, reuse, remove, store}, {reuse, walk, remove, store},  // the removal comes first
  };
  // Every file there counts as written before the open.
  const auto opened_at = fs::file_time_type::clock::now() + std::chrono::hours(1);
  std::shared_mutex& gate = *core_->state().store_gate;
  int n = 0;
  for (const auto& order : orders) {
    SCOPED_TRACE(n);
    const std::string id = "order" + std::to_string(n++);
    const std::string raw = letter("pavel@example.test", "anna@example.test", id, "текст", "BAUGBw==");
    // The file of a letter deleted before a crash, its row gone.
    ASSERT_TRUE(core_->blobs().put(std::string("\x04\x05\x06\x07", 4)).ok());
    SweepCandidates found;
    IngestInput input;
    Result<sync::Stored> stored = Error("no store step");
    bool removed = false;
    bool stored_before_removal = false;
    for (Step step : order) {
      switch (step) {
        case walk:
          found = find_sweep_candidates(core_->blobs().root(), opened_at);
          break;
        case reuse:
          input = written_by_pipeline(anna, "anna@example.test", raw);
          break;
        case store:
          stored = store_step(std::move(input));
          stored_before_removal = !removed;
          break;
        case remove:
          ASSERT_TRUE(remove_unnamed_files(core_->store(), gate, found, opened_at).ok());
          removed = true;
          break;
      }
    }
    EXPECT_TRUE(named_without_file().empty());
    if (stored_before_removal) {
      ASSERT_TRUE(stored.ok()) << stored.error().full_text();
      EXPECT_EQ(messages_with_id(id), 1);
      EXPECT_TRUE(fs::exists(core_->blobs().path_of(kPart)));
    } else {
      ASSERT_FALSE(stored.ok());
      EXPECT_TRUE(stored.error().is(ErrorKind::not_found)) << stored.error().full_text();
      EXPECT_EQ(messages_with_id(id), 0);
      EXPECT_FALSE(fs::exists(core_->blobs().path_of(kPart)));
    }
    // The next round begins with the attachment's file named by no row.
    auto chats = core_->list_chats(anna, true, -1, 0);
    ASSERT_TRUE(chats.ok());
    for (const ChatDto& chat : *chats) ASSERT_TRUE(core_->delete_chat(chat.id).ok());
  }
}

}  // namespace
}  // namespace wrenpost::api
