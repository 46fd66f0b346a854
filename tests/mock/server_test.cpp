// The mock server over the real Laravel fixture application's routes:
// routing, every response source, latency, events, the lifecycle, hostile
// input and the operations table.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <re2/re2.h>

#include "bridge/dispatcher.hpp"
#include "mock/operations.hpp"
#include "mock_fixture.hpp"

namespace norvale::mock {
namespace {

using namespace std::chrono_literals;
using testing::MockServerTest;

// Sends raw bytes and returns everything read until the server closes the
// connection or stays silent for two seconds.
std::string RawExchange(int port, const std::string& bytes) {
  // A raw socket sends malformed bytes exactly as written, without a client library rewriting or
  // refusing them.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure it returns a marker text, so the calling assertion reports it instead of crashing.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<connect failed>";
  }
  // The two-second receive timeout ends the read loop when the server keeps the connection open
  // without writing.
  timeval timeout{.tv_sec = 2, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  for (size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL makes a write to a socket the server already closed fail with an error instead
    // of raising SIGPIPE and ending the test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse before reading everything
    sent += static_cast<size_t>(n);
  }
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 means the server closed; a negative result means the timeout ran out or an error occurred.
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// A connect succeeds only while something listens on the port; on loopback a refused connect
// returns at once, so no timeout is set.
bool PortAcceptsConnections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class MockServer : public MockServerTest {
 protected:
  // The JSON uses the operation's keys (enabled, source, body, status, headers, latencyMs) and is
  // converted to the input type; project and endpoint are then forced.
  void SaveOverride(const std::string& endpoint_id, const Json& fields) {
    SaveMockOverrideInput input = Json(fields);
    input.project_id = "p1";
    input.endpoint_id = endpoint_id;
    auto saved = service_->SaveMockOverride(input);
    ASSERT_TRUE(saved) << saved.error().message;
  }
  // The value of seconds becomes created_at through At(seconds), so a larger value is a newer row.
  void SaveHistory(const std::string& endpoint_id, int status, const std::string& body,
                   const std::string& headers, int seconds) {
    ASSERT_TRUE(history_repo_->Save({.project_id = "p1",
                                     .endpoint_id = endpoint_id,
                                     .method = "GET",
                                     .url = "http://app.test/x",
                                     .response_status = status,
                                     .response_headers = headers,
                                     .response_body = body,
                                     .created_at = norvale::testing::At(seconds)}));
  }
};

TEST_F(MockServer, RoutesFixtureEndpointsAndFillsPathParameters) {
  int port = Start();
  auto client = Client(port);

  // "{user}" receives "42", which is all digits and so arrives as the number 42.
  auto user = client.Get("/api/users/42");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->status, 200);
  EXPECT_EQ(user->get_header_value("Content-Type"), "application/json");
  Json body = Json::parse(user->body);
  EXPECT_EQ(body["message"], "OK");
  EXPECT_EQ(body["data"]["user"], 42);

  // The query string is ignored and the trailing slash still fits.
  auto trailing = client.Get("/api/users/42/?page=2");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(Json::parse(trailing->body)["data"]["user"], 42);

  // The form request's fields become the record's keys.
  auto created = client.Post("/api/users", R"({"name":"x"})", "application/json");
  ASSERT_TRUE(created);
  Json record = Json::parse(created->body)["data"];
  // The dotted name "address.city" stays one flat key in the record.
  for (const char* key : {"name", "email", "password", "is_active", "roles", "address.city"}) {
    EXPECT_TRUE(record.contains(key)) << key << " in " << record.dump();
  }
  EXPECT_TRUE(record["email"].get<std::string>().ends_with("@example.com"));
  EXPECT_EQ(record["is_active"], false);
  EXPECT_TRUE(record["password"].is_null());

  // "003" is coerced to 3.
  auto comments = client.Get("/api/posts/7/comments/003");
  ASSERT_TRUE(comments);
  Json comment = Json::parse(comments->body)["data"];
  EXPECT_EQ(comment["post"], 7);
  EXPECT_EQ(comment["comment"], 3);

  auto listing = client.Get("/api/users");
  ASSERT_TRUE(listing);
  EXPECT_EQ(Json::parse(listing->body)["data"].size(), 3u);

  // A method with no route, a path with no route, and an optional parameter left out all answer
  // 404 with the same body.
  for (auto [method, path] : {std::pair{"DELETE", "/api/health"}, std::pair{"GET", "/api/nowhere"},
                              std::pair{"GET", "/api/posts/7/comments"}}) {
    // send with a built request allows a DELETE that carries no body.
    auto missing = client.send([&] {
      httplib::Request req;
      req.method = method;
      req.path = path;
      return req;
    }());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404) << method << " " << path;
    EXPECT_EQ(missing->body, R"({"error":"no matching mock route"})");
    // 34 is the byte length of that body; the no-match event below reports the same size.
    EXPECT_EQ(missing->body.size(), 34u);
  }

