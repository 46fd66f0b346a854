// The scan's error messages. The user interface classifies a scan failure by
// the words "php not found", "artisan not found", "invalid json",
// "no routes", "artisan exited" and "no driver", so they must stay in them.
#pragma once

#include <string>
#include <string_view>

namespace norvale::laravel {

inline constexpr std::string_view kPhpNotFound = "php not found in PATH";
inline constexpr std::string_view kArtisanNotFound = "artisan not found in project root";
inline constexpr std::string_view kNoRoutes = "no routes returned by artisan";
inline constexpr std::string_view kInvalidJson = "invalid JSON output from artisan";
inline constexpr std::string_view kNoJsonArray = "no JSON array found in output";

// Longest output quoted in an "artisan exited" message.
inline constexpr size_t kMaxQuotedStderr = 240;

// The last 240 bytes of `text`, after "..." when it is longer: the end of
// PHP's output is where the error and its file and line are.
std::string QuotedTail(std::string_view text);

// The route listing failed: the exit status (-1 when never run) and the
// output that holds the error (standard error, else standard output),
// trimmed.
struct ArtisanFailedError {
  int exit_code = -1;
  std::string stderr_text;

  // "artisan exited with code <n>: <QuotedTail(output)>".
  std::string Message() const;
};

}  // namespace norvale::laravel
