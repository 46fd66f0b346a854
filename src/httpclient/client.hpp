// The HTTP client behind every request the user sends: one exchange per
// `Send`, with redirects, proxies from the environment, connection reuse,
// transparent gzip and a phase timeline (DNS, connect, TLS, first byte,
// download). It knows nothing of projects, accounts or variables; the
// request pipeline hands it a finished request.
//
// Thread-safety: `Send` may run on many threads at once. The client keeps a
// pool of libcurl handles (each with its own idle connections) and shares
// the DNS and TLS-session caches between them under locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/http.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace norvale::httpclient {

// The deadline of a request that sets none.
inline constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
// The longest deadline a request may ask for; longer ones are cut to it.
inline constexpr std::chrono::milliseconds kMaxTimeout = std::chrono::hours(24);
// The eleventh redirect fails the request.
inline constexpr int kMaxRedirects = 10;
// The body bytes kept of a response when the request sets no limit,
// counted after decoding, so a compressed bomb stops there too.
inline constexpr size_t kDefaultMaxBodyBytes = size_t{50} << 20;

struct Request {
  std::string method;  // any case; blank means GET
  std::string url;     // absolute, query included
  std::map<std::string, std::string> headers;
  std::string body;
  std::vector<HttpCookie> cookies;  // sent in one Cookie header
  // Deadline for the whole exchange, body included; zero or negative
  // means kDefaultTimeout, more than kMaxTimeout means kMaxTimeout.
  std::chrono::milliseconds timeout{0};
  // Header names (any case) and query parameter names that authentication
  // added: the token, API key, TOTP and account headers. A redirect that
  // leaves the first request's host drops them all, as it drops
  // Authorization and Cookie, so no credential reaches another host.
  std::set<std::string> auth_headers;
  std::set<std::string> auth_query_params;
  // When set, a redirect that leaves the first request's host (and its
  // subdomains) is not followed: the exchange fails with "<Op> "<url>":
  // redirected to another host (<host>); not followed". For requests whose
  // body itself is the credential, such as an OAuth2 token form.
  bool same_host_redirects_only = false;
  // The most body bytes kept (after decoding); the transfer stops there
  // and the response says it was cut. Zero means kDefaultMaxBodyBytes.
  size_t max_body_bytes = 0;
};

// Phase times in whole milliseconds; a phase that did not happen is 0.
struct Timeline {
  int64_t dns_ms = 0;
  int64_t connect_ms = 0;
  int64_t tls_ms = 0;
  int64_t ttfb_ms = 0;
  int64_t download_ms = 0;

  bool operator==(const Timeline&) const = default;
};

struct Response {
  int status = 0;
  std::string status_text;  // "404 Not Found"
  HttpHeaders headers;      // canonical names, values in arrival order
  std::string body;         // decoded, bytes unchanged
  // True when the server sent more than max_body_bytes: `body` holds the
  // first max_body_bytes and the rest was never read.
  bool body_truncated = false;
  int64_t duration_ms = 0;           // handing over to the transport .. last body byte
  int64_t size_bytes = 0;            // body length
  std::optional<Timeline> timeline;  // absent when every phase is 0
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Performs one exchange. Any status code is a success; transport and
  // body-read failures are errors whose texts start with a kind of
  // errors.hpp where one applies. Cancelling `ctx` ends the exchange with
  // "request timed out".
  Result<Response> Send(const Context& ctx, const Request& request) const;

 private:
  struct Pool;
  // Made at the first exchange, so that a process that sends nothing never
  // loads libcurl.
  Pool& pool() const;
  mutable std::once_flag pool_once_;
  mutable std::unique_ptr<Pool> pool_;
};

// JSON forms: Request {"method","url","headers"?,"body"?}; Response
// {"status","statusText","headers"?,"body"?,"bodyTruncated"?,"durationMs",
// "sizeBytes","timeline"?}; Timeline {"dnsMs","connectMs","tlsMs","ttfbMs","downloadMs"}.
// Keys marked ? are left out when empty.
void to_json(nlohmann::json& json, const Request& value);
void from_json(const nlohmann::json& json, Request& value);
void to_json(nlohmann::json& json, const Timeline& value);
void from_json(const nlohmann::json& json, Timeline& value);
void to_json(nlohmann::json& json, const Response& value);
void from_json(const nlohmann::json& json, Response& value);

}  // namespace norvale::httpclient
