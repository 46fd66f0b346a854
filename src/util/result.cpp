/*
 * Builds the wrapped message in one allocation, sized exactly for step, ": " and cause.
 */
#include "util/result.hpp"

namespace norvale {

Error Error::Wrap(std::string_view step, const Error& cause) {
  std::string text;
  text.reserve(step.size() + 2 + cause.message.size());
  text.append(step).append(": ").append(cause.message);
  return Error{std::move(text)};
}

}  // namespace norvale
