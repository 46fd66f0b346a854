// Stored snapshot payloads are read back from the database, where a damaged
// or hand-edited row can hold anything. Decoding and comparing must never
// crash, and whatever decodes must survive a round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "snapshots/payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Two payloads: before and after the first NUL byte.
  size_t split = input.find('\0');
  std::string_view first = input.substr(0, split);
  std::string_view second = split == std::string_view::npos ? "" : input.substr(split + 1);

  (void)norvale::snapshots::ComputeDiff(first, second);
  (void)norvale::snapshots::ComputeDiff(second, first);
  (void)norvale::snapshots::StableSchemaHash(std::string(first));

  if (auto routes = norvale::snapshots::DecodePayload(first)) {
    std::string encoded = norvale::snapshots::EncodePayload(*routes);
    auto again = norvale::snapshots::DecodePayload(encoded);
    if (!again) std::abort();
    // Text that was not UTF-8 is replaced on encoding, so compare the
    // second round trip, which is stable.
    if (norvale::snapshots::EncodePayload(*again) != encoded) std::abort();
  }
  return 0;
}
