// The dashboard, discovery and insight operations, called through the
// operations table as the user interface calls them.
#include <gtest/gtest.h>

#include "analytics/operations.hpp"
#include "analytics/service.hpp"
#include "analytics_fixture.hpp"
#include "bridge/dispatcher.hpp"
#include "repository/capture_repo.hpp"
#include "repository/endpoint_repo.hpp"
#include "repository/test_repo.hpp"

namespace norvale::analytics {
namespace {

using testing::Row;
using testing::T;

// Wires the three SQL repositories and a Service onto the database and clock of the base fixture,
// and registers the service's operations on dispatcher_. Each test then reaches an operation by
// its name with a JSON argument array.
class AnalyticsServiceTest : public testing::AnalyticsDatabase {
 protected:
  void SetUp() override {
    // The base SetUp must run first, because db(), metrics_ and clock_, used below, come from the
    // base fixture.
    AnalyticsDatabase::SetUp();
    endpoints_ = std::make_unique<SqlEndpointRepository>(db(), clock_);
    tests_ = std::make_unique<SqlTestRepository>(db(), clock_);
    captures_ = std::make_unique<SqlCaptureRepository>(db(), clock_);
    service_ = std::make_unique<Service>(*metrics_, *endpoints_, *tests_, *captures_, clock_);
    // This must follow the construction of service_, since the registered operations are bound to
    // that service.
    Register(*service_, dispatcher_);
  }

  // Stores endpoints p1#0.. in this order.
  void StoreEndpoints(std::vector<Endpoint> endpoints) {
    // A fatal assertion here returns only from this helper. The test that called it keeps running,
    // so callers get no early stop.
    ASSERT_TRUE(endpoints_->Replace("p1", endpoints));
  }

  // Unlike a direct dispatcher_.Call, this records a non-fatal failure when the operation fails
  // and returns a null Json so the test can go on. The streamed error().message is evaluated only
  // when the assertion fails, so error() is never read on a success.
  Json Call(const std::string& name, Json args) {
    auto result = dispatcher_.Call(name, args);
    EXPECT_TRUE(result) << name << ": " << result.error().message;
    return result ? *result : Json();
  }

