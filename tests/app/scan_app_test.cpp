// Projects, inspection and scanning through the operations table, over the
// real Laravel fixture application and a few fake ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "scanning/service.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

const std::string kFixture = std::string(NORVALE_SOURCE_DIR) + "/tests/fixtures/laravel-app";
const std::string kFakeProjects =
    std::string(NORVALE_SOURCE_DIR) + "/tests/drivers/testdata/projects";

// A test double for Dialogs: SelectFolder records each title it is asked with and returns the
// fixed answer, while OpenFile and SaveFile return an empty string.
class FolderDialog final : public Dialogs {
 public:
  explicit FolderDialog(std::string answer) : answer_(std::move(answer)) {}
  Result<std::string> SelectFolder(const std::string& title) override {
    titles.push_back(title);
    return answer_;
  }
  Result<std::string> OpenFile(const std::string&, const std::vector<FileFilter>&) override {
    return std::string();
  }
  Result<std::string> SaveFile(const std::string&, const std::string&,
                               const std::vector<FileFilter>&) override {
    return std::string();
  }
  // Titles passed to SelectFolder, in call order; the active-project test expects exactly one,
  // "Select Project Folder".
  std::vector<std::string> titles;

 private:
  std::string answer_;
};

// Members are initialised in declaration order, so dir_ exists before the ScopedEnv members point
// the config folder and key file into it, and all three variables are set before SetUp calls
// App::New.
class ScanAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto app = App::New();
    ASSERT_TRUE(app.has_value()) << app.error().message;
    app_ = std::move(*app);
    // The operations are registered against *app_, so this must follow the move into app_.
    RegisterOperations(*app_, dispatcher_);
  }
  void TearDown() override { app_->Shutdown(); }

  // Expects success; on failure it records a test failure and returns a null Json so the test can
  // go on.
  Json Call(const std::string& name, Json args = Json::array()) {
    auto result = dispatcher_.Call(name, args);
    EXPECT_TRUE(result.has_value()) << name << ": " << result.error().message;
    return result ? *result : Json();
  }
  // Expects failure and returns its message, or an empty string when the call unexpectedly
  // succeeded.
  std::string CallError(const std::string& name, Json args) {
    auto result = dispatcher_.Call(name, args);
    EXPECT_FALSE(result.has_value()) << name;
    return result ? "" : result.error().message;
  }
  // Keys in extra replace the defaults through update, e.g. {"framework","other"} overrides
  // "laravel" and {"apiFilterMode","ALL"} adds a field.
  Json SaveProject(const std::string& path, Json extra = Json::object()) {
    Json input = {{"id", ""}, {"name", "Fixture"}, {"path", path}, {"framework", "laravel"}};
    input.update(extra);
    return Call("SaveProject", Json::array({input}));
  }
  // Turns endpoints into "METHOD path" strings such as "POST /api/auth/login", for comparing route
  // lists.
  static std::vector<std::string> Routes(const Json& endpoints) {
    std::vector<std::string> out;
    for (const Json& e : endpoints)
      out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
    return out;
  }
  // A project whose artisan prints `listing`.
  std::string FakeProject(const std::string& listing) {
    // The counter gives each fake its own folder (fake-1, fake-2, ...) inside the same temp dir.
    std::string root = dir_ / ("fake-" + std::to_string(++fakes_));
    std::filesystem::create_directories(root);
    WriteFile(root + "/composer.json", "{}");
    WriteFile(root + "/listing.json", listing);
    // artisan only prints listing.json from its own folder, so rewriting listing.json changes what
    // the next scan sees without touching the script.
    WriteFile(root + "/artisan", "<?php readfile(__DIR__.'/listing.json');\n");
    return root;
  }

  TempDir dir_;
  // Keeps whatever the app stores under its config folder inside this test's temporary directory.
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};
  ScopedEnv key_file_{"NORVALE_KEY_FILE", dir_ / "vault.key"};
  // PHP is on PATH; a login shell per scan would only slow the suite down.
  ScopedEnv shell_{"SHELL", "/nonexistent/shell"};
  std::unique_ptr<App> app_;
  Dispatcher dispatcher_;
  int fakes_ = 0;
};

