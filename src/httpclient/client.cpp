/*
 * Sends one HTTP or HTTPS request through libcurl and follows redirects itself. Send validates the
 * request and builds an Outgoing, then takes an easy handle from a pool. It runs PerformHop once
 * per hop, while the header, body and progress callbacks fill a HopState. Between hops, Send
 * rewrites the method for 301-303 and strips credentials when the target leaves the first host.
 * The final hop's status, headers and body become a Response, with phase times gathered by
 * TraceCells. The pool lets handles share DNS answers and TLS sessions under one lock per kind of
 * data.
 */
#include "httpclient/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "httpclient/errors.hpp"
#include "util/handle.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace norvale::httpclient {

namespace {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;
using CurlHandle = Handle<CURL, curl_easy_cleanup>;
using CurlList = Handle<curl_slist, curl_slist_free_all>;
using CurlUrl = Handle<CURLU, curl_url_cleanup>;

// Idle handles kept for reuse; each carries its own idle connections.
constexpr size_t kMaxIdleHandles = 8;

// call_once runs the initialisation exactly once per process, even when several threads create the
// first pool at the same time.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Truncates toward zero, so 1999 µs counts as 1 ms.
int64_t WholeMs(SteadyClock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// ---- URLs ------------------------------------------------------------------

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  long port = 0;       // explicit or the scheme's default
};

// Returns "" when the part is absent or cannot be read, and frees libcurl's copy otherwise.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return "";
  std::string out(value);
  curl_free(value);
  return out;
}

// Unknown schemes are allowed to parse, so that Send can report "unsupported protocol scheme" with
// the scheme's name.
Result<UrlParts> ParseRequestUrl(const std::string& text) {
  CurlUrl url(curl_url());
  if (!url) return Fail("out of memory");
  // Parsed as written: surrounding blanks or a missing scheme are errors,
  // as they would be for any other request URI.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return Fail("parse " + Quote(text) + ": " + ToLower(curl_url_strerror(rc)));
  }
  UrlParts parts;
  parts.scheme = ToLower(UrlPart(url.get(), CURLUPART_SCHEME));
  parts.host = ToLower(UrlPart(url.get(), CURLUPART_HOST));
  // libcurl keeps the brackets of an IPv6 host; stripping them turns "[::1]" into "::1", the form
  // IsLiteralIp and IsLoopbackHost test.
  if (parts.host.size() > 1 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  std::string port = UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parts.port = port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
  return parts;
}

// The URL for messages: a password in the user part becomes "***" so that
// no error text or log line carries it.
std::string RedactUrl(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  size_t authority = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority);
  std::string_view auth =
      url.substr(authority, authority_end == std::string_view::npos ? std::string_view::npos
                                                                    : authority_end - authority);
  size_t at = auth.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t colon = auth.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority + colon + 1));
  out += "***";
  out += url.substr(authority + at);
  return out;
}

// `url` without the query parameters named in `names` (compared after
// percent-decoding the name); everything else is kept as written.
std::string WithoutQueryParams(const std::string& url, const std::set<std::string>& names) {
  // Without "?" the URL is unchanged. The fragment is excluded from the query and added back at
  // the end.
  size_t query = url.find('?');
  if (query == std::string::npos) return url;
  size_t fragment = url.find('#', query);
  std::string_view params = std::string_view(url).substr(
      query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1);
  std::string kept;
  size_t start = 0;
  // The "<=" bound also visits the pair after the last "&". Empty pairs from "&&" or a trailing
  // "&" are dropped. With names {"key"}, "?key=1&a=2" becomes "?a=2", and when every pair goes the
  // "?" goes too.
  while (start <= params.size()) {
    size_t end = params.find('&', start);
    if (end == std::string_view::npos) end = params.size();
    std::string_view pair = params.substr(start, end - start);
    std::string_view raw_name = pair.substr(0, pair.find('='));
    // Names are percent-decoded, and "+" is then read as a space, so "api%5Fkey" matches
    // "api_key". The raw name is used if decoding fails.
    char* decoded =
        curl_easy_unescape(nullptr, raw_name.data(), static_cast<int>(raw_name.size()), nullptr);
    std::string name = decoded != nullptr ? decoded : std::string(raw_name);
    curl_free(decoded);
    for (char& c : name) {
      if (c == '+') c = ' ';
    }
    if (!pair.empty() && !names.contains(name)) {
      if (!kept.empty()) kept += '&';
      kept += pair;
    }
    start = end + 1;
  }
  std::string out = url.substr(0, query);
  if (!kept.empty()) out += "?" + kept;
  if (fragment != std::string::npos) out += url.substr(fragment);
  return out;
}

