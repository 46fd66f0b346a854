#include "shell/serve_server.hpp"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "shell/assets.hpp"
#include "util/json_io.hpp"
#include "util/log.hpp"
#include "util/random.hpp"
#include "util/thread.hpp"

namespace norvale {
namespace {

// An event stream writes at least this often; a write is how a stream
// whose page went away is noticed, and its thread released.
constexpr auto kKeepAliveEvery = std::chrono::seconds(1);
// How long a page's dialog may stay open, and how long the page may be gone
// before the dialog counts as cancelled.
constexpr auto kDialogWait = std::chrono::minutes(10);
constexpr auto kDialogPageGone = std::chrono::seconds(3);
// Idle and slow clients are dropped after this long without a byte.
constexpr time_t kIdleSeconds = 5;
// Connections served at once, each on its own thread: calls, event streams
// and idle keep-alive connections never wait for one another below this.
constexpr size_t kMaxConnections = 512;
// Call arguments are a JSON array of small values; nothing near this.
constexpr size_t kMaxBodyBytes = size_t{32} << 20;
// The accept queue: a burst of connections must not be reset.
constexpr int kListenBacklog = SOMAXCONN;

// The whole of a request's headers must arrive within this. The idle limit
// alone does not bound them: it applies to each read, and a client that
// trickles its headers a byte a second never leaves one waiting.
constexpr auto kHeadersWithin = std::chrono::seconds(kIdleSeconds);
// Headers longer than this are left to the HTTP library, which refuses them.
constexpr size_t kHeaderPeekBytes = 64 * 1024;

// The connected socket on `port` that the listening thread accepted last.
// The HTTP library hands its task queue a closure that hides the socket,
// so it is looked for among the process's descriptors: a socket whose
// local port is the server's and which has a peer, and whose inode no
// connection already holds (an inode, unlike a descriptor number, is not
// reused by the next accept). `other` remembers sockets found not to be
// the server's, so each is examined once.
struct AcceptedSocket {
  int fd = -1;
  ino_t inode = 0;
};

std::vector<AcceptedSocket> UnheldSockets(int port, const std::set<ino_t>& held,
                                          std::set<ino_t>& other) {
  std::vector<AcceptedSocket> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == ::dirfd(dir)) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        held.contains(st.st_ino) || other.contains(st.st_ino)) {
      continue;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
      other.insert(st.st_ino);  // a client's or another server's socket
      continue;
    }
    sockaddr_in peer{};
    length = sizeof peer;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
      continue;
    found.push_back({static_cast<int>(fd), st.st_ino});
  }
  ::closedir(dir);
  return found;
}

// Waits until the socket holds a whole request head (up to the blank line)
// or kHeaderPeekBytes of it, without consuming anything; false when
// kHeadersWithin passes first. A peer that closes or fails counts as
// ready: the library then sees it for itself.
bool HeadersArrive(int fd) {
  auto deadline = std::chrono::steady_clock::now() + kHeadersWithin;
  std::string buffer(kHeaderPeekBytes, '\0');
  bool ready = false;
  while (!ready) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    size_t have = n > 0 ? static_cast<size_t>(n) : 0;
    if (have == buffer.size() ||
        std::string_view(buffer.data(), have).find("\r\n\r\n") != std::string_view::npos) {
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Wake only when more than what is already there has arrived.
    int low_water = static_cast<int>(have) + 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water);
    pollfd wait{fd, POLLIN, 0};
    ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  return true;
}

