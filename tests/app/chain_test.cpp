// A login request captures the token; the next request sends it as
// {{token}}, passes its tests, and its history entry keeps the results.
// Runs against the Laravel fixture application served by PHP.
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "support/php_fixture_server.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Credentials the fixture application accepts for its login route.
constexpr const char* kLoginBody = R"({"email":"demo@example.test","password":"fixture-password"})";

class RequestChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start returns null when the PHP built-in server does not come up, which the next line turns
    // into a clear failure.
    server_ = testing::PhpFixtureServer::Start(std::string(NORVALE_SOURCE_DIR) +
                                               "/tests/fixtures/laravel-app");
    ASSERT_NE(server_, nullptr) << "php -S did not come up";
    auto app = App::New();
    ASSERT_TRUE(app.has_value()) << app.error().message;
    app_ = std::move(*app);
    RegisterOperations(*app_, dispatcher_);
    // The row binds the project to the fixture server's base_url, so requests below pass only a
    // path.
    ASSERT_TRUE(app_->storage()
                    .db()
                    .Execute("INSERT INTO projects (id, name, path, framework, base_url, "
                             "created_at, updated_at) VALUES ('p1', 'Fixture', ?, 'laravel', ?, "
                             "'2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00')",
                             std::string(NORVALE_SOURCE_DIR) + "/tests/fixtures/laravel-app",
                             server_->base_url())
                    .has_value());
  }
  void TearDown() override {
    if (app_) app_->Shutdown();
  }

  // A failed call is reported but returns a null Json, so the test continues to its next
  // expectation.
  Json Call(const std::string& name, Json args) {
    auto result = dispatcher_.Call(name, args);
    EXPECT_TRUE(result.has_value()) << name << ": " << result.error().message;
    return result.value_or(Json());
  }

  Json Send(const std::string& method, const std::string& path, Json headers,
            const std::string& body = "") {
    // Every request asks for JSON, so the later 401 response also carries a JSON content type.
    headers["Accept"] = "application/json";
    return Call("ExecuteRequest", Json::array({{{"projectID", "p1"},
                                                {"method", method},
                                                {"path", path},
                                                {"headers", headers},
                                                {"body", body}}}));
  }

  // The newest history entry with its test results.
  Json NewestEntry() {
    // A limit of 1 returns only the newest entry; its id then fetches the full entry, test results
    // included.
    Json list = Call("ListHistory", Json::array({"p1", 1}));
    EXPECT_EQ(list.size(), 1u);
    return Call("GetHistoryEntry", Json::array({list.at(0).at("id")}));
  }

  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};
  ScopedEnv key_file_{"NORVALE_KEY_FILE", dir_ / "vault.key"};
  std::unique_ptr<testing::PhpFixtureServer> server_;
  std::unique_ptr<App> app_;
  Dispatcher dispatcher_;
};

TEST_F(RequestChainTest, LoginTokenFlowsIntoTheNextRequest) {
  Call("SaveEndpointCaptures", Json::parse(R"([{"projectID":"p1",
      "endpointKey":"POST /api/auth/login",
      "captures":[{"name":"token","source":"body","path":"data.token"},
                  {"name":"user_id","source":"body","path":"data.user.id"}]}])"));
  Call("SaveEndpointTests", Json::parse(R"([{"projectID":"p1","endpointKey":"GET /api/auth/me",
      "tests":[{"kind":"status","expected":"200"},
               {"kind":"jsonpath","jsonPath":"data.email","op":"equals",
                "expected":"demo@example.test"},
               {"kind":"header","jsonPath":"content-type","op":"contains","expected":"json"},
               {"kind":"max_duration","expected":"10000"}]}])"));

  // The method is sent lower-case; the capture rules saved under "POST /api/auth/login" still
  // apply.
  Json login = Send("post", "/api/auth/login", {{"Content-Type", "application/json"}}, kLoginBody);
  ASSERT_EQ(login["status"], 200) << login.dump();
  EXPECT_FALSE(NewestEntry().contains("testResults")) << "the login endpoint has no tests";

  Json values = Call("ListCapturedValues", Json::array({"p1"}));
  ASSERT_EQ(values.size(), 2u) << values.dump();
  EXPECT_EQ(values[0]["name"], "token");
  // The fixture issues a 40-character token. The user id is captured as the string "1".
  EXPECT_EQ(values[0]["value"].get<std::string>().size(), 40u);
  EXPECT_EQ(values[0]["endpointKey"], "POST /api/auth/login");
  EXPECT_EQ(values[1]["value"], "1");

  // "{{token}}" in the header is replaced with the captured value before sending.
  Json me = Send("GET", "/api/auth/me", {{"Authorization", "Bearer {{token}}"}});
  ASSERT_EQ(me["status"], 200) << me.dump();
  Json entry = NewestEntry();
  ASSERT_TRUE(entry.contains("testResults")) << entry.dump();
  ASSERT_EQ(entry["testResults"].size(), 4u);
  for (const Json& result : entry["testResults"]) {
    EXPECT_TRUE(result["pass"].get<bool>()) << result.dump();
  }
  // A jsonpath test with no name is labelled as path, operator and expected value joined by
  // spaces.
  EXPECT_EQ(entry["testResults"][1]["name"], "data.email equals demo@example.test");

  // Without the captured token the same request is refused, and the failed
  // checks are what the history keeps.
  Call("ClearCapturedValues", Json::array({"p1"}));
  Json refused = Send("GET", "/api/auth/me", {{"Authorization", "Bearer {{token}}"}});
  EXPECT_EQ(refused["status"], 401);
  Json failed = NewestEntry()["testResults"];
  ASSERT_EQ(failed.size(), 4u);
  EXPECT_EQ(failed[0]["message"], "got 401, expected 200");
  EXPECT_EQ(failed[1]["message"], "path not found");
  // The header check still passes because the 401 reply is JSON too.
  EXPECT_TRUE(failed[2]["pass"].get<bool>());
}

}  // namespace
}  // namespace norvale
