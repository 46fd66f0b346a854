// Endpoint tests, capture rules and captured values through the operations
// table, and the captured values' life across a restart.
#include <gtest/gtest.h>

#include <thread>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "httpclient/client.hpp"
#include "requests/service.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Open, Close and Restart let a test discard the App and build a new one on the same config
// directory and key file, to see which captured values survive in the database.
class CapturesAppTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { Close(); }

  void Open() {
    auto app = App::New();
    ASSERT_TRUE(app.has_value()) << app.error().message;
    app_ = std::move(*app);
    // A new Dispatcher per Open, so no operation registered against an earlier App remains
    // reachable.
    dispatcher_ = std::make_unique<Dispatcher>();
    RegisterOperations(*app_, *dispatcher_);
    // INSERT OR IGNORE because Restart runs Open again on the same database, where the p1 row from
    // the first Open already exists.
    ASSERT_TRUE(app_->storage()
                    .db()
                    .Execute("INSERT OR IGNORE INTO projects (id, name, path, framework, "
                             "created_at, updated_at) VALUES ('p1', 'Shop', '/srv/shop', "
                             "'laravel', '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00')")
                    .has_value());
  }
  void Close() {
    // Close is also reached from TearDown after a failed Open, when app_ may be null.
    if (!app_) return;
    app_->Shutdown();
    // The dispatcher is dropped before the App it was registered against.
    dispatcher_.reset();
    app_.reset();
  }
  void Restart() {
    Close();
    Open();
  }

  Result<Json> Call(const std::string& name, Json args) { return dispatcher_->Call(name, args); }

  // The X-Request-Id header feeds header capture rules, and the JSON content type is what body
  // rules and tests read.
  static httpclient::Response JsonResponse(std::string body) {
    httpclient::Response r;
    r.status = 200;
    r.headers.Set("Content-Type", "application/json");
    r.headers.Set("X-Request-Id", "req-42");
    r.body = std::move(body);
    r.duration_ms = 12;
    return r;
  }

  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};
  // Keeping the key file in the temp directory lets a restarted App read values stored by the
  // previous one.
  ScopedEnv key_file_{"NORVALE_KEY_FILE", dir_ / "vault.key"};
  std::unique_ptr<App> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(CapturesAppTest, SavesAndListsTestsAndRulesInOrder) {
  for (const char* op : {"SaveEndpointTests", "SaveEndpointCaptures"}) {
    // Both operations reject an empty project ID or an empty endpoint key with the same message.
    for (Json input : {Json{{"projectID", ""}, {"endpointKey", "GET /a"}},
                       Json{{"projectID", "p1"}, {"endpointKey", ""}}}) {
      auto saved = Call(op, Json::array({input}));
      ASSERT_FALSE(saved.has_value()) << op;
      EXPECT_EQ(saved.error().message, "project id and endpoint key required");
    }
  }
  // Listing with an empty project ID returns an empty array rather than an error.
  EXPECT_EQ(Call("ListEndpointTests", Json::array({"", "GET /a"})).value(), Json::array());
  EXPECT_EQ(Call("ListEndpointCaptures", Json::array({"p1"})).value(), Json::array());

  ASSERT_TRUE(Call("SaveEndpointTests",
                   Json::parse(R"([{"projectID":"p1","endpointKey":"GET /users","tests":[
                     {"id":"t1","kind":"status","expected":"200"},
                     {"name":"has data","kind":"jsonpath","jsonPath":"data","op":"exists"}]}])")));
  Json tests = Call("ListEndpointTests", Json::array({"p1", "GET /users"})).value();
  ASSERT_EQ(tests.size(), 2u);
  // A test that arrives with an id keeps it, and fields it did not set are absent from the stored
  // form.
  EXPECT_EQ(tests[0], Json::parse(R"({"id":"t1","kind":"status","expected":"200"})"));
  EXPECT_EQ(tests[1]["name"], "has data");
  // A test saved without an id is given one of 36 characters.
  EXPECT_EQ(tests[1]["id"].get<std::string>().size(), 36u);

  ASSERT_TRUE(Call("SaveEndpointCaptures",
                   Json::parse(R"([{"projectID":"p1","endpointKey":"POST /login","captures":[
                     {"name":"token","source":"body","path":"data.token"},
                     {"name":"rid","source":"header","path":"x-request-id"}]}])")));
  Json rules = Call("ListEndpointCaptures", Json::array({"p1", "POST /login"})).value();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[1]["name"], "rid");
  EXPECT_EQ(rules[1]["source"], "header");

  // Saving an empty list replaces the stored tests for that key; it does not append to them.
  ASSERT_TRUE(Call("SaveEndpointTests",
                   Json::parse(R"([{"projectID":"p1","endpointKey":"GET /users","tests":[]}])")));
  EXPECT_EQ(Call("ListEndpointTests", Json::array({"p1", "GET /users"})).value(), Json::array());
}

