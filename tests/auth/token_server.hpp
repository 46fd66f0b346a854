// A local OAuth2 token endpoint for tests: answers POST /token with a
// scripted reply and records every form it receives.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvale::testing {

struct TokenRequest {
  std::map<std::string, std::string> form;
  std::string content_type;
  std::string accept;
  std::string raw_body;
};

struct TokenAnswer {
  int status = 200;
  std::string body;
  std::string location;  // sent as Location when not empty
};

class TokenServer {
 public:
  using Handler = std::function<TokenAnswer(const TokenRequest&)>;

  explicit TokenServer(Handler handler) : handler_(std::move(handler)) {
    server_.set_tcp_nodelay(true);
    // One exchange per connection: the client keeps connections open, and
    // stopping would wait for them to time out.
    server_.set_keep_alive_max_count(1);
    server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      TokenRequest seen;
      for (const auto& [name, value] : req.params) seen.form[name] = value;
      seen.content_type = req.get_header_value("Content-Type");
      seen.accept = req.get_header_value("Accept");
      seen.raw_body = req.body;
      TokenAnswer answer;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(seen);
        answer = handler_(seen);
      }
      res.status = answer.status;
      if (!answer.location.empty()) res.set_header("Location", answer.location);
      res.set_content(answer.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~TokenServer() {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + "/token";
  }
  std::vector<TokenRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<TokenRequest> requests_;
};

}  // namespace norvale::testing