bool IsLiteralIp(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;  // IPv6
  if (host.empty()) return false;
  for (char c : host) {
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The "127." prefix counts only for a dotted literal, so a name like "127.example" is not
// loopback. Every "*.localhost" name is.
bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host.ends_with(".localhost") || host == "::1" ||
         (IsLiteralIp(host) && host.starts_with("127."));
}

// Credentials follow a redirect only to the first request's host (and
// port) or one of its subdomains.
bool SameHostOrSubdomain(const UrlParts& dest, const UrlParts& initial) {
  // Ports must match exactly, and a literal IP on either side must equal the other. Otherwise the
  // target must end in "." plus the first host: for "example.com", "api.example.com" passes and
  // "badexample.com" fails.
  if (dest.port != initial.port) return false;
  if (dest.host == initial.host) return true;
  if (IsLiteralIp(dest.host) || IsLiteralIp(initial.host)) return false;
  return dest.host.size() > initial.host.size() && dest.host.ends_with(initial.host) &&
         dest.host[dest.host.size() - initial.host.size() - 1] == '.';
}

// The upper-case name is tried first, and an empty value counts as unset.
std::string EnvValue(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// ---- Errors ----------------------------------------------------------------

// "Get", "Post": the method as the operation name of a wrapped failure.
std::string OperationName(std::string_view method) {
  std::string op = ToLower(method);
  // Lower-cases the method and capitalises its first ASCII letter, so "DELETE" becomes "Delete".
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

// `<Op> "<url>": <cause>`, the form every transport failure is reported in.
std::string UrlErrorText(std::string_view method, std::string_view url, std::string_view cause) {
  // The URL goes through RedactUrl before quoting, so a password in it never reaches the message.
  return OperationName(method) + " " + Quote(RedactUrl(url)) + ": " + std::string(cause);
}

// These are the TLS-related libcurl codes. ClassifyTransportError also treats any message that
// mentions "tls" as a TLS failure.
bool IsTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CLIENTCERT: return true;
    default: return false;
  }
}

// Tab and every byte from space upward except DEL pass, non-ASCII included. CR, LF and the other
// control bytes are rejected, since they would break the header line.
bool IsHeaderValueByte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

// A token: no control bytes, blanks, non-ASCII bytes or separator characters; Send checks methods
// this way too.
bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

// The standard reason phrase, for status lines that carry none (HTTP/2).
std::string_view ReasonPhrase(int status) {
  // Unknown codes give "", so a bare "HTTP/2 299" ends up as status text "299 ".
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 418: return "I'm a teapot";
    case 419: return "Page Expired";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Only these five are followed; 300, 304 and the rest are returned as they are.
bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ---- One hop ---------------------------------------------------------------

// What the callbacks of one transfer collect.
struct HopState {
  // The context lets OnProgress notice cancellation or the deadline during the transfer.
  const Context* ctx = nullptr;
  size_t max_body = kDefaultMaxBodyBytes;
  // Set by OnBody when it had to drop bytes, which tells Send the write error was deliberate.
  bool body_truncated = false;
  std::string body;
  int status = 0;
  std::string status_text;
  HttpHeaders headers;
  // The canonical name of the last header seen, for continuing a folded line.
  std::string last_header;
  // Set by the blank line after the headers and cleared by a new status line; header lines after
  // it are ignored as trailers.
  bool headers_complete = false;
};

// libcurl hands over decoded bytes, so the limit holds for what a
// compressed body expands to. Returning less than given ends the transfer
// with a write error, which Send reads as "cut at the limit".
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  // room clamps at zero. Take max_body 10, a body of 8 and 5 new bytes: 2 are appended, truncation
  // is marked and 0 is returned.
  auto* hop = static_cast<HopState*>(user);
  size_t bytes = size * count;
  try {
    size_t room = hop->max_body - std::min(hop->max_body, hop->body.size());
    if (bytes > room) {
      hop->body.append(data, room);
      hop->body_truncated = true;
      return 0;
    }
    hop->body.append(data, bytes);
  } catch (...) {
    return 0;  // ends the transfer with a write error
  }
  return bytes;
}

// The status is up to three digits after the first space. So "HTTP/1.1 404 Not Found" gives 404
// and "404 Not Found". "HTTP/2 404 " has no reason and takes "Not Found" from ReasonPhrase. A line
// without digits gives status 0.
void OnStatusLine(HopState& hop, std::string_view line) {
  // "HTTP/1.1 404 Not Found", "HTTP/2 404 ": a new response (after a 1xx or
  // a redirect) starts afresh.
  hop.headers = HttpHeaders();
  hop.last_header.clear();
  hop.headers_complete = false;
  size_t space = line.find(' ');
  std::string_view rest = space == std::string_view::npos ? "" : TrimSpace(line.substr(space));
  int status = 0;
  size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
    status = status * 10 + (rest[digits] - '0');
    ++digits;
  }
  hop.status = status;
  std::string_view reason = TrimSpace(rest.substr(digits));
  if (reason.empty()) reason = ReasonPhrase(status);
  hop.status_text = std::to_string(status);
  hop.status_text += ' ';
  hop.status_text += reason;
}

