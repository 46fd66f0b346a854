/*
 * Tests a ServeServer started on a loopback port over a Dispatcher with four bound operations: one
 * echoes, one fails, one opens a folder dialog through the server, and one reports the calling
 * thread's stack size. Requests go through httplib, or through RawSocket, which writes hand-made
 * bytes such as truncated or trickled request heads. SetUp starts the server and TearDown stops
 * it, so each test gets its own port and token. Calls carry that token as a Bearer header, while
 * the event stream takes it as a query parameter. The dialog tests pair an open event stream,
 * acting as the page, with a dispatcher call that blocks until the page answers or goes away.
 */
#include "shell/serve_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include "util/thread.hpp"

namespace norvale {
namespace {

class ServeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_.Bind("Echo", [](std::string text) { return text; });
    dispatcher_.Bind("Fails", []() -> Result<int> { return Fail("project id required"); });
    // PickFolder goes through the server's own dialogs, so its outcome depends on whether some
    // page holds an event stream; it captures this to reach the fixture's server_.
    dispatcher_.Bind("PickFolder", [this]() { return server_.dialogs().SelectFolder("Pick"); });
    // Reports the stack of whichever thread runs the call, so a test can compare it with
    // kWorkerStackSize.
    dispatcher_.Bind("StackSize",
                     []() { return static_cast<int64_t>(Thread::CurrentStackSize()); });
    // Start yields the port actually bound, and every request, Host and Origin header below is
    // built from port_.
    port_ = server_.Start().value();
  }
  void TearDown() override { server_.Stop(); }

  // Each call opens a fresh client, so no connection is reused between requests; the body always
  // goes as application/json.
  httplib::Result Post(const std::string& path, const std::string& body, httplib::Headers headers) {
    httplib::Client client("127.0.0.1", port_);
    return client.Post(path.c_str(), headers, body, "application/json");
  }
  // Adds the server's token as a Bearer Authorization header to any extra headers given, such as
  // an Origin to test together with a valid token.
  httplib::Headers WithToken(httplib::Headers more = {}) {
    more.emplace("Authorization", "Bearer " + server_.token());
    return more;
  }

  Dispatcher dispatcher_;
  // Declared after dispatcher_ so the server is built from an already constructed dispatcher;
  // server_ must follow owned_ because it dereferences it during member initialization.
  std::unique_ptr<ServeServer> owned_ = NewServeServer(dispatcher_, ServeOptions{});
  ServeServer& server_ = *owned_;
  int port_ = 0;
};

TEST_F(ServeServerTest, CallsNeedTheTokenAndALoopbackOrigin) {
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  // The page's own origin is the exact scheme, host and port being listened on.
  const std::string self = "http://127.0.0.1:" + std::to_string(port_);
  // A missing or wrong token gives 401. A valid token with a foreign Origin or Host gives 403,
  // even when only the port differs. A request with no Origin header at all is admitted.
  const Case cases[] = {
      {"no token", {}, 401},
      {"wrong token", {{"Authorization", "Bearer 0000"}}, 401},
      {"foreign origin", WithToken({{"Origin", "http://evil.example"}}), 403},
      {"foreign port", WithToken({{"Origin", "http://127.0.0.1:1"}}), 403},
      {"foreign host", WithToken({{"Host", "evil.example"}}), 403},
      {"own origin", WithToken({{"Origin", self}}), 200},
      {"no origin", WithToken(), 200},
  };
  for (const Case& c : cases) {
    auto res = Post("/api/call/Echo", R"(["hi"])", c.headers);
    // ASSERT stops at the first case where no response arrived at all, naming the case.
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(res->body, R"("hi")") << c.name;
    }
  }
}

