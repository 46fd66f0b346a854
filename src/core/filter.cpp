/*
 * Narrows a scanned endpoint list by a middleware name or by a path prefix, always comparing in
 * lower case and returning copies of the matches in input order. ApplyFilter trims and lower-cases
 * the mode, sends the value to one of the two filters, and for any other mode tries middleware
 * "api" and then prefix "api". Its result reports which mode and value actually produced the list.
 */
#include "core/filter.hpp"

#include "util/text.hpp"

namespace norvale {
namespace {

// `wanted` must already be lower case. An entry matches whole, or by the part after its last
// backslash and before its first ":". For example "App\Http\Api:60" becomes "Api", which matches
// "api".
bool MiddlewareMatches(const std::string& entry, const std::string& wanted) {
  if (ToLower(entry) == wanted) return true;
  std::string_view rest = entry;
  if (size_t slash = rest.rfind('\\'); slash != std::string_view::npos) {
    rest.remove_prefix(slash + 1);
  }
  if (size_t colon = rest.find(':'); colon != std::string_view::npos) rest = rest.substr(0, colon);
  return ToLower(rest) == wanted;
}

}  // namespace

std::vector<Endpoint> FilterByMiddleware(const std::vector<Endpoint>& endpoints,
                                         std::string_view value) {
  std::vector<Endpoint> kept;
  // An empty value keeps nothing rather than everything, so detection in ApplyFilter can fall
  // through.
  if (value.empty()) return kept;
  std::string wanted = ToLower(value);
  for (const Endpoint& endpoint : endpoints) {
    for (const std::string& entry : endpoint.middleware) {
      if (MiddlewareMatches(entry, wanted)) {
        kept.push_back(endpoint);
        // Stop at the first matching entry so an endpoint is never added twice.
        break;
      }
    }
  }
  return kept;
}

std::vector<Endpoint> FilterByPrefix(const std::vector<Endpoint>& endpoints,
                                     std::string_view value) {
  std::vector<Endpoint> kept;
  std::string_view trimmed = TrimSpace(value);
  // Strip one leading slash so that "api" and "/api" both become the prefix "/api"; a value that
  // is only "/" ends up empty and keeps nothing.
  if (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  if (trimmed.empty()) return kept;
  std::string prefix = "/" + ToLower(trimmed);
  for (const Endpoint& endpoint : endpoints) {
    std::string path = ToLower(endpoint.path);
    // The prefix must end at a segment boundary. With "/api", the paths "/api" and "/API/users"
    // are kept, while "/apiv2" is not, because the next byte there is not "/".
    if (path == prefix ||
        (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/')) {
      kept.push_back(endpoint);
    }
  }
  return kept;
}

FilterResult ApplyFilter(const std::vector<Endpoint>& endpoints, std::string_view mode,
                         std::string_view value) {
  std::string effective_mode = ToLower(TrimSpace(mode));
  std::string effective_value(TrimSpace(value));
  if (effective_mode == "all") return {"all", "", endpoints};
  if (effective_mode == "prefix") {
    return {"prefix", effective_value, FilterByPrefix(endpoints, effective_value)};
  }
  if (effective_mode == "middleware") {
    return {"middleware", effective_value, FilterByMiddleware(endpoints, effective_value)};
  }
  // Unknown modes, including "" and "auto", detect: a middleware named "api" wins over a "/api"
  // path prefix.
  if (auto kept = FilterByMiddleware(endpoints, "api"); !kept.empty()) {
    return {"middleware", "api", std::move(kept)};
  }
  if (auto kept = FilterByPrefix(endpoints, "api"); !kept.empty()) {
    return {"prefix", "api", std::move(kept)};
  }
  return {"auto", "", {}};
}

}  // namespace norvale
