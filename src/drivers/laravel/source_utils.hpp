// Reading a Laravel project's PHP source without running it: mapping class
// names to files the way Composer's PSR-4 autoloader does, and a per-scan
// cache of file contents, parsed files and class declarations.
//
// Thread-safety: the free functions are pure. A SourceCache belongs to one
// scan and must not be shared between threads.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "drivers/laravel/php/ast.hpp"
#include "drivers/laravel/php/evaluator.hpp"
#include "util/result.hpp"

namespace norvale::laravel {

inline constexpr std::string_view kControllerFileNotFound = "controller file not found";

// RE2 options for the fixed expressions: no logging of compile errors to the
// process log.
RE2::Options QuietRe2Options();

// The handler's class: the text before its first "@", trimmed.
std::string HandlerClass(std::string_view handler);
// The handler's method: the text after the last "@" (when that "@" is not
// the first character), trimmed; "__invoke" when there is none or it is
// empty, as for an invokable controller.
std::string HandlerMethod(std::string_view handler);

// Maps a class under the App namespace to its file below
// "<project_root>/app": App\Http\Controllers\UserController ->
// <project_root>/app/Http/Controllers/UserController.php. "/" counts as a
// namespace separator. Empty when the name has fewer than two segments or a
// "." or ".." segment (never a path outside the folder it names).
std::optional<std::string> ClassToProjectPath(std::string_view project_root,
                                              std::string_view class_name);

// The PSR-4 roots of composer.json's "autoload" and "autoload-dev":
// namespace prefix (with its trailing "\") -> folders relative to the
// project, longest prefix first. Folders that leave the project ("..",
// absolute paths) are ignored. Empty when the file is missing or unreadable.
std::vector<std::pair<std::string, std::string>> ReadPsr4Roots(std::string_view composer_json);

// Files read, parsed and classes found during one scan. Every file is read
// and parsed at most once, however many routes share it.
class SourceCache {
 public:
  explicit SourceCache(std::string project_root);
  ~SourceCache();
  SourceCache(const SourceCache&) = delete;
  SourceCache& operator=(const SourceCache&) = delete;

  const std::string& project_root() const { return project_root_; }

  // The whole file; a read failure is remembered too. The view lives as long
  // as the cache.
  Result<std::string_view> Read(const std::string& path);
  // Whether the path exists (a file or a folder); remembered.
  bool Exists(const std::string& path);

  // The parsed file, or null when it cannot be read. Lives as long as the
  // cache.
  const php::ParsedFile* Parse(const std::string& path);

  // The files where a fully qualified class may live, in the order they are
  // tried: each matching PSR-4 root of composer.json (App\ -> app/ when the
  // file has none), then the App\ -> app/ mapping, then the namespace as a
  // folder path below the project (Modules\Blog\X -> Modules/Blog/X.php).
  const std::vector<std::string>& ClassFileCandidates(std::string_view fqcn);

  // The controller file of a route's handler, or "controller file not
  // found".
  Result<std::string> ResolveControllerFile(std::string_view handler);

  // The project's classes, found through ClassFileCandidates.
  php::ClassSource& classes();

  // Files actually read from disk so far (for tests and the benchmark).
  int files_read() const { return files_read_; }

 private:
  class ProjectClasses;

  std::string project_root_;
  // Shared with the parsed files, whose method bodies are parsed from it
  // later.
  std::map<std::string, Result<std::shared_ptr<const std::string>>, std::less<>> files_;
  std::map<std::string, bool, std::less<>> exists_;
  std::map<std::string, std::unique_ptr<php::ParsedFile>, std::less<>> parsed_;
  std::optional<std::vector<std::pair<std::string, std::string>>> psr4_;
  // Candidate files by class name: the same classes are looked up route
  // after route.
  std::map<std::string, std::vector<std::string>, std::less<>> candidates_;
  // The file of each controller class, "" when none was found.
  std::map<std::string, std::string, std::less<>> controller_files_;
  std::unique_ptr<ProjectClasses> classes_;
  int files_read_ = 0;
};

// A class declaration in a parsed file by its fully qualified name (case
// does not matter, as in PHP), or null.
const php::ClassDecl* FindClassIn(const php::ParsedFile& file, std::string_view fqcn);

}  // namespace norvale::laravel
