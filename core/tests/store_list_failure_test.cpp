// A list whose database step fails partway is an error, never a shorter list answered as the whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <limits>
#include <string>

#include "store/accounts.h"
#include "store/chats.h"
#include "store/contacts.h"
#include "store/drafts.h"
#include "support/store_fixture.h"

namespace wrenpost::store {
namespace {

// Makes the store's connection give up (SQLITE_INTERRUPT) after a set number of virtual-machine
// steps, so a statement fails in the middle of its rows, as a failing read would.
class StepBudget {
 public:
  explicit StepBudget(const Store& store) : db_(store.lock()->raw()) {
    sqlite3_progress_handler(db_, 1, &StepBudget::on_progress, this);
  }
  ~StepBudget() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  StepBudget(const StepBudget&) = delete;
  StepBudget& operator=(const StepBudget&) = delete;

  void allow(long steps) {
    used_ = 0;
    allowed_ = steps;
  }
  long used() const { return used_; }

 private:
  static int on_progress(void* self) {
    auto* budget = static_cast<StepBudget*>(self);
    return ++budget->used_ > budget->allowed_ ? 1 : 0;
  }
  sqlite3* db_;
  long used_ = 0;
  long allowed_ = std::numeric_limits<long>::max();
};

class ListFailureTest : public testing::StoreTest {};

TEST_F(ListFailureTest, AStepThatFailsPartwayIsAnError) {
  std::int64_t account = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    account = add_account("user" + n + "@example.org");
    add_chat(account, "peer" + n);
    DraftInput draft;
    draft.account_id = account;
    draft.subject = "черновик " + n;
    ASSERT_TRUE(save_draft(store(), std::nullopt, draft).ok());
    ASSERT_TRUE(upsert_contact(store(), "peer" + n + "@example.org", "Пётр " + n, "2024-01-01T00:00:00.000Z").ok());
  }
  for (int i = 0; i < 20; ++i) add_message({.account_id = account});

  // Each list answers how many rows it read, or its error.
  struct Case {
    const char* name;
    std::function<Result<std::size_t>()> list;
  };
  auto count = [](auto listed) -> Result<std::size_t> {
    if (!listed.ok()) return listed.error();
    return listed->size();
  };
  const Case cases[] = {
      {"accounts", [&] { return count(list_accounts(store())); }},
      {"chats", [&] { return count(list_chats(store(), std::nullopt, true, -1, 0)); }},
      {"drafts", [&] { return count(list_drafts(store(), std::nullopt)); }},
      {"contacts", [&] { return count(suggest_contacts(store(), "", 100)); }},
      {"messages to regroup", [&] { return count(messages_for_regroup(store(), account)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepBudget budget(store());
    auto whole = c.list();
    ASSERT_TRUE(whole.ok()) << whole.error().full_text();
    ASSERT_EQ(*whole, 20u);
    const long steps = budget.used();
    ASSERT_GT(steps, 20);

    budget.allow(steps / 2);
    EXPECT_FALSE(c.list().ok());
    budget.allow(steps - 2);
    EXPECT_FALSE(c.list().ok());
  }
}

}  // namespace
}  // namespace wrenpost::store