  // Events go out once each answer is written, so their order may differ
  // from the order of the requests.
  std::vector<Json> events = events_.WaitFor(8);
  // Eight events: five answered requests plus three 404s.
  ASSERT_EQ(events.size(), 8u);
  // Events are looked up by method and path because they arrive in any order; the recorded path
  // keeps a trailing slash but not the query string.
  auto event_for = [&](const std::string& method, const std::string& path) {
    for (const Json& e : events) {
      if (e["method"] == method && e["path"] == path) return e;
    }
    ADD_FAILURE() << "no event for " << method << " " << path;
    return Json::object();
  };
  Json first = event_for("GET", "/api/users/42");
  EXPECT_EQ(first["status"], 200);
  EXPECT_EQ(first["source"], "generated");
  EXPECT_EQ(first["endpointId"], EndpointID("GET", "/api/users/{user}"));
  EXPECT_EQ(first["bodySize"], user->body.size());
  EXPECT_TRUE(first["durationMs"].is_number_integer());
  // Event timestamps carry fractional seconds and either Z or an offset, unlike generated field
  // values.
  EXPECT_TRUE(RE2::FullMatch(first["timestamp"].get<std::string>(),
                             R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+(Z|[+-]\d\d:\d\d))"))
      << first["timestamp"];
  // The request with the trailing slash was routed to the same stored endpoint.
  EXPECT_EQ(event_for("GET", "/api/users/42/")["endpointId"], first["endpointId"]);
  Json no_match = event_for("DELETE", "/api/health");
  EXPECT_EQ(no_match["source"], "no-match");
  EXPECT_EQ(no_match["status"], 404);
  EXPECT_EQ(no_match["bodySize"], 34);
  // A request that matched nothing has no endpoint ID in its event.
  EXPECT_FALSE(no_match.contains("endpointId"));
  // The count includes the 404 answers.
  EXPECT_EQ(service_->MockServerStatus().request_count, 8);
}

TEST_F(MockServer, ChoosesOverrideHistoryOrGeneratedBody) {
  const std::string show = EndpointID("GET", "/api/users/{user}");
  const std::string recorded_headers =
      R"({"Content-Type":["application/json"],"X-Recorded":["yes"],
          "Access-Control-Allow-Origin":["*"],"Set-Cookie":["laravel_session=real"],
          "Content-Length":["11"],"Transfer-Encoding":["chunked"],"Connection":["close"]})";
  // Three rows for the same endpoint, recorded at 1, 2 and 3 seconds; the 201 row is the newest.
  SaveHistory(show, 500, R"({"error":1})", "{}", 1);
  SaveHistory(show, 200, R"({"old":1})", recorded_headers, 2);
  SaveHistory(show, 201, R"({"recorded":1})", recorded_headers, 3);

