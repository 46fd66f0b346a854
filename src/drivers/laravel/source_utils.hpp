// Reading a Laravel project's PHP source as text, without running it:
// mapping class names to files, quote-aware matching of brackets and braces,
// finding a method's body, and a per-scan cache of file contents and of the
// expressions compiled for one method name.
//
// Thread-safety: the free functions are pure. A SourceCache belongs to one
// scan and must not be shared between threads.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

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

// The text between an opening bracket and its match, both excluded. `pos` is
// the position right after the opening "[" (resp. "{"), which must be there.
// Brackets inside single- or double-quoted runs do not count; a backslash in
// a quoted run makes the next character ordinary. Comments are not
// recognised. Empty when the text ends before the match.
std::optional<std::string_view> ExtractArrayLiteral(std::string_view text, size_t pos);
std::optional<std::string_view> ExtractBraceBlock(std::string_view text, size_t pos);

// Files read and expressions compiled during one scan. Every file is read at
// most once and every method's expressions compiled at most once, however
// many routes share them.
class SourceCache {
 public:
  explicit SourceCache(std::string project_root);
  SourceCache(const SourceCache&) = delete;
  SourceCache& operator=(const SourceCache&) = delete;

  const std::string& project_root() const { return project_root_; }

  // The whole file; a read failure is remembered too. The view lives as long
  // as the cache.
  Result<std::string_view> Read(const std::string& path);
  // Whether the path exists (a file or a folder); remembered.
  bool Exists(const std::string& path);

  // The controller file of a route's handler, or "controller file not
  // found".
  Result<std::string> ResolveControllerFile(std::string_view handler);

  // `(public|protected|private) [static] function <method>(<params>)`,
  // capturing the parameter list.
  const RE2& MethodSignature(const std::string& method);
  // The same up to the body's "{": parameters and an optional return type.
  const RE2& MethodHead(const std::string& method);

  // The method's body (between its braces) in `text`; empty when the method
  // or its braces are not found.
  std::optional<std::string_view> ExtractMethodBody(std::string_view text,
                                                    const std::string& method);

  // Files actually read from disk so far (for tests and the benchmark).
  int files_read() const { return files_read_; }

 private:
  struct MethodPatterns {
    std::unique_ptr<RE2> signature;
    std::unique_ptr<RE2> head;
  };
  const MethodPatterns& PatternsFor(const std::string& method);

  std::string project_root_;
  std::map<std::string, Result<std::string>, std::less<>> files_;
  std::map<std::string, bool, std::less<>> exists_;
  std::map<std::string, MethodPatterns, std::less<>> methods_;
  int files_read_ = 0;
};

}  // namespace norvale::laravel
