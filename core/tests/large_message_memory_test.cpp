// A large message costs about its own size at each step of its way in: read from the server,
// parsed with its attachment decoded, and written as encrypted blobs. Measured as the growth of
// the process's peak resident memory, with the allocator set as the program sets it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "blob/blob_store.h"
#include "imapclient/response_parser.h"
#include "imapclient/uid_commands.h"
#include "mime/parse.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"
#include "util/encoding.h"
#include "util/large_buffers.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WRENPOST_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define WRENPOST_UNDER_ASAN 1
#endif

namespace wrenpost {
namespace {

constexpr std::size_t MiB = 1024 * 1024;

using testing::peak_growth;

std::string random_bytes(std::size_t size) {
  std::mt19937_64 random(size);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// A short note and `content` as an attachment in Base64 lines of 76 characters.
std::string letter_with_attachment(const std::string& content) {
  const std::string encoded = util::base64_encode(content);
  std::string letter =
      "From: a@example.org\r\nTo: b@example.org\r\nSubject: archive\r\nMessage-ID: <big@example.org>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nThe archive.\r\n--b\r\n"
      "Content-Type: application/zip; name=\"a.zip\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  letter.reserve(letter.size() + encoded.size() / 76 * 78 + 100);
  for (std::size_t i = 0; i < encoded.size(); i += 76) letter.append(encoded, i, 76).append("\r\n");
  return letter + "--b--\r\n";
}

class LargeMessageMemory : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef WRENPOST_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer keeps freed memory: resident sizes say nothing here";
#endif
    util::keep_large_buffers_mapped();
  }
};

TEST_F(LargeMessageMemory, AFetchedBodyIsHeldOnceWhileItArrives) {
  const std::string body = random_bytes(24 * MiB);
  const std::string wire = "* 7 FETCH (UID 70 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
  std::optional<imapclient::FetchData> data;
  auto growth = peak_growth([&] {
    imapclient::ResponseParser parser;
    // As TLS records arrive.
    for (std::size_t i = 0; i < wire.size(); i += 16 * 1024) parser.feed(std::string_view(wire).substr(i, 16 * 1024));
    auto response = parser.next();
    ASSERT_TRUE(response.ok() && *response);
    data = imapclient::take_fetch(**response);
  });
  if (!growth) GTEST_SKIP() << "no /proc/self/clear_refs";
  ASSERT_TRUE(data && data->body);
  EXPECT_TRUE(*data->body == body);
  EXPECT_LT(*growth, body.size() + body.size() / 4);
}

TEST_F(LargeMessageMemory, ParsingHoldsTheDecodedAttachmentBesideTheMessageAndNoCopyOfIt) {
  const std::string content = random_bytes(16 * MiB);
  const std::string raw = letter_with_attachment(content);
  std::optional<Result<mime::ParsedMessage>> parsed;
  auto growth = peak_growth([&] { parsed.emplace(mime::parse_message(raw, std::nullopt)); });
  if (!growth) GTEST_SKIP() << "no /proc/self/clear_refs";
  ASSERT_TRUE(parsed->ok()) << parsed->error().full_text();
  ASSERT_EQ((*parsed)->attachments.size(), 1u);
  EXPECT_TRUE((*parsed)->attachments[0].data == content);
  EXPECT_EQ((*parsed)->body_text, "The archive.");
  EXPECT_LT(*growth, content.size() + raw.size() / 4);
}

// HTML too large for a tree is read into its text in one pass: parsing holds the decoded HTML and
// the text, not the copies of the document the text reading once made at each of its rewrites.
TEST_F(LargeMessageMemory, AHugeHtmlLetterIsReadIntoItsTextWithoutCopiesOfIt) {
  std::string html;
  html.reserve(16 * MiB + 200);
  for (int i = 0; html.size() < 16 * MiB; ++i)
    html += "<table><tr><td style=\"padding:4px\"><p>Строка " + std::to_string(i) +
            " <b>жирно</b> <a href=\"https://example.org/" + std::to_string(i) + "\">ссылка</a></p></td></tr></table>\n";
  const std::string raw =
      "From: a@example.org\r\nTo: b@example.org\r\nSubject: big\r\nMessage-ID: <html@example.org>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html;
  std::optional<Result<mime::ParsedMessage>> parsed;
  auto growth = peak_growth([&] { parsed.emplace(mime::parse_message(raw, std::nullopt)); });
  if (!growth) GTEST_SKIP() << "no /proc/self/clear_refs";
  ASSERT_TRUE(parsed->ok()) << parsed->error().full_text();
  const std::string& text = (*parsed)->body_text;
  EXPECT_TRUE(text.starts_with("Строка 0 жирно ссылка\n\n\nСтрока 1 жирно ссылка\n"));
  EXPECT_FALSE((*parsed)->body_html);
  EXPECT_LT(*growth, html.size() + 2 * text.size() + 4 * MiB) << "text of " << text.size() << " bytes";
}

TEST_F(LargeMessageMemory, ABlobIsSealedIntoItsFileASliceAtATime) {
  wrenpost::testing::TempDir dir;
  auto store = blob::BlobStore::create(dir.path(), std::string(64, 'c'));
  ASSERT_TRUE(store.ok());
  const std::string content = random_bytes(16 * MiB);
  std::optional<Result<std::string>> name;
  auto growth = peak_growth([&] { name.emplace(store->put(content)); });
  if (!growth) GTEST_SKIP() << "no /proc/self/clear_refs";
  ASSERT_TRUE(name->ok()) << name->error().full_text();
  auto read = store->read(**name);
  ASSERT_TRUE(read.ok()) << read.error().full_text();
  EXPECT_TRUE(*read == content);
  EXPECT_LT(*growth, 4 * MiB);
}

}  // namespace
}  // namespace wrenpost
