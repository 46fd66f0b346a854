#include "mock/manager.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/core.h>

#include "mock/responses.hpp"
#include "mock/routing.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace norvale::mock {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Running requests may finish for this long after a stop; then their added
// latency is cut short and they answer at once.
constexpr auto kStopGrace = std::chrono::seconds(3);
// Time to receive a request's head (and each later read).
constexpr time_t kReadTimeoutSeconds = 10;
// An idle keep-alive connection holds a thread until this passes, and a
// stop waits for it.
constexpr time_t kKeepAliveSeconds = 1;
constexpr size_t kKeepAliveRequests = 10000;
// Every open connection holds a thread; beyond this many, new connections
// wait for one to close.
constexpr size_t kMaxThreads = 256;
// A latency beyond a day is a typing error; the cap keeps the time
// arithmetic in range.
constexpr int64_t kMaxLatencyMs = 24LL * 3600 * 1000;

constexpr std::string_view kSourceRefused = "refused";
constexpr std::string_view kSourcePreflight = "preflight";

// A thread per open connection, started on demand up to a cap: the server
// keeps a connection on one thread for its whole keep-alive life, so a fixed
// small pool would leave extra connections unserved until others close.
class ElasticPool final : public httplib::TaskQueue {
 public:
  explicit ElasticPool(size_t max_threads) : max_threads_(max_threads) {}
  ~ElasticPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { Work(); });
    }
    ready_.notify_one();
  }

  // Runs the queued jobs to their end, then joins every thread.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

std::string ErrnoText(int error) {
  const char* text = strerrordesc_np(error);
  return text == nullptr ? "error " + std::to_string(error) : ToLower(text);
}

// The listening socket: no SO_REUSEPORT (the library's default sets it, and
// then a second server could share a port already in use), SO_REUSEADDR so
// the port is free again at once after a stop, and not inherited by child
// processes (a PHP run would keep the port bound).
void ListenSocketOptions(int fd) {
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The library reports a failed bind without its cause; bind a probe socket
// the same way to learn it.
std::string BindFailureCause(int port) {
  if (port < 0 || port > 65535) return "invalid port";
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrnoText(errno);
  ListenSocketOptions(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string cause = "address already in use";
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    cause = ErrnoText(errno);
  } else if (::listen(fd, 1) != 0) {
    cause = ErrnoText(errno);
  }
  ::close(fd);
  return cause;
}

// Request paths are decoded from percent escapes and may hold any bytes;
// events must carry valid UTF-8 text.
std::string ValidUtf8(const std::string& text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return text;
  }
  return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
      .get<std::string>();
}

int64_t ElapsedMs(SteadyClock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  std::string name;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    name = std::string(host.substr(1, close - 1));
    in6_addr addr6{};
    return ::inet_pton(AF_INET6, name.c_str(), &addr6) == 1 && IN6_IS_ADDR_LOOPBACK(&addr6);
  }
  size_t colon = host.find(':');
  name = ToLower(host.substr(0, colon));
  if (name.ends_with('.')) name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  in_addr addr4{};
  return ::inet_pton(AF_INET, name.c_str(), &addr4) == 1 && (ntohl(addr4.s_addr) >> 24) == 127;
}

// The library listens with a backlog of 5, too short for a burst of
// connections (a load test, a page loading many resources): the rest would
// wait for a retransmitted handshake. This gives access to the listening
// socket to widen it.
class HttpServer final : public httplib::Server {
 public:
  void WidenBacklog() {
    int fd = svr_sock_;
    if (fd >= 0) ::listen(fd, SOMAXCONN);
  }
};

// The stored rows answers are made from, as read at one value of the change
// counter. Filled as requests ask; replaced whole when the counter moves.
struct StoredRows {
  uint64_t version = 0;
  std::mutex mutex;  // guards everything below
  std::shared_ptr<const std::vector<Endpoint>> endpoints;
  std::map<std::string, std::shared_ptr<const std::optional<MockOverride>>, std::less<>> overrides;
  std::map<std::string, std::shared_ptr<const std::optional<HistoryEntry>>, std::less<>> latest;
};

struct Manager::Run {
  Manager& manager;
  std::string project_id;
  int port = 0;
  TimePoint started_at{};
  std::vector<std::string> cors_origins;
  std::atomic<int64_t> requests{0};

  std::mutex rows_mutex;
  std::shared_ptr<StoredRows> rows;  // the newest version seen

