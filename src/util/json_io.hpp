// JSON that comes from outside the process (calls to `serve` and `call`,
// API responses, imported files) and JSON that goes back out.
//
// nlohmann-json parses deep nesting without trouble but then copies,
// compares, dumps and frees it recursively, so a text nested 100,000 levels
// deep overflows the stack of whoever touches it next. Every text from
// outside is checked for depth before it is parsed.
//
// Thread-safety: free functions, no shared state.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace norvale {

// Deeper than any real document; shallow enough for any thread's stack.
inline constexpr size_t kMaxJsonDepth = 512;

// True when no array or object in `text` nests deeper than `max_depth`.
// Brackets inside strings do not count. Linear; the text need not be valid.
bool JsonDepthWithin(std::string_view text, size_t max_depth = kMaxJsonDepth);

// Parses `text`. Errors: "nested more than 512 levels deep" (with the
// limit given), or the parser's own description of the syntax error.
Result<Json> ParseJson(std::string_view text, size_t max_depth = kMaxJsonDepth);

// Like ParseJson, but the value is discarded (is_discarded()) on any error,
// for callers that only care whether the text is usable JSON.
Json ParseJsonOrDiscarded(std::string_view text, size_t max_depth = kMaxJsonDepth);

// Serialises with invalid UTF-8 replaced by U+FFFD instead of throwing:
// response bodies and headers are whatever bytes a server sent.
std::string DumpJson(const Json& value, int indent = -1);

// Appends `text` as a JSON string, byte for byte as DumpJson writes it
// (U+FFFD for invalid UTF-8), without building a Json value: for writers of
// large documents row by row.
void AppendJsonString(std::string& out, std::string_view text);

// The integer a JSON number stands for, when it is one that fits in
// [min, max]: an integer, or a float with no fractional part. Empty for
// anything else (1e308, 2.5, NaN, a string, ...).
std::optional<int64_t> JsonInteger(const Json& value,
                                   int64_t min = std::numeric_limits<int64_t>::min(),
                                   int64_t max = std::numeric_limits<int64_t>::max());

}  // namespace norvale
