#include "util/uuid.hpp"

#include <cstdint>

#include "util/random.hpp"

namespace norvale {

std::string NewUuid() {
  // From the kernel: a system call of about a microsecond, where a user-space
  // generator would first cost a process that makes one ID the start-up of
  // the crypto library.
  uint8_t raw[16];
  SecureRandom(raw);
  raw[6] = static_cast<uint8_t>((raw[6] & 0x0f) | 0x40);  // version 4
  raw[8] = static_cast<uint8_t>((raw[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[raw[i] >> 4];
    text += kHex[raw[i] & 0x0f];
  }
  return text;
}

}  // namespace norvale
