/*
 * Implements canonical header names, the header multimap, and Set-Cookie parsing into HttpCookie
 * records. Cookie values are validated byte by byte, and attributes are matched
 * case-insensitively. Attributes that are unknown or carry bad bytes are kept verbatim in
 * `unparsed`. CookiePair turns a record back into the pair a request sends. to_json and from_json
 * map the record to a fixed set of capitalised keys, with an unset expiry written as a zero
 * timestamp.
 */
#include "core/http.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "util/json.hpp"
#include "util/text.hpp"

namespace norvale {
namespace {

// Token bytes are printable ASCII other than the space and the separators listed below; a header
// or cookie name may only use these.
bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
    case '{':
    case '}': return false;
    default: return true;
  }
}

// Any printable ASCII byte, space included, except the double quote, ";" and backslash.
bool IsCookieValueByte(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

// Strips one pair of surrounding double quotes (when allowed) and checks
// every byte; false when the value holds a byte a cookie may not carry.
bool ParseCookieValue(std::string_view raw, bool allow_quotes, std::string& value, bool& quoted) {
  quoted = false;
  // Only a pair wrapping at least two bytes is stripped, so a lone `"` stays and then fails the
  // byte check.
  if (allow_quotes && raw.size() > 1 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
    quoted = true;
  }
  for (unsigned char c : raw) {
    if (!IsCookieValueByte(c)) return false;
  }
  value = std::string(raw);
  return true;
}

// Keeps empty pieces: "a;;b" yields "a", "", "b", and an empty line yields one empty piece.
std::vector<std::string_view> SplitSemicolons(std::string_view line) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = line.find(';', start);
    parts.push_back(line.substr(start, pos == std::string_view::npos ? pos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// "Mon, 02 Jan 2006 15:04:05 GMT" and the older "Mon, 02-Jan-2006 ..." form.
std::optional<TimePoint> ParseCookieDate(std::string_view text) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Copied so that sscanf gets a null-terminated buffer.
  std::string copy(text);
  char weekday[4] = {}, month[4] = {}, zone[8] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  int consumed = 0;
  // %n stores how many bytes were read but is not counted in the return value, so exactly 8
  // conversions mean success.
  bool ok = std::sscanf(copy.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %7s%n", weekday,
                        &day, month, &year, &hour, &minute, &second, zone, &consumed) == 8;
  if (!ok) {
    ok = std::sscanf(copy.c_str(), "%3[A-Za-z], %2d-%3[A-Za-z]-%4d %2d:%2d:%2d %7s%n", weekday,
                     &day, month, &year, &hour, &minute, &second, zone, &consumed) == 8;
  }
  // Trailing text after the zone makes the whole date invalid.
  if (!ok || static_cast<size_t>(consumed) != copy.size()) return std::nullopt;
  int month_index = -1;
  for (int i = 0; i < 12; ++i) {
    // Month names must match exactly in case: "jan" is rejected.
    if (std::string_view(kMonths[i]) == month) month_index = i;
  }
  std::string_view zone_text(zone);
  if (month_index < 0 || (zone_text != "GMT" && zone_text != "UTC")) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month_index;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, matching the GMT/UTC zone required above.
  std::time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t);
}

// Stands in the stored form for "no expiry"; from_json maps it back to an empty `expires`.
const char* kZeroTime = "0001-01-01T00:00:00Z";

}  // namespace

// Names with any non-token byte are returned untouched, so such a header is looked up only by its
// exact spelling.
std::string CanonicalHeaderName(std::string_view name) {
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Upper-case only after "-" or at the start: "x-REQUEST-id" becomes "X-Request-Id". A digit
    // resets the flag like a letter does.
    upper = c == '-';
  }
  return out;
}

std::string HttpHeaders::Get(std::string_view name) const {
  auto it = map_.find(CanonicalHeaderName(name));
  // A present header with no values also reads as "".
  if (it == map_.end() || it->second.empty()) return "";
  return it->second.front();
}

