/*
 * Finds the PHP binary to run and builds the environment given to child processes. Resolve prefers
 * an override, which SetOverride checks once and stores, and otherwise runs Discover once and
 * keeps its result, success or failure, until SetOverride clears it. ChildEnvironment adds the
 * login shell's PATH to the current one, remembering the answer in memory and in a cache file
 * under a key built from the shell variables and the stamps of the shell startup files.
 * override_mutex_, discovery_mutex_ and login_path_mutex_ each guard their own state; SetOverride
 * takes the override lock before the discovery lock.
 */
#include "drivers/laravel/php_resolver.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/core.h>

#include "drivers/laravel/errors.hpp"
#include "util/text.hpp"

namespace norvale::laravel {
namespace {

// Empty segments are kept, and a trailing colon gives a trailing empty one because the loop runs
// while start equals the size: "a::b" gives {"a", "", "b"} and "" gives {""}.
std::vector<std::string> SplitColons(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

// Purely lexical, with no filesystem access. ".." removes the previous real segment; with nothing
// to remove it is dropped in a rooted path and kept in a relative one: "a/../../b" becomes "../b",
// "/.." becomes "/", and "" or "./" becomes ".".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Current entries come first, in order, with empties and repeats dropped but not cleaned; login
// shell entries are cleaned and then added only if new. For example, "/usr/bin:/bin" with
// "/opt/php/bin:/usr/bin/" gives "/usr/bin:/bin:/opt/php/bin".
std::string MergePathLists(std::string_view current, std::string_view login_shell) {
  std::vector<std::string> merged;
  auto seen = [&merged](const std::string& segment) {
    return std::find(merged.begin(), merged.end(), segment) != merged.end();
  };
  for (std::string& segment : SplitColons(current)) {
    if (!segment.empty() && !seen(segment)) merged.push_back(std::move(segment));
  }
  if (!login_shell.empty()) {
    for (const std::string& raw : SplitColons(login_shell)) {
      if (raw.empty()) continue;
      std::string segment = CleanPath(raw);
      if (!seen(segment)) merged.push_back(std::move(segment));
    }
  }
  std::string out;
  for (size_t i = 0; i < merged.size(); ++i) {
    if (i > 0) out += ':';
    out += merged[i];
  }
  return out;
}

// Only the first PATH= entry is replaced; if there is none, one is appended.
std::vector<std::string> WithPath(std::vector<std::string> env, const std::string& path) {
  for (std::string& entry : env) {
    if (entry.starts_with("PATH=")) {
      entry = "PATH=" + path;
      return env;
    }
  }
  env.push_back("PATH=" + path);
  return env;
}

PhpResolver::PhpResolver(ProcessRunner& runner, PhpLookupOptions options)
    : runner_(runner), options_(std::move(options)) {}

namespace {

// A bare name is searched for in PATH, and a relative path with a slash is made absolute against
// the current folder. Then stat, which follows links, must succeed on something that is not a
// folder and is executable.
Result<std::string> ResolveOverride(const std::string& given, const std::vector<std::string>& env) {
  auto unusable = [&given](std::string_view why) {
    // "php not found" is how the interface recognises this kind of failure.
    return Fail(fmt::format("php not found: the PHP binary setting {} is not usable: {}",
                            Quote(given), why));
  };
  std::string path = given;
  if (given.find('/') == std::string::npos) {
    path = FindInPath(given, EnvValue(env, "PATH"));
    if (path.empty()) return unusable("no such program in PATH");
  } else if (given.front() != '/') {
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec) return unusable("the current folder is unknown");
    path = CleanPath((here / given).string());
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unusable(std::string(path) + " does not exist");
  if (S_ISDIR(st.st_mode)) return unusable(path + " is a folder");
  if (!IsExecutableFile(path)) return unusable(path + " is not executable");
  return path;
}

}  // namespace

// A blank path clears the override. A failing path is still stored, so Resolve keeps returning the
// same error until the override changes. The cached discovery is dropped either way, so clearing
// the override makes the next Resolve discover again.
Status PhpResolver::SetOverride(std::string_view path) {
  std::string given(TrimSpace(path));
  Result<std::string> resolved = given.empty() ? Result<std::string>(std::string())
                                               : ResolveOverride(given, options_.environment());
  std::unique_lock write(override_mutex_);
  override_ = given;
  override_resolved_ = resolved;
  std::lock_guard discovery(discovery_mutex_);
  discovered_.reset();
  if (!resolved) return std::unexpected(resolved.error());
  return {};
}

std::string PhpResolver::Override() const {
  std::shared_lock read(override_mutex_);
  return override_;
}

Result<std::string> PhpResolver::Resolve(const Context& ctx) {
  {
    std::shared_lock read(override_mutex_);
    // The override lock is released before the discovery lock is taken, so this path never holds
    // both at once.
    if (!override_.empty()) return override_resolved_;
  }
  std::lock_guard lock(discovery_mutex_);
  // A failed discovery is cached too; it is retried only after SetOverride resets it.
  if (!discovered_) discovered_ = Discover(ctx, options_.environment());
  return *discovered_;
}

// The search order is the PATH from the options, then the login shell's answer, then the
// configured fallback paths. The first executable found wins.
Result<std::string> PhpResolver::Discover(const Context& ctx, const std::vector<std::string>& env) {
  if (std::string found = FindInPath("php", EnvValue(env, "PATH")); !found.empty()) return found;
  std::string from_shell = AskLoginShell(ctx, env, "command -v php");
  if (!from_shell.empty() && IsExecutableFile(from_shell)) return from_shell;
  for (const std::string& candidate : options_.fallback_paths) {
    if (IsExecutableFile(candidate)) return candidate;
  }
  return Fail(std::string(kPhpNotFound));
}

// Runs "$SHELL -l -c command", or /bin/zsh when SHELL is unset, with the given environment and
// timeout. It returns the trimmed output, or an empty string on any failure, so callers treat ""
// as no answer.
std::string PhpResolver::AskLoginShell(const Context& ctx, const std::vector<std::string>& env,
                                       const std::string& command) {
  std::string shell = EnvValue(env, "SHELL");
  if (shell.empty()) shell = "/bin/zsh";
  ProcessSpec spec;
  spec.program = shell;
  spec.args = {"-l", "-c", command};
  spec.env = env;
  spec.timeout = options_.shell_timeout;
  auto result = runner_.Run(ctx, spec);
  if (!result || !result->Succeeded()) return "";
  return std::string(TrimSpace(result->out));
}

// The key changes whenever SHELL, PATH or HOME changes, or when any listed startup file changes
// size or modification time or appears or disappears. A missing file is written as "-".
std::string LoginShellKey(const std::vector<std::string>& env) {
  std::string home = EnvValue(env, "HOME");
  std::string key = EnvValue(env, "SHELL") + "\n" + EnvValue(env, "PATH") + "\n" + home + "\n";
  std::vector<std::string> files = {"/etc/profile",   "/etc/profile.d",    "/etc/bash.bashrc",
                                    "/etc/bashrc",    "/etc/zsh/zprofile", "/etc/zsh/zshenv",
                                    "/etc/zsh/zshrc", "/etc/zsh/zlogin",   "/etc/zprofile",
                                    "/etc/zshenv",    "/etc/zshrc",        "/etc/environment"};
  if (!home.empty()) {
    for (const char* name : {".profile", ".bash_profile", ".bash_login", ".bashrc", ".zprofile",
                             ".zshenv", ".zshrc", ".zlogin", ".config/fish/config.fish"}) {
      files.push_back(home + "/" + name);
    }
  }
  // /etc/profile.d is a folder: its own time changes when a file is added
  // or removed; the files inside are stamped one by one.
  std::error_code error;
  // If /etc/profile.d is missing, error is set and the loop body never runs.
  for (const auto& entry : std::filesystem::directory_iterator("/etc/profile.d", error)) {
    files.push_back(entry.path().string());
  }
  for (const std::string& file : files) {
    struct stat info {};
    key += file;
    if (::stat(file.c_str(), &info) == 0) {
      key += fmt::format(" {} {}.{}", static_cast<long long>(info.st_size),
                         static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec);
    } else {
      key += " -";
    }
    key += "\n";
  }
  return key;
}

namespace {

// The key as stored: a digest, so the file does not list the user's files.
std::string KeyDigest(const std::string& key) {
  return fmt::format("{:016x}", std::hash<std::string>{}(key));
}

// Reads two lines: the key digest, then the path. The path is used only when the digest matches
// the current key; a missing or short file gives "".
std::string ReadCachedLoginPath(const std::string& file, const std::string& key) {
  if (file.empty()) return "";
  std::ifstream in(file);
  std::string digest, path;
  if (!std::getline(in, digest) || !std::getline(in, path)) return "";
  return digest == KeyDigest(key) ? path : "";
}

void WriteCachedLoginPath(const std::string& file, const std::string& key,
                          const std::string& path) {
  // A newline in the path would break the two-line format, so such a path is not cached.
  if (file.empty() || path.find('\n') != std::string::npos) return;
  // Written beside and renamed, so a reader never sees half a file.
  std::string temp = file + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << KeyDigest(key) << "\n" << path << "\n";
    if (!out) return;
  }
  std::error_code error;
  // The cache is made readable by its owner only. Errors here are ignored; a failed rename removes
  // the temporary file.
  std::filesystem::permissions(
      temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
  std::filesystem::rename(temp, file, error);
  if (error) std::filesystem::remove(temp, error);
}

}  // namespace

// Looks first in memory, then in the cache file, then asks the login shell. The key is rebuilt on
// every call, so a changed startup file leads to a new question to the shell.
std::vector<std::string> PhpResolver::ChildEnvironment(const Context& ctx) {
  std::vector<std::string> env = options_.environment();
  std::string key = LoginShellKey(env);
  std::string login_path;
  {
    std::lock_guard lock(login_path_mutex_);
    if (!login_path_key_.empty() && login_path_key_ == key) login_path = login_path_;
  }
  if (login_path.empty()) login_path = ReadCachedLoginPath(options_.login_path_cache_file, key);
  if (login_path.empty()) {
    login_path = AskLoginShell(ctx, env, "echo $PATH");
    // Only an answer is remembered: a failed or cancelled run asks again.
    if (!login_path.empty()) WriteCachedLoginPath(options_.login_path_cache_file, key, login_path);
  }
  if (!login_path.empty()) {
    std::lock_guard lock(login_path_mutex_);
    login_path_key_ = key;
    login_path_ = login_path;
  }
  // The inherited PATH keeps its order, and login shell entries missing from it are appended.
  return WithPath(env, MergePathLists(EnvValue(env, "PATH"), login_path));
}

}  // namespace norvale::laravel
