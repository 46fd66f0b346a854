/*
 * Checks GenerateTOTPAt and GenerateTOTP against the RFC 6238 SHA-1 vectors and against the
 * oathtool command across consecutive time steps, and pins how secrets are normalised and
 * rejected. At turns Unix seconds into a TimePoint so that each code is computed for an exact
 * moment.
 */
#include "auth/totp.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace norvale {
namespace {

TimePoint At(int64_t unix_seconds) { return TimePoint{} + std::chrono::seconds(unix_seconds); }

// base32 of the ASCII key "12345678901234567890" of RFC 6238 appendix B.
constexpr const char* kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

TEST(GenerateTOTP, MatchesTheRfc6238Sha1Vectors) {
  struct Case {
    int64_t time;
    const char* code;  // the last six digits of the RFC's eight
  };
  // The RFC's last vector (year 2603) lies beyond what a nanosecond
  // system_clock can hold, so it is left out.
  for (Case c : {Case{59, "287082"}, Case{1111111109, "081804"}, Case{1111111111, "050471"},
                 Case{1234567890, "005924"}, Case{2000000000, "279037"}}) {
    // Codes are six digits and keep their leading zeros, as 081804 and 005924 show.
    EXPECT_EQ(GenerateTOTPAt(kRfcSecret, At(c.time)).value(), c.code) << c.time;
  }
}

// Runs oathtool with an argument vector (no shell) and returns its output.
std::string RunOathtool(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  // In the child, stdout is redirected into the pipe and both original ends are closed before
  // exec.
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit avoids running the parent's exit handlers and buffer flushes in the forked child; 127
    // marks that the program could not be run.
    _exit(127);
  }
  // The parent must close its own write end, or read would never see end of file.
  close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Any failure, including a missing oathtool, yields an empty string, which the caller treats as
  // a failed run.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

// Line k of oathtool's windowed output is compared with the code for start plus k steps of 30
// seconds, for up to six lines.
TEST(GenerateTOTP, AgreesWithOathtoolAcrossSteps) {
  constexpr int kSteps = 6;
  for (const char* secret : {kRfcSecret, "JBFHX9CSUMMI2IFV", "MFRGGZDFMZTWQ2LK", "ORSXG5A"}) {
    for (int64_t start : {int64_t{0}, int64_t{1700000000}, int64_t{1767225599}}) {
      std::string expected =
          RunOathtool({"oathtool", "--totp", "-b", "-w", std::to_string(kSteps - 1), "--now",
                       "@" + std::to_string(start), secret});
      ASSERT_FALSE(expected.empty()) << "oathtool failed for " << secret;
      std::istringstream lines(expected);
      std::string line;
      for (int step = 0; step < kSteps && std::getline(lines, line); ++step) {
        EXPECT_EQ(GenerateTOTPAt(secret, At(start + step * 30)).value(), line)
            << secret << " at " << start << " step " << step;
      }
    }
  }
}

// Spaces, lower case and trailing '=' padding are all ignored when decoding.
TEST(GenerateTOTP, IgnoresBlanksCaseAndPadding) {
  TimePoint t = At(1700000123);
  std::string want = GenerateTOTPAt("ORSXG5A", t).value();
  for (const char* variant : {"orsxg5a", " o r s x g 5 a ", "ORSXG5A=", "orsxg5a="}) {
    EXPECT_EQ(GenerateTOTPAt(variant, t).value(), want) << variant;
  }
  EXPECT_EQ(GenerateTOTPAt("jbsw y3dp ehpk 3pxp", t).value(),
            GenerateTOTPAt("JBFHX9CSUMMI2IFV", t).value());
}

// Empty or all-blank secrets give an empty code, not an error. Characters outside base32, bad
// lengths and mid-string padding all fail with one message. GenerateTOTP uses the current time and
// yields six digits.
TEST(GenerateTOTP, EmptyAndInvalidSecrets) {
  EXPECT_EQ(GenerateTOTPAt("", At(0)).value(), "");
  EXPECT_EQ(GenerateTOTPAt("   ", At(0)).value(), "");
  for (const char* bad : {"not base32!", "ABC1", "A", "ABCDEFGHI", "AB=CD"}) {
    auto code = GenerateTOTPAt(bad, At(0));
    ASSERT_FALSE(code.has_value()) << bad;
    EXPECT_EQ(code.error().message, "Decoding of secret as base32 failed.") << bad;
  }
  EXPECT_EQ(GenerateTOTP(kRfcSecret).value().size(), 6u);
}

}  // namespace
}  // namespace norvale
