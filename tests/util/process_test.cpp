// Child processes: argument vectors reach the program untouched, the
// environment and folder are the given ones, and every way a child can end
// is reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace norvale {
namespace {

// Flags a runner error as a non-fatal failure and returns an empty result so the test goes on.
ProcessResult RunOk(const ProcessSpec& spec, const Context& ctx = Context::Background()) {
  SystemProcessRunner runner;
  auto result = runner.Run(ctx, spec);
  EXPECT_TRUE(result.has_value());
  return result ? *result : ProcessResult{};
}

// The hostile text is one printf argument; through a shell its command substitution would create
// the file checked below.
TEST(ProcessRunner, ArgumentsAreNeverInterpretedByAShell) {
  const std::string hostile = "$(touch /tmp/norvale-pwned); `id` && echo 'x' | cat > y";
  ProcessResult result = RunOk({"printf",
                                {"%s|%s", hostile, "two words"},
                                "",
                                std::vector<std::string>{"PATH=/usr/bin:/bin"}});
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.out, hostile + "|two words");
  EXPECT_FALSE(std::filesystem::exists("/tmp/norvale-pwned"));
}

// HOME prints unset because the environment holds only ONLY; the expected folder is canonical in
// case the temporary path runs through a link.
TEST(ProcessRunner, EnvironmentAndWorkingFolderAreTheGivenOnes) {
  testing::TempDir dir;
  ProcessSpec spec{"/bin/sh",
                   {"-c", "pwd; echo \"$ONLY\"; echo \"${HOME:-unset}\""},
                   dir.path(),
                   std::vector<std::string>{"ONLY=this"}};
  ProcessResult result = RunOk(spec);
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.out, std::filesystem::canonical(dir.path()).string() + "\nthis\nunset\n");
}

TEST(ProcessRunner, ReportsHowTheChildEnded) {
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  struct Case {
    const char* name;
    ProcessSpec spec;
    ProcessEnd end;
    int exit_code;
    std::string err;
  };
  // exit_code is -1 in every case where the child did not exit on its own.
  const Case cases[] = {
      {"exit status and stderr",
       {"/bin/sh", {"-c", "echo oops >&2; exit 3"}, "", env},
       ProcessEnd::kExited,
       3,
       "oops\n"},
      {"killed by a signal",
       {"/bin/sh", {"-c", "kill -9 $$"}, "", env},
       ProcessEnd::kSignalled,
       -1,
       ""},
      {"no such program", {"no-such-program-here", {}, "", env}, ProcessEnd::kNotStarted, -1, ""},
      {"no such folder",
       {"/bin/true", {}, "/nonexistent/folder", env},
       ProcessEnd::kNotStarted,
       -1,
       ""},
      {"own timeout",
       {"/bin/sleep", {"20"}, "", env, std::chrono::milliseconds(200)},
       ProcessEnd::kKilled,
       -1,
       ""},
  };
  for (const Case& c : cases) {
    ProcessResult result = RunOk(c.spec);
    EXPECT_EQ(result.end, c.end) << c.name;
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    // Every case, including exit 3, counts as not succeeded.
    EXPECT_FALSE(result.Succeeded()) << c.name;
    if (c.end == ProcessEnd::kNotStarted) {
      EXPECT_FALSE(result.start_error.empty()) << c.name;
    }
  }
}

// Cancels after 200 ms; the shell waits on a backgrounded sleep that shares its output pipe, so
// killing the shell alone would hold the run for 30 s, which the 5 s bound catches.
TEST(ProcessRunner, CancellingTheContextKillsTheWholeGroup) {
  Context ctx = Context::Background().WithCancel();
  // The copy captured by the thread cancels the same context, as ctx.Err() shows afterwards.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.Cancel();
  });
  auto started = std::chrono::steady_clock::now();
  // The grandchild holds the output pipe; it must die with its parent.
  ProcessResult result = RunOk({"/bin/sh",
                                {"-c", "sleep 30 & sleep 30; wait"},
                                "",
                                std::vector<std::string>{"PATH=/usr/bin:/bin"}},
                               ctx);
  canceller.join();
  // The reason tells cancellation apart from a timeout.
  EXPECT_EQ(result.end, ProcessEnd::kKilled);
  EXPECT_EQ(result.kill_reason, KillReason::kCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(ctx.Err(), "context canceled");
}

// 300000 and 200000 bytes overflow a 64 KiB Linux pipe buffer, so both streams must be read while
// the child runs or it blocks.
TEST(ProcessRunner, CollectsLargeOutputOnBothStreams) {
  ProcessResult result = RunOk({"/bin/sh",
                                {"-c",
                                 "head -c 300000 /dev/zero | tr '\\0' a; "
                                 "head -c 200000 /dev/zero | tr '\\0' b >&2"},
                                "",
                                std::vector<std::string>{"PATH=/usr/bin:/bin"}});
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.out, std::string(300000, 'a'));
  EXPECT_EQ(result.err, std::string(200000, 'b'));
}