TEST_F(ScanAppTest, InspectsTheFixtureApplication) {
  Json info = Call("InspectProject", Json::array({kFixture}));
  EXPECT_EQ(info["framework"], "laravel");
  EXPECT_EQ(info["path"], kFixture);
  EXPECT_EQ(info["name"], "laravel-app");
  EXPECT_EQ(info["frameworkVersion"], "");
  EXPECT_EQ(info["detection"]["confidence"], 1.0);
  // The real fixture is matched with full confidence on five markers, against 0.4 for the broken
  // fake below.
  EXPECT_EQ(info["detection"]["markers"].size(), 5u);
  EXPECT_EQ(info["defaultBaseUrl"], "http://127.0.0.1:8000");  // APP_URL of its .env
  EXPECT_EQ(info["defaultPorts"], Json::array({8000}));
  // Automatic API detection settled on the "api" middleware: 18 of the fixture's 21 routes carry
  // it, and the login and logout routes were recognised among them.
  EXPECT_EQ(info["apiDetection"], Json::parse(R"({"mode":"middleware","value":"api","count":18,
      "totalCount":21,"loginRoute":"POST /api/auth/login","logoutRoute":"POST /api/auth/logout"})"));
  EXPECT_EQ(Call("Drivers"), Json::array({"laravel"}));
  EXPECT_EQ(Call("DetectFramework", Json::array({kFixture}))["name"], "laravel");
}

TEST_F(ScanAppTest, InspectionOfOtherFolders) {
  // Both an empty path and a path to a file are rejected with the same message.
  EXPECT_EQ(CallError("InspectProject", Json::array({""})), "invalid project path");
  EXPECT_EQ(CallError("InspectProject", Json::array({kFixture + "/artisan"})),
            "invalid project path");
  EXPECT_EQ(CallError("OpenProject", Json::array({""})), "invalid project path");
  // The path is normalised: "app/.." collapses, the trailing slash is dropped, and the name is the
  // last component.
  EXPECT_EQ(Call("OpenProject", Json::array({kFixture + "/app/../routes/"})),
            Json::parse(R"({"path":")" + kFixture + R"(/routes","name":"routes"})"));

  // A folder no driver matches still inspects, as "other" with zero API routes, while
  // DetectFramework on the same folder fails.
  Json other = Call("InspectProject", Json::array({dir_.path()}));
  EXPECT_EQ(other["framework"], "other");
  EXPECT_EQ(other["detection"]["detected"], false);
  EXPECT_EQ(other["apiDetection"]["count"], 0);
  EXPECT_EQ(CallError("DetectFramework", Json::array({dir_.path()})), "no driver matched project");

  // A Laravel folder whose code fails to boot still inspects.
  Json broken = Call("InspectProject", Json::array({kFakeProjects + "/failing"}));
  EXPECT_EQ(broken["framework"], "laravel");
  EXPECT_EQ(broken["detection"]["confidence"], 0.4);
  EXPECT_EQ(broken["apiDetection"]["mode"], "auto");
  // rfind with position 0 only matches at the start, so this checks that scanError begins with the
  // exit message.
  EXPECT_EQ(broken["apiDetection"]["scanError"].get<std::string>().rfind(
                "artisan exited with code 1: ...EEE", 0),
            0u);
  EXPECT_EQ(broken["defaultBaseUrl"], "http://localhost:8000");
}

TEST_F(ScanAppTest, PreviewAppliesTheGivenRule) {
  // The prefix rule "/api/users" keeps 6 of the 21 routes.
  Json preview = Call("PreviewAPIRoutes", Json::array({kFixture, "prefix", "/api/users"}));
  EXPECT_EQ(preview,
            Json::parse(R"({"mode":"prefix","value":"/api/users","count":6,"totalCount":21})"));
  // Mode and value come back exactly as given (capitalised "Middleware", the spaces around " x "),
  // and the failed scan is reported in scanError instead of as a call error.
  Json failed =
      Call("PreviewAPIRoutes", Json::array({kFakeProjects + "/no-json", "Middleware", " x "}));
  EXPECT_EQ(failed, Json::parse(R"({"mode":"Middleware","value":" x ","count":0,"totalCount":0,
      "scanError":"invalid JSON output from artisan: no JSON array found in output"})"));
  // Unlike InspectProject, preview fails outright for a folder no driver matches.
  EXPECT_EQ(CallError("PreviewAPIRoutes", Json::array({dir_.path(), "all", ""})),
            "no driver matched project");
}

