// OAuth2 token requests: client credentials, password and refresh grants,
// sent through the program's one HTTP client (same proxy, TLS and redirect
// rules as every request) but outside the request pipeline, so token
// traffic never shows up in the history.
//
// Thread-safety: FetchOAuth2Token and ClientTokenTransport may run on many
// threads at once, as the HTTP client's Send may.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "httpclient/client.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace norvale {

// Stored as JSON in ProjectAccount::oauth_config_json. `client_secret`
// holds vault text there; FetchOAuth2Token takes it in plain text.
struct OAuth2Config {
  std::string grant_type;
  std::string token_url;
  std::string client_id;
  std::string client_secret;
  std::vector<std::string> scopes;  // JSON: left out when empty
  std::string audience;             // JSON: left out when empty
  std::string username;             // JSON: left out when empty; password grant
};

void to_json(nlohmann::json& json, const OAuth2Config& config);
void from_json(const nlohmann::json& json, OAuth2Config& config);

// The token endpoint's answer; `expires_at` is computed, not read.
struct OAuth2Token {
  std::string access_token;
  std::string refresh_token;
  std::string token_type;
  int64_t expires_in = 0;
  std::optional<TimePoint> expires_at;
};

struct TokenReply {
  int status = 0;
  std::string body;
};

// The transport seam: one form POST, answered with status and body.
class TokenTransport {
 public:
  virtual ~TokenTransport() = default;
  // POSTs `form` (already encoded) with Content-Type
  // application/x-www-form-urlencoded and Accept application/json. A
  // transport failure is an error; any status is a reply.
  virtual Result<TokenReply> PostForm(const Context& ctx, const std::string& url,
                                      const std::string& form) = 0;
};

// The HTTP client's default deadline (or the context's earlier one), its
// redirect limit, and redirects followed on the token endpoint's host only:
// the form carries the client secret and the user's password. A token
// response over 1 MB is refused.
class ClientTokenTransport final : public TokenTransport {
 public:
  // `client` must outlive the transport.
  explicit ClientTokenTransport(const httpclient::Client& client) : client_(client) {}
  Result<TokenReply> PostForm(const Context& ctx, const std::string& url,
                              const std::string& form) override;

 private:
  const httpclient::Client& client_;
};

// application/x-www-form-urlencoded, names in ascending byte order.
std::string FormEncode(std::vector<std::pair<std::string, std::string>> fields);

// Asks the token endpoint for a token: the refresh grant when
// `refresh_token` is non-empty (whatever the configured grant), else the
// password grant when the configured grant type is "password" (any case),
// else client credentials. Error texts: "oauth2: token URL is required",
// the transport's error, "oauth2: parse token response: ...",
// "oauth2: response missing access_token", and for a status of 400 or more
// "oauth2: token endpoint returned <status>: <first 256 bytes of the body>...".
Result<OAuth2Token> FetchOAuth2Token(const Context& ctx, TokenTransport& transport,
                                     const Clock& clock, std::string_view refresh_token,
                                     std::string_view password, const OAuth2Config& config);

}  // namespace norvale
