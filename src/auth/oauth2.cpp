#include "auth/oauth2.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "util/handle.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

namespace norvale {
namespace {

constexpr size_t kErrorBodyLimit = 256;
// A token response is a few hundred bytes; more is not a token response.
constexpr size_t kMaxTokenBody = size_t{1} << 20;
// Lifetimes beyond ten years are taken as ten years: adding more to the
// clock overflows it into the past.
constexpr int64_t kMaxExpiresIn = int64_t{10} * 366 * 24 * 3600;

using CurlHandle = Handle<CURL, curl_easy_cleanup>;
using CurlList = Handle<curl_slist, curl_slist_free_all>;

void EnsureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * count > kMaxTokenBody) {
    body->append(data, kMaxTokenBody - body->size());
    return 0;
  }
  body->append(data, size * count);
  return size * count;
}

// The lower-case host of a URL, "" when it does not parse.
std::string HostOf(const std::string& url) {
  using CurlUrl = Handle<CURLU, curl_url_cleanup>;
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return "";
  std::string out = ToLower(host);
  curl_free(host);
  return out;
}

// A lifetime in seconds from digits, clamped to [0, kMaxExpiresIn].
int64_t ClampedSeconds(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > kMaxExpiresIn) return kMaxExpiresIn;
  }
  return value;
}

int CheckCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(user)->Done() ? 1 : 0;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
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

std::string OptionalString(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return "";
  return it->get<std::string>();
}

}  // namespace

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
  c = OAuth2Config{};
  if (!json.is_object()) throw Json::type_error::create(302, "config is not an object", &json);
  c.grant_type = OptionalString(json, "grantType");
  c.token_url = OptionalString(json, "tokenUrl");
  c.client_id = OptionalString(json, "clientId");
  c.client_secret = OptionalString(json, "clientSecret");
  if (auto it = json.find("scopes"); it != json.end() && !it->is_null()) c.scopes = it->get<std::vector<std::string>>();
  c.audience = OptionalString(json, "audience");
  c.username = OptionalString(json, "username");
}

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

Result<TokenReply> CurlTokenTransport::PostForm(const Context& ctx, const std::string& url,
                                                const std::string& form) {
  auto wrap = [&url](std::string_view cause) { return Fail("Post " + Quote(url) + ": " + std::string(cause)); };
  if (ctx.Done()) return wrap(ctx.Err());
  EnsureCurlGlobal();
  CurlHandle curl(curl_easy_init());
  if (!curl) return wrap("cannot create a transfer");

  auto timeout = kTimeout;
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    timeout = std::clamp(left, std::chrono::milliseconds(1), timeout);
  }
  CurlList headers;
  for (const char* h : {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"}) {
    headers.Reset(curl_slist_append(headers.release(), h));
  }
  const std::string first_host = HostOf(url);
  std::string target = url;
  for (int redirects = 0;; ++redirects) {
    std::string body;
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, and only on the same host: the form
    // carries the client secret and the user's password.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, form.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CheckCancelled);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    CURLcode code = curl_easy_perform(h);
    if (code == CURLE_ABORTED_BY_CALLBACK) return wrap(ctx.Err().empty() ? "context canceled" : ctx.Err());
    if (code == CURLE_WRITE_ERROR && body.size() >= kMaxTokenBody) return wrap("token response is too large");
    if (code != CURLE_OK) {
      std::string cause = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
      // The system's reason ("connection refused") is what the user can act on.
      long os_errno = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno != 0) cause += ": " + ToLower(std::strerror(static_cast<int>(os_errno)));
      return wrap(cause);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr;
    if (!redirect) return TokenReply{static_cast<int>(status), std::move(body)};
    std::string next = location;
    std::string next_host = HostOf(next);
    if (next_host.empty() || next_host != first_host) {
      return wrap("token endpoint redirected to another host (" + (next_host.empty() ? next : next_host) +
                  "); not followed");
    }
    if (redirects == 10) return wrap("stopped after 10 redirects");
    target = next;
  }
}

Result<OAuth2Token> FetchOAuth2Token(const Context& ctx, TokenTransport& transport, const Clock& clock,
                                     std::string_view refresh_token, std::string_view password,
                                     const OAuth2Config& config) {
  if (config.token_url.empty()) return Fail("oauth2: token URL is required");
  std::vector<std::pair<std::string, std::string>> fields;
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
  if (!config.client_id.empty()) fields.emplace_back("client_id", config.client_id);
  if (!config.client_secret.empty()) fields.emplace_back("client_secret", config.client_secret);
  if (!config.scopes.empty()) {
    std::string scope;
    for (const auto& s : config.scopes) scope += (scope.empty() ? "" : " ") + s;
    fields.emplace_back("scope", scope);
  }
  if (!config.audience.empty()) fields.emplace_back("audience", config.audience);

  TokenReply reply = TRY(transport.PostForm(ctx, config.token_url, FormEncode(std::move(fields))));
  if (reply.status >= 400) {
    std::string text = reply.body.size() > kErrorBodyLimit ? reply.body.substr(0, kErrorBodyLimit) + "..." : reply.body;
    return Fail("oauth2: token endpoint returned " + std::to_string(reply.status) + ": " + text);
  }

  OAuth2Token token;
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
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          return Fail("oauth2: parse token response: expires_in is not a number");
        }
        token.expires_in = ClampedSeconds(digits);
      } else if (it->is_number_float()) {
        double seconds = it->get<double>();
        if (std::isnan(seconds)) return Fail("oauth2: parse token response: expires_in is not a number");
        token.expires_in = seconds <= 0 ? 0
                           : seconds >= static_cast<double>(kMaxExpiresIn)
                               ? kMaxExpiresIn
                               : static_cast<int64_t>(seconds);
      } else if (it->is_number_unsigned()) {
        token.expires_in = std::min<uint64_t>(it->get<uint64_t>(), kMaxExpiresIn);
      } else {
        token.expires_in = std::clamp<int64_t>(it->get<int64_t>(), 0, kMaxExpiresIn);
      }
    }
  } catch (const std::exception& e) {
    return Fail(std::string("oauth2: parse token response: ") + e.what());
  }
  if (token.access_token.empty()) return Fail("oauth2: response missing access_token");
  if (token.expires_in > 0) token.expires_at = clock.Now() + std::chrono::seconds(token.expires_in);
  return token;
}

}  // namespace norvale