TEST_F(CapturesAppTest, RunsTheEndpointsTestsUnderTheUpperCasedKey) {
  ASSERT_TRUE(app_->requests().SaveEndpointTests(
      {"p1",
       "POST /login",
       {{.kind = "status", .expected = "2xx"},
        {.kind = "jsonpath", .json_path = "data.token", .op = "type", .expected = "number"}}}));
  auto response = JsonResponse(R"({"data":{"token":"abc"}})");
  // The method is upper-cased before the lookup, so "post" finds the key "POST /login".
  auto results = app_->requests().RunTestsForRequest(response, "p1", "post", "/login");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].pass);
  // A status test is named "Status " plus its expected value. A type test reports the actual JSON
  // type against the expected one.
  EXPECT_EQ(results[0].name, "Status 2xx");
  EXPECT_FALSE(results[1].pass);
  EXPECT_EQ(results[1].message, "type string, expected number");

  // A method with no saved tests, or an empty project ID, yields no results.
  EXPECT_TRUE(app_->requests().RunTestsForRequest(response, "p1", "GET", "/login").empty());
  EXPECT_TRUE(app_->requests().RunTestsForRequest(response, "", "POST", "/login").empty());
}

TEST_F(CapturesAppTest, CapturesFromResponsesAndKeepsThemAcrossARestart) {
  // Five rules, but only three can yield a value: "missing" points at an absent path, and the
  // unnamed rule is never stored as a value.
  ASSERT_TRUE(app_->requests().SaveEndpointCaptures(
      {"p1",
       "POST /login",
       {{.name = "token", .path = "data.token"},
        {.name = "rid", .source = "header", .path = "x-request-id"},
        {.name = "user", .path = "data.user"},
        {.name = "missing", .path = "data.nope"},
        {.name = "", .path = "data.token"}}}));
  ASSERT_TRUE(app_->requests().SaveEndpointCaptures(
      {"p1", "GET /orders", {{.name = "order", .path = "[0].id"}}}));

  app_->requests().RunCapturesForRequest(
      JsonResponse(R"({"data":{"token":"s3cr3t","user":{"name":"Ada","id":7}}})"), "p1", "post",
      "/login");
  // A path starting with "[0]" indexes into a top-level array body.
  app_->requests().RunCapturesForRequest(JsonResponse(R"([{"id":99}])"), "p1", "GET", "/orders");
  // Not JSON, so the body rule finds nothing and the old value stays.
  app_->requests().RunCapturesForRequest(JsonResponse("<html>"), "p1", "POST", "/login");

  Json values = Call("ListCapturedValues", Json::array({"p1"})).value();
  // Four values sorted by name: order, rid, token, user. The "<html>" response left token
  // unchanged.
  ASSERT_EQ(values.size(), 4u) << values.dump();
  EXPECT_EQ(values[0]["name"], "order");
  EXPECT_EQ(values[0]["value"], "99");
  EXPECT_EQ(values[0]["endpointKey"], "GET /orders");
  EXPECT_GT(values[0]["capturedAt"].get<int64_t>(), 1700000000);
  EXPECT_EQ(values[1]["name"], "rid");
  EXPECT_EQ(values[2]["name"], "token");
  EXPECT_EQ(values[2]["value"], "s3cr3t");
  // An object value is stored as compact JSON with its keys sorted.
  EXPECT_EQ(values[3]["value"], R"({"id":7,"name":"Ada"})");
  // An empty project ID lists nothing.
  EXPECT_EQ(Call("ListCapturedValues", Json::array({""})).value(), Json::array());

  Restart();
  Json reloaded = Call("ListCapturedValues", Json::array({"p1"})).value();
  EXPECT_EQ(reloaded, values) << "read back from the database once per project";
  // Values returns a name-to-value map; has_value confirms the project was loaded.
  auto vars = app_->captured().Values("p1");
  ASSERT_TRUE(vars.has_value());
  EXPECT_EQ(vars->at("token"), "s3cr3t");
  // Read once per process: later listings come from memory.
  ASSERT_TRUE(app_->storage().db().Execute("DELETE FROM captured_values").has_value());
  EXPECT_EQ(Call("ListCapturedValues", Json::array({"p1"})).value(), values);

  // Clearing also removes the rows from the database, as the listing after the next Restart shows.
  ASSERT_TRUE(Call("ClearCapturedValues", Json::array({"p1"})));
  EXPECT_EQ(Call("ListCapturedValues", Json::array({"p1"})).value(), Json::array());
  Restart();
  EXPECT_EQ(Call("ListCapturedValues", Json::array({"p1"})).value(), Json::array())
      << "cleared values stay gone";
}

