// Finding the PHP interpreter and building the child environment.
//
// A desktop application started from the system's launcher does not inherit
// the PATH of the user's terminal, so besides the application's own PATH the
// lookup asks the user's login shell and tries the usual install locations,
// and the child's PATH merges in the login shell's.
//
// Thread-safety: every method may be called from any thread. The override
// sits under a reader-writer lock; discovery runs at most once at a time,
// and its remembered outcome is reset and read under one mutex.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/process.hpp"
#include "util/result.hpp"

namespace norvale::laravel {

struct PhpLookupOptions {
  // The application's own environment ("NAME=value"); a seam for tests.
  std::function<std::vector<std::string>()> environment = CurrentEnvironment;
  // Tried in order after PATH and the login shell.
  std::vector<std::string> fallback_paths = {"/opt/homebrew/bin/php", "/usr/local/bin/php",
                                             "/opt/local/bin/php", "/usr/bin/php"};
  // Limit for each login-shell run, so a profile that waits for input
  // cannot stall a scan for ever.
  std::chrono::milliseconds shell_timeout{15000};
  // Where the login shell's PATH is remembered between runs of the program
  // (one line of key digest, one of PATH); empty: in memory only.
  std::string login_path_cache_file;
};

class PhpResolver {
 public:
  // `runner` must outlive the resolver.
  PhpResolver(ProcessRunner& runner, PhpLookupOptions options = {});

  // Stores the trimmed path as the override and forgets the discovered
  // interpreter, so the next lookup searches again. The path is resolved
  // here, once: a relative path against the current folder (a scan runs
  // PHP inside the project, where it would name another file), a bare name
  // in the application's PATH. The error says why an override is unusable;
  // it is kept all the same, and every lookup reports it until changed.
  Status SetOverride(std::string_view path);
  // The override as given (trimmed), "" for none.
  std::string Override() const;

  // The interpreter a scan would use now: the override when one is set
  // (or why it is unusable), else the one discovered, else "php not found
  // in PATH".
  Result<std::string> Resolve(const Context& ctx);

  // The application's environment with PATH replaced by the merge of its
  // own PATH and the login shell's. The login shell's PATH is remembered
  // while the shell, the application's PATH and HOME, and the modification
  // times of the shell's start-up files stay the same, so an edit of
  // ~/.profile still reaches the next scan.
  std::vector<std::string> ChildEnvironment(const Context& ctx);

 private:
  Result<std::string> Discover(const Context& ctx, const std::vector<std::string>& env);
  // The trimmed standard output of `$SHELL -l -c <command>`; "" when the
  // shell fails.
  std::string AskLoginShell(const Context& ctx, const std::vector<std::string>& env,
                            const std::string& command);

  ProcessRunner& runner_;
  PhpLookupOptions options_;

  mutable std::shared_mutex override_mutex_;
  std::string override_;
  Result<std::string> override_resolved_;

  std::mutex discovery_mutex_;
  std::optional<Result<std::string>> discovered_;

  std::mutex login_path_mutex_;
  std::string login_path_key_;  // empty: nothing remembered
  std::string login_path_;
};

// What the login shell's PATH depends on: the shell, PATH, HOME and the
// size and modification time of every start-up file that bash, zsh and
// sh read (missing files count too). Equal keys mean an equal answer.
std::string LoginShellKey(const std::vector<std::string>& env);

// Lexical clean-up of a path: repeated separators, "." and ".." resolved.
std::string CleanPath(std::string_view path);

// The current PATH's segments (empty ones and repeats skipped), then the
// login shell's, each cleaned, that are not there yet; joined with ":".
std::string MergePathLists(std::string_view current, std::string_view login_shell);

// `env` with its first "PATH=" entry replaced by `path` (appended when none).
std::vector<std::string> WithPath(std::vector<std::string> env, const std::string& path);

}  // namespace norvale::laravel
