// The HAR reader on arbitrary bytes: never a crash, and the text and the
// stream readers agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "curl_har/har.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvale::curl_har;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseHAR(text);
  std::istringstream in(text);
  auto streamed = ReadHAR(in);
  if (parsed.has_value() != streamed.has_value()) std::abort();
  if (parsed) {
    if (*parsed != *streamed) std::abort();
    norvale::Json json = *parsed;
    (void)json.dump(-1, ' ', false, norvale::Json::error_handler_t::replace);
  }
  return 0;
}
