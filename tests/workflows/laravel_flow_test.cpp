// Collections run through the whole application against the real Laravel
// fixture app: values captured by one step fill the next one's headers and
// route, failing steps skip the rest, iterating steps send each row, and
// the stored run survives a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "support/php_fixture_server.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using ::testing::ElementsAre;

// The fixture application's source tree: served by the PHP server and saved as the project's path,
// so scanning it finds the routes.
constexpr const char* kFixtureDir = NORVALE_SOURCE_DIR "/tests/fixtures/laravel-app";
// Headers for every step after login; {{token}} is filled from the value the login step captures.
constexpr const char* kAuth = R"({"Authorization":"Bearer {{token}}","Accept":"application/json"})";

// One PHP server is shared by the suite. Each test opens a fresh App in a fresh config directory,
// saves the fixture project, scans its routes, and attaches captures and a test before the test
// body runs.
class LaravelFlowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A null result from Start leaves server_ null, which SetUp turns into a clear failure.
    server_ = testing::PhpFixtureServer::Start(kFixtureDir).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "the fixture server did not start";
    Open();
    // baseUrl sends every request to the running fixture server.
    Json project = Call("SaveProject", Json::array({{{"name", "Fixture"},
                                                     {"path", kFixtureDir},
                                                     {"framework", "laravel"},
                                                     {"baseUrl", server_->base_url()}}}));
    project_id_ = project["id"];
    // Maps each scanned route, keyed as METHOD path, to its endpoint id for Step to look up. The
    // DELETE check confirms the scan found the parameterised routes.
    for (const Json& e : Call("ScanWorkspace", Json::array({project_id_}))) {
      ids_[e["method"].get<std::string>() + " " + e["path"].get<std::string>()] = e["id"];
    }
    ASSERT_EQ(ids_.count("DELETE /api/users/{user}"), 1u);
    // The login response's data.token is captured as token, and the created user's data.id as
    // user, which later fills {user} in routes.
    Call("SaveEndpointCaptures", Json::parse(R"([{"endpointKey":"POST /api/auth/login",
        "captures":[{"name":"token","source":"body","path":"data.token"}]}])"));
    Call("SaveEndpointCaptures", Json::parse(R"([{"endpointKey":"POST /api/users",
        "captures":[{"name":"user","source":"body","path":"data.id"}]}])"));
    // The read-back step passes only when data.name equals the name sent in kNewUser.
    Call("SaveEndpointTests", Json::parse(R"([{"endpointKey":"GET /api/users/{user}",
        "tests":[{"kind":"jsonpath","jsonPath":"data.name","op":"equals","expected":"Flow User"}]}])"));
  }
  void TearDown() override { Close(); }

  // Builds an App whose vault comes from a fixed key, registers its operations on a new dispatcher
  // and starts it with an emitter that records events. It is called again after Close to reopen
  // the same stored data.
  void Open() {
    AppOptions options;
    options.vault_source = [] {
      std::array<uint8_t, 32> key{};
      key.fill(5);
      return Result<std::shared_ptr<const Vault>>(std::make_shared<const Vault>(key));
    };
    auto app = App::New(options);
    ASSERT_TRUE(app.has_value()) << app.error().message;
    app_ = std::move(*app);
    dispatcher_ = std::make_unique<Dispatcher>();
    RegisterOperations(*app_, *dispatcher_);
    // Each push takes mu_, which the test also takes while reading events_.
    app_->Startup(ShellContext{.emit =
                                   [this](const std::string& name, const Json& data) {
                                     std::lock_guard lock(mu_);
                                     events_.push_back({name, data});
                                   }},
                  StartupMode::kSingleCall);
  }
  // When no App is open, only the reset runs.
  void Close() {
    if (app_) app_->Shutdown();
    app_.reset();
  }

  // Operation calls; "projectID" is filled into the first argument's object.
  Json Call(const std::string& name, Json args) {
    // An argument that already has projectID, or that is not an object, is left as it is.
    if (!args.empty() && args[0].is_object() && !args[0].contains("projectID")) {
      args[0]["projectID"] = project_id_;
    }
    auto result = dispatcher_->Call(name, args);
    // A failed call fails the test but returns null Json, so the caller can go on to its own
    // checks.
    EXPECT_TRUE(result.has_value()) << name << ": " << result.error().message;
    return result ? *result : Json();
  }

  // Adds the scanned endpoint id to the given overrides; at throws for a route key the scan did
  // not find.
  Json Step(const std::string& key, Json extra = Json::object()) {
    extra["endpointID"] = ids_.at(key);
    return extra;
  }

  // Returns the new collection's id from the SaveCollection reply.
  std::string SaveCollection(const std::string& name, Json items) {
    return Call("SaveCollection", Json::array({{{"name", name}, {"items", items}}}))["id"];
  }

  // Shared by every test in the suite, created in SetUpTestSuite and deleted in TearDownTestSuite.
  static testing::PhpFixtureServer* server_;
  testing::TempDir dir_;
  // Declared after dir_, so dir_ is built first and its path is ready. XDG_CONFIG_HOME points at
  // it for the test's lifetime.
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};
  std::unique_ptr<App> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::string project_id_;
  std::map<std::string, std::string> ids_;
  // Guards events_, which the App's emitter appends to.
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

