/*
 * Builds the HTTP answer for a request the router matched, or the fixed 404 when nothing matched.
 * ResolveResponseForEndpoint picks, in order, a disabled override's 503, the override's own body,
 * a replay of the endpoint's newest successful history entry, or a body from GenerateBody. Stored
 * header texts are decoded into header lists. Framing headers are always dropped, and replays also
 * lose CORS, cookie and encoding headers. Every answer ends up with a Content-Type.
 */
#include "mock/responses.hpp"

#include <array>

#include "mock/generator.hpp"
#include "util/json.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

namespace norvale::mock {
namespace {

constexpr std::string_view kDisabledBody = R"({"error":"endpoint disabled in mock"})";
constexpr std::string_view kNoMatchBody = R"({"error":"no matching mock route"})";

// Headers that describe one connection or the framing of one message; the
// server writes its own.
constexpr std::array<std::string_view, 10> kFramingHeaders = {
    "connection", "keep-alive", "proxy-connection",   "transfer-encoding",   "te",
    "trailer",    "upgrade",    "proxy-authenticate", "proxy-authorization", "content-length"};

bool IsFramingHeader(std::string_view lower_name) {
  for (std::string_view name : kFramingHeaders) {
    if (lower_name == name) return true;
  }
  return false;
}

// A recorded response carries the real application's CORS grant and
// session cookies; replaying them would hand another origin the mock's data
// or plant real sessions. The body was stored decoded, so its recorded
// Content-Encoding no longer applies.
bool MustNotReplay(std::string_view name) {
  std::string lower = ToLower(name);
  return IsFramingHeader(lower) || lower.starts_with("access-control-") || lower == "set-cookie" ||
         lower == "content-encoding";
}

bool ValidStatus(int64_t status) { return status >= 100 && status <= 599; }

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLower(a) == ToLower(b);
}

void WithJsonContentType(HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (EqualsIgnoringCase(name, "Content-Type")) return;
  }
  headers.emplace_back("Content-Type", "application/json");
}

HeaderList ParseStoredResponseHeaders(std::string_view text) {
  HeaderList headers;
  if (text.empty()) return headers;
  Json json = ParseJsonOrDiscarded(text);
  if (!json.is_object()) return headers;
  // The object must be uniform: every value an array of strings, or every value a string. A mix
  // such as {"A":["x"],"B":"y"} fails both tests and yields no headers.
  bool lists = true;
  for (const auto& [name, values] : json.items()) {
    if (!values.is_array() ||
        !std::all_of(values.begin(), values.end(), [](const Json& v) { return v.is_string(); })) {
      lists = false;
      break;
    }
  }
  bool singles =
      !lists && std::all_of(json.begin(), json.end(), [](const Json& v) { return v.is_string(); });
  if (!lists && !singles) return headers;
  for (const auto& [name, value] : json.items()) {
    if (MustNotReplay(name)) continue;
    if (lists) {
      // Only the first value of each list is kept, and an empty list adds nothing:
      // {"Vary":["Accept","Origin"]} yields "Vary: Accept".
      if (!value.empty()) headers.emplace_back(name, value.front().get<std::string>());
    } else {
      headers.emplace_back(name, value.get<std::string>());
    }
  }
  return headers;
}

HeaderList DecodeOverrideHeaders(std::string_view headers_json) {
  HeaderList headers;
  if (headers_json.empty()) return headers;
  Json json = ParseJsonOrDiscarded(headers_json);
  if (!json.is_object()) return headers;
  for (const auto& [name, value] : json.items()) {
    // One value that is not a string discards the whole set, not only that entry.
    if (!value.is_string()) return {};
  }
  for (const auto& [name, value] : json.items()) {
    // Unlike replayed headers, an override keeps its CORS, Set-Cookie and Content-Encoding
    // headers; only framing headers are removed.
    if (!IsFramingHeader(ToLower(name))) headers.emplace_back(name, value.get<std::string>());
  }
  return headers;
}

MockResponse NoRouteMatchResponse() {
  return MockResponse{.status = 404,
                      .body = std::string(kNoMatchBody),
                      .headers = {{"Content-Type", "application/json"}},
                      .source = std::string(kSourceNoMatch),
                      .latency_ms = 0};
}

MockResponse ResolveResponseForEndpoint(const RouteMatch& match, const MockOverride* found,
                                        const LatestSuccessLookup& latest_success) {
  const Endpoint& endpoint = *match.endpoint;
  // A disabled override wins over everything, its own body and status included, and answers 503
  // labelled "custom".
  if (found && !found->enabled) {
    MockResponse disabled{.status = 503,
                          .body = std::string(kDisabledBody),
                          .headers = {},
                          .source = std::string(kSourceCustom),
                          .latency_ms = 0};
    WithJsonContentType(disabled.headers);
    return disabled;
  }

  std::string source(kSourceAuto);
  int64_t override_status = 0;
  int64_t latency = 0;
  std::string body;
  HeaderList headers;
  if (found) {
    source = found->source;
    override_status = ValidStatus(found->status) ? found->status : 0;
    latency = found->latency_ms;
    body = found->body;
    headers = DecodeOverrideHeaders(found->headers_json);
  }
  const int status = override_status > 0 ? static_cast<int>(override_status) : 200;

  // Source "custom" always serves the override body, even an empty one. Any other label except
  // "history" and "generated" serves it only when it is not empty. For example, source "auto" with
  // body "{}" answers "{}" labelled custom.
  if (source == kSourceCustom ||
      (!body.empty() && source != kSourceHistory && source != kSourceGenerated)) {
    WithJsonContentType(headers);
    return MockResponse{.status = status,
                        .body = std::move(body),
                        .headers = std::move(headers),
                        .source = std::string(kSourceCustom),
                        .latency_ms = latency};
  }

  if (source == kSourceAuto || source == kSourceHistory) {
    // The lookup runs only here, for "auto" or "history", so history is read only when a replay
    // can happen; the pointer must stay valid until the body is copied below.
    if (const HistoryEntry* entry = latest_success()) {
      const HistoryEntry& last = *entry;
      // Status order: a valid override status first, then the recorded status if it is valid, else
      // 200. A recorded 0 with no override gives 200.
      int replay_status = 200;
      if (override_status > 0) {
        replay_status = static_cast<int>(override_status);
      } else if (ValidStatus(last.response_status)) {
        replay_status = static_cast<int>(last.response_status);
      }
      // A replay takes only the recorded headers and drops the override's, yet the override's
      // latency still applies.
      HeaderList replayed = ParseStoredResponseHeaders(last.response_headers);
      WithJsonContentType(replayed);
      return MockResponse{.status = replay_status,
                          .body = last.response_body,
                          .headers = std::move(replayed),
                          .source = std::string(kSourceHistory),
                          .latency_ms = latency};
    }
  }

  // Reached for "generated", for an unknown label with an empty body, and for "auto" or "history"
  // when no successful entry exists. The override's headers, status and latency still apply.
  WithJsonContentType(headers);
  return MockResponse{.status = status,
                      .body = GenerateBody(endpoint.method, endpoint.path,
                                           EndpointSchemaFieldNames(endpoint), match.params),
                      .headers = std::move(headers),
                      .source = std::string(kSourceGenerated),
                      .latency_ms = latency};
}

}  // namespace norvale::mock
