/*
 * Checks that {{name}} references are replaced in text and in header maps, and that header names
 * must be HTTP tokens. Each table row runs under SCOPED_TRACE, so a failure names its case.
 */
#include "core/variables.hpp"

#include <gtest/gtest.h>

namespace norvale {
namespace {

TEST(SubstituteVarsTest, ReplacesKnownReferencesOnly) {
  const VariableMap vars = {
      {"token", "abc"}, {"base.id", "7"}, {"a-b_c", "x"}, {"loop", "{{token}}"}, {"empty", ""}};
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"plain", "/users/{{base.id}}", "/users/7"},
      {"white space inside the braces", "Bearer {{ token }}|{{\ttoken\n}}", "Bearer abc|abc"},
      {"unknown stays as written", "/users/{{missing}}", "/users/{{missing}}"},
      {"values are not expanded again", "{{loop}}", "{{token}}"},
      {"names are case-sensitive", "{{Token}}", "{{Token}}"},
      {"all name characters", "{{a-b_c}}", "x"},
      {"empty value", "[{{empty}}]", "[]"},
      {"leftmost match after a stray brace", "{{{token}}}", "{abc}"},
      {"blank name is no reference", "{{ }}{{}}", "{{ }}{{}}"},
      {"other characters end the name", "{{to ken}}{{tok/en}}", "{{to ken}}{{tok/en}}"},
      {"unclosed", "{{token}", "{{token}"},
      {"several in a row", "{{token}}{{base.id}}{{missing}}{{token}}", "abc7{{missing}}abc"},
      {"json body", R"({"id":"{{base.id}}","t":"{{ token }}"})", R"({"id":"7","t":"abc"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SubstituteVars(c.text, vars), c.want);
  }
  // With an empty map every reference is unknown, so the text comes back exactly as given.
  EXPECT_EQ(SubstituteVars("{{token}}", {}), "{{token}}");
}

TEST(SubstituteHeaderVarsTest, SubstitutesAndDropsInvalidNames) {
  const VariableMap vars = {{"suffix", "Trace"}, {"token", "abc"}, {"blank", "X Trace"}};
  std::map<std::string, std::string> headers = {
      {"X-{{suffix}}", "on"},       {"Authorization", "Bearer {{token}}"},
      {"X-{{unknown}}", "dropped"}, {"{{blank}}", "dropped"},
      {"Bad Name", "dropped"},      {"X-Keep", "{{unknown}}"},
  };
  // "X-{{suffix}}" becomes "X-Trace" and is kept. "X-{{unknown}}" keeps its braces, "{{blank}}"
  // turns into "X Trace", and "Bad Name" already has a blank, so all three fail the name check and
  // are dropped. An unknown reference in a value is left as written.
  auto got = SubstituteHeaderVars(headers, vars);
  EXPECT_EQ(got,
            (std::map<std::string, std::string>{
                {"Authorization", "Bearer abc"}, {"X-Keep", "{{unknown}}"}, {"X-Trace", "on"}}));
  // Without variables names are still filtered.
  EXPECT_EQ(SubstituteHeaderVars({{"A B", "1"}, {"Ok", "2"}}, {}),
            (std::map<std::string, std::string>{{"Ok", "2"}}));
  EXPECT_TRUE(SubstituteHeaderVars({}, vars).empty());
}

TEST(IsValidHeaderNameTest, AcceptsHttpTokensOnly) {
  for (const char* good : {"X-Trace", "a", "!#$%&'*+-.^_`|~", "Content-Type", "x1"}) {
    EXPECT_TRUE(IsValidHeaderName(good)) << good;
  }
  // Each of these holds a character outside the token set: blank, brace, colon, quote, non-ASCII
  // byte, tab or parenthesis, or the name is empty.
  for (const char* bad : {"", "X Trace", "X{{a}}", "a:b", "a\"b", "é", "a\tb", "(a)"}) {
    EXPECT_FALSE(IsValidHeaderName(bad)) << bad;
  }
}

}  // namespace
}  // namespace norvale
