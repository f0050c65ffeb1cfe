#include <gtest/gtest.h>

#include "util/error.h"

namespace wrenpost {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return Error("не положительное");
  return v;
}

Result<int> doubled(int v) {
  int x = WP_TRY_CTX(parse_positive(v), "не удалось удвоить");
  return x * 2;
}

Status check(int v) {
  WP_TRY(parse_positive(v));
  return {};
}

TEST(ErrorTest, ChainDisplaysOuterAndJoinsFullText) {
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

}  // namespace
}  // namespace wrenpost
