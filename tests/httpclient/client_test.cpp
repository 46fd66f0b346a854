#include "httpclient/client.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "httpclient/errors.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace norvale::httpclient {
namespace {

using namespace std::chrono_literals;
using testing::ClosedLoopbackPort;
using testing::LocalHttpServer;

// What the server saw of one request.
struct Seen {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  int remote_port = 0;
  std::string query;  // "name=value&..." in name order

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);  // httplib compares names without case
    return it == headers.end() ? "<absent>" : it->second;
  }
  size_t Count(const std::string& name) const { return headers.count(name); }
};

// {"message":"hello from a gzip body"}, gzip-compressed.
const std::string kGzipBody(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xca\x4d\x2d\x2e\x4e\x4c\x4f\x55\xb2\x52\xca"
    "\x48\xcd\xc9\xc9\x57\x48\x2b\xca\xcf\x55\x48\x54\x48\xaf\xca\x2c\x50\x48\xca\x4f\xa9\x54\xaa"
    "\x05\x00\x4e\xc4\xbd\x5a\x24\x00\x00\x00",
    56);

// gzip of 64 MB of zeros (more than the default limit), made once.
const std::string& GzipBomb() {
  static const std::string bomb = [] {
    std::string out;
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string zeros(1 << 20, '\0');
    std::string buffer(1 << 16, '\0');
    for (int i = 0; i < 64; ++i) {
      z.next_in = reinterpret_cast<Bytef*>(zeros.data());
      z.avail_in = static_cast<uInt>(zeros.size());
      int flush = i == 63 ? Z_FINISH : Z_NO_FLUSH;
      do {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = static_cast<uInt>(buffer.size());
        deflate(&z, flush);
        out.append(buffer.data(), buffer.size() - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
  }();
  return bomb;
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest()
      : server_([this](httplib::Server& s) {
          auto echo = [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_content("ok", "text/plain");
          };
          s.Get("/echo", echo);
          s.Post("/echo", echo);
          s.Put("/echo", echo);
          s.Patch("/echo", echo);
          s.Delete("/echo", echo);
          s.Options("/echo", echo);
          s.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "text/plain");
          });
          s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(300ms);
            res.set_content("late", "text/plain");
          });
          s.Get("/delayed", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            std::this_thread::sleep_for(30ms);
            res.set_content("{}", "application/json");
          });
          s.Get("/gzip", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_header("Content-Encoding", "gzip");
            res.set_content(kGzipBody, "application/octet-stream");
          });
          s.Get("/cookies", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "a=1");
            res.set_header("Set-Cookie", "b=2");
            res.set_header("x-lower-case", "v");
          });
          // /redirect/<code>/<host> answers <code> with a Location on /echo
          // of this server, named by <host>.
          auto redirect = [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.status = std::stoi(req.matches[1]);
            res.set_header("Location", server_.Url("/echo", req.matches[2]));
          };
          s.Get(R"(/redirect/(\d+)/([a-z0-9.]+))", redirect);
          s.Post(R"(/redirect/(\d+)/([a-z0-9.]+))", redirect);
          // /away?<query> answers 307 to /echo?<query> on "localhost".
          s.Get("/away", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.status = 307;
            std::string query;
            for (const auto& [name, value] : req.params) {
              query += (query.empty() ? "?" : "&") + name + "=" + value;
            }
            res.set_header("Location", server_.Url("/echo" + query, "localhost"));
          });
          // Bodies far larger than any limit: plain, and gzip of zeros
          // (a "bomb": under 1 MB on the wire, 64 MB decoded).
          s.Get(R"(/large/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            size_t total = std::stoull(req.matches[1]);
            res.set_content_provider(total, "application/octet-stream",
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                       static const std::string chunk(1 << 16, 'x');
                                       (void)offset;
                                       return sink.write(chunk.data(),
                                                         std::min(length, chunk.size()));
                                     });
          });
          s.Get("/bomb", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(GzipBomb(), "application/json");
          });
          s.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            int left = std::stoi(req.matches[1]);
            if (left == 0) return res.set_content("end", "text/plain");
            res.status = 302;
            res.set_header("Location", "/chain/" + std::to_string(left - 1));
          });
        }) {}

  void Record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    std::string query;
    for (const auto& [name, value] : req.params)
      query += (query.empty() ? "" : "&") + name + "=" + value;
    seen_.push_back(Seen{req.method, req.path, req.body, req.headers, req.remote_port, query});
  }
  std::vector<Seen> AllSeen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  Seen LastSeen() {
    std::lock_guard lock(mutex_);
    return seen_.empty() ? Seen{} : seen_.back();
  }

  Result<Response> Send(Request request) { return client_.Send(Context::Background(), request); }

  std::mutex mutex_;
  std::vector<Seen> seen_;
  LocalHttpServer server_;
  Client client_;  // goes first, closing its idle connections to the server
};

