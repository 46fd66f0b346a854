// Random bytes from the kernel's secure source.
#pragma once

#include <cstdint>
#include <span>

namespace norvale {

// Fills `out`; waits only while the kernel's pool is not yet seeded (early
// at boot). One system call for up to 256 bytes, and no library to start.
void SecureRandom(std::span<uint8_t> out);

}  // namespace norvale