  struct Case {
    const char* name;
    Json override_fields;  // null: no override
    int status;
    std::string body;  // "*generated" = a generated body
    const char* source;
    std::map<std::string, std::string> headers;  // expected ("" = absent)
  };
  // The cases share one stored override that each save updates. Auto with a body acts as custom;
  // auto without a body replays history and drops its own headers; history ignores the override
  // body but keeps its status; a status outside 100-599 falls back to 200; a disabled override
  // answers 503 with a fixed body.
  const Case cases[] = {
      {"no override replays the newest success",
       nullptr,
       201,
       R"({"recorded":1})",
       "history",
       {{"X-Recorded", "yes"},
        {"Set-Cookie", ""},
        {"Access-Control-Allow-Origin", ""},
        {"Content-Type", "application/json"}}},
      {"auto with a body is custom",
       {{"enabled", true},
        {"source", "auto"},
        {"body", "{\"c\":1}"},
        {"headers", {{"X-Mine", "1"}}}},
       200,
       "{\"c\":1}",
       "custom",
       {{"X-Mine", "1"}, {"X-Recorded", ""}}},
      {"auto without a body replays",
       {{"enabled", true}, {"headers", {{"X-Mine", "1"}}}},
       201,
       R"({"recorded":1})",
       "history",
       {{"X-Mine", ""}, {"X-Recorded", "yes"}}},
      {"history keeps the override status",
       {{"enabled", true}, {"source", "history"}, {"body", "ignored"}, {"status", 202}},
       202,
       R"({"recorded":1})",
       "history",
       {{"X-Recorded", "yes"}}},
      {"custom with an empty body",
       {{"enabled", true}, {"source", "custom"}, {"status", 204}},
       204,
       "",
       "custom",
       {}},
      {"generated with override headers",
       {{"enabled", true},
        {"source", "generated"},
        {"status", 203},
        {"headers", {{"content-type", "application/vnd.api+json"}, {"Content-Length", "1"}}}},
       203,
       "*generated",
       "generated",
       {{"Content-Type", "application/vnd.api+json"}}},
      {"a status outside 100-599 counts as unset",
       {{"enabled", true}, {"source", "custom"}, {"body", "x"}, {"status", 700}},
       200,
       "x",
       "custom",
       {}},
      {"disabled",
       {{"enabled", false}, {"source", "custom"}, {"body", "x"}, {"status", 201}},
       503,
       R"({"error":"endpoint disabled in mock"})",
       "custom",
       {{"Content-Type", "application/json"}}},
  };
  int port = Start();
  auto client = Client(port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting every override of p1 leaves history as the only source.
    if (c.override_fields.is_null()) {
      ASSERT_TRUE(mock_repo_->DeleteByProject("p1"));
    } else {
      SaveOverride(show, c.override_fields);
    }
    // Clearing first makes Last() return the event of this request.
    events_.Clear();
    auto res = client.Get("/api/users/5");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.body == "*generated") {
      EXPECT_EQ(Json::parse(res->body)["data"]["user"], 5);
    } else {
      EXPECT_EQ(res->body, c.body);
    }
    for (const auto& [name, value] : c.headers) {
      EXPECT_EQ(res->get_header_value(name), value) << name;
    }
    // Exactly one of each header: framing values from history or an override never duplicate those
    // the server writes.
    EXPECT_EQ(res->get_header_value_count("Content-Length"), 1u);
    EXPECT_EQ(res->get_header_value_count("Content-Type"), 1u);
    Json event = events_.Last();
    EXPECT_EQ(event["source"], c.source);
    EXPECT_EQ(event["status"], c.status);
    // bodySize must equal the bytes actually sent, even for the empty 204 body.
    EXPECT_EQ(event["bodySize"], res->body.size());
  }

  // An endpoint without any history falls back to a generated body.
  events_.Clear();
  // The DELETE route has no history rows, so its answer falls back to a generated body.
  auto other = client.Delete("/api/users/9");
  ASSERT_TRUE(other);
  EXPECT_EQ(Json::parse(other->body)["data"]["user"], 9);
  EXPECT_EQ(events_.Last()["source"], "generated");
}

