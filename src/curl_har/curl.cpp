/*
 * Reads a curl command line, as pasted from a terminal or documentation, into a CurlImport, and
 * writes a request back out as a curl command. TokenizeShell first splits the text into words by
 * shell quoting rules, bash's $'…' included. ParseCurl then classifies each option word through
 * the short-letter and long-name tables, lets ParseState gather method, headers, data pieces, form
 * fields and query additions, and finally settles method, body, content headers and URL, splitting
 * the URL with ParseUrl. FormatCurl goes the other way, quoting each word with ShellQuote.
 */
#include "curl_har/curl.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "core/http.hpp"
#include "httpclient/url.hpp"
#include "secrets/base64.hpp"
#include "util/json.hpp"
#include "util/json_fields.hpp"
#include "util/text.hpp"

namespace norvale::curl_har {

namespace {

// Word separators; CR is among them so text with Windows line ends still splits into words.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// -1 marks a non-hex character, which is where ReadHex stops.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point in one to four bytes; values past U+10FFFF and surrogate halves become
// U+FFFD first. For example 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads up to `max` hexadecimal digits at `i`; `count` says how many.
uint32_t ReadHex(std::string_view s, size_t& i, int max, int& count) {
  // At most eight digits are asked for, and eight hex digits always fit in 32 bits. On "41z" with
  // max 4 it returns 0x41 with count 2 and leaves `i` on the "z".
  uint32_t value = 0;
  count = 0;
  while (count < max && i < s.size() && HexValue(s[i]) >= 0) {
    value = value * 16 + static_cast<uint32_t>(HexValue(s[i]));
    ++i;
    ++count;
  }
  return value;
}

// A line continuation at `i` (backslash already read): LF, or CR LF as text
// pasted from Windows carries it. Returns its length, 0 when none.
size_t ContinuationAt(std::string_view s, size_t i) {
  if (i < s.size() && s[i] == '\n') return 1;
  if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') return 2;
  return 0;
}

// The body of "…" from `i` (after the opening quote); returns the index
// after the closing quote.
size_t ReadDoubleQuoted(std::string_view s, size_t i, std::string& out) {
  // Inside double quotes a backslash escapes only ", $, \, ` and a line break; before anything
  // else it stays, so "a\nb" keeps its backslash. $ and ` are copied as plain characters and
  // nothing is expanded. Without a closing quote the loop runs to the end of the input and returns
  // its size.
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\\' && i + 1 < s.size()) {
      if (size_t skip = ContinuationAt(s, i + 1)) {
        i += 1 + skip;
        continue;
      }
      char next = s[i + 1];
      // The escaped character is kept and its backslash dropped: \" gives a plain quote.
      if (next == '"' || next == '$' || next == '\\' || next == '`') {
        out += next;
        i += 2;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return i;
}

// The body of $'…' from `i` (after the opening quote), with bash's escapes.
// As in bash, a NUL ends the text; the rest up to the closing quote is read
// and dropped.
size_t ReadAnsiC(std::string_view s, size_t i, std::string& out) {
  // Once set, `ended` makes `put` drop every later character while the loop still walks on to the
  // closing quote, so the word resumes after it.
  bool ended = false;
  auto put = [&](uint32_t cp, bool as_byte) {
    if (ended) return;
    if (cp == 0) {
      ended = true;
      return;
    }
    if (as_byte) {
      out += static_cast<char>(cp & 0xFF);
    } else {
      AppendUtf8(out, cp);
    }
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'') return i + 1;
    // An ordinary character, or a backslash that is the last character of the input, is copied as
    // one byte.
    if (c != '\\' || i + 1 >= s.size()) {
      put(static_cast<unsigned char>(c), true);
      ++i;
      continue;
    }
    char e = s[i + 1];
    // Both the backslash and the escape letter are consumed here; the hex, octal and \c readers
    // below continue from the following character.
    i += 2;
    int count = 0;
    switch (e) {
      case 'a': put('\a', true); break;
      case 'b': put('\b', true); break;
      case 'e':
      case 'E': put(0x1B, true); break;
      case 'f': put('\f', true); break;
      case 'n': put('\n', true); break;
      case 'r': put('\r', true); break;
      case 't': put('\t', true); break;
      case 'v': put('\v', true); break;
      case '\\':
      case '\'':
      case '"':
      case '?': put(static_cast<unsigned char>(e), true); break;
      case 'x': {
        uint32_t v = ReadHex(s, i, 2, count);
        // "\x" followed by no hex digit stays as written, backslash and letter.
        if (count == 0) {
          put('\\', true);
          put('x', true);
        } else {
          put(v, true);
        }
        break;
      }
      case 'u':
      case 'U': {
        uint32_t v = ReadHex(s, i, e == 'u' ? 4 : 8, count);
        if (count == 0) {
          put('\\', true);
          put(static_cast<unsigned char>(e), true);
        } else {
          put(v, false);
        }
        break;
      }
      case 'c':
        if (i < s.size()) {
          char x = s[i++];
          // The next character's low five bits give the control code, so \cA and \ca are both
          // 0x01, while \c? is DEL, 0x7F.
          put(x == '?' ? 0x7F : static_cast<unsigned char>(x) & 0x1F, true);
        } else {
          put('\\', true);
          put('c', true);
        }
        break;
      default:
        // Up to three octal digits in all, the value cut to one byte: \101 is 65 ("A"), \777 is
        // 511, which becomes 0xFF; \0 is zero and ends the text.
        if (e >= '0' && e <= '7') {
          uint32_t v = static_cast<uint32_t>(e - '0');
          for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k) {
            v = v * 8 + static_cast<uint32_t>(s[i++] - '0');
          }
          put(v & 0xFF, true);
        } else {
          // Any other escape is kept with its backslash, so \q stays \q.
          put('\\', true);
          put(static_cast<unsigned char>(e), true);
        }
    }
  }
  // Without a closing quote the rest of the input belongs to the string.
  return i;
}

}  // namespace

