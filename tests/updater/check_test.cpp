// The release check against a loopback feed, and the build's server
// address with its loopback-only override.
#include <gtest/gtest.h>

#include "updater/scene.hpp"

namespace norvale::testing {
namespace {

using updater::Service;

// Development builds ("dev", empty, or padded with spaces) and Check("") all return no update info
// without an error, and TotalHits of 0 shows the feed is never requested.
TEST(Check, DevelopmentBuildsAndEmptyVersionsNeverAsk) {
  Scene scene;
  for (const char* build : {"dev", "", "  dev "}) {
    updater::Dependencies deps = scene.Deps();
    deps.version = build;
    Service service(std::move(deps));
    auto info = service.CheckForUpdates();
    ASSERT_TRUE(info.has_value()) << info.error().message;
    EXPECT_FALSE(info->has_value());
  }
  Service service(scene.Deps());
  auto info = service.Check("");
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->has_value());
  EXPECT_EQ(scene.server.TotalHits(), 0);
}

TEST(Check, ComparesTheRunningVersionWithTheFeed) {
  struct Case {
    const char* running;
    bool newer;
  };
  // The scene's feed offers 0.2.0: an equal version with or without a "v" prefix, or a newer one,
  // gets nothing, while a prerelease of 0.2.0 or anything older gets an offer.
  for (Case c : {Case{"0.2.0", false}, Case{"v0.2.0", false}, Case{"0.3.0", false},
                 Case{"0.2.0-rc.1", true}, Case{"0.1.0-beta.2", true}}) {
    SCOPED_TRACE(c.running);
    Scene scene;
    updater::Dependencies deps = scene.Deps();
    deps.version = c.running;
    Service service(std::move(deps));
    auto info = service.CheckForUpdates();
    ASSERT_TRUE(info.has_value()) << info.error().message;
    ASSERT_EQ(info->has_value(), c.newer);
    if (c.newer) {
      // Converted to JSON the info holds only version, currentVersion and notes, while the url
      // field is still set on the C++ side.
      EXPECT_EQ(
          Json(**info),
          (Json{{"version", "0.2.0"}, {"currentVersion", c.running}, {"notes", "Faster scans"}}))
          << "the archive's URL never crosses to the user interface";
      EXPECT_EQ((*info)->url, scene.ArchiveUrl());
    }
  }
}

TEST(Check, UpToDateNeverLooksUpThePlatform) {
  Scene scene;
  // Only another platform is published, yet no error results, because a running version equal to
  // the feed ends the check before the platform entry is looked up.
  scene.PublishManifest("plan9-mips");
  updater::Dependencies deps = scene.Deps();
  deps.version = "0.2.0";
  Service service(std::move(deps));
  auto info = service.CheckForUpdates();
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_FALSE(info->has_value());
}

TEST(Check, Errors) {
  struct Case {
    const char* name;
    std::function<void(Scene&, updater::Dependencies&)> setup;
    std::string error;
    bool prefix = false;
  };
  // Each case changes the scene or the dependencies before checking; prefix cases compare only the
  // start, since the rest comes from the parser or socket error text.
  const Case cases[] = {
      {"status other than 200",
       [](Scene& s, auto&) {
         s.server.Set("/releases/latest.json", {.status = 503, .body = "{}"});
       },
       "manifest http 503"},
      {"no manifest", [](Scene& s, auto&) { s.server.Remove("/releases/latest.json"); },
       "manifest http 404"},
      {"not JSON",
       [](Scene& s, auto&) { s.server.Set("/releases/latest.json", {.body = "{\"version\":"}); },
       "parse manifest: ", true},
      {"wrong field type",
       [](Scene& s, auto&) { s.server.Set("/releases/latest.json", {.body = "{\"version\":2}"}); },
       "parse manifest: version: expected a string, got integer"},
      {"empty platform url",
       [](Scene& s, auto&) {
         s.server.Set("/releases/latest.json",
                      {.body = R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":""}}})"});
       },
       "manifest platform url empty"},
      {"manifest too large",
       [](Scene& s, auto&) {
         // 2 << 20 is 2097152 bytes, twice the 1048576-byte limit named in the expected message.
         s.server.Set("/releases/latest.json", {.body = std::string(2 << 20, ' ')});
       },
       "fetch manifest: response larger than 1048576 bytes"},
      {"nothing listening",
       [](Scene&, updater::Dependencies& d) {
         // ClosedLoopbackPort gives a loopback port with no listener, so the connection itself
         // fails.
         d.server = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
       },
       "fetch manifest: ", true},
      {"not configured", [](Scene&, updater::Dependencies& d) { d.server = ""; },
       "update server not configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    updater::Dependencies deps = scene.Deps();
    c.setup(scene, deps);
    Service service(std::move(deps));
    auto info = service.CheckForUpdates();
    ASSERT_FALSE(info.has_value());
    if (c.prefix) {
      EXPECT_TRUE(info.error().message.starts_with(c.error)) << info.error().message;
    } else {
      EXPECT_EQ(info.error().message, c.error);
    }
  }
}

// The running version equals the feed's, so install stops before emitting any event or requesting
// the archive.
TEST(Check, InstallWithNothingNewerFailsWithoutEvents) {
  Scene scene;
  updater::Dependencies deps = scene.Deps();
  deps.version = "0.2.0";
  Service service(std::move(deps));
  auto installed = service.InstallUpdate();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message, "no newer version to install");
  EXPECT_TRUE(scene.events().empty());
  EXPECT_EQ(scene.server.Hits(Scene::kArchivePath), 0);
}

TEST(BuildServerAddress, OnlyALoopbackAddressOverridesTheBuildSetting) {
  const std::string build = updater::BuildServerAddress();
  struct Case {
    const char* value;
    std::string expected;
  };
  for (const Case& c :
       {Case{"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        Case{"http://127.1.2.3:9", "http://127.1.2.3:9"},
        Case{"http://localhost:9/mirror", "http://localhost:9/mirror"},
        Case{"http://[::1]:9", "http://[::1]:9"}, Case{"https://releases.example.org", build},
        Case{"http://127.0.0.1.example.org", build}, Case{"http://10.0.0.1", build},
        Case{"file:///tmp/feed", build}, Case{"not a url", build}}) {
    SCOPED_TRACE(c.value);
    ScopedEnv env("NORVALE_UPDATE_URL", c.value);
    EXPECT_EQ(updater::BuildServerAddress(), c.expected);
  }
}

}  // namespace
}  // namespace norvale::testing