const std::vector<std::string>& HttpHeaders::Values(std::string_view name) const {
  // Static, so the returned reference stays valid for an absent name.
  static const std::vector<std::string> kNone;
  auto it = map_.find(CanonicalHeaderName(name));
  return it == map_.end() ? kNone : it->second;
}

bool HttpHeaders::Has(std::string_view name) const {
  return map_.count(CanonicalHeaderName(name)) > 0;
}

void HttpHeaders::Set(std::string_view name, std::string value) {
  map_[CanonicalHeaderName(name)] = {std::move(value)};
}

void HttpHeaders::Add(std::string_view name, std::string value) {
  map_[CanonicalHeaderName(name)].push_back(std::move(value));
}

void HttpHeaders::Del(std::string_view name) { map_.erase(CanonicalHeaderName(name)); }

std::optional<HttpCookie> ParseSetCookie(std::string_view header) {
  std::string_view line = TrimSpace(header);
  std::vector<std::string_view> parts = SplitSemicolons(line);
  // Only a blank header yields a single empty part; other empty names are caught below.
  if (parts.size() == 1 && parts[0].empty()) return std::nullopt;
  std::string_view first = TrimSpace(parts[0]);
  size_t eq = first.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = TrimSpace(first.substr(0, eq));
  if (name.empty()) return std::nullopt;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return std::nullopt;
  }
  HttpCookie cookie;
  // Only the cookie value may be quoted; attribute values are checked without unquoting.
  if (!ParseCookieValue(first.substr(eq + 1), true, cookie.value, cookie.quoted)) {
    return std::nullopt;
  }
  cookie.name = std::string(name);
  cookie.raw = std::string(line);
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view part = TrimSpace(parts[i]);
    if (part.empty()) continue;
    size_t attr_eq = part.find('=');
    // An attribute without "=" takes the whole part as its name and an empty value, as with
    // "Secure".
    std::string attr = ToLower(part.substr(0, attr_eq));
    std::string_view raw_value =
        attr_eq == std::string_view::npos ? std::string_view() : part.substr(attr_eq + 1);
    std::string value;
    bool unused_quoted = false;
    if (!ParseCookieValue(raw_value, false, value, unused_quoted)) {
      // The untrimmed original part is kept, not the trimmed one.
      cookie.unparsed.emplace_back(parts[i]);
      continue;
    }
    if (attr == "samesite") {
      std::string lower = ToLower(value);
      // Any other SameSite text, including an empty one, means kDefault.
      cookie.same_site = lower == "lax"      ? SameSite::kLax
                         : lower == "strict" ? SameSite::kStrict
                         : lower == "none"   ? SameSite::kNone
                                             : SameSite::kDefault;
    } else if (attr == "secure") {
      cookie.secure = true;
    } else if (attr == "httponly") {
      cookie.http_only = true;
    } else if (attr == "domain") {
      cookie.domain = value;
    } else if (attr == "max-age") {
      int seconds = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // Rejects non-digits, overflow, an empty value and leading zeros such as "010". A lone "0"
      // passes, and a rejected Max-Age leaves the previous value.
      if (ec != std::errc() || ptr != value.data() + value.size() || value.empty() ||
          (seconds != 0 && value[0] == '0')) {
        continue;
      }
      // Zero or negative means delete now and is stored as -1, keeping 0 for "unset": "0" becomes
      // -1, "3600" stays 3600.
      cookie.max_age = seconds <= 0 ? -1 : seconds;
    } else if (attr == "expires") {
      cookie.raw_expires = value;
      // An unparsable date keeps its text in raw_expires with no `expires`.
      cookie.expires = ParseCookieDate(value);
    } else if (attr == "path") {
      cookie.path = value;
    } else if (attr == "partitioned") {
      cookie.partitioned = true;
    } else {
      cookie.unparsed.emplace_back(parts[i]);
    }
  }
  return cookie;
}