std::vector<std::string> TokenizeShell(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  // A word exists once any of its characters or quotes has been read, so
  // '' and "" are empty words rather than nothing.
  bool started = false;
  auto finish = [&] {
    if (started) words.push_back(std::move(word));
    word.clear();
    started = false;
  };
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (IsBlank(c)) {
      finish();
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) {
        ++i;  // a backslash at the very end is dropped
      } else if (size_t skip = ContinuationAt(s, i + 1)) {
        i += 1 + skip;
      } else {
        word += s[i + 1];
        started = true;
        i += 2;
      }
    } else if (c == '\'') {
      started = true;
      size_t end = s.find('\'', i + 1);
      if (end == std::string_view::npos) end = s.size();
      word.append(s.substr(i + 1, end - i - 1));
      // With no closing quote `end` equals the size, and the min keeps `i` from stepping past it.
      i = std::min(end + 1, s.size());
    } else if (c == '"') {
      started = true;
      i = ReadDoubleQuoted(s, i + 1, word);
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '\'') {
      started = true;
      i = ReadAnsiC(s, i + 2, word);
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '"') {
      ++i;  // $"…" is a translatable "…"; without a catalogue it is "…"
    } else {
      word += c;
      started = true;
      ++i;
    }
  }
  // The last word has no blank after it, so it is flushed here.
  finish();
  return words;
}