// cpp-httplib's task queue: one thread per connection, created on demand
// up to a cap (past it connections wait in order) and kept for reuse, each
// with a known stack size. Before the library reads a request, the
// connection's thread waits for its headers, within kHeadersWithin.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  ConnectionPool(size_t max_threads, const int& port) : max_threads_(max_threads), port_(port) {}
  ~ConnectionPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    // Only this (the listening) thread adds to held_; the search runs
    // without the queue's lock, so workers keep taking jobs meanwhile.
    std::vector<AcceptedSocket> accepted;
    {
      std::lock_guard held_lock(held_mutex_);
      if (other_.size() > 4096) other_.clear();  // outgoing connections come and go
      accepted = UnheldSockets(port_, held_, other_);
      for (const AcceptedSocket& socket : accepted) held_.insert(socket.inode);
    }
    if (accepted.size() == 1) {
      // A client that has not sent its headers in time is cut off: the
      // library's first read then fails and it closes the connection.
      fn = [this, socket = accepted.front(), fn = std::move(fn)] {
        if (!HeadersArrive(socket.fd)) ::shutdown(socket.fd, SHUT_RDWR);
        fn();
        std::lock_guard held_lock(held_mutex_);
        held_.erase(socket.inode);
      };
    }
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
      auto thread = Thread::Start([this] { Work(); });
      if (thread) {
        threads_.push_back(std::move(*thread));
      } else if (threads_.empty()) {
        // No thread at all: serve it here rather than never.
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        return;
      }
    }
    ready_.notify_one();
  }

  void shutdown() override {
    std::vector<Thread> threads;
    {
      std::lock_guard lock(mutex_);
      shutting_down_ = true;
      threads.swap(threads_);
    }
    ready_.notify_all();
    for (Thread& thread : threads) thread.Join();
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      ready_.wait(lock, [this] { return shutting_down_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // shutting down with nothing left
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const size_t max_threads_;
  const int& port_;  // the server's, set before the first connection
  std::mutex held_mutex_;
  std::set<ino_t> held_;   // sockets of connections queued or running
  std::set<ino_t> other_;  // sockets seen that are not this server's connections
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<Thread> threads_;
  size_t idle_ = 0;
  bool shutting_down_ = false;
};

// One connected EventSource; its queue is drained by the connection's thread.
struct EventClient {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> pending;
  bool closed = false;
};

struct PendingDialog {
  bool answered = false;
  std::string path;
};

}  // namespace

Result<int> BindLoopback(httplib::Server& server, int port, int& listen_fd) {
  // cpp-httplib turns on SO_REUSEPORT by default, which lets a second
  // server bind a port another one listens on and share its connections.
  // Only SO_REUSEADDR is kept (a restart may reuse a port whose old
  // connections linger); it never admits a second listener.
  server.set_socket_options([&listen_fd](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd = fd;
  });
  int bound = 0;
  if (port == 0) {
    bound = server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return Fail("listen: no free port on 127.0.0.1");
  } else {
    if (!server.bind_to_port("127.0.0.1", port)) {
      return Fail("listen: port " + std::to_string(port) +
                  " on 127.0.0.1 is already in use or cannot be used");
    }
    bound = port;
  }
  // The library listens with a backlog of 5, which resets connections
  // under a burst; listening again on the bound socket raises it.
  if (listen_fd >= 0) ::listen(listen_fd, kListenBacklog);
  return bound;
}

std::string RandomToken() {
  uint8_t bytes[16];
  SecureRandom(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

namespace {

struct ServeState : Dialogs {
  const Dispatcher& dispatcher;
  ServeOptions options;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  int listen_fd = -1;

  std::mutex clients_mutex;
  std::list<std::shared_ptr<EventClient>> clients;

  std::mutex dialogs_mutex;
  std::condition_variable dialog_answered;
  std::map<std::string, PendingDialog> pending_dialogs;

  std::mutex stop_mutex;
  std::condition_variable stopped_cv;
  bool stopped = false;
  bool stop_requested = false;

  ServeState(const Dispatcher& d, ServeOptions o) : dispatcher(d), options(std::move(o)) {}

  bool TokenMatches(std::string_view given) const {
    return given.size() == options.token.size() &&
           CRYPTO_memcmp(given.data(), options.token.data(), given.size()) == 0;
  }

  bool HostAllowed(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  bool OriginAllowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    std::string origin = req.get_header_value("Origin");
    std::string suffix = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
  }

  static void Refuse(httplib::Response& res, int status, std::string_view message) {
    res.status = status;
    res.set_content(DumpJson(Json{{"error", message}}), "application/json");
  }

  // Checks Host, Origin and (for API routes) the token; false = refused.
  bool Admit(const httplib::Request& req, httplib::Response& res, bool needs_token) const {
    if (!HostAllowed(req) || !OriginAllowed(req)) {
      Refuse(res, 403, "forbidden");
      return false;
    }
    if (!needs_token) return true;
    std::string auth = req.get_header_value("Authorization");
    std::string_view given;
    if (auth.starts_with("Bearer ")) {
      given = std::string_view(auth).substr(7);
    } else if (req.has_param("token")) {
      static thread_local std::string param;
      param = req.get_param_value("token");
      given = param;
    }
    if (!TokenMatches(given)) {
      Refuse(res, 401, "missing or wrong token");
      return false;
    }
    return true;
  }

  void Broadcast(const std::string& name, const Json& data) {
    std::string frame = "data: " + DumpJson(Json{{"event", name}, {"data", data}}) + "\n\n";
    std::lock_guard lock(clients_mutex);
    for (auto& client : clients) {
      std::lock_guard client_lock(client->mutex);
      client->pending.push_back(frame);
      client->ready.notify_one();
    }
  }

  bool HasClients() {
    std::lock_guard lock(clients_mutex);
    return !clients.empty();
  }

  Result<std::string> AskPage(const std::string& kind, const std::string& title,
                              const std::string& default_name,
                              const std::vector<FileFilter>& filters) {
    if (!HasClients()) return Fail("no dialog available: no page is connected");
    std::string id = RandomToken();
    {
      std::lock_guard lock(dialogs_mutex);
      pending_dialogs[id] = {};
    }
    Json filter_list = Json::array();
    for (const FileFilter& f : filters) {
      filter_list.push_back({{"name", f.name}, {"pattern", f.pattern}});
    }
    Broadcast("dialog:request", Json::array({Json{{"id", id},
                                                  {"kind", kind},
                                                  {"title", title},
                                                  {"defaultName", default_name},
                                                  {"filters", filter_list}}}));
    // Waits in short steps: a page that went away (its event stream
    // closed) will never answer, and the call must not wait out the limit.
    auto give_up = std::chrono::steady_clock::now() + kDialogWait;
    bool page_gone = false;
    std::chrono::steady_clock::time_point page_gone_since{};
    std::unique_lock lock(dialogs_mutex);
    bool answered = false;
    while (true) {
      answered = dialog_answered.wait_for(lock, std::chrono::milliseconds(250), [&] {
        return pending_dialogs[id].answered || IsStopped();
      });
      if (answered) break;
      auto now = std::chrono::steady_clock::now();
      if (now >= give_up) break;
      lock.unlock();
      bool connected = HasClients();
      lock.lock();
      if (connected) {
        page_gone = false;
      } else if (!page_gone) {
        page_gone = true;
        page_gone_since = now;
      } else if (now - page_gone_since >= kDialogPageGone) {
        break;
      }
    }
    std::string path = pending_dialogs[id].path;
    pending_dialogs.erase(id);
    if (!answered) return std::string();  // treated as a cancel
    return path;
  }

  bool IsStopped() {
    std::lock_guard lock(stop_mutex);
    return stopped;
  }

  Result<std::string> SelectFolder(const std::string& title) override {
    return AskPage("folder", title, "", {});
  }
  Result<std::string> OpenFile(const std::string& title,
                               const std::vector<FileFilter>& filters) override {
    return AskPage("open", title, "", filters);
  }
  Result<std::string> SaveFile(const std::string& title, const std::string& default_name,
                               const std::vector<FileFilter>& filters) override {
    return AskPage("save", title, default_name, filters);
  }

  void Routes() {
    // Runs after the request line and headers are read and before any
    // body is: a caller without the token, or from a foreign Host or
    // Origin, never gets the server to read (or hold) what it sends.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      bool api = req.path.starts_with("/api/");
      if (Admit(req, res, api)) return httplib::Server::HandlerResponse::Unhandled;
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Post(R"(/api/call/([A-Za-z0-9_]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  Json args = Json::array();
                  if (!req.body.empty()) {
                    auto parsed = ParseJson(req.body);
                    if (!parsed) {
                      Refuse(res, 400, "arguments must be a JSON array: " + parsed.error().message);
                      return;
                    }
                    if (!parsed->is_array()) {
                      Refuse(res, 400, "arguments must be a JSON array");
                      return;
                    }
                    args = std::move(*parsed);
                  }
                  auto result = dispatcher.Call(req.matches[1].str(), args);
                  if (!result) {
                    Refuse(res, 422, result.error().message);
                    return;
                  }
                  res.set_content(DumpJson(*result), "application/json");
                });
    server.Post(R"(/api/dialog/([0-9a-f]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  Json body = ParseJsonOrDiscarded(req.body);
                  std::string path;
                  if (body.is_object() && body.contains("path") && body["path"].is_string()) {
                    path = body["path"].get<std::string>();
                  }
                  std::lock_guard lock(dialogs_mutex);
                  auto it = pending_dialogs.find(req.matches[1].str());
                  if (it == pending_dialogs.end()) {
                    Refuse(res, 404, "no such dialog");
                    return;
                  }
                  it->second.answered = true;
                  it->second.path = path;
                  dialog_answered.notify_all();
                  res.set_content("null", "application/json");
                });
    server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
      auto client = std::make_shared<EventClient>();
      {
        std::lock_guard lock(clients_mutex);
        clients.push_back(client);
      }
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [client](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
              static constexpr std::string_view kHello = ": connected\n\n";
              if (!sink.write(kHello.data(), kHello.size())) return false;
            }
            std::unique_lock lock(client->mutex);
            client->ready.wait_for(lock, kKeepAliveEvery,
                                   [&] { return client->closed || !client->pending.empty(); });
            if (client->closed) return false;
            if (client->pending.empty()) {
              static constexpr std::string_view kPing = ": ping\n\n";
              return sink.write(kPing.data(), kPing.size());
            }
            while (!client->pending.empty()) {
              std::string frame = std::move(client->pending.front());
              client->pending.pop_front();
              if (!sink.write(frame.data(), frame.size())) return false;
            }
            return true;
          },
          [this, client](bool) {
            std::lock_guard lock(clients_mutex);
            clients.remove(client);
          });
    });
    server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
      std::optional<Asset> asset = FindAsset(req.path);
      // Unknown paths without an extension are pages of the single-page app.
      if (!asset && req.path.find('.') == std::string::npos) asset = FindAsset("/");
      if (!asset) {
        res.status = 404;
        return;
      }
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Cache-Control", "no-cache");
      res.set_content(asset->data.data(), asset->data.size(), std::string(asset->mime_type));
    });
  }
};

