// Running `php artisan route:list --json` and reading the route array out of
// whatever it printed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/laravel/php_resolver.hpp"
#include "util/context.hpp"
#include "util/json.hpp"
#include "util/process.hpp"
#include "util/result.hpp"

namespace norvale::laravel {

// One element of the listing. Unknown keys are ignored.
struct RawRoute {
  // Laravel prints "GET|HEAD"; a list of method names is read too and joined
  // with "|".
  std::string method;
  std::string uri;
  std::string name;
  std::string action;
  // As printed: an array of names, one comma-separated string, or nothing.
  Json middleware;
  std::string domain;
};

// Decodes a JSON array of routes; the error carries the decoder's message.
Result<std::vector<RawRoute>> DecodeRoutes(std::string_view text);

// The end of the JSON array that opens at `open` (a "["): brackets inside
// double-quoted strings do not count, a backslash makes the next character
// ordinary. npos when the array never closes.
size_t MatchBalancedArray(std::string_view text, size_t open);

// The text of the largest array in `output` that decodes as a non-empty
// route list; PHP notices and application echoes around it are skipped.
std::optional<std::string_view> ExtractJsonArray(std::string_view output);

// Runs the listing in `project_root` and decodes it. Errors carry the
// messages of errors.hpp. The child is killed when `ctx` ends.
Result<std::vector<RawRoute>> RunArtisanRouteList(const Context& ctx, ProcessRunner& runner,
                                                  PhpResolver& php,
                                                  const std::string& project_root);

}  // namespace norvale::laravel
