/*
 * Checks the bracket depth of outside JSON in one linear scan before the library parser runs,
 * writes JSON with invalid UTF-8 replaced, and narrows any JSON number to a bounded int64.
 * AppendJsonString escapes pure ASCII byte by byte and hands any other text to DumpJson.
 */
#include "util/json_io.hpp"

#include <cmath>

#include <fmt/core.h>

namespace norvale {

// Only the running depth is checked, and a closer at depth zero is ignored rather than going
// negative; with max_depth 2, "[[[" fails at its third bracket while "[[]][[]]" passes.
bool JsonDepthWithin(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so in "a\"[" the escaped quote neither ends the string nor
        // lets the bracket count.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

Result<Json> ParseJson(std::string_view text, size_t max_depth) {
  if (!JsonDepthWithin(text, max_depth)) {
    return Fail(fmt::format("nested more than {} levels deep", max_depth));
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // Without the library's "[json.exception.parse_error.101] " tag.
    std::string text = e.what();
    // Only a message that starts with the library tag and contains "] " is trimmed; any other text
    // is returned whole.
    if (size_t end = text.find("] ");
        text.starts_with("[json.exception.") && end != std::string::npos) {
      text = text.substr(end + 2);
    }
    return Fail(std::move(text));
  }
}

Json ParseJsonOrDiscarded(std::string_view text, size_t max_depth) {
  // A text that is too deep comes back as the same discarded value as a syntax error, so callers
  // cannot tell the two apart.
  if (!JsonDepthWithin(text, max_depth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::string DumpJson(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void AppendJsonString(std::string& out, std::string_view text) {
  // ASCII is escaped here, as the library escapes it; anything else goes
  // through the library, which checks and repairs the UTF-8.
  for (unsigned char c : text) {
    if (c >= 0x80) {
      out += DumpJson(Json(std::string(text)));
      return;
    }
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Runs of bytes that need no escape are appended in one call; "a\nb" appends "a", then the \n
  // escape, then "b" after the loop.
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      }
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

std::optional<int64_t> JsonInteger(const Json& value, int64_t min, int64_t max) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      uint64_t u = value.get<uint64_t>();
      // An unsigned value above int64's maximum, such as 2^64-1, is refused before the cast could
      // wrap it negative.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      auto v = static_cast<int64_t>(u);
      if (v < min || v > max) return std::nullopt;
      return v;
    }
    int64_t v = value.get<int64_t>();
    if (v < min || v > max) return std::nullopt;
    return v;
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // 2^63 is the first double past int64's range; compare before casting,
    // since casting an out-of-range double is undefined.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0) {
      return std::nullopt;
    }
    auto v = static_cast<int64_t>(d);
    if (v < min || v > max) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

}  // namespace norvale
