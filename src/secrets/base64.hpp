// Base64 in the standard alphabet with padding (RFC 4648 section 4), the form
// of vault texts, the vault key and Basic credentials.
#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace norvale {

std::string Base64Encode(std::string_view bytes);

// Strict: standard alphabet, padding required, no white space. Fails with
// "illegal base64 data at input byte N" at the first bad byte.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace norvale
