// For the memory benchmarks: an HTTP server in a forked child, so that its
// buffers never count toward the measured process's peak, and that peak.
#pragma once

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace norvale::bench {

// The peak resident memory of this process so far, in KiB.
inline long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A server on a free loopback port, stopped when the object goes.
class ForkedServer {
 public:
  // Forks; the child hands `routes` its server and serves until stopped.
  // Empty when the child cannot be started or reports no port.
  template <class Routes>
  static std::optional<ForkedServer> Start(Routes&& routes) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
      close(fds[0]);
      httplib::Server server;
      routes(server);
      int port = server.bind_to_any_port("127.0.0.1");
      (void)!write(fds[1], &port, sizeof port);
      close(fds[1]);
      server.listen_after_bind();
      _exit(0);
    }
    close(fds[1]);
    int port = 0;
    bool told = read(fds[0], &port, sizeof port) == sizeof port;
    close(fds[0]);
    ForkedServer started(child, port);
    if (!told) return std::nullopt;
    return started;
  }

  ForkedServer(ForkedServer&& other) noexcept : pid_(other.pid_), port_(other.port_) {
    other.pid_ = -1;
  }
  ForkedServer& operator=(ForkedServer&&) = delete;
  ~ForkedServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  ForkedServer(pid_t pid, int port) : pid_(pid), port_(port) {}
  pid_t pid_;
  int port_;
};

}  // namespace norvale::bench