  HttpServer server;
  std::thread thread;
  std::atomic<bool> loop_ended{false};

  // Added latency waits here, so a stop can cut it short.
  std::mutex wait_mutex;
  std::condition_variable wait_cv;
  std::optional<SteadyClock::time_point> stop_deadline;

  // The event of the request being written on this thread; the server's
  // logger, which runs once the answer is written, completes and emits it.
  struct PendingEvent {
    const Run* run = nullptr;
    const httplib::Request* request = nullptr;
    SteadyClock::time_point arrival;
    LogEvent event;
  };
  static thread_local std::optional<PendingEvent> pending;

  Run(Manager& m, std::string project, const StartOptions& options)
      : manager(m), project_id(std::move(project)), cors_origins(options.cors_origins) {
    for (std::string& origin : cors_origins) {
      while (origin.ends_with('/')) origin.pop_back();
    }
  }

  void Configure() {
    server.set_socket_options(ListenSocketOptions);
    server.set_tcp_nodelay(true);
    server.set_read_timeout(kReadTimeoutSeconds, 0);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_keep_alive_max_count(kKeepAliveRequests);
    server.set_payload_max_length(kMaxRequestBody);
    server.new_task_queue = [] { return new ElasticPool(kMaxThreads); };
    // One handler for every path of every method (HEAD goes with GET).
    httplib::Server::Handler handler = [this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res);
    };
    const std::string any = R"(.*)";
    server.Get(any, handler);
    server.Post(any, handler);
    server.Put(any, handler);
    server.Patch(any, handler);
    server.Delete(any, handler);
    server.Options(any, handler);
    server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      if (!pending || pending->run != this || pending->request != &req) return;
      FlushPending();
    });
  }

  void FlushPending() {
    PendingEvent done = std::move(*pending);
    pending.reset();
    done.event.duration_ms = ElapsedMs(done.arrival);
    done.run->Emit(done.event);
  }

  // Runs on a server thread inside the library's write path: nothing may
  // escape from here.
  void Emit(const LogEvent& event) const {
    if (!manager.emit_) return;
    try {
      manager.emit_(std::string(kRequestEvent), Json::array({Json(event)}));
    } catch (const std::exception& e) {
      Log("mock: event not delivered: {}", e.what());
    }
  }

  bool CorsAllowed(const std::string& origin) const {
    return !origin.empty() &&
           std::find(cors_origins.begin(), cors_origins.end(), origin) != cors_origins.end();
  }

  // Waits the added latency; a stop ends the wait at its deadline.
  void Delay(int64_t latency_ms) {
    if (latency_ms <= 0) return;
    auto until =
        SteadyClock::now() + std::chrono::milliseconds(std::min(latency_ms, kMaxLatencyMs));
    std::unique_lock lock(wait_mutex);
    while (true) {
      auto end = stop_deadline ? std::min(until, *stop_deadline) : until;
      if (SteadyClock::now() >= end) return;
      wait_cv.wait_until(lock, end);
    }
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    const SteadyClock::time_point arrival = SteadyClock::now();
    const TimePoint arrived_at = std::chrono::system_clock::now();
    // An event whose answer never finished writing goes out now rather
    // than never.
    if (pending) FlushPending();
    struct CountOnReturn {
      std::atomic<int64_t>& counter;
      ~CountOnReturn() { counter.fetch_add(1, std::memory_order_relaxed); }
    } count{requests};

    LogEvent event{.timestamp = arrived_at,
                   .method = ValidUtf8(req.method),
                   .path = ValidUtf8(req.path),
                   .status = 0,
                   .duration_ms = 0,
                   .source = "",
                   .endpoint_id = "",
                   .body_size = 0};
    MockResponse answer;
    try {
      std::optional<MockResponse> chosen = Choose(req, event);
      if (!chosen) {  // the endpoints could not be read: no event
        res.status = 500;
        res.set_content("mock: load endpoints\n", "text/plain; charset=utf-8");
        return;
      }
      answer = std::move(*chosen);
    } catch (const std::exception& e) {
      Log("mock: request failed: {}", e.what());
      res.status = 500;
      res.set_content("mock: internal error\n", "text/plain; charset=utf-8");
      return;
    }
    Delay(answer.latency_ms);
    Write(req, answer, res);
    event.status = answer.status;
    event.source = answer.source;
    event.body_size = static_cast<int64_t>(answer.body.size());
    pending = PendingEvent{this, &req, arrival, std::move(event)};
  }

  // The answer for the request, or nullopt when the endpoints cannot be
  // loaded. Sets the event's endpoint ID when a route matches.
  std::optional<MockResponse> Choose(const httplib::Request& req, LogEvent& event) {
    if (!IsLoopbackHost(req.get_header_value("Host"))) {
      return MockResponse{.status = 403,
                          .body = R"({"error":"host not allowed"})",
                          .headers = {{"Content-Type", "application/json"}},
                          .source = std::string(kSourceRefused),
                          .latency_ms = 0};
    }
    if (req.method == "OPTIONS" && req.has_header("Access-Control-Request-Method") &&
        CorsAllowed(req.get_header_value("Origin"))) {
      return MockResponse{.status = 204,
                          .body = "",
                          .headers = {},
                          .source = std::string(kSourcePreflight),
                          .latency_ms = 0};
    }
    std::shared_ptr<StoredRows> stored = CurrentRows();
    std::shared_ptr<const std::vector<Endpoint>> endpoints = Endpoints(*stored);
    if (!endpoints) return std::nullopt;
    std::optional<RouteMatch> match = FindEndpointMatchingRequest(*endpoints, req.method, req.path);
    if (!match) return NoRouteMatchResponse();
    const std::string& endpoint_id = match->endpoint->id;
    event.endpoint_id = endpoint_id;
    std::shared_ptr<const std::optional<MockOverride>> found = Override(*stored, endpoint_id);
    std::shared_ptr<const std::optional<HistoryEntry>> latest;
    return ResolveResponseForEndpoint(*match, *found ? &**found : nullptr,
                                      [&]() -> const HistoryEntry* {
                                        latest = LatestSuccess(*stored, endpoint_id);
                                        return *latest ? &**latest : nullptr;
                                      });
  }

  // The rows for this request. The counter is read before any row, so a
  // change that lands meanwhile moves it and the next request reads again;
  // rows are never kept under a version older than their own.
  std::shared_ptr<StoredRows> CurrentRows() {
    if (!manager.changes_) return std::make_shared<StoredRows>();  // nothing kept
    const uint64_t version = manager.changes_();
    std::lock_guard lock(rows_mutex);
    if (!rows || rows->version != version) {
      rows = std::make_shared<StoredRows>();
      rows->version = version;
    }
    return rows;
  }

  // Null when the endpoints cannot be read (then nothing is kept).
  std::shared_ptr<const std::vector<Endpoint>> Endpoints(StoredRows& stored) {
    std::lock_guard lock(stored.mutex);
    if (!stored.endpoints) {
      auto listed = manager.endpoints_.List(project_id);
      if (!listed) return nullptr;
      stored.endpoints = std::make_shared<const std::vector<Endpoint>>(std::move(*listed));
    }
    return stored.endpoints;
  }

  // A read error counts as no override (and is read again next time).
  std::shared_ptr<const std::optional<MockOverride>> Override(StoredRows& stored,
                                                              const std::string& endpoint_id) {
    std::lock_guard lock(stored.mutex);
    if (auto it = stored.overrides.find(endpoint_id); it != stored.overrides.end())
      return it->second;
    auto read = manager.overrides_.Get(project_id, endpoint_id);
    auto found =
        std::make_shared<const std::optional<MockOverride>>(read ? std::move(*read) : std::nullopt);
    if (read) stored.overrides.emplace(endpoint_id, found);
    return found;
  }

  // A read error counts as no entry (and is read again next time).
  std::shared_ptr<const std::optional<HistoryEntry>> LatestSuccess(StoredRows& stored,
                                                                   const std::string& endpoint_id) {
    std::lock_guard lock(stored.mutex);
    if (auto it = stored.latest.find(endpoint_id); it != stored.latest.end()) return it->second;
    auto read = manager.history_.LatestSuccessByEndpoint(project_id, endpoint_id);
    auto found =
        std::make_shared<const std::optional<HistoryEntry>>(read ? std::move(*read) : std::nullopt);
    if (read) stored.latest.emplace(endpoint_id, found);
    return found;
  }

  void Write(const httplib::Request& req, MockResponse& answer, httplib::Response& res) const {
    std::string origin = req.get_header_value("Origin");
    const bool cors = CorsAllowed(origin);
    std::string content_type;
    std::string exposed;
    for (const auto& [name, value] : answer.headers) {
      if (EqualsIgnoringCase(name, "Content-Type")) {
        content_type = value;
        continue;
      }
      // Our own grant replaces whatever an override says.
      if (cors && ToLower(name).starts_with("access-control-")) continue;
      res.set_header(name, value);
      if (cors) exposed += (exposed.empty() ? "" : ", ") + name;
    }
    if (cors) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Credentials", "true");
      res.set_header("Vary", "Origin");
      if (answer.source == kSourcePreflight) {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        std::string asked = req.get_header_value("Access-Control-Request-Headers");
        if (!asked.empty()) res.set_header("Access-Control-Allow-Headers", asked);
        res.set_header("Access-Control-Max-Age", "600");
      } else if (!exposed.empty()) {
        res.set_header("Access-Control-Expose-Headers", exposed);
      }
    }
    res.status = answer.status;
    if (answer.source == kSourcePreflight) return;
    res.set_content(answer.body, content_type.empty() ? "application/json" : content_type);
  }
};

