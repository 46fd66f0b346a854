#include "httpclient/url.hpp"

#include <gtest/gtest.h>

namespace norvale::httpclient {
namespace {

TEST(JoinURLTest, JoinsPathAndQueryBelowTheBase) {
  struct Case {
    const char* name;
    std::string base, path, want;
  } cases[] = {
      {"one slash between", "http://127.0.0.1:8000/", "api/users",
       "http://127.0.0.1:8000/api/users"},
      {"base path kept", "http://h/app/", "/api", "http://h/app/api"},
      {"query as typed", "http://h", "/api/users?page=2&q=a%20b",
       "http://h/api/users?page=2&q=a%20b"},
      {"blank encoded", "http://h", "/files/my file", "http://h/files/my%20file"},
      {"unfilled placeholder", "http://h", "/users/{id}", "http://h/users/%7Bid%7D"},
      {"percent encoded too", "http://h", "/p/%41", "http://h/p/%2541"},
      {"unreserved and sub-delimiters stay", "http://h", "/a/$&+,:;=@-._~",
       "http://h/a/$&+,:;=@-._~"},
      {"quotes parentheses and non-ascii", "http://h", "/\"(x)!*\xc3\xa9",
       "http://h/%22%28x%29%21%2A%C3%A9"},
      {"base query in front", "http://h?key=1", "/api?x=2", "http://h/api?key=1&x=2"},
      {"base query kept without a path query", "http://h/base?key=1", "/api",
       "http://h/base/api?key=1"},
      {"empty path leaves the base", "  http://h/app//  ", "", "http://h/app"},
      {"path trimmed", "http://h", "  /trim  ", "http://h/trim"},
      {"escaped base path round-trips", "http://h/my%20app", "/x", "http://h/my%20app/x"},
      {"user info and port kept", "https://u:p@h:9443/", "/v1", "https://u:p@h:9443/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = JoinURL(c.base, c.path);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(*url, c.want);
  }
}

TEST(JoinURLTest, RejectsEmptyAndUnparsableBases) {
  struct Case {
    std::string base;
    std::string want_prefix;
  } cases[] = {
      {"", "empty base url"},
      {" // ", "empty base url"},
      {"localhost:8000", "invalid base url: parse \"localhost:8000\": "},
      {"http://a b", "invalid base url: parse "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto url = JoinURL(c.base, "/x");
    ASSERT_FALSE(url) << *url;
    EXPECT_TRUE(url.error().message.starts_with(c.want_prefix)) << url.error().message;
  }
}

TEST(AppendQueryParamsTest, AddsMissingNamesAndReencodesSorted) {
  struct Case {
    const char* name;
    std::string url;
    std::map<std::string, std::string> params;
    std::string want;
  } cases[] = {
      {"added", "http://h/a", {{"api_key", "k 1"}}, "http://h/a?api_key=k+1"},
      {"request's own wins",
       "http://h/a?api_key=mine&b=2",
       {{"api_key", "k"}},
       "http://h/a?api_key=mine&b=2"},
      {"sorted and form-encoded",
       "http://h/a?z=1&q=a%20b",
       {{"b", "x/y"}},
       "http://h/a?b=x%2Fy&q=a+b&z=1"},
      {"repeated names keep their order",
       "http://h/a?t=2&t=1",
       {{"a", ""}},
       "http://h/a?a=&t=2&t=1"},
      {"fragment kept", "http://h/a#top", {{"k", "v"}}, "http://h/a?k=v#top"},
      {"unparsable unchanged", "not a url", {{"k", "v"}}, "not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AppendQueryParams(c.url, c.params), c.want);
  }
}

}  // namespace
}  // namespace norvale::httpclient
