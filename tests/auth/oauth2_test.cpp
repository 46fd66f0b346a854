/*
 * Exercises the OAuth2 token client: FormEncode's sorted and escaped form bodies, the JSON shape
 * of OAuth2Config, and FetchOAuth2Token against a local TokenServer that records each form and
 * returns a scripted answer. Each FetchTokenTest case builds a ClientTokenTransport over one
 * shared httpclient::Client and uses a FixedClock. Because the clock is frozen, every expires_at
 * can be checked exactly as the frozen now plus the returned lifetime. The cases cover which grant
 * form is sent, which answers become errors, the redirect and proxy rules, lifetime clamping, and
 * failures that occur before any token is parsed.
 */
#include "auth/oauth2.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "auth/token_server.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace norvale {
namespace {

using testing::LocalHttpServer;
using testing::TokenAnswer;
using testing::TokenRequest;
using testing::TokenServer;

// Frozen clock: Now always returns the public now field, so a token's expires_at is exactly now
// plus expires_in. ParseDbTime's result is dereferenced without a check, so the literal must
// parse.
class FixedClock final : public Clock {
 public:
  TimePoint Now() const override { return now; }
  TimePoint now = *ParseDbTime("2026-05-01 12:00:00+00:00");
};

// Names come out in sorted order, not the order given. Reserved characters are percent-escaped and
// a space becomes '+': the audience's ':', '/' and '?' become %3A, %2F and %3F, and client_id's
// '&' and '=' become %26 and %3D, so they cannot split the form.
TEST(FormEncode, SortsNamesAndEscapes) {
  EXPECT_EQ(FormEncode(
                {{"scope", "read write"}, {"client_id", "a&b=c"}, {"audience", "https://api/x?y"}}),
            "audience=https%3A%2F%2Fapi%2Fx%3Fy&client_id=a%26b%3Dc&scope=read+write");
  // An empty pair list encodes to an empty body, not to a lone separator.
  EXPECT_EQ(FormEncode({}), "");
}

// Empty scopes, audience and username are dropped from the JSON entirely; the remaining keys are
// camel-cased and come out in alphabetical order.
TEST(OAuth2Config, JsonLeavesOutEmptyOptionalFields) {
  OAuth2Config config{"client_credentials", "https://id/token", "cid", "v1:x", {}, "", ""};
  EXPECT_EQ(
      Json(config).dump(),
      R"({"clientId":"cid","clientSecret":"v1:x","grantType":"client_credentials","tokenUrl":"https://id/token"})");
  config.scopes = {"a", "b"};
  config.audience = "aud";
  config.username = "u";
  // Round-trips through Json and back, so the scopes list must survive as an array in its original
  // order.
  EXPECT_EQ(Json(config).get<OAuth2Config>().scopes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Json(config)["username"], "u");
}

// Fetch builds a fresh ClientTokenTransport over the shared http_ client on each call, and always
// uses the background context and the frozen clock_.
class FetchTokenTest : public ::testing::Test {
 protected:
  Result<OAuth2Token> Fetch(std::string_view refresh, std::string_view password,
                            OAuth2Config config) {
    ClientTokenTransport transport(http_);
    return FetchOAuth2Token(Context::Background(), transport, clock_, refresh, password, config);
  }
  FixedClock clock_;
  httpclient::Client http_;
};

// The grant is chosen in this order: a non-empty refresh token forces refresh_token; otherwise
// grant_type is matched ignoring case, so 'PassWord' sends the password grant with username and
// password added. Client id, secret, scope and audience are sent in every case.
TEST_F(FetchTokenTest, GrantFormsFollowRefreshTokenThenGrantType) {
  TokenServer server([](const TokenRequest&) {
    return TokenAnswer{
        200,
        R"({"access_token":"at-1","refresh_token":"rt-2","token_type":"Bearer","expires_in":3600})"};
  });
  // Positional fields are grant type, token URL, client id, client secret, scopes, audience and
  // username. The secret holds a space so the raw-body check below can see how it is encoded.
  OAuth2Config config{"client_credentials", server.url(), "cid",  "c secret",
                      {"read", "write"},    "api://x",    "alice"};
  struct Case {
    const char* name;
    const char* grant_type;
    const char* refresh;
    std::map<std::string, std::string> want;
  };
  std::vector<Case> cases = {
      {"client credentials",
       "client_credentials",
       "",
       {{"grant_type", "client_credentials"},
        {"client_id", "cid"},
        {"client_secret", "c secret"},
        {"scope", "read write"},
        {"audience", "api://x"}}},
      {"password grant, any case",
       "PassWord",
       "",
       {{"grant_type", "password"},
        {"username", "alice"},
        {"password", "pw"},
        {"client_id", "cid"},
        {"client_secret", "c secret"},
        {"scope", "read write"},
        {"audience", "api://x"}}},
      {"refresh wins over password",
       "password",
       "rt-1",
       {{"grant_type", "refresh_token"},
        {"refresh_token", "rt-1"},
        {"client_id", "cid"},
        {"client_secret", "c secret"},
        {"scope", "read write"},
        {"audience", "api://x"}}},
  };
  for (const Case& c : cases) {
    config.grant_type = c.grant_type;
    // The password argument is always "pw", but it appears in the form only for the password
    // grant, never for refresh or client credentials.
    auto token = Fetch(c.refresh, "pw", config);
    ASSERT_TRUE(token.has_value()) << c.name << ": " << token.error().message;
    EXPECT_EQ(token->access_token, "at-1");
    EXPECT_EQ(token->refresh_token, "rt-2");
    EXPECT_EQ(token->token_type, "Bearer");
    // expires_in 3600 is turned into an absolute time: the frozen now plus 3600 seconds.
    EXPECT_EQ(token->expires_at, clock_.now + std::chrono::seconds(3600));
    TokenRequest seen = server.requests().back();
    EXPECT_EQ(seen.form, c.want) << c.name;
    EXPECT_EQ(seen.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.accept, "application/json");
  }
  // The first request's raw body shows that the form is sorted by name and that the space in the
  // secret is sent as '+', not %20.
  EXPECT_TRUE(server.requests().front().raw_body.starts_with(
      "audience=api%3A%2F%2Fx&client_id=cid&client_secret=c+secret"))
      << server.requests().front().raw_body;
}

// With an empty grant type, client id, secret, scopes, audience and username, only
// grant_type=client_credentials is sent, so client_credentials is the default grant.
TEST_F(FetchTokenTest, OptionalFieldsAreLeftOutWhenEmpty) {
  TokenServer server([](const TokenRequest&) {
    return TokenAnswer{200, R"({"access_token":"x"})"};
  });
  auto token = Fetch("", "", OAuth2Config{"", server.url(), "", "", {}, "", ""});
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(server.requests().back().form,
            (std::map<std::string, std::string>{{"grant_type", "client_credentials"}}));
  EXPECT_FALSE(token->expires_at.has_value()) << "no expires_in, no expiry";
}

// Error shapes: a non-2xx status quotes the body, cut to 256 characters plus "..." when longer, so
// the 1000-character page yields 256 'e's and then the ellipsis. A missing or null access_token
// gives one fixed message; bad JSON or a non-string token gives a parse error whose detail varies.
TEST_F(FetchTokenTest, AnswersThatFail) {
  std::string big(1000, 'e');
  struct Case {
    const char* name;
    TokenAnswer answer;
    std::string error;
  };
  std::vector<Case> cases = {
      {"401 with a long page",
       {401, big},
       "oauth2: token endpoint returned 401: " + std::string(256, 'e') + "..."},
      {"400 short",
       {400, R"({"error":"invalid_client"})"},
       R"(oauth2: token endpoint returned 400: {"error":"invalid_client"})"},
      {"no access token",
       {200, R"({"token_type":"Bearer"})"},
       "oauth2: response missing access_token"},
      {"null access token",
       {200, R"({"access_token":null})"},
       "oauth2: response missing access_token"},
      {"not json", {200, "<html>"}, "oauth2: parse token response: "},
      {"wrong type", {200, R"({"access_token":5})"}, "oauth2: parse token response: "},
  };
  for (const Case& c : cases) {
    // The handler captures c by reference; this holds because server is destroyed at the end of
    // each loop pass, while c is still alive.
    TokenServer server([&](const TokenRequest&) { return c.answer; });
    auto token = Fetch("", "", OAuth2Config{"", server.url(), "", "", {}, "", ""});
    ASSERT_FALSE(token.has_value()) << c.name;
    EXPECT_TRUE(token.error().message.starts_with(c.error))
        << c.name << ": " << token.error().message;
    // Only the truncated case is compared in full, which pins the cut at exactly 256 characters;
    // the other cases check just a prefix because parser details follow it.
    if (c.error.ends_with("...")) {
      EXPECT_EQ(token.error().message, c.error);
    }
  }
}

// expires_in may arrive as a JSON string of digits, "60" here, and it is read the same as the
// number 60.
TEST_F(FetchTokenTest, ExpiresInMayBeADigitString) {
  TokenServer server([](const TokenRequest&) {
    return TokenAnswer{200, R"({"access_token":"x","expires_in":"60"})"};
  });
  auto token = Fetch("", "", OAuth2Config{"", server.url(), "", "", {}, "", ""});
  ASSERT_TRUE(token.has_value()) << token.error().message;
  EXPECT_EQ(token->expires_at, clock_.now + std::chrono::seconds(60));
}

// The form carries the client secret and the password: a redirect is
// followed on the same host and port only.
TEST_F(FetchTokenTest, TokenRequestsNeverFollowARedirectToAnotherHost) {
  // A second endpoint that must never be reached; its request count is compared before and after
  // each case.
  TokenServer target([](const TokenRequest&) {
    return TokenAnswer{200, R"({"access_token":"moved"})"};
  });
  struct Case {
    const char* name;
    std::string location;  // empty: back to the first server's own /token
    std::string refused_host;
  };
  const Case cases[] = {
      {"same host and port", "", ""},
      {"another host", target.url("localhost"), "localhost"},
      {"same host, another port", target.url("127.0.0.1"), "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    TokenServer first([&](const TokenRequest&) {
      // The first call answers 307 with a Location, either the relative /token on this same server
      // or the target's absolute URL; every later call succeeds.
      if (calls++ == 0) return TokenAnswer{307, "", c.location.empty() ? "/token" : c.location};
      return TokenAnswer{200, R"({"access_token":"moved"})"};
    });
    size_t before = target.requests().size();
    // A password grant, so the form carries both the client secret and the password; a followed
    // 307 posts that same form again.
    auto token = Fetch("", "pw", {"password", first.url(), "cid", "sec", {}, "", "alice"});
    if (c.refused_host.empty()) {
      ASSERT_TRUE(token.has_value()) << token.error().message;
      EXPECT_EQ(token->access_token, "moved");
      // Exactly two requests reach the first server: the redirected one and the repeat sent after
      // following /token.
      ASSERT_EQ(first.requests().size(), 2u);
      EXPECT_EQ(first.requests().back().form.at("password"), "pw") << "307 repeats the form";
    } else {
      ASSERT_FALSE(token.has_value());
      EXPECT_EQ(token.error().message, "Post \"" + first.url() +
                                           "\": redirected to another host (" + c.refused_host +
                                           "); not followed");
    }
    EXPECT_EQ(target.requests().size(), before);
  }
}

// Token requests take the same road as every request: through the
// environment's proxy, except to loopback hosts.
TEST_F(FetchTokenTest, TokenRequestsUseTheEnvironmentsProxy) {
  // The proxy's handler runs on its server thread, so proxied is guarded by mutex both there and
  // when it is read at the end.
  std::mutex mutex;
  std::vector<std::string> proxied;  // request target and form, as the proxy saw them
  LocalHttpServer proxy([&](httplib::Server& s) {
    s.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      proxied.push_back(req.target + " " + req.body);
      res.set_content(R"({"access_token":"via-proxy"})", "application/json");
    });
  });
  TokenServer direct([](const TokenRequest&) {
    return TokenAnswer{200, R"({"access_token":"direct"})"};
  });
  // ScopedEnv sets HTTP_PROXY for the rest of this test.
  testing::ScopedEnv http_proxy("HTTP_PROXY", proxy.Url(""));

  // The .invalid host cannot resolve, so this call succeeds only if the request goes to the proxy,
  // which receives the absolute URL as its request target.
  auto via =
      Fetch("", "", {"client_credentials", "http://idp.invalid/token", "cid", "", {}, "", ""});
  ASSERT_TRUE(via.has_value()) << via.error().message;
  EXPECT_EQ(via->access_token, "via-proxy");
  // The loopback token server is reached directly even though HTTP_PROXY is set, so the proxy
  // records nothing for this call.
  auto local = Fetch("", "", {"client_credentials", direct.url(), "cid", "", {}, "", ""});
  ASSERT_TRUE(local.has_value()) << local.error().message;
  EXPECT_EQ(local->access_token, "direct");

  std::lock_guard lock(mutex);
  // Exactly one request was proxied; its form is sorted and the empty client secret is left out.
  EXPECT_EQ(proxied, (std::vector<std::string>{
                         "http://idp.invalid/token client_id=cid&grant_type=client_credentials"}));
}

