/*
 * Matches a request to a stored endpoint by comparing its method and path segments with each
 * endpoint's template, in list order. Slashes are stripped from both ends before splitting.
 * Literal segments compare with ASCII case folding, and a template segment holding a brace group
 * captures the whole request segment under the group's name.
 */
#include "mock/routing.hpp"

#include "util/text.hpp"

namespace norvale::mock {
namespace {

// The name of the segment's first brace group (the text of the first "{...}"
// with at least one character inside), one trailing "?" removed; nullopt
// when the segment has none.
std::optional<std::string_view> BraceGroupName(std::string_view segment) {
  for (size_t open = segment.find('{'); open != std::string_view::npos;
       open = segment.find('{', open + 1)) {
    size_t close = segment.find('}', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // An empty "{}" is no parameter, so the search moves to the next "{". A "{" with no "}" after
    // it ends the search without a name, so "a{b" stays literal.
    if (close == open + 1) continue;
    std::string_view name = segment.substr(open + 1, close - open - 1);
    if (name.ends_with('?')) name.remove_suffix(1);
    return name;
  }
  return std::nullopt;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<PathParams> MatchTemplate(const std::vector<std::string_view>& tmpl,
                                        const std::vector<std::string_view>& request) {
  if (tmpl.size() != request.size()) return std::nullopt;
  PathParams params;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (std::optional<std::string_view> name = BraceGroupName(tmpl[i])) {
      // A repeated name keeps the later value: "/{id}/{id}" against "/1/2" gives id=2.
      params[std::string(*name)] = std::string(request[i]);
    } else if (!EqualIgnoringCase(tmpl[i], request[i])) {
      return std::nullopt;
    }
  }
  return params;
}

}  // namespace

std::vector<std::string_view> SplitPathSegments(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::vector<std::string_view> segments;
  if (path.empty()) return segments;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    // When no slash is found, npos minus start is a huge count, which substr clamps to the rest of
    // the path.
    segments.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

std::optional<RouteMatch> FindEndpointMatchingRequest(const std::vector<Endpoint>& endpoints,
                                                      std::string_view method,
                                                      std::string_view path) {
  const std::vector<std::string_view> request = SplitPathSegments(path);
  for (const Endpoint& endpoint : endpoints) {
    // The first match returns, so an earlier endpoint shadows a later one whose template overlaps
    // it.
    if (!EqualIgnoringCase(endpoint.method, method)) continue;
    if (std::optional<PathParams> params =
            MatchTemplate(SplitPathSegments(endpoint.path), request)) {
      return RouteMatch{&endpoint, std::move(*params)};
    }
  }
  return std::nullopt;
}

}  // namespace norvale::mock