TEST_F(MockServer, KeptRowsNeverOutliveAChangeFromAnyWriter) {
  // The server keeps rows in memory between requests; each step below changes the database some
  // other way and checks that the next answer sees the change.
  const std::string index = EndpointID("GET", "/api/users");
  SaveOverride(index, {{"enabled", true}, {"source", "custom"}, {"body", "one"}});
  int port = Start();
  auto client = Client(port);
  auto body = [&](const std::string& path) {
    auto res = client.Get(path);
    return res ? std::to_string(res->status) + " " + res->body : std::string("no answer");
  };
  ASSERT_EQ(body("/api/users"), "200 one");
  // The second identical answer comes from the rows kept in memory.
  ASSERT_EQ(body("/api/users"), "200 one");  // served from memory

  // A commit through another connection to the same file (another
  // process, a restore check) reaches the next request.
  {
    // A second connection to the same database file; the update is committed when Execute returns,
    // and the connection closes at the end of the block.
    auto other = Database::Open(dir_ / "norvale.db", OpenMode::kReadWriteCreate);
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->Execute("UPDATE mock_overrides SET body = 'two'"));
  }
  EXPECT_EQ(body("/api/users"), "200 two");

  // A rescan that drops the route, then one that brings it back under a
  // new method.
  std::vector<Endpoint> rescanned = testing::FixtureEndpoints();
  std::erase_if(rescanned, [](const Endpoint& e) { return e.path == "/api/users"; });
  ASSERT_TRUE(endpoint_repo_->Replace("p1", rescanned));
  // With the route gone from the stored endpoints, the same path no longer fits anything.
  EXPECT_EQ(body("/api/users"), R"(404 {"error":"no matching mock route"})");
  rescanned.push_back({.method = "GET", .path = "/api/users"});
  ASSERT_TRUE(endpoint_repo_->Replace("p1", rescanned));
  // Only the status is checked, since what answers for the re-added route is not fixed here.
  EXPECT_EQ(body("/api/users").substr(0, 3), "200");

  // A change inside a transaction that is rolled back leaves the answer.
  SaveOverride(EndpointID("GET", "/api/users"),
               {{"enabled", true}, {"source", "custom"}, {"body", "three"}});
  EXPECT_EQ(body("/api/users"), "200 three");
  {
    // The transaction object leaves scope without a commit, so the update inside it must not reach
    // the answer.
    auto tx = db().Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db().Execute("UPDATE mock_overrides SET body = 'rolled back'"));
  }
  EXPECT_EQ(body("/api/users"), "200 three");
}

TEST_F(MockServer, LatencyDelaysTheAnswerAndShowsInTheEvent) {
  // latencyMs alone, with the default auto source, only delays the answer.
  SaveOverride(EndpointID("GET", "/api/users"), {{"enabled", true}, {"latencyMs", 400}});
  auto client = Client(Start());
  auto started = std::chrono::steady_clock::now();
  auto res = client.Get("/api/users");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(res);
  // The measured time includes the delay, and so does the durationMs of the event.
  EXPECT_GE(took, 400ms);
  EXPECT_GE(events_.Last()["durationMs"].get<int64_t>(), 400);
}

