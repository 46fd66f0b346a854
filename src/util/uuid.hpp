#pragma once

#include <string>

namespace norvale {

// A random version-4 UUID in its 36-character lower-case form.
std::string NewUuid();

}  // namespace norvale
