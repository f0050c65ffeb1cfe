// The facade the shell calls: one letter's way from sending to the chat list, the message page,
// search and its raw source; an account's removal with its secrets; the wipe; the sign-in and
// IDLE entry points' own refusals.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "api/core.h"
#include "api/network.h"
#include "support/core_fixture.h"
#include "support/run_async.h"

namespace wrenpost::api {
namespace {

// The normalised form of the address SetUp enters with spaces and capitals; letters are sent and
// the account looked up under this form.
constexpr std::string_view kOwn = "me@example.test";

class FacadeTest : public testing::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the lines below would go on with a fixture that is not ready.
    if (HasFatalFailure()) return;
    account_ = add_account(" <ME@Example.test> ", "Me");
    ASSERT_NE(account_, 0);
  }

  // A letter built and filed the way sending files it.
  IngestResult send(const std::string& to, const std::string& subject, const std::string& body) {
    // Goes through the same two calls as real sending, building the letter and then storing its
    // sent copy. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    OutgoingMail mail;
    mail.from_email = std::string(kOwn);
    mail.to = {Address{std::nullopt, to}};
    mail.subject = subject;
    mail.body_text = body;
    mail.message_id = make_message_id(kOwn);
    auto built = build_outgoing_message(mail);
    EXPECT_TRUE(built.ok()) << built.error().full_text();
    auto stored = core_->store_sent_copy(account_, kOwn, built->stored);
    EXPECT_TRUE(stored.ok()) << stored.error().full_text();
    return stored.value_or(IngestResult{});
  }

  // Zero means no account; SetUp fails if the id is still zero after the account is added.
  std::int64_t account_ = 0;
};

TEST_F(FacadeTest, SentLetterReachesChatsMessagesSearchAndRawSource) {
  IngestResult sent = send("anna@example.test", "Отчёт за март", "таблица во вложении");
  ASSERT_TRUE(sent.inserted);

  auto accounts = core_->list_accounts();
  ASSERT_TRUE(accounts.ok());
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(accounts->front().email, kOwn) << "the address is stored normalised";
  // Two layers: the outer star opens the result of the call, and the optional inside it says
  // whether an account has that address.
  EXPECT_EQ(*core_->find_account_email(kOwn), std::optional<std::string>(std::string(kOwn)));

  auto chats = core_->list_chats(account_, false, 50, 0);
  ASSERT_TRUE(chats.ok());
  ASSERT_EQ(chats->size(), 1u);
  EXPECT_EQ(chats->front().id, sent.chat_id);
  EXPECT_EQ(chats->front().unread_count, 0) << "a sent copy is read";

  auto messages = core_->list_messages(sent.chat_id, 50, std::nullopt);
  ASSERT_TRUE(messages.ok());
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_TRUE(messages->front().from_me);
  EXPECT_TRUE(messages->front().is_read);
  EXPECT_EQ(messages->front().subject, "Отчёт за март");

  // The query is only the beginning of the body's first word, "таблица", so a hit shows that
  // search matches by prefix and covers the body, not just the subject.
  auto hits = core_->search("табл", account_, 10, 0);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().message_id, sent.message_id);

  auto raw = core_->raw_message(sent.message_id);
  // The call can succeed and still hold no letter, so both layers are checked before the headers
  // are read.
  ASSERT_TRUE(raw.ok() && raw->has_value());
  EXPECT_NE((*raw)->headers.find("Subject:"), std::string::npos);

  EXPECT_EQ(core_->storage_stats().messages, 1);
  EXPECT_TRUE(core_->delete_message(sent.message_id).ok());
  EXPECT_TRUE(core_->list_chats(account_, true, 50, 0)->empty()) << "the chat goes with its last letter";
}

TEST_F(FacadeTest, DeletingAnAccountTakesItsRowsAndItsSecrets) {
  ASSERT_TRUE(core_->set_secret(account_, "imap", "pw").ok());
  ASSERT_TRUE(core_->set_secret(account_, "smtp", "pw").ok());
  send("anna@example.test", "Привет", "текст");

  // delete_account is the only deletion call made here; login_secret must refuse both kinds
  // straight after it, with no separate delete_account_secrets.
  ASSERT_TRUE(core_->delete_account(account_).ok());
  EXPECT_TRUE(core_->list_accounts()->empty());
  EXPECT_TRUE(core_->list_chats(std::nullopt, true, -1, 0)->empty());
  EXPECT_FALSE(core_->login_secret(account_, "me", "imap").ok());
  EXPECT_FALSE(core_->login_secret(account_, "me", "smtp").ok());
}

TEST_F(FacadeTest, WipeEmptiesMailAndKeepsSettings) {
  Settings settings;
  settings.poll_interval_secs = 600;
  ASSERT_TRUE(core_->save_settings(settings).ok());
  send("anna@example.test", "Привет", "текст");
  DraftInput draft;
  // The draft is a kind of row apart from the letter, so the wipe is checked on both.
  draft.account_id = account_;
  draft.subject = "черновик";
  ASSERT_TRUE(core_->save_draft(std::nullopt, draft).ok());

  ASSERT_TRUE(core_->wipe_all().ok());
  EXPECT_TRUE(core_->list_accounts()->empty());
  EXPECT_TRUE(core_->list_drafts(std::nullopt)->empty());
  EXPECT_EQ(core_->storage_stats().messages, 0);
  // Read back through the facade after the wipe, so the value saved at the start must have
  // survived the removal of everything else.
  EXPECT_EQ(core_->get_settings()->poll_interval_secs, 600u);
}

TEST_F(FacadeTest, SignInWithoutAClientFailsBeforeAnyJobRuns) {
  asio::thread_pool blocking(1);
  // The answer's display text, or nothing for a token (run_async needs a default-constructible value).
  auto attempt = [](std::shared_ptr<const Core> core, asio::any_io_executor pool) -> asio::awaitable<std::string> {
    // The parameters are taken by value, so the coroutine's frame owns its core and executor;
    // captures would live in the lambda object instead.
    auto token = co_await run_oauth_authorize(core, "outlook", pool);
    co_return token.ok() ? std::string() : token.error().display();
  };
  // An exact match is needed: an empty string would mean a token was handed out, and any other
  // text a failure at some other point.
  EXPECT_EQ(testing::run_async(attempt(core_, blocking.get_executor())), "OAuth-клиент outlook не собран в приложении");
  // Waits for the pool's thread to finish before the test leaves.
  blocking.join();
}

TEST_F(FacadeTest, OneIdleWatcherPerAccountAndItEndsWhenStopped) {
  asio::io_context io;
  IdleWatchers watchers;
  // The io context is not running yet, so the watcher must be registered by this call itself; the
  // refusal of the second start and is_watching both depend on that.
  ASSERT_TRUE(start_idle_watcher(core_, watchers, io.get_executor(), account_, {}));
  EXPECT_FALSE(start_idle_watcher(core_, watchers, io.get_executor(), account_, {})) << "a second one is refused";
  EXPECT_TRUE(watchers.is_watching(account_));
  // Must come before io.run(), which returns only when no work is left: a watcher that was not
  // stopped would go on to connect and could keep the test waiting.
  stop_idle_watcher(watchers, account_);
  io.run();  // the stopped watcher ends at its first turn, before connecting
  EXPECT_FALSE(watchers.is_watching(account_));
  // Once the watcher has ended its stop flag is gone as well, so nothing of the account stays
  // behind in the registry.
  EXPECT_EQ(watchers.stop_flag(account_), nullptr);
}

}  // namespace
}  // namespace wrenpost::api
