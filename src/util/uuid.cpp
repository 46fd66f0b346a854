#include "util/uuid.hpp"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cstdint>

namespace norvale {

std::string NewUuid() {
  // OpenSSL's generator runs in user space (seeded from the kernel, reseeded
  // on its own and after a fork): a history entry per request costs no
  // system call for its ID.
  uint8_t raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    for (size_t got = 0; got < sizeof raw;) {
      ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
      if (n > 0) got += static_cast<size_t>(n);
    }
  }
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