namespace {

// ---- URLs ----------------------------------------------------------------

bool IsSchemeChar(char c, bool first) {
  // ASCII only: the first character must be a letter, later ones letters, digits, "+", "-" or ".".
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Host with optional port: a name without blanks or delimiters, or an
// [IPv6] literal; a port, when present, is digits only.
bool ValidAuthorityHost(std::string_view host) {
  // Accepts "h:80" and "[::1]:443" but not "h:8a" or "[::1]x"; a trailing colon leaves an empty
  // port, which passes because all_of holds over no characters.
  if (host.empty()) return false;
  std::string_view port;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else {
    // The last colon separates name from port.
    size_t colon = host.rfind(':');
    std::string_view name = host;
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
    }
    if (name.empty()) return false;
    for (char c : name) {
      if (std::string_view(" \"<>\\^`{|}[]:").find(c) != std::string_view::npos) return false;
    }
    std::string ignored;
    // The name must also get through PercentDecode, so a malformed percent escape rejects it.
    if (!httpclient::PercentDecode(name, false, ignored)) return false;
  }
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct UrlParts {
  std::string base_url;
  std::string path;
  std::map<std::string, std::string> query;
};

// Cuts an absolute URL as curl would read it: a URL without a scheme is
// taken as http, as curl guesses. Empty when it does not parse.
std::optional<UrlParts> ParseUrl(std::string_view url) {
  // A control character anywhere rejects the whole URL.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  std::string scheme = "http";
  std::string_view rest = url;
  size_t sep = url.find("://");
  if (sep != std::string_view::npos && sep > 0) {
    bool valid = true;
    for (size_t i = 0; i < sep; ++i) valid = valid && IsSchemeChar(url[i], i == 0);
    if (!valid) return std::nullopt;
    // The scheme is lowercased; the authority keeps its case.
    scheme = ToLower(url.substr(0, sep));
    rest = url.substr(sep + 3);
  } else if (sep == 0) {
    return std::nullopt;
  }
  // The fragment is cut before anything else, so a "?" or "/" inside it counts for nothing.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (!ValidAuthorityHost(authority)) return std::nullopt;

  std::string_view raw_path = after;
  std::string_view raw_query;
  if (size_t q = after.find('?'); q != std::string_view::npos) {
    raw_path = after.substr(0, q);
    raw_query = after.substr(q + 1);
  }
  UrlParts parts;
  parts.base_url = scheme + "://" + std::string(authority);
  if (!httpclient::PercentDecode(raw_path, false, parts.path)) return std::nullopt;

  // Form decoding of the query; a pair that does not decode (or holds a
  // ";", which is no separator) is skipped, and the first value wins.
  size_t start = 0;
  // For "a=1&&b&a=2&c;d=3" the result is a = "1" and b = "": the empty pair is skipped, a pair
  // without "=" gets an empty value, the second a is ignored by emplace and the pair holding ";"
  // is dropped.
  while (start <= raw_query.size() && !raw_query.empty()) {
    size_t amp = raw_query.find('&', start);
    std::string_view pair =
        raw_query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    if (!pair.empty() && pair.find(';') == std::string_view::npos) {
      size_t eq = pair.find('=');
      std::string name;
      std::string value;
      bool ok = httpclient::PercentDecode(pair.substr(0, eq), true, name);
      if (ok && eq != std::string_view::npos)
        ok = httpclient::PercentDecode(pair.substr(eq + 1), true, value);
      if (ok) parts.query.emplace(std::move(name), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return parts;
}

// curl's own encoding of --data-urlencode and --url-query content: unreserved
// bytes stay, a blank becomes "+", everything else %XX.
std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// "name=content" encodes the content, "=content" and "content" encode it
// all; "@file" and "name@file" name a file this reader cannot open and are
// kept as written.
std::string UrlencodeData(std::string_view value) {
  // The first "=" or "@" decides: "q=a b" gives "q=a+b", "=a b" and "a b" give "a+b", "a@b" stays
  // as written, and "x=a@b" gives "x=a%40b" because the "=" comes first.
  size_t mark = value.find_first_of("=@");
  if (mark == std::string_view::npos) return FormEncode(value);
  if (value[mark] == '@') return std::string(value);
  std::string_view name = value.substr(0, mark);
  std::string encoded = FormEncode(value.substr(mark + 1));
  return name.empty() ? encoded : std::string(name) + "=" + encoded;
}

// ---- Options -------------------------------------------------------------

enum class Opt {
  // kOtherValue options consume their value and are otherwise ignored; only the named kinds change
  // the request.
  kRequest,
  kHeader,
  kData,
  kDataUrlencode,
  kJson,
  kForm,
  kFormString,
  kUser,
  kCookie,
  kUrl,
  kUrlQuery,
  kUserAgent,
  kReferer,
  kBearer,
  kGet,
  kHead,
  kOtherValue,  // takes a value this reader has no use for
  kFlag,        // takes no value
};

// Every kind except kGet, kHead and kFlag takes the next word, or for a short option the rest of
// its word.
bool TakesValue(Opt opt) { return opt != Opt::kGet && opt != Opt::kHead && opt != Opt::kFlag; }

// Letters outside the acted-on set still say whether a value follows, so in "-o out.txt" the file
// name is consumed rather than read as the URL; letters in neither list give nothing.
std::optional<Opt> ShortOption(char c) {
  switch (c) {
    case 'X': return Opt::kRequest;
    case 'H': return Opt::kHeader;
    case 'd': return Opt::kData;
    case 'F': return Opt::kForm;
    case 'u': return Opt::kUser;
    case 'b': return Opt::kCookie;
    case 'A': return Opt::kUserAgent;
    case 'e': return Opt::kReferer;
    case 'G': return Opt::kGet;
    case 'I': return Opt::kHead;
    default: break;
  }
  if (std::string_view("cCDEKmoPQrTtUwxYyz").find(c) != std::string_view::npos) {
    return Opt::kOtherValue;
  }
  if (std::string_view("0123456aBfgijJkLlMnNOpqRsSvVZ#:h").find(c) != std::string_view::npos) {
    return Opt::kFlag;
  }
  return std::nullopt;
}

struct LongOption {
  std::string_view name;
  Opt opt;
};

// Every long option of curl 7.88/8.x that takes a value, and the ones this
// reader acts on. Options absent here take no value, except unknown ones
// (see Parse).
constexpr LongOption kLongOptions[] = {
    {"request", Opt::kRequest},
    {"header", Opt::kHeader},
    {"data", Opt::kData},
    {"data-raw", Opt::kData},
    {"data-binary", Opt::kData},
    {"data-ascii", Opt::kData},
    {"data-urlencode", Opt::kDataUrlencode},
    {"json", Opt::kJson},
    {"form", Opt::kForm},
    {"form-string", Opt::kFormString},
    {"user", Opt::kUser},
    {"cookie", Opt::kCookie},
    {"url", Opt::kUrl},
    {"url-query", Opt::kUrlQuery},
    {"user-agent", Opt::kUserAgent},
    {"referer", Opt::kReferer},
    {"oauth2-bearer", Opt::kBearer},
    {"get", Opt::kGet},
    {"head", Opt::kHead},
    {"abstract-unix-socket", Opt::kOtherValue},
    {"alt-svc", Opt::kOtherValue},
    {"aws-sigv4", Opt::kOtherValue},
    {"cacert", Opt::kOtherValue},
    {"capath", Opt::kOtherValue},
    {"cert", Opt::kOtherValue},
    {"cert-type", Opt::kOtherValue},
    {"ciphers", Opt::kOtherValue},
    {"config", Opt::kOtherValue},
    {"connect-timeout", Opt::kOtherValue},
    {"connect-to", Opt::kOtherValue},
    {"continue-at", Opt::kOtherValue},
    {"cookie-jar", Opt::kOtherValue},
    {"create-file-mode", Opt::kOtherValue},
    {"crlfile", Opt::kOtherValue},
    {"curves", Opt::kOtherValue},
    {"delegation", Opt::kOtherValue},
    {"dns-interface", Opt::kOtherValue},
    {"dns-ipv4-addr", Opt::kOtherValue},
    {"dns-ipv6-addr", Opt::kOtherValue},
    {"dns-servers", Opt::kOtherValue},
    {"doh-url", Opt::kOtherValue},
    {"dump-header", Opt::kOtherValue},
    {"egd-file", Opt::kOtherValue},
    {"engine", Opt::kOtherValue},
    {"etag-compare", Opt::kOtherValue},
    {"etag-save", Opt::kOtherValue},
    {"expect100-timeout", Opt::kOtherValue},
    {"ftp-account", Opt::kOtherValue},
    {"ftp-alternative-to-user", Opt::kOtherValue},
    {"ftp-method", Opt::kOtherValue},
    {"ftp-port", Opt::kOtherValue},
    {"ftp-ssl-ccc-mode", Opt::kOtherValue},
    {"happy-eyeballs-timeout-ms", Opt::kOtherValue},
    {"haproxy-clientip", Opt::kOtherValue},
    {"hostpubmd5", Opt::kOtherValue},
    {"hostpubsha256", Opt::kOtherValue},
    {"hsts", Opt::kOtherValue},
    {"interface", Opt::kOtherValue},
    {"keepalive-time", Opt::kOtherValue},
    {"key", Opt::kOtherValue},
    {"key-type", Opt::kOtherValue},
    {"krb", Opt::kOtherValue},
    {"libcurl", Opt::kOtherValue},
    {"limit-rate", Opt::kOtherValue},
    {"local-port", Opt::kOtherValue},
    {"login-options", Opt::kOtherValue},
    {"mail-auth", Opt::kOtherValue},
    {"mail-from", Opt::kOtherValue},
    {"mail-rcpt", Opt::kOtherValue},
    {"max-filesize", Opt::kOtherValue},
    {"max-redirs", Opt::kOtherValue},
    {"max-time", Opt::kOtherValue},
    {"netrc-file", Opt::kOtherValue},
    {"noproxy", Opt::kOtherValue},
    {"output", Opt::kOtherValue},
    {"output-dir", Opt::kOtherValue},
    {"parallel-max", Opt::kOtherValue},
    {"pass", Opt::kOtherValue},
    {"pinnedpubkey", Opt::kOtherValue},
    {"preproxy", Opt::kOtherValue},
    {"proto", Opt::kOtherValue},
    {"proto-default", Opt::kOtherValue},
    {"proto-redir", Opt::kOtherValue},
    {"proxy", Opt::kOtherValue},
    {"proxy-cacert", Opt::kOtherValue},
    {"proxy-capath", Opt::kOtherValue},
    {"proxy-cert", Opt::kOtherValue},
    {"proxy-cert-type", Opt::kOtherValue},
    {"proxy-ciphers", Opt::kOtherValue},
    {"proxy-crlfile", Opt::kOtherValue},
    {"proxy-header", Opt::kOtherValue},
    {"proxy-key", Opt::kOtherValue},
    {"proxy-key-type", Opt::kOtherValue},
    {"proxy-pass", Opt::kOtherValue},
    {"proxy-pinnedpubkey", Opt::kOtherValue},
    {"proxy-service-name", Opt::kOtherValue},
    {"proxy-tls13-ciphers", Opt::kOtherValue},
    {"proxy-tlsauthtype", Opt::kOtherValue},
    {"proxy-tlspassword", Opt::kOtherValue},
    {"proxy-tlsuser", Opt::kOtherValue},
    {"proxy-user", Opt::kOtherValue},
    {"proxy1.0", Opt::kOtherValue},
    {"pubkey", Opt::kOtherValue},
    {"quote", Opt::kOtherValue},
    {"random-file", Opt::kOtherValue},
    {"range", Opt::kOtherValue},
    {"rate", Opt::kOtherValue},
    {"request-target", Opt::kOtherValue},
    {"resolve", Opt::kOtherValue},
    {"retry", Opt::kOtherValue},
    {"retry-delay", Opt::kOtherValue},
    {"retry-max-time", Opt::kOtherValue},
    {"sasl-authzid", Opt::kOtherValue},
    {"service-name", Opt::kOtherValue},
    {"socks4", Opt::kOtherValue},
    {"socks4a", Opt::kOtherValue},
    {"socks5", Opt::kOtherValue},
    {"socks5-gssapi-service", Opt::kOtherValue},
    {"socks5-hostname", Opt::kOtherValue},
    {"speed-limit", Opt::kOtherValue},
    {"speed-time", Opt::kOtherValue},
    {"stderr", Opt::kOtherValue},
    {"telnet-option", Opt::kOtherValue},
    {"tftp-blksize", Opt::kOtherValue},
    {"time-cond", Opt::kOtherValue},
    {"tls-max", Opt::kOtherValue},
    {"tls13-ciphers", Opt::kOtherValue},
    {"tlsauthtype", Opt::kOtherValue},
    {"tlspassword", Opt::kOtherValue},
    {"tlsuser", Opt::kOtherValue},
    {"trace", Opt::kOtherValue},
    {"trace-ascii", Opt::kOtherValue},
    {"trace-config", Opt::kOtherValue},
    {"unix-socket", Opt::kOtherValue},
    {"upload-file", Opt::kOtherValue},
    {"variable", Opt::kOtherValue},
    {"write-out", Opt::kOtherValue},
};

// Long options that take no value. Any "--no-…" also takes none.
constexpr std::string_view kLongFlags[] = {
    "anyauth",
    "append",
    "basic",
    "ca-native",
    "cert-status",
    "compressed",
    "compressed-ssh",
    "create-dirs",
    "crlf",
    "digest",
    "disable",
    "disable-eprt",
    "disable-epsv",
    "disallow-username-in-url",
    "fail",
    "fail-early",
    "fail-with-body",
    "false-start",
    "ftp-create-dirs",
    "ftp-pasv",
    "ftp-pret",
    "ftp-skip-pasv-ip",
    "ftp-ssl-ccc",
    "ftp-ssl-control",
    "globoff",
    "haproxy-protocol",
    "help",
    "http0.9",
    "http1.0",
    "http1.1",
    "http2",
    "http2-prior-knowledge",
    "http3",
    "http3-only",
    "ignore-content-length",
    "include",
    "insecure",
    "ipv4",
    "ipv6",
    "junk-session-cookies",
    "list-only",
    "location",
    "location-trusted",
    "manual",
    "metalink",
    "negotiate",
    "netrc",
    "netrc-optional",
    "next",
    "ntlm",
    "ntlm-wb",
    "parallel",
    "parallel-immediate",
    "path-as-is",
    "post301",
    "post302",
    "post303",
    "progress-bar",
    "proxy-anyauth",
    "proxy-basic",
    "proxy-ca-native",
    "proxy-digest",
    "proxy-http2",
    "proxy-insecure",
    "proxy-negotiate",
    "proxy-ntlm",
    "proxy-ssl-allow-beast",
    "proxy-ssl-auto-client-cert",
    "proxy-tlsv1",
    "proxytunnel",
    "raw",
    "remote-header-name",
    "remote-name",
    "remote-name-all",
    "remote-time",
    "remove-on-error",
    "retry-all-errors",
    "retry-connrefused",
    "sasl-ir",
    "show-error",
    "silent",
    "socks5-basic",
    "socks5-gssapi",
    "socks5-gssapi-nec",
    "ssl",
    "ssl-allow-beast",
    "ssl-auto-client-cert",
    "ssl-no-revoke",
    "ssl-reqd",
    "ssl-revoke-best-effort",
    "sslv2",
    "sslv3",
    "styled-output",
    "suppress-connect-headers",
    "tcp-fastopen",
    "tcp-nodelay",
    "tftp-no-options",
    "tlsv1",
    "tlsv1.0",
    "tlsv1.1",
    "tlsv1.2",
    "tlsv1.3",
    "tr-encoding",
    "trace-time",
    "use-ascii",
    "verbose",
    "version",
    "xattr",
};

// Exact, case-sensitive lookup: value-taking names first, then the flag list, then any "no-"
// prefix, so "--no-progress-meter" counts as a flag; a name found nowhere gives nothing and
// ParseCurl guesses.
std::optional<Opt> FindLongOption(std::string_view name) {
  for (const LongOption& option : kLongOptions) {
    if (option.name == name) return option.opt;
  }
  for (std::string_view flag : kLongFlags) {
    if (flag == name) return Opt::kFlag;
  }
  if (name.starts_with("no-")) return Opt::kFlag;
  return std::nullopt;
}

// Names are compared in lower case because the map itself is case-sensitive; a "content-type"
// given with -H would otherwise be missed and a second Content-Type added.
bool HasHeaderNoCase(const std::map<std::string, std::string>& headers, std::string_view name) {
  std::string wanted = ToLower(name);
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& entry) { return ToLower(entry.first) == wanted; });
}

// The kind decides how pieces join, which content headers are added and whether -G moves a piece
// into the query; form pieces always stay in the body.
enum class DataKind { kData, kJson, kForm };

struct DataPart {
  DataKind kind;
  std::string text;
};

// Collects options in command order. A later value of one kind replaces an earlier one: a second
// -X wins, and -u and --oauth2-bearer both write Authorization, so the last given stays. Headers
// are keyed by the exact name given.
struct ParseState {
  std::optional<std::string> method;
  bool head = false;
  bool get = false;
  std::map<std::string, std::string> headers;
  std::vector<DataPart> data;
  std::vector<CurlFormField> form;
  std::vector<std::string> url_query;
  std::optional<std::string> url;

  // A line with a colon splits at the first one and both sides are trimmed, so "X-A: b:c" stores
  // "b:c"; a line with neither a colon nor the "Name;" form is ignored.
  void Header(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      // "Name;" is curl's way to send a header with an empty value.
      std::string_view name = TrimSpace(line);
      // A lone ";" is ignored, and a name holding a blank or another ";" is not a header:
      // "X-Empty;" adds X-Empty with an empty value, "a b;" adds nothing.
      if (name.size() > 1 && name.back() == ';') {
        name.remove_suffix(1);
        if (!name.empty() && name.find_first_of(" \t;") == std::string_view::npos) {
          headers[std::string(name)] = "";
        }
      }
      return;
    }
    std::string name(TrimSpace(line.substr(0, colon)));
    // A line such as ": v" has no name and is dropped.
    if (name.empty()) return;
    headers[name] = std::string(TrimSpace(line.substr(colon + 1)));
  }

  // Each -F yields two records: its raw text as a form data piece, which joins the body text, and
  // a parsed CurlFormField for the multipart list.
  void Form(std::string_view value, bool literal) {
    DataPart part{DataKind::kForm, std::string(value)};
    CurlFormField field;
    size_t eq = value.find('=');
    // Without "=" the whole value is the name and the content is empty.
    field.name = std::string(value.substr(0, eq));
    std::string_view content = eq == std::string_view::npos ? "" : value.substr(eq + 1);
    // With -F a content starting with "@" or "<" names a file: "doc=@a.pdf;type=text/plain" gives
    // name "doc" and file path "a.pdf". --form-string keeps "@a.pdf" as a plain value.
    if (!literal && (content.starts_with('@') || content.starts_with('<'))) {
      // "@path;type=…;filename=…": the path ends at the first ";".
      std::string_view path = content.substr(1);
      path = path.substr(0, path.find(';'));
      field.file_path = std::string(path);
    } else {
      field.value = std::string(content);
    }
    data.push_back(std::move(part));
    form.push_back(std::move(field));
  }

  void Apply(Opt opt, const std::string& value) {
    switch (opt) {
      // Uppercased, so -X post gives POST.
      case Opt::kRequest: method = ToUpper(value); break;
      case Opt::kHeader: Header(value); break;
      // The text goes in as written; an "@file" argument is not read.
      case Opt::kData: data.push_back({DataKind::kData, value}); break;
      // Encoded, then treated as ordinary -d data, so it is joined with "&" and gets the form
      // content type.
      case Opt::kDataUrlencode: data.push_back({DataKind::kData, UrlencodeData(value)}); break;
      case Opt::kJson: data.push_back({DataKind::kJson, value}); break;
      case Opt::kForm: Form(value, /*literal=*/false); break;
      case Opt::kFormString: Form(value, /*literal=*/true); break;
      // The whole "user:password" argument goes to Base64Encode, replacing any Authorization set
      // before.
      case Opt::kUser: headers["Authorization"] = "Basic " + Base64Encode(value); break;
      case Opt::kCookie:
        // Without "=" the value names a cookie file, not cookies.
        if (value.find('=') != std::string::npos) {
          // Several -b strings join with "; ": -b a=1 -b b=2 gives "a=1; b=2", appended to a
          // Cookie header already stored under that exact name.
          std::string& cookie = headers["Cookie"];
          cookie = cookie.empty() ? value : cookie + "; " + value;
        }
        break;
      // --url replaces any URL seen before, positional or not.
      case Opt::kUrl: url = value; break;
      case Opt::kUrlQuery:
        // A leading "+" marks already-encoded content, taken without the "+": "+a=b c" adds "a=b
        // c"; anything else is encoded as --data-urlencode would, so "q=a b" adds "q=a+b".
        url_query.push_back(value.starts_with('+') ? value.substr(1) : UrlencodeData(value));
        break;
      case Opt::kUserAgent: headers["User-Agent"] = value; break;
      case Opt::kReferer: {
        std::string_view referer = value;
        // A trailing ";auto" is dropped: "x;auto" gives "x", and ";auto" alone sets no Referer.
        if (referer.ends_with(";auto")) referer.remove_suffix(5);
        if (!referer.empty()) headers["Referer"] = std::string(referer);
        break;
      }
      case Opt::kBearer: headers["Authorization"] = "Bearer " + value; break;
      case Opt::kGet: get = true; break;
      case Opt::kHead: head = true; break;
      case Opt::kOtherValue:
      case Opt::kFlag: break;
    }
  }
};

// The first part follows a "?" and later ones an "&": "h/x?a=1" with parts b=2 and c=3 becomes
// "h/x?a=1&b=2&c=3".
std::string JoinQuery(std::string url, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += part;
  }
  return url;
}

}  // namespace

