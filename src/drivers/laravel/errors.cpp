#include "drivers/laravel/errors.hpp"

#include <fmt/core.h>

namespace norvale::laravel {

std::string ArtisanFailedError::Message() const {
  std::string quoted = stderr_text;
  if (quoted.size() > kMaxQuotedStderr) quoted = quoted.substr(0, kMaxQuotedStderr) + "...";
  return fmt::format("artisan exited with code {}: {}", exit_code, quoted);
}

}  // namespace norvale::laravel