// Lifetimes too long for the clock were added anyway and wrapped the expiry
// into the past.
TEST_F(FetchTokenTest, ExpiresInIsClampedToTenYears) {
  // Uses 366-day years, so ten years here is 316,224,000 seconds.
  const auto ten_years = std::chrono::seconds(int64_t{10} * 366 * 24 * 3600);
  struct Case {
    const char* expires_in;
    std::optional<std::chrono::seconds> lifetime;
  };
  // Huge integers, a huge digit string, 1e308 and the largest 64-bit unsigned value all clamp to
  // ten years. A negative lifetime gives no expiry, and 59.9 is truncated to 59 seconds.
  const Case cases[] = {
      {"99999999999", ten_years}, {"\"99999999999999999999999\"", ten_years},
      {"1e308", ten_years},       {"18446744073709551615", ten_years},
      {"-5", std::nullopt},       {"59.9", std::chrono::seconds(59)},
  };
  for (const Case& c : cases) {
    std::string body = std::string(R"({"access_token":"x","expires_in":)") + c.expires_in + "}";
    // The handler captures body by reference, which is valid because server is destroyed at the
    // end of each pass, before body.
    TokenServer server([&body](const TokenRequest&) { return TokenAnswer{200, body}; });
    auto token = Fetch("", "", {"client_credentials", server.url(), "", "", {}, "", ""});
    ASSERT_TRUE(token.has_value()) << c.expires_in << ": " << token.error().message;
    if (c.lifetime) {
      ASSERT_TRUE(token->expires_at.has_value()) << c.expires_in;
      EXPECT_EQ(*token->expires_at, clock_.now + *c.lifetime) << c.expires_in;
    } else {
      EXPECT_FALSE(token->expires_at.has_value()) << c.expires_in;
    }
  }
}

