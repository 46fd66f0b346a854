// ExecuteRequest against the real Laravel fixture application, served by
// `php artisan serve` on the loopback address for the length of the suite.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// Resolved against the source tree at build time; the same directory is the working directory of
// the served app and the project path saved in SetUp, so both must point at the fixture app's
// files.
constexpr const char* kFixtureDir = NORVALE_SOURCE_DIR "/tests/fixtures/laravel-app";

// Probes the loopback port with a plain TCP connect and closes the socket at once. A refused or
// failed connect gives false. The constructor uses it to poll for startup, and each test's SetUp
// uses it for the readiness check.
bool PortAccepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// `php artisan serve` in its own process group, so that stopping it also
// stops the `php -S` child that holds the port.
class ArtisanServer {
 public:
  // Forks and execs the server, then blocks until the port accepts or 200 polls of 50 ms (about
  // ten seconds) have passed. On timeout the constructor still returns, and Ready() then reports
  // the failure to every test.
  ArtisanServer(const std::string& app_dir, int port) : port_(port) {
    std::string port_arg = "--port=" + std::to_string(port);
    pid_ = ::fork();
    // In the child, the child puts itself in a new group first, so the destructor's negative-pid
    // kill reaches any process artisan starts. Output goes to /dev/null so server logs stay out of
    // test output, and exit code 127 marks a failed chdir or exec.
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      if (::chdir(app_dir.c_str()) != 0) ::_exit(127);
      // The --host value is the same literal address that PortAccepts and BaseUrl use, so the
      // poll, the project URL and the listener agree.
      const char* argv[] = {"php",  "artisan", "serve", "--host=127.0.0.1", port_arg.c_str(),
                            nullptr};
      ::execvp("php", const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    // setpgid runs in both parent and child, so the group exists before this loop whichever
    // process is scheduled first.
    for (int i = 0; i < 200 && !PortAccepts(port); ++i) std::this_thread::sleep_for(50ms);
  }
  // Sends SIGTERM to the whole process group, then reaps only the direct child. A pid_ of -1 from
  // a failed fork skips both steps.
  ~ArtisanServer() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Ready() const { return PortAccepts(port_); }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  // Holds fork's return value. It stays at -1 when the fork fails, which turns the destructor into
  // a no-op.
  pid_t pid_ = -1;
};

// One server is shared by the whole suite, so php starts once. Each test gets a fresh temp config,
// key file, App and dispatcher.
class LaravelRequestsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // ClosedLoopbackPort supplies a port with nothing listening on it yet, which the artisan
    // server then binds.
    server_ = new ArtisanServer(kFixtureDir, testing::ClosedLoopbackPort());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The readiness check comes first, so a server that never started fails each test with a clear
  // message instead of a transport error.
  void SetUp() override {
    ASSERT_TRUE(server_->Ready()) << "php artisan serve did not start";
    auto app = App::New();
    ASSERT_TRUE(app.has_value()) << app.error().message;
    app_ = std::move(*app);
    // This fills dispatcher_ with the named operations that Call invokes, so it must run before
    // the first Call.
    RegisterOperations(*app_, dispatcher_);
    // Arguments are positional: a one-element array holding the project object. The returned id
    // ties every later environment and history row to this project.
    auto project = Call("SaveProject", Json::array({{{"name", "Fixture"},
                                                     {"path", kFixtureDir},
                                                     {"framework", "laravel"},
                                                     {"baseUrl", server_->BaseUrl()}}}));
    ASSERT_TRUE(project) << project.error().message;
    project_id_ = (*project)["id"];
  }
  void TearDown() override {
    if (app_) app_->Shutdown();
  }

  Result<Json> Call(const std::string& name, const Json& args) {
    return dispatcher_.Call(name, args);
  }
  // Stamps the fixture project on every request so its exchange lands in this project's history.
  // On failure it records a non-fatal failure and returns null Json, so later assertions fail
  // instead of the test stopping here.
  Json Execute(Json input) {
    input["projectID"] = project_id_;
    auto response = Call("ExecuteRequest", Json::array({input}));
    EXPECT_TRUE(response) << response.error().message;
    return response ? *response : Json();
  }
  // Saves a new environment named "Fixture" and activates the id it returns. Its vars are what
  // {{name}} placeholders in later requests resolve to.
  void UseVars(const Json& vars) {
    auto env =
        Call("SaveEnvironment",
             Json::array({{{"projectID", project_id_}, {"name", "Fixture"}, {"vars", vars}}}));
    ASSERT_TRUE(env && env->is_object());
    ASSERT_TRUE(Call("SetActiveEnvironment", Json::array({project_id_, (*env)["id"]})));
  }
  // Passes a limit of 0 and throws through value() if the call failed. Entries come newest first,
  // which is why the tests read [0] as the latest exchange.
  Json History() { return Call("ListHistory", Json::array({project_id_, 0})).value(); }

