// Turning raw listing entries into endpoints: one per method, HEAD dropped
// beside GET, paths with a leading "/", middleware as a list, and IDs unique
// within the result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/endpoint.hpp"
#include "drivers/laravel/route_list.hpp"

namespace norvale::laravel {

// "GET|HEAD" -> {"GET"}; upper-cased, trimmed, empty parts dropped; HEAD
// kept only when GET is absent.
std::vector<std::string> SplitMethods(std::string_view methods);
// Trimmed; "" -> "/"; a leading "/" added when missing.
std::string NormalizePath(std::string_view uri);
// An array of strings, or one comma-separated string; entries trimmed,
// empty ones dropped. Anything else gives no middleware.
std::vector<std::string> DecodeMiddleware(const Json& raw);

// In listing order. IDs are "<METHOD>:<path>[#<name>]", with "@<n>" added
// to the n-th repeat of the same key.
std::vector<Endpoint> Normalize(const std::vector<RawRoute>& routes);

}  // namespace norvale::laravel
