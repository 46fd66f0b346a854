// Login capture end to end against the real Laravel fixture application:
// the project's login and logout routes come from a real scan, the login
// answer's token and user are kept, the next request carries the token,
// and a logout answer clears the stored login.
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

// The build-defined source root joins the literal at compile time, pointing at the fixture
// application's sources.
constexpr const char* kFixtureDir = NORVALE_SOURCE_DIR "/tests/fixtures/laravel-app";
// These must match a user the fixture application accepts. The wrong-password test reuses the same
// email.
constexpr const char* kCredentials =
    R"({"email":"demo@example.test","password":"fixture-password"})";

class LaravelLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::PhpFixtureServer::Start(kFixtureDir);
    // Start gives null when the PHP server cannot run, and the fatal assertion then stops the test
    // before anything uses server_.
    ASSERT_NE(server_, nullptr) << "the fixture server did not start";
    AppOptions options;
    // A vault from a fixed key keeps the accounts subsystem available. Without one, account
    // operations refuse to run.
    options.vault_source = []() -> Result<std::shared_ptr<const Vault>> {
      VaultKey key;
      key.fill(3);
      return std::make_shared<const Vault>(key);
    };
    // The app reads its configuration under XDG_CONFIG_HOME. That variable was already pointed at
    // the temporary directory by config_ when the fixture was constructed.
    auto app = App::New(options);
    ASSERT_TRUE(app.has_value()) << app.error().message;
    app_ = std::move(*app);
    RegisterOperations(*app_, dispatcher_);
    Json project = Call("SaveProject", Json::array({{{"name", "Fixture"},
                                                     {"path", kFixtureDir},
                                                     {"framework", "laravel"},
                                                     {"baseUrl", server_->base_url()}}}))
                       .value();
    project_id_ = project["id"];

    // The scan runs over the real fixture sources. The login and logout endpoint IDs are picked
    // out of its result by method and path.
    Json endpoints = Call("ScanWorkspace", Json::array({project_id_})).value();
    for (const Json& e : endpoints) {
      if (e["method"] == "POST" && e["path"] == "/api/auth/login") login_id_ = e["id"];
      if (e["method"] == "POST" && e["path"] == "/api/auth/logout") logout_id_ = e["id"];
    }
    ASSERT_FALSE(login_id_.empty() || logout_id_.empty()) << endpoints.dump();
    // The arguments are the project, the login endpoint, the logout endpoint and an empty token
    // path. With no path set, the token is found without one, and reported as "data.token".
    ASSERT_TRUE(
        Call("UpdateProjectAuthRoutes", Json::array({project_id_, login_id_, logout_id_, ""})));
  }
  void TearDown() override {
    // app_ stays null when SetUp stopped early, so it is checked before Shutdown.
    if (app_) app_->Shutdown();
  }

  // Returns the raw result unchecked, so callers decide whether a failure is expected.
  Result<Json> Call(const std::string& name, const Json& args) {
    return dispatcher_.Call(name, args);
  }
  Json Execute(Json input) {
    input["projectID"] = project_id_;
    auto response = Call("ExecuteRequest", Json::array({input}));
    EXPECT_TRUE(response) << response.error().message;
    return response ? *response : Json();
  }
  // The endpointID marks this request as the login route, which is what makes its answer captured.
  // Me carries none.
  Json LogIn() {
    return Execute(
        {{"method", "POST"},
         {"path", "/api/auth/login"},
         {"endpointID", login_id_},
         {"headers", {{"Content-Type", "application/json"}, {"Accept", "application/json"}}},
         {"body", kCredentials}});
  }
  Json Me() {
    return Execute({{"method", "GET"},
                    {"path", "/api/auth/me"},
                    {"headers", {{"Accept", "application/json"}}}});
  }
  Json LogOut() {
    return Execute({{"method", "POST"},
                    {"path", "/api/auth/logout"},
                    {"endpointID", logout_id_},
                    {"headers", {{"Accept", "application/json"}}}});
  }
  // This is null when no login is stored.
  Json ProjectAuth() { return Call("GetProjectAuth", Json::array({project_id_})).value(); }

  TempDir dir_;
  // dir_ is declared first, so its path exists when the environment variable is set. Members are
  // destroyed in reverse, so the variable is restored before the directory goes away.
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};
  std::unique_ptr<testing::PhpFixtureServer> server_;
  std::unique_ptr<App> app_;
  Dispatcher dispatcher_;
  std::string project_id_;
  std::string login_id_;
  std::string logout_id_;
};