// Children that would hold the caller or its memory: each must end the run
// promptly, with what it printed kept up to the limit.
TEST(ProcessRunner, BoundsHostileChildren) {
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  struct Case {
    const char* name;
    ProcessSpec spec;
    ProcessEnd end;
    KillReason reason;
    size_t max_out;
  };
  ProcessSpec endless{"/bin/sh", {"-c", "yes"}, "", env};
  // 1 << 20 is 1048576 bytes.
  endless.max_output = 1 << 20;
  ProcessSpec endless_err{"/bin/sh", {"-c", "yes >&2"}, "", env};
  endless_err.max_output = 1 << 20;
  // stdout fills exactly to the limit; the stderr case leaves stdout empty; the detached case
  // keeps "done\n", 5 bytes, and must return within 5 s though its pipe stays open 30 s.
  const Case cases[] = {
      {"endless standard output", endless, ProcessEnd::kKilled, KillReason::kOutputTooLarge,
       size_t{1} << 20},
      {"endless standard error", endless_err, ProcessEnd::kKilled, KillReason::kOutputTooLarge, 0},
      // setsid puts the grandchild outside the group: it cannot be killed
      // with it, and it keeps the output pipe open for 30 s.
      {"detached grandchild holding the output",
       {"/bin/sh", {"-c", "echo done; setsid sleep 30 & exit 0"}, "", env},
       ProcessEnd::kExited,
       KillReason::kNone,
       5},
      {"own timeout",
       {"/bin/sleep", {"20"}, "", env, std::chrono::milliseconds(200)},
       ProcessEnd::kKilled,
       KillReason::kTimedOut,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = std::chrono::steady_clock::now();
    ProcessResult result = RunOk(c.spec);
    // Every case, including the 30 s grandchild, must return within 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.kill_reason, c.reason);
    EXPECT_EQ(result.out.size(), c.max_out);
    // Standard error is also held to the 1 MiB limit.
    EXPECT_LE(result.err.size(), size_t{1} << 20);
  }
}

// The pipe ends lack close-on-exec, so only the runner keeps them from the child; the shell prints
// leakedN for any that arrived.
TEST(ProcessRunner, ChildInheritsOnlyTheStandardDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
  std::string check;
  for (int fd : fds) {
    check += "test -e /proc/self/fd/" + std::to_string(fd) + " && echo leaked" +
             std::to_string(fd) + "; ";
  }
  ProcessResult result = RunOk(
      {"/bin/sh", {"-c", check + "echo end"}, "", std::vector<std::string>{"PATH=/usr/bin:/bin"}});
  ::close(fds[0]);
  ::close(fds[1]);
  // Only "end" means neither pipe end reached the child.
  EXPECT_EQ(result.out, "end\n");
}

// The shell sends SIGSEGV to itself, which the result must report by number.
TEST(ProcessRunner, ReportsTheSignalThatEndedTheChild) {
  ProcessResult result = RunOk(
      {"/bin/sh", {"-c", "kill -SEGV $$"}, "", std::vector<std::string>{"PATH=/usr/bin:/bin"}});
  EXPECT_EQ(result.end, ProcessEnd::kSignalled);
  EXPECT_EQ(result.signal, SIGSEGV);
  EXPECT_EQ(SignalName(SIGSEGV), "segmentation fault");
}

TEST(ProcessHelpers, PathLookupAndEnvironmentValues) {
  testing::TempDir dir;
  testing::WriteFile(dir / "tool", "#!/bin/sh\n");
  testing::WriteFile(dir / "data", "x");
  std::filesystem::permissions(dir / "tool", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  EXPECT_TRUE(IsExecutableFile(dir / "tool"));
  EXPECT_FALSE(IsExecutableFile(dir / "data"));
  // A directory does not count, whatever its mode bits.
  EXPECT_FALSE(IsExecutableFile(dir.path()));
  // Missing PATH entries are skipped; a non-executable match gives "".
  EXPECT_EQ(FindInPath("tool", "/nonexistent:" + dir.path()), dir / "tool");
  EXPECT_EQ(FindInPath("data", dir.path()), "");
  // An absolute path is returned as is, even with an empty PATH.
  EXPECT_EQ(FindInPath(dir / "tool", ""), dir / "tool");
  // Keys match whole: PATHX is passed over and the first PATH wins; a missing key gives "".
  EXPECT_EQ(EnvValue({"PATHX=1", "PATH=/a", "PATH=/b"}, "PATH"), "/a");
  EXPECT_EQ(EnvValue({"A=1"}, "PATH"), "");
}

}  // namespace
}  // namespace norvale
