/*
 * Turns raw route-listing entries into endpoints, one per HTTP method of each route. Path, name,
 * handler and middleware are worked out once per route and shared by all its endpoints. A single
 * count map over the whole listing keeps IDs unique, so the order of routes decides which repeat
 * gets a suffix.
 */
#include "drivers/laravel/normalize.hpp"

#include <algorithm>
#include <unordered_map>

#include "util/text.hpp"

namespace norvale::laravel {
namespace {

std::vector<std::string> SplitTrimmed(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Running while `start <= size` also visits the text after the last separator: "a, ,b," gives
  // {"a", "b"}, and "" gives nothing.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = TrimSpace(text.substr(start, end - start));
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::vector<std::string> SplitMethods(std::string_view methods) {
  std::vector<std::string> parts = SplitTrimmed(methods, '|');
  for (std::string& part : parts) part = ToUpper(part);
  if (std::find(parts.begin(), parts.end(), "GET") != parts.end()) {
    // Every HEAD is erased, but only when GET is also present: "GET|HEAD" gives {"GET"}, while
    // "HEAD" alone stays {"HEAD"}.
    std::erase(parts, "HEAD");
  }
  return parts;
}

std::string NormalizePath(std::string_view uri) {
  std::string_view trimmed = TrimSpace(uri);
  if (trimmed.empty()) return "/";
  // "users" becomes "/users"; trailing slashes are kept as written.
  if (trimmed.front() != '/') return "/" + std::string(trimmed);
  return std::string(trimmed);
}

std::vector<std::string> DecodeMiddleware(const Json& raw) {
  std::vector<std::string> entries;
  if (raw.is_array()) {
    // A single item that is neither a string nor null, such as a number, discards the whole array
    // instead of just that item.
    if (!std::all_of(raw.begin(), raw.end(),
                     [](const Json& item) { return item.is_string() || item.is_null(); })) {
      return {};
    }
    for (const Json& item : raw) {
      if (item.is_null()) continue;
      std::string_view entry = TrimSpace(item.get_ref<const std::string&>());
      if (!entry.empty()) entries.emplace_back(entry);
    }
  } else if (raw.is_string()) {
    // Any other JSON type, such as an object or a number, leaves the list empty.
    entries = SplitTrimmed(raw.get_ref<const std::string&>(), ',');
  }
  return entries;
}

std::vector<Endpoint> Normalize(const std::vector<RawRoute>& routes) {
  std::vector<Endpoint> endpoints;
  endpoints.reserve(routes.size());
  std::unordered_map<std::string, int> seen;
  for (const RawRoute& route : routes) {
    std::string path = NormalizePath(route.uri);
    std::vector<std::string> middleware = DecodeMiddleware(route.middleware);
    std::string name(TrimSpace(route.name));
    std::string handler(TrimSpace(route.action));
    for (std::string& method : SplitMethods(route.method)) {
      Endpoint endpoint;
      std::string key = method + ":" + path;
      // The route name is part of the key, so two routes with the same method and path but
      // different names get no "@" suffix.
      if (!name.empty()) key += "#" + name;
      // For two unnamed "GET /users" routes, the first gets "GET:/users" and the second
      // "GET:/users@2".
      int count = ++seen[key];
      endpoint.id = count == 1 ? key : key + "@" + std::to_string(count);
      endpoint.method = std::move(method);
      endpoint.path = path;
      endpoint.name = name;
      endpoint.handler = handler;
      endpoint.middleware = middleware;
      endpoints.push_back(std::move(endpoint));
    }
  }
  return endpoints;
}

}  // namespace norvale::laravel
