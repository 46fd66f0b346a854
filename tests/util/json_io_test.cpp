/*
 * Checks that AppendJsonString appends exactly what DumpJson writes for the same string, across
 * control bytes, quotes and backslashes, valid, invalid and truncated UTF-8, and an embedded NUL.
 */
#include "util/json_io.hpp"

#include <gtest/gtest.h>

namespace norvale {
namespace {

TEST(AppendJsonString, WritesWhatTheLibraryWrites) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  const std::string cases[] = {
      "",
      "plain text",
      R"({"Authorization":["Bearer x"],"path":"C:\\tmp"})",
      every_ascii,
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // valid UTF-8
      "bad \xff\xfe byte",                          // invalid: replaced
      "cut \xe2\x82",                               // truncated sequence
      std::string("nul \0 inside", 12),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(DumpJson(Json(text)));
    std::string out = "prefix ";
    AppendJsonString(out, text);
    EXPECT_EQ(out, "prefix " + DumpJson(Json(text)));
  }
}

}  // namespace
}  // namespace norvale