TEST_F(MockServer, StartStopAndRestartOnTheSamePort) {
  // An empty project ID is refused, while a stop with nothing running still succeeds.
  EXPECT_EQ(service_->StartMockServer("", 0).error().message, "mock: project id required");
  EXPECT_TRUE(service_->StopMockServer());  // nothing running

  auto first = service_->StartMockServer("p1", 0);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->running);
  EXPECT_GT(first->port, 0);
  EXPECT_EQ(first->url, "http://localhost:" + std::to_string(first->port));
  EXPECT_EQ(first->project_id, "p1");
  // started_at comes from the test clock, so it compares exactly.
  EXPECT_EQ(first->started_at, clock_.Now());
  const int port = first->port;
  ASSERT_TRUE(Client(port).Get("/api/users"));
  EXPECT_EQ(service_->MockServerStatus().request_count, 1);

  // Another server may not take the port.
  Manager intruder(*endpoint_repo_, *history_repo_, *mock_repo_, nullptr, clock_);
  auto taken = intruder.Start("p2", port);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message,
            "mock: bind 127.0.0.1:" + std::to_string(port) + ": address already in use");

  // A start while running replaces the server; the count starts again.
  auto second = service_->StartMockServer("p2", port);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->project_id, "p2");
  EXPECT_EQ(second->request_count, 0);
  auto p2 = Client(port).Get("/api/users");
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->status, 404);  // p2 has no endpoints

  // Three stop and start cycles on a fixed port: after each stop the port refuses connections at
  // once, so the restart can bind it again.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(service_->StopMockServer());
    EXPECT_FALSE(service_->MockServerStatus().running);
    EXPECT_FALSE(PortAcceptsConnections(port));
    auto again = service_->StartMockServer("p1", port);
    ASSERT_TRUE(again) << again.error().message;
    auto res = Client(port).Get("/api/users/1");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  ASSERT_TRUE(service_->StopMockServer());
  // A stopped status holds only running, a zero startedAt printed as year 1 and requestCount;
  // port, url and projectId are absent.
  EXPECT_EQ(Json(service_->MockServerStatus()),
            (Json{{"running", false}, {"startedAt", "0001-01-01T00:00:00Z"}, {"requestCount", 0}}));
}

// Eight starts race; each one succeeds, but only the server from the last start still listens, and
// one stop must close it.
TEST_F(MockServer, OverlappingStartsLeaveOneServerThatStopStops) {
  std::vector<std::future<Result<MockStatusDTO>>> starts;
  for (int i = 0; i < 8; ++i) {
    starts.push_back(
        std::async(std::launch::async, [this] { return service_->StartMockServer("p1", 0); }));
  }
  std::vector<int> ports;
  for (auto& start : starts) {
    auto status = start.get();
    ASSERT_TRUE(status) << status.error().message;
    ports.push_back(status->port);
  }
  int listening = 0;
  for (int port : ports) listening += PortAcceptsConnections(port) ? 1 : 0;
  EXPECT_EQ(listening, 1);
  ASSERT_TRUE(service_->StopMockServer());
  for (int port : ports) EXPECT_FALSE(PortAcceptsConnections(port)) << port;
}