// A raw loopback connection, for clients no HTTP library would be.
class RawSocket {
 public:
  // connect's outcome is stored rather than asserted, so callers check connected(). The 10 s
  // receive timeout keeps ReadAll from blocking forever when the server neither answers nor
  // closes.
  explicit RawSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // Copying is deleted because each instance closes its descriptor on destruction; tests needing
  // many hold them through unique_ptr.
  ~RawSocket() { ::close(fd_); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL stops a send on a connection the server already closed from raising SIGPIPE and
  // ending the test process; send errors are ignored.
  void Send(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // What arrives until the peer closes or 10 s pass; with `head_only`,
  // until the end of the response's headers.
  std::string ReadAll(bool head_only = false) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    // recv returns 0 on orderly close and -1 on timeout or error, and both end the loop, so an
    // empty result means closed or silent for 10 s.
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
      out.append(buffer, static_cast<size_t>(n));
      // The search covers everything accumulated so far, so a blank-line terminator split across
      // two reads is still found.
      if (head_only && out.find("\r\n\r\n") != std::string::npos) break;
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Formats the time since `since` in milliseconds for failure messages about timing.
std::string Elapsed(std::chrono::steady_clock::time_point since) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - since)
                            .count()) +
         " ms";
}

// The caller is checked on the headers alone: a refused request's body is
// never read, and an admitted one is bounded.
TEST_F(ServeServerTest, ChecksTheCallerBeforeReadingTheBody) {
  // Every case carries the server's own Host, so only the header under test differs between cases.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    const char* name;
    std::string headers;
    const char* status_line;
  };
  const Case cases[] = {
      {"foreign origin",
       host + "Origin: http://evil.example\r\nAuthorization: Bearer " + server_.token() + "\r\n",
       "HTTP/1.1 403"},
      {"no token", host, "HTTP/1.1 401"},
      {"too large with the token", host + "Authorization: Bearer " + server_.token() + "\r\n",
       "HTTP/1.1 413"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket socket(port_);
    ASSERT_TRUE(socket.connected());
    // Announces 200 MB and sends none of it: only an answer given before
    // the body is read arrives.
    socket.Send("POST /api/call/Echo HTTP/1.1\r\n" + c.headers +
                "Content-Type: application/json\r\nContent-Length: 209715200\r\n\r\n");
    // Stops at the end of the answer's headers, because the server may hold the connection open
    // for a body that never comes.
    std::string answer = socket.ReadAll(/*head_only=*/true);
    // The 413 case shows that an admitted caller's announced length is refused up front rather
    // than read.
    EXPECT_TRUE(answer.starts_with(c.status_line)) << answer.substr(0, 80);
  }
}

TEST_F(ServeServerTest, RefusesJsonNestedTooDeeply) {
  // 100000 opening brackets followed by as many closing ones form valid JSON that lies far past
  // the 512-level limit the error names.
  auto res =
      Post("/api/call/Echo", std::string(100000, '[') + std::string(100000, ']'), WithToken());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(Json::parse(res->body)["error"],
            "arguments must be a JSON array: nested more than 512 levels deep");
  // A later call on a new connection shows the deep input neither crashed nor stalled the server.
  auto after = Post("/api/call/Echo", R"(["still here"])", WithToken());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, R"("still here")");
}

TEST_F(ServeServerTest, CallsRunOnThreadsWithAKnownStack) {
  auto res = Post("/api/call/StackSize", "[]", WithToken());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, std::to_string(kWorkerStackSize));
}

