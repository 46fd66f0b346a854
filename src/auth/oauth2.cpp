/*
 * Builds an OAuth2 token request from a stored config, sends it as one form POST and turns the
 * JSON reply into a token. FetchOAuth2Token picks the grant, gathers the form fields and encodes
 * them with FormEncode, which sorts the names and percent-encodes the fields. It then hands the
 * body to a TokenTransport; ClientTokenTransport sends it through the HTTP client with a body cap
 * and same-host redirects. The reply is checked for an error status and parsed, and its lifetime
 * is read from integer, float or digit-string form into clamped seconds that give the expiry time
 * on the caller's clock.
 */
#include "auth/oauth2.hpp"

#include <algorithm>
#include <cmath>

#include "util/json_io.hpp"
#include "util/text.hpp"

namespace norvale {
namespace {

// The longest part of an error reply quoted in the failure text; a longer body is cut here and
// ends in "...".
constexpr size_t kErrorBodyLimit = 256;
// A token response is a few hundred bytes; more is not a token response.
constexpr size_t kMaxTokenBody = size_t{1} << 20;
// Lifetimes beyond ten years are taken as ten years: adding more to the
// clock overflows it into the past.
constexpr int64_t kMaxExpiresIn = int64_t{10} * 366 * 24 * 3600;

// A lifetime in seconds from digits, clamped to [0, kMaxExpiresIn].
int64_t ClampedSeconds(std::string_view digits) {
  // The caller has already checked that every char is a digit. The check after each step stops the
  // value before it can grow much past kMaxExpiresIn, so the multiply never overflows:
  // "99999999999" returns kMaxExpiresIn at its ninth digit.
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > kMaxExpiresIn) return kMaxExpiresIn;
  }
  return value;
}

// Keeps letters, digits, '-', '.', '_' and '~', sends a space as '+' as form encoding does, and
// writes every other byte as %XX in upper-case hex, one escape per UTF-8 byte: "a b/é" becomes
// "a+b%2F%C3%A9".
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// An absent or null key reads as empty. Any other value that is not a string makes get throw a
// json type error, which reaches the caller of from_json or the try block in FetchOAuth2Token.
std::string OptionalString(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return "";
  return it->get<std::string>();
}

}  // namespace

// The four main fields are written even when empty; only scopes, audience and username are left
// out when empty, and from_json reads any missing one back as empty.
void to_json(Json& json, const OAuth2Config& c) {
  json = Json{{"grantType", c.grant_type},
              {"tokenUrl", c.token_url},
              {"clientId", c.client_id},
              {"clientSecret", c.client_secret}};
  if (!c.scopes.empty()) json["scopes"] = c.scopes;
  if (!c.audience.empty()) json["audience"] = c.audience;
  if (!c.username.empty()) json["username"] = c.username;
}

void from_json(const Json& json, OAuth2Config& c) {
  // Resetting first means a reused object keeps no field that the JSON leaves out.
  c = OAuth2Config{};
  // Throwing nlohmann's own type_error makes a config that is not an object fail the same way as
  // any other wrongly shaped JSON in get<OAuth2Config>().
  if (!json.is_object()) throw Json::type_error::create(302, "config is not an object", &json);
  c.grant_type = OptionalString(json, "grantType");
  c.token_url = OptionalString(json, "tokenUrl");
  c.client_id = OptionalString(json, "clientId");
  c.client_secret = OptionalString(json, "clientSecret");
  if (auto it = json.find("scopes"); it != json.end() && !it->is_null())
    c.scopes = it->get<std::vector<std::string>>();
  c.audience = OptionalString(json, "audience");
  c.username = OptionalString(json, "username");
}

// Sorting by name gives one fixed body for the same fields in any order, and stable_sort keeps
// fields that share a name in their given order: {("scope","a
// b"),("grant_type","client_credentials")} gives "grant_type=client_credentials&scope=a+b".
std::string FormEncode(std::vector<std::pair<std::string, std::string>> fields) {
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += PercentEncode(name);
    out += '=';
    out += PercentEncode(value);
  }
  return out;
}

Result<TokenReply> ClientTokenTransport::PostForm(const Context& ctx, const std::string& url,
                                                  const std::string& form) {
  // A context that is already over says so in its own words; the client
  // would report it as a timeout.
  if (ctx.Done()) return Fail("Post " + Quote(url) + ": " + ctx.Err());
  httpclient::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.body = form;
  request.same_host_redirects_only = true;
  // The response flags body_truncated when the body exceeds kMaxTokenBody (1 MiB); such a body is
  // refused below rather than parsed as cut-short JSON.
  request.max_body_bytes = kMaxTokenBody;
  // A send failure returns its error here, while any HTTP status, 4xx and 5xx included, comes back
  // as a reply for the caller to judge.
  httpclient::Response response = TRY(client_.Send(ctx, request));
  if (response.body_truncated) return Fail("Post " + Quote(url) + ": token response is too large");
  return TokenReply{response.status, std::move(response.body)};
}