  static ArtisanServer* server_;
  TempDir dir_;
  // These members read dir_ during member initialisation, so dir_ must stay declared before them.
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};
  ScopedEnv key_file_{"NORVALE_KEY_FILE", dir_ / "vault.key"};
  std::unique_ptr<App> app_;
  Dispatcher dispatcher_;
  std::string project_id_;
};

ArtisanServer* LaravelRequestsTest::server_ = nullptr;

TEST_F(LaravelRequestsTest, SubstitutesVariablesAndRecordsEachExchange) {
  // The login body uses both the tight and the spaced placeholder form, and both must be
  // substituted for the fixture to accept the credentials.
  UseVars({{"email", "demo@example.test"}, {"password", "fixture-password"}});
  Json login = Execute({{"method", "POST"},
                        {"path", "/api/auth/login"},
                        {"body", R"({"email":"{{email}}","password":"{{ password }}"})"}});
  ASSERT_EQ(login["status"], 200) << login.dump();
  // The response body comes back as a raw string, so the token is parsed out of the app's JSON
  // envelope by hand.
  std::string token = Json::parse(login["body"].get<std::string>())["data"]["token"];
  ASSERT_FALSE(token.empty());

  UseVars({{"token", token}, {"user", "1"}, {"suffix", "Request-Id"}, {"address", "1 Main St"}});
  Json user =
      Execute({{"method", "GET"},
               {"path", "api/users/{{user}}"},
               {"headers", {{"Authorization", "Bearer {{token}}"}, {"X-{{suffix}}", "r-1"}}}});
  ASSERT_EQ(user["status"], 200) << user.dump();
  EXPECT_EQ(Json::parse(user["body"].get<std::string>())["data"]["name"], "Demo User");
  EXPECT_EQ(user["headers"]["Content-Type"][0], "application/json");

  Json order =
      Execute({{"method", "post"},
               {"path", "/api/orders"},
               {"body", R"({"product_id":3,"quantity":2,"shipping":{"address":"{{address}}"}})"}});
  ASSERT_EQ(order["status"], 201) << order.dump();
  EXPECT_EQ(Json::parse(order["body"].get<std::string>())["data"]["shipping"]["address"],
            "1 Main St");
  EXPECT_EQ(order["statusText"], "201 Created");

  Json history = History();
  // There are three rows, newest first: [0] is the order and [1] is the user lookup.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0]["method"], "post");
  EXPECT_EQ(history[0]["responseStatus"], 201);
  EXPECT_EQ(history[1]["url"], server_->BaseUrl() + "/api/users/1");
  Json detail = Call("GetHistoryEntry", Json::array({history[1]["id"]})).value();
  // Stored request headers hold the substituted values, so the token appears in full here because
  // it came from an environment variable.
  EXPECT_EQ(Json::parse(detail["requestHeaders"].get<std::string>()),
            Json({{"Authorization", "Bearer " + token}, {"X-Request-Id", "r-1"}}));
  EXPECT_EQ(Json::parse(detail["responseBody"].get<std::string>())["data"]["id"], 1);
  Json order_detail = Call("GetHistoryEntry", Json::array({history[0]["id"]})).value();
  // The stored request body keeps the {{address}} placeholder as written, while the server
  // received the substituted address.
  EXPECT_EQ(order_detail["requestBody"],
            R"({"product_id":3,"quantity":2,"shipping":{"address":"{{address}}"}})");
  EXPECT_GT(order_detail["sizeBytes"].get<int64_t>(), 0);
}

TEST_F(LaravelRequestsTest, KeepsTheNewest5000Entries) {
  {
    // Inserts kHistoryKeep rows in one transaction, each one second newer than the last, so old-0
    // is the oldest. One more real request must then evict exactly that row.
    auto tx = app_->storage().db().Begin();
    ASSERT_TRUE(tx);
    for (int i = 0; i < kHistoryKeep; ++i) {
      ASSERT_TRUE(app_->history().Save(
          {.id = "old-" + std::to_string(i),
           .project_id = project_id_,
           .method = "GET",
           .url = "/",
           .created_at = *ParseDbTime("2026-01-01 00:00:00+00:00") + std::chrono::seconds(i)}));
    }
    ASSERT_TRUE(tx->Commit());
  }
  Json health = Execute({{"method", "GET"}, {"path", "/api/health"}});
  EXPECT_EQ(health["body"], R"({"status":"ok"})");

  // Counts rows in SQLite directly, because ListHistory returns only a page.
  auto count =
      app_->storage().db().Prepare("SELECT COUNT(*) FROM request_history WHERE project_id = ?");
  ASSERT_TRUE(count);
  count->BindAll(project_id_);
  ASSERT_TRUE(count->Step().value_or(false));
  EXPECT_EQ(count->Int(0), kHistoryKeep);
  EXPECT_TRUE(Call("GetHistoryEntry", Json::array({"old-0"}))->is_null());
  EXPECT_EQ(History()[0]["url"], server_->BaseUrl() + "/api/health");
}

}  // namespace
}  // namespace norvale
