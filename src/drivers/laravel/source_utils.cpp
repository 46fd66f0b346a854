/*
 * Locates, reads and caches the PHP sources that schema inference needs. Handler strings are split
 * into a class and a method. Class names map to candidate files through composer.json PSR-4 roots
 * (longest prefix first), then the app folder, then the project root. SourceCache memoises file
 * text, existence checks, parses, candidate lists and controller files by path or name, so within
 * one cache each path is read at most once. ProjectClasses answers class lookups for the PHP
 * evaluator through that same cache. Segments "", "." and "..", and composer folders that are
 * absolute, hold backslashes or contain "..", are refused.
 */
#include "drivers/laravel/source_utils.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "drivers/laravel/php/parser.hpp"
#include "util/handle.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace norvale::laravel {
namespace {

// Reads in 64 KiB chunks and stops once the text passes php::kMaxSourceBytes, so the result can
// run up to one chunk past that limit. The Handle closes the file on every return path.
Result<std::string> ReadWholeFile(const std::string& path) {
  Handle<std::FILE, &std::fclose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail("read " + path + ": " + std::strerror(errno));
  std::string content;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0) {
    content.append(buf, n);
    // A file larger than the parser reads is of no use: stop early.
    if (content.size() > php::kMaxSourceBytes) break;
  }
  // fread returns 0 both at end of file and on error, and ferror tells the two apart.
  if (std::ferror(file.get())) return Fail("read " + path + ": read error");
  return content;
}

