// Version precedence for release checks.
#pragma once

#include <string_view>

namespace norvale::updater {

// -1, 0 or 1 as `a` is lower than, equal to or greater than `b` by semantic
// version precedence: an optional leading "v", numeric major.minor.patch
// (a missing or unreadable number counts as 0), then the pre-release part
// (a version without one ranks above any with one); build metadata after
// "+" is ignored. Never fails: any text compares.
int CompareSemver(std::string_view a, std::string_view b);

}  // namespace norvale::updater
