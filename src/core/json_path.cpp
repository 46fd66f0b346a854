/*
 * Resolves the dotted and bracketed path syntax against a JSON value. SplitJsonPath cuts the path
 * into segments, and LookupJsonPath walks them one level at a time, into objects by key and into
 * arrays by index.
 */
#include "core/json_path.hpp"

#include "core/json_value.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace norvale {
namespace {

std::string_view TrimQuotes(std::string_view segment) {
  // Strips every quote at either end, not only a matching pair.
  auto is_quote = [](char c) { return c == '"' || c == '\''; };
  while (!segment.empty() && is_quote(segment.front())) segment.remove_prefix(1);
  while (!segment.empty() && is_quote(segment.back())) segment.remove_suffix(1);
  return segment;
}

}  // namespace

std::vector<std::string> SplitJsonPath(std::string_view path, PathQuotes quotes) {
  std::vector<std::string> segments;
  std::string_view current;
  size_t start = 0;
  auto flush = [&](size_t end, bool closed_by_bracket) {
    current = path.substr(start, end - start);
    if (!current.empty()) {
      // With kBracketedOnly, "a['b'].c" yields "a", "b", "c", while "a.'b'" keeps the quotes in
      // "'b'".
      bool strip = quotes == PathQuotes::kEverySegment || closed_by_bracket;
      segments.emplace_back(strip ? TrimQuotes(current) : current);
    }
  };
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '.' || c == '[' || c == ']') {
      flush(i, c == ']');
      start = i + 1;
    }
  }
  flush(path.size(), false);
  return segments;
}

const Json* LookupJsonPath(const Json& root, std::string_view path, PathQuotes quotes) {
  path = TrimSpace(path);
  if (path.empty() || path == "$") return &root;
  if (path.front() == '$') path.remove_prefix(1);
  if (!path.empty() && path.front() == '.') path.remove_prefix(1);

  const Json* current = &root;
  for (const std::string& segment : SplitJsonPath(path, quotes)) {
    if (current->is_object()) {
      auto it = current->find(segment);
      if (it == current->end()) return nullptr;
      current = &*it;
    } else if (current->is_array()) {
      auto index = ParseDecimalInt(segment);
      // Signs are accepted by ParseDecimalInt, so "-1" parses and is then rejected here, like any
      // index past the end.
      if (!index || *index < 0 || static_cast<uint64_t>(*index) >= current->size()) return nullptr;
      current = &(*current)[static_cast<size_t>(*index)];
    } else {
      // Scalars have no children, so any further segment means not found.
      return nullptr;
    }
  }
  return current;
}

}  // namespace norvale
