#include "shell/serve_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

namespace norvale {
namespace {

class ServeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_.Bind("Echo", [](std::string text) { return text; });
    dispatcher_.Bind("Fails", []() -> Result<int> { return Fail("project id required"); });
    dispatcher_.Bind("PickFolder", [this]() { return server_.dialogs().SelectFolder("Pick"); });
    port_ = server_.Start().value();
  }
  void TearDown() override { server_.Stop(); }

  httplib::Result Post(const std::string& path, const std::string& body,
                       httplib::Headers headers) {
    httplib::Client client("127.0.0.1", port_);
    return client.Post(path.c_str(), headers, body, "application/json");
  }
  httplib::Headers WithToken(httplib::Headers more = {}) {
    more.emplace("Authorization", "Bearer " + server_.token());
    return more;
  }

  Dispatcher dispatcher_;
  ServeServer server_{dispatcher_, ServeOptions{}};
  int port_ = 0;
};

TEST_F(ServeServerTest, CallsNeedTheTokenAndALoopbackOrigin) {
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  const std::string self = "http://127.0.0.1:" + std::to_string(port_);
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
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(res->body, R"("hi")") << c.name;
    }
  }
}

TEST_F(ServeServerTest, OperationErrorsCarryTheirText) {
  auto res = Post("/api/call/Fails", "[]", WithToken());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(Json::parse(res->body)["error"], "project id required");
  auto bad = Post("/api/call/Echo", "{not json", WithToken());
  EXPECT_EQ(bad->status, 400);
}

TEST_F(ServeServerTest, ServesTheIndexPageWithoutTheToken) {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->get_header_value("Content-Type").find("text/html"), std::string::npos);
}

TEST_F(ServeServerTest, EventsStreamAndInPageDialogsRoundTrip) {
  // The page: listens to events and answers the dialog it is asked for.
  std::promise<std::string> request_id;
  std::atomic<bool> got_event{false};
  std::thread page([&] {
    httplib::Client client("127.0.0.1", port_);
    std::string buffer;
    bool answered = false;
    client.Get(("/api/events?token=" + server_.token()).c_str(),
               [&](const char* data, size_t length) {
                 buffer.append(data, length);
                 if (!got_event && buffer.find("\"custom:event\"") != std::string::npos) {
                   got_event = true;
                 }
                 auto at = buffer.find("\"dialog:request\"");
                 if (!answered && at != std::string::npos) {
                   auto line_end = buffer.find("\n\n", at);
                   if (line_end == std::string::npos) return true;
                   auto start = buffer.rfind("data: ", at) + 6;
                   Json frame = Json::parse(buffer.substr(start, line_end - start));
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
  auto picked = std::async(std::launch::async, [&] {
    return dispatcher_.Call("PickFolder", Json::array());
  });
  std::string id = request_id.get_future().get();
  auto answer = Post("/api/dialog/" + id, R"({"path":"/home/me/app"})", WithToken());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(picked.get().value(), "/home/me/app");
  page.join();
}

}  // namespace
}  // namespace norvale