thread_local std::optional<Manager::Run::PendingEvent> Manager::Run::pending;

Manager::Manager(EndpointRepository& endpoints, HistoryRepository& history,
                 MockRepository& overrides, EventEmitter emit, const Clock& clock,
                 ChangeCounter changes)
    : endpoints_(endpoints),
      history_(history),
      overrides_(overrides),
      emit_(std::move(emit)),
      clock_(clock),
      changes_(std::move(changes)) {}

Manager::~Manager() {
  std::lock_guard lock(mutex_);
  (void)StopLocked();
}

Result<MockStatusDTO> Manager::Start(const std::string& project_id, int port,
                                     const StartOptions& options) {
  if (project_id.empty()) return Fail("mock: project id required");
  // A client that goes away while its answer is written must not end the
  // process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_lock lock(mutex_);
  TRY(StopLocked());

  auto run = std::make_unique<Run>(*this, project_id, options);
  run->Configure();
  const std::string address = fmt::format("127.0.0.1:{}", port);
  if (port == 0) {
    run->port = run->server.bind_to_any_port("127.0.0.1");
    if (run->port <= 0) return Fail(fmt::format("mock: bind {}: {}", address, ErrnoText(errno)));
  } else {
    if (port < 0 || port > 65535 || !run->server.bind_to_port("127.0.0.1", port)) {
      return Fail(fmt::format("mock: bind {}: {}", address, BindFailureCause(port)));
    }
    run->port = port;
  }
  run->server.WidenBacklog();
  run->started_at = clock_.Now();
  Run* serving = run.get();
  run->thread = std::thread([serving] {
    if (!serving->server.listen_after_bind()) {
      bool stopping;
      {
        std::lock_guard wait_lock(serving->wait_mutex);
        stopping = serving->stop_deadline.has_value();
      }
      if (!stopping) fmt::print("mock: server error: accept failed\n");
    }
    serving->loop_ended = true;
  });
  // A stop before the server loop has started would be lost and the join
  // would never return.
  while (!run->server.is_running() && !run->loop_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run_ = std::move(run);
  return StatusLocked();
}

::norvale::Status Manager::Stop() {
  std::lock_guard lock(mutex_);
  return StopLocked();
}

::norvale::Status Manager::StopLocked() {
  if (!run_) return Ok();
  std::unique_ptr<Run> run = std::move(run_);
  {
    std::lock_guard wait_lock(run->wait_mutex);
    run->stop_deadline = SteadyClock::now() + kStopGrace;
  }
  run->wait_cv.notify_all();
  // Closes the listening socket at once; the join waits for the requests in
  // flight, which still write their answers.
  run->server.stop();
  if (run->thread.joinable()) run->thread.join();
  return Ok();
}

MockStatusDTO Manager::Status() const {
  std::lock_guard lock(mutex_);
  return StatusLocked();
}

MockStatusDTO Manager::StatusLocked() const {
  if (!run_) return {};
  return MockStatusDTO{.running = true,
                       .project_id = run_->project_id,
                       .port = run_->port,
                       .url = fmt::format("http://localhost:{}", run_->port),
                       .started_at = run_->started_at,
                       .request_count = run_->requests.load()};
}

Result<std::unique_ptr<MockServer>> MakeHttpMockServer(MockServerDeps deps) {
  return std::make_unique<Manager>(deps.endpoints, deps.history, deps.overrides,
                                   std::move(deps.emit), deps.clock, std::move(deps.changes));
}

}  // namespace norvale::mock
