// The full nlohmann/json header. Headers include <nlohmann/json_fwd.hpp>;
// sources include this file (it is also in the precompiled header).
#pragma once

#include <nlohmann/json.hpp>

namespace norvale {
using Json = nlohmann::json;
}  // namespace norvale
