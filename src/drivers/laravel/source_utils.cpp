#include "drivers/laravel/source_utils.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "util/handle.hpp"
#include "util/text.hpp"

namespace norvale::laravel {
namespace {

Result<std::string> ReadWholeFile(const std::string& path) {
  Handle<std::FILE, &std::fclose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail("read " + path + ": " + std::strerror(errno));
  std::string content;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0) content.append(buf, n);
  if (std::ferror(file.get())) return Fail("read " + path + ": read error");
  return content;
}

std::optional<std::string_view> MatchBlock(std::string_view text, size_t pos, char open,
                                           char close) {
  if (pos == 0 || pos > text.size() || text[pos - 1] != open) return std::nullopt;
  int depth = 1;
  char quote = 0;
  for (size_t i = pos; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == open) {
      ++depth;
    } else if (c == close) {
      if (depth == 1) return text.substr(pos, i - pos);
      --depth;
    }
  }
  return std::nullopt;
}

// The part of a method expression before the name, shared by both forms.
constexpr std::string_view kMethodPrefix =
    R"((?:public|protected|private)\s+(?:static\s+)?function\s+)";

}  // namespace

RE2::Options QuietRe2Options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

std::string HandlerClass(std::string_view handler) {
  return std::string(TrimSpace(handler.substr(0, handler.find('@'))));
}

std::string HandlerMethod(std::string_view handler) {
  size_t at = handler.rfind('@');
  if (at == std::string_view::npos || at == 0) return "__invoke";
  std::string method(TrimSpace(handler.substr(at + 1)));
  return method.empty() ? "__invoke" : method;
}

std::optional<std::string> ClassToProjectPath(std::string_view project_root,
                                              std::string_view class_name) {
  std::string name(class_name);
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  size_t start = name.find_first_not_of('\\');
  if (start == std::string::npos) return std::nullopt;
  std::vector<std::string> segments;
  size_t pos = start;
  while (true) {
    size_t next = name.find('\\', pos);
    segments.push_back(name.substr(pos, next == std::string::npos ? next : next - pos));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  if (segments.size() < 2) return std::nullopt;
  if (ToLower(segments.front()) == "app") segments.erase(segments.begin());
  std::string relative;
  for (const std::string& segment : segments) {
    // PHP class names never hold these; refusing them keeps a crafted
    // handler from naming a file outside the project's app folder.
    if (segment == "." || segment == "..") return std::nullopt;
    if (!relative.empty()) relative += '/';
    relative += segment;
  }
  return (std::filesystem::path(project_root) / "app" / (relative + ".php")).string();
}

std::optional<std::string_view> ExtractArrayLiteral(std::string_view text, size_t pos) {
  return MatchBlock(text, pos, '[', ']');
}

std::optional<std::string_view> ExtractBraceBlock(std::string_view text, size_t pos) {
  return MatchBlock(text, pos, '{', '}');
}

SourceCache::SourceCache(std::string project_root) : project_root_(std::move(project_root)) {}

Result<std::string_view> SourceCache::Read(const std::string& path) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    ++files_read_;
    it = files_.emplace(path, ReadWholeFile(path)).first;
  }
  if (!it->second) return std::unexpected(it->second.error());
  return std::string_view(*it->second);
}

bool SourceCache::Exists(const std::string& path) {
  auto it = exists_.find(path);
  if (it != exists_.end()) return it->second;
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec) && !ec;
  exists_.emplace(path, exists);
  return exists;
}

Result<std::string> SourceCache::ResolveControllerFile(std::string_view handler) {
  std::string class_name = HandlerClass(handler);
  if (class_name.empty()) return Fail(std::string(kControllerFileNotFound));
  std::optional<std::string> path = ClassToProjectPath(project_root_, class_name);
  if (!path || !Exists(*path)) return Fail(std::string(kControllerFileNotFound));
  return *path;
}

const SourceCache::MethodPatterns& SourceCache::PatternsFor(const std::string& method) {
  auto it = methods_.find(method);
  if (it != methods_.end()) return it->second;
  std::string quoted = RE2::QuoteMeta(method);
  std::string prefix = std::string(kMethodPrefix) + quoted;
  MethodPatterns patterns{
      std::make_unique<RE2>(prefix + R"(\s*\(([^)]*)\))", QuietRe2Options()),
      std::make_unique<RE2>(prefix + R"(\s*\([^)]*\)\s*(?::\s*[^\{]+)?)", QuietRe2Options()),
  };
  return methods_.emplace(method, std::move(patterns)).first->second;
}

const RE2& SourceCache::MethodSignature(const std::string& method) {
  return *PatternsFor(method).signature;
}

const RE2& SourceCache::MethodHead(const std::string& method) {
  return *PatternsFor(method).head;
}

std::optional<std::string_view> SourceCache::ExtractMethodBody(std::string_view text,
                                                               const std::string& method) {
  const RE2& head = MethodHead(method);
  if (!head.ok()) return std::nullopt;
  re2::StringPiece match;
  if (!head.Match(text, 0, text.size(), RE2::UNANCHORED, &match, 1)) return std::nullopt;
  size_t end = static_cast<size_t>(match.data() - text.data()) + match.size();
  size_t brace = text.find('{', end);
  if (brace == std::string_view::npos) return std::nullopt;
  return ExtractBraceBlock(text, brace + 1);
}

}  // namespace norvale::laravel
