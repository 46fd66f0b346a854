/*
 * Converts bytes to standard base64 with '=' padding and back. Encoding packs each three bytes
 * into a 24-bit number and emits four 6-bit alphabet indices. Decoding reverses this through a
 * 256-entry table built at compile time, and rejects bad input with the position of the first bad
 * byte.
 */
#include "secrets/base64.hpp"

#include <array>
#include <cstdint>

namespace norvale {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeReverse() {
  std::array<int8_t, 256> table{};
  // Every entry starts at -1 so any byte outside the alphabet, '=' included, reads as invalid.
  for (auto& v : table) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kReverse = MakeReverse();

Error IllegalAt(size_t index) {
  return Error{"illegal base64 data at input byte " + std::to_string(index)};
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Four characters per started group of three: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                 (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte 'M' (0x4D) gives n = 0x4D0000, indices 19 and 16, so "TQ==".
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  size_t i = 0;
  while (i < text.size()) {
    // One quantum of four characters; padding may only close the last one.
    uint32_t n = 0;
    // Counts real characters in the quantum: 2 yield one byte, 3 yield two, 4 yield three.
    int data = 0;
    for (int k = 0; k < 4; ++k, ++i) {
      if (i >= text.size()) return std::unexpected(IllegalAt(i));
      char c = text[i];
      if (c == '=') {
        // "xx==" or "xxx=" at the very end only.
        if (k < 2) return std::unexpected(IllegalAt(i));
        if (k == 2 && (i + 1 >= text.size() || text[i + 1] != '='))
          return std::unexpected(IllegalAt(i));
        // The padding must close the text exactly; "QQ==" has end 4 equal to its size, but any
        // byte after it fails there.
        size_t end = i + (4 - k);
        if (end != text.size()) return std::unexpected(IllegalAt(end < text.size() ? end : i));
        i = end;
        break;
      }
      int8_t v = kReverse[static_cast<uint8_t>(c)];
      if (v < 0) return std::unexpected(IllegalAt(i));
      // Each character fills the next 6 bits from the top of 24: shifts 18, 12, 6, 0.
      n |= static_cast<uint32_t>(v) << (18 - 6 * k);
      ++data;
    }
    out += static_cast<char>((n >> 16) & 0xff);
    if (data >= 3) out += static_cast<char>((n >> 8) & 0xff);
    if (data == 4) out += static_cast<char>(n & 0xff);
  }
  return out;
}

}  // namespace norvale
