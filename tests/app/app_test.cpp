/*
 * Tests App-level behaviour. It covers the version-to-channel mapping and the information
 * operations served through the dispatcher. It checks that every registered operation names its
 * arguments and that menu events are held back until Startup. It also checks the wrapped error
 * when the storage folder cannot be created. The AppTest fixture points XDG_CONFIG_HOME at a temp
 * directory, so each App::New creates its files there.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(AppChannel, DevelopmentOnlyForEmptyOrDev) {
  struct Case {
    const char* version;
    const char* channel;
  };
  // Surrounding spaces are ignored, so " dev " counts as development, as does an empty version.
  // Any other string, a pre-release included, maps to stable.
  for (Case c : {Case{"dev", "development"}, Case{" dev ", "development"}, Case{"", "development"},
                 Case{"0.1.0-beta.2", "stable"}, Case{"1.0.0", "stable"}}) {
    EXPECT_EQ(ChannelForVersion(c.version), c.channel) << c.version;
  }
}

class AppTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};
};

TEST_F(AppTest, AnswersInformationOperationsThroughTheTable) {
  auto app = App::New();
  ASSERT_TRUE(app.has_value()) << app.error().message;
  Dispatcher d;
  RegisterOperations(**app, d);
  EXPECT_EQ(d.Call("AppVersion", Json::array()).value(), "0.1.0-beta.2");
  EXPECT_EQ(d.Call("AppPlatform", Json::array()).value(), "linux \u00b7 amd64");
  // The channel follows from the reported version through the same ChannelForVersion mapping
  // checked above.
  EXPECT_EQ(d.Call("AppChannel", Json::array()).value(), "stable");
  (*app)->Shutdown();
}

// Every argument of every operation has a name, so a wrong argument is
// named in its error and `norvale call --list` can show what to pass.
TEST_F(AppTest, EveryOperationNamesItsArguments) {
  auto app = App::New();
  ASSERT_TRUE(app.has_value()) << app.error().message;
  Dispatcher d;
  RegisterOperations(**app, d);
  // Matches generated placeholder names such as arg0 or arg12, which would mean an argument was
  // registered without a real name.
  const std::regex placeholder("arg[0-9]+");
  size_t checked = 0;
  for (const std::string& op : d.Names()) {
    ++checked;
    for (const std::string& name : d.ArgumentNames(op)) {
      EXPECT_FALSE(std::regex_match(name, placeholder)) << op << " leaves an argument unnamed";
      EXPECT_FALSE(name.empty()) << op;
    }
  }
  // The lower bound keeps the loop from passing trivially if Names() returned few or no
  // operations.
  EXPECT_GT(checked, 70u);
  // "ten" is passed where ListHistory expects an integer limit. The error numbers arguments from 1
  // and adds the argument's name in parentheses.
  auto wrong = d.Call("ListHistory", Json::array({"p", "ten"}));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(
      wrong.error().message,
      "invalid arguments for ListHistory: argument 2 (limit): expected an integer, got string");
  (*app)->Shutdown();
}

TEST_F(AppTest, EventsAreDroppedUntilStartup) {
  auto app = App::New();
  ASSERT_TRUE(app.has_value());
  std::vector<std::string> seen;
  MenuBar menu = (*app)->BuildApplicationMenu();
  auto click = [&](const std::string& label) {
    for (Menu& m : menu)
      for (MenuItem& item : m.items)
        if (item.label == label) item.on_click();
  };
  click("Snapshots");  // before start-up: nothing, and no failure
  (*app)->Emit("mock:request", Json::array({1}));
  ShellContext context;
  context.emit = [&](const std::string& name, const Json& data) {
    seen.push_back(name + " " + data.dump());
  };
  (*app)->Startup(context, StartupMode::kSingleCall);
  click("Snapshots");
  click("Export project archive\u2026");
  // "Snapshots" navigates with the page name "changelog", and the export item emits with an empty
  // array.
  EXPECT_EQ(seen,
            (std::vector<std::string>{R"(menu:navigate ["changelog"])", "menu:export-norvale []"}));
  (*app)->Shutdown();
}

TEST_F(AppTest, FailsWithWrappedErrorWhenTheDatabaseCannotOpen) {
  // A file where the folder should be makes the folder impossible to create.
  testing::WriteFile(dir_ / "Norvale", "in the way");
  auto app = App::New();
  ASSERT_FALSE(app.has_value());
  // Each layer prefixes its own context, outermost first, ahead of the underlying system error.
  EXPECT_TRUE(app.error().message.starts_with("open storage: create db dir: "))
      << app.error().message;
}

}  // namespace
}  // namespace norvale