TEST_F(MockServer, StopLetsBusyConnectionsFinishTheirAnswers) {
  // The 600 ms delay applies only to "/api/users/{user}", so the warm-up on "/api/users" answers
  // quickly.
  SaveOverride(EndpointID("GET", "/api/users/{user}"),
               {{"enabled", true}, {"latencyMs", 600}, {"source", "custom"}, {"body", "done"}});
  const int port = Start();
  constexpr int kConnections = 64;
  // Each client first gets a quick answer on its connection, so that all of
  // them are connected and served before the slow requests go out.
  std::atomic<int> connected{0};
  std::vector<std::future<int>> answers;
  for (int i = 0; i < kConnections; ++i) {
    // Each thread returns -2 if the warm-up fails, -1 if the slow answer is wrong, and otherwise
    // the slow answer's status.
    answers.push_back(std::async(std::launch::async, [port, i, &connected] {
      httplib::Client client("127.0.0.1", port);
      // Keep-alive makes the slow request reuse the connection the warm-up already opened.
      client.set_keep_alive(true);
      client.set_read_timeout(10, 0);
      auto warm = client.Get("/api/users");
      if (!warm || warm->status != 200) return -2;
      ++connected;
      while (connected < kConnections) std::this_thread::sleep_for(1ms);
      auto res = client.Get("/api/users/" + std::to_string(i));
      return res && res->body == "done" ? res->status : -1;
    }));
  }
  // Wait up to ten seconds (2000 × 5 ms) for every thread to report its warm-up.
  for (int i = 0; i < 2000 && connected < kConnections; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(connected, kConnections);
  // 300 ms is less than the 600 ms delay, so the stop arrives while the slow answers are still
  // being delayed.
  std::this_thread::sleep_for(300ms);  // the slow requests are read and waiting
  auto stop_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(service_->StopMockServer());
  // The stop waits for the answers in flight but must not hang on idle keep-alive connections.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_started, 3s);
  int answered = 0;
  for (auto& answer : answers) answered += answer.get() == 200 ? 1 : 0;
  EXPECT_EQ(answered, kConnections);
  // Two events per connection: the warm-up and the slow request.
  EXPECT_EQ(events_.WaitFor(2 * kConnections).size(), static_cast<size_t>(2 * kConnections));
  // The port is free at once.
  auto again = service_->StartMockServer("p1", port);
  EXPECT_TRUE(again) << again.error().message;
}

TEST_F(MockServer, AnswersOnlyLoopbackHostNames) {
  const int port = Start();
  // Accepted: localhost in any case and its subdomains, any 127.x.x.x address, and [::1], with or
  // without a port; refused: other names, names that only begin with localhost, other addresses,
  // an unclosed bracket and an empty Host.
  const std::pair<std::string, int> cases[] = {
      {"localhost:" + std::to_string(port), 200},
      {"LOCALHOST", 200},
      {"127.0.0.1:" + std::to_string(port), 200},
      {"127.1.2.3", 200},
      {"[::1]:" + std::to_string(port), 200},
      {"app.localhost:" + std::to_string(port), 200},
      {"evil.example:" + std::to_string(port), 403},
      {"localhost.evil.example", 403},
      {"128.0.0.1", 403},
      {"[::2]", 403},
      {"[::1", 403},
      {"", 403},
  };
  for (const auto& [host, status] : cases) {
    std::string reply = RawExchange(
        port, "GET /api/users HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(status)))
        << host << ": " << reply.substr(0, 40);
  }
  // An HTTP/1.0 request with no Host header is refused too, and the reply still uses an HTTP/1.1
  // status line.
  std::string no_host = RawExchange(port, "GET /api/users HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(no_host.starts_with("HTTP/1.1 403")) << no_host.substr(0, 40);
  // Refused requests still emit an event, with source "refused".
  EXPECT_EQ(events_.Last()["source"], "refused");
}

TEST_F(MockServer, CorsOnlyForTheGivenOrigins) {
  auto client = Client(Start());
  // Without cors_origins no CORS header is added, even when an Origin is sent.
  auto plain = client.Get("/api/users", {{"Origin", "http://localhost:5173"}});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_header("Access-Control-Allow-Origin"));

  // This start replaces the first server; the trailing slash in the configured origin is ignored
  // when compared with the request's Origin.
  const int port = Start(0, StartOptions{.cors_origins = {"http://localhost:5173/"}});
  auto cors = Client(port);
  httplib::Request preflight;
  preflight.method = "OPTIONS";
  preflight.path = "/api/users";
  preflight.headers = {{"Origin", "http://localhost:5173"},
                       {"Access-Control-Request-Method", "POST"},
                       {"Access-Control-Request-Headers", "content-type, authorization"}};
  // The preflight answers 204, echoes the requested headers and lists POST among the allowed
  // methods.
  auto answer = cors.send(preflight);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204);
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Headers"),
            "content-type, authorization");
  EXPECT_NE(answer->get_header_value("Access-Control-Allow-Methods").find("POST"),
            std::string::npos);

  // The override brings its own Access-Control-Allow-Origin "*" and a custom X-Total header.
  SaveOverride(EndpointID("GET", "/api/users"),
               {{"enabled", true},
                {"body", "[]"},
                {"headers", {{"X-Total", "0"}, {"Access-Control-Allow-Origin", "*"}}}});
  auto allowed = cors.Get("/api/users", {{"Origin", "http://localhost:5173"}});
  ASSERT_TRUE(allowed);
  // For a configured origin, the server's value replaces the override's, so only one such header
  // is sent, and X-Total is exposed to the page.
  EXPECT_EQ(allowed->get_header_value_count("Access-Control-Allow-Origin"), 1u);
  EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(allowed->get_header_value("Access-Control-Expose-Headers"), "X-Total");
  auto foreign = cors.Get("/api/users", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->get_header_value("Access-Control-Allow-Origin"), "*");  // the override's own
  preflight.headers = {{"Origin", "http://evil.example"},
                       {"Access-Control-Request-Method", "POST"}};
  // A preflight from an origin not configured gets no CORS handling; with no OPTIONS route it
  // answers 404.
  auto refused = cors.send(preflight);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);
}

