#include "core/redact.hpp"

#include <algorithm>

#include "util/json.hpp"
#include "util/json_io.hpp"

namespace norvale {
namespace {

void ReplaceAll(std::string& text, const std::string& from) {
  if (from.empty()) return;
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + kRedacted.size())) {
    text.replace(pos, from.size(), kRedacted);
  }
}

// How a value is percent-encoded inside a URL or a form. A form value and
// a query component encode everything but unreserved characters (a space
// as "+" or "%20"); a path keeps the characters a path may hold as they
// are ("/", "&", "=", ...), which is how a value typed into the path goes
// out, and comes back when a server echoes the request.
enum class Encoding { kFormPlus, kComponent, kPath };

std::string PercentEncoded(std::string_view text, Encoding encoding) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kPathChars = "$&+,/:;=@";
  const bool plus_for_space = encoding == Encoding::kFormPlus;
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' ||
        (encoding == Encoding::kPath &&
         kPathChars.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && plus_for_space) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string JsonEscaped(const std::string& text) {
  std::string quoted = DumpJson(Json(text));
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::string RedactSecrets(std::string_view text, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const std::string& secret : secrets) {
    if (secret.size() < kMinRedactedLength) continue;
    ReplaceAll(out, secret);
    ReplaceAll(out, PercentEncoded(secret, Encoding::kFormPlus));
    ReplaceAll(out, PercentEncoded(secret, Encoding::kComponent));
    ReplaceAll(out, PercentEncoded(secret, Encoding::kPath));
    ReplaceAll(out, JsonEscaped(secret));
  }
  return out;
}

}  // namespace norvale
