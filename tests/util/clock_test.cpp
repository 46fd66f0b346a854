/*
 * Checks the database time format: it round-trips through parsing, drops trailing zeros from the
 * fraction, keeps text order equal to time order, and parses offsets while rejecting partial or
 * trailing input.
 */
#include "util/clock.hpp"

#include <gtest/gtest.h>

namespace norvale {
namespace {

using namespace std::chrono;

TEST(DbTime, FormatsUtcWithTrimmedFraction) {
  struct Case {
    const char* name;
    TimePoint time;
    const char* want;
  };
  const TimePoint base = sys_days{2026y / 3 / 4} + 5h + 6min + 7s;
  // 120 ms is .120000 s with trailing zeros dropped; 1 µs needs all six digits.
  const Case cases[] = {
      {"whole second has no point", base, "2026-03-04 05:06:07+00:00"},
      {"trailing zeros dropped", base + 120ms, "2026-03-04 05:06:07.12+00:00"},
      {"microseconds kept", base + 1us, "2026-03-04 05:06:07.000001+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatDbTime(c.time), c.want);
    EXPECT_EQ(ParseDbTime(c.want), c.time);
  }
  EXPECT_EQ(FormatRfc3339(base + 5ms), "2026-03-04T05:06:07.005Z");
}

TEST(DbTime, SortsInTimeOrderWithinOneSecond) {
  const TimePoint base = sys_days{2026y / 1 / 1};
  EXPECT_LT(FormatDbTime(base + 100ms), FormatDbTime(base + 200ms));
  // '+' sorts before '.', so a whole second precedes the same second plus 1 µs.
  EXPECT_LT(FormatDbTime(base), FormatDbTime(base + 1us));
}

TEST(DbTime, ParsesOffsetsAndRejectsJunk) {
  EXPECT_EQ(ParseDbTime("2026-03-04T07:06:07+02:00"), ParseDbTime("2026-03-04 05:06:07+00:00"));
  // 'T' and ' ' both separate date and time; no offset means UTC.
  EXPECT_EQ(ParseDbTime("2026-03-04T05:06:07Z"), ParseDbTime("2026-03-04 05:06:07"));
  for (const char* junk : {"", "yesterday", "2026-03-04", "2026-03-04 05:06:07 junk"}) {
    EXPECT_FALSE(ParseDbTime(junk).has_value()) << junk;
  }
}

}  // namespace
}  // namespace norvale
