// Handing stored attachments to the page (data URL) and to a file the user picks (through a fake
// save dialog): what the dialog is offered, cancelling, and a failed write that keeps the old file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/mail_fixture.h"
#include "support/shell_harness.h"
#include "support/temp_dir.h"
#include "util/encoding.h"

namespace wrenpost::shell {
namespace {

using nlohmann::json;

// Googletest builds a new fixture for each test, so no attachment or dialog record carries over.
// The account is made in SetUp, and stored() files its letters under it.
class AttachmentCommands : public ::testing::Test {
 protected:
  void SetUp() override { account_ = testing::add_test_account(h_.core(), "me@example.test"); }

  // Stores a letter with one attachment; answers the attachment's id.
  std::int64_t stored(const std::string& filename, const std::string& type, const std::string& content) {
    auto result = testing::ingest_raw(h_.core(), account_, "me@example.test",
                                      testing::letter_with_attachment(filename, type, content));
    // The ingest result names the chat and the message but the attachment id is read from the
    // message list. Limit -1 asks for the whole chat, and the loop matches the message id, since
    // earlier letters may lie in the same chat.
    auto page = json::parse(h_.call("list_messages", fmt::format(R"({{"chatId":{},"limit":-1}})", result.chat_id)).text);
    for (auto& m : page)
      if (m["id"] == result.message_id && !m["attachments"].empty()) return m["attachments"][0]["id"];
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the caller goes on with id 0.
    ADD_FAILURE() << "no attachment stored for " << filename;
    return 0;
  }

  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string.
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  testing::ShellHarness h_;
  std::int64_t account_ = 0;
};

TEST_F(AttachmentCommands, DataUrlCarriesAPlainMediaTypeOnly) {
  const std::string png = "\x89PNG\r\n\x1a\nrest";
  const auto image = stored("p.png", "image/png", png);
  auto r = h_.call("attachment_url", fmt::format(R"({{"id":{}}})", image));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(json::parse(r.text), "data:image/png;base64," + util::base64_encode(png));

  struct Case {
    const char* stored_type;
    const char* in_url;
  };
  // Parameters are cut off, and a type that is not a plain pair of names becomes
  // application/octet-stream. A comma would end the header of a data URL early, and a quote could
  // end an HTML attribute holding it; "image" and "image/" lack a half.
  for (auto c : {Case{"text/plain; charset=utf-8", "text/plain"}, Case{"image/svg+xml", "image/svg+xml"},
                 Case{"text/html,<script>alert(1)</script>", "application/octet-stream"},
                 Case{"image/png\" onload=\"x", "application/octet-stream"}, Case{"", "application/octet-stream"},
                 Case{"image", "application/octet-stream"}, Case{"image/", "application/octet-stream"}}) {
    // The type is written straight into the row, so one attachment serves all the cases. It stands
    // unescaped inside single quotes, so a case must not contain one.
    testing::store_sql(h_.core(), fmt::format("UPDATE attachments SET content_type = '{}' WHERE id = {}",
                                              std::string(c.stored_type) == "" ? "" : c.stored_type, image));
    auto url = json::parse(h_.call("attachment_url", fmt::format(R"({{"id":{}}})", image)).text).get<std::string>();
    EXPECT_EQ(url.substr(0, url.find(";base64,")), std::string("data:") + c.in_url) << c.stored_type;
  }
  EXPECT_EQ(h_.call("attachment_url", R"({"id":98765})").text, "null");
}

TEST_F(AttachmentCommands, SaveOffersABaseNameAndWritesTheChosenFile) {
  const auto id = stored("../../отчёт.txt", "text/plain", "содержимое");
  testing::TempDir out;
  struct Case {
    const char* suggested;
    const char* offered;
  };
  // A blank suggestion falls back on the stored name, itself cut to its last part. Spaces around a
  // real name stay, and both kinds of slash count as separators.
  for (auto c : {Case{"   ", "отчёт.txt"}, Case{" мой файл.txt ", " мой файл.txt "}, Case{"/etc/passwd", "passwd"},
                 Case{"dir\\name.txt", "name.txt"}}) {
    h_.host().save_path = out.path() / "saved.txt";
    // Emptied each round so that the size check below counts this call's dialogs. From the second
    // round on, saved.txt exists already and the save has to replace it.
    h_.host().suggested_names.clear();
    auto r = h_.call("save_attachment", json{{"id", id}, {"suggestedName", c.suggested}}.dump());
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(json::parse(r.text), (out.path() / "saved.txt").string());
    ASSERT_EQ(h_.host().suggested_names.size(), 1u);
    EXPECT_EQ(h_.host().suggested_names[0], c.offered) << c.suggested;
    EXPECT_EQ(read(out.path() / "saved.txt"), "содержимое");
  }
}

TEST_F(AttachmentCommands, CancelAndMissingAnswerNull) {
  const auto id = stored("a.txt", "text/plain", "abc");
  // An empty path makes the fake dialog answer as if the user had cancelled.
  h_.host().save_path.reset();
  EXPECT_EQ(h_.call("save_attachment", json{{"id", id}, {"suggestedName", "a.txt"}}.dump()).text, "null");
  // The cancelled save above did open a dialog; its record has to go before the next check can
  // show that none was opened.
  h_.host().suggested_names.clear();
  EXPECT_EQ(h_.call("save_attachment", json{{"id", 4242}, {"suggestedName", "a.txt"}}.dump()).text, "null");
  EXPECT_TRUE(h_.host().suggested_names.empty()) << "no dialog for a missing attachment";
}

TEST_F(AttachmentCommands, FailedWriteLeavesTheChosenFileAsItWas) {
  const auto id = stored("a.txt", "text/plain", "new content");
  testing::TempDir out;
  const auto target = out.path() / "keep.txt";
  { std::ofstream(target) << "old content"; }
  // The temporary beside the target cannot be created: a folder holds its name.
  std::filesystem::create_directory(out.path() / ".keep.txt.wrenpost-part");
  h_.host().save_path = target;
  auto r = h_.call("save_attachment", json{{"id", id}, {"suggestedName", "a.txt"}}.dump());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(read(target), "old content");

  // Here the parent folder is missing, so the write fails although no earlier file stands in its
  // way.
  h_.host().save_path = out.path() / "no-such-folder" / "x.txt";
  EXPECT_FALSE(h_.call("save_attachment", json{{"id", id}, {"suggestedName", "a.txt"}}.dump()).ok);
}

}  // namespace
}  // namespace wrenpost::shell