// libcurl passes one line per call, with its line ending: the status line, each header and the
// blank line. Hence the trimming, and only lines with a colon become headers.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<HopState*>(user);
  std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) {
      OnStatusLine(*hop, line);
    } else if (TrimSpace(line).empty()) {
      hop->headers_complete = true;
    } else if (hop->headers_complete) {
      // Trailers of a chunked body are not response headers.
    } else if (line.front() == ' ' || line.front() == '\t') {
      // A folded line continues the previous header's last value.
      std::vector<std::string> values = hop->headers.Values(hop->last_header);
      if (!values.empty()) {
        values.back() += ' ';
        values.back() += TrimSpace(line);
        hop->headers.Del(hop->last_header);
        for (auto& value : values) hop->headers.Add(hop->last_header, std::move(value));
      }
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(TrimSpace(line.substr(0, colon)));
      hop->headers.Add(name, std::string(TrimSpace(line.substr(colon + 1))));
      // Lines without a colon are skipped.
      hop->last_header = CanonicalHeaderName(name);
    }
  } catch (...) {
    // Any exception returns 0, which makes libcurl end the transfer with a write error.
    return 0;
  }
  return size * count;
}

// libcurl calls this repeatedly, also while waiting for data, so a cancelled context stops even a
// stalled transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<HopState*>(user);
  return hop->ctx->Done() ? 1 : 0;  // non-zero aborts the transfer
}

// Cumulative phase times of one transfer, in microseconds from its start.
struct HopTimes {
  // All four times are as reported by libcurl's *_TIME_T values, cumulative from the transfer's
  // start.
  curl_off_t namelookup = 0;
  curl_off_t connect = 0;
  curl_off_t appconnect = 0;
  curl_off_t starttransfer = 0;
  // Zero when the hop reused an open connection.
  long new_connections = 0;
};

// The seven time cells; an event that did not happen leaves its cell empty.
struct TraceCells {
  std::optional<SteadyTime> dns_start, dns_done, connect_start, connect_done, tls_start, tls_done,
      first_byte;

  // Take namelookup 2000, connect 5000, appconnect 12000 and starttransfer 20000 µs. They give DNS
  // 0→2 ms, connect 2→5 ms, TLS 5→12 ms and first byte at 20 ms. A literal IP has no DNS cells,
  // and plain HTTP has appconnect 0 and no TLS cells. A later hop on a reused connection keeps the
  // earlier dial cells but replaces first_byte.
  void Record(SteadyTime hop_start, const HopTimes& t, bool literal_ip) {
    auto at = [hop_start](curl_off_t us) { return hop_start + std::chrono::microseconds(us); };
    if (t.new_connections > 0) {  // a reused connection has no dial events
      if (!literal_ip) {
        dns_start = hop_start;
        dns_done = at(t.namelookup);
      }
      connect_start = at(t.namelookup);
      connect_done = at(t.connect);
      if (t.appconnect > 0) {
        tls_start = connect_done;
        tls_done = at(t.appconnect);
      }
    }
    if (t.starttransfer > 0) first_byte = at(t.starttransfer);
  }

  // TTFB is measured from the end of TLS, else from connect done, else from the call's start.
  // Download runs from the first byte to the end. Continuing the example with start at hop start
  // and end at 25 ms: ttfb 8 ms, download 5 ms. A timeline of all zeros becomes nullopt.
  std::optional<Timeline> Build(SteadyTime start, SteadyTime end) const {
    auto span = [](const std::optional<SteadyTime>& from, const std::optional<SteadyTime>& to) {
      return from && to ? WholeMs(*to - *from) : 0;
    };
    Timeline timeline;
    timeline.dns_ms = span(dns_start, dns_done);
    timeline.connect_ms = span(connect_start, connect_done);
    timeline.tls_ms = span(tls_start, tls_done);
    if (first_byte) {
      SteadyTime anchor = tls_done ? *tls_done : connect_done ? *connect_done : start;
      timeline.ttfb_ms = WholeMs(*first_byte - anchor);
      timeline.download_ms = WholeMs(end - *first_byte);
    }
    if (timeline == Timeline{}) return std::nullopt;
    return timeline;
  }
};

