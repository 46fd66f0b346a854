// The user-interface files compiled into the binary.
#pragma once

#include <optional>
#include <string_view>

namespace norvale {

struct Asset {
  std::string_view data;
  std::string_view mime_type;
};

// Looks up "/index.html", "/assets/x.js"...; "/" and "" mean the index page.
std::optional<Asset> FindAsset(std::string_view path);
std::string_view MimeTypeFor(std::string_view path);

}  // namespace norvale
