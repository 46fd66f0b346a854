#include "shell/serve_server.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "shell/assets.hpp"
#include "util/log.hpp"

namespace norvale {
namespace {

constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
constexpr auto kDialogWait = std::chrono::minutes(30);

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

std::string RandomToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no safe token without randomness
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

struct ServeServer::State : Dialogs {
  const Dispatcher& dispatcher;
  ServeOptions options;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  std::mutex clients_mutex;
  std::list<std::shared_ptr<EventClient>> clients;

  std::mutex dialogs_mutex;
  std::condition_variable dialog_answered;
  std::map<std::string, PendingDialog> pending_dialogs;

  std::mutex stop_mutex;
  std::condition_variable stopped_cv;
  bool stopped = false;
  bool stop_requested = false;

  State(const Dispatcher& d, ServeOptions o) : dispatcher(d), options(std::move(o)) {}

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
    res.set_content(Json{{"error", message}}.dump(), "application/json");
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
    std::string frame = "data: " + Json{{"event", name}, {"data", data}}.dump() + "\n\n";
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
    std::unique_lock lock(dialogs_mutex);
    bool answered = dialog_answered.wait_for(lock, kDialogWait, [&] {
      return pending_dialogs[id].answered || IsStopped();
    });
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
    server.Post(R"(/api/call/([A-Za-z0-9_]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  if (!Admit(req, res, true)) return;
                  Json args = Json::array();
                  if (!req.body.empty()) {
                    args = Json::parse(req.body, nullptr, false);
                    if (args.is_discarded() || !args.is_array()) {
                      Refuse(res, 400, "arguments must be a JSON array");
                      return;
                    }
                  }
                  auto result = dispatcher.Call(req.matches[1].str(), args);
                  if (!result) {
                    Refuse(res, 422, result.error().message);
                    return;
                  }
                  res.set_content(result->dump(-1, ' ', false, Json::error_handler_t::replace),
                                  "application/json");
                });
    server.Post(R"(/api/dialog/([0-9a-f]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  if (!Admit(req, res, true)) return;
                  Json body = Json::parse(req.body, nullptr, false);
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
    server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
      if (!Admit(req, res, true)) return;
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
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      if (!Admit(req, res, false)) return;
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

ServeServer::ServeServer(const Dispatcher& dispatcher, ServeOptions options)
    : state_(std::make_unique<State>(dispatcher, std::move(options))) {
  if (state_->options.token.empty()) state_->options.token = RandomToken();
}

ServeServer::~ServeServer() { Stop(); }

Result<int> ServeServer::Start() {
  State& s = *state_;
  s.server.set_tcp_nodelay(true);
  s.server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  s.Routes();
  if (s.options.port == 0) {
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) return Fail("listen: no free port on 127.0.0.1");
  } else {
    if (!s.server.bind_to_port("127.0.0.1", s.options.port)) {
      return Fail("listen: port " + std::to_string(s.options.port) + " is not available");
    }
    s.port = s.options.port;
  }
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  return s.port;
}

void ServeServer::Stop() {
  State& s = *state_;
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

void ServeServer::RequestStop() {
  {
    std::lock_guard lock(state_->stop_mutex);
    state_->stop_requested = true;
  }
  state_->stopped_cv.notify_all();
}

void ServeServer::Wait() {
  std::unique_lock lock(state_->stop_mutex);
  state_->stopped_cv.wait(lock, [this] { return state_->stop_requested; });
}

int ServeServer::port() const { return state_->port; }
const std::string& ServeServer::token() const { return state_->options.token; }
std::string ServeServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/?token=" + state_->options.token;
}
EventSink ServeServer::Sink() {
  return [state = state_.get()](const std::string& name, const Json& data) {
    state->Broadcast(name, data);
  };
}
Dialogs& ServeServer::dialogs() { return *state_; }

}  // namespace norvale
