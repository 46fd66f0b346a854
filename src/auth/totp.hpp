// Time-based one-time passwords (RFC 6238 over RFC 4226): HMAC-SHA-1, a
// 30-second step from the Unix epoch, 6 digits with leading zeros.
#pragma once

#include <string>
#include <string_view>

#include "util/clock.hpp"
#include "util/result.hpp"

namespace norvale {

// The code for `secret` (base32, RFC 4648 alphabet, padding optional; blanks
// are removed and case ignored) at time `at`. A secret that is empty after
// removing blanks gives "" and no error; one that is not base32 fails with
// "Decoding of secret as base32 failed.".
Result<std::string> GenerateTOTPAt(std::string_view secret, TimePoint at);

// GenerateTOTPAt for the current time.
Result<std::string> GenerateTOTP(std::string_view secret);

}  // namespace norvale