TEST_F(LaravelLoginTest, LoginIsKeptCarriedAndClearedByLogout) {
  ASSERT_EQ(Me()["status"], 401) << "not logged in yet";

  Json login = LogIn();
  ASSERT_EQ(login["status"], 200) << login.dump();
  // The response body is a JSON text, parsed here to read the issued token.
  std::string token = Json::parse(login["body"].get<std::string>())["data"]["token"];

  Json state = ProjectAuth();
  EXPECT_EQ(state["hasToken"], true);
  EXPECT_EQ(state["tokenPath"], "data.token");
  EXPECT_EQ(state["user"]["name"], "Demo User");
  EXPECT_EQ(state["user"]["email"], "demo@example.test");
  EXPECT_EQ(state["capturedFromEndpoint"], login_id_);
  // Only a preview is exposed, so the full token must not appear anywhere in the dump.
  EXPECT_EQ(state.dump().find(token), std::string::npos) << "only a preview leaves";

  Json me = Me();
  ASSERT_EQ(me["status"], 200) << me.dump();
  EXPECT_EQ(Json::parse(me["body"].get<std::string>())["data"]["email"], "demo@example.test");

  Json logout = LogOut();
  ASSERT_EQ(logout["status"], 200) << logout.dump();
  // A successful logout clears the stored login entirely.
  EXPECT_EQ(ProjectAuth(), Json(nullptr));
  // The server has revoked the token, so even a token sent from elsewhere would be refused.
  EXPECT_EQ(Me()["status"], 401);
}

TEST_F(LaravelLoginTest, LoginRenewsTheDefaultAccountsToken) {
  // This is the project's only account, and its token goes on the next request without being
  // chosen.
  Json account =
      Call("SaveProjectAccount",
           Json::array({{{"projectID", project_id_}, {"label", "Demo"}, {"token", "stale-token"}}}))
          .value();
  ASSERT_EQ(Me()["status"], 401) << "the stale token is sent and refused";

  ASSERT_EQ(LogIn()["status"], 200);
  Json renewed = Call("ListProjectAccounts", Json::array({project_id_})).value()[0];
  EXPECT_EQ(renewed["id"], account["id"]);
  EXPECT_EQ(renewed["user"]["name"], "Demo User");
  // A changed preview shows the login wrote a new token into this existing account rather than
  // creating another.
  EXPECT_NE(renewed["tokenPreview"], account["tokenPreview"]);
  EXPECT_EQ(Me()["status"], 200) << "the account now carries the new token";

  // Logout clears the legacy login only; the server revoked the token.
  ASSERT_EQ(LogOut()["status"], 200);
  EXPECT_EQ(ProjectAuth(), Json(nullptr));
  // The account keeps a token after logout, but the server refuses it, as the 401 below shows.
  EXPECT_EQ(Call("ListProjectAccounts", Json::array({project_id_})).value()[0]["hasToken"], true);
  EXPECT_EQ(Me()["status"], 401);
}

TEST_F(LaravelLoginTest, WrongPasswordStoresNothing) {
  Json login =
      Execute({{"method", "POST"},
               {"path", "/api/auth/login"},
               {"endpointID", login_id_},
               {"headers", {{"Content-Type", "application/json"}, {"Accept", "application/json"}}},
               {"body", R"({"email":"demo@example.test","password":"wrong-password"})"}});
  // A refused login leaves no stored login behind.
  ASSERT_EQ(login["status"], 401) << login.dump();
  EXPECT_EQ(ProjectAuth(), Json(nullptr));
}

}  // namespace
}  // namespace norvale