  // Members are destroyed in reverse order, so dispatcher_ and service_ go before the repositories
  // and metrics they were given.
  std::unique_ptr<SqlEndpointRepository> endpoints_;
  std::unique_ptr<SqlTestRepository> tests_;
  std::unique_ptr<SqlCaptureRepository> captures_;
  std::unique_ptr<Service> service_;
  Dispatcher dispatcher_;
};

TEST_F(AnalyticsServiceTest, DashboardOfAProjectWithoutHistory) {
  // A blank project ID gives a null result rather than a zero-filled dashboard.
  EXPECT_TRUE(Call("GetDashboardMetrics", {"", 7}).is_null());
  // A day count of 0 still yields seven volume days, as the size check below shows.
  Json dashboard = Call("GetDashboardMetrics", {"p1", 0});
  // All five buckets appear in fixed order even when every count is zero.
  EXPECT_EQ(dashboard["statusBuckets"],
            Json::parse(R"([{"bucket":"2xx","count":0},{"bucket":"3xx","count":0},
                           {"bucket":"4xx","count":0},{"bucket":"5xx","count":0},
                           {"bucket":"err","count":0}])"));
  EXPECT_EQ(dashboard["totalRuns"], 0);
  EXPECT_EQ(dashboard["errorRate"], 0.0);
  EXPECT_EQ(dashboard["latency"]["p99"], 0);
  ASSERT_EQ(dashboard["volume"].size(), 7u);
  // The fixed clock puts today at 2026-03-01, so the seven days run from 23 to 28 February and
  // then 1 March.
  EXPECT_EQ(dashboard["volume"][0], Json::parse(R"({"day":"2026-02-23","count":0})"));
  // With no history the three top lists are empty arrays, not null.
  for (const char* list : {"topSlow", "topFailing", "topUsed"}) {
    EXPECT_EQ(dashboard[list], Json::array()) << list;
  }
}

TEST_F(AnalyticsServiceTest, DashboardRatesAndTopLists) {
  // 10 runs: 2 answered 404, 1 failed to connect → error rate 0.3.
  std::vector<Row> rows;
  // Seven successful runs, one per endpoint p1#0..p1#6, taking 10, 20, ... 70 ms.
  for (int i = 0; i < 7; ++i)
    rows.push_back({.endpoint = "p1#" + std::to_string(i), .ms = 10 * (i + 1)});
  rows.push_back({.endpoint = "p1#0", .status = 404, .ms = 500});
  rows.push_back({.endpoint = "p1#1", .status = 404, .ms = 1});
  rows.push_back({.endpoint = "p1#1", .status = 0, .ms = 0, .error = "connection refused"});
  // Outside the 7-day window: counts nowhere.
  rows.push_back({.endpoint = "p1#6", .status = 500, .at = T("2026-01-01 00:00:00+00:00")});
  AddMany(rows);

  Json dashboard = Call("GetDashboardMetrics", {"p1", 7});
  EXPECT_EQ(dashboard["totalRuns"], 10);
  EXPECT_DOUBLE_EQ(dashboard["errorRate"].get<double>(), 0.3);
  // All ten rows use the default time, which falls on the last day of the window, so day 6 holds
  // every run.
  EXPECT_EQ(dashboard["volume"][6]["count"], 10);

  // Only the two endpoints with errors, even though five places are free.
  Json failing = dashboard["topFailing"];
  // Failing endpoints are ordered by error rate: 2/3 for p1#1 comes before 1/2 for p1#0.
  ASSERT_EQ(failing.size(), 2u);
  EXPECT_EQ(failing[0]["endpointID"], "p1#1");  // 2 of 3 failed
  EXPECT_NEAR(failing[0]["errorRate"].get<double>(), 2.0 / 3.0, 1e-12);
  EXPECT_EQ(failing[1]["endpointID"], "p1#0");  // 1 of 2 failed

  Json slow = dashboard["topSlow"];
  // Seven endpoints ran in the window, but the list is cut to five.
  ASSERT_EQ(slow.size(), 5u);
  EXPECT_EQ(slow[0]["endpointID"], "p1#0");  // (10 + 500) / 2 = 255
  EXPECT_EQ(slow[0]["avgMs"], 255);
  // p1#6 ranks second on its single in-window 70 ms run. Its 500 row is outside the window and
  // does not enter the average.
  EXPECT_EQ(slow[1]["endpointID"], "p1#6");
  // p1#1 leads with three runs. Every other endpoint has at most two.
  EXPECT_EQ(dashboard["topUsed"][0]["endpointID"], "p1#1");
  EXPECT_EQ(dashboard["topUsed"][0]["count"], 3);
}

TEST_F(AnalyticsServiceTest, DiscoveryCoverageStaleUnusedAndTested) {
  std::vector<Endpoint> endpoints;
  for (int i = 0; i < 10; ++i) {
    // Odd indexes use lowercase "post", yet they count as write endpoints (5 below) and match the
    // "POST /api/r1" capture key, so method case is ignored.
    endpoints.push_back({.method = i % 2 == 0 ? "GET" : "post",
                         .path = "/api/r" + std::to_string(i),
                         .auth_role = i < 3 ? "login" : ""});
  }
  endpoints[9].auth_role_override = "none";  // the override is not consulted
  endpoints[9].auth_role = "logout";
  // The fixed clock stands at 2026-03-01 10:00. From there, 2026-01-31 10:00 is 29 days back and
  // 2026-01-29 09:00 is 31 days and 1 hour back.
  StoreEndpoints(endpoints);
  // History for three endpoints: recent, 29 days and 31 days ago; and for an
  // endpoint ID that a rescan removed, which must not lift coverage.
  AddMany({{.endpoint = "p1#0"},
           {.endpoint = "p1#1", .at = T("2026-01-31 10:00:00+00:00")},
           {.endpoint = "p1#2", .at = T("2026-01-29 09:00:00+00:00")},
           {.endpoint = "p1#42"}});
  // Tests and captures hang on "<METHOD> <route path>".
  ASSERT_TRUE(tests_->Replace("p1", "GET /api/r0", {{.name = "ok", .kind = "status"}}));
  ASSERT_TRUE(
      captures_->Replace("p1", "POST /api/r1", {{.name = "id", .source = "body", .path = "$.id"}}));
  // The query string keeps this key from matching "GET /api/r2", so endpoint 2 is not counted as
  // tested.
  ASSERT_TRUE(tests_->Replace("p1", "GET /api/r2?x=1", {{.name = "other", .kind = "status"}}));

  Json d = Call("GetDiscovery", {"p1", 30});
  EXPECT_EQ(d["totalEndpoints"], 10);
  // Any history at all counts as use, stale or not. The removed p1#42 is ignored, so the result is
  // 3 of 10, giving 0.3.
  EXPECT_EQ(d["usedEndpoints"], 3);
  EXPECT_DOUBLE_EQ(d["coverage"].get<double>(), 0.3);
  EXPECT_EQ(d["unused"].size(), 7u);
  // Never-seen endpoints carry no lastSeen or daysAgo keys at all.
  EXPECT_FALSE(d["unused"][0].contains("lastSeen"));
  EXPECT_FALSE(d["unused"][0].contains("daysAgo"));
  ASSERT_EQ(d["stale"].size(), 1u);
  EXPECT_EQ(d["stale"][0]["endpointID"], "p1#2");
  // Whole days are truncated, so 31 days and 1 hour becomes 31. That exceeds 30, while p1#1 at 29
  // days does not.
  EXPECT_EQ(d["stale"][0]["daysAgo"], 31);  // 31 days and 1 hour
  EXPECT_EQ(d["stale"][0]["lastSeen"], std::chrono::duration_cast<std::chrono::seconds>(
                                           T("2026-01-29 09:00:00+00:00").time_since_epoch())
                                           .count());
  // Endpoint 0 has a test and endpoint 1 has a capture, so captures count as tested too: 2 of 10,
  // giving 0.2.
  EXPECT_EQ(d["testedEndpoints"], 2);
  EXPECT_DOUBLE_EQ(d["testCoverage"].get<double>(), 0.2);
  EXPECT_EQ(d["writeEndpoints"], 5);
  EXPECT_EQ(d["readEndpoints"], 5);
  // Endpoints 0, 1 and 2 need "login", and endpoint 9 needs "logout". That makes 4 that require
  // auth and 6 that are public.
  EXPECT_EQ(d["authRequired"], 4);
  EXPECT_EQ(d["authPublic"], 6);

  // Stale days below 1 mean 30.
  EXPECT_EQ(Call("GetDiscovery", {"p1", 0})["stale"].size(), 1u);
  // With a threshold of 40, the 31-day gap no longer counts as stale.
  EXPECT_EQ(Call("GetDiscovery", {"p1", 40})["stale"].size(), 0u);
}

// No stored endpoints means zero totals and a coverage of 0.0. Coverage is not a division by zero,
// even when history exists.
TEST_F(AnalyticsServiceTest, DiscoveryWithoutProjectOrEndpoints) {
  Json empty = Call("GetDiscovery", {"", 30});
  EXPECT_EQ(empty["totalEndpoints"], 0);
  EXPECT_EQ(empty["unused"], Json::array());
  AddMany({{.endpoint = "p1#0"}});
  Json none = Call("GetDiscovery", {"p1", 30});
  EXPECT_EQ(none["totalEndpoints"], 0);
  EXPECT_EQ(none["usedEndpoints"], 0);
  EXPECT_EQ(none["coverage"], 0.0);
}

TEST_F(AnalyticsServiceTest, InsightsShapes) {
  Json empty = Call("GetInsights", {"", 7});
  EXPECT_EQ(empty["latencyOverTime"], Json::array());
  EXPECT_EQ(empty["hourlyHeatmap"], Json::array());
  EXPECT_EQ(empty["flaky"], Json::array());
  // For a blank project, the three series that would be per-endpoint lists are null, not empty
  // arrays.
  EXPECT_TRUE(empty["usageOverTime"].is_null());
  EXPECT_TRUE(empty["failuresOverTime"].is_null());
  EXPECT_TRUE(empty["methodShare"].is_null());

  AddMany({{.endpoint = "p1#0", .status = 500},
           {.endpoint = "p1#0"},
           {.endpoint = "p1#0", .at = T("2025-06-01 00:00:00+00:00")}});
  // A day count of 0 again means seven points per series.
  Json insights = Call("GetInsights", {"p1", 0});
  ASSERT_EQ(insights["latencyOverTime"].size(), 1u);
  EXPECT_EQ(insights["latencyOverTime"][0]["points"].size(), 7u);
  EXPECT_EQ(insights["usageOverTime"][0]["points"].size(), 7u);
  EXPECT_EQ(insights["usageOverTime"][0]["total"], 2);
  EXPECT_EQ(insights["failuresOverTime"][0]["failures"], 1);
  EXPECT_EQ(insights["failuresOverTime"][0]["points"][6],
            Json::parse(R"({"day":"2026-03-01","avgMs":0,"count":1})"));
  // The heatmap has 168 cells, which is 7 × 24.
  EXPECT_EQ(insights["hourlyHeatmap"].size(), 168u);
  // The flaky list looks at the whole history (3 runs, 1 failed).
  ASSERT_EQ(insights["flaky"].size(), 1u);
  EXPECT_EQ(insights["flaky"][0]["total"], 3);
  // The percent is a fraction, so 2 of 2 GET runs gives 1.0.
  EXPECT_EQ(insights["methodShare"][0], Json::parse(R"({"method":"GET","count":2,"percent":1.0})"));
}

TEST_F(AnalyticsServiceTest, DashboardFailsOnADatabaseErrorAndInsightsDegrade) {
  AddMany({{.endpoint = "p1#0"}});
  // Renaming the history table makes every query on request_history fail.
  ASSERT_TRUE(db().Exec("ALTER TABLE request_history RENAME TO request_history_gone"));
  // The dispatcher is called directly, because Call would record the expected failure as a test
  // failure.
  EXPECT_FALSE(dispatcher_.Call("GetDashboardMetrics", Json{"p1", 7}));
  EXPECT_FALSE(dispatcher_.Call("GetDiscovery", Json{"p1", 7}));
  Json insights = Call("GetInsights", {"p1", 7});
  // Insights still succeed and return empty arrays. usageOverTime becomes [] here, whereas a blank
  // project gave null.
  EXPECT_EQ(insights["latencyOverTime"], Json::array());
  EXPECT_EQ(insights["hourlyHeatmap"], Json::array());
  EXPECT_EQ(insights["usageOverTime"], Json::array());
}

}  // namespace
}  // namespace norvale::analytics
