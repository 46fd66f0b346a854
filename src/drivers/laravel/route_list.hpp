// Running `php artisan route:list --json` and reading the route array out of
// whatever it printed.
#pragma once

#include <chrono>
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

// The text of the largest array in `output` that decodes as a non-empty
// route list; PHP notices and application echoes around it are skipped.
// Linear in the length of `output`.
std::optional<std::string_view> ExtractJsonArray(std::string_view output);

// The scan time limit when the user has set none: long enough for a large
// application's first boot, short enough that a hung one is noticed.
inline constexpr std::chrono::milliseconds kDefaultScanTimeout{120'000};
// More than any real listing (a few MB for thousands of routes).
inline constexpr size_t kMaxRouteListOutput = size_t{32} << 20;

struct RouteListOptions {
  std::chrono::milliseconds timeout = kDefaultScanTimeout;  // zero: none of its own
  size_t max_output = kMaxRouteListOutput;
};

// Runs the listing in `project_root` and decodes it. Errors carry the
// messages of errors.hpp. The child (and its process group) is killed when
// `ctx` ends, when `options.timeout` passes, or when it prints more than
// `options.max_output`.
Result<std::vector<RawRoute>> RunArtisanRouteList(const Context& ctx, ProcessRunner& runner,
                                                  PhpResolver& php, const std::string& project_root,
                                                  const RouteListOptions& options = {});

}  // namespace norvale::laravel
