/*
 * Builds example values for form fields from Laravel-style validation rule texts such as "min:3"
 * or "in:a,b". Each field's rule texts are parsed into a RuleMap keyed by lower-cased word.
 * ExampleFromRules checks rule families in a fixed order of precedence and returns a value from
 * the first that decides, or nothing. AdjustToRules bends an existing value to fit string-shaping
 * rules and not_in. SatisfyCrossFieldRules then works across fields: confirmations first, then
 * arrays built from their element fields, then same/different. Every random choice comes from the
 * FakeData passed in, and dates are printed in UTC through FormatPhpDate.
 */
#include "drivers/laravel/rule_examples.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include <fmt/core.h>

#include "util/text.hpp"

namespace norvale::laravel {
namespace {

// The window used when no before/after rule narrows it; the seconds are read as UTC by timegm and
// gmtime_r.
constexpr int64_t kDefaultFrom = 946684800;  // 2000-01-01
constexpr int64_t kDefaultTo = 1924991999;   // 2030-12-31
constexpr int64_t kFutureFrom = 3786912000;  // 2090-01-01: after "today" for decades
constexpr int64_t kFutureTo = 4102444799;    // 2099-12-31
constexpr int64_t kPastFrom = 631152000;     // 1990-01-01: before "today"
constexpr int64_t kPastTo = 946684799;       // 1999-12-31
// Seconds in a day: moves an exclusive date bound by one day and rounds window edges to whole
// days.
constexpr int64_t kDay = 86400;

// One rule text split at its first colon; raw_params keeps the unsplit text, which date_format
// reads because a format may contain commas.
struct Rule {
  std::string word;                 // lower-cased
  std::vector<std::string> params;  // as written
  std::string raw_params;
};

// Parameters split as the validator does: the whole text for regex rules,
// otherwise at commas outside double quotes.
std::vector<std::string> SplitParams(std::string_view word, std::string_view text) {
  // Example: the parameter text `"a,b",c` gives the two parameters `a,b` and `c`. Quotes are
  // dropped, and a doubled quote inside quotes yields one literal quote. Regex rules keep the
  // whole text so that a comma in a pattern such as {2,4} is not split. An empty text gives one
  // empty parameter.
  std::vector<std::string> out;
  if (word == "regex" || word == "not_regex") {
    out.emplace_back(text);
    return out;
  }
  std::string current;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  out.push_back(current);
  return out;
}

// A field's rules by word, the first rule of a word kept. A field has a
// handful of rules and an example asks for dozens of words: a scan of a
// short list costs far less than a tree of strings built for each field.
class RuleMap {
 public:
  using Entry = std::pair<std::string, Rule>;

  // A linear scan; nullptr plays the part of end() so callers can keep the map idiom `it ==
  // r.end()`.
  const Entry* find(std::string_view word) const {
    for (const Entry& e : entries_) {
      if (e.first == word) return &e;
    }
    return end();
  }
  const Entry* end() const { return nullptr; }
  bool contains(std::string_view word) const { return find(word) != end(); }
  void Reserve(size_t n) { entries_.reserve(n); }
  // A word already present is ignored, so with the rules {"max:5", "max:10"} the bound is 5.
  void Add(Rule rule) {
    if (contains(rule.word)) return;
    std::string word = rule.word;
    entries_.emplace_back(std::move(word), std::move(rule));
  }

