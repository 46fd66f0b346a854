// Start-up of whole processes, timed from inside one probe process so that
// nothing else starts in the measured interval (no shell, no curl, no grep):
//
//   startup_probe exit  RUNS PROGRAM [ARGS...]   exec → exit, stdout to /dev/null
//   startup_probe serve RUNS NORVALE             exec of `NORVALE serve --port 0` →
//                                                the first answered call
//
// Prints the median in microseconds. `serve` reads the address and token from
// the line the server prints, then sends one call on a plain socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "startup_probe: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// Starts `argv` with its stdout on `stdout_fd` (and stderr on /dev/null).
pid_t Spawn(const std::vector<std::string>& args, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    Die("spawn " + args[0]);
  }
  return pid;
}

long ExecToExit(const std::vector<std::string>& args) {
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto start = Clock::now();
  pid_t pid = Spawn(args, null_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto took = Clock::now() - start;
  ::close(null_fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "startup_probe: %s failed\n", args[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(took).count();
}

// Reads from `fd` until `text` holds a full line with "token=".
std::string ReadServeLine(int fd) {
  std::string text;
  char buffer[512];
  while (text.find('\n') == std::string::npos || text.find("token=") == std::string::npos) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) Die("read the serve line");
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

long ExecToFirstCall(const std::string& norvale) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) Die("pipe");
  auto start = Clock::now();
  pid_t pid = Spawn({norvale, "serve", "--port", "0"}, pipe_fds[1]);
  ::close(pipe_fds[1]);
  std::string line = ReadServeLine(pipe_fds[0]);
  size_t at = line.find("127.0.0.1:");
  size_t token_at = line.find("token=");
  if (at == std::string::npos) Die("no address in: " + line);
  int port = std::atoi(line.c_str() + at + 10);
  std::string token = line.substr(token_at + 6);
  token = token.substr(0, token.find_first_of("\r\n"));

  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Die("connect");
  std::string request =
      "POST /api/call/AppVersion HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAuthorization: Bearer " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n[]";
  if (::write(sock, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    Die("send");
  }
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(sock, buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<size_t>(n));
  }
  auto took = Clock::now() - start;
  ::close(sock);
  ::close(pipe_fds[0]);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  if (!answer.starts_with("HTTP/1.1 200")) {
    std::fprintf(stderr, "startup_probe: the call was not answered: %.80s\n", answer.c_str());
    std::exit(1);
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(took).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: startup_probe exit|serve RUNS PROGRAM [ARGS...]\n");
    return 2;
  }
  std::string mode = argv[1];
  int runs = std::atoi(argv[2]);
  std::vector<std::string> args(argv + 3, argv + argc);
  std::vector<long> times;
  for (int i = 0; i < runs; ++i) {
    times.push_back(mode == "serve" ? ExecToFirstCall(args[0]) : ExecToExit(args));
  }
  std::sort(times.begin(), times.end());
  std::printf("%ld\n", times[times.size() / 2]);
  return 0;
}