// Failures that occur before any token is parsed: a missing URL is rejected up front, a freed port
// refuses the connection, a non-http scheme fails, and a cancelled context stops the POST.
TEST_F(FetchTokenTest, TransportFailures) {
  auto no_url = Fetch("", "", OAuth2Config{});
  EXPECT_EQ(no_url.error().message, "oauth2: token URL is required");

  std::string closed;
  {
    TokenServer server([](const TokenRequest&) { return TokenAnswer{}; });
    // The server is destroyed at the end of this block, leaving closed with a URL whose port no
    // longer listens.
    closed = server.url();
  }
  auto refused = Fetch("", "", OAuth2Config{"", closed, "", "", {}, "", ""});
  ASSERT_FALSE(refused.has_value());
  // Searching for "onnection refused" matches the message whether its first letter is capitalised
  // or not.
  EXPECT_NE(refused.error().message.find("onnection refused"), std::string::npos)
      << refused.error().message;

  auto file = Fetch("", "", OAuth2Config{"", "file:///etc/passwd", "", "", {}, "", ""});
  ASSERT_FALSE(file.has_value()) << "only http and https are spoken";

  // The context is cancelled before the call, so the POST is reported as cancelled.
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  ClientTokenTransport transport(http_);
  auto stopped = FetchOAuth2Token(cancelled, transport, clock_, "", "",
                                  OAuth2Config{"", "http://127.0.0.1:9/t", "", "", {}, "", ""});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message, "Post \"http://127.0.0.1:9/t\": context canceled");
}

}  // namespace
}  // namespace norvale