 private:
  std::vector<Entry> entries_;
};

// Each text is trimmed, and its word is the lower-cased text before the first colon. A rule
// without a colon has no parameters and an empty raw_params.
RuleMap ParseRules(const std::vector<std::string>& rules) {
  RuleMap out;
  out.Reserve(rules.size());
  for (const std::string& text : rules) {
    std::string_view t = TrimSpace(text);
    size_t colon = t.find(':');
    Rule rule;
    rule.word = ToLower(TrimSpace(t.substr(0, colon)));
    if (colon != std::string_view::npos) {
      rule.raw_params = std::string(t.substr(colon + 1));
      rule.params = SplitParams(rule.word, rule.raw_params);
    }
    out.Add(std::move(rule));
  }
  return out;
}

// The whole trimmed text must parse as a finite number: "12abc", "", "inf" and "nan" give nothing,
// while strtod accepts forms such as "1e3" (1000).
std::optional<double> Num(std::string_view text) {
  std::string s(TrimSpace(text));
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Nothing when the rule is absent, has fewer than i+1 parameters, or the parameter is not a
// number, such as "gt:other_field".
std::optional<double> Param(const RuleMap& r, const char* word, size_t i = 0) {
  auto it = r.find(word);
  if (it == r.end() || i >= it->second.params.size()) return std::nullopt;
  return Num(it->second.params[i]);
}

bool Has(const RuleMap& r, const char* word) { return r.contains(word); }

// The lower and upper bound of min/max/between/size (and gt/gte/lt/lte
// with numbers).
struct Bounds {
  std::optional<double> lo, hi, size;
};

// Later checks override earlier ones: between beats min/max, gte/lte beat between, and gt/lt beat
// gte/lte. The strict forms shift by one, so "gt:5" sets lo to 6. Size is kept apart, and callers
// give it priority.
Bounds BoundsOf(const RuleMap& r) {
  Bounds b;
  b.lo = Param(r, "min");
  b.hi = Param(r, "max");
  if (auto lo = Param(r, "between", 0)) b.lo = lo;
  if (auto hi = Param(r, "between", 1)) b.hi = hi;
  if (auto gte = Param(r, "gte")) b.lo = gte;
  if (auto lte = Param(r, "lte")) b.hi = lte;
  if (auto gt = Param(r, "gt")) b.lo = *gt + 1;
  if (auto lt = Param(r, "lt")) b.hi = *lt - 1;
  b.size = Param(r, "size");
  return b;
}

// Accepts "YYYY-MM-DD", optionally followed by a space or 'T' and "HH:MM:SS". Missing time parts
// become zero, so "2024-05-01" is midnight UTC. Words such as "today" fail the three-field minimum
// and give nothing.
std::optional<int64_t> ParseFixedDate(std::string_view text) {
  std::string s(TrimSpace(text));
  std::tm tm{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  int n = std::sscanf(s.c_str(), "%4d-%2d-%2d%*[ T]%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec);
  if (n < 3 || mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = n >= 4 ? h : 0;
  tm.tm_min = n >= 5 ? mi : 0;
  tm.tm_sec = n >= 6 ? sec : 0;
  return static_cast<int64_t>(timegm(&tm));
}

// The window of moments that before/after rules allow, at day granularity.
std::pair<int64_t, int64_t> DateWindow(const RuleMap& r) {
  // Starts from the default window and narrows it. Each fixed date raises lo or lowers hi, and an
  // exclusive bound moves one more day. For example, "after:2024-01-01" puts lo at 2024-01-02
  // 00:00 UTC. A relative parameter replaces the whole window instead, and bounds applied later in
  // call order (after, after_or_equal, before, before_or_equal) still act on the replacement.
  int64_t lo = kDefaultFrom;
  int64_t hi = kDefaultTo;
  auto bound = [&](const char* word, bool after, bool inclusive) {
    auto it = r.find(word);
    if (it == r.end() || it->second.params.empty()) return;
    std::string p = ToLower(TrimSpace(it->second.params[0]));
    if (auto fixed = ParseFixedDate(p)) {
      if (after)
        lo = std::max(lo, *fixed + (inclusive ? 0 : kDay));
      else
        hi = std::min(hi, *fixed - (inclusive ? 0 : kDay));
    } else if (after) {
      // "today", "now", "tomorrow" or another field: far enough ahead.
      lo = kFutureFrom;
      hi = kFutureTo;
    } else {
      lo = kPastFrom;
      hi = kPastTo;
    }
  };
  bound("after", true, false);
  bound("after_or_equal", true, true);
  bound("before", false, false);
  bound("before_or_equal", false, true);
  // An empty window collapses to its lower end, so IntRange always gets lo <= hi.
  if (hi < lo) hi = lo;
  return {lo, hi};
}

// Counts bytes, not characters; the min-length caller adds the continuation bytes of multibyte
// text to the target.
std::string PadTo(FakeData& faker, std::string text, size_t n) {
  while (text.size() < n) text += ToLower(faker.Letters(1));
  return text;
}

// UTF-8 aware truncation to n characters.
std::string CutTo(const std::string& text, size_t n) {
  // Counts lead bytes, those not of the form 10xxxxxx, and cuts where the (n+1)th character
  // starts, so no UTF-8 sequence is split. For example, "héllo" with n=2 gives "hé".
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == n) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

// Counts characters the same way CutTo does: every byte that is not a UTF-8 continuation byte.
size_t CharCount(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Example: "42" becomes the integer 42 for type integer. "4.5" stays a string for integer and
// becomes 4.5 for numeric. Any other type, or text that is not a number, stays a string. The 9e15
// limit keeps the value below 2^53, where a double still holds every integer exactly.
Json TypedValue(std::string_view type, const std::string& text) {
  if (type == "integer" || type == "numeric") {
    if (auto n = Num(text)) {
      if (type == "integer" && *n == std::floor(*n) && std::fabs(*n) < 9e15) {
        return static_cast<int64_t>(*n);
      }
      if (type == "numeric") return *n;
    }
  }
  return text;
}

// --- regular expressions ----------------------------------------------------

class RegexGen {
 public:
  // Walks the pattern body once with pos_ as the cursor, in recursive descent. It emits one string
  // that the pattern matches instead of matching text, and fails on constructs it does not follow.
  RegexGen(FakeData& faker, std::string_view body, bool caseless)
      : faker_(faker), p_(body), caseless_(caseless) {}

  std::optional<std::string> Run() {
    std::string out;
    // Stopping before the end fails too, for example an unmatched ")" that leaves pos_ short.
    if (!Alternation(out, 0) || pos_ != p_.size()) return std::nullopt;
    return out;
  }

 private:
  // The depth limit bounds the recursion through nested groups. Every alternative is parsed, so
  // the cursor passes it and syntax errors surface, but only the first is emitted: "cat|dog" gives
  // "cat".
  bool Alternation(std::string& out, int depth) {
    if (depth > 20) return false;
    std::string first;
    if (!Sequence(first, depth)) return false;
    bool took = false;
    while (pos_ < p_.size() && p_[pos_] == '|') {
      ++pos_;
      std::string other;
      if (!Sequence(other, depth)) return false;
      took = true;
    }
    (void)took;
    out += first;  // the first alternative always matches
    return true;
  }

  // Stops at '|' or ')', which the caller consumes. The output cap is checked before each atom.
  bool Sequence(std::string& out, int depth) {
    while (pos_ < p_.size() && p_[pos_] != '|' && p_[pos_] != ')') {
      if (out.size() > 4096) return false;
      char c = p_[pos_];
      // Anchors emit nothing.
      if (c == '^' || c == '$') {
        ++pos_;
        continue;
      }
      size_t atom_start = out.size();
      std::string atom;
      // Only plain groups and (?:...) are followed; every other "(?" form fails.
      if (c == '(') {
        ++pos_;
        if (pos_ < p_.size() && p_[pos_] == '?') {
          if (pos_ + 1 < p_.size() && p_[pos_ + 1] == ':')
            pos_ += 2;
          else
            return false;  // lookarounds, named groups
        }
        if (!Alternation(atom, depth + 1)) return false;
        if (pos_ >= p_.size() || p_[pos_] != ')') return false;
        ++pos_;
      } else if (c == '[') {
        if (!Class(atom)) return false;
      } else if (c == '\\') {
        if (!Escape(atom)) return false;
      } else if (c == '.') {
        ++pos_;
        atom = "a";
      } else if (c == '*' || c == '+' || c == '?' || c == '{') {
        return false;
      } else {
        ++pos_;
        atom = std::string(1, c);
      }
      (void)atom_start;
      // The atom is drawn once and then repeated, so "\d{3}" gives the same digit three times,
      // such as "777".
      int64_t count = 1;
      if (!Quantifier(count)) return false;
      for (int64_t i = 0; i < count; ++i) out += atom;
    }
    return true;
  }

  // ?, * and + all give one repetition. {n} and {n,m} give n. {0} and {0,0} give none, while {0,m}
  // and {0,} give one. A lower bound that is not a number or lies outside 0..256 fails.
  bool Quantifier(int64_t& count) {
    if (pos_ >= p_.size()) return true;
    char c = p_[pos_];
    if (c == '?' || c == '*' || c == '+') {
      ++pos_;
      count = 1;
    } else if (c == '{') {
      size_t close = p_.find('}', pos_);
      if (close == std::string_view::npos) return false;
      std::string inside(p_.substr(pos_ + 1, close - pos_ - 1));
      int lo = 0, hi = -1;
      size_t comma = inside.find(',');
      auto lo_num = Num(inside.substr(0, comma));
      if (!lo_num || *lo_num < 0 || *lo_num > 256) return false;
      lo = static_cast<int>(*lo_num);
      if (comma != std::string::npos) {
        auto hi_num = Num(inside.substr(comma + 1));
        hi = hi_num ? static_cast<int>(*hi_num) : -1;
      } else {
        hi = lo;
      }
      count = lo > 0 ? lo : (hi == 0 ? 0 : 1);
      pos_ = close + 1;
    } else {
      return true;
    }
    // A trailing '?' or '+' marks a lazy or possessive quantifier and changes no count.
    if (pos_ < p_.size() && (p_[pos_] == '?' || p_[pos_] == '+')) ++pos_;  // lazy, possessive
    return true;
  }

  // The set must be non-empty; the index is drawn from faker.
  char Pick(std::string_view set) {
    return set[static_cast<size_t>(faker_.IntRange(0, static_cast<int64_t>(set.size()) - 1))];
  }

  // Consumes the backslash and the character after it. Class escapes become one representative: \d
  // a random digit, \w a random lower-case letter, \s a space, \D and \W '-', and \S 'x'.
  bool Escape(std::string& atom) {
    if (pos_ + 1 >= p_.size()) return false;
    char c = p_[pos_ + 1];
    pos_ += 2;
    switch (c) {
      case 'd': atom = std::string(1, Pick("0123456789")); return true;
      case 'w': atom = std::string(1, Pick("abcdefghijklmnopqrstuvwxyz")); return true;
      case 's': atom = " "; return true;
      case 'D':
      case 'W': atom = "-"; return true;
      case 'S': atom = "x"; return true;
      case 'n': atom = "\n"; return true;
      case 't': atom = "\t"; return true;
      default:
        // An escaped letter or digit with no entry above fails. Any other escaped character stands
        // for itself, so "\." gives ".".
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
          return false;  // \b, \1, \p{..}: not followed
        }
        atom = std::string(1, c);
        return true;
    }
  }

  bool Class(std::string& atom) {
    ++pos_;  // "["
    bool negated = pos_ < p_.size() && p_[pos_] == '^';
    if (negated) ++pos_;
    std::string members;
    bool first = true;
    // `first` lets a ']' straight after '[' or '[^' be a member: "[]a]" holds ']' and 'a'.
    while (pos_ < p_.size() && (p_[pos_] != ']' || first)) {
      first = false;
      char c = p_[pos_];
      // Inside a class, \d, \w and \s add their whole sets, and any other escape adds the
      // character itself.
      if (c == '\\' && pos_ + 1 < p_.size()) {
        char e = p_[pos_ + 1];
        pos_ += 2;
        if (e == 'd')
          members += "0123456789";
        else if (e == 'w')
          members += "abcdefghijklmnopqrstuvwxyz_";
        else if (e == 's')
          members += " ";
        else
          members += e;
        continue;
      }
      // POSIX classes such as [:alpha:] fail.
      if (c == '[' && pos_ + 1 < p_.size() && p_[pos_ + 1] == ':') return false;
      // A range needs a character after '-' other than ']', so "[a-]" holds 'a' and '-'. A
      // descending range fails, and expansion stops once members reach 512.
      if (pos_ + 2 < p_.size() && p_[pos_ + 1] == '-' && p_[pos_ + 2] != ']') {
        unsigned char from = static_cast<unsigned char>(c);
        unsigned char to = static_cast<unsigned char>(p_[pos_ + 2]);
        if (to < from) return false;
        for (unsigned int x = from; x <= to && members.size() < 512; ++x) {
          members += static_cast<char>(x);
        }
        pos_ += 3;
        continue;
      }
      members += c;
      ++pos_;
    }
    if (pos_ >= p_.size()) return false;
    ++pos_;  // "]"
    // A negated class yields the first of a–z and 0–9 that is not a member. With the i flag the
    // upper-case form is checked too. If all are excluded, it fails.
    if (negated) {
      for (char c : std::string_view("abcdefghijklmnopqrstuvwxyz0123456789")) {
        bool in =
            members.find(c) != std::string::npos ||
            (caseless_ && members.find(static_cast<char>(std::toupper(c))) != std::string::npos);
        if (!in) {
          atom = std::string(1, c);
          return true;
        }
      }
      return false;
    }
    if (members.empty()) return false;
    // Prefer letters and digits over punctuation so that the text stays
    // readable.
    std::string plain;
    for (char c : members) {
      if (std::isalnum(static_cast<unsigned char>(c))) plain += c;
    }
    atom =
        std::string(1, Pick(plain.empty() ? std::string_view(members) : std::string_view(plain)));
    return true;
  }

  FakeData& faker_;
  std::string_view p_;
  bool caseless_;
  size_t pos_ = 0;
};

// A float inside [lo, hi], two decimals, never rounded outside.
double FloatIn(FakeData& faker, double lo, double hi) {
  double v = faker.FloatRange(lo, hi);
  double r = std::floor(v * 100) / 100;
  if (r < lo) r = std::ceil(lo * 100) / 100;
  if (r > hi) r = hi;
  return r;
}

}  // namespace

// Reads the time in UTC through gmtime_r and walks the format one letter at a time. Known letters
// become fields, a backslash makes the next character literal, and anything else is copied
// through. Sub-second fields are zeros and the time-zone fields always name UTC. Example: 0 with
// "D, d M Y" gives "Thu, 01 Jan 1970".
std::string FormatPhpDate(int64_t unix_seconds, std::string_view format) {
  static constexpr std::string_view kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
  static constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Midnight and noon both print 12; hour 13 prints 1.
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    switch (c) {
      case 'd': out += fmt::format("{:02}", tm.tm_mday); break;
      case 'j': out += std::to_string(tm.tm_mday); break;
      case 'D': out += kDays[tm.tm_wday].substr(0, 3); break;
      case 'l': out += kDays[tm.tm_wday]; break;
      case 'N': out += std::to_string(tm.tm_wday == 0 ? 7 : tm.tm_wday); break;
      case 'w': out += std::to_string(tm.tm_wday); break;
      case 'z': out += std::to_string(tm.tm_yday); break;
      // 11, 12 and 13 take "th"; 1, 21 and 31 take "st".
      case 'S': {
        int d = tm.tm_mday;
        out += (d % 10 == 1 && d != 11)   ? "st"
               : (d % 10 == 2 && d != 12) ? "nd"
               : (d % 10 == 3 && d != 13) ? "rd"
                                          : "th";
        break;
      }
      case 'F': out += kMonths[tm.tm_mon]; break;
      case 'M': out += kMonths[tm.tm_mon].substr(0, 3); break;
      case 'm': out += fmt::format("{:02}", tm.tm_mon + 1); break;
      case 'n': out += std::to_string(tm.tm_mon + 1); break;
      case 'Y': out += fmt::format("{:04}", tm.tm_year + 1900); break;
      case 'y': out += fmt::format("{:02}", (tm.tm_year + 1900) % 100); break;
      case 'a': out += tm.tm_hour < 12 ? "am" : "pm"; break;
      case 'A': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
      case 'g': out += std::to_string(hour12); break;
      case 'G': out += std::to_string(tm.tm_hour); break;
      case 'h': out += fmt::format("{:02}", hour12); break;
      case 'H': out += fmt::format("{:02}", tm.tm_hour); break;
      case 'i': out += fmt::format("{:02}", tm.tm_min); break;
      case 's': out += fmt::format("{:02}", tm.tm_sec); break;
      case 'u': out += "000000"; break;
      case 'v': out += "000"; break;
      case 'e':
      case 'T': out += "UTC"; break;
      case 'P': out += "+00:00"; break;
      case 'p': out += "Z"; break;
      case 'O': out += "+0000"; break;
      case 'U': out += std::to_string(unix_seconds); break;
      // Recurses with a fixed format, where the backslash keeps 'T' literal.
      case 'c': out += FormatPhpDate(unix_seconds, "Y-m-d\\TH:i:sP"); break;
      case '\\':
        if (i + 1 < format.size()) out += format[++i];
        break;
      default: out += c;
    }
  }
  return out;
}

// Reads a PHP-style delimited pattern such as "/^[a-z]+$/i". The first character is the delimiter,
// and bracket delimiters close with their partner. The last closing delimiter ends the body, and
// what follows it are flags.
std::optional<std::string> ExampleForRegex(FakeData& faker, std::string_view pattern) {
  pattern = TrimSpace(pattern);
  if (pattern.size() < 2) return std::nullopt;
  char open = pattern.front();
  char close = open == '(' ? ')' : open == '{' ? '}' : open == '[' ? ']' : open == '<' ? '>' : open;
  // Letter, digit and backslash delimiters are not accepted.
  if (std::isalnum(static_cast<unsigned char>(open)) || open == '\\') return std::nullopt;
  size_t end = pattern.rfind(close);
  // An end at 0 means the delimiter appears only at the front, as in "/abc".
  if (end == 0 || end == std::string_view::npos) return std::nullopt;
  std::string_view flags = pattern.substr(end + 1);
  // The x flag changes how whitespace in the body reads, which the walker does not follow.
  if (flags.find('x') != std::string_view::npos) return std::nullopt;
  bool caseless = flags.find('i') != std::string_view::npos;
  return RegexGen(faker, pattern.substr(1, end - 1), caseless).Run();
}

// The first rule family that applies decides the value. Nothing is returned when none does, or for
// file fields, so the caller's own value stands.
std::optional<Json> ExampleFromRules(FakeData& faker, std::string_view lower_name,
                                     std::string_view type, const std::vector<std::string>& rules) {
  (void)lower_name;
  if (rules.empty() || type == "file") return std::nullopt;
  RuleMap r = ParseRules(rules);
  if (Has(r, "accepted")) return true;
  if (Has(r, "declined")) return false;
  // A random listed value, typed for the field: "in:1,2" on an integer field gives the number 1 or
  // 2. Array fields get a one-element array, and boolean fields map "1"/"true" and "0"/"false".
  if (auto in = r.find("in"); in != r.end() && !in->second.params.empty()) {
    const std::vector<std::string>& values = in->second.params;
    std::string pick =
        values[static_cast<size_t>(faker.IntRange(0, static_cast<int64_t>(values.size()) - 1))];
    if (type == "array") return Json::array({pick});
    if (type == "boolean") {
      if (pick == "1" || pick == "true") return true;
      if (pick == "0" || pick == "false") return false;
    }
    return TypedValue(type, pick);
  }
  // The leading digit is 1–9 so that the number keeps its full length; the rest comes from
  // faker.Digits with one '#' per further digit. Example: "digits:4" could give "5031", which an
  // integer field turns into 5031. Above 18 digits the value stays a string, beyond int64 range.
  if (auto digits = Param(r, "digits"); digits && *digits >= 1 && *digits <= 64) {
    std::string text = std::to_string(faker.IntRange(1, 9)) +
                       faker.Digits(std::string(static_cast<size_t>(*digits) - 1, '#'));
    return *digits <= 18 && type == "integer" ? TypedValue(type, text) : Json(text);
  }
  // The length is drawn between the two bounds, clamped to 1..64; without an upper bound the lower
  // one is used.
  if (auto lo = Param(r, "digits_between", 0)) {
    auto hi = Param(r, "digits_between", 1);
    int64_t a = std::max<int64_t>(1, static_cast<int64_t>(*lo));
    int64_t b = std::min<int64_t>(64, static_cast<int64_t>(hi.value_or(*lo)));
    if (b < a) b = a;
    int64_t n = faker.IntRange(a, b);
    std::string text = std::to_string(faker.IntRange(1, 9)) +
                       faker.Digits(std::string(static_cast<size_t>(n) - 1, '#'));
    return n <= 18 && type == "integer" ? TypedValue(type, text) : Json(text);
  }
  // A pattern the walker cannot follow falls through to the later rules.
  if (auto re = r.find("regex"); re != r.end() && !re->second.params.empty()) {
    if (auto text = ExampleForRegex(faker, re->second.params[0])) return TypedValue(type, *text);
  }
  bool dated =
      Has(r, "before") || Has(r, "after") || Has(r, "before_or_equal") || Has(r, "after_or_equal");
  // The unsplit text is the format unless it holds a comma, in which case the first listed format
  // is used.
  if (auto df = r.find("date_format"); df != r.end() && !df->second.params.empty()) {
    auto [lo, hi] = DateWindow(r);
    return FormatPhpDate(faker.IntRange(lo, hi),
                         df->second.raw_params.find(',') == std::string::npos
                             ? df->second.raw_params
                             : df->second.params[0]);
  }
  // The window is rounded inward to whole days: lo one second after a midnight moves to the next
  // midnight, and hi moves back to its own midnight. If rounding crosses, the draw is pinned to
  // from.
  if (dated && (type == "date" || type == "string")) {
    auto [lo, hi] = DateWindow(r);
    // A whole day inside the window, printed as a date.
    int64_t from = (lo + kDay - 1) / kDay * kDay;
    int64_t to = std::max(from, hi / kDay * kDay);
    return FormatPhpDate(faker.IntRange(from / kDay, to / kDay) * kDay, "Y-m-d");
  }
  if (Has(r, "ipv6")) {
    // Addresses use the 2001:db8:: documentation prefix.
    return fmt::format("2001:db8::{:x}:{:x}", faker.IntRange(1, 0xffff), faker.IntRange(1, 0xffff));
  }
  if (Has(r, "ip") || Has(r, "ipv4")) return faker.IPv4();
  if (Has(r, "mac_address")) {
    // A first octet of 02 marks a locally administered unicast MAC address.
    return fmt::format("02:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", faker.IntRange(0, 255),
                       faker.IntRange(0, 255), faker.IntRange(0, 255), faker.IntRange(0, 255),
                       faker.IntRange(0, 255));
  }
  // The json rule asks for a string holding JSON, not a JSON object.
  if (Has(r, "json")) return std::string("{}");
  Bounds b = BoundsOf(r);
  // Size wins outright. The default ranges are 0–1000 for numeric and 0–100 for integer, or 1–9999
  // when the field name contains "id" anywhere. A missing lower bound becomes the smaller of the
  // default and hi, so "max:-5" gives -5. A missing upper bound takes the default hi, or lo when
  // lo is above it: "min:500" on an integer field gives 500, while "min:5" gives 5..100.
  if ((type == "integer" || type == "numeric") && (b.lo || b.hi || b.size)) {
    if (b.size) return type == "integer" ? Json(static_cast<int64_t>(*b.size)) : Json(*b.size);
    bool id = lower_name.find("id") != std::string_view::npos;
    double def_lo = type == "numeric" ? 0 : (id ? 1 : 0);
    double def_hi = type == "numeric" ? 1000 : (id ? 9999 : 100);
    double lo = b.lo.value_or(std::min(def_lo, b.hi.value_or(def_lo)));
    double hi = b.hi.value_or(std::max(def_hi, lo));
    if (b.lo && !b.hi && *b.lo < def_hi) hi = def_hi;
    if (hi < lo) hi = lo;
    if (type == "integer") {
      // Integer ends are rounded inward: "between:1.5,3.5" draws from 2..3.
      int64_t ilo = static_cast<int64_t>(std::ceil(lo));
      int64_t ihi = static_cast<int64_t>(std::floor(hi));
      if (ihi < ilo) ihi = ilo;
      return faker.IntRange(ilo, ihi);
    }
    return FloatIn(faker, lo, hi);
  }
  return std::nullopt;
}

Json AdjustToRules(FakeData& faker, std::string_view type, const std::vector<std::string>& rules,
                   Json value) {
  // Null values and fields without rules pass through unchanged.
  if (rules.empty() || value.is_null()) return value;
  RuleMap r = ParseRules(rules);
  // Under a string rule, numbers become their JSON text (3.5 → "3.5") and booleans become "1" or
  // "0".
  if (Has(r, "string") && (value.is_number() || value.is_boolean())) {
    value = value.is_boolean() ? std::string(value.get<bool>() ? "1" : "0") : value.dump();
  }
  // Values shaped by digits, in, regex or date_format, and numeric types, are left alone so that
  // no reshaping breaks them.
  if (value.is_string() && type != "integer" && type != "numeric" && !Has(r, "digits") &&
      !Has(r, "digits_between") && !Has(r, "in") && !Has(r, "regex") && !Has(r, "date_format")) {
    std::string text = value.get<std::string>();
    // Bytes of 0x80 and above are always kept, so multibyte UTF-8 letters survive. If nothing is
    // left, "abc" is used.
    auto filter = [&](auto keep) {
      std::string out;
      for (char c : text) {
        if (keep(static_cast<unsigned char>(c))) out += c;
      }
      text = out.empty() ? std::string("abc") : out;
    };
    if (Has(r, "alpha")) filter([](unsigned char c) { return std::isalpha(c) || c >= 0x80; });
    if (Has(r, "alpha_num")) filter([](unsigned char c) { return std::isalnum(c) || c >= 0x80; });
    if (Has(r, "alpha_dash")) {
      filter([](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c >= 0x80; });
    }
    if (Has(r, "lowercase")) text = ToLower(text);
    if (Has(r, "uppercase")) text = ToUpper(text);
    // A password rule's character classes go in front, where a length
    // bound's cut does not reach them.
    auto any = [&](auto test) {
      return std::any_of(text.begin(), text.end(),
                         [&](char c) { return test(static_cast<unsigned char>(c)) != 0; });
    };
    auto upper = [](unsigned char c) { return std::isupper(c); };
    auto lower = [](unsigned char c) { return std::islower(c); };
    auto digit = [](unsigned char c) { return std::isdigit(c); };
    auto symbol = [](unsigned char c) { return std::ispunct(c); };
    std::string missing;
    // Missing classes are prepended as markers: X upper-case, x lower-case, 7 a digit, # a symbol.
    // For example, "secret" under mixed_case and numbers becomes "X7secret".
    if (Has(r, "mixed_case") && !any(upper)) missing += 'X';
    if ((Has(r, "mixed_case") || Has(r, "letters")) && !any(lower)) missing += 'x';
    if (Has(r, "numbers") && !any(digit)) missing += '7';
    if (Has(r, "symbols") && !any(symbol)) missing += '#';
    text = missing + text;
    Bounds b = BoundsOf(r);
    bool shaped = type == "email" || type == "url" || type == "uuid" || type == "date";
    // Size pads, then cuts, to exactly that many characters.
    if (b.size && *b.size >= 0 && *b.size < 100000) {
      text = CutTo(PadTo(faker, text, static_cast<size_t>(*b.size)), static_cast<size_t>(*b.size));
    } else {
      if (b.lo && *b.lo > 0 && *b.lo < 100000 && CharCount(text) < *b.lo) {
        // The byte target adds the text's continuation bytes, so "é" (two bytes, one character)
        // under "min:3" pads to four bytes, which is three characters.
        text = PadTo(faker, text, static_cast<size_t>(*b.lo) + (text.size() - CharCount(text)));
      }
      // Email, url, uuid and date values are never cut, since a cut would break their form; min
      // still pads them.
      if (b.hi && *b.hi >= 0 && !shaped && CharCount(text) > *b.hi) {
        text = CutTo(text, static_cast<size_t>(*b.hi));
      }
    }
    // Prefixes the first listed value only when no listed prefix already matches; ends_with below
    // works the same way at the end.
    if (auto it = r.find("starts_with"); it != r.end() && !it->second.params.empty()) {
      bool ok = false;
      for (const std::string& p : it->second.params) ok = ok || text.starts_with(p);
      if (!ok) text = it->second.params[0] + text;
    }
    if (auto it = r.find("ends_with"); it != r.end() && !it->second.params.empty()) {
      bool ok = false;
      for (const std::string& p : it->second.params) ok = ok || text.ends_with(p);
      if (!ok) text += it->second.params[0];
    }
    value = text;
  }
  // Comparison is by text: strings as they are, other values in their JSON form. A clash adds 1 to
  // numbers or appends a random letter to text, for at most 8 rounds. Example: 5 under
  // "not_in:5,6" becomes 7.
  if (auto it = r.find("not_in"); it != r.end()) {
    for (int round = 0; round < 8; ++round) {
      std::string current = value.is_string() ? value.get<std::string>() : value.dump();
      bool clash = false;
      for (const std::string& p : it->second.params) clash = clash || p == current;
      if (!clash) break;
      if (value.is_number_integer())
        value = value.get<int64_t>() + 1;
      else if (value.is_number())
        value = value.get<double>() + 1;
      else
        value = current + ToLower(faker.Letters(1));
    }
  }
  return value;
}

// Three passes run in order: confirmations copy their field, arrays gather their element fields,
// and same/different adjust last, after arrays hold their final values.
void SatisfyCrossFieldRules(FakeData& faker, std::vector<InferredField>& fields) {
  auto find = [&](std::string_view name) -> InferredField* {
    for (InferredField& f : fields) {
      if (f.name == name) return &f;
    }
    return nullptr;
  };
  // A confirmation field repeats its field's value, whatever either drew
  // (before arrays take their elements' values).
  auto has_word = [](const std::vector<std::string>& rules, std::string_view word) {
    return std::any_of(rules.begin(), rules.end(), [&](const std::string& rule) {
      std::string_view t = TrimSpace(rule);
      return t.size() >= word.size() && ToLower(t.substr(0, word.size())) == word &&
             (t.size() == word.size() || t[word.size()] == ':');
    });
  };
  for (InferredField& f : fields) {
    if (!has_word(f.rules, "confirmed")) continue;
    // A "password" field with confirmed gives "password_confirmation" the same example.
    if (InferredField* confirmation = find(f.name + "_confirmation")) {
      confirmation->example = f.example;
    }
  }
  // Arrays first, deepest names first, so that an element built from
  // "items.*.tags" is in place before "items" takes its elements.
  std::vector<InferredField*> arrays;
  for (InferredField& f : fields) {
    if (f.type == "array") arrays.push_back(&f);
  }
  // Equal depths keep their input order.
  std::stable_sort(arrays.begin(), arrays.end(),
                   [](const InferredField* a, const InferredField* b) {
                     return std::count(a->name.begin(), a->name.end(), '.') >
                            std::count(b->name.begin(), b->name.end(), '.');
                   });
  for (InferredField* array : arrays) {
    std::string prefix = array->name + ".";
    std::string star = array->name + ".*";
    Json element;
    Json object = Json::object();
    bool has_keys = false;
    for (const InferredField& child : fields) {
      // Example: "items.*" sets the element directly, "items.*.name" adds a key to an object
      // element, and "items.meta" adds a key to an object standing for the array. Children without
      // an example are skipped.
      if (!child.name.starts_with(prefix) || child.example.is_null()) continue;
      std::string rest = child.name.substr(prefix.size());
      if (child.name == star) {
        element = child.example;
        continue;
      }
      Json* target = nullptr;
      if (rest.starts_with("*.")) {
        rest = rest.substr(2);
        if (!element.is_object()) element = Json::object();
        target = &element;
      } else {
        target = &object;
        has_keys = true;
      }
      // Nested keys ("a.b"); deeper wildcards are built by their own array.
      if (rest.find('*') != std::string::npos) continue;
      Json* node = target;
      size_t start = 0;
      while (true) {
        size_t dot = rest.find('.', start);
        std::string key = rest.substr(start, dot == std::string::npos ? dot : dot - start);
        if (dot == std::string::npos) {
          // The first child to set a key keeps it.
          if (!node->contains(key)) (*node)[key] = child.example;
          break;
        }
        Json& next = (*node)[key];
        if (!next.is_object()) next = Json::object();
        node = &next;
        start = dot + 1;
      }
    }
    RuleMap r = ParseRules(array->rules);
    Bounds b = BoundsOf(r);
    // Named keys without a wildcard element make the example an object instead of a list.
    if (has_keys && element.is_null()) {
      array->example = object;
      continue;
    }
    // One item when there is an element, raised to min, replaced by size, one when required and
    // still zero, lowered to max, then kept within 0..20. If the count is zero, the array keeps
    // its own example.
    int64_t count = 0;
    if (!element.is_null()) count = 1;
    if (b.lo) count = std::max<int64_t>(count, static_cast<int64_t>(*b.lo));
    if (b.size) count = static_cast<int64_t>(*b.size);
    if (count == 0 && array->required) count = 1;
    if (b.hi) count = std::min<int64_t>(count, static_cast<int64_t>(*b.hi));
    count = std::clamp<int64_t>(count, 0, 20);
    if (count == 0) continue;
    Json list = Json::array();
    for (int64_t i = 0; i < count; ++i) {
      if (!element.is_null()) {
        // Distinct elements where the rule asks for it: numbers move apart.
        Json e = element;
        // Copies are made distinct: integers 5, 6, 7; strings "x", "x1", "x2". Strings are left
        // unchanged when the "*" field has an in rule, since a suffix would take them off its
        // list.
        if (i > 0 && e.is_number_integer())
          e = e.get<int64_t>() + i;
        else if (i > 0 && e.is_string() &&
                 !Has(ParseRules(find(star) ? find(star)->rules : std::vector<std::string>{}),
                      "in")) {
          e = e.get<std::string>() + std::to_string(i);
        }
        list.push_back(e);
      } else {
        // Without an element field, each item is a random word.
        list.push_back(faker.Word());
      }
    }
    array->example = list;
  }
  for (InferredField& f : fields) {
    // same copies the other field's example. different nudges an equal value: "2" appended to
    // strings, 1 added to integers, booleans flipped; values of other types stay as they are.
    if (!has_word(f.rules, "same") && !has_word(f.rules, "different")) continue;
    RuleMap r = ParseRules(f.rules);
    if (auto it = r.find("same"); it != r.end() && !it->second.params.empty()) {
      if (InferredField* other = find(TrimSpace(it->second.params[0]))) f.example = other->example;
    }
    if (auto it = r.find("different"); it != r.end() && !it->second.params.empty()) {
      InferredField* other = find(TrimSpace(it->second.params[0]));
      if (other != nullptr && other->example == f.example) {
        if (f.example.is_string())
          f.example = f.example.get<std::string>() + "2";
        else if (f.example.is_number_integer())
          f.example = f.example.get<int64_t>() + 1;
        else if (f.example.is_boolean())
          f.example = !f.example.get<bool>();
      }
    }
  }
}

}  // namespace norvale::laravel