// Absent only when the command yields no words; otherwise an import comes back, with base_url,
// path and query left empty when the URL does not parse.
std::optional<CurlImport> ParseCurl(std::string_view command) {
  std::vector<std::string> words = TokenizeShell(command);
  size_t i = 0;
  // Documentation shows commands after a "$" prompt.
  if (words.size() > 1 && words[0] == "$" && ToLower(words[1]) == "curl") ++i;
  if (i >= words.size()) return std::nullopt;
  // "curl" in any case is skipped and is optional, so a line of bare options and a URL reads too.
  if (ToLower(words[i]) == "curl") ++i;

  ParseState state;
  while (i < words.size()) {
    const std::string& word = words[i];
    bool has_next = i + 1 < words.size();
    // A word that does not start with "-", or a lone "-", is positional: the first becomes the URL
    // unless one is set already, and later ones are ignored.
    if (word.size() < 2 || word[0] != '-') {
      if (!state.url) state.url = word;
      ++i;
      continue;
    }
    if (word.starts_with("--")) {
      std::optional<Opt> opt = FindLongOption(std::string_view(word).substr(2));
      if (!opt) {
        // An option unknown even to this table: assume it takes the next word
        // unless that looks like an option itself.
        i += (has_next && !words[i + 1].starts_with('-')) ? 2 : 1;
      } else if (!TakesValue(*opt)) {
        // Flags, --get and --head are applied with an empty value and use no extra word.
        state.Apply(*opt, "");
        ++i;
      } else if (has_next) {
        state.Apply(*opt, words[i + 1]);
        i += 2;
      } else {
        // A value-taking option as the last word has no value and is dropped.
        ++i;
      }
      continue;
    }
    // Short options, possibly glued together (-sSL) or to their value
    // (-XPOST, -HAccept:x). An unknown letter makes the whole word unknown.
    bool known = true;
    // The first pass checks letters up to the first value-taking one; whatever follows it is that
    // option's value and is not checked. "-sSL" is three flags, "-sXPOST" a flag then -X with
    // POST, and a word with an unlisted letter such as "-s!" is skipped.
    for (size_t k = 1; k < word.size() && known; ++k) {
      std::optional<Opt> opt = ShortOption(word[k]);
      if (!opt)
        known = false;
      else if (TakesValue(*opt))
        break;
    }
    if (!known) {
      i += (has_next && !words[i + 1].starts_with('-')) ? 2 : 1;
      continue;
    }
    // One word unless the value is the next word: "-XPOST" uses one, "-sX POST" two.
    size_t consumed = 1;
    for (size_t k = 1; k < word.size(); ++k) {
      // The first pass found every letter up to the first value-taking one, so ShortOption has a
      // value for each letter reached here.
      Opt opt = *ShortOption(word[k]);
      if (!TakesValue(opt)) {
        state.Apply(opt, "");
        continue;
      }
      if (k + 1 < word.size()) {
        state.Apply(opt, word.substr(k + 1));
      } else if (has_next) {
        state.Apply(opt, words[i + 1]);
        consumed = 2;
      }
      break;
    }
    i += consumed;
  }

  CurlImport out;
  out.headers = std::move(state.headers);
  std::string url = state.url.value_or("");

  // json is true when any --json piece is present, plain_data when any -d or --data-urlencode
  // piece is; form pieces count for neither.
  bool json = std::any_of(state.data.begin(), state.data.end(),
                          [](const DataPart& p) { return p.kind == DataKind::kJson; });
  bool plain_data = std::any_of(state.data.begin(), state.data.end(),
                                [](const DataPart& p) { return p.kind == DataKind::kData; });
  // curl joins data with "&", but --json pieces are concatenated as they are.
  std::string_view separator = json ? "" : "&";
  std::vector<std::string> query_data;
  std::string body;
  bool has_body = false;
  // With -G every -d and --json piece goes to the query instead of the body: curl -G -d a=1 -d b=2
  // h gives URL "h?a=1&b=2", no body and method GET.
  for (const DataPart& part : state.data) {
    if (state.get && part.kind != DataKind::kForm) {
      query_data.push_back(part.text);
      continue;
    }
    // Pieces join in command order: -d a=1 -d b=2 gives "a=1&b=2", while --json '{"a":' --json
    // '1}' gives {"a":1}. Any --json piece makes the separator empty for every piece.
    if (has_body) body += separator;
    body += part.text;
    has_body = true;
  }
  if (!query_data.empty()) {
    std::string joined;
    for (size_t k = 0; k < query_data.size(); ++k) joined += (k ? "&" : "") + query_data[k];
    // The -G data forms one "&"-joined part, added before the --url-query parts.
    url = JoinQuery(std::move(url), {joined});
  }
  url = JoinQuery(std::move(url), state.url_query);

  // An explicit -X wins; otherwise -I gives HEAD and everything else GET.
  out.method = state.method ? *state.method : (state.head ? "HEAD" : "GET");
  // A body turns GET into POST, whether GET was implied or given with -X GET; other methods, HEAD
  // included, are kept.
  if (has_body && out.method == "GET") out.method = "POST";
  out.body = std::move(body);
  // Form fields are handed over separately from the body text.
  out.multipart = std::move(state.form);
  // --json adds JSON Content-Type and Accept headers unless a header of that name in any case is
  // already there; a body made only of form pieces gets no Content-Type here.
  if (has_body && json) {
    if (!HasHeaderNoCase(out.headers, "Content-Type"))
      out.headers["Content-Type"] = "application/json";
    if (!HasHeaderNoCase(out.headers, "Accept")) out.headers["Accept"] = "application/json";
  } else if (has_body && plain_data && !HasHeaderNoCase(out.headers, "Content-Type")) {
    // What curl sends with -d; without it the body would go out as JSON.
    out.headers["Content-Type"] = "application/x-www-form-urlencoded";
  }

  out.url = url;
  if (!url.empty()) {
    if (std::optional<UrlParts> parts = ParseUrl(url)) {
      out.base_url = std::move(parts->base_url);
      out.path = std::move(parts->path);
      out.query = std::move(parts->query);
    }
  }
  return out;
}

