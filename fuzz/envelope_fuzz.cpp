// The envelope reader on arbitrary bytes: it must answer a fixed error or
// the plain bytes, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "secrets/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // Counts the reader accepts but that would make each run take seconds are
  // lowered; zero and counts above the limit stay, they are refused at once.
  if (input.size() >= 12) {
    uint32_t count = (uint32_t{data[8]} << 24) | (uint32_t{data[9]} << 16) |
                     (uint32_t{data[10]} << 8) | data[11];
    if (count > 1000 && count <= norvale::kEnvelopeMaxIterations) {
      input[8] = input[9] = 0;
      input[10] = 0x03;
      input[11] = static_cast<char>(0xE8);
    }
  }
  (void)norvale::UnwrapWithPassphrase(input, "fuzz");
  return 0;
}