// The request as it goes out on one hop; redirects change it.
struct Outgoing {
  std::string method;  // upper case
  std::string url;
  UrlParts parts;
  // Keys are canonical, so names that differ only in case are one entry.
  std::map<std::string, std::string> headers;  // canonical names
  std::optional<std::string> body;             // attached body, if any
};

// Headers the transport derives from the request itself; a caller's value
// would contradict what is actually sent.
bool IsTransportHeader(const std::string& name) {
  // PerformHop skips these names when it writes the header list.
  return name == "Host" || name == "Content-Length" || name == "Transfer-Encoding" ||
         name == "Trailer";
}

}  // namespace

// ---- Pool ------------------------------------------------------------------

struct Client::Pool {
  // Guards idle only. The share has its own locks below.
  std::mutex mutex;
  std::vector<CurlHandle> idle;
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by libcurl's lock data value.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // Shared and exclusive access both take the same mutex.
    static_cast<Pool*>(user)->share_locks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->share_locks[static_cast<size_t>(data)].unlock();
  }

  Pool() {
    GlobalInit();
    // If the share cannot be created it stays null, and handles then work without one.
    share = curl_share_init();
    if (share != nullptr) {
      // DNS answers and TLS sessions are shared between the handles; the
      // connections themselves stay with the handle that opened them,
      // because libcurl does not support one connection cache across
      // threads running at once.
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::Lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::Unlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }

  ~Pool() {
    idle.clear();  // handles go before the share they use
    if (share != nullptr) curl_share_cleanup(share);
  }

  // Last in, first out: a caller sending one request after another gets
  // the handle whose connection is still open.
  CurlHandle Acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CurlHandle handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    // With no idle handle a new one is made. It may be null, which Send reports.
    return CurlHandle(curl_easy_init());
  }

  void Release(CurlHandle handle) {
    std::lock_guard lock(mutex);
    // Past kMaxIdleHandles the handle is destroyed, closing its connections.
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(handle));
  }
};

Client::Client() = default;

// The pool is created on first use, exactly once, even when calls race.
Client::Pool& Client::pool() const {
  std::call_once(pool_once_, [this] { pool_ = std::make_unique<Pool>(); });
  return *pool_;
}
Client::~Client() = default;

namespace {

struct HopOutcome {
  CURLcode code = CURLE_OK;
  std::string error_text;  // libcurl's detail for a failed transfer
  // The operating system's error for the failed connect; a refused connection is recognised from
  // it.
  long os_errno = 0;
  // The address actually dialled, used in the "connection refused" message when known.
  std::string primary_ip;
  long primary_port = 0;
  // libcurl's absolute form of the Location target, available even though it does not follow
  // redirects itself.
  std::string redirect_url;
  HopTimes times;
};

// The handle is reset, so no option of an earlier request carries over, while its open connections
// stay for reuse. hop_start is set just before the transfer.
HopOutcome PerformHop(CURL* curl, CURLSH* share, const Outgoing& out, const Context& ctx,
                      bool ask_gzip, HopState& state, SteadyTime& hop_start) {
  HopOutcome outcome;
  // The buffer lives in this frame, so it is detached from the handle before returning.
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, out.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // No signals are used for timeouts, which is required when transfers run on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (share != nullptr) curl_easy_setopt(curl, CURLOPT_SHARE, share);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours, see Send
  // HTTP/2 is offered only over TLS; plain HTTP stays HTTP/1.1.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Headers of a proxy's CONNECT answer are not passed to OnHeader, where they would look like a
  // separate response.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);

  // libcurl counts a zero time-out as none, so at least 1 ms remains.
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
      ctx.Deadline().value_or(SteadyClock::now() + kDefaultTimeout) - SteadyClock::now());
  long timeout_ms = std::max<long>(1, static_cast<long>(remaining.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  // The connect phase gets the same budget as the whole transfer.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);

  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  // Progress reports must be on for OnProgress to run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);

  CurlList list;
  // curl_slist_append returns the head of the list, which is the same pointer once the list has
  // entries. Releasing before Reset keeps the old head from being freed. When append fails, the
  // existing list stays owned as it was.
  auto append = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next != nullptr) {
      list.release();
      list.Reset(next);
    }
  };

