// The JSON path syntax of endpoint tests and capture rules.
//
// A path is trimmed; an empty path or "$" names the whole document. One
// leading "$" and then one leading "." are dropped; the rest is split into
// segments at ".", "[" and "]" (empty segments skipped), so
// data.items[0].id, data.items.0.id and data['items'][0]['id'] name the
// same value. A segment selects an object key by exact name or an array
// element by decimal index; anything else is "not found". Keys holding ".",
// "[" or "]" cannot be addressed.
//
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

enum class PathQuotes {
  // Quotes are trimmed from both ends of every segment (capture rules).
  kEverySegment,
  // Only a segment closed by "]" loses its quotes, so a quoted key must be
  // written in brackets (tests).
  kBracketedOnly,
};

std::vector<std::string> SplitJsonPath(std::string_view path, PathQuotes quotes);

// The value at `path` inside `root`, or nullptr when not found. A found JSON
// null is a pointer to that null. The whole-document path is always found
// (pass a null value as `root` when there is no JSON).
const nlohmann::json* LookupJsonPath(const nlohmann::json& root, std::string_view path,
                                     PathQuotes quotes);

}  // namespace norvale
