/*
 * Builds the double-quoted form of a text. Each byte is copied as is, except quote, backslash,
 * newline, return, tab and the other control bytes, which are escaped.
 */
#include "util/text.hpp"

#include <fmt/core.h>

namespace norvale {

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // For example, byte 0x01 becomes \x01 and 0x7f becomes \x7f. Bytes 0x80 and up pass
        // through unchanged, since c is unsigned.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace norvale