  bool sends_form = false;
  // HEAD goes through NOBODY so that libcurl does not wait for a body.
  if (out.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (out.method == "GET" && !out.body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, out.method.c_str());
  }
  if (out.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(out.body->size()));
    // libcurl does not copy these bytes; out.body belongs to Send and lives until the transfer
    // ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, out.body->data());
    sends_form = true;
  } else if (out.method == "POST" || out.method == "PUT" || out.method == "PATCH") {
    // An empty body still announces its length, which servers that insist
    // on Content-Length for these methods need.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    sends_form = true;
  }
  // libcurl then decodes the gzip body itself; Send adjusts the headers to match.
  if (ask_gzip) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");

  // Proxies come from the environment, except for the loopback host, which
  // a proxy could not reach as meant.
  std::string proxy;
  if (!IsLoopbackHost(out.parts.host)) {
    proxy = out.parts.scheme == "https" ? EnvValue("HTTPS_PROXY", "https_proxy")
                                        : EnvValue("HTTP_PROXY", "http_proxy");
  }
  std::string no_proxy = EnvValue("NO_PROXY", "no_proxy");
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());  // "" disables libcurl's own lookup
  // NO_PROXY is passed only when a proxy is actually in use.
  if (!proxy.empty() && !no_proxy.empty())
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());

  for (const auto& [name, value] : out.headers) {
    if (IsTransportHeader(name)) continue;
    // "Name;" is libcurl's way to send a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // "Content-Type:" without a value stops libcurl from adding its form type. Send already sets
  // JSON for a body, so this matters for empty POST, PUT and PATCH.
  if (sends_form && !out.headers.contains("Content-Type")) append("Content-Type:");
  // An empty "Expect:" removes the "100-continue" libcurl adds for larger bodies, so the body is
  // sent without waiting for a reply first.
  append("Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());

  hop_start = SteadyClock::now();
  outcome.code = curl_easy_perform(curl);
  if (outcome.code != CURLE_OK) {
    // libcurl's detailed message is preferred, then the generic text of the code.
    outcome.error_text = error_buffer[0] != '\0' ? std::string(TrimSpace(error_buffer))
                                                 : curl_easy_strerror(outcome.code);
  }
  // These are read after failures too, since ClassifyTransportError and Send need them.
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &outcome.os_errno);
  char* ip = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) {
    outcome.primary_ip = ip;
  }
  curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &outcome.primary_port);
  char* redirect = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
      redirect != nullptr) {
    outcome.redirect_url = redirect;
  }
  curl_easy_getinfo(curl, CURLINFO_NAMELOOKUP_TIME_T, &outcome.times.namelookup);
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &outcome.times.connect);
  curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &outcome.times.appconnect);
  curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &outcome.times.starttransfer);
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &outcome.times.new_connections);
  // The header list is freed when list leaves scope and the error buffer lives on the stack. Both
  // are detached, so the pooled handle keeps no pointer to them.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  return outcome;
}

// Turns a failed transfer into the error the caller sees; the first rule
// that matches wins.
Error ClassifyTransportError(const HopOutcome& hop, const Outgoing& out, const Context& ctx) {
  // The deadline passing or the caller cancelling.
  if (hop.code == CURLE_ABORTED_BY_CALLBACK || ctx.Done()) {
    // ctx.Err gives the reason; "context canceled" is the fallback.
    std::string reason = ctx.Err();
    if (reason.empty()) reason = "context canceled";
    return RequestError(RequestErrorKind::kTimeout, UrlErrorText(out.method, out.url, reason));
  }
  // The common form, carrying libcurl's detail as the cause.
  std::string wrapper = UrlErrorText(out.method, out.url, hop.error_text);
  if (hop.code == CURLE_OPERATION_TIMEDOUT) {
    return RequestError(RequestErrorKind::kTimeout, wrapper);
  }
  // The message names the host that failed. For a proxy it is the text after the last ": " in
  // libcurl's message, and otherwise the request's host.
  if (hop.code == CURLE_COULDNT_RESOLVE_HOST || hop.code == CURLE_COULDNT_RESOLVE_PROXY) {
    std::string host = out.parts.host;
    if (hop.code == CURLE_COULDNT_RESOLVE_PROXY) {
      // libcurl names the proxy host after the colon of its message.
      size_t colon = hop.error_text.rfind(": ");
      if (colon != std::string::npos) host = hop.error_text.substr(colon + 2);
    }
    return RequestError(RequestErrorKind::kDnsLookup,
                        "lookup " + host + ": could not resolve host");
  }
  // Only a connect failure with ECONNREFUSED counts as refused. The dialled address is preferred,
  // with IPv6 in brackets, e.g. "connect tcp [::1]:8080: connection refused". Other connect
  // failures fall through.
  if (hop.code == CURLE_COULDNT_CONNECT && hop.os_errno == ECONNREFUSED) {
    std::string address;
    if (!hop.primary_ip.empty() && hop.primary_port > 0) {
      bool v6 = hop.primary_ip.find(':') != std::string::npos;
      address = (v6 ? "[" + hop.primary_ip + "]" : hop.primary_ip) + ":" +
                std::to_string(hop.primary_port);
    } else {
      bool v6 = out.parts.host.find(':') != std::string::npos;
      address =
          (v6 ? "[" + out.parts.host + "]" : out.parts.host) + ":" + std::to_string(out.parts.port);
    }
    return RequestError(RequestErrorKind::kConnectionRefused,
                        "connect tcp " + address + ": connection refused");
  }
  if (IsTlsFailure(hop.code) || ToLower(wrapper).find("tls") != std::string::npos) {
    return RequestError(RequestErrorKind::kTlsHandshake, wrapper);
  }
  // No rule matched: a plain error with no kind.
  return Error{std::move(wrapper)};
}

}  // namespace