Result<OAuth2Token> FetchOAuth2Token(const Context& ctx, TokenTransport& transport,
                                     const Clock& clock, std::string_view refresh_token,
                                     std::string_view password, const OAuth2Config& config) {
  // Checked before any field is built, so a missing URL never reaches the transport.
  if (config.token_url.empty()) return Fail("oauth2: token URL is required");
  std::vector<std::pair<std::string, std::string>> fields;
  // When a refresh token is given, neither username nor password is sent, whatever grant type is
  // configured.
  if (!refresh_token.empty()) {
    fields.emplace_back("grant_type", "refresh_token");
    fields.emplace_back("refresh_token", std::string(refresh_token));
  } else if (ToLower(config.grant_type) == "password") {
    fields.emplace_back("grant_type", "password");
    fields.emplace_back("username", config.username);
    fields.emplace_back("password", std::string(password));
  } else {
    fields.emplace_back("grant_type", "client_credentials");
  }
  // Client credentials go in the form body; an empty one is left out rather than sent as an empty
  // value.
  if (!config.client_id.empty()) fields.emplace_back("client_id", config.client_id);
  if (!config.client_secret.empty()) fields.emplace_back("client_secret", config.client_secret);
  if (!config.scopes.empty()) {
    std::string scope;
    // Scopes are joined with single spaces into one field, which PercentEncode sends with '+':
    // {"read","write"} becomes scope=read+write.
    for (const auto& s : config.scopes) scope += (scope.empty() ? "" : " ") + s;
    fields.emplace_back("scope", scope);
  }
  if (!config.audience.empty()) fields.emplace_back("audience", config.audience);

  TokenReply reply = TRY(transport.PostForm(ctx, config.token_url, FormEncode(std::move(fields))));
  // Only a status from 400 up is an error here; any lower status goes on to be parsed as a token.
  if (reply.status >= 400) {
    std::string text = reply.body.size() > kErrorBodyLimit
                           ? reply.body.substr(0, kErrorBodyLimit) + "..."
                           : reply.body;
    return Fail("oauth2: token endpoint returned " + std::to_string(reply.status) + ": " + text);
  }

  OAuth2Token token;
  // The catch turns json throws, such as a field of the wrong type or a number out of range for
  // get, into the same "parse token response" error as a reply that is not JSON.
  try {
    Json json = TRY_WRAP("oauth2: parse token response", ParseJson(reply.body));
    if (!json.is_object()) return Fail("oauth2: parse token response: not a JSON object");
    token.access_token = OptionalString(json, "access_token");
    token.refresh_token = OptionalString(json, "refresh_token");
    token.token_type = OptionalString(json, "token_type");
    if (auto it = json.find("expires_in"); it != json.end() && !it->is_null()) {
      // Some servers send the lifetime as a string of digits.
      if (it->is_string()) {
        const std::string& digits = it->get_ref<const std::string&>();
        // Only a non-empty run of ASCII digits is accepted: "3600" gives 3600, while "", "-5" and
        // "3600s" fail.
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                           [](char c) { return c >= '0' && c <= '9'; })) {
          return Fail("oauth2: parse token response: expires_in is not a number");
        }
        token.expires_in = ClampedSeconds(digits);
      } else if (it->is_number_float()) {
        double seconds = it->get<double>();
        if (std::isnan(seconds))
          return Fail("oauth2: parse token response: expires_in is not a number");
        // Floats are clamped before the cast, because casting a double beyond the int64 range is
        // undefined: 3599.9 truncates to 3599, -1.5 gives 0, and 1e300 or infinity gives
        // kMaxExpiresIn.
        token.expires_in = seconds <= 0 ? 0
                           : seconds >= static_cast<double>(kMaxExpiresIn)
                               ? kMaxExpiresIn
                               : static_cast<int64_t>(seconds);
      } else if (it->is_number_unsigned()) {
        // Comparing in uint64 avoids turning a value above INT64_MAX into a negative int64; an
        // unsigned value needs no lower bound.
        token.expires_in = std::min<uint64_t>(it->get<uint64_t>(), kMaxExpiresIn);
      } else {
        // Signed values are bounded on both sides: -60 becomes 0, which leaves the token without
        // an expiry time below.
        token.expires_in = std::clamp<int64_t>(it->get<int64_t>(), 0, kMaxExpiresIn);
      }
    }
  } catch (const std::exception& e) {
    return Fail(std::string("oauth2: parse token response: ") + e.what());
  }
  if (token.access_token.empty()) return Fail("oauth2: response missing access_token");
  // A lifetime of 0, whether absent, zero or negative, leaves expires_at empty; otherwise
  // expires_in 3600 read at 12:00:00 gives 13:00:00.
  if (token.expires_in > 0) token.expires_at = clock.Now() + std::chrono::seconds(token.expires_in);
  return token;
}

}  // namespace norvale
