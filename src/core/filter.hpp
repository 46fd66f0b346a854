// Narrowing a scanned route list to the project's API routes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/endpoint.hpp"

namespace norvale {

struct FilterResult {
  std::string mode;   // effective: "all", "prefix", "middleware" or "auto"
  std::string value;  // effective value ("api" when detection chose it)
  std::vector<Endpoint> endpoints;
};

// Modes "all", "prefix" and "middleware" (trimmed, any case) filter as
// named; any other mode detects: middleware "api", else prefix "api", else
// nothing at all (never the full list).
FilterResult ApplyFilter(const std::vector<Endpoint>& endpoints, std::string_view mode,
                         std::string_view value);

// Endpoints with a middleware entry equal to `value` ignoring case, also
// after dropping a class namespace and ":" parameters. Empty value: none.
std::vector<Endpoint> FilterByMiddleware(const std::vector<Endpoint>& endpoints,
                                         std::string_view value);
// Endpoints whose path is "/<value>" or lies below it, ignoring case.
// Empty value (or only "/"): none.
std::vector<Endpoint> FilterByPrefix(const std::vector<Endpoint>& endpoints,
                                     std::string_view value);

}  // namespace norvale