Result<Response> Client::Send(const Context& ctx, const Request& request) const {
  // A blank URL is rejected before parsing, and parse failures carry the kInvalidUrl kind too.
  if (TrimSpace(request.url).empty()) {
    return Fail(RequestError(RequestErrorKind::kInvalidUrl, "url is empty"));
  }
  auto parts = ParseRequestUrl(request.url);
  if (!parts) return Fail(RequestError(RequestErrorKind::kInvalidUrl, parts.error().message));

  // The request's own timeout is capped at kMaxTimeout. Zero or negative means kDefaultTimeout.
  Context call_ctx = ctx.WithTimeout(
      request.timeout.count() > 0 ? std::min(request.timeout, kMaxTimeout) : kDefaultTimeout);
  const size_t max_body =
      request.max_body_bytes > 0 ? request.max_body_bytes : kDefaultMaxBodyBytes;
  // Names are trimmed and canonicalised, so they match the keys of out.headers when stripped on a
  // redirect.
  std::set<std::string> auth_headers;
  for (const std::string& name : request.auth_headers) {
    auth_headers.insert(CanonicalHeaderName(TrimSpace(name)));
  }

  Outgoing out;
  // Trimmed and upper-cased, so " post" is sent as POST; an empty method means GET.
  out.method = ToUpper(TrimSpace(request.method));
  if (out.method.empty()) out.method = "GET";
  out.url = request.url;
  out.parts = *parts;
  // GET, HEAD, DELETE and OPTIONS never carry a body.
  bool body_allowed = out.method != "GET" && out.method != "HEAD" && out.method != "DELETE" &&
                      out.method != "OPTIONS";
  // A body on GET, HEAD, DELETE or OPTIONS is dropped without an error, and an empty body is never
  // attached.
  if (!request.body.empty() && body_allowed) out.body = request.body;
  if (!IsValidHeaderName(out.method)) {  // a method is a token, like a header name
    return Fail(
        RequestError(RequestErrorKind::kInvalidUrl, "invalid method " + Quote(request.method)));
  }

  // The caller's Accept-Encoding is never sent: the transport asks for gzip
  // itself and must be the one to decode the answer.
  for (const auto& [name, value] : request.headers) {
    std::string_view trimmed = TrimSpace(name);
    // Blank names are skipped.
    if (trimmed.empty() || ToLower(trimmed) == "accept-encoding") continue;
    if (!IsValidHeaderName(trimmed)) {
      return Fail(UrlErrorText(out.method, out.url, "invalid header field name " + Quote(trimmed)));
    }
    // Canonical keys make names that differ only in case collapse into one, and the later value
    // wins.
    out.headers[CanonicalHeaderName(trimmed)] = value;
  }
  // Cookies go after any Cookie header the caller gave, joined by "; ". A header "a=1" plus a
  // cookie b=2 gives "a=1; b=2".
  if (!request.cookies.empty()) {
    std::string cookie = out.headers.contains("Cookie") ? out.headers["Cookie"] : "";
    for (const HttpCookie& c : request.cookies) {
      if (!cookie.empty()) cookie += "; ";
      cookie += CookiePair(c);
    }
    out.headers["Cookie"] = cookie;
  }
  // Values are checked after the cookies are merged, so a bad cookie value fails here as well.
  for (const auto& [name, value] : out.headers) {
    for (unsigned char c : value) {
      if (!IsHeaderValueByte(c)) {
        return Fail(
            UrlErrorText(out.method, out.url, "invalid header field value for " + Quote(name)));
      }
    }
  }
  // JSON is assumed only when a body is attached and the caller named no type.
  if (out.body && !out.headers.contains("Content-Type")) {
    out.headers["Content-Type"] = "application/json";
  }
  if (!out.headers.contains("Accept")) out.headers["Accept"] = "application/json";
  // gzip is not asked for on HEAD requests or on requests with a Range header.
  bool ask_gzip = out.method != "HEAD" && !out.headers.contains("Range");

  Pool& pool = this->pool();
  CurlHandle curl = pool.Acquire();
  // Failing here returns before Returner exists, so no null handle goes back to the pool.
  if (!curl) return Fail(UrlErrorText(out.method, out.url, "cannot create transfer"));
  // Gives the handle back to the pool on every return below, failures included.
  struct Returner {
    Pool& pool;
    CurlHandle& handle;
    ~Returner() { pool.Release(std::move(handle)); }
  } returner{pool, curl};

  // Error texts keep the first method even after a redirect turns it into GET. initial is the host
  // that credentials stay with.
  const std::string first_method = out.method;
  const UrlParts initial = out.parts;
  TraceCells cells;
  HopState state;
  state.ctx = &call_ctx;
  SteadyTime start = SteadyClock::now();
  for (int redirects = 0;; ++redirects) {
    // Checked on each hop, so a redirect to another scheme is refused here.
    if (out.parts.scheme != "http" && out.parts.scheme != "https") {
      return Fail(UrlErrorText(first_method, out.url,
                               "unsupported protocol scheme " + Quote(out.parts.scheme)));
    }
    if (call_ctx.Done()) {
      return Fail(RequestError(RequestErrorKind::kTimeout,
                               UrlErrorText(first_method, out.url, call_ctx.Err())));
    }
    // A fresh state per hop means only the final response's headers and body remain.
    state = HopState{};
    state.ctx = &call_ctx;
    state.max_body = max_body;
    SteadyTime hop_start;
    HopOutcome hop = PerformHop(curl.get(), pool.share, out, call_ctx, ask_gzip, state, hop_start);
    std::string location = state.headers.Get("Location");
    // A redirect status without a Location header is returned as the answer.
    bool follows = IsRedirectStatus(state.status) && !location.empty();
    if (hop.code == CURLE_WRITE_ERROR && state.body_truncated) {
      hop.code = CURLE_OK;  // cut at the limit: the answer is what was kept
    }
    if (hop.code != CURLE_OK) {
      // Before a final answer's headers arrived, the failure is classified like any transport
      // error. After that it is reported as a body read error, with the timeout text when the time
      // ran out.
      bool reading_body = state.headers_complete && state.status >= 200 && !follows;
      if (!reading_body) return Fail(ClassifyTransportError(hop, out, call_ctx));
      // The answer had arrived; its body could not be read whole.
      bool timed_out = hop.code == CURLE_ABORTED_BY_CALLBACK ||
                       hop.code == CURLE_OPERATION_TIMEDOUT || call_ctx.Done();
      std::string read_error =
          timed_out ? std::string(KindText(RequestErrorKind::kTimeout)) : hop.error_text;
      return Fail(read_error + ": read body");
    }
    // Timings are recorded only for hops that finished.
    cells.Record(hop_start, hop.times, IsLiteralIp(out.parts.host));
    if (!follows) break;

    // libcurl gives no target when the Location value cannot be resolved.
    if (hop.redirect_url.empty()) {
      return Fail(UrlErrorText(first_method, out.url,
                               "failed to parse Location header " + Quote(location)));
    }
    // The check comes before following, so at most kMaxRedirects redirects are followed and the
    // next one fails.
    if (redirects == kMaxRedirects) {
      return Fail(UrlErrorText(first_method, hop.redirect_url, "stopped after 10 redirects"));
    }
    auto next = ParseRequestUrl(hop.redirect_url);
    if (!next) return Fail(UrlErrorText(first_method, hop.redirect_url, next.error().message));
    // 301, 302 and 303 turn anything but GET and HEAD into a GET without a
    // body; 307 and 308 repeat the request as it was.
    if (state.status == 301 || state.status == 302 || state.status == 303) {
      // HEAD stays HEAD. A dropped body takes its Content-Type along, while one set for a bodiless
      // request stays.
      if (out.method != "GET" && out.method != "HEAD") out.method = "GET";
      if (out.body) {
        out.body.reset();
        out.headers.erase("Content-Type");
      }
    }
    std::string next_url = hop.redirect_url;
    // The target is always compared with the first request, not the previous hop. Leaving it
    // either fails, when same-host redirects are required, or strips the standard credential
    // headers, cookies and the caller's auth_headers.
    if (!SameHostOrSubdomain(*next, initial)) {
      if (request.same_host_redirects_only) {
        return Fail(UrlErrorText(first_method, out.url,
                                 "redirected to another host (" + next->host + "); not followed"));
      }
      out.headers.erase("Authorization");
      out.headers.erase("Www-Authenticate");
      out.headers.erase("Cookie");
      out.headers.erase("Cookie2");
      for (const std::string& name : auth_headers) out.headers.erase(name);
      // A server that redirects elsewhere often repeats the query string,
      // which may carry an API key.
      if (!request.auth_query_params.empty()) {
        next_url = WithoutQueryParams(next_url, request.auth_query_params);
      }
    }
    out.url = next_url;
    // The parsed parts, not next_url, decide the next hop's scheme, host and proxy.
    out.parts = *next;
  }
  SteadyTime end = SteadyClock::now();

  Response response;
  response.status = state.status;
  response.status_text = std::move(state.status_text);
  response.headers = std::move(state.headers);
  // Only a body the transport decoded loses these headers; without ask_gzip they are kept as
  // received.
  if (ask_gzip) {
    std::string encoding = ToLower(TrimSpace(response.headers.Get("Content-Encoding")));
    if (!encoding.empty() && encoding != "identity") {
      // The transport decoded the body: the stored length and encoding no
      // longer describe it.
      response.headers.Del("Content-Encoding");
      response.headers.Del("Content-Length");
    }
  }
  response.body = std::move(state.body);
  response.body_truncated = state.body_truncated;
  response.duration_ms = WholeMs(end - start);
  // The size of the body as kept: decoded, and cut at the limit.
  response.size_bytes = static_cast<int64_t>(response.body.size());
  response.timeline = cells.Build(start, end);
  return response;
}

