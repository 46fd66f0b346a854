/*
 * Computes six-digit time-based one-time codes. The base32 secret is decoded into the HMAC key,
 * and the number of whole 30-second steps becomes an 8-byte big-endian message. The HMAC-SHA-1 of
 * that message is then truncated to a number below one million. GenerateTOTP only supplies the
 * system clock's current time to GenerateTOTPAt.
 */
#include "auth/totp.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>

#include "util/text.hpp"

namespace norvale {
namespace {

constexpr int64_t kStepSeconds = 30;
constexpr uint32_t kDigitsModulus = 1'000'000;

Result<std::string> DecodeBase32(std::string_view text) {
  auto invalid = [] { return Fail("Decoding of secret as base32 failed."); };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Lengths that leave a partial byte cannot come from any byte string.
  switch (text.size() % 8) {
    // Eight characters carry 40 bits. Remainders 2, 4, 5 and 7 leave whole bytes plus at most 4
    // spare bits, while 1, 3 and 6 leave 5, 7 and 6 spare bits, a partial byte.
    case 1:
    case 3:
    case 6: return invalid();
    default: break;
  }
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    uint32_t value;
    if (c >= 'A' && c <= 'Z') {
      value = static_cast<uint32_t>(c - 'A');
    } else if (c >= '2' && c <= '7') {
      value = static_cast<uint32_t>(c - '2' + 26);
    } else {
      return invalid();
    }
    // The buffer keeps shifting left and may lose its high bits, but only the low bits+8 are ever
    // read, and those are always current: "ME" gives 12 then 4, 10 bits, and one byte 0x61 out.
    buffer = (buffer << 5) | value;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace

Result<std::string> GenerateTOTPAt(std::string_view secret, TimePoint at) {
  std::string compact;
  for (char c : secret) {
    if (c != ' ') compact += c;
  }
  // A blank secret gives an empty code, which MergeTOTP treats as nothing to send.
  if (compact.empty()) return std::string();
  // Upper-casing lets lower-case secrets through, since the decoder accepts only A-Z and 2-7.
  std::string key = TRY(DecodeBase32(ToUpper(compact)));

  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  // Whole steps only: 59 seconds after the epoch is step 1.
  uint64_t counter = static_cast<uint64_t>(seconds / kStepSeconds);
  std::array<uint8_t, 8> message;
  // Stored big-endian, with the most significant byte at index 0.
  for (int i = 7; i >= 0; --i) {
    message[static_cast<size_t>(i)] = static_cast<uint8_t>(counter & 0xff);
    counter >>= 8;
  }
  std::array<uint8_t, EVP_MAX_MD_SIZE> mac;
  unsigned int mac_size = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
           mac.data(), &mac_size) == nullptr ||
      mac_size < 20) {
    return Fail("totp: hmac failed");
  }
  // Dynamic truncation (RFC 4226 section 5.3).
  size_t offset = mac[mac_size - 1] & 0x0f;
  // Masking the top bit of the first byte keeps the value within 31 bits.
  uint32_t binary = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) |
                    (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                    (static_cast<uint32_t>(mac[offset + 2]) << 8) |
                    static_cast<uint32_t>(mac[offset + 3]);
  std::string code = std::to_string(binary % kDigitsModulus);
  // The remainder has at most six digits, so the pad count never goes negative: 4821 becomes
  // "004821".
  return std::string(6 - code.size(), '0') + code;
}

Result<std::string> GenerateTOTP(std::string_view secret) {
  return GenerateTOTPAt(secret, std::chrono::system_clock::now());
}

}  // namespace norvale