TEST_F(MockServer, HostileInputIsAnsweredAndTheServerKeepsServing) {
  const int port = Start();
  auto client = Client(port);
  // A body of exactly kMaxRequestBody bytes is allowed; one more byte is over the limit.
  const std::string ten_mb(kMaxRequestBody, 'x');

  auto at_limit = client.Post("/api/users", ten_mb, "text/plain");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->status, 200);
  auto over_limit = client.Post("/api/users", ten_mb + "x", "text/plain");
  if (over_limit) {
    EXPECT_EQ(over_limit->status, 413);  // or the connection is closed
  }

  struct Raw {
    const char* name;
    std::string request;
    const char* status_prefix;
  };
  // Paths are routed after percent-decoding and without resolving dot segments: "../" leaves too
  // many segments for any route, "%2F" gives 404, "%2e%2e" becomes a ".." value for "{user}", and
  // invalid bytes still match; the header cases accept any status or any 4xx.
  const Raw raws[] = {
      {"malformed request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"unknown method", "BREW /api/users HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400"},
      {"dot segments",
       "GET /api/users/../users/1 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404"},
      {"encoded slash",
       "GET /api/users/a%2Fb HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404"},
      {"encoded dots",
       "GET /api/users/%2e%2e HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200"},
      {"invalid UTF-8",
       "GET /api/users/%ff%fe HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200"},
      {"long path",
       "GET /" + std::string(8000, 'a') +
           " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404"},
      {"header flood",
       [] {
         std::string r = "GET /api/users HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
         for (int i = 0; i < 20000; ++i)
           r += "X-Flood-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
         return r + "\r\n";
       }(),
       "HTTP/1.1 "},
      {"one huge header",
       "GET /api/users HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(100000, 'b') +
           "\r\n\r\n",
       "HTTP/1.1 4"},
  };
  // After each raw request a normal request must still get 200, showing the server kept serving.
  for (const Raw& raw : raws) {
    std::string reply = RawExchange(port, raw.request);
    EXPECT_TRUE(reply.starts_with(raw.status_prefix)) << raw.name << ": " << reply.substr(0, 60);
    auto after = client.Get("/api/users/1");
    ASSERT_TRUE(after) << "after " << raw.name;
    EXPECT_EQ(after->status, 200) << "after " << raw.name;
  }
  // Events carry the decoded path as valid text.
  bool saw_invalid = false;
  // Each of %ff and %fe decodes to a byte that is not valid UTF-8 and shows up as one replacement
  // character in the event path.
  for (const Json& e : events_.WaitFor(10)) {
    if (e["path"] == "/api/users/\xef\xbf\xbd\xef\xbf\xbd") saw_invalid = true;
  }
  EXPECT_TRUE(saw_invalid);
}

// Endpoints that cannot be read: a plain 500 and no event.
class BrokenEndpoints final : public EndpointRepository {
 public:
  Status DeleteByProject(const std::string&) override { return Ok(); }
  Result<std::optional<Endpoint>> GetByID(const std::string&) override { return std::nullopt; }
  Result<std::vector<Endpoint>> List(const std::string&) override { return Fail("disk gone"); }
  Result<std::string> ProjectIDOf(const std::string&) override { return std::string(); }
  Status Replace(const std::string&, std::vector<Endpoint>&) override { return Ok(); }
  Result<ProjectStats> Stats(const std::string&) override { return ProjectStats{}; }
  Status UpdateAuthOverride(const std::string&, const std::string&, const std::string&) override {
    return Ok();
  }
};