// ---- JSON ------------------------------------------------------------------

void to_json(Json& json, const Request& value) {
  // Only method, URL, headers and body are written, and empty headers and body are left out.
  json = Json{{"method", value.method}, {"url", value.url}};
  if (!value.headers.empty()) json["headers"] = value.headers;
  if (!value.body.empty()) json["body"] = value.body;
}

void from_json(const Json& json, Request& value) {
  // Starting from a default Request means keys missing from the JSON keep their defaults; a
  // non-object "headers" is ignored.
  value = Request{};
  value.method = json.value("method", "");
  value.url = json.value("url", "");
  if (auto it = json.find("headers"); it != json.end() && it->is_object()) {
    value.headers = it->get<std::map<std::string, std::string>>();
  }
  value.body = json.value("body", "");
}

void to_json(Json& json, const Timeline& value) {
  // All five phases are always written, zeros included.
  json = Json{{"dnsMs", value.dns_ms},
              {"connectMs", value.connect_ms},
              {"tlsMs", value.tls_ms},
              {"ttfbMs", value.ttfb_ms},
              {"downloadMs", value.download_ms}};
}

void from_json(const Json& json, Timeline& value) {
  value.dns_ms = json.value("dnsMs", int64_t{0});
  value.connect_ms = json.value("connectMs", int64_t{0});
  value.tls_ms = json.value("tlsMs", int64_t{0});
  value.ttfb_ms = json.value("ttfbMs", int64_t{0});
  value.download_ms = json.value("downloadMs", int64_t{0});
}