TEST_F(ScanAppTest, ScanStoresTheFilteredRoutesWithNumberedIds) {
  Json project = SaveProject(kFixture);
  std::string id = project["id"];
  EXPECT_EQ(project["baseUrl"], "http://localhost:8000");  // the driver's default
  EXPECT_EQ(project["status"], "disconnected");

  // Only the 18 routes kept by the automatic filter are stored, each with the id project id + "#"
  // + index, e.g. id#0 for the first.
  Json scanned = Call("ScanWorkspace", Json::array({id}));
  ASSERT_EQ(scanned.size(), 18u);
  for (size_t i = 0; i < scanned.size(); ++i) {
    EXPECT_EQ(scanned[i]["id"], id + "#" + std::to_string(i));
    EXPECT_EQ(scanned[i]["middleware"][0], "api");
  }
  std::vector<std::string> routes = Routes(scanned);
  EXPECT_EQ(routes[0], "POST /api/auth/login");
  // One endpoint per method, HEAD dropped, in the listing's order.
  EXPECT_EQ(std::vector<std::string>(routes.end() - 4, routes.end()),
            (std::vector<std::string>{"GET /api/users/{user}", "PUT /api/users/{user}",
                                      "PATCH /api/users/{user}", "DELETE /api/users/{user}"}));
  EXPECT_EQ(std::count(routes.begin(), routes.end(), "HEAD /api/users"), 0);

  Json listed = Call("ListEndpoints", Json::array({id}));
  ASSERT_EQ(listed.size(), 18u);
  EXPECT_EQ(listed[0]["path"], "/api/auth/login");
  EXPECT_EQ(listed[0]["authRole"], "login");
  // The hint gives a confidence level followed by each reason that made the route look like a
  // login.
  EXPECT_EQ(listed[0]["authHint"],
            "high: path contains 'login', handler contains 'login', guest middleware");
  EXPECT_EQ(listed[1]["authRole"], "logout");
  EXPECT_EQ(listed[3]["authRole"], "refresh");

  // A scan marks the project connected, records a sync time and picks the login and logout
  // endpoints, here #0 and #1.
  Json stored = Call("ListProjects")[0];
  EXPECT_EQ(stored["status"], "connected");
  EXPECT_TRUE(stored.contains("lastSyncedAt"));
  EXPECT_EQ(stored["loginEndpointId"], id + "#0");
  EXPECT_EQ(stored["logoutEndpointId"], id + "#1");

  Json stats = Call("GetProjectStats", Json::array({id}));
  EXPECT_EQ(stats["routes"], 18);
  EXPECT_EQ(stats["middleware"], 3);
  Json report = Call("GetProjectStatsReport", Json::array({id}));
  std::vector<std::string> cards;
  for (const Json& card : report["cards"])
    cards.push_back(card["key"].get<std::string>() + "=" + card["value"].dump());
  // The cards come back in this fixed order with the fixture's counts.
  EXPECT_EQ(cards, (std::vector<std::string>{"routes=18", "controllers=6", "middleware=3",
                                             "form_requests=4", "models=2"}));
  // An empty project id yields an empty report and an empty list rather than an error, whereas
  // DetectProject and ScanWorkspace reject unknown ids.
  EXPECT_EQ(Call("GetProjectStatsReport", Json::array({""})), Json::parse(R"({"cards":[]})"));
  EXPECT_EQ(Call("ListEndpoints", Json::array({""})), Json::array());
  EXPECT_EQ(Call("DetectProject", Json::array({id}))["detected"], true);
  EXPECT_EQ(CallError("DetectProject", Json::array({"missing"})), "project not found");
  EXPECT_EQ(CallError("ScanWorkspace", Json::array({"missing"})), "project not found");

  // Deleting the project takes its endpoints with it.
  Call("DeleteProject", Json::array({id}));
  EXPECT_EQ(Call("ListEndpoints", Json::array({id})), Json::array());
  // A second delete of the same id fails.
  EXPECT_EQ(CallError("DeleteProject", Json::array({id})), "project not found");
}

