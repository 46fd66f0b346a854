// Choosing the answer for a routed mock request: the user's override, the
// last successful response in the history, or a generated body.
//
// Thread-safety: the functions only read through the repositories, which
// may be used from any thread.
#pragma once

#include <cstdint>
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

// The answer for the matched endpoint of `project_id`. A read error of the
// override or the history counts as "none"; an override status outside
// 100-599 counts as not set.
MockResponse ResolveResponseForEndpoint(const std::string& project_id, const RouteMatch& match,
                                        MockRepository& overrides, HistoryRepository& history);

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
