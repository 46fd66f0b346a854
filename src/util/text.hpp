/*
 * ASCII-only text helpers. The space test matches the six C whitespace bytes, and case mapping
 * changes only A-Z or a-z, leaving every other byte, UTF-8 included, untouched.
 */
#pragma once

#include <string>
#include <string_view>

namespace norvale {

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  // The result is a view into the caller's buffer, so it must not outlive that text.
  return text;
}

inline std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Double-quoted, escaped form of a text (quotes, backslashes, control bytes).
std::string Quote(std::string_view text);

}  // namespace norvale