class HttpServeServer final : public ServeServer {
 public:
  HttpServeServer(const Dispatcher& dispatcher, ServeOptions options)
      : state_(std::make_unique<ServeState>(dispatcher, std::move(options))) {
    if (state_->options.token.empty()) state_->options.token = RandomToken();
  }
  ~HttpServeServer() override { Stop(); }
  HttpServeServer(const HttpServeServer&) = delete;
  HttpServeServer& operator=(const HttpServeServer&) = delete;

  Result<int> Start() override;
  void Stop() override;
  void RequestStop() override;
  void Wait() override;
  int port() const override { return state_->port; }
  const std::string& token() const override { return state_->options.token; }
  std::string Url() const override {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/?token=" + state_->options.token;
  }
  EventSink Sink() override {
    return [state = state_.get()](const std::string& name, const Json& data) {
      state->Broadcast(name, data);
    };
  }
  Dialogs& dialogs() override { return *state_; }

 private:
  std::unique_ptr<ServeState> state_;
};

Result<int> HttpServeServer::Start() {
  ServeState& s = *state_;
  s.server.set_tcp_nodelay(true);
  s.server.new_task_queue = [&s] { return new ConnectionPool(kMaxConnections, s.port); };
  s.server.set_keep_alive_timeout(kIdleSeconds);
  // One request per connection: the wait for headers guards a
  // connection's first request only, and a loopback connection is cheap.
  s.server.set_keep_alive_max_count(1);
  s.server.set_read_timeout(kIdleSeconds, 0);
  s.server.set_write_timeout(kIdleSeconds, 0);
  s.server.set_payload_max_length(kMaxBodyBytes);
  s.Routes();
  if (auto bound = BindLoopback(s.server, s.options.port, s.listen_fd); !bound) {
    return std::unexpected(bound.error());
  } else {
    s.port = *bound;
  }
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // Until the loop runs, stop() would not reach it and Stop would wait on
  // a thread that then accepts for ever.
  for (int i = 0; i < 5000 && !s.server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s.port;
}

void HttpServeServer::Stop() {
  ServeState& s = *state_;
  {
    std::lock_guard lock(s.stop_mutex);
    if (s.stopped) return;
    s.stopped = true;
    s.stop_requested = true;
  }
  s.stopped_cv.notify_all();
  {
    std::lock_guard lock(s.clients_mutex);
    for (auto& client : s.clients) {
      std::lock_guard client_lock(client->mutex);
      client->closed = true;
      client->ready.notify_all();
    }
  }
  {
    std::lock_guard lock(s.dialogs_mutex);
    s.dialog_answered.notify_all();
  }
  s.server.stop();
  if (s.thread.joinable()) s.thread.join();
}

void HttpServeServer::RequestStop() {
  {
    std::lock_guard lock(state_->stop_mutex);
    state_->stop_requested = true;
  }
  state_->stopped_cv.notify_all();
}

void HttpServeServer::Wait() {
  std::unique_lock lock(state_->stop_mutex);
  state_->stopped_cv.wait(lock, [this] { return state_->stop_requested; });
}

}  // namespace

std::unique_ptr<ServeServer> NewServeServer(const Dispatcher& dispatcher, ServeOptions options) {
  return std::make_unique<HttpServeServer>(dispatcher, std::move(options));
}

}  // namespace norvale
