/*
 * Makes a thousand identifiers and checks each one: 36 characters, dashes at 8, 13, 18 and 23,
 * lower-case hex elsewhere, the digit 4 at position 14, one of 8, 9, a or b at 19, and no repeats.
 */
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string_view>

namespace norvale {
namespace {

TEST(Uuid, RandomVersionFourInLowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewUuid();
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t at = 0; at < id.size(); ++at) {
      bool dash = at == 8 || at == 13 || at == 18 || at == 23;
      ASSERT_TRUE(dash ? id[at] == '-' : std::isxdigit(id[at]) && !std::isupper(id[at])) << id;
    }
    EXPECT_EQ(id[14], '4') << id;                                               // version 4
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string::npos) << id;  // variant
    seen.insert(id);
  }
  // A repeated identifier would collapse in the set, leaving fewer than 1000 entries.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace norvale
