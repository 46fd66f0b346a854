// Auth roles of routes, credentials of login responses, applying them to a
// request; and the statistics cards and exception formatting.
#include <gtest/gtest.h>

#include <filesystem>

#include "drivers/laravel/auth.hpp"
#include "drivers/laravel/exception.hpp"
#include "drivers/laravel/stats.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace norvale::laravel {
namespace {

// Builds an Endpoint from the four values given, leaving its other fields at their defaults.
Endpoint Route(std::string method, std::string path, std::string handler = "",
               std::vector<std::string> middleware = {}) {
  Endpoint e;
  e.method = std::move(method);
  e.path = std::move(path);
  e.handler = std::move(handler);
  e.middleware = std::move(middleware);
  return e;
}

// The method must be exactly "POST" for a login: GET /login and "post" /login get no role. A
// logout is found even on GET, and it is "high" only with an auth, auth:… or auth.… middleware,
// otherwise "medium". The reasons list each matching signal, joined by ", ".
TEST(LaravelAuthRoles, FirstMatchingRuleWins) {
  const std::string auth_controller = "App\\Http\\Controllers\\AuthController";
  struct Case {
    const char* name;
    Endpoint endpoint;
    std::string role;
    std::string confidence;
    std::string reason;
  };
  const Case cases[] = {
      {"login with every signal",
       Route("POST", "/api/login", auth_controller + "@login", {"guest"}), "login", "high",
       "path contains 'login', handler contains 'login', guest middleware"},
      {"register only scores the auth class",
       Route("POST", "/api/register", auth_controller + "@register"), "login", "low", ""},
      {"login form page is a GET", Route("GET", "/login", "Closure"), "", "", ""},
      {"path word then handler word", Route("POST", "/auth/token", "TokenController@authenticate"),
       "login", "high", "path contains 'auth/token', handler contains 'authenticate'"},
      {"sign-in path alone", Route("POST", "/sign-in", "Closure"), "login", "medium",
       "path contains 'sign-in'"},
      {"guard-named guest", Route("POST", "/session", "Closure", {"guest:admin"}), "login", "low",
       "guest middleware"},
      {"lower-case method is not POST", Route("post", "/login"), "", "", ""},
      {"refresh beats login", Route("POST", "/oauth/token/refresh", "Closure"), "refresh", "medium",
       "path or handler contains 'refresh'"},
      {"logout with a guard after a colon", Route("POST", "/logout", "", {"auth:sanctum"}),
       "logout", "high", "path or handler contains 'logout'"},
      {"logout with a dotted auth middleware",
       Route("POST", "/api/auth/logout", "", {"api", "auth.token"}), "logout", "high",
       "path or handler contains 'logout'"},
      {"logout without auth middleware", Route("GET", "/x", "SessionController@logout", {"web"}),
       "logout", "medium", "path or handler contains 'logout'"},
      {"csrf cookie route", Route("GET", "/sanctum/csrf-cookie"), "csrf", "high",
       "Sanctum CSRF cookie endpoint"},
      {"plain route", Route("GET", "/api/users", "UserController@index", {"api"}), "", "", ""},
  };
  for (const Case& c : cases) {
    AuthRoleHint hint = DetectAuthRole(c.endpoint);
    EXPECT_EQ(hint.role, c.role) << c.name;
    EXPECT_EQ(hint.confidence, c.confidence) << c.name;
    EXPECT_EQ(hint.reason, c.reason) << c.name;
  }
}

// auth_hint is written as "confidence: reason". Routes for which DetectAuthRole finds nothing keep
// both fields empty.
TEST(LaravelAuthRoles, EnrichSetsRoleAndHintOnlyWhereARoleIsFound) {
  std::vector<Endpoint> endpoints = {Route("POST", "/logout", "", {"auth"}),
                                     Route("GET", "/users")};
  EnrichAuthRoles(endpoints);
  EXPECT_EQ(endpoints[0].auth_role, "logout");
  EXPECT_EQ(endpoints[0].auth_hint, "high: path or handler contains 'logout'");
  EXPECT_TRUE(endpoints[1].auth_role.empty());
  EXPECT_TRUE(endpoints[1].auth_hint.empty());
}

// Status 200 and the given body, with each cookie string added as its own Set-Cookie header.
AuthResponse Response(std::string body, std::vector<std::string> cookies = {}) {
  AuthResponse response;
  response.status = 200;
  response.body = std::move(body);
  for (std::string& cookie : cookies) response.headers.Add("Set-Cookie", std::move(cookie));
  return response;
}

// A token must be a non-empty string after trimming; a blank one makes the search go on to a later
// path such as meta.token. A user with a numeric id keeps an empty id, and one with only a numeric
// id counts as no user. Cookies count even when the body is not an object. "bad cookie", which has
// no '=', is dropped, so three headers yield 2 cookies.
TEST(LaravelCredentials, TokensUsersAndCookies) {
  struct Case {
    const char* name;
    AuthResponse response;
    bool found;
    std::string token;
    std::string token_path;
    std::string user_email;
    std::string user_id;
    std::string user_path;
    size_t cookies;
  };
  const Case cases[] = {
      {"trimmed nested token", Response(R"({"data":{"token":"  abc  "}})"), true, "abc",
       "data.token", "", "", "", 0},
      {"numeric token does not count", Response(R"({"token":42})"), false, "", "", "", "", "", 0},
      {"later path after an empty one", Response(R"({"data":{"token":" "},"meta":{"token":"m"}})"),
       true, "m", "meta.token", "", "", "", 0},
      {"user with numeric id", Response(R"({"user":{"id":7,"email":"a@b.c"}})"), true, "", "",
       "a@b.c", "", "user", 0},
      {"user with only a numeric id is none", Response(R"({"user":{"id":7}})"), false, "", "", "",
       "", "", 0},
      {"data itself as the user", Response(R"({"data":{"uuid":"u-1","name":"N","token":"t"}})"),
       true, "t", "data.token", "", "u-1", "data", 0},
      {"cookie only, empty body", Response("", {"laravel_session=xyz; path=/; httponly"}), true, "",
       "", "", "", "", 1},
      {"cookie with a body that is not an object",
       Response("[1]", {"a=1", "bad cookie", "b=2; Secure"}), true, "", "", "", "", "", 2},
      {"nothing at all", Response("not json"), false, "", "", "", "", "", 0},
  };
  for (const Case& c : cases) {
    std::optional<AuthExtraction> found = ExtractCredentials(c.response);
    // A result exists when the rows found a token, a user or a cookie; "not json" with no cookies
    // gives nothing.
    ASSERT_EQ(found.has_value(), c.found) << c.name;
    if (!found) continue;
    EXPECT_EQ(found->token, c.token) << c.name;
    EXPECT_EQ(found->token_path, c.token_path) << c.name;
    EXPECT_EQ(found->user_path, c.user_path) << c.name;
    // The user's fields are checked only for rows that expect a user path.
    if (!c.user_path.empty()) {
      ASSERT_TRUE(found->user.has_value()) << c.name;
      EXPECT_EQ(found->user->email, c.user_email) << c.name;
      EXPECT_EQ(found->user->id, c.user_id) << c.name;
    }
    EXPECT_EQ(found->cookies.size(), c.cookies) << c.name;
  }
}

// id is "s" from "sub" while "id" holds an empty string, and role is "admin" from "type" while
// "role" is empty. name, username and email come from full_name, userName and mail. raw is the
// whole user object re-serialized with its keys sorted, including the unknown "zeta".
TEST(LaravelCredentials, UserFieldsFollowTheirKeyLists) {
  auto found = ExtractCredentials(Response(
      R"({"data":{"user":{"sub":"s","id":"","full_name":"Full","userName":"nick","mail":"m@x",)"
      R"("type":"admin","role":"","zeta":1}}})"));
  ASSERT_TRUE(found && found->user);
  const AuthUser& user = *found->user;
  EXPECT_EQ(user.id, "s");
  EXPECT_EQ(user.name, "Full");
  EXPECT_EQ(user.username, "nick");
  EXPECT_EQ(user.email, "m@x");
  EXPECT_EQ(user.role, "admin");
  EXPECT_EQ(
      user.raw,
      R"({"full_name":"Full","id":"","mail":"m@x","role":"","sub":"s","type":"admin","userName":"nick","zeta":1})");
}

TEST(LaravelApplyAuth, BearerHeadersAndCookies) {
  AuthContext auth;
  auth.token = "tok";
  auth.headers = {{"X-Team", "7"}, {"accept", "application/json"}};
  auth.cookies = {*ParseSetCookie("a=1"), *ParseSetCookie("b=two words")};

  HttpHeaders headers;
  headers.Set("Authorization", "Basic old");
  headers.Set("Accept", "text/html");
  headers.Set("Cookie", "pre=0");
  // Authorization is replaced by the bearer token, but the existing Accept survives the auth
  // header "accept", and X-Team is added. Cookies are appended after "pre=0" with "; ", and the
  // value containing a space is quoted: b="two words".
  ApplyAuth(headers, auth);
  EXPECT_EQ(headers.Get("Authorization"), "Bearer tok");
  EXPECT_EQ(headers.Get("Accept"), "text/html");
  EXPECT_EQ(headers.Get("X-Team"), "7");
  EXPECT_EQ(headers.Get("Cookie"), "pre=0; a=1; b=\"two words\"");

  // With scheme "basic" no Authorization header is set despite the token; with no cookies, no
  // Cookie header appears.
  auth.scheme = "basic";
  auth.cookies.clear();
  HttpHeaders basic;
  ApplyAuth(basic, auth);
  EXPECT_FALSE(basic.Has("Authorization"));
  EXPECT_FALSE(basic.Has("Cookie"));
}

// The expected cards show that the middleware count is 3 distinct names (api, auth, web). Form
// requests count only schemas whose source is form_request, 2 of the 3 schemas. Models count 2
// because the .php files under app/Models are counted through subfolders, but not readme.txt or
// the folder named Deep.php.
TEST(LaravelStats, FiveCardsOverEndpointsAndModelFiles) {
  testing::TempDir project;
  // A folder with a .php name, so only regular files should count as models.
  std::filesystem::create_directories(project / "app/Models/Nested/Deep.php");  // a folder
  testing::WriteFile(project / "app/Models/User.php", "<?php");
  testing::WriteFile(project / "app/Models/Nested/Post.php", "<?php");
  testing::WriteFile(project / "app/Models/readme.txt", "x");

  std::vector<Endpoint> endpoints = {
      Route("GET", "/a", "App\\A@index", {"api", "auth"}),
      Route("GET", "/b", "App\\A@show", {"api"}),
      Route("GET", "/c", "Closure", {"web"}),
      Route("POST", "/d", "App\\Invokable"),
      Route("POST", "/e", "@weird"),
  };
  endpoints[0].request_schema = R"({"source":"form_request"})";
  endpoints[1].request_schema = R"({"source":"inline_validation"})";
  endpoints[3].request_schema = R"({"source":"form_request"})";

  StatsReport report = Stats(project.path(), endpoints);
  Json expected = Json::parse(R"({"cards":[
    {"key":"routes","kind":"routes","label":"Routes","value":5},
    {"key":"controllers","kind":"controllers","label":"Controllers","value":3},
    {"key":"middleware","kind":"middleware","label":"Middleware","value":3},
    {"key":"form_requests","kind":"form_requests","label":"Form Requests","value":2},
    {"key":"models","kind":"models","label":"Models","value":2}]})");
  EXPECT_EQ(Json(report), expected);
  // A missing project gives 0 models rather than an error.
  EXPECT_EQ(Stats("/nonexistent", {}).cards[4].value, 0);
}