// Turns '/' into '\', skips leading backslashes and splits on every backslash. Empty segments are
// kept: "\App\Http\X" gives ["App", "Http", "X"], "A\\B" gives ["A", "", "B"], and a string of
// only backslashes gives nothing.
std::vector<std::string> SplitClass(std::string_view class_name) {
  std::string name(class_name);
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  std::vector<std::string> segments;
  size_t start = name.find_first_not_of('\\');
  if (start == std::string::npos) return segments;
  size_t pos = start;
  while (true) {
    size_t next = name.find('\\', pos);
    // When no backslash follows, substr(pos, npos) takes the rest of the name.
    segments.push_back(name.substr(pos, next == std::string::npos ? next : next - pos));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return segments;
}

// PHP class names never hold these; refusing them keeps a crafted name from
// reaching a file outside the folder it maps to.
bool SafeSegments(const std::vector<std::string>& segments) {
  for (const std::string& s : segments) {
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

// An empty folder means the project root itself and is accepted.
bool SafeRelativeFolder(std::string_view folder) {
  if (folder.empty()) return true;
  if (folder.front() == '/' || folder.find('\\') != std::string_view::npos) return false;
  std::filesystem::path p{std::string(folder)};
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

// Options that keep RE2 from logging patterns it fails to compile.
RE2::Options QuietRe2Options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

// Everything before the first '@', trimmed; the whole string when there is no '@'.
std::string HandlerClass(std::string_view handler) {
  return std::string(TrimSpace(handler.substr(0, handler.find('@'))));
}

// Uses the last '@'. "App\X@store" gives "store", while "App\X", "@x" and "App\X@ " all give
// "__invoke".
std::string HandlerMethod(std::string_view handler) {
  size_t at = handler.rfind('@');
  if (at == std::string_view::npos || at == 0) return "__invoke";
  std::string method(TrimSpace(handler.substr(at + 1)));
  return method.empty() ? "__invoke" : method;
}

std::optional<std::string> ClassToProjectPath(std::string_view project_root,
                                              std::string_view class_name) {
  std::vector<std::string> segments = SplitClass(class_name);
  // A single-segment name such as "User" has no app path.
  if (segments.size() < 2) return std::nullopt;
  // The leading "App" (any case) is dropped because "app" is joined below: "App\Models\User" gives
  // root/app/Models/User.php.
  if (ToLower(segments.front()) == "app") segments.erase(segments.begin());
  std::string relative;
  for (const std::string& segment : segments) {
    if (segment == "." || segment == "..") return std::nullopt;
    if (!relative.empty()) relative += '/';
    relative += segment;
  }
  return (std::filesystem::path(project_root) / "app" / (relative + ".php")).string();
}

// Malformed JSON parses to a discarded value that is not an object, so the result is empty.
// Entries from "autoload" come before "autoload-dev" ones until the sort below.
std::vector<std::pair<std::string, std::string>> ReadPsr4Roots(std::string_view composer_json) {
  std::vector<std::pair<std::string, std::string>> roots;
  Json json = Json::parse(composer_json, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return roots;
  for (const char* section : {"autoload", "autoload-dev"}) {
    auto autoload = json.find(section);
    if (autoload == json.end() || !autoload->is_object()) continue;
    auto psr4 = autoload->find("psr-4");
    if (psr4 == autoload->end() || !psr4->is_object()) continue;
    for (auto& [prefix, dirs] : psr4->items()) {
      std::string p = prefix;
      while (!p.empty() && p.front() == '\\') p.erase(0, 1);
      if (!p.empty() && p.back() != '\\') p += '\\';
      std::vector<std::string> folders;
      // A folder entry may be one string or an array of strings; anything else is ignored.
      if (dirs.is_string()) folders.push_back(dirs.get<std::string>());
      if (dirs.is_array()) {
        for (const Json& d : dirs) {
          if (d.is_string()) folders.push_back(d.get<std::string>());
        }
      }
      for (std::string folder : folders) {
        while (folder.starts_with("./")) folder.erase(0, 2);
        if (!SafeRelativeFolder(folder)) continue;
        roots.emplace_back(p, folder);
      }
    }
  }
  // Longest prefix first, so "App\Models\" is tried before "App\". The stable sort keeps composer
  // order among prefixes of equal length.
  std::stable_sort(roots.begin(), roots.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return roots;
}

// Compares lower-cased names and ignores a leading backslash on the query. The pointer refers into
// file.classes.
const php::ClassDecl* FindClassIn(const php::ParsedFile& file, std::string_view fqcn) {
  std::string want = ToLower(fqcn);
  if (!want.empty() && want.front() == '\\') want.erase(0, 1);
  for (const php::ClassDecl& decl : file.classes) {
    if (ToLower(decl.fqcn) == want) return &decl;
  }
  return nullptr;
}

// Classes by fully qualified name, found through the candidate files.
class SourceCache::ProjectClasses final : public php::ClassSource {
 public:
  explicit ProjectClasses(SourceCache& cache) : cache_(cache) {}

  // Misses are memoised as nullptr too, so a class that no candidate file declares is searched for
  // only once.
  const php::ClassDecl* FindClass(std::string_view fqcn) override {
    std::string key = ToLower(fqcn);
    if (!key.empty() && key.front() == '\\') key.erase(0, 1);
    auto it = found_.find(key);
    if (it != found_.end()) return it->second;
    const php::ClassDecl* decl = nullptr;
    // File names keep the class name's case; lookups do not care.
    std::string name(fqcn);
    if (!name.empty() && name.front() == '\\') name.erase(0, 1);
    // Candidate paths are built from the original-case name, because files on case-sensitive file
    // systems keep the class name's case.
    for (const std::string& path : cache_.ClassFileCandidates(name)) {
      if (!cache_.Exists(path)) continue;
      const php::ParsedFile* file = cache_.Parse(path);
      if (file == nullptr) continue;
      decl = FindClassIn(*file, key);
      if (decl != nullptr) break;
    }
    found_.emplace(std::move(key), decl);
    return decl;
  }

 private:
  SourceCache& cache_;
  std::map<std::string, const php::ClassDecl*, std::less<>> found_;
};

SourceCache::SourceCache(std::string project_root) : project_root_(std::move(project_root)) {}
SourceCache::~SourceCache() = default;

// Failures are cached as well, so a missing or unreadable path is not retried, and files_read_
// counts only real reads. The view points into a string owned by the map entry and stays valid
// while the cache lives.
Result<std::string_view> SourceCache::Read(const std::string& path) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    ++files_read_;
    Result<std::string> text = ReadWholeFile(path);
    Result<std::shared_ptr<const std::string>> kept =
        text ? Result<std::shared_ptr<const std::string>>(
                   std::make_shared<const std::string>(std::move(*text)))
             : std::unexpected(text.error());
    it = files_.emplace(path, std::move(kept)).first;
  }
  if (!it->second) return std::unexpected(it->second.error());
  return std::string_view(**it->second);
}

bool SourceCache::Exists(const std::string& path) {
  auto it = exists_.find(path);
  if (it != exists_.end()) return it->second;
  std::error_code ec;
  // The error_code overload does not throw; a check that fails counts as absent.
  bool exists = std::filesystem::is_regular_file(path, ec) && !ec;
  exists_.emplace(path, exists);
  return exists;
}

// A path that cannot be read is cached with a null parse, and every later call returns null.
const php::ParsedFile* SourceCache::Parse(const std::string& path) {
  auto it = parsed_.find(path);
  if (it != parsed_.end()) return it->second.get();
  std::unique_ptr<php::ParsedFile> parsed;
  if (Read(path)) {
    // Read returns only a view, so the owned text is looked up again to hand it to the parser.
    parsed = std::make_unique<php::ParsedFile>(php::ParseFile(*files_.find(path)->second));
  }
  return parsed_.emplace(path, std::move(parsed)).first->second.get();
}

// The list is created in the map before it is filled, and std::map references survive later
// inserts. PSR-4 roots are loaded once per cache; when composer.json is absent, unreadable or
// yields no roots, the single root "App\" → "app" is used.
const std::vector<std::string>& SourceCache::ClassFileCandidates(std::string_view fqcn) {
  namespace fs = std::filesystem;
  if (auto it = candidates_.find(fqcn); it != candidates_.end()) return it->second;
  std::vector<std::string>& unique = candidates_[std::string(fqcn)];
  if (!psr4_) {
    std::string composer_path = (fs::path(project_root_) / "composer.json").string();
    Result<std::string_view> composer =
        Exists(composer_path) ? Read(composer_path) : Result<std::string_view>(Fail("absent"));
    psr4_ =
        composer ? ReadPsr4Roots(*composer) : std::vector<std::pair<std::string, std::string>>{};
    if (psr4_->empty()) psr4_->emplace_back("App\\", "app");
  }
  std::vector<std::string> out;
  std::vector<std::string> segments = SplitClass(fqcn);
  // An empty or unsafe name leaves an empty list cached under it.
  if (segments.empty() || !SafeSegments(segments)) return unique;
  std::string name;
  for (const std::string& s : segments) {
    if (!name.empty()) name += '\\';
    name += s;
  }
  std::string lower = ToLower(name);
  auto relative_of = [](std::string_view rest) {
    std::string path(rest);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path + ".php";
  };
  for (const auto& [prefix, folder] : *psr4_) {
    // The prefix match ignores case, while the remainder keeps the original case. Prefix "App\"
    // with folder "app" turns "App\Http\Requests\Store" into root/app/Http/Requests/Store.php.
    if (!lower.starts_with(ToLower(prefix))) continue;
    out.push_back((fs::path(project_root_) / folder / relative_of(name.substr(prefix.size())))
                      .lexically_normal()
                      .string());
  }
  if (std::optional<std::string> app = ClassToProjectPath(project_root_, name)) {
    out.push_back(*app);
  }
  // Last guess: the namespace read as folders from the project root.
  if (segments.size() >= 2) {
    out.push_back((fs::path(project_root_) / relative_of(name)).string());
  }
  // Exact-string duplicates are dropped and the first occurrence kept, so PSR-4 paths are tried
  // before the fallbacks.
  for (std::string& p : out) {
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(std::move(p));
  }
  return unique;
}

// Results are cached by class name, with an empty string meaning not found. `found` is a map
// reference filled only on success, so failures are remembered as well.
Result<std::string> SourceCache::ResolveControllerFile(std::string_view handler) {
  std::string class_name = HandlerClass(handler);
  // Every route of a controller asks for its file, once per way of
  // inferring a schema.
  if (auto it = controller_files_.find(class_name); it != controller_files_.end()) {
    if (it->second.empty()) return Fail(std::string(kControllerFileNotFound));
    return it->second;
  }
  std::string& found = controller_files_[class_name];
  if (class_name.empty()) return Fail(std::string(kControllerFileNotFound));
  std::vector<std::string> segments = SplitClass(class_name);
  // A handler without a namespace, such as "HomeController@index", is not searched for.
  if (segments.size() < 2) return Fail(std::string(kControllerFileNotFound));
  for (const std::string& path : ClassFileCandidates(class_name)) {
    if (Exists(path)) {
      found = path;
      return path;
    }
  }
  return Fail(std::string(kControllerFileNotFound));
}

// Created on first use and kept for the cache's lifetime, so the evaluator shares its memoised
// lookups.
php::ClassSource& SourceCache::classes() {
  if (!classes_) classes_ = std::make_unique<ProjectClasses>(*this);
  return *classes_;
}

}  // namespace norvale::laravel
