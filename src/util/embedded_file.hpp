#pragma once

#include <span>
#include <string_view>

namespace norvale {

// A file compiled into the binary: its path relative to the embedded folder.
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

}  // namespace norvale
