// JSON from outside: whatever the bounded parse accepts must survive a copy,
// a dump with replacement and the integer check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/json_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = norvale::ParseJson(text, 64);
  if (parsed) {
    norvale::Json copy = *parsed;
    (void)norvale::DumpJson(copy);
    (void)norvale::JsonInteger(copy);
  }
  return 0;
}
