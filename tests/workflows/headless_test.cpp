// `norvale run` through an operations table: the workflow operations over a
// real database, and stand-ins for the project, environment and account
// lists that other modules own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "bridge/dispatcher.hpp"
#include "support/temp_dir.hpp"
#include "workflow_fixture.hpp"
#include "workflows/headless.hpp"
#include "workflows/operations.hpp"

namespace norvale::workflows {
namespace {

using testing::FakeSender;
using ::testing::HasSubstr;

// Registers the workflow operations on a dispatcher and binds project, environment and account
// lookups to fixed answers, so a HeadlessRun given this dispatcher can resolve what a command line
// names.
class HeadlessTest : public testing::WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    Register(service(), dispatcher_);
    // p1 has an active environment e0 to switch back to after a run; p2 has none. The tests name
    // p1 by id, by name (Shop) and by path (/srv/shop).
    dispatcher_.Bind("ListProjects", [] {
      return Json::array(
          {{{"id", "p1"}, {"name", "Shop"}, {"path", "/srv/shop"}, {"activeEnvironmentId", "e0"}},
           {{"id", "p2"}, {"name", "Blog"}, {"path", "/srv/blog"}}});
    });
    // Only p1 has an environment, e1 named staging. Any other project gets an empty list, so an
    // --env lookup there finds nothing.
    dispatcher_.Bind("ListEnvironments", [](const std::string& project) {
      return project == "p1" ? Json::array({{{"id", "e1"}, {"name", "staging"}}}) : Json::array();
    });
    // Each switch is recorded as project:env so a test can check the order, for example e1 first
    // and then back to e0.
    dispatcher_.Bind("SetActiveEnvironment",
                     [this](const std::string& project, const std::string& env) {
                       active_env_.push_back(project + ":" + env);
                     });
    // Every project offers one account, a1, labelled Admin, so an account can be given by its
    // label.
    dispatcher_.Bind("ListProjectAccounts", [](const std::string&) {
      return Json::array({{{"id", "a1"}, {"label", "Admin"}}});
    });
    // Every DELETE gets 500 and everything else 200; this is what makes the Red collections fail.
    sender_.SetAnswer([](const StepRequest& r) -> norvale::Result<StepResponse> {
      return FakeSender::Status(r.method == "DELETE" ? 500 : 200);
    });
  }

  // Both streams are cleared so each call's assertions see only that run's output.
  int Run(HeadlessOptions options) {
    out_.str("");
    err_.str("");
    HeadlessRun run(dispatcher_, std::move(options), out_, err_);
    // The events reach the run as the application's emitter passes them.
    on_event_ = [&run](const std::string& name, const Json& data) { run.OnEvent(name, data); };
    int code = run.Run();
    on_event_ = nullptr;
    return code;
  }

  Dispatcher dispatcher_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::vector<std::string> active_env_;
  norvale::testing::TempDir dir_;
};

