/*
 * Checks ParseCallLine, which splits command words into an operation name, a JSON array of
 * arguments and the --events and --list flags. Also checks ListOperations, which prints a
 * Dispatcher's bound operations with their argument names.
 */
#include "bridge/call_line.hpp"

#include <gtest/gtest.h>

namespace norvale {
namespace {

// Flags are recognised in any position until "--". Each other word after the operation is parsed
// as one JSON value and appended to args, so an array word stays one element and "-1" is a number,
// not a flag. Parse errors name the argument's 1-based position, and nesting beyond 512 levels is
// refused.
TEST(CallLine, FlagsAnywhereAndEachArgumentIsOneJsonValue) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string op;
    std::string args;  // dumped
    bool events;
    bool list;
    std::string error;
  };
  // 65,000 opening brackets, far deeper than the 512-level limit that the error reports.
  const std::string deep = std::string(65000, '[');
  const Case cases[] = {
      {"flag after the arguments",
       {"Echo", R"("x")", "--events"},
       "Echo",
       R"(["x"])",
       true,
       false,
       ""},
      {"flag first", {"--events", "Echo", "1"}, "Echo", "[1]", true, false, ""},
      {"an array stays one argument",
       {"Save", R"(["x",5])", "{}"},
       "Save",
       R"([["x",5],{}])",
       false,
       false,
       ""},
      {"negative numbers are arguments", {"Page", "-1"}, "Page", "[-1]", false, false, ""},
      {"after -- a flag is an argument",
       {"Echo", "--", "--events"},
       "Echo",
       "",
       false,
       false,
       "argument 1 is not valid JSON: parse error at line 1, column 2: syntax error while parsing "
       "value - "
       "invalid number; expected digit after '-'; last read: '--'"},
      {"list", {"--list"}, "", "[]", false, true, ""},
      {"no operation", {"--events"}, "", "", false, false, "an operation name is required"},
      {"65,000 nested brackets",
       {"Echo", deep},
       "",
       "",
       false,
       false,
       "argument 1 is not valid JSON: nested more than 512 levels deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = ParseCallLine(c.words);
    if (!c.error.empty()) {
      ASSERT_FALSE(line.has_value());
      EXPECT_EQ(line.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(line.has_value()) << line.error().message;
    EXPECT_EQ(line->operation, c.op);
    EXPECT_EQ(line->args.dump(), c.args);
    EXPECT_EQ(line->events, c.events);
    EXPECT_EQ(line->list, c.list);
  }
}

// Operations come out sorted by name, one per line, with their bound argument names; a binding
// without names gets arg1, arg2 and so on by position.
TEST(CallLine, ListsEveryOperationWithItsArgumentNames) {
  Dispatcher d;
  d.Bind("ListEndpoints", [](std::string) { return 1; }, {"projectId"});
  d.Bind("AppVersion", [] { return 1; });
  d.Bind("Unnamed", [](int, int) { return 1; });
  EXPECT_EQ(ListOperations(d), "AppVersion()\nListEndpoints(projectId)\nUnnamed(arg1, arg2)\n");
}

}  // namespace
}  // namespace norvale
