// The composition root: a scan through the App records a snapshot, and the
// snapshot, analytics and OpenAPI operations answer through the one
// operations table.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

class AppWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Constructing App reads the environment that the ScopedEnv members set up, pointing config
    // and the key file into the temp directory.
    auto app = App::New();
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
    RegisterOperations(*app_, dispatcher_);
  }
  void TearDown() override {
    // app_ stays null if SetUp failed before assigning it. Members are destroyed in reverse order,
    // so the App is gone before the environment is restored and the directory removed.
    if (app_) app_->Shutdown();
  }
  // Records a failure but returns null Json, so the test goes on and fails only on its own checks.
  Json Call(const std::string& name, Json args) {
    auto result = dispatcher_.Call(name, args);
    EXPECT_TRUE(result) << name << ": " << result.error().message;
    return result ? *result : Json();
  }

  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};
  ScopedEnv key_file_{"NORVALE_KEY_FILE", dir_ / "vault.key"};
  ScopedEnv shell_{"SHELL", "/nonexistent/shell"};  // PHP is on PATH
  std::unique_ptr<App> app_;
  Dispatcher dispatcher_;
};

TEST_F(AppWiringTest, ScansLeaveSnapshotsAndTheResultsReachEveryOperation) {
  // A project whose artisan prints a fixed route listing.
  std::string root = dir_ / "shop";
  std::filesystem::create_directories(root);
  WriteFile(root + "/composer.json", "{}");
  // The artisan script just prints listing.json, so each scan sees whatever route list the test
  // wrote last.
  WriteFile(root + "/artisan", "<?php readfile(__DIR__.'/listing.json');\n");
  auto listing = [&](const std::string& extra) {
    WriteFile(root + "/listing.json",
              R"([{"method":"GET|HEAD","uri":"api/users","name":"users.index",)"
              R"("action":"UserController@index","middleware":["api"]})" +
                  extra + "]");
  };
  listing("");
  Json project = Call("SaveProject",
                      Json::array({{{"name", "Shop"}, {"path", root}, {"framework", "laravel"}}}));
  std::string id = project["id"];

  Call("ScanWorkspace", {id});
  Call("ScanWorkspace", {id});
  // Two scans of an unchanged route list leave a single snapshot.
  EXPECT_EQ(Call("ListSnapshots", {id, 10}).size(), 1u);
  listing(
      R"(,{"method":"POST","uri":"api/users","name":"users.store","action":"UserController@store","middleware":["api","auth:sanctum"]})");
  Call("ScanWorkspace", {id});
  Json list = Call("ListSnapshots", {id, 10});
  ASSERT_EQ(list.size(), 2u);
  // The newest snapshot comes first and counts the one added POST route.
  EXPECT_EQ(list[0]["added"], 1);
  Json diff = Call("GetSnapshotDiff", {list[0]["id"]});
  ASSERT_EQ(diff["added"].size(), 1u);
  EXPECT_EQ(diff["added"][0]["path"], "/api/users");
  EXPECT_EQ(diff["added"][0]["method"], "POST");

  Json doc = Json::parse(Call("ExportOpenAPI", {id}).get<std::string>());
  // The new route's auth:sanctum middleware appears as bearerAuth security in the exported
  // document.
  EXPECT_EQ(doc["paths"]["/api/users"]["post"]["security"][0].count("bearerAuth"), 1u);
  EXPECT_EQ(Call("GetDashboardMetrics", {id, 7})["totalRuns"], 0);
  EXPECT_EQ(Call("GetDiscovery", {id, 30})["totalEndpoints"], 2);
  // 168 is 7 days × 24 hourly cells.
  EXPECT_EQ(Call("GetInsights", {id, 7})["hourlyHeatmap"].size(), 168u);
  // `norvale call` has no dialogs: saving says so instead of crashing.
  EXPECT_FALSE(dispatcher_.Call("SaveOpenAPIToFile", Json{id}));
}

}  // namespace
}  // namespace norvale
