/*
 * Exercises the encrypted blob store from outside: contents are put, then checked through the
 * store's own read and through the raw files under the blobs folder. The fixture gives a test one
 * temporary directory, and stores made in it share that directory, so a blob written through one
 * can be read or refused through another. A separate OpenSSL decryption ties the file layout to
 * fixed offsets instead of to whatever the store can read back. Later tests damage files, leave
 * old ones behind, race writers and compare small and large batches.
 */
#include <openssl/evp.h>

#include <thread>

#include <gtest/gtest.h>

#include "blob/blob_store.h"
#include "support/temp_dir.h"
#include "util/encoding.h"

namespace wrenpost::blob {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Stores built by make work on the same tmp_ folder, whatever key they are given. That lets a test
// open one set of files under two keys.
class BlobStoreTest : public ::testing::Test {
 protected:
  BlobStore make(const std::string& key = kKey) {
    auto s = BlobStore::create(tmp_.path(), key);
    EXPECT_TRUE(s.ok());
    return *s;
  }
  testing::TempDir tmp_;
};

// Decrypts a blob file independently of the store, to pin the on-disk format.
std::string open_by_hand(const std::string& file, const std::string& name, const std::string& key_hex) {
  // Two hex digits make one byte: for i = 1 the digits at positions 2 and 3 of kKey, "11", give
  // 0x11.
  std::vector<unsigned char> key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(std::stoi(key_hex.substr(2 * i, 2), nullptr, 16));
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  // 28 is the 12-byte nonce plus the 16-byte tag. The file must be at least that long, or the
  // unsigned subtraction wraps.
  std::string plain(file.size() - 28, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // The nonce is read from the start of the file. Twelve bytes is the cipher's default nonce
  // length, so no length has to be set first.
  EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), b);
  // A null output buffer makes this call feed associated data: the 64 characters of the name as
  // text, not the 32 bytes they stand for. It has to come before the ciphertext.
  EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()), 64);
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, b + 12, static_cast<int>(plain.size()));
  std::string tag = file.substr(file.size() - 16);
  // The expected tag must be set before the final call, which compares it with the computed one.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data());
  bool ok = EVP_DecryptFinal_ex(ctx, nullptr, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // The plaintext buffer is already filled when the tag is checked, so a mismatch returns a marker
  // in its place.
  return ok ? plain : "<auth failed>";
}

TEST_F(BlobStoreTest, OnDiskLayoutIsNonceCiphertextTagUnderTheHashPath) {
  auto s = make();
  const std::string content = "Hello, blob";
  auto name = s.put(content);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, util::sha256_hex(content));
  fs::path expected = tmp_ / "blobs" / name->substr(0, 2) / name->substr(2, 2) / *name;
  EXPECT_EQ(s.path_of(*name), expected);
  std::string file = read_file(expected);
  // For this 11-byte content the file is 12 + 11 + 16 = 39 bytes.
  EXPECT_EQ(file.size(), 12 + content.size() + 16);
  EXPECT_EQ(open_by_hand(file, *name, kKey), content) << "name is the associated data";
  EXPECT_EQ(*s.read(*name), content);
  EXPECT_FALSE(fs::exists(fs::path(expected) += ".tmp"));
}

