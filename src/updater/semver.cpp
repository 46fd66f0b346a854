/*
 * Compares version strings by semantic-version precedence without ever failing. Parse trims spaces
 * and a leading "v", splits the three core numbers from the pre-release part, and drops build
 * metadata. CompareSemver compares the numbers, then ranks a missing pre-release above a present
 * one. ComparePre compares pre-release identifiers dot by dot.
 */
#include "updater/semver.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace norvale::updater {
namespace {

// Major, minor and patch, with unreadable ones stored as 0. An absent pre differs from an empty
// one: "1.0.0-" yields an empty but present pre-release.
struct Parsed {
  uint64_t numbers[3] = {0, 0, 0};
  std::optional<std::string_view> pre;
};

// Digits only, and fitting in 64 bits; anything else is not a number.
std::optional<uint64_t> ReadNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at a sign or a letter and reports overflow, so "3rc", "-1" and
  // "99999999999999999999" all give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Parsed Parse(std::string_view text) {
  text = TrimSpace(text);
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Parsed parsed;
  std::string_view core = text;
  // The first "-" or "+" ends the core: "v1.2.3-rc.1+b5" gives core "1.2.3" and pre "rc.1". When
  // "+" comes first there is no pre-release, so "1.0+x-y" has none.
  size_t cut = text.find_first_of("-+");
  if (cut != std::string_view::npos) {
    core = text.substr(0, cut);
    if (text[cut] == '-') {
      std::string_view rest = text.substr(cut + 1);
      parsed.pre = rest.substr(0, rest.find('+'));
    }
  }
  // At most three pieces: the third takes whatever follows the second dot.
  for (int i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? core.find('.') : std::string_view::npos;
    std::string_view piece = core.substr(0, dot);
    parsed.numbers[i] = ReadNumber(piece).value_or(0);
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return parsed;
}

std::vector<std::string_view> SplitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

int Sign(int value) { return (value > 0) - (value < 0); }

int ComparePre(std::string_view a, std::string_view b) {
  std::vector<std::string_view> left = SplitDots(a);
  std::vector<std::string_view> right = SplitDots(b);
  // For example, "rc.2" against "rc.10": "rc" ties, then 2 < 10 numerically gives -1; "1" against
  // "alpha" also gives -1.
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    std::optional<uint64_t> l = ReadNumber(left[i]);
    std::optional<uint64_t> r = ReadNumber(right[i]);
    int result = 0;
    if (l && r) {
      result = *l < *r ? -1 : (*l > *r ? 1 : 0);
    } else if (l) {
      result = -1;  // numeric identifiers rank below alphanumeric ones
    } else if (r) {
      result = 1;
    } else {
      result = Sign(left[i].compare(right[i]));
    }
    if (result != 0) return result;
  }
  // When all shared identifiers are equal, the longer list ranks higher, so "alpha" is below
  // "alpha.1".
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

}  // namespace

int CompareSemver(std::string_view a, std::string_view b) {
  Parsed left = Parse(a);
  Parsed right = Parse(b);
  for (int i = 0; i < 3; ++i) {
    if (left.numbers[i] != right.numbers[i]) return left.numbers[i] < right.numbers[i] ? -1 : 1;
  }
  if (!left.pre && !right.pre) return 0;
  if (!right.pre) return -1;
  if (!left.pre) return 1;
  return ComparePre(*left.pre, *right.pre);
}

}  // namespace norvale::updater
