/*
 * Runs a child for SystemProcessRunner::Run. The parent resolves the program in PATH, builds argv
 * and envp, opens pipes for output, errors and a start report, then forks. The child, in
 * ChildExec, rewires its descriptors and execs, and writes a step and errno to the report pipe
 * only if that fails. The parent then polls both output pipes in 50 ms rounds, kills the process
 * group when cancellation, the deadline or the output cap trips, and finally maps the wait status
 * to ProcessEnd.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/handle.hpp"
#include "util/text.hpp"

extern char** environ;

namespace norvale {
namespace {

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The pointers point into `items`, which must stay alive and must not be resized until execve; the
// trailing null ends the array as exec expects.
std::vector<char*> CStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (std::string& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// Only async-signal-safe calls between fork and exec: everything the child
// needs was prepared by the parent.
[[noreturn]] void ChildExec(const char* program, char* const* argv, char* const* envp,
                            const char* dir, int out_fd, int err_fd, int report_fd, int max_fd) {
  ::setpgid(0, 0);
  // If /dev/null cannot be opened, the inherited standard input stays. dup2 leaves descriptors 0
  // to 2 without close-on-exec, so they survive exec while the close-on-exec pipe originals are
  // closed.
  int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
  ::dup2(out_fd, STDOUT_FILENO);
  ::dup2(err_fd, STDERR_FILENO);
  // Descriptors other threads opened without close-on-exec (a client's
  // socket of the local server, a database file) must not reach the child:
  // a socket held open by php would keep the peer's connection alive.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Used when close_range fails: marks each descriptor below the limit the parent computed as
    // close-on-exec.
    for (int fd = 3; fd < max_fd; ++fd) {
      if (fd != report_fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  // Both the signal mask and ignored signals survive exec, so the child resets them to defaults
  // here.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  int step = 0;  // 0: chdir, 1: exec
  if (dir[0] == '\0' || ::chdir(dir) == 0) {
    step = 1;
    ::execve(program, argv, envp);
  }
  // Reached only on failure. `step` tells the parent which call failed, for example {0, ENOENT}
  // for a missing working folder. The parent turns this into start_error and never reads status
  // 127 as a result.
  int report[2] = {step, errno};
  ssize_t ignored = ::write(report_fd, report, sizeof report);
  (void)ignored;
  ::_exit(127);
}

void KillGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

int MaxDescriptor() {
  rlimit limit{};
  // Capped at 65536 so the fallback loop in ChildExec stays bounded; it is computed in the parent
  // because the child may only make async-signal-safe calls.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
}

// After the child has exited, how long its output is still read: whatever
// it wrote is in the pipe already; a grandchild that keeps the pipe open
// must not hold the caller.
constexpr auto kDrainAfterExit = std::chrono::milliseconds(200);

}  // namespace

std::string SignalName(int signal) {
  const char* text = ::strsignal(signal);
  // Only ASCII capitals are lowered; a null description falls back to text such as "signal 9".
  std::string name = text != nullptr ? text : "signal " + std::to_string(signal);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  return env;
}

std::string EnvValue(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& entry : env) {
    // The size test keeps the '=' index in range, and requiring '=' right after the name keeps
    // PATH from matching PATHEXT=...; the first match wins.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return "";
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::string FindInPath(std::string_view name, std::string_view path_value) {
  if (name.empty()) return "";
  if (name.find('/') != std::string_view::npos) {
    std::string candidate(name);
    return IsExecutableFile(candidate) ? candidate : "";
  }
  size_t start = 0;
  // With <=, an empty value or a trailing ':' yields one more empty segment, searched as ".";
  // "/usr/bin::/bin" tries /usr/bin, then ., then /bin.
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string dir(path_value.substr(start, end - start));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

Result<ProcessResult> SystemProcessRunner::Run(const Context& ctx, const ProcessSpec& spec) {
  ProcessResult result;
  std::vector<std::string> env = spec.env ? *spec.env : CurrentEnvironment();
  std::string program = FindInPath(spec.program, EnvValue(env, "PATH"));
  if (program.empty()) {
    result.start_error = "exec: " + Quote(spec.program) + ": executable file not found";
    return result;
  }
  // Checked before any pipe or fork, so a context that is already done costs no process; comparing
  // the error text tells a cancellation from a deadline.
  if (ctx.Done()) {
    result.end = ProcessEnd::kKilled;
    result.kill_reason =
        ctx.Err() == "context canceled" ? KillReason::kCancelled : KillReason::kDeadline;
    result.start_error = ctx.Err();
    return result;
  }

  std::vector<std::string> argv_strings;
  argv_strings.push_back(spec.program);
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv = CStrings(argv_strings);
  std::vector<char*> envp = CStrings(env);

  Pipe out = TRY(MakePipe());
  Pipe err = TRY(MakePipe());
  Pipe report = TRY(MakePipe());

  int max_fd = MaxDescriptor();
  pid_t pid = ::fork();
  if (pid < 0) return Fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ChildExec(program.c_str(), argv.data(), envp.data(), spec.working_dir.c_str(), out.write.get(),
              err.write.get(), report.write.get(), max_fd);
  }
  // Also from the parent, so a kill never races the child's own setpgid.
  ::setpgid(pid, pid);
  // The parent must close its write ends, or the pipes would never reach end-of-file; the report
  // read then returns 0 bytes once exec succeeds.
  out.write.Reset();
  err.write.Reset();
  report.write.Reset();

  // The report pipe closes on a successful exec (close-on-exec) or carries
  // the errno of the failed step.
  int report_data[2] = {0, 0};
  ssize_t got;
  do {
    got = ::read(report.read.get(), report_data, sizeof report_data);
  } while (got < 0 && errno == EINTR);
  // A full report means the child failed before exec and has already exited, so waitpid returns at
  // once, and end stays kNotStarted.
  if (got == static_cast<ssize_t>(sizeof report_data)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.start_error =
        std::string(report_data[0] == 0 ? "chdir " + spec.working_dir : "exec " + program) + ": " +
        std::strerror(report_data[1]);
    return result;
  }

  std::optional<std::chrono::steady_clock::time_point> deadline = ctx.Deadline();
  // The deadline is the earlier of the two: with a context ending in 10 s and a 2 s timeout, it is
  // 2 s away, and reaching it is reported as kTimedOut.
  if (spec.timeout.count() > 0) {
    auto own = std::chrono::steady_clock::now() + spec.timeout;
    if (!deadline || own < *deadline) deadline = own;
  }

  bool killed = false;
  bool exited = false;
  int status = 0;
  std::chrono::steady_clock::time_point drain_until;
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  // Kills only once and keeps the first reason, so a later cancellation does not overwrite
  // kOutputTooLarge.
  auto kill = [&](KillReason reason) {
    if (killed) return;
    KillGroup(pid);
    killed = true;
    result.kill_reason = reason;
  };
  while (open_count > 0) {
    // Short polls keep cancellation prompt without a wake-up channel.
    int ready = ::poll(fds, 2, 50);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Keeps exactly max_output bytes: the read that overflows is cut to what still fits, and
        // later reads append nothing.
        if (sinks[i]->size() + static_cast<size_t>(n) > spec.max_output) {
          sinks[i]->append(buffer, spec.max_output - sinks[i]->size());
          kill(KillReason::kOutputTooLarge);
        } else {
          sinks[i]->append(buffer, static_cast<size_t>(n));
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End-of-file or a hard read error retires the stream. poll skips a negative fd, and
        // open_count reaching zero ends the loop.
        fds[i].fd = -1;
        --open_count;
      }
    }
    if (!killed && !exited) {
      if (ctx.Done()) {
        kill(ctx.Err() == "context canceled" ? KillReason::kCancelled : KillReason::kDeadline);
      } else if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        kill(KillReason::kTimedOut);
      }
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      drain_until = std::chrono::steady_clock::now() + kDrainAfterExit;
    }
    // Once the child is gone, only what is already in the pipes is worth
    // waiting for; a process it left behind may hold them open for ever.
    if (exited && (killed || std::chrono::steady_clock::now() >= drain_until)) break;
  }

  if (!exited) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A kill sent here takes precedence over whatever status the child ended with, even a normal
  // exit.
  if (killed) {
    result.end = ProcessEnd::kKilled;
  } else if (WIFEXITED(status)) {
    result.end = ProcessEnd::kExited;
    result.exit_code = WEXITSTATUS(status);
  } else {
    result.end = ProcessEnd::kSignalled;
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace norvale
