// Artisan's output, whatever a broken application prints: finding and
// decoding the route array must neither crash nor take more than linear time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/laravel/route_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto array = norvale::laravel::ExtractJsonArray(text)) {
    (void)norvale::laravel::DecodeRoutes(*array);
  }
  return 0;
}
