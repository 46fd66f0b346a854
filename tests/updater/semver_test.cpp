#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace norvale::updater {
namespace {

struct Case {
  const char* lower;
  const char* higher;
};

// Each pair in ascending precedence; checked both ways round.
constexpr Case kOrdered[] = {
    {"0.1.0-beta.2", "0.1.0-beta.10"},
    {"0.1.0-beta.2", "0.1.0"},
    {"0.1.9", "v0.2.0"},
    {"1.0.0", "2.0.0"},
    {"2.0.0", "2.1.0"},
    {"2.1.0", "2.1.1"},
    {"1.0.0-alpha", "1.0.0-alpha.1"},
    {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
    {"1.0.0-alpha.beta", "1.0.0-beta"},
    {"1.0.0-beta", "1.0.0-beta.2"},
    {"1.0.0-beta.2", "1.0.0-beta.11"},
    {"1.0.0-beta.11", "1.0.0-rc.1"},
    {"1.0.0-rc.1", "1.0.0"},
    {"1.9.0", "1.10.0"},
    {"0.0.0", "0.0.1"},
    {"1.0.0-2", "1.0.0-10"},          // numeric identifiers compare as numbers
    {"1.0.0-99", "1.0.0-a"},          // and rank below alphanumeric ones
    {"1.0.0-B", "1.0.0-a"},           // byte-wise
    {"garbage", "0.0.1"},             // unreadable pieces count as 0
    {"1.2", "1.2.1"},                 // a missing piece counts as 0
    {"1.0.0-rc.1+build.9", "1.0.0"},  // build metadata after the pre-release
};

constexpr Case kEqual[] = {
    {"1.0.0", "1.0.0"},
    {"v1.0.0", "1.0.0"},
    {" 1.0.0\n", "1.0.0"},
    {"1.0.0+build.1", "1.0.0+build.2"},
    {"1.0.0+build", "1.0.0"},
    {"1.2", "1.2.0"},
    {"1.0.0-rc.1+a", "1.0.0-rc.1"},
    {"01.002.3", "1.2.3"},
    {"1.2.x", "1.2.0"},
};

TEST(CompareSemver, OrdersByPrecedence) {
  for (const Case& c : kOrdered) {
    EXPECT_EQ(CompareSemver(c.lower, c.higher), -1) << c.lower << " < " << c.higher;
    EXPECT_EQ(CompareSemver(c.higher, c.lower), 1) << c.higher << " > " << c.lower;
  }
}

TEST(CompareSemver, EqualVersions) {
  for (const Case& c : kEqual) {
    EXPECT_EQ(CompareSemver(c.lower, c.higher), 0) << c.lower << " == " << c.higher;
    EXPECT_EQ(CompareSemver(c.higher, c.lower), 0) << c.higher << " == " << c.lower;
  }
}

}  // namespace
}  // namespace norvale::updater
