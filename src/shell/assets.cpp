/*
 * Finds user-interface files compiled into the binary by request path and gives each a MIME type
 * chosen from its file suffix, falling back to a generic binary type.
 */
#include "shell/assets.hpp"

#include <span>

#include "util/embedded_file.hpp"

namespace norvale::ui_assets {
std::span<const EmbeddedFile> Files();
}  // namespace norvale::ui_assets

namespace norvale {

std::string_view MimeTypeFor(std::string_view path) {
  struct Entry {
    std::string_view suffix, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  for (const Entry& entry : kTypes) {
    // The first suffix that matches wins, so a path like "app.js.map" gets the ".map" type.
    if (path.ends_with(entry.suffix)) return entry.type;
  }
  return "application/octet-stream";
}

std::optional<Asset> FindAsset(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // After leading slashes are stripped, "/" or "///" becomes empty and maps to the index page.
  if (path.empty()) path = "index.html";
  for (const EmbeddedFile& file : ui_assets::Files()) {
    // The match is exact and case-sensitive, and the type comes from the requested path.
    if (file.path == path) return Asset{file.data, MimeTypeFor(path)};
  }
  return std::nullopt;
}

}  // namespace norvale