// Idle connections, slow senders and open event streams each took one of
// 16 threads; with all of them at once, a call must still be answered.
TEST_F(ServeServerTest, KeepsAnsweringCallsWhileOtherClientsHoldConnections) {
  // 300 silent connections, 20 that stop mid request line and 20 open event streams are all held
  // while one call is made.
  std::vector<std::unique_ptr<RawSocket>> held;
  for (int i = 0; i < 300; ++i) held.push_back(std::make_unique<RawSocket>(port_));  // idle
  for (int i = 0; i < 20; ++i) {  // slow: half a request line
    held.push_back(std::make_unique<RawSocket>(port_));
    held.back()->Send("POST /api/call/Ec");
  }
  for (int i = 0; i < 20; ++i) {  // event streams
    held.push_back(std::make_unique<RawSocket>(port_));
    held.back()->Send("GET /api/events?token=" + server_.token() +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
  }
  auto started = std::chrono::steady_clock::now();
  auto res = Post("/api/call/Echo", R"(["through"])", WithToken());
  ASSERT_TRUE(res) << Elapsed(started);
  EXPECT_EQ(res->body, R"("through")");
  // The call must be answered within 3 s, not only after the held connections time out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3))
      << Elapsed(started);
  // Idle and slow clients are let go after a few seconds.
  started = std::chrono::steady_clock::now();
  // The first socket never sent anything. An empty read means the server closed it, and finishing
  // under 9 s rules out the 10 s receive timeout.
  EXPECT_EQ(held[0]->ReadAll(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9))
      << Elapsed(started);
}

// A client that trickles its request head a byte at a time keeps every
// single read within the idle limit; it is cut off all the same once the
// head has taken longer than that in all, and calls go on meanwhile.
TEST_F(ServeServerTest, ASlowlorisIsCutOffBeforeItsHeadersEnd) {
  // The 200 bytes of padding alone take 50 s at one byte per 250 ms, so the head cannot finish
  // within the time the test allows.
  const std::string head = "GET /api/events?token=" + server_.token() +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nX-Padding: " + std::string(200, 'a') + "\r\n\r\n";
  RawSocket slow(port_);
  ASSERT_TRUE(slow.connected());
  auto started = std::chrono::steady_clock::now();
  // Set once the server has closed, so the trickling thread stops and join does not wait out the
  // whole head.
  std::atomic<bool> cut{false};
  std::thread trickle([&] {
    for (char c : head) {
      if (cut) return;
      slow.Send(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  // Made while the trickle is under way, showing the slow client does not hold up other calls.
  auto res = Post("/api/call/Echo", R"(["meanwhile"])", WithToken());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"("meanwhile")");
  std::string answer = slow.ReadAll();  // returns when the server closes
  auto took = std::chrono::steady_clock::now() - started;
  cut = true;
  trickle.join();
  EXPECT_EQ(answer, "");
  // Each byte arrives within 250 ms, so lasting at least 4 s shows no single read timed out, and
  // under 9 s shows a limit on the head's total time.
  EXPECT_GE(took, std::chrono::seconds(4)) << Elapsed(started);
  EXPECT_LT(took, std::chrono::seconds(9))
      << Elapsed(started) << " (the head takes 60 s to trickle)";
}

// A page that closes its event stream is noticed within a couple of
// seconds: the stream's thread is released and no dialog waits for it.
TEST_F(ServeServerTest, AClosedEventStreamIsReleasedPromptly) {
  {
    // Scoped to this block, so the connection closes after the stream has had 300 ms to register
    // with the server.
    RawSocket stream(port_);
    stream.Send("GET /api/events?token=" + server_.token() +
                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  auto started = std::chrono::steady_clock::now();
  // Each successful call keeps the loop polling. The first failure must say that no page is
  // connected, and it must come within 8 s; the 20 s bound only keeps the loop from running
  // forever.
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
    auto picked = dispatcher_.Call("PickFolder", Json::array());
    if (!picked) {
      EXPECT_EQ(picked.error().message, "no dialog available: no page is connected");
      break;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8))
      << Elapsed(started);
}

TEST_F(ServeServerTest, ADialogWhosePageWentAwayIsCancelled) {
  // Held through unique_ptr so the page's connection can be closed with reset while the dialog is
  // pending.
  auto stream = std::make_unique<RawSocket>(port_);
  stream->Send("GET /api/events?token=" + server_.token() +
               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto started = std::chrono::steady_clock::now();
  // Run on another thread because PickFolder blocks until the page answers or is found gone.
  auto picked =
      std::async(std::launch::async, [&] { return dispatcher_.Call("PickFolder", Json::array()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Closing the page's stream during the pending dialog must end the blocked call within 15 s.
  stream.reset();
  ASSERT_EQ(picked.wait_for(std::chrono::seconds(15)), std::future_status::ready)
      << Elapsed(started);
  auto result = picked.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "");  // a cancelled dialog
}

// Another server already on the port: sharing it would split the
// requests between the two.
TEST_F(ServeServerTest, RefusesAPortAnotherServerListensOn) {
  // Pointed at the first server's port: Start must fail with an error naming that port rather than
  // share it.
  auto second = NewServeServer(dispatcher_, ServeOptions{.port = port_});
  auto started = second->Start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, "listen: port " + std::to_string(port_) +
                                         " on 127.0.0.1 is already in use or cannot be used");

  // A listener that is not ours at all.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname then reads
  // back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto third = NewServeServer(dispatcher_, ServeOptions{.port = ntohs(addr.sin_port)});
  // Start must fail here too, although the listener belongs to no ServeServer.
  EXPECT_FALSE(third->Start().has_value());
  ::close(fd);
}

TEST_F(ServeServerTest, ListensWithABacklogForBursts) {
  // -H drops the header line, -l lists listening sockets, -t limits to TCP and -n keeps numbers;
  // the filter keeps only this server's port.
  std::string command = "ss -Hltn 'sport = :" + std::to_string(port_) + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  std::string out;
  while (std::fgets(line, sizeof line, pipe) != nullptr) out += line;
  ::pclose(pipe);
  // "LISTEN 0 <backlog> 127.0.0.1:<port> ..."
  int backlog = 0;
  // For a listening socket ss reports the accept backlog in the Send-Q column; %*d skips Recv-Q,
  // and a parse failure prints the raw output.
  ASSERT_EQ(std::sscanf(out.c_str(), "LISTEN %*d %d", &backlog), 1) << out;
  EXPECT_GE(backlog, 128);
}

TEST_F(ServeServerTest, OperationErrorsCarryTheirText) {
  auto res = Post("/api/call/Fails", "[]", WithToken());
  ASSERT_TRUE(res);
  // A failing operation maps to 422 with its message in the error field, while unparsable
  // arguments map to 400.
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(Json::parse(res->body)["error"], "project id required");
  auto bad = Post("/api/call/Echo", "{not json", WithToken());
  EXPECT_EQ(bad->status, 400);
}

TEST_F(ServeServerTest, ServesTheIndexPageWithoutTheToken) {
  httplib::Client client("127.0.0.1", port_);
  // No Authorization header is sent, yet the HTML index page is served.
  auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->get_header_value("Content-Type").find("text/html"), std::string::npos);
}

TEST_F(ServeServerTest, EventsStreamAndInPageDialogsRoundTrip) {
  // The page: listens to events and answers the dialog it is asked for.
  std::promise<std::string> request_id;
  // Written by the page thread and read by the main thread's emit loop, hence atomic.
  std::atomic<bool> got_event{false};
  std::thread page([&] {
    httplib::Client client("127.0.0.1", port_);
    std::string buffer;
    bool answered = false;
    // The receiver gets raw server-sent-event chunks. Returning false ends the Get, which happens
    // once an event has been seen and the dialog answered.
    client.Get(("/api/events?token=" + server_.token()).c_str(),
               [&](const char* data, size_t length) {
                 buffer.append(data, length);
                 if (!got_event && buffer.find("\"custom:event\"") != std::string::npos) {
                   got_event = true;
                 }
                 auto at = buffer.find("\"dialog:request\"");
                 if (!answered && at != std::string::npos) {
                   auto line_end = buffer.find("\n\n", at);
                   // A frame ends with a blank line; until it has fully arrived, keep reading and
                   // retry on the next chunk.
                   if (line_end == std::string::npos) return true;
                   // The frame's JSON follows the last "data: " before the dialog:request name,
                   // and 6 is the length of that prefix.
                   auto start = buffer.rfind("data: ", at) + 6;
                   Json frame = Json::parse(buffer.substr(start, line_end - start));
                   // The dialog's id is the id field of the frame's first data argument; the
                   // promise hands it to the main thread to answer.
                   request_id.set_value(frame["data"][0]["id"]);
                   answered = true;
                 }
                 return !(answered && got_event);
               });
  });
  // Wait until the page's stream is connected before emitting.
  for (int i = 0; i < 200 && !got_event; ++i) {
    server_.Sink()("custom:event", Json::array({1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(got_event);
  auto picked =
      std::async(std::launch::async, [&] { return dispatcher_.Call("PickFolder", Json::array()); });
  std::string id = request_id.get_future().get();
  // Posting a path to the dialog's id releases the blocked PickFolder call, which then returns
  // that path.
  auto answer = Post("/api/dialog/" + id, R"({"path":"/home/me/app"})", WithToken());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(picked.get().value(), "/home/me/app");
  // The page's Get has ended by now, since both of its flags are set.
  page.join();
}

}  // namespace
}  // namespace norvale