// ---- Export ----------------------------------------------------------------

std::string ShellQuote(std::string_view word) {
  // Words of letters, digits and _./:=@%+,- go out bare and the empty word as ''. Any other word
  // is single-quoted, each quote inside written as '\'' (close, escaped quote, reopen): it's
  // becomes 'it'\''s'.
  if (word.empty()) return "''";
  bool safe = std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:=@%+,-").find(c) != std::string_view::npos;
  });
  if (safe) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

namespace {

// A printf format that prints `bytes` exactly: % and \ doubled, NUL and a
// leading "-" (which printf could read as an option) written as octal.
std::string PrintfFormat(std::string_view bytes) {
  // For "-a%" followed by a NUL byte the format is \055a%%\000.
  std::string out;
  for (size_t k = 0; k < bytes.size(); ++k) {
    char c = bytes[k];
    if (c == '%') {
      out += "%%";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\0') {
      out += "\\000";
    } else if (c == '-' && k == 0) {
      out += "\\055";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string FormatCurl(std::string_view method, std::string_view url,
                       const std::map<std::string, std::string>& headers, std::string_view body) {
  std::string verb = ToUpper(TrimSpace(method));
  if (verb.empty()) verb = "GET";
  std::vector<std::string> words = {"curl"};
  if (verb == "HEAD") {
    words.push_back("--head");
  } else if (verb != "GET") {
    words.push_back("-X");
    words.push_back(ShellQuote(verb));
  }
  // A URL that starts like an option would be read as one.
  if (url.starts_with('-')) words.push_back("--url");
  words.push_back(ShellQuote(url));

  std::map<std::string, std::string> sent;
  for (const auto& [name, value] : headers) {
    std::string_view trimmed = TrimSpace(name);
    // Blank names and Accept-Encoding in any case are left out; names go through
    // CanonicalHeaderName, so two spellings that give the same name collapse and the later one in
    // the input map's order wins.
    if (trimmed.empty() || ToLower(trimmed) == "accept-encoding") continue;
    sent[CanonicalHeaderName(trimmed)] = value;
  }
  // Only methods other than GET, HEAD, DELETE and OPTIONS send a body, so a DELETE body is left
  // out. Accept is added whenever no header named Accept is present, Content-Type only alongside a
  // body.
  bool body_allowed = verb != "GET" && verb != "HEAD" && verb != "DELETE" && verb != "OPTIONS";
  bool sends_body = body_allowed && !body.empty();
  if (sends_body && !sent.contains("Content-Type")) sent["Content-Type"] = "application/json";
  if (!sent.contains("Accept")) sent["Accept"] = "application/json";
  for (const auto& [name, value] : sent) {
    words.push_back("-H");
    // An empty value is written as "Name;", the form ParseState::Header reads back as an empty
    // header; headers come out in the map's byte order.
    words.push_back(ShellQuote(value.empty() ? name + ";" : name + ": " + value));
  }

  std::string prefix;
  if (sends_body) {
    // A NUL byte cannot travel inside a command-line argument, so such a body is printed by printf
    // into curl's standard input, which --data-binary @- reads.
    if (body.find('\0') == std::string_view::npos) {
      words.push_back("--data-raw");
      words.push_back(ShellQuote(body));
    } else {
      prefix = "printf " + ShellQuote(PrintfFormat(body)) + " | ";
      words.push_back("--data-binary");
      words.push_back("@-");
    }
  }
  std::string line = prefix;
  for (size_t k = 0; k < words.size(); ++k) {
    if (k) line += ' ';
    line += words[k];
  }
  return line;
}

// ---- JSON ------------------------------------------------------------------

void to_json(Json& json, const CurlFormField& value) {
  // "name" is always written; value and filePath go through WriteIfSet, under the same keys
  // from_json reads.
  json = Json{{"name", value.name}};
  WriteIfSet(json, "value", value.value);
  WriteIfSet(json, "filePath", value.file_path);
}

void from_json(const Json& json, CurlFormField& value) {
  RequireObject(json);
  // Resetting first means a key missing from the JSON leaves the default rather than whatever
  // `value` held before.
  value = CurlFormField{};
  ReadField(json, "name", value.name);
  ReadField(json, "value", value.value);
  ReadField(json, "filePath", value.file_path);
}

void to_json(Json& json, const CurlImport& value) {
  // method, url, baseURL, path and headers are always written; body, query and multipart go
  // through WriteIfSet, under the same keys from_json reads.
  json = Json{{"method", value.method},
              {"url", value.url},
              {"baseURL", value.base_url},
              {"path", value.path},
              {"headers", value.headers}};
  WriteIfSet(json, "body", value.body);
  WriteIfSet(json, "query", value.query);
  WriteIfSet(json, "multipart", value.multipart);
}

void from_json(const Json& json, CurlImport& value) {
  RequireObject(json);
  // Reset first, as for CurlFormField, so absent keys keep their defaults.
  value = CurlImport{};
  ReadField(json, "method", value.method);
  ReadField(json, "url", value.url);
  ReadField(json, "baseURL", value.base_url);
  ReadField(json, "path", value.path);
  ReadField(json, "headers", value.headers);
  ReadField(json, "body", value.body);
  ReadField(json, "query", value.query);
  ReadField(json, "multipart", value.multipart);
}

}  // namespace norvale::curl_har
