// The endpoint record's JSON form, the API filters and driver resolution.
#include <gtest/gtest.h>

#include "core/endpoint.hpp"
#include "core/filter.hpp"
#include "core/http.hpp"
#include "core/scanner.hpp"
#include "util/json.hpp"

namespace norvale {
namespace {

// The id "METHOD:path" is what the JSON expectations below spell out.
Endpoint Make(std::string method, std::string path, std::vector<std::string> middleware = {}) {
  Endpoint e;
  e.id = method + ":" + path;
  e.method = std::move(method);
  e.path = std::move(path);
  e.middleware = std::move(middleware);
  return e;
}

// Lets a filter result be compared by paths in their kept order.
std::vector<std::string> Paths(const std::vector<Endpoint>& endpoints) {
  std::vector<std::string> out;
  for (const Endpoint& e : endpoints) out.push_back(e.path);
  return out;
}

TEST(EndpointJson, EmptyFieldsAreLeftOutExceptTheAlwaysPresentOnes) {
  Endpoint bare = Make("GET", "/x");
  // Empty fields are left out; only id, method, path and the source object are always written.
  EXPECT_EQ(Json(bare), Json::parse(R"({"id":"GET:/x","method":"GET","path":"/x","source":{}})"));

  Endpoint full = Make("POST", "/users/{id?}", {"api", "auth"});
  full.name = "users.store";
  full.handler = "App\\UserController@store";
  // The empty third member is left out of the JSON while required:false is kept.
  full.parameters = {{"id", "path", "", false}};
  full.tags = {"users"};
  full.source = {"routes/api.php", 12};
  full.metadata = {{"k", "v"}};
  full.framework = "laravel";
  full.confidence = 0.5;
  full.request_schema = R"({"source":"form_request"})";
  full.auth_role = "login";
  full.auth_hint = "high: x";
  full.auth_role_override = "none";
  full.token_path_override = "data.token";
  Json json = full;
  EXPECT_EQ(json, Json::parse(R"({
    "id":"POST:/users/{id?}","method":"POST","path":"/users/{id?}","name":"users.store",
    "handler":"App\\UserController@store","middleware":["api","auth"],
    "parameters":[{"name":"id","in":"path","required":false}],"tags":["users"],
    "source":{"file":"routes/api.php","line":12},"metadata":{"k":"v"},"framework":"laravel",
    "confidence":0.5,"requestSchema":"{\"source\":\"form_request\"}","authRole":"login",
    "authHint":"high: x","authRoleOverride":"none","tokenPathOverride":"data.token"})"));
  // Decoding the JSON gives back an endpoint equal to the original.
  EXPECT_EQ(json.get<Endpoint>(), full);
}

TEST(EndpointJson, EffectiveAuthRole) {
  struct Case {
    const char* detected;
    const char* override_role;
    const char* effective;
  };
  // An override of "none" clears the detected role, any other non-empty override wins, and an
  // empty override keeps the detected one.
  const Case cases[] = {{"login", "none", ""},
                        {"login", "logout", "logout"},
                        {"login", "", "login"},
                        {"", "refresh", "refresh"},
                        {"", "", ""}};
  for (const Case& c : cases) {
    Endpoint e = Make("POST", "/x");
    e.auth_role = c.detected;
    e.auth_role_override = c.override_role;
    EXPECT_EQ(e.EffectiveAuthRole(), c.effective) << c.detected << "/" << c.override_role;
  }
}

TEST(ApiFilter, ModesAndAutomaticDetection) {
  const std::vector<Endpoint> mixed = {
      Make("GET", "/"),
      Make("GET", "/api/users", {"web"}),
      Make("GET", "/v1/things", {"api"}),
      Make("GET", "/apix"),
      Make("GET", "/API", {"throttle:api"}),
  };
  const std::vector<Endpoint> prefixed = {Make("GET", "/"), Make("GET", "/api"),
                                          Make("GET", "/api/users"), Make("GET", "/apix")};
  const std::vector<Endpoint> none = {Make("GET", "/"), Make("GET", "/about", {"web"})};
  struct Case {
    const char* name;
    const std::vector<Endpoint>* endpoints;
    const char* mode;
    const char* value;
    std::string effective_mode;
    std::string effective_value;
    std::vector<std::string> paths;
  };
  // Modes are trimmed and matched without regard to case, and "all" keeps everything with an empty
  // value. A prefix keeps the path equal to it and paths below it, ignoring case, but not "/apix";
  // an empty, "/" or trailing-slash prefix keeps nothing. Auto tries middleware "api" and then the
  // prefix "api", reporting the mode that found endpoints. An unknown mode acts as auto.
  const Case cases[] = {
      {"all, any case",
       &mixed,
       " ALL ",
       "ignored",
       "all",
       "",
       {"/", "/api/users", "/v1/things", "/apix", "/API"}},
      {"prefix keeps the path itself",
       &prefixed,
       "prefix",
       " /API ",
       "prefix",
       "/API",
       {"/api", "/api/users"}},
      {"prefix empty", &prefixed, "prefix", "", "prefix", "", {}},
      {"prefix slash only", &prefixed, "Prefix", "/", "prefix", "/", {}},
      {"prefix keeps a trailing slash", &prefixed, "prefix", "api/", "prefix", "api/", {}},
      {"middleware", &mixed, "middleware", "WEB", "middleware", "WEB", {"/api/users"}},
      {"middleware empty", &mixed, "middleware", " ", "middleware", "", {}},
      {"auto prefers middleware", &mixed, "auto", "", "middleware", "api", {"/v1/things"}},
      {"auto falls back to prefix", &prefixed, "", "x", "prefix", "api", {"/api", "/api/users"}},
      {"auto finds nothing", &none, "auto", "", "auto", "", {}},
      {"unknown mode is auto", &mixed, "regex", ".*", "middleware", "api", {"/v1/things"}},
  };
  for (const Case& c : cases) {
    FilterResult result = ApplyFilter(*c.endpoints, c.mode, c.value);
    EXPECT_EQ(result.mode, c.effective_mode) << c.name;
    EXPECT_EQ(result.value, c.effective_value) << c.name;
    EXPECT_EQ(Paths(result.endpoints), c.paths) << c.name;
  }
}

TEST(ApiFilter, MiddlewareMatchesAliasesClassNamesAndParameters) {
  struct Case {
    const char* entry;
    bool kept;
  };
  // An entry matches when its part before ":" or its last backslash segment equals the value,
  // ignoring case; "throttle:api" only names throttle.
  const Case cases[] = {{"api", true},
                        {"API", true},
                        {"api:extra", true},
                        {"App\\Http\\Middleware\\Api", true},
                        {"App\\Http\\Middleware\\Api:v1", true},
                        {"throttle:api", false},
                        {"apis", false},
                        {"App\\Api\\Other", false}};
  for (const Case& c : cases) {
    auto kept = FilterByMiddleware({Make("GET", "/x", {"web", c.entry})}, "Api");
    EXPECT_EQ(kept.size() == 1, c.kept) << c.entry;
  }
}

// Detect returns the fixed flag and confidence; Scan fails for "/broken" and otherwise yields one
// endpoint at "/<name>".
class FakeDriver final : public FrameworkDriver {
 public:
  FakeDriver(std::string name, bool detected, double confidence)
      : name_(std::move(name)), detected_(detected), confidence_(confidence) {}
  DriverCapabilities Capabilities() const override { return {}; }
  DriverDefaults Defaults() const override { return {}; }
  DetectionResult Detect(const std::string&) const override {
    return {detected_, confidence_, "", {}};
  }
  std::string Name() const override { return name_; }
  Result<std::vector<Endpoint>> Scan(const Context&, const std::string& path) const override {
    if (path == "/broken") return Fail("driver " + name_ + " failed");
    return std::vector<Endpoint>{Make("GET", "/" + name_)};
  }

