/*
 * Checks how an error travels through functions returning Result or Status. Small helpers fail at
 * the bottom, the macros hand the error up with or without a context, and the tests read the
 * finished chain. A context changes what is displayed, but the causes below it and the kind stay.
 */
#include <gtest/gtest.h>

#include "util/error.h"

namespace wrenpost {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return Error("не положительное");
  return v;
}

Result<int> doubled(int v) {
  // The macro is used as an expression: it yields the int on success, and on failure leaves
  // doubled at once with the context added, so the multiplication never sees a failed result.
  int x = WP_TRY_CTX(parse_positive(v), "не удалось удвоить");
  return x * 2;
}

Status check(int v) {
  WP_TRY(parse_positive(v));
  return {};
}

TEST(ErrorTest, ChainDisplaysOuterAndJoinsFullText) {
  // The last context added is the outermost, so display() shows it alone while full_text() reads
  // from it down to the cause.
  Error e = Error("нет соединения").context("не удалось войти").context("не удалось синхронизировать");
  EXPECT_EQ(e.display(), "не удалось синхронизировать");
  EXPECT_EQ(e.full_text(), "не удалось синхронизировать: не удалось войти: нет соединения");
  EXPECT_EQ(Error("одно").full_text(), "одно");
}

TEST(ErrorTest, TryPropagatesWithContextAndPassesValues) {
  auto good = doubled(4);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 8);
  auto bad = doubled(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().full_text(), "не удалось удвоить: не положительное");
  EXPECT_TRUE(check(1).ok());
  EXPECT_EQ(check(0).error().display(), "не положительное");
}

Result<int> timed_out() { return Error(ErrorKind::timeout, "таймаут"); }

Result<int> read_twice() {
  int x = WP_TRY_CTX(timed_out(), "не удалось прочитать");
  return x;
}

TEST(ErrorTest, KindIsKeptThroughEveryAddedContext) {
  // An error made without a kind has the kind other.
  EXPECT_EQ(Error("без вида").kind(), ErrorKind::other);
  auto failed = read_twice();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().is(ErrorKind::timeout));
  Error outer = failed.error().context("синхронизация");
  EXPECT_EQ(outer.kind(), ErrorKind::timeout);
  EXPECT_EQ(outer.full_text(), "синхронизация: не удалось прочитать: таймаут");
  Error rekinded = std::move(outer).with_kind(ErrorKind::unsupported);
  EXPECT_EQ(rekinded.kind(), ErrorKind::unsupported);
  EXPECT_EQ(rekinded.full_text(), "синхронизация: не удалось прочитать: таймаут") << "texts stay";
}

}  // namespace
}  // namespace wrenpost