TEST_F(ClientTest, RejectsUnusableUrlsBeforeSending) {
  struct Case {
    const char* name;
    std::string url;
    std::string want_prefix;
  } cases[] = {
      {"empty", "", "invalid url: url is empty"},
      {"blanks", "  \t ", "invalid url: url is empty"},
      {"no scheme", "example.com/users", "invalid url: parse \"example.com/users\""},
      {"surrounding blank", " http://127.0.0.1/", "invalid url: parse "},
      {"other scheme", "ftp://127.0.0.1/file",
       "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = Send({.method = "GET", .url = c.url});
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().message.starts_with(c.want_prefix)) << response.error().message;
  }
  EXPECT_TRUE(AllSeen().empty());
}

TEST_F(ClientTest, AppliesMethodBodyAndHeaderDefaults) {
  struct Case {
    const char* name;
    std::string method;
    std::string body;
    std::map<std::string, std::string> headers;
    std::string want_method, want_body, want_content_type, want_accept;
  } cases[] = {
      {"post with body gets json defaults",
       "POST",
       R"({"a":1})",
       {},
       "POST",
       R"({"a":1})",
       "application/json",
       "application/json"},
      {"blank method is GET", "  ", "", {}, "GET", "", "<absent>", "application/json"},
      {"lower-case method", "patch", "x", {}, "PATCH", "x", "application/json", "application/json"},
      {"GET drops its body", "GET", "dropped", {}, "GET", "", "<absent>", "application/json"},
      {"DELETE drops its body",
       "DELETE",
       "dropped",
       {},
       "DELETE",
       "",
       "<absent>",
       "application/json"},
      {"OPTIONS drops its body",
       "OPTIONS",
       "dropped",
       {},
       "OPTIONS",
       "",
       "<absent>",
       "application/json"},
      {"caller's types win in any case",
       "PUT",
       "plain",
       {{"content-type", "text/plain"}, {"ACCEPT", "text/html"}},
       "PUT",
       "plain",
       "text/plain",
       "text/html"},
      {"POST without body", "POST", "", {}, "POST", "", "<absent>", "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = Send(
        {.method = c.method, .url = server_.Url("/echo"), .headers = c.headers, .body = c.body});
    ASSERT_TRUE(response) << response.error().message;
    Seen seen = LastSeen();
    EXPECT_EQ(seen.method, c.want_method);
    EXPECT_EQ(seen.body, c.want_body);
    EXPECT_EQ(seen.Header("Content-Type"), c.want_content_type);
    EXPECT_EQ(seen.Header("Accept"), c.want_accept);
    EXPECT_LE(seen.Count("Content-Type"), 1u);
    EXPECT_EQ(seen.Count("Accept"), 1u);
    EXPECT_EQ(seen.Header("Expect"), "<absent>");
  }
}

TEST_F(ClientTest, HeadSendsNoBodyAndAsksForNoEncoding) {
  auto response = Send({.method = "HEAD", .url = server_.Url("/gzip"), .body = "dropped"});
  ASSERT_TRUE(response) << response.error().message;
  Seen seen = LastSeen();
  EXPECT_EQ(seen.method, "HEAD");
  EXPECT_EQ(seen.Header("Content-Type"), "<absent>");
  EXPECT_EQ(seen.Header("Accept-Encoding"), "<absent>");
  EXPECT_EQ(response->body, "");
}

