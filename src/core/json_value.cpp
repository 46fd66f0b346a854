/*
 * Decodes JSON from untrusted text with every number turned into a double. It encodes values
 * compactly, escaping HTML-sensitive characters and invalid UTF-8, and formats values as plain
 * text. Both output forms share one shortest-round-trip decimal and choose fixed or exponent
 * notation by magnitude. ParseDecimalInt gives strict base-10 parsing of 64-bit integers.
 */
#include "core/json_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/core.h>

#include "util/json.hpp"
#include "util/json_io.hpp"

namespace norvale {
namespace {

// Every number becomes a double, as a generic decoder that knows only one
// number type would leave it.
void NumbersToDouble(Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    // Integers beyond 2^53 may round in this conversion.
    value = value.get<double>();
  } else if (value.is_array() || value.is_object()) {
    for (Json& child : value) NumbersToDouble(child);
  }
}

// The shortest digits that read back as `value`: value = d.ddd x 10^exp.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exp = 0;
};

Decimal Shortest(double value) {
  char buf[64];
  // Shortest round-trip scientific form: 1234.5 prints as "1.2345e+03", giving digits "12345" and
  // exp 3. If the conversion fails, the text is empty and the result is "0".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, ec == std::errc() ? static_cast<size_t>(end - buf) : 0);
  Decimal d;
  if (!text.empty() && text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  if (e != std::string_view::npos) {
    std::string_view exp = text.substr(e + 1);
    if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), d.exp);
  }
  if (d.digits.empty()) d.digits = "0";
  return d;
}

std::string Fixed(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  if (d.exp < 0) {
    // Example: digits "123" with exp -3 becomes "0.00123".
    out += "0." + std::string(static_cast<size_t>(-d.exp - 1), '0') + d.digits;
    return out;
  }
  size_t int_len = static_cast<size_t>(d.exp) + 1;
  // Pads with zeros when the digits run out: digits "12" with exp 5 has int_len 6 and becomes
  // "120000"; digits "12345" with exp 3 becomes "1234.5".
  if (d.digits.size() <= int_len) {
    out += d.digits + std::string(int_len - d.digits.size(), '0');
  } else {
    out += d.digits.substr(0, int_len) + "." + d.digits.substr(int_len);
  }
  return out;
}

// d.ddde+XX with at least `min_exp_digits` exponent digits.
std::string Exponent(const Decimal& d, int min_exp_digits) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  out += d.exp < 0 ? "e-" : "e+";
  // Zero-padded by fmt: GCC 12 misreads a padding insert() here as an
  // overflow.
  return out + fmt::format("{:0{}}", std::abs(d.exp), std::max(min_exp_digits, 1));
}

std::string JsonNumber(double value) {
  Decimal d = Shortest(value);
  double abs = std::fabs(value);
  // Exponent form only below 1e-6 or from 1e21 up: 1e21 gives "1e+21", 1e-7 gives "1e-7", and zero
  // is always "0".
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    // Negative one-digit exponents are written without padding (1e-7); the
    // positive ones that can occur here have two digits anyway.
    return Exponent(d, d.exp < 0 ? 1 : 2);
  }
  return Fixed(d);
}

std::string PlainNumber(double value) {
  Decimal d = Shortest(value);
  // Exponent form for exponents below -4 or from 6 up, always with two exponent digits: 1e6 gives
  // "1e+06", 0.00001 gives "1e-05", and 123456 stays fixed.
  if (value != 0 && (d.exp < -4 || d.exp >= 6)) return Exponent(d, 2);
  return Fixed(d);
}

// Decodes one UTF-8 sequence at `i`; returns its length, 0 when invalid.
size_t Utf8Length(std::string_view s, size_t i, uint32_t& rune) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  // Lead bytes 0x80–0xC1 give length 0, so stray continuation bytes and overlong two-byte forms
  // are invalid.
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || c >= 0xF5 || i + len > s.size()) return 0;
  // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  rune = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, UTF-16 surrogates and code points above 0x10FFFF.
  if ((len == 3 && (rune < 0x800 || (rune >= 0xD800 && rune <= 0xDFFF))) ||
      (len == 4 && (rune < 0x10000 || rune > 0x10FFFF))) {
    return 0;
  }
  return len;
}

void EncodeString(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    uint32_t rune = 0;
    size_t len = Utf8Length(s, i, rune);
    if (len == 0) {
      // Each invalid byte becomes its own U+FFFD, and decoding resumes at the next byte.
      out += "\\ufffd";
      ++i;
    } else if (rune == 0x2028 || rune == 0x2029) {
      // Line and paragraph separators break JavaScript string literals.
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

void Encode(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: out += JsonNumber(value.get<double>()); break;
    case Json::value_t::string: EncodeString(value.get_ref<const std::string&>(), out); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        Encode(item, out);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {  // std::map: key order
        if (!first) out += ',';
        first = false;
        EncodeString(it.key(), out);
        out += ':';
        Encode(it.value(), out);
      }
      out += '}';
      break;
    }
    case Json::value_t::binary: out += "null"; break;
  }
}

}  // namespace

std::optional<Json> ParseGenericJson(std::string_view text) {
  // Response bodies come from any server the user calls: nesting is
  // bounded before anything recurses over it.
  Json value = ParseJsonOrDiscarded(text);
  if (value.is_discarded()) return std::nullopt;
  NumbersToDouble(value);
  return value;
}

std::optional<Json> ParseResponseJson(std::string_view body) {
  if (body.empty()) return std::nullopt;
  auto value = ParseGenericJson(body);
  // An empty body, text that is not JSON, or a literal null all count as no JSON.
  if (!value || value->is_null()) return std::nullopt;
  return value;
}

std::string EncodeCompactJson(const Json& value) {
  std::string out;
  Encode(value, out);
  return out;
}

// Strings are unquoted, nulls are "<nil>", and containers are space-separated, as in
// {"a":1,"b":[true]} giving "map[a:1 b:[true]]".
std::string FormatPlainValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary: return "<nil>";
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return PlainNumber(value.get<double>());
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ' ';
        first = false;
        out += FormatPlainValue(item);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ' ';
        first = false;
        out += it.key() + ":" + FormatPlainValue(it.value());
      }
      return out + "]";
    }
  }
  return "<nil>";
}

std::optional<int64_t> ParseDecimalInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign is rejected.
  if (text.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    // The negative range reaches one further than the positive: "-9223372036854775808" gives
    // INT64_MIN, computed without overflowing the negation.
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

}  // namespace norvale
