/*
 * Builds the artisan failure message, cutting long output down to its tail.
 */
#include "drivers/laravel/errors.hpp"

#include <fmt/core.h>

namespace norvale::laravel {

std::string QuotedTail(std::string_view text) {
  if (text.size() <= kMaxQuotedStderr) return std::string(text);
  // For 300 bytes the cut starts at byte 60, then moves past any UTF-8 continuation bytes, so the
  // tail may run shorter than 240.
  size_t start = text.size() - kMaxQuotedStderr;
  // Never start inside a UTF-8 sequence.
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return "..." + std::string(text.substr(start));
}

std::string ArtisanFailedError::Message() const {
  return fmt::format("artisan exited with code {}: {}", exit_code, QuotedTail(stderr_text));
}

}  // namespace norvale::laravel