// The formatted trace keeps 25 of the 40 frames and drops each frame's line. A frame's function
// joins class, type and name, so "App\\X->fn" is kept as given. A class with an empty type gets
// "::", as in "App\\Y::fn", and no class leaves a plain "fn".
TEST(LaravelException, FormatsExceptionsAndValidationErrors) {
  Json trace = Json::array();
  for (int i = 0; i < 40; ++i) {
    trace.push_back({{"file", "/f" + std::to_string(i)},
                     {"line", i},
                     {"function", "fn"},
                     {"class", i == 0 ? "App\\X" : ""},
                     {"type", i == 0 ? "->" : ""}});
  }
  trace[1]["class"] = "App\\Y";
  Json exception = {{"message", "Boom"},
                    {"exception", "RuntimeException"},
                    {"file", "/app/X.php"},
                    {"line", 12},
                    {"trace", trace}};

  auto formatted = FormatException(exception.dump(), 500);
  ASSERT_TRUE(formatted.has_value());
  Json json = *formatted;
  EXPECT_EQ(json["message"], "Boom");
  EXPECT_EQ(json["class"], "RuntimeException");
  EXPECT_EQ(json["line"], 12);
  ASSERT_EQ(json["trace"].size(), 25u);
  EXPECT_EQ(json["trace"][0], Json::parse(R"({"file":"/f0","function":"App\\X->fn"})"));
  EXPECT_EQ(json["trace"][1]["function"], "App\\Y::fn");
  EXPECT_EQ(json["trace"][2]["function"], "fn");

  auto validation =
      FormatException(R"({"message":"Invalid.","errors":{"email":["required"]}})", 422);
  ASSERT_TRUE(validation.has_value());
  EXPECT_EQ(Json(*validation),
            Json::parse(R"({"message":"Invalid.","extra":{"errors":{"email":["required"]}}})"));

  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  // No result for a success status, a body that is not a JSON object, a field of the wrong type,
  // nothing to show, non-object errors, or broken JSON.
  const Case not_found[] = {
      {"success status", exception.dump(), 200},
      {"not an object", "<html>500</html>", 500},
      {"wrong type", R"({"message":"x","line":"12"})", 500},
      {"nothing to show", R"({"message":"","errors":{}})", 404},
      {"errors not an object", R"({"message":"x","errors":["a"]})", 422},
      {"broken JSON", "{\"message\":", 500},
  };
  for (const Case& c : not_found) {
    EXPECT_FALSE(FormatException(c.body, c.status).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace norvale::laravel
