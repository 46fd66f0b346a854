// Routing a request to a stored endpoint, and the headers a replay or an
// override may carry.
#include "mock/routing.hpp"

#include <gtest/gtest.h>

#include "mock/responses.hpp"

namespace norvale::mock {
namespace {

// Stored order: by path, then method, as the repository lists them.
std::vector<Endpoint> Endpoints() {
  // Each ID is "p#" plus the endpoint's position, so the cases can name the expected endpoint by
  // its index.
  std::vector<Endpoint> list;
  // The order matters: "/api/users/me" comes before "/api/users/{user}", so the literal route is
  // found first.
  for (auto [method, path] : std::initializer_list<std::pair<const char*, const char*>>{
           {"GET", "/"},
           {"GET", "/api/posts/{post}/comments/{comment?}"},
           {"GET", "/api/users"},
           {"POST", "/api/users"},
           {"GET", "/api/users/me"},
           {"DELETE", "/api/users/{user}"},
           {"GET", "/api/users/{user}"},
           {"GET", "/files/user-{id}"},
       }) {
    list.push_back(
        Endpoint{.id = "p#" + std::to_string(list.size()), .method = method, .path = path});
  }
  return list;
}

// The method and the literal text are matched without regard to case, a trailing slash is dropped,
// and "" acts as "/"; empty segments inside the path still count, so "//api//users//" fits
// nothing.
TEST(MockRouting, FirstEndpointWithTheMethodAndATemplateThatFits) {
  struct Case {
    const char* method;
    const char* path;
    const char* endpoint;  // "" = no match
    // The expected parameter names and values, compared exactly.
    PathParams params;
  };
  // "/files/user-{id}" binds the whole segment "user-5", not just the part after "user-", and the
  // optional "{comment?}" still needs its segment.
  const Case cases[] = {
      {"GET", "/api/users/42", "p#6", {{"user", "42"}}},
      {"get", "/api/users/42/", "p#6", {{"user", "42"}}},
      {"GET", "//api//users//", "", {}},  // inner empty segments count
      {"GET", "/api/users", "p#2", {}},
      {"POST", "/api/users", "p#3", {}},
      {"GET", "/API/Users/ME", "p#4", {}},  // literal before the parameter route
      {"DELETE", "/api/users/7", "p#5", {{"user", "7"}}},
      {"PUT", "/api/users/7", "", {}},
      {"GET", "/api/posts/3/comments/9", "p#1", {{"post", "3"}, {"comment", "9"}}},
      {"GET", "/api/posts/3/comments", "", {}},  // an optional parameter needs its segment
      {"GET", "/files/user-5", "p#7", {{"id", "user-5"}}},
      {"GET", "/", "p#0", {}},
      {"GET", "", "p#0", {}},
      {"GET", "/nowhere", "", {}},
      {"GET", "/api/users/a/b", "", {}},
  };
  const std::vector<Endpoint> endpoints = Endpoints();
  for (const Case& c : cases) {
    auto match = FindEndpointMatchingRequest(endpoints, c.method, c.path);
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // An empty endpoint ID means no endpoint may match.
    if (std::string(c.endpoint).empty()) {
      EXPECT_FALSE(match) << "matched " << match->endpoint->path;
      continue;
    }
    ASSERT_TRUE(match);
    EXPECT_EQ(match->endpoint->id, c.endpoint);
    EXPECT_EQ(match->params, c.params);
  }
}

// The name is the text inside the first non-empty brace pair with any "?" removed: "x{a}y{b}"
// gives "a", "{}{n}" gives "n", and "{{n}" gives "{n"; a segment holding any brace pair takes the
// whole request segment "v".
TEST(MockRouting, BraceGroupNamesTheParameter) {
  const std::pair<const char*, const char*> cases[] = {
      {"{id}", "id"}, {"{id?}", "id"}, {"x{a}y{b}", "a"}, {"{}{n}", "n"}, {"{{n}", "{n"}};
  for (const auto& [segment, name] : cases) {
    std::vector<Endpoint> one{{.id = "e", .method = "GET", .path = std::string("/") + segment}};
    auto match = FindEndpointMatchingRequest(one, "GET", "/v");
    ASSERT_TRUE(match) << segment;
    EXPECT_EQ(match->params, (PathParams{{name, "v"}})) << segment;
  }
  // "{" without a closing brace is no parameter, so the segment only matches its literal text.
  std::vector<Endpoint> literal{{.id = "e", .method = "GET", .path = "/{"}};
  EXPECT_FALSE(FindEndpointMatchingRequest(literal, "GET", "/v"));
  EXPECT_TRUE(FindEndpointMatchingRequest(literal, "GET", "/{"));
}

// Stored headers are a JSON object whose values are lists or single strings; the first value is
// kept, empty lists are dropped, and the expected list is in name order.
TEST(MockReplayHeaders, StoredHeadersKeepFirstValuesAndDropUnsafeOnes) {
  struct Case {
    const char* name;
    const char* stored;
    HeaderList want;
  };
  // Dropped in any letter case: CORS headers, Set-Cookie, Content-Encoding, Upgrade and the
  // framing headers; Vary is kept. An object that mixes lists and strings yields nothing, as do
  // non-objects, text that is not JSON and empty text.
  const Case cases[] = {
      {"lists",
       R"({"X-Trace":["a","b"],"Content-Type":["application/json"],"Empty":[]})",
       {{"Content-Type", "application/json"}, {"X-Trace", "a"}}},
      {"single values", R"({"X-One":"1"})", {{"X-One", "1"}}},
      {"never replayed",
       R"({"Access-Control-Allow-Origin":["*"],"access-control-allow-credentials":["true"],
           "Set-Cookie":["laravel_session=secret"],"Content-Length":["99"],
           "Transfer-Encoding":["chunked"],"Connection":["keep-alive"],"Keep-Alive":["timeout=5"],
           "Content-Encoding":["gzip"],"Upgrade":["h2c"],"Vary":["Origin"]})",
       {{"Vary", "Origin"}}},
      {"mixed forms", R"({"A":["1"],"B":"2"})", {}},
      {"not an object", R"(["A"])", {}},
      {"not JSON", "A: 1", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseStoredResponseHeaders(c.stored), c.want) << c.name;
  }
}

// Only Content-Length, Transfer-Encoding and Connection are removed; Set-Cookie survives here
// although replayed history drops it.
TEST(MockReplayHeaders, OverrideHeadersLoseOnlyFramingHeaders) {
  EXPECT_EQ(DecodeOverrideHeaders(R"({"Content-Length":"1","Transfer-Encoding":"chunked",
                                     "Connection":"close","Set-Cookie":"a=b","X-A":"1"})"),
            (HeaderList{{"Set-Cookie", "a=b"}, {"X-A", "1"}}));
  // One value that is not a string empties the whole result, as does malformed JSON.
  EXPECT_EQ(DecodeOverrideHeaders(R"({"X-A":1})"), HeaderList{});
  EXPECT_EQ(DecodeOverrideHeaders("{"), HeaderList{});
}

// The existing header is left as written, including its letter case, because any casing of
// Content-Type counts.
TEST(MockReplayHeaders, JsonContentTypeOnlyWhenNoneInAnyCase) {
  HeaderList none;
  WithJsonContentType(none);
  EXPECT_EQ(none, (HeaderList{{"Content-Type", "application/json"}}));
  HeaderList own{{"content-TYPE", "text/csv"}};
  WithJsonContentType(own);
  EXPECT_EQ(own, (HeaderList{{"content-TYPE", "text/csv"}}));
}

}  // namespace
}  // namespace norvale::mock
