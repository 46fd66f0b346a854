// Child processes: a program run with an argument vector (never a shell
// string), an explicit environment and working folder, its standard output
// and standard error collected in memory. The run is bound to a context: it
// is killed (with its process group) when the context is cancelled or its
// deadline passes, when the run's own timeout runs out, or when it prints
// more than the caller wants to keep. The child inherits no descriptor but
// its three standard ones, and the run ends when the child does, even if a
// process it left behind still holds its output open.
//
// `ProcessRunner` is the seam; `SystemProcessRunner` is the real one, tests
// use a fake that answers from a script.
//
// Thread-safety: `SystemProcessRunner::Run` may be called from many threads
// at once; each call owns its child.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/result.hpp"

namespace norvale {

inline constexpr size_t kDefaultMaxProcessOutput = size_t{64} << 20;

struct ProcessSpec {
  std::string program;            // a path, or a bare name looked up in PATH
  std::vector<std::string> args;  // without the program itself
  std::string working_dir;        // "" keeps the caller's
  // "NAME=value" entries; absent means the caller's own environment.
  std::optional<std::vector<std::string>> env;
  // Zero: no limit of its own (the context still applies).
  std::chrono::milliseconds timeout{0};
  // Bytes kept of each stream; a child that prints more is killed, since
  // output that large is never what the caller asked for.
  size_t max_output = kDefaultMaxProcessOutput;
};

enum class ProcessEnd {
  kExited,      // ended by exiting; exit_code holds the status
  kSignalled,   // ended by a signal it did not ask for
  kNotStarted,  // could not be started (no such program, bad folder, ...)
  kKilled,      // killed by us: see KillReason
};

enum class KillReason {
  kNone,
  kCancelled,       // the context was cancelled
  kDeadline,        // the context's deadline passed
  kTimedOut,        // the run's own timeout passed
  kOutputTooLarge,  // a stream went past max_output
};

struct ProcessResult {
  ProcessEnd end = ProcessEnd::kNotStarted;
  int exit_code = -1;                          // the exit status when end is kExited, else -1
  int signal = 0;                              // the signal that ended it when end is kSignalled
  KillReason kill_reason = KillReason::kNone;  // when end is kKilled
  std::string out;
  std::string err;
  std::string start_error;  // why it could not start (kNotStarted)

  bool Succeeded() const { return end == ProcessEnd::kExited && exit_code == 0; }
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the program to its end. A result that is not Succeeded() is still a
  // value; only a failure of the machinery itself (no pipes, no fork) is an
  // error.
  virtual Result<ProcessResult> Run(const Context& ctx, const ProcessSpec& spec) = 0;
};

class SystemProcessRunner final : public ProcessRunner {
 public:
  Result<ProcessResult> Run(const Context& ctx, const ProcessSpec& spec) override;
};

// "segmentation fault", "killed", ...: the signal's description in lower case.
std::string SignalName(int signal);

// The process's own environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();

// The value of NAME in an environment list ("" when absent).
std::string EnvValue(const std::vector<std::string>& env, std::string_view name);

// True when `path` names something whose status can be read (links
// followed), that is not a folder, and that has an execute bit set.
bool IsExecutableFile(const std::string& path);

// Searches `name` in the ":"-separated folders of `path_value` as a shell
// does (an empty segment means the current folder). A name holding a "/" is
// checked as it is. Empty when nothing executable is found.
std::string FindInPath(std::string_view name, std::string_view path_value);

}  // namespace norvale
