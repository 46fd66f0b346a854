/*
 * Turns a user-given folder into the current workspace, held under a mutex, and scans a project's
 * dotenv files for APP_URL. Open checks and normalises the path before publishing it, so Current
 * only sees a finished value. ReadDotenvAppURL tries up to three files in order and stops at the
 * first non-empty value.
 */
#include "workspace/workspace.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/json.hpp"
#include "util/text.hpp"

namespace norvale {
namespace {

// The file is read whole in binary mode. An unopenable file or a stream error answers nullopt; an
// empty file answers "".
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

std::string AppUrlIn(std::string_view content) {
  size_t start = 0;
  // Using `<=` lets a last line without a newline still be read. After that line, start becomes
  // size + 1 and the loop ends.
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = TrimSpace(content.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // Key and value are trimmed, so "APP_URL = x" matches, but "export APP_URL=x" does not.
    if (TrimSpace(line.substr(0, eq)) != "APP_URL") continue;
    std::string_view value = TrimSpace(line.substr(eq + 1));
    while (!value.empty() && (value.front() == '"' || value.front() == '\''))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    if (!value.empty()) return std::string(value);
  }
  return "";
}

}  // namespace

Result<Workspace> WorkspaceService::Open(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return Fail(std::string(kInvalidProjectPath));
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return Fail(ec.message());
  fs::file_status status = fs::status(absolute, ec);
  if (ec) return Fail("stat " + absolute.string() + ": " + ec.message());
  if (!fs::is_directory(status)) return Fail(std::string(kInvalidProjectPath));
  // Lexical clean-up only ("a/./b/" -> "a/b"); links stay as the user gave them.
  std::string clean = absolute.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  Workspace workspace{clean, fs::path(clean).filename().string()};
  // The root "/" has an empty filename, so its name falls back to the whole path.
  if (workspace.name.empty()) workspace.name = clean;
  // The lock is held only to publish the result, after all filesystem checks are done.
  std::lock_guard lock(mutex_);
  current_ = workspace;
  return workspace;
}

std::optional<Workspace> WorkspaceService::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void WorkspaceService::Close() {
  std::lock_guard lock(mutex_);
  current_.reset();
}

std::string ReadDotenvAppURL(const std::string& project_root) {
  for (const char* file : {".env", ".env.local", ".env.example"}) {
    auto content = ReadWholeFile(std::filesystem::path(project_root) / file);
    if (!content) continue;
    if (std::string url = AppUrlIn(*content); !url.empty()) return url;
  }
  return "";
}

void to_json(Json& json, const Workspace& value) {
  json = Json{{"path", value.path}, {"name", value.name}};
}

}  // namespace norvale