 private:
  std::string name_;
  bool detected_;
  double confidence_;
};

// Gives the resolved driver's name, or the error message when none resolves.
std::string ResolvedName(const std::vector<std::tuple<std::string, bool, double>>& drivers) {
  Scanner scanner;
  for (const auto& [name, detected, confidence] : drivers) {
    scanner.Register(std::make_unique<FakeDriver>(name, detected, confidence));
  }
  auto resolved = scanner.Resolve("/p");
  return resolved ? resolved->driver->Name() : resolved.error().message;
}

TEST(Scanner, ResolveTakesTheMostConfidentEarliestDriver) {
  // Ties go to the earlier registered driver, an undetected driver loses however confident it is,
  // and confidence 0 counts as no match.
  EXPECT_EQ(ResolvedName({{"a", true, 0.5}, {"b", true, 0.5}}), "a");
  EXPECT_EQ(ResolvedName({{"a", true, 0.4}, {"b", true, 0.8}}), "b");
  EXPECT_EQ(ResolvedName({{"a", false, 0.9}, {"b", true, 0.2}}), "b");
  EXPECT_EQ(ResolvedName({{"a", true, 0.0}}), "no driver matched project");
  EXPECT_EQ(ResolvedName({}), "no driver matched project");
}

TEST(Scanner, ScanAndLookupByName) {
  Scanner scanner;
  scanner.Register(std::make_unique<FakeDriver>("one", false, 0));
  scanner.Register(std::make_unique<FakeDriver>("two", true, 1));
  // Scan runs the resolved driver, "two", because "one" is not detected.
  auto scanned = scanner.Scan(Context::Background(), "/p");
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ((*scanned)[0].path, "/two");
  // The driver's failure message is passed through unchanged.
  EXPECT_EQ(scanner.Scan(Context::Background(), "/broken").error().message, "driver two failed");
  EXPECT_EQ(scanner.ResolveByName("one").value()->Name(), "one");
  // Lookup by name is case-sensitive and reuses the "no driver matched project" message.
  EXPECT_EQ(scanner.ResolveByName("One").error().message, "no driver matched project");
  // Drivers are kept in registration order.
  ASSERT_EQ(scanner.Drivers().size(), 2u);
  EXPECT_EQ(scanner.Drivers()[1]->Name(), "two");
}

TEST(HttpHeaders, NamesAreCanonical) {
  HttpHeaders headers;
  // Differently cased names share one canonical entry; Add appends while Set replaces.
  headers.Add("content-type", "a");
  headers.Add("CONTENT-TYPE", "b");
  headers.Set("x-api-key", "k");
  EXPECT_EQ(headers.Values("Content-Type"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(headers.Get("X-Api-Key"), "k");
  // A name with a space is left as it is.
  EXPECT_EQ(CanonicalHeaderName("weird header"), "weird header");
  headers.Del("content-TYPE");
  EXPECT_FALSE(headers.Has("Content-Type"));
}

TEST(SetCookie, ParsesAttributesAndRejectsBadPairs) {
  // Quotes around the value are stripped and recorded in quoted, and Expires is parsed into a
  // time.
  auto cookie = ParseSetCookie(
      "laravel_session=\"abc\"; Path=/; Domain=example.test; Max-Age=3600; "
      "Expires=Wed, 21 Oct 2026 07:28:00 GMT; Secure; HttpOnly; SameSite=Lax; Partitioned; "
      "Foo=bar");
  ASSERT_TRUE(cookie.has_value());
  EXPECT_EQ(cookie->name, "laravel_session");
  EXPECT_EQ(cookie->value, "abc");
  EXPECT_TRUE(cookie->quoted);
  EXPECT_EQ(cookie->path, "/");
  EXPECT_EQ(cookie->domain, "example.test");
  EXPECT_EQ(cookie->max_age, 3600);
  ASSERT_TRUE(cookie->expires.has_value());
  EXPECT_EQ(FormatRfc3339(*cookie->expires), "2026-10-21T07:28:00Z");
  EXPECT_TRUE(cookie->secure);
  EXPECT_TRUE(cookie->http_only);
  EXPECT_EQ(cookie->same_site, SameSite::kLax);
  EXPECT_TRUE(cookie->partitioned);
  // An unknown attribute is kept with its leading space; CookiePair puts the quotes back.
  EXPECT_EQ(cookie->unparsed, (std::vector<std::string>{" Foo=bar"}));
  EXPECT_EQ(CookiePair(*cookie), "laravel_session=\"abc\"");

  // Refused: empty text, no "=", an empty name, a name with a space and a quote inside the value.
  for (const char* bad : {"", "novalue", "=x", "bad name=x", "a=b\"c"}) {
    EXPECT_FALSE(ParseSetCookie(bad).has_value()) << bad;
  }
  // Max-Age=0 is stored as -1, while "007" is stored as 0 rather than 7.
  EXPECT_EQ(ParseSetCookie("a=b; Max-Age=0")->max_age, -1);
  EXPECT_EQ(ParseSetCookie("a=b; Max-Age=007")->max_age, 0);

  // The stored form uses capitalized keys, SameSite as a number (Lax is 2) and Expires in RFC
  // 3339. Decoding matches keys without regard to case, so samesite 3 reads as Strict, and a
  // missing Expires writes the zero time.
  Json stored = *cookie;
  EXPECT_EQ(stored["SameSite"], 2);
  EXPECT_EQ(stored["Expires"], "2026-10-21T07:28:00Z");
  Json lower = Json::parse(R"({"name":"n","VALUE":"v","samesite":3})");
  HttpCookie read = lower.get<HttpCookie>();
  EXPECT_EQ(read.name, "n");
  EXPECT_EQ(read.value, "v");
  EXPECT_EQ(read.same_site, SameSite::kStrict);
  EXPECT_EQ(Json(ParseSetCookie("a=b").value())["Expires"], "0001-01-01T00:00:00Z");
}

}  // namespace
}  // namespace norvale