TEST_F(ScanAppTest, RescanKeepsChosenAuthRoutesAndOverrides) {
  std::string root = FakeProject(
      R"([{"method":"POST","uri":"api/auth/login-history","action":"LogController@store","middleware":["api"]},
          {"method":"GET|HEAD","uri":"api/users","action":"Closure","middleware":["api"]}])");
  // The filter mode is given as "ALL" and is read back lowercased as "all".
  std::string id = SaveProject(root, {{"apiFilterMode", "ALL"}})["id"];
  Json first = Call("ScanWorkspace", Json::array({id}));
  ASSERT_EQ(first.size(), 2u);
  Json project = Call("ListProjects")[0];
  EXPECT_EQ(project["loginEndpointId"], id + "#0");  // the only login route, however poor its path
  EXPECT_FALSE(project.contains("logoutEndpointId"));
  // Sets an override directly in the endpoint store on #1, GET /api/users, to see whether it
  // survives the rescan.
  ASSERT_TRUE(app_->endpoints().UpdateAuthOverride(id + "#1", "none", "data.jwt"));

  // Routes inserted ahead of GET /api/users move it from #1 to #3, so the checks below show that
  // the overrides follow the route, not the old id.
  WriteFile(root + "/listing.json", R"([
      {"method":"POST","uri":"api/login","action":"AuthController@login","middleware":["api","guest"]},
      {"method":"POST","uri":"api/auth/login-history","action":"LogController@store","middleware":["api"]},
      {"method":"POST","uri":"api/logout","action":"AuthController@logout","middleware":["auth"]},
      {"method":"GET","uri":"api/users","action":"Closure","middleware":["api"]}])");
  Json second = Call("ScanWorkspace", Json::array({id}));
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[3]["path"], "/api/users");
  EXPECT_EQ(second[3]["authRoleOverride"], "none");
  EXPECT_EQ(second[3]["tokenPathOverride"], "data.jwt");
  project = Call("ListProjects")[0];
  EXPECT_EQ(project["loginEndpointId"], id + "#0");   // kept, though it now names /api/login
  EXPECT_EQ(project["logoutEndpointId"], id + "#2");  // newly found
  EXPECT_EQ(project["apiFilterMode"], "all");
}

TEST_F(ScanAppTest, AutomaticFilterWithoutApiRoutesStoresNothingButSyncs) {
  // The only route is "/" with web middleware, so the automatic filter finds no API route.
  std::string root =
      FakeProject(R"([{"method":"GET|HEAD","uri":"/","action":"Closure","middleware":["web"]}])");
  std::string id = SaveProject(root)["id"];
  // Nothing is stored, yet the project is still marked connected.
  EXPECT_EQ(Call("ScanWorkspace", Json::array({id})), Json::array());
  Json project = Call("ListProjects")[0];
  EXPECT_EQ(project["status"], "connected");
  EXPECT_FALSE(project.contains("loginEndpointId"));
}

