// Choosing the answer for a routed mock request: the user's override, the
// last successful response in the history, or a generated body.
//
// Thread-safety: the functions keep no state; any thread may call them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/history.hpp"
#include "domain/workflow.hpp"
#include "mock/routing.hpp"

namespace norvale::mock {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kSourceCustom = "custom";
inline constexpr std::string_view kSourceHistory = "history";
inline constexpr std::string_view kSourceGenerated = "generated";
inline constexpr std::string_view kSourceAuto = "auto";
inline constexpr std::string_view kSourceNoMatch = "no-match";

struct MockResponse {
  int status = 200;
  std::string body;
  HeaderList headers;  // always holds a Content-Type
  std::string source;  // the label the log event carries
  int64_t latency_ms = 0;
};

// 404 with {"error":"no matching mock route"}.
MockResponse NoRouteMatchResponse();

// The newest successful history entry of the matched endpoint, read only
// when the answer may replay it; null when there is none. The entry must
// stay alive until the answer is made.
using LatestSuccessLookup = std::function<const HistoryEntry*()>;

// The answer for the matched endpoint, from its override (null: none) and
// its newest success. An override status outside 100-599 counts as not set.
MockResponse ResolveResponseForEndpoint(const RouteMatch& match, const MockOverride* found,
                                        const LatestSuccessLookup& latest_success);

// A history entry's stored headers (an object of name -> list of values, or
// of name -> value), first value of each, without the ones that must not be
// replayed: CORS grants, cookies, the recorded length and encoding (the
// stored body is decoded) and hop-by-hop headers. Unreadable text: none.
HeaderList ParseStoredResponseHeaders(std::string_view text);

// An override's headers (an object of name -> text), without the ones that
// would break the message framing the server writes itself (length,
// transfer encoding, connection). Unreadable text: none.
HeaderList DecodeOverrideHeaders(std::string_view headers_json);

// Adds "Content-Type: application/json" unless a Content-Type is present in
// any letter case.
void WithJsonContentType(HeaderList& headers);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace norvale::mock