TEST_F(HeadlessTest, ExitCodesFollowTheRun) {
  // Green holds p1#0 (POST /api/login) and p1#2, neither a DELETE, so it passes. Red starts with
  // p1#4, the DELETE that the fixture answers with 500.
  SaveSteps({{.endpoint_id = "p1#0"}, {.endpoint_id = "p1#2"}}, "Green");
  std::string red = SaveSteps({{.endpoint_id = "p1#4"}, {.endpoint_id = "p1#0"}}, "Red");

  // The collection is given by name and the project by name; with no failures the exit code is
  // kExitPassed.
  EXPECT_EQ(Run({.collection = "Green", .project = "Shop"}), kExitPassed) << err_.str();
  EXPECT_THAT(out_.str(), HasSubstr("Running Green\nPASS POST /api/login 200 7 ms\n"));
  EXPECT_THAT(out_.str(), HasSubstr("2 requests, 2 passed, 0 failed, 0 skipped"));

  const std::string report = dir_ / "junit.xml";
  // Here the collection is given by the id SaveSteps returned, the project by its path and the
  // account by its label, and a JUnit report is written to a file.
  EXPECT_EQ(Run({.collection = red,
                 .project = "/srv/shop",
                 .account = "Admin",
                 .reporter = "junit",
                 .output = report}),
            kExitFailed);
  // The label Admin resolved to account id a1, which reached the sent request.
  EXPECT_EQ(sender_.sent().back().account_id, "a1");
  // The DELETE's 500 appears in the report as a failure carrying the status message.
  EXPECT_THAT(norvale::testing::ReadFile(report), HasSubstr("<failure message=\"status 500\""));

  // Each case must end with kExitSetup and put its message on the error stream. Blog is a real
  // project, but Green belongs to p1, so the collection lookup is limited to the chosen project.
  struct Case {
    std::string name;
    HeadlessOptions options;
    std::string error;
  } cases[] = {
      {"unknown project", {.collection = "Green", .project = "Nope"}, "project not found: Nope"},
      {"unknown collection", {.collection = "Blue", .project = "p1"}, "collection not found: Blue"},
      {"other project's collection",
       {.collection = "Green", .project = "Blog"},
       "collection not found"},
      {"unknown environment",
       {.collection = "Green", .project = "p1", .env = "prod"},
       "environment not found: prod"},
      {"unknown account",
       {.collection = "Green", .project = "p1", .account = "Root"},
       "account not found: Root"},
      {"reporter",
       {.collection = "Green", .project = "p1", .reporter = "tap", .output = "x"},
       "unknown reporter"},
      {"no output", {.collection = "Green", .project = "p1", .reporter = "junit"}, "--output FILE"},
      {"unwritable report",
       {.collection = "Green",
        .project = "p1",
        .reporter = "junit",
        .output = dir_ / "no/such/dir.xml"},
       "cannot write the report"},
      {"bad file", {.collection = dir_ / "bad.json", .project = "p1"}, "invalid JSON"},
  };
  // Written before the loop, so the bad file case reads the broken text and reports invalid JSON.
  norvale::testing::WriteFile(dir_ / "bad.json", "{oops");
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.options), kExitSetup) << c.name;
    EXPECT_THAT(err_.str(), HasSubstr(c.error)) << c.name;
  }
}

// Red with --env staging switches p1 to e1 for the run and then back to e0, the environment that
// was active before.
TEST_F(HeadlessTest, SwitchesTheEnvironmentBackAndBails) {
  SaveSteps({{.endpoint_id = "p1#4"}, {.endpoint_id = "p1#0"}, {.endpoint_id = "p1#1"}}, "Red");
  EXPECT_EQ(Run({.collection = "Red", .project = "p1", .env = "staging"}), kExitFailed);
  EXPECT_EQ(active_env_, (std::vector<std::string>{"p1:e1", "p1:e0"}));
  // All three steps are sent even though the first one fails.
  EXPECT_EQ(sender_.sent().size(), 3u) << "a failure without --bail goes on";
  EXPECT_THAT(out_.str(), HasSubstr("FAIL DELETE /api/users/{id} 500 7 ms: status 500\n"));
  EXPECT_THAT(out_.str(), HasSubstr("PASS POST /api/login 200 7 ms\n"));

  // With bail the DELETE's failure cancels the rest. One more request makes four in all, and the
  // two remaining steps are skipped as run cancelled.
  EXPECT_EQ(Run({.collection = "Red", .project = "p1", .bail = true}), kExitFailed);
  EXPECT_EQ(sender_.sent().size(), 4u);
  // The summary counts only sent requests, so three steps give "1 requests" and 2 skipped.
  EXPECT_THAT(out_.str(),
              HasSubstr("SKIP POST /api/login: run cancelled\nSKIP POST /api/users: run cancelled\n"
                        "1 requests, 0 passed, 1 failed, 2 skipped"));
}

// A path to a collection file is imported into p1. An item whose method and path match no endpoint
// is left out with a note on the error stream, and the run passes on the login step that remains.
TEST_F(HeadlessTest, RunsACollectionFileImportedIntoTheProject) {
  const std::string file = dir_ / "smoke.norvale.json";
  norvale::testing::WriteFile(file, R"({"name":"Smoke","items":[
    {"method":"POST","path":"/api/login"},{"method":"GET","path":"/api/missing"}]})");
  EXPECT_EQ(Run({.collection = file, .project = "p1"}), kExitPassed) << err_.str();
  EXPECT_THAT(err_.str(), HasSubstr("left out: GET /api/missing"));
  EXPECT_THAT(out_.str(), HasSubstr("Running Smoke\nPASS POST /api/login"));
}

}  // namespace
}  // namespace norvale::workflows
