// The one error convention of the codebase.
//
// Every fallible function returns `Result<T>`: the value, or an `Error` whose
// `message` is the exact text a caller (and in the end the user) sees.
// Wrapping an inner failure with the step that failed keeps the inner text
// intact after a ": ", so "open storage: create db dir: permission denied"
// reads from the outside in.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace norvale {

struct Error {
  std::string message;

  // Builds "step: cause", the form every wrapped failure takes. Out of line:
  // inlined into hundreds of callers, GCC 12 reports a false -Warray-bounds
  // in the string concatenation at random ones of them.
  static Error Wrap(std::string_view step, const Error& cause);
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

inline std::unexpected<Error> Wrapped(std::string_view step, const Error& cause) {
  return std::unexpected(Error::Wrap(step, cause));
}

inline Status Ok() { return {}; }

}  // namespace norvale

// Propagates the error of a Result-returning expression; yields its value.
#define NORVALE_CONCAT_INNER(a, b) a##b
#define NORVALE_CONCAT(a, b) NORVALE_CONCAT_INNER(a, b)
#define TRY(expr)                                                                       \
  ({                                                                                    \
    auto&& NORVALE_CONCAT(try_result_, __LINE__) = (expr);                              \
    if (!NORVALE_CONCAT(try_result_, __LINE__).has_value())                             \
      return std::unexpected(std::move(NORVALE_CONCAT(try_result_, __LINE__).error())); \
    std::move(NORVALE_CONCAT(try_result_, __LINE__)).value();                           \
  })

// Like TRY, but wraps the error as "step: cause".
#define TRY_WRAP(step, expr)                                                            \
  ({                                                                                    \
    auto&& NORVALE_CONCAT(try_result_, __LINE__) = (expr);                              \
    if (!NORVALE_CONCAT(try_result_, __LINE__).has_value())                             \
      return ::norvale::Wrapped((step), NORVALE_CONCAT(try_result_, __LINE__).error()); \
    std::move(NORVALE_CONCAT(try_result_, __LINE__)).value();                           \
  })