TEST_F(CapturesAppTest, SavingRulesPrunesOnlyThatEndpointsOrphanedValues) {
  CapturedStore& store = app_->captured();
  // Loads p1 before values are set directly on the store.
  store.EnsureLoaded("p1");
  store.Set("p1", "token", "from-login", "POST /login");
  store.Set("p1", "refresh", "r", "POST /login");
  store.Set("p1", "session", "s", "POST /session");

  // Dropping the rule "refresh" of /login removes its value; "token" has a
  // rule still, and /session's value belongs to another endpoint.
  ASSERT_TRUE(app_->requests().SaveEndpointCaptures(
      {"p1", "POST /login", {{.name = "token", .path = "token"}, {.name = "", .path = "x"}}}));
  // Only /login's values lacking a rule are pruned. The unnamed rule does not protect anything.
  EXPECT_EQ(store.Values("p1"),
            (std::map<std::string, std::string>{{"session", "s"}, {"token", "from-login"}}));

  // A value named token last captured by /session is no longer /login's.
  store.Set("p1", "token", "from-session", "POST /session");
  // An empty rule list for /login would prune all its values, but token now belongs to /session
  // and stays.
  ASSERT_TRUE(app_->requests().SaveEndpointCaptures({"p1", "POST /login", {}}));
  EXPECT_EQ(store.Values("p1")->at("token"), "from-session");

  Restart();
  app_->captured().EnsureLoaded("p1");
  EXPECT_EQ(app_->captured().Values("p1"),
            (std::map<std::string, std::string>{{"session", "s"}, {"token", "from-session"}}));
}

// Overlapping requests and collection runs share one store.
TEST(CapturedStore, OverlappingWritersAndReadersSeeWholeValues) {
  // Built with nullptr in place of a database handle, so the test exercises only the shared
  // in-memory state.
  CapturedStore store(nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread writes 64 copies of its own letter, so a torn write would show up as a
        // string mixing letters.
        store.Set("p", "shared", std::string(64, static_cast<char>('a' + t)), "GET /x");
        store.Set("p", "v" + std::to_string(t) + "_" + std::to_string(i), "x", "GET /x");
        auto values = store.Values("p");
        ASSERT_TRUE(values.has_value());
        const std::string& shared = values->at("shared");
        // Every character must equal the first, meaning each read sees one writer's whole value.
        ASSERT_EQ(shared, std::string(64, shared[0]));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads × 200 distinct names, plus the one shared name: 1601 entries.
  EXPECT_EQ(store.List("p").size(), 8u * 200u + 1u);
  // Pruning removes GET /x's values whose names are not in the kept list, leaving only "shared".
  store.PruneByEndpoint("p", "GET /x", {"shared"});
  EXPECT_EQ(store.List("p").size(), 1u);
  store.Clear("p");
  // After Clear, Values reports no project at all, not an empty map.
  EXPECT_FALSE(store.Values("p").has_value());
}

}  // namespace
}  // namespace norvale
