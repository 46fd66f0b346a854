// Routing a mock request to one of the project's stored endpoints by method
// and path template.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/endpoint.hpp"
#include "mock/generator.hpp"

namespace norvale::mock {

struct RouteMatch {
  const Endpoint* endpoint = nullptr;  // points into the list given
  PathParams params;
};

// The first endpoint, in list order, whose method equals `method` ignoring
// case and whose template has as many segments as `path` (leading and
// trailing "/" ignored), each literal segment equal ignoring case. A
// template segment holding a brace group ("{id}", "user-{id}", "{id?}")
// takes the whole request segment as that parameter's value. Optional
// parameters still need their segment.
std::optional<RouteMatch> FindEndpointMatchingRequest(const std::vector<Endpoint>& endpoints,
                                                      std::string_view method,
                                                      std::string_view path);

// Path segments without the leading and trailing "/"; none for "" or "/".
std::vector<std::string_view> SplitPathSegments(std::string_view path);

}  // namespace norvale::mock
