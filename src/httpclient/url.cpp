/*
 * Builds request URLs as text: a URL checked by libcurl's URL parser is cut by Split into origin,
 * path, query and fragment as written, one piece is rewritten, and Assemble joins them again.
 * JoinURL decodes the base path, appends the caller's path and escapes the result once with
 * EscapePath, while the caller's query passes through raw; AppendQueryParams decodes the existing
 * query pairs, adds missing parameters and re-encodes every pair with EscapeQueryComponent.
 * PercentDecode, used by both, reports a malformed escape so that the caller keeps that text raw
 * instead.
 */
#include "httpclient/url.hpp"

#include <curl/curl.h>

#include <optional>
#include <vector>

#include "util/handle.hpp"
#include "util/text.hpp"

namespace norvale::httpclient {

namespace {

using CurlUrl = Handle<CURLU, curl_url_cleanup>;

constexpr char kHex[] = "0123456789ABCDEF";

// ASCII letters and digits only, whatever the locale, unlike std::isalnum.
bool IsAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (IsAlnum(c) ||
        std::string_view("-._~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

// Only unreserved characters stay and a space becomes '+', so '&', '=', '+' and '%' in a name or
// value are escaped and cannot split or change a pair when it is read back with plus_is_space.
std::string EscapeQueryComponent(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

// A validated absolute URL cut into its texts as written.
struct UrlText {
  std::string origin;  // "scheme://authority"
  std::string path;    // raw (escaped) path
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

UrlText Split(std::string_view url) {
  UrlText out;
  size_t scheme_end = url.find("://");
  size_t origin_end =
      url.find_first_of("/?#", scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
  if (origin_end == std::string_view::npos) origin_end = url.size();
  out.origin = std::string(url.substr(0, origin_end));
  std::string_view rest = url.substr(origin_end);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    out.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    out.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  out.path = std::string(rest);
  return out;
}

std::string Assemble(const UrlText& url, const std::string& escaped_path) {
  std::string out = url.origin + escaped_path;
  // An empty query is dropped with its '?', but an empty fragment keeps its '#'.
  if (url.query && !url.query->empty()) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace

Status ValidateUrl(const std::string& text) {
  CurlUrl url(curl_url());
  if (!url) return Fail("out of memory");
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return Fail("parse " + Quote(text) + ": " + ToLower(curl_url_strerror(rc)));
  return Ok();
}

Result<std::string> JoinURL(std::string_view base_url, std::string_view path) {
  std::string base(TrimSpace(base_url));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return Fail("empty base url");
  if (auto valid = ValidateUrl(base); !valid) {
    return Fail(std::string("invalid base url: ").append(valid.error().message));
  }

  UrlText url = Split(base);
  std::string joined_path;
  // Decoded here so that EscapePath escapes the base path and the new path together, once; a base
  // path with a malformed escape is used raw.
  if (!PercentDecode(url.path, /*plus_is_space=*/false, joined_path)) joined_path = url.path;

  std::string_view rest = TrimSpace(path);
  std::string_view proper = rest;
  std::optional<std::string_view> query;
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    proper = rest.substr(0, question);
    query = rest.substr(question + 1);
  }
  if (!proper.empty()) {
    while (!joined_path.empty() && joined_path.back() == '/') joined_path.pop_back();
    if (proper.front() != '/') joined_path += '/';
    joined_path += proper;
  }
  if (query) {
    // The caller's query goes out exactly as typed.
    std::string combined;
    if (url.query && !url.query->empty()) {
      combined = *url.query;
      combined += '&';
    }
    combined.append(query->data(), query->size());
    url.query = std::move(combined);
  }
  return Assemble(url, EscapePath(joined_path));
}

std::string AppendQueryParams(const std::string& url,
                              const std::map<std::string, std::string>& params) {
  if (!ValidateUrl(url)) return url;
  UrlText parts = Split(url);
  std::map<std::string, std::vector<std::string>> values;
  if (parts.query) {
    std::string_view query = *parts.query;
    // Pairs are split on '&'; empty pairs are dropped, a pair without '=' gets an empty value, and
    // repeated names keep all their values in order.
    while (!query.empty()) {
      size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
      if (pair.empty()) continue;
      size_t eq = pair.find('=');
      std::string_view raw_name = pair.substr(0, eq);
      std::string_view raw_value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
      std::string name, value;
      if (!PercentDecode(raw_name, true, name)) name = raw_name;
      if (!PercentDecode(raw_value, true, value)) value = raw_value;
      values[name].push_back(value);
    }
  }
  // A parameter the request already carries wins over one of the same name.
  for (const auto& [name, value] : params) {
    if (!values.contains(name)) values[name].push_back(value);
  }
  std::string encoded;
  // std::map yields names in ascending order, so "b=2&a=1" with {c: 3} becomes "a=1&b=2&c=3".
  for (const auto& [name, list] : values) {
    for (const std::string& value : list) {
      if (!encoded.empty()) encoded += '&';
      encoded += EscapeQueryComponent(name) + "=" + EscapeQueryComponent(value);
    }
  }
  parts.query = encoded;
  return Assemble(parts, parts.path);
}

bool PercentDecode(std::string_view text, bool plus_is_space, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be present and hex: "%4" at the end or "%zz" returns false.
      int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace norvale::httpclient
