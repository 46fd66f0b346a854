// Reading a Laravel exception (or validation error) out of a JSON response
// body, for display.
#pragma once

#include <optional>
#include <string>

#include "core/endpoint.hpp"

namespace norvale::laravel {

inline constexpr size_t kMaxTraceFrames = 25;

// Empty for a status below 400, a body that is not a JSON object of the
// expected shape, or one that carries no message, exception or errors.
std::optional<FormattedException> FormatException(const std::string& body, int status);

}  // namespace norvale::laravel
