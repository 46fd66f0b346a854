// Building the URL of a request: a base URL joined with a path (and query)
// below it, and query parameters added by authentication.
//
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace norvale::httpclient {

// Joins `path` (which may carry "?query") below `base_url`:
// - the base is trimmed and loses its trailing "/"; empty: "empty base url";
//   unparsable: "invalid base url: <reason>";
// - a non-empty path gets a leading "/" and follows the base's path;
// - the query after the path's first "?" is used exactly as given, after
//   the base's own query (joined by "&") when it has one;
// - the path is percent-encoded: letters, digits and - . _ ~ $ & + , / : ;
//   = @ stay, every other byte (blanks, braces, "%" itself) becomes %XX, so
//   an unfilled {id} is sent as %7Bid%7D.
Result<std::string> JoinURL(std::string_view base_url, std::string_view path);

// Adds each parameter whose name the URL's query does not hold yet, then
// re-encodes the whole query in form encoding with names in ascending
// order. A URL that does not parse is returned unchanged.
std::string AppendQueryParams(const std::string& url,
                              const std::map<std::string, std::string>& params);

// Checks `text` as an absolute URL; the error reads "parse \"<url>\": <reason>".
Status ValidateUrl(const std::string& text);

// Decodes %XX escapes (and "+" as a blank when `plus_is_space`) into `out`;
// false when an escape is malformed.
bool PercentDecode(std::string_view text, bool plus_is_space, std::string& out);

}  // namespace norvale::httpclient