testing::PhpFixtureServer* LaravelFlowTest::server_ = nullptr;

const char* kLogin = R"({"email":"demo@example.test","password":"fixture-password"})";
const char* kNewUser =
    R"({"name":"Flow User","email":"flow@example.test","password":"secret123","password_confirmation":"secret123","roles":["editor"],"address":{"city":"Oslo"}})";

// Five steps chained by captures. Login yields token, create yields user, and read, update and
// delete then use both.
TEST_F(LaravelFlowTest, LoginCreateReadUpdateDeleteAndTheStoredRunSurvivesARestart) {
  const Json json_headers = R"({"Accept":"application/json"})";
  std::string id = SaveCollection(
      "CRUD",
      Json::array(
          {Step("POST /api/auth/login", {{"bodyOverride", kLogin},
                                         {"headersOverride", json_headers},
                                         {"skipOnFailure", true}}),
           Step("POST /api/users",
                {{"bodyOverride", kNewUser}, {"headersOverride", kAuth}, {"skipOnFailure", true}}),
           Step("GET /api/users/{user}", {{"headersOverride", kAuth}}),
           Step("PUT /api/users/{user}",
                {{"bodyOverride", R"({"name":"Renamed"})"}, {"headersOverride", kAuth}}),
           Step("DELETE /api/users/{user}", {{"headersOverride", kAuth}})}));
  // The returned run carries pass, fail and skip counts and one item per step.
  Json run = Call("RunCollection", Json::array({id}));
  ASSERT_EQ(run["passCount"], 5) << run.dump(2);
  EXPECT_EQ(run["failCount"], 0);
  EXPECT_EQ(run["skipCount"], 0);
  std::vector<int> statuses;
  for (const Json& item : run["items"]) statuses.push_back(item["status"]);
  // Statuses in step order: create answers 201 and delete 204.
  EXPECT_THAT(statuses, ElementsAre(200, 201, 200, 200, 204));
  EXPECT_EQ(run["items"][2]["testResults"][0]["pass"], true) << "read back the created user";

  // The history shows the filled-in route.
  Json history = Call("ListHistory", Json::array({project_id_, 5}));
  std::string created;
  // The captured user id is read back from the stored values to build the expected URL.
  for (const Json& v : Call("ListCapturedValues", Json::array({project_id_}))) {
    if (v["name"] == "user") created = v["value"];
  }
  ASSERT_FALSE(created.empty());
  // The first history entry shows /api/users/ followed by the captured id, not {user}.
  EXPECT_EQ(history[0]["url"], server_->base_url() + "/api/users/" + created) << history.dump();

  std::vector<std::string> names;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, data] : events_) names.push_back(name);
    // events_ holds start, five progress events, then done, so events_[5] is the fifth progress
    // event: the last step, index 4.
    EXPECT_EQ(events_[0].second[0]["total"], 5);
    EXPECT_EQ(events_[5].second[0]["index"], 4);
  }
  EXPECT_THAT(names, ElementsAre("collection:run:start", "collection:run:progress",
                                 "collection:run:progress", "collection:run:progress",
                                 "collection:run:progress", "collection:run:progress",
                                 "collection:run:done"));

  // Close and Open keep the same config directory, so the new App must return the stored run
  // exactly as the first one returned it.
  Close();
  Open();
  EXPECT_EQ(Call("GetLastCollectionRun", Json::array({id})), run);
}

// The POST /api/users dataset has two rows: the full user, and one with only a name that gets 422.
// That step skips on failure, so the last two steps are skipped with status 0.
TEST_F(LaravelFlowTest, FailuresSkipTheRestAndRowsRunOneByOne) {
  // The arguments here are positional: project id, endpoint key, and the rows as one JSON text.
  // Call adds no projectID because the first argument is a string.
  Call("SaveEndpointDataset",
       Json::array({project_id_, "POST /api/users",
                    std::string("[") + kNewUser + R"(,{"name":"No Email"}])"}));
  std::string id = SaveCollection(
      "Rows",
      Json::array(
          {Step("POST /api/auth/login", {{"bodyOverride", kLogin}}),
           Step("POST /api/users",
                {{"headersOverride", kAuth}, {"iterateDataset", true}, {"skipOnFailure", true}}),
           Step("GET /api/users/{user}", {{"headersOverride", kAuth}}), Step("GET /api/health")}));
  Json run = Call("RunCollection", Json::array({id}));
  std::vector<std::string> lines;
  for (const Json& item : run["items"]) {
    lines.push_back(item["path"].get<std::string>() + " " +
                    std::to_string(item["status"].get<int>()) +
                    (item.value("skipped", false) ? " skipped" : ""));
  }
  // Iterated rows get [#1] and [#2] after the path; skipped items report status 0.
  EXPECT_THAT(lines,
              ElementsAre("/api/auth/login 200", "/api/users [#1] 201", "/api/users [#2] 422",
                          "/api/users/{user} 0 skipped", "/api/health 0 skipped"));
  // Login and row one pass, row two fails, and the two later steps are skipped.
  EXPECT_EQ(run["passCount"], 2);
  EXPECT_EQ(run["failCount"], 1);
  EXPECT_EQ(run["skipCount"], 2);
}

}  // namespace
}  // namespace norvale