std::vector<HttpCookie> ParseSetCookies(const HttpHeaders& headers) {
  std::vector<HttpCookie> cookies;
  // Cookies that fail to parse are skipped silently.
  for (const std::string& value : headers.Values("Set-Cookie")) {
    if (auto cookie = ParseSetCookie(value)) cookies.push_back(std::move(*cookie));
  }
  return cookies;
}

std::string CookiePair(const HttpCookie& cookie) {
  std::string value;
  for (unsigned char c : cookie.value) {
    // Bytes a cookie value may not carry are dropped, not escaped.
    if (IsCookieValueByte(c)) value += static_cast<char>(c);
  }
  // Quoted when the cookie arrived quoted or the cleaned value holds a space or comma.
  bool quote = cookie.quoted || value.find_first_of(" ,") != std::string::npos;
  std::string name;
  // CR and LF in the name become "-", so the pair cannot split a header line.
  for (char c : cookie.name) name += (c == '\n' || c == '\r') ? '-' : c;
  return name + "=" + (quote ? "\"" + value + "\"" : value);
}

void to_json(Json& json, const HttpCookie& cookie) {
  json = Json::object();
  json["Name"] = cookie.name;
  json["Value"] = cookie.value;
  json["Quoted"] = cookie.quoted;
  json["Path"] = cookie.path;
  json["Domain"] = cookie.domain;
  json["Expires"] = cookie.expires ? FormatRfc3339(*cookie.expires) : std::string(kZeroTime);
  json["RawExpires"] = cookie.raw_expires;
  json["MaxAge"] = cookie.max_age;
  json["Secure"] = cookie.secure;
  json["HttpOnly"] = cookie.http_only;
  json["SameSite"] = static_cast<int>(cookie.same_site);
  json["Partitioned"] = cookie.partitioned;
  json["Raw"] = cookie.raw;
  // No unparsed parts is stored as null, not as an empty array.
  json["Unparsed"] = cookie.unparsed.empty() ? Json(nullptr) : Json(cookie.unparsed);
}

void from_json(const Json& json, HttpCookie& cookie) {
  // Starts from defaults, so a non-object or missing keys give an empty cookie.
  cookie = HttpCookie{};
  if (!json.is_object()) return;
  // Keys match whatever their case, and a wrongly typed value is ignored. When a key repeats in
  // different cases the later one wins, except that "Unparsed" lists append.
  for (const auto& [key, value] : json.items()) {
    std::string lower = ToLower(key);
    if (lower == "name" && value.is_string()) cookie.name = value.get<std::string>();
    if (lower == "value" && value.is_string()) cookie.value = value.get<std::string>();
    if (lower == "quoted" && value.is_boolean()) cookie.quoted = value.get<bool>();
    if (lower == "path" && value.is_string()) cookie.path = value.get<std::string>();
    if (lower == "domain" && value.is_string()) cookie.domain = value.get<std::string>();
    // The zero timestamp leaves `expires` empty instead of being parsed.
    if (lower == "expires" && value.is_string() && value.get<std::string>() != kZeroTime) {
      cookie.expires = ParseDbTime(value.get<std::string>());
    }
    if (lower == "rawexpires" && value.is_string()) cookie.raw_expires = value.get<std::string>();
    if (lower == "maxage" && value.is_number_integer()) cookie.max_age = value.get<int>();
    if (lower == "secure" && value.is_boolean()) cookie.secure = value.get<bool>();
    if (lower == "httponly" && value.is_boolean()) cookie.http_only = value.get<bool>();
    if (lower == "samesite" && value.is_number_integer()) {
      int same_site = value.get<int>();
      // Values outside the enum's 0–4 range are ignored.
      if (same_site >= 0 && same_site <= 4) cookie.same_site = static_cast<SameSite>(same_site);
    }
    if (lower == "partitioned" && value.is_boolean()) cookie.partitioned = value.get<bool>();
    if (lower == "raw" && value.is_string()) cookie.raw = value.get<std::string>();
    if (lower == "unparsed" && value.is_array()) {
      for (const Json& item : value) {
        if (item.is_string()) cookie.unparsed.push_back(item.get<std::string>());
      }
    }
  }
}

}  // namespace norvale
