// Twenty letters of 40 MB over TLS, their sizes announced truly and then as 1 KB each: the body
// pass's peak memory must not depend on what the server announces. Heavy (1.6 GB through TLS and
// the parser), so it runs with make bench (CTest label long); sync_fake_server_test holds a small
// version of the same fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>

#include "store/accounts.h"
#include "support/dovecot_env.h"
#include "support/fake_peer.h"
#include "support/peak_memory.h"
#include "support/run_async.h"
#include "support/store_fixture.h"
#include "sync/account_sync.h"
#include "util/large_buffers.h"

namespace wrenpost::sync {
namespace {

using ::testing::ElementsAre;
using testing::FakePeer;

// GoogleTest takes ownership of the environment, hence the bare new. Registering it from a static
// initialiser puts it in place before the tests start. The mail server here is still FakePeer;
// only the certificate files come from testing::dovecot().
static auto* const kDovecot = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::DovecotEnvironment);

constexpr int kLetters = 20;
constexpr std::size_t kMiB = 1024 * 1024;
// 78 is the length of kLine, 76 characters plus CRLF, and must change with it. The division gives
// 537,731 lines, or 41,943,018 bytes, just under 40 MiB.
constexpr std::size_t kAttachmentLines = 40 * kMiB / 78;

// 76 is a multiple of four, so each line is complete base64 by itself and decodes to 57 bytes.
const std::string kLine = std::string(76, 'Q') + "\r\n";
const std::string kTail = "\r\n--b--\r\n";

std::string mime_head(int uid) {
  return fmt::format(
      "Message-ID: <big{}@test>\r\nFrom: a@example.org\r\nSubject: big {}\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nnote\r\n--b\r\n"
      "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n",
      uid, uid);
}

// Depends on the UID because mime_head prints it twice: UID 10 makes a letter two bytes longer
// than UID 9.
std::size_t letter_size(int uid) { return mime_head(uid).size() + kAttachmentLines * kLine.size() + kTail.size(); }

FakePeer::Step letter(int uid) {
  // The literal's length is true in both scripts; only RFC822.SIZE ever lies. It has to match the
  // bytes sent exactly, so the closing ")" and CRLF are added outside letter_size. In the format
  // string, the tripled braces print the number inside one literal pair.
  return FakePeer::send_filled(fmt::format("* {} FETCH (UID {} BODY[] {{{}}}\r\n", uid, uid, letter_size(uid)) + mime_head(uid),
                               kLine, kAttachmentLines * kLine.size(), kTail + ")\r\n");
}

// Uses up tags a1 and a2, so the next command on any connection is a3. UIDVALIDITY stays 7 across
// connections, which keeps the UIDs meaningful after a reconnect.
std::vector<FakePeer::Step> opening() {
  return {FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK in\r\n"),
          FakePeer::expect("a2 SELECT \"INBOX\""), FakePeer::send("* OK [UIDVALIDITY 7] ok\r\na2 OK done\r\n")};
}

// The separator differs by use: SEARCH answers list UIDs with spaces, while a UID set in a command
// needs commas.
std::string all_uids(const char* separator) {
  std::string out;
  for (int uid = 1; uid <= kLetters; ++uid) out += (uid == 1 ? "" : separator) + std::to_string(uid);
  return out;
}

// The first connection: the search and the headers with the sizes given, then (when `lying`) all
// letters asked in one batch; the later ones alone, from `first_alone` on, on the connection the
// script ends with.
std::vector<std::vector<FakePeer::Step>> script(bool lying) {
  std::string headers;
  // With 1000 bytes announced for each, all twenty letters appear to total 20,000 bytes, which is
  // why the client is expected to ask for them in a single batch.
  for (int uid = 1; uid <= kLetters; ++uid)
    headers += fmt::format("* {} FETCH (UID {} RFC822.SIZE {} FLAGS ())\r\n", uid, uid, lying ? 1000 : letter_size(uid));
  std::vector<FakePeer::Step> first = opening();
  first.push_back(FakePeer::expect("a3 UID SEARCH ALL"));
  first.push_back(FakePeer::send("* SEARCH " + all_uids(" ") + "\r\na3 OK\r\n"));
  first.push_back(FakePeer::expect("a4 UID FETCH " + all_uids(",") + " (UID RFC822.SIZE"));
  first.push_back(FakePeer::send(headers + "a4 OK\r\n"));
  std::vector<std::vector<FakePeer::Step>> connections;
  int first_alone = 1;
  int tag = 5;
  if (lying) {
    first.push_back(FakePeer::expect("a5 UID FETCH " + all_uids(",") + " (UID BODY.PEEK[])"));
    // No tagged OK follows these letters, so the batch never completes. The next connection starts
    // at UID 2: the client is expected to keep the first letter, abandon this connection and fetch
    // the others one by one.
    for (int uid = 1; uid <= kLetters; ++uid) first.push_back(letter(uid));
    connections.push_back(std::move(first));
    first = opening();
    first_alone = 2;
    // The new connection has used only its two opening tags. Its LOGOUT is therefore a22 after
    // nineteen letters, against a25 in the truthful script, where twenty letters start at a5.
    tag = 3;
  }
  for (int uid = first_alone; uid <= kLetters; ++uid, ++tag) {
    first.push_back(FakePeer::expect(fmt::format("a{} UID FETCH {} (UID BODY.PEEK[])", tag, uid)));
    first.push_back(letter(uid));
    first.push_back(FakePeer::send(fmt::format("a{} OK\r\n", tag)));
  }
  first.push_back(FakePeer::expect(fmt::format("a{} LOGOUT", tag)));
  first.push_back(FakePeer::send(fmt::format("* BYE\r\na{} OK\r\n", tag)));
  connections.push_back(std::move(first));
  return connections;
}

class LyingSizes : public testing::StoreTest {
 protected:
  // The peak rise of one run over `connections`, with every letter arriving.
  std::size_t peak_of_run(const std::string& user, std::vector<std::vector<FakePeer::Step>> connections) {
    FakePeer peer(std::move(connections), {.tls = true,
                                           .cert_pem = testing::dovecot().file("server-cert.pem"),
                                           .key_pem = testing::dovecot().file("server-key.pem")});
    store::AccountConfig config;
    // Both runs share the fixture's store, so each needs its own user to get a separate account.
    config.display_name = user;
    config.email = user + "@example.org";
    config.imap = {.host = "localhost", .port = peer.port(), .security = net::Security::tls, .username = user};
    auto account = store::insert_account(store(), config, "2024-01-01T00:00:00.000Z");
    EXPECT_TRUE(account.ok());
    SyncContext c;
    c.store = &store();
    c.trust = {testing::dovecot().ca_pem};
    c.timeouts.reconnect_pause = Millis(1);
    c.login_secret = [](std::int64_t, const std::string&) -> Result<imapclient::LoginSecret> {
      return imapclient::LoginSecret::password("pw");
    };
    std::vector<std::uint32_t> stored;
    // Only records the UID and drops the message, so the letters are not kept and the measured
    // peak belongs to fetching them.
    c.ingest = [&stored](const ingest::IngestInput& m) -> Result<Stored> {
      stored.push_back(*m.uid);
      return Stored::inserted;
    };
    // Built outside the coroutine: GCC 12 mishandles braced temporaries in a co_await's arguments.
    const SyncOptions options{.folders = {"INBOX"}, .limit = 100};
    std::optional<Result<SyncStats>> stats;
    // The peer, its script and the account are set up before this point, so building them is not
    // counted as growth.
    auto growth = testing::peak_growth([&] {
      stats = *testing::run_async([&]() -> asio::awaitable<std::optional<Result<SyncStats>>> {
        co_return co_await sync_account_folders(options, c, *account, nullptr);
      }());
    });
    EXPECT_TRUE(stats && stats->ok());
    // Shows that the client really sent the scripted commands, including the switch to single
    // fetches. Without it, a low peak could come from a run that took another path.
    EXPECT_THAT(peer.mismatches(), ElementsAre());
    // A letter delivered twice would raise this count, so it also catches a refetch of UID 1 after
    // the reconnect.
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kLetters));
    // The fallback of 0 would satisfy the comparison in the test, so the failure has to be
    // recorded here.
    if (!growth) ADD_FAILURE() << "the peak memory cannot be reset here";
    return growth.value_or(0);
  }
};

TEST_F(LyingSizes, LettersLargerThanAnnouncedPeakNoHigherThanWithTrueSizes) {
  // Called before either run, so both are measured under the same setting.
  util::keep_large_buffers_mapped();
  const std::size_t truthful = peak_of_run("truthful", script(false));
  const std::size_t lying = peak_of_run("lying", script(true));
  std::printf("peak rise with true sizes %.1f MB, announced as 1 KB %.1f MB (ratio %.2f)\n", truthful / 1e6,
              lying / 1e6, truthful ? static_cast<double>(lying) / truthful : 0.0);
  // Allows a quarter more for noise: a truthful peak of 80 MB permits 100 MB. Holding the whole
  // batch at once would take about 840 MB.
  EXPECT_LE(lying, truthful + truthful / 4);
}

}  // namespace
}  // namespace wrenpost::sync