TEST_F(ScanAppTest, ProjectsAndTheActiveProject) {
  // With no active project the scan returns an empty list. An unknown id is stored as given, and
  // only scanning it fails.
  EXPECT_EQ(Call("GetActiveProjectID"), "");
  EXPECT_EQ(Call("ScanActiveProject"), Json::array());
  Call("SetActiveProjectID", Json::array({"deleted-long-ago"}));
  EXPECT_EQ(Call("GetActiveProjectID"), "deleted-long-ago");
  EXPECT_EQ(CallError("ScanActiveProject", Json::array()), "project not found");
  Call("SetActiveProjectID", Json::array({""}));
  EXPECT_EQ(Call("GetActiveProjectID"), "");

  // An explicit base URL never consults the driver; an unknown folder gets none.
  EXPECT_EQ(SaveProject(kFixture, {{"baseUrl", " http://api.test "}})["baseUrl"],
            "http://api.test");
  // A folder no driver matches gets an empty base URL.
  EXPECT_EQ(SaveProject(dir_.path())["baseUrl"], "");
  Json projects = Call("ListProjects");
  ASSERT_EQ(projects.size(), 2u);
  std::string id = projects[0]["id"];
  // The surrounding spaces are trimmed before storing.
  Call("UpdateProjectBaseURL", Json::array({id, " http://changed.test "}));
  EXPECT_EQ(Call("ListProjects")[0]["baseUrl"], "http://changed.test");
  EXPECT_EQ(CallError("UpdateProjectBaseURL", Json::array({"missing", "x"})), "project not found");
  EXPECT_EQ(CallError("MarkProjectSynced", Json::array({"missing"})), "project not found");
  Call("MarkProjectSynced", Json::array({id}));
  EXPECT_EQ(Call("ListProjects")[0]["status"], "connected");

  FolderDialog dialog("/chosen/folder");
  ShellContext context;
  context.dialogs = &dialog;
  // Startup hands the shell context, and with it this dialog, to the app that SelectProjectFolder
  // then uses.
  app_->Startup(std::move(context), StartupMode::kSingleCall);
  EXPECT_EQ(Call("SelectProjectFolder"), "/chosen/folder");
  EXPECT_EQ(dialog.titles, (std::vector<std::string>{"Select Project Folder"}));
}

TEST_F(ScanAppTest, FormatsExceptionsOfTheProjectsFramework) {
  std::string id = SaveProject(kFixture)["id"];
  std::string body =
      R"({"message":"Boom","exception":"RuntimeException","file":"/x.php","line":3})";
  // For a Laravel project and status 500, the body's "exception" field is reported as "class".
  // Status 200, an unknown project, and a project of framework "other" all give null.
  EXPECT_EQ(
      Call("FormatException", Json::array({id, body, 500})),
      Json::parse(R"({"message":"Boom","class":"RuntimeException","file":"/x.php","line":3})"));
  EXPECT_EQ(Call("FormatException", Json::array({id, body, 200})), Json());
  EXPECT_EQ(Call("FormatException", Json::array({"missing", body, 500})), Json());
  std::string other = SaveProject(dir_.path(), {{"framework", "other"}})["id"];
  EXPECT_EQ(Call("FormatException", Json::array({other, body, 500})), Json());
  EXPECT_EQ(Call("GetProjectStatsReport", Json::array({other})), Json::parse(R"({"cards":[]})"));
}

TEST_F(ScanAppTest, PhpInterpreterSetting) {
  EXPECT_EQ(Call("GetPHPBinaryPath"), "");
  // With no setting, detection finds /usr/bin/php, so the test relies on an interpreter installed
  // there.
  EXPECT_EQ(Call("DetectPHPBinary"), "/usr/bin/php");

  // A chosen interpreter is used by the next scan.
  std::string fake_php = dir_ / "php-wrapper";
  // The wrapper writes to stderr and exits 9; the scan error carries both the exit code and that
  // text.
  WriteFile(fake_php, "#!/bin/sh\necho 'wrapper refuses' >&2\nexit 9\n");
  // owner_all makes the script executable, so it can stand in for the interpreter.
  std::filesystem::permissions(fake_php, std::filesystem::perms::owner_all);
  // Surrounding white space is trimmed before the path is stored.
  Call("SetPHPBinaryPath", Json::array({"  " + fake_php + "  "}));
  EXPECT_EQ(Call("GetPHPBinaryPath"), fake_php);
  EXPECT_EQ(Call("DetectPHPBinary"), fake_php);
  std::string id = SaveProject(kFixture)["id"];
  EXPECT_EQ(CallError("ScanWorkspace", Json::array({id})),
            "artisan exited with code 9: wrapper refuses");

  // White space clears the setting and the override.
  Call("SetPHPBinaryPath", Json::array({"   "}));
  EXPECT_EQ(Call("GetPHPBinaryPath"), "");
  EXPECT_EQ(Call("DetectPHPBinary"), "/usr/bin/php");
}

