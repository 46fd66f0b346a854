/*
 * Checks that RedactSecrets replaces each secret with "[redacted]" as written, form- or
 * percent-encoded in a query or path, and JSON-escaped in a body.
 */
#include "core/redact.hpp"

#include <gtest/gtest.h>

namespace norvale {
namespace {

TEST(RedactSecrets, ReplacesEveryFormASecretTakesInARequest) {
  // "ab" is too short to be redacted; "tok-123456-long" contains "tok-123456" and must still be
  // replaced whole.
  const std::vector<std::string> secrets = {"s3cret pass/word", "tok-123456", "ab",
                                            "tok-123456-long", "pa\"ss1"};
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"as written", "Bearer tok-123456", "Bearer [redacted]"},
      {"in a query", "/x?p=s3cret+pass%2Fword&q=1", "/x?p=[redacted]&q=1"},
      {"percent-encoded space", "/x?p=s3cret%20pass%2Fword", "/x?p=[redacted]"},
      {"in a path, where \"/\" stays", "GET /users/s3cret%20pass/word/edit",
       "GET /users/[redacted]/edit"},
      {"in a JSON body", R"({"password":"s3cret pass/word"})", R"({"password":"[redacted]"})"},
      {"JSON-escaped", R"({"p":"pa\"ss1"})", R"({"p":"[redacted]"})"},
      {"the longer secret goes whole", "tok-123456-long", "[redacted]"},
      {"short secrets are left", "ab cd", "ab cd"},
      {"several times", "tok-123456 and tok-123456", "[redacted] and [redacted]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactSecrets(c.text, secrets), c.want) << c.name;
  }
}

}  // namespace
}  // namespace norvale