TEST_F(BlobStoreTest, SameContentTwiceIsOneFileWithTheFirstNonce) {
  auto s = make();
  auto a = s.put("same");
  std::string first = read_file(s.path_of(*a));
  auto b = s.put("same");
  EXPECT_EQ(*a, *b);
  // Equal bytes show that the second put left the file alone: encrypting again under a fresh nonce
  // would have changed it.
  EXPECT_EQ(read_file(s.path_of(*a)), first);
  int files = 0;
  for (auto& e : fs::recursive_directory_iterator(tmp_ / "blobs")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(BlobStoreTest, EmptyContentIsTwentyEightBytes) {
  auto s = make();
  auto name = s.put("");
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // With no ciphertext, the nonce and the tag are all that is left: 12 + 16.
  EXPECT_EQ(fs::file_size(s.path_of(*name)), 28u);
  EXPECT_EQ(*s.read(*name), "");
}

TEST_F(BlobStoreTest, ForeignShortOrMissingFilesAreRefused) {
  auto s = make();
  auto a = *s.put("first");
  auto b = *s.put("second");
  // The copied file is intact and under the right key, but it was sealed with the name of a as
  // associated data, so reading it as b fails authentication.
  fs::copy_file(s.path_of(a), s.path_of(b), fs::copy_options::overwrite_existing);
  EXPECT_EQ(s.read(b).error().display(), "блоб не расшифрован: ключ или файл неверны");

  // Eleven bytes are one short of a nonce and get their own message. Twenty bytes hold a nonce but
  // only 8 of the tag's 16 bytes, and are reported as a failed decryption.
  write_file(s.path_of(a), std::string(11, 'x'));
  EXPECT_EQ(s.read(a).error().display(), "блоб повреждён: нет nonce");
  write_file(s.path_of(a), std::string(20, 'x'));
  EXPECT_EQ(s.read(a).error().display(), "блоб не расшифрован: ключ или файл неверны");

  auto other_key = make(std::string(64, '1'));
  auto c = *s.put("third");
  EXPECT_EQ(other_key.read(c).error().display(), "блоб не расшифрован: ключ или файл неверны");

  // A well-formed name without a file must carry the system's reason in its message.
  const std::string missing(64, 'f');
  auto r = s.read(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().display().find("No such file"), std::string::npos) << r.error().display();
  EXPECT_FALSE(s.read("../../secrets.bin").ok());
}

TEST_F(BlobStoreTest, DamagedExistingFileIsRewrittenByTheNextPut) {
  auto s = make();
  auto name = *s.put("precious");
  // An existing file is not enough for put to skip the write: these four bytes cannot be
  // decrypted, so it has to store the content again.
  write_file(s.path_of(name), "torn");
  ASSERT_EQ(*s.put("precious"), name);
  EXPECT_EQ(*s.read(name), "precious");
}

TEST_F(BlobStoreTest, ATemporaryFileLeftByAnEarlierFailureIsTakenOver) {
  // A longer file with open permissions where the temporary file goes: cut to the new content,
  // made private, renamed into place.
  auto s = make();
  const std::string content = "after a crash";
  const fs::path target = s.path_of(util::sha256_hex(content));
  fs::create_directories(target.parent_path());
  const fs::path temp = fs::path(target) += ".tmp";
  write_file(temp, std::string(4096, 'x'));
  fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(*s.put(content), util::sha256_hex(content));
  EXPECT_FALSE(fs::exists(temp));
  // The new file is 12 + 13 + 16 = 41 bytes. Without the cut, the old 4096 bytes would show here.
  EXPECT_EQ(fs::file_size(target), 12 + content.size() + 16);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(*s.read(util::sha256_hex(content)), content);
}

TEST_F(BlobStoreTest, EqualContentsWrittenAtOnceLeaveOneSoundFile) {
  auto s = make();
  const std::string content(256 * 1024, 'q');
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> writers;
    std::vector<std::string> names(6);
    // Each thread writes its own element of names, which is sized beforehand, so the results need
    // no lock.
    for (std::size_t i = 0; i < names.size(); ++i)
      writers.emplace_back([&, i] { names[i] = s.put(content).value_or("failed"); });
    for (auto& w : writers) w.join();
    for (const auto& n : names) ASSERT_EQ(n, util::sha256_hex(content));
    ASSERT_EQ(*s.read(names[0]), content);
    // Removing the folder makes the next round race on creating the file again, not on finding it
    // there.
    fs::remove_all(tmp_ / "blobs");
  }
}

TEST_F(BlobStoreTest, ABatchStoresEqualContentsOnceAndFailsOnlyTheContentThatCannotBeWritten) {
  // A small batch flushes file by file, a big one the whole file system: the outcome is the same.
  for (std::size_t extra : {0u, 30u}) {
    SCOPED_TRACE(extra);
    fs::remove_all(tmp_ / "blobs");
    auto s = make();
    // A file where one content's folder belongs: that content fails, the rest of the batch is stored.
    const std::string blocked = "blocked";
    const std::string blocked_name = util::sha256_hex(blocked);
    fs::create_directories(tmp_ / "blobs" / blocked_name.substr(0, 2));
    // A regular file now stands where the second-level folder of this content would go, so that
    // folder cannot be created.
    write_file(tmp_ / "blobs" / blocked_name.substr(0, 2) / blocked_name.substr(2, 2), "not a folder");

    std::vector<std::string> more;
    for (std::size_t i = 0; i < extra; ++i) more.push_back("more " + std::to_string(i));
    // The views point into blocked and more, so both must stay unchanged until the batch returns.
    // "one" is given twice and must yield the same name at both positions.
    std::vector<std::string_view> plains = {"one", blocked, "two", "one"};
    plains.insert(plains.end(), more.begin(), more.end());
    auto names = s.put_batch(plains);
    ASSERT_EQ(names.size(), plains.size());
    EXPECT_FALSE(names[1].ok());
    for (std::size_t i = 0; i < plains.size(); ++i) {
      if (i == 1) continue;
      ASSERT_TRUE(names[i].ok()) << i << ": " << names[i].error().full_text();
      EXPECT_EQ(*names[i], util::sha256_hex(plains[i]));
      EXPECT_EQ(*s.read(*names[i]), plains[i]);
    }
    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(tmp_ / "blobs")) {
      if (!e.is_regular_file()) continue;
      ++files;
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
    EXPECT_EQ(files, 3 + extra);  // "one", "two", the blocking file and the extra contents
  }
}

TEST(BlobKeyTest, KeyTextValidation) {
  testing::TempDir tmp;
  // An absent error means the key is accepted. Surrounding whitespace is ignored, but the length
  // is counted before the digits are checked: 62 good characters plus "g0" pass the count of 64
  // and fail as non-hex. "+f" is refused although number parsers commonly accept a sign.
  struct Case {
    std::string key;
    std::optional<std::string> error;
  } cases[] = {
      {kKey, {}},
      {"  \n" + kKey + "\r\n\t", {}},
      {"00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", {}},
      {kKey.substr(1), "ключ должен состоять из 64 hex-символов, получено 63"},
      {kKey + "0", "ключ должен состоять из 64 hex-символов, получено 65"},
      {"", "ключ должен состоять из 64 hex-символов, получено 0"},
      {kKey.substr(0, 62) + "g0", "ключ содержит символ, который не является hex-цифрой"},
      {"+f" + kKey.substr(2), "ключ содержит символ, который не является hex-цифрой"},
  };
  for (const auto& c : cases) {
    auto s = BlobStore::create(tmp.path(), c.key);
    if (!c.error) {
      EXPECT_TRUE(s.ok()) << c.key;
    } else {
      ASSERT_FALSE(s.ok()) << c.key;
      EXPECT_EQ(s.error().display(), *c.error);
    }
  }
  // Upper and lower case give the same key.
  auto lower = *BlobStore::create(tmp.path(), kKey);
  auto upper = *BlobStore::create(tmp.path(), "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
  // Reading authenticates the blob, so this succeeds only if both spellings decode to the same key
  // bytes.
  EXPECT_EQ(*upper.read(*lower.put("x")), "x");
}

}  // namespace
}  // namespace wrenpost::blob