TEST_F(ScanAppTest, StoredPhpSettingAppliesAtStartup) {
  std::string fake_php = dir_ / "php-wrapper";
  WriteFile(fake_php, "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(fake_php, std::filesystem::perms::owner_all);
  // Written straight into settings, the value takes effect only at the next Startup, as the two
  // checks around it show.
  ASSERT_TRUE(app_->settings().Set("php_binary_path", fake_php));
  EXPECT_EQ(Call("DetectPHPBinary"), "/usr/bin/php");
  app_->Startup(ShellContext{}, StartupMode::kSingleCall);
  EXPECT_EQ(Call("DetectPHPBinary"), fake_php);
}

// The scan time limit is a setting: it reaches the driver when it is set
// and, stored, at the next start; out-of-range values are refused.
TEST_F(ScanAppTest, TheScanTimeLimitSettingReachesTheDriver) {
  std::string root = FakeProject("[]");
  // The script sleeps 30 s, far past the 1 s limit set below.
  WriteFile(root + "/artisan", "<?php sleep(30);\n");
  std::string id = SaveProject(root)["id"];
  EXPECT_EQ(Call("GetScanTimeLimit"), 0);
  // The accepted range is 0 to kMaxScanTimeLimitSeconds, so -1 and one second past the maximum are
  // both refused.
  for (int bad : {-1, scanning::kMaxScanTimeLimitSeconds + 1}) {
    EXPECT_EQ(CallError("SetScanTimeLimit", Json::array({bad})),
              "scan time limit must be from 0 (the default) to 3600 seconds");
  }

  Call("SetScanTimeLimit", Json::array({1}));
  EXPECT_EQ(Call("GetScanTimeLimit"), 1);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(CallError("ScanWorkspace", Json::array({id})),
            "artisan exited: no answer within the scan time limit of 1 s");
  // Finishing well under 10 s shows the scan was stopped at the limit, not after artisan's 30 s
  // sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // A fresh start reads the stored limit; 0 restores the default.
  app_->Shutdown();
  // The environment still points at the same config folder, so the new App reads the stored limit
  // of 1 s once Startup runs.
  app_ = std::move(App::New().value());
  // A fresh Dispatcher is needed because the old one has operations registered against the
  // previous App.
  dispatcher_ = Dispatcher();
  RegisterOperations(*app_, dispatcher_);
  app_->Startup(ShellContext{}, StartupMode::kSingleCall);
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(CallError("ScanWorkspace", Json::array({id})),
            "artisan exited: no answer within the scan time limit of 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  Call("SetScanTimeLimit", Json::array({0}));
  EXPECT_EQ(Call("GetScanTimeLimit"), 0);
  // Setting 0 stores an empty value rather than "0".
  EXPECT_EQ(app_->settings().Get("scan_timeout_seconds").value(), "");
}

// Builds on ScanAppTest to check whether Startup rescans projects whose stored endpoints have no
// role.
class BackfillTest : public ScanAppTest {
 protected:
  // A stored project whose endpoints carry no detected role, as scans made
  // before roles existed left them.
  std::string RolelessProject() {
    std::string id = SaveProject(kFixture)["id"];
    // Replaces the project's endpoints with two bare ones; after a rescan there would be 18.
    std::vector<Endpoint> endpoints(2);
    endpoints[0].method = "POST";
    endpoints[0].path = "/api/auth/login";
    endpoints[1].method = "GET";
    endpoints[1].path = "/api/users";
    EXPECT_TRUE(app_->endpoints().Replace(id, endpoints));
    return id;
  }
};

TEST_F(BackfillTest, FullStartupRescansProjectsWithoutRoles) {
  std::string id = RolelessProject();
  app_->Startup(ShellContext{}, StartupMode::kFull);
  Json listed;
  // The rescan may still run after Startup returns, so this polls up to 100 times at 100 ms, about
  // 10 s, until all 18 endpoints appear.
  for (int i = 0; i < 100; ++i) {
    listed = Call("ListEndpoints", Json::array({id}));
    if (listed.size() == 18) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(listed.size(), 18u);
  EXPECT_EQ(listed[0]["authRole"], "login");
}

TEST_F(BackfillTest, SingleCallStartupLeavesThemAlone) {
  std::string id = RolelessProject();
  app_->Startup(ShellContext{}, StartupMode::kSingleCall);
  // The pause gives any background rescan time to run; the two bare endpoints must still be there
  // afterwards.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Call("ListEndpoints", Json::array({id})).size(), 2u);
}

}  // namespace
}  // namespace norvale
