#include "util/uuid.hpp"

#include <uuid/uuid.h>

namespace norvale {

std::string NewUuid() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

}  // namespace norvale