void to_json(Json& json, const Response& value) {
  json = Json{{"status", value.status}, {"statusText", value.status_text}};
  // Headers are written as name → array of values, the shape from_json below reads.
  if (!value.headers.empty()) json["headers"] = value.headers.map();
  if (!value.body.empty()) json["body"] = value.body;
  if (value.body_truncated) json["bodyTruncated"] = true;
  json["durationMs"] = value.duration_ms;
  json["sizeBytes"] = value.size_bytes;
  if (value.timeline) json["timeline"] = *value.timeline;
}

void from_json(const Json& json, Response& value) {
  // Header values that are not arrays, and items that are not strings, are skipped.
  value = Response{};
  value.status = json.value("status", 0);
  value.status_text = json.value("statusText", "");
  if (auto it = json.find("headers"); it != json.end() && it->is_object()) {
    for (const auto& [name, values] : it->items()) {
      if (!values.is_array()) continue;
      for (const auto& v : values) {
        if (v.is_string()) value.headers.Add(name, v.get<std::string>());
      }
    }
  }
  value.body = json.value("body", "");
  value.body_truncated = json.value("bodyTruncated", false);
  value.duration_ms = json.value("durationMs", int64_t{0});
  value.size_bytes = json.value("sizeBytes", int64_t{0});
  // A timeline that is absent or not an object leaves timeline empty.
  if (auto it = json.find("timeline"); it != json.end() && it->is_object()) {
    value.timeline = it->get<Timeline>();
  }
}

}  // namespace norvale::httpclient