TEST_F(ClientTest, DecodesGzipItAskedForAndNeverSendsTheCallersEncoding) {
  auto response = Send({.url = server_.Url("/gzip"), .headers = {{"accept-encoding", "br"}}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(LastSeen().Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(response->body, R"({"message":"hello from a gzip body"})");
  EXPECT_EQ(response->size_bytes, static_cast<int64_t>(response->body.size()));
  EXPECT_FALSE(response->headers.Has("Content-Encoding"));
  EXPECT_FALSE(response->headers.Has("Content-Length"));

  // A Range request asks for no encoding, so its bytes are the server's.
  auto ranged = Send({.url = server_.Url("/gzip"), .headers = {{"Range", "bytes=0-"}}});
  ASSERT_TRUE(ranged) << ranged.error().message;
  EXPECT_EQ(LastSeen().Header("Accept-Encoding"), "<absent>");
  EXPECT_EQ(ranged->body, kGzipBody);
  EXPECT_EQ(ranged->headers.Get("Content-Encoding"), "gzip");
}

TEST_F(ClientTest, ReportsStatusLineHeadersAndEmptyBodies) {
  auto missing = Send({.url = server_.Url("/nowhere")});
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->status_text, "404 Not Found");

  auto empty = Send({.url = server_.Url("/empty")});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->size_bytes, 0);
  Json json = *empty;
  EXPECT_FALSE(json.contains("body"));
  EXPECT_EQ(json["status"], 200);
  EXPECT_EQ(json["statusText"], "200 OK");
  EXPECT_TRUE(json["headers"].is_object());

  auto cookies = Send({.url = server_.Url("/cookies")});
  ASSERT_TRUE(cookies) << cookies.error().message;
  EXPECT_EQ(cookies->headers.Values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(cookies->headers.map().count("X-Lower-Case"), 1u);
}

TEST_F(ClientTest, SendsCookiesAfterTheCallersCookieHeader) {
  HttpCookie b{.name = "b", .value = "2"};
  HttpCookie c{.name = "c", .value = "3"};
  auto response =
      Send({.url = server_.Url("/echo"), .headers = {{"cookie", "a=1"}}, .cookies = {b, c}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(LastSeen().Header("Cookie"), "a=1; b=2; c=3");
}

TEST_F(ClientTest, RefusesHeaderValuesThatWouldSplitTheRequest) {
  auto response =
      Send({.url = server_.Url("/echo"), .headers = {{"X-Note", "a\r\nX-Injected: 1"}}});
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().message.find("invalid header field value for \"X-Note\""),
            std::string::npos);
  EXPECT_TRUE(AllSeen().empty());
}

TEST_F(ClientTest, ClassifiesTransportFailures) {
  struct Case {
    const char* name;
    Request request;
    RequestErrorKind want_kind;
    std::string want_prefix;
  } cases[] = {
      {"closed port",
       {.url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/"},
       RequestErrorKind::kConnectionRefused,
       "connection refused: connect tcp 127.0.0.1:"},
      {"1 ms deadline",
       {.url = server_.Url("/slow"), .timeout = 1ms},
       RequestErrorKind::kTimeout,
       "request timed out: Get \"" + server_.Url("/slow") + "\": context deadline exceeded"},
      {"unknown host",
       {.url = "http://nonexistent.invalid/"},
       RequestErrorKind::kDnsLookup,
       "dns lookup failed: lookup nonexistent.invalid"},
      {"tls to a plain server",
       {.url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/echo"},
       RequestErrorKind::kTlsHandshake,
       "tls handshake failed: Get \"https://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = Send(c.request);
    ASSERT_FALSE(response);
    EXPECT_TRUE(IsRequestError(response.error(), c.want_kind)) << response.error().message;
    EXPECT_TRUE(response.error().message.starts_with(c.want_prefix)) << response.error().message;
  }
}

TEST_F(ClientTest, CancellingTheCallersContextEndsTheRequest) {
  Context ctx = Context::Background().WithCancel();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto response = client_.Send(ctx, {.url = server_.Url("/slow")});
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message,
            "request timed out: Get \"" + server_.Url("/slow") + "\": context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(ClientTest, ReusesTheConnectionAndTimesOnlyTheExchange) {
  auto first = Send({.url = server_.Url("/delayed")});
  auto second = Send({.url = server_.Url("/delayed")});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  auto seen = AllSeen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port) << "the second request opened a connection";

  ASSERT_TRUE(second->timeline.has_value());
  EXPECT_EQ(second->timeline->dns_ms, 0);
  EXPECT_EQ(second->timeline->connect_ms, 0);
  EXPECT_EQ(second->timeline->tls_ms, 0);
  EXPECT_GE(second->timeline->ttfb_ms, 25);
  EXPECT_GE(second->duration_ms, second->timeline->ttfb_ms);
  Json json = *second;
  EXPECT_EQ(json["timeline"]["dnsMs"], 0);
  EXPECT_GE(json["timeline"]["ttfbMs"].get<int64_t>(), 25);
}

TEST_F(ClientTest, ServesConcurrentCallers) {
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto response = Send({.method = "POST", .url = server_.Url("/echo"), .body = "x"});
        if (!response || response->status != 200) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(AllSeen().size(), 30u);
}

TEST_F(ClientTest, FollowsRedirectsByTheUsualRules) {
  struct Case {
    const char* name;
    std::string method;
    std::string code;
    std::string to_host;
    std::string want_method, want_body, want_authorization, want_cookie;
  } cases[] = {
      {"302 to another host drops credentials and the body", "POST", "302", "localhost", "GET", "",
       "<absent>", "<absent>"},
      {"303 on the same host keeps credentials", "POST", "303", "127.0.0.1", "GET", "",
       "Bearer secret", "session=1"},
      {"307 repeats method and body", "POST", "307", "127.0.0.1", "POST", "payload",
       "Bearer secret", "session=1"},
      {"308 to another host repeats the body without credentials", "POST", "308", "localhost",
       "POST", "payload", "<absent>", "<absent>"},
      {"301 keeps a GET", "GET", "301", "127.0.0.1", "GET", "", "Bearer secret", "session=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = Send({.method = c.method,
                          .url = server_.Url("/redirect/" + c.code + "/" + c.to_host),
                          .headers = {{"Authorization", "Bearer secret"}, {"X-Keep", "kept"}},
                          .body = "payload",
                          .cookies = {HttpCookie{.name = "session", .value = "1"}}});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    Seen seen = LastSeen();
    EXPECT_EQ(seen.path, "/echo");
    EXPECT_EQ(seen.method, c.want_method);
    EXPECT_EQ(seen.body, c.want_body);
    EXPECT_EQ(seen.Header("Authorization"), c.want_authorization);
    EXPECT_EQ(seen.Header("Cookie"), c.want_cookie);
    EXPECT_EQ(seen.Header("X-Keep"), "kept");
    if (c.want_body.empty()) {
      EXPECT_EQ(seen.Header("Content-Type"), "<absent>");
    }
  }
}

// Whatever authentication added goes no further than the first host: the
// headers by name and the query parameters, which a redirect often repeats.
TEST_F(ClientTest, ARedirectToAnotherHostDropsWhatAuthenticationAdded) {
  struct Case {
    const char* name;
    std::string url;
    std::string want_key, want_totp, want_extra, want_query;
  } cases[] = {
      {"another host", server_.Url("/away?api_key=k1&page=2&token=t"), "<absent>", "<absent>",
       "<absent>", "page=2"},
      {"same host", server_.Url("/redirect/307/127.0.0.1"), "k1", "123456", "e", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request{.url = c.url,
                    .headers = {{"X-Api-Key", "k1"},
                                {"X-TOTP", "123456"},
                                {"x-account-extra", "e"},
                                {"X-Keep", "kept"}},
                    .auth_headers = {"x-api-key", "X-TOTP", "X-Account-Extra"},
                    .auth_query_params = {"api_key", "token"}};
    auto response = Send(request);
    ASSERT_TRUE(response) << response.error().message;
    Seen seen = LastSeen();
    EXPECT_EQ(seen.path, "/echo");
    EXPECT_EQ(seen.Header("X-Api-Key"), c.want_key);
    EXPECT_EQ(seen.Header("X-TOTP"), c.want_totp);
    EXPECT_EQ(seen.Header("X-Account-Extra"), c.want_extra);
    EXPECT_EQ(seen.Header("X-Keep"), "kept");
    EXPECT_EQ(seen.query, c.want_query);
  }
}

// A body past the limit is cut there, counted after decoding, and the
// response says so; the process never holds more than the limit.
TEST_F(ClientTest, KeepsAtMostTheBodyLimitAndSaysSo) {
  struct Case {
    const char* name;
    std::string path;
    size_t limit;
    size_t want_size;
    bool truncated;
  } cases[] = {
      {"under the limit", "/large/1000", 4096, 1000, false},
      {"exactly the limit", "/large/4096", 4096, 4096, false},
      {"over the limit", "/large/100000000", 4096, 4096, true},
      {"gzip bomb", "/bomb", 1 << 20, 1 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = Send({.url = server_.Url(c.path), .max_body_bytes = c.limit});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.size(), c.want_size);
    EXPECT_EQ(response->size_bytes, static_cast<int64_t>(c.want_size));
    EXPECT_EQ(response->body_truncated, c.truncated);
    EXPECT_EQ(Json(*response).contains("bodyTruncated"), c.truncated);
  }
  auto bomb = Send({.url = server_.Url("/bomb")});
  ASSERT_TRUE(bomb) << bomb.error().message;
  EXPECT_EQ(bomb->body.size(), kDefaultMaxBodyBytes);
  EXPECT_TRUE(bomb->body_truncated);
}

// A deadline too long to add to the clock once timed out at once.
TEST_F(ClientTest, ClampsTimeoutsTooLongForTheClock) {
  for (int64_t ms : {int64_t{9223372036854775807}, int64_t{86'400'000'000}}) {
    auto response =
        Send({.url = server_.Url("/delayed"), .timeout = std::chrono::milliseconds(ms)});
    ASSERT_TRUE(response) << ms << ": " << response.error().message;
    EXPECT_EQ(response->status, 200);
  }
}

TEST_F(ClientTest, StopsAfterTenRedirects) {
  auto ten = Send({.url = server_.Url("/chain/10")});
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->body, "end");

  auto eleven = Send({.url = server_.Url("/chain/11")});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message,
            "Get \"" + server_.Url("/chain/0") + "\": stopped after 10 redirects");
}

TEST_F(ClientTest, RedactsPasswordsInErrorTexts) {
  int port = ClosedLoopbackPort();
  auto response = Send({.url = "https://user:hunter2@127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message.find("hunter2"), std::string::npos)
      << response.error().message;
}

TEST(ClientProxyTest, UsesTheEnvironmentsProxyExceptForLoopbackAndNoProxyHosts) {
  std::mutex mutex;
  std::vector<std::string> proxied;  // request targets the proxy saw
  LocalHttpServer proxy([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      proxied.push_back(req.target + " host=" + req.get_header_value("Host"));
      res.set_content("via proxy", "text/plain");
    });
  });
  LocalHttpServer direct([](httplib::Server& s) {
    s.Get("/here", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct", "text/plain");
    });
  });
  testing::ScopedEnv http_proxy("HTTP_PROXY", proxy.Url(""));
  testing::ScopedEnv no_proxy("NO_PROXY", "skipped.invalid");
  Client client;

  auto via = client.Send(Context::Background(), {.url = "http://api.invalid/users?page=2"});
  ASSERT_TRUE(via) << via.error().message;
  EXPECT_EQ(via->body, "via proxy");

  auto local = client.Send(Context::Background(), {.url = direct.Url("/here")});
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ(local->body, "direct");

  auto skipped = client.Send(Context::Background(), {.url = "http://skipped.invalid/"});
  ASSERT_FALSE(skipped);
  EXPECT_TRUE(IsRequestError(skipped.error(), RequestErrorKind::kDnsLookup))
      << skipped.error().message;

  std::lock_guard lock(mutex);
  EXPECT_EQ(proxied,
            (std::vector<std::string>{"http://api.invalid/users?page=2 host=api.invalid"}));
}

TEST(RequestErrorTest, TextStartsWithItsKind) {
  EXPECT_EQ(RequestError(RequestErrorKind::kInvalidUrl, "url is empty").message,
            "invalid url: url is empty");
  EXPECT_EQ(RequestError(RequestErrorKind::kTimeout).message, "request timed out");
  EXPECT_TRUE(IsRequestError(RequestError(RequestErrorKind::kDnsLookup, "x"),
                             RequestErrorKind::kDnsLookup));
  EXPECT_FALSE(IsRequestError(Error{"dns lookup failedx"}, RequestErrorKind::kDnsLookup));
  EXPECT_FALSE(IsRequestError(Error{"connection refused"}, RequestErrorKind::kTimeout));
}

TEST(ResponseJsonTest, RoundTripsAndLeavesOutEmptyFields) {
  Response response;
  response.status = 201;
  response.status_text = "201 Created";
  response.headers.Add("content-type", "application/json");
  response.body = "{}";
  response.duration_ms = 12;
  response.size_bytes = 2;
  response.timeline = Timeline{.ttfb_ms = 10, .download_ms = 2};
  Json json = response;
  EXPECT_EQ(json, Json::parse(R"({"status":201,"statusText":"201 Created",
      "headers":{"Content-Type":["application/json"]},"body":"{}","durationMs":12,"sizeBytes":2,
      "timeline":{"dnsMs":0,"connectMs":0,"tlsMs":0,"ttfbMs":10,"downloadMs":2}})"));
  Response back = json.get<Response>();
  EXPECT_EQ(Json(back), json);

  Json bare = Response{};
  EXPECT_FALSE(bare.contains("headers"));
  EXPECT_FALSE(bare.contains("body"));
  EXPECT_FALSE(bare.contains("timeline"));
}

}  // namespace
}  // namespace norvale::httpclient
