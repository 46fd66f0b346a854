// cURL command lines in both directions: a line pasted from a browser's
// "Copy as cURL" or from API documentation becomes a request, and a request
// becomes a line that a POSIX shell runs unchanged.
//
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace norvale::curl_har {

// Splits a command line into words the way a POSIX shell does, without any
// expansion: blanks, tabs and line breaks separate words; '…' is literal;
// "…" honours \" \$ \\ \` and backslash-newline; $'…' takes the escapes of
// bash's ANSI-C quoting (\n, \t, \xHH, \uHHHH, \nnn, ...); outside quotes a
// backslash takes the next character literally and backslash-newline joins
// lines. A quoted empty text ('' or "") is a word of its own. Unclosed
// quotes end at the end of the text.
std::vector<std::string> TokenizeShell(std::string_view text);

// One -F field: a text value, or a file to upload ("name=@path").
struct CurlFormField {
  std::string name;
  std::string value;
  std::string file_path;

  bool operator==(const CurlFormField&) const = default;
};

struct CurlImport {
  std::string method = "GET";  // upper case
  std::string url;             // as written (with -G, the data appended)
  std::string base_url;        // "scheme://host[:port]"; empty when the URL does not parse
  std::string path;            // percent-decoded; empty when the URL does not parse
  std::map<std::string, std::string> headers;
  std::string body;
  std::map<std::string, std::string> query;  // first value of each parameter
  // The -F fields as they would go into a multipart body; `body` also holds
  // them joined as name=value text for callers that know no multipart.
  std::vector<CurlFormField> multipart;
};

// Reads a curl command line. Empty when it holds no words at all. A first
// word "curl" (any case), after an optional "$" prompt, is skipped.
std::optional<CurlImport> ParseCurl(std::string_view command);

// The word itself when it holds only letters, digits and _ . / : = @ % + , -
// (nothing a shell reads specially); '' for the empty word; otherwise the
// word in single quotes, each ' inside written as '\''.
std::string ShellQuote(std::string_view word);

// A curl command line that sends what the HTTP client would send for this
// request: the method normalised (blank means GET; HEAD as --head, which
// does not wait for a body), header names canonical, Accept-Encoding left
// to the transport, the client's default Accept and Content-Type written
// out, and no body for GET, HEAD, DELETE and OPTIONS. A body holding a NUL
// byte, which no argument can carry, is fed through printf on stdin.
std::string FormatCurl(std::string_view method, std::string_view url,
                       const std::map<std::string, std::string>& headers, std::string_view body);

// JSON form (keys "method", "url", "baseURL", "path", "headers" always;
// "body", "query", "multipart" only when not empty); a field is
// {"name", "value"?, "filePath"?}.
void to_json(nlohmann::json& json, const CurlFormField& value);
void from_json(const nlohmann::json& json, CurlFormField& value);
void to_json(nlohmann::json& json, const CurlImport& value);
void from_json(const nlohmann::json& json, CurlImport& value);

}  // namespace norvale::curl_har
