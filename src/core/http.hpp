// The small HTTP vocabulary the driver contract needs without depending on
// the HTTP client: a header multimap under canonical names and the cookie
// record that login responses yield and later requests send.
//
// Thread-safety: plain values; no shared state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/clock.hpp"

namespace norvale {

// "content-type" -> "Content-Type": the first letter and every letter after
// a "-" upper case, the rest lower case. A name holding a blank or another
// byte that is not allowed in a header name is returned unchanged.
std::string CanonicalHeaderName(std::string_view name);

// Header name -> values in arrival order. Names are stored canonical, so
// lookups ignore case.
class HttpHeaders {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  // First value of the header, or "" when absent.
  std::string Get(std::string_view name) const;
  const std::vector<std::string>& Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the header with `value`.
  void Set(std::string_view name, std::string value);
  // Appends a value.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);

  bool empty() const { return map_.empty(); }
  const Map& map() const { return map_; }

 private:
  Map map_;
};

enum class SameSite { kUnset = 0, kDefault = 1, kLax = 2, kStrict = 3, kNone = 4 };

// One cookie as a Set-Cookie header defines it. Only Name and Value matter
// when it is sent back.
struct HttpCookie {
  std::string name;
  std::string value;
  bool quoted = false;
  std::string path;
  std::string domain;
  std::optional<TimePoint> expires;
  std::string raw_expires;
  int max_age = 0;  // 0: unset; negative: delete now
  bool secure = false;
  bool http_only = false;
  SameSite same_site = SameSite::kUnset;
  bool partitioned = false;
  std::string raw;
  std::vector<std::string> unparsed;
};

// Parses one Set-Cookie header value; empty when it holds no valid
// name=value pair.
std::optional<HttpCookie> ParseSetCookie(std::string_view header);
// Every Set-Cookie value of the headers that parses, in order.
std::vector<HttpCookie> ParseSetCookies(const HttpHeaders& headers);
// "name=value", quoting the value when it needs it.
std::string CookiePair(const HttpCookie& cookie);

// The stored form: an object with the keys "Name", "Value", "Quoted", "Path",
// "Domain", "Expires" (RFC 3339), "RawExpires", "MaxAge", "Secure",
// "HttpOnly", "SameSite" (0-4), "Partitioned", "Raw", "Unparsed". Reading
// matches the keys without regard to case.
void to_json(nlohmann::json& json, const HttpCookie& cookie);
void from_json(const nlohmann::json& json, HttpCookie& cookie);

// What authentication adds to one outgoing request.
struct AppliedAuth {
  std::map<std::string, std::string> headers;  // the caller's, plus what was added
  std::vector<HttpCookie> cookies;
  std::map<std::string, std::string> query;
};

}  // namespace norvale