TEST_F(MockServer, UnreadableEndpointsGiveAPlainErrorAndNoEvent) {
  BrokenEndpoints broken;
  // A manager built directly over the failing repository, with the same event log as the fixture
  // service.
  Manager manager(broken, *history_repo_, *mock_repo_, events_.Emitter(), clock_);
  auto status = manager.Start("p1", 0);
  ASSERT_TRUE(status);
  auto res = Client(status->port).Get("/api/users");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "mock: load endpoints\n");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  // The failed request is still counted.
  EXPECT_EQ(manager.Status().request_count, 1);
  // The pause gives a late event time to arrive before asserting that none came.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events_.Count(), 0u);
}

TEST_F(MockServer, OperationsTable) {
  Dispatcher d;
  // Register binds the service's operations to names; each call passes its arguments as a
  // positional JSON array.
  Register(*service_, d);
  auto call = [&](const char* name, Json args) { return d.Call(name, args); };

  // Input keys mix "projectID" and "endpointId"; a missing endpointId is refused with this
  // message.
  EXPECT_EQ(call("SaveMockOverride", Json::array({{{"projectID", "p1"}}})).error().message,
            "projectID and endpointId required");

  const std::string show = EndpointID("GET", "/api/users/{user}");
  auto saved = call("SaveMockOverride", Json::array({{{"projectID", "p1"},
                                                      {"endpointId", show},
                                                      {"enabled", true},
                                                      {"status", 201},
                                                      {"latencyMs", 5},
                                                      {"body", "{}"},
                                                      {"headers", {{"X-A", "1"}}},
                                                      {"source", "  custom "}}}));
  ASSERT_TRUE(saved) << saved.error().message;
  // 36 characters is the length of a UUID in text form.
  EXPECT_EQ((*saved)["id"].get<std::string>().size(), 36u);
  EXPECT_EQ((*saved)["projectID"], "p1");
  EXPECT_EQ((*saved)["endpointId"], show);
  EXPECT_EQ((*saved)["enabled"], true);
  EXPECT_EQ((*saved)["status"], 201);
  EXPECT_EQ((*saved)["latencyMs"], 5);
  EXPECT_EQ((*saved)["headers"], (Json{{"X-A", "1"}}));
  EXPECT_EQ((*saved)["source"], "custom");
  // updatedAt comes from the test clock.
  EXPECT_EQ((*saved)["updatedAt"], "2026-03-01T10:00:00Z");

  // Saving again without an ID updates the same override; no headers, no
  // source: "auto" and the headers left out.
  auto again = call("SaveMockOverride",
                    Json::array({{{"projectID", "p1"}, {"endpointId", show}, {"enabled", false}}}));
  ASSERT_TRUE(again) << again.error().message;
  // Same endpoint and no ID: the stored override is updated, not duplicated.
  EXPECT_EQ((*again)["id"], (*saved)["id"]);
  EXPECT_EQ((*again)["source"], "auto");
  EXPECT_FALSE(again->contains("headers"));

  auto listed = call("ListMockOverrides", Json::array({"p1"}));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["enabled"], false);
  // Deleting by the override's ID leaves the project's list empty.
  ASSERT_TRUE(call("DeleteMockOverride", Json::array({(*saved)["id"]})));
  EXPECT_EQ(*call("ListMockOverrides", Json::array({"p1"})), Json::array());

  auto started = call("StartMockServer", Json::array({"p1", 0}));
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ((*started)["running"], true);
  // The status uses "projectId", unlike the override's "projectID".
  EXPECT_EQ((*started)["projectId"], "p1");
  EXPECT_EQ((*started)["url"], "http://localhost:" + std::to_string((*started)["port"].get<int>()));
  EXPECT_EQ((*started)["startedAt"], "2026-03-01T10:00:00Z");
  EXPECT_EQ((*started)["requestCount"], 0);
  EXPECT_EQ((*call("MockServerStatus", Json::array()))["running"], true);
  ASSERT_TRUE(call("StopMockServer", Json::array()));
  EXPECT_EQ((*call("MockServerStatus", Json::array()))["running"], false);
  // The dispatcher passes on the service's own error message unchanged.
  EXPECT_EQ(call("StartMockServer", Json::array({"", 0})).error().message,
            "mock: project id required");
}

}  // namespace
}  // namespace norvale::mock
