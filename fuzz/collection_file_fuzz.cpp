// Collection files and dataset rows come from outside: the raw-text
// helpers must never read out of bounds, and every array element they cut
// out must parse to exactly the element the JSON parser sees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json.hpp"
#include "workflows/raw_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto elements = norvale::workflows::RawArrayElements(text);
  if (!elements) return 0;
  norvale::Json parsed = norvale::Json::parse(text);
  if (parsed.size() != elements->size()) std::abort();
  for (size_t i = 0; i < elements->size(); ++i) {
    if (norvale::Json::parse((*elements)[i]) != parsed[i]) std::abort();
    if (parsed[i].is_object()) {
      for (const auto& [key, value] : parsed[i].items()) {
        auto member = norvale::workflows::RawObjectMember((*elements)[i], key);
        if (!member || norvale::Json::parse(*member) != value) std::abort();
      }
    }
  }
  return 0;
}
