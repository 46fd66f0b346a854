/*
 * Checks the Result helpers. TRY hands a failing Result back from the enclosing function unchanged
 * and otherwise yields its value. TRY_WRAP and Error::Wrap put a step name and a colon before the
 * message.
 */
#include "util/result.hpp"

#include <gtest/gtest.h>

namespace norvale {
namespace {

Result<int> Parse(bool ok) {
  if (!ok) return Fail("bad number");
  return 7;
}

Result<int> Twice(bool ok) {
  int value = TRY(Parse(ok));
  return value * 2;
}

Result<int> Stepped(bool ok) {
  // Parse(false) fails with "bad number", which becomes "read config: bad number" here.
  int value = TRY_WRAP("read config", Parse(ok));
  return value;
}

TEST(Result, TryPropagatesAndWrapNamesTheStep) {
  EXPECT_EQ(Twice(true).value(), 14);
  EXPECT_EQ(Twice(false).error().message, "bad number");
  EXPECT_EQ(Stepped(false).error().message, "read config: bad number");
  EXPECT_EQ(Error::Wrap("open storage", Error{"create db dir: denied"}).message,
            "open storage: create db dir: denied");
}

}  // namespace
}  // namespace norvale
