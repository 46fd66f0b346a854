// The history aggregates against values worked out by hand.
#include <gtest/gtest.h>

#include "analytics/window.hpp"
#include "analytics_fixture.hpp"

namespace norvale::analytics {
namespace {

using testing::Row;
using testing::T;

class MetricsTest : public testing::AnalyticsDatabase {
 protected:
  // The default since is the clock's epoch, so every row counts. The order check also requires all
  // five buckets, in fixed order, even when a count is zero.
  std::map<std::string, int64_t> Buckets(TimePoint since = {}) {
    auto buckets = metrics_->StatusBuckets("p1", since);
    EXPECT_TRUE(buckets) << buckets.error().message;
    std::map<std::string, int64_t> out;
    std::vector<std::string> order;
    for (const auto& b : *buckets) {
      out[b.bucket] = b.count;
      order.push_back(b.bucket);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"2xx", "3xx", "4xx", "5xx", "err"}));
    return out;
  }
};

TEST_F(MetricsTest, EachRequestFallsIntoExactlyOneStatusBucket) {
  // Tally: 2xx is 200, 299 and the old 200; 3xx is 301; 4xx is 404 and 499; 5xx is 500 and 599.
  // The err bucket takes the two errored rows, the bare 0 and the 101, which makes 12 rows in
  // total.
  AddMany({{.status = 200},
           {.status = 299},
           {.status = 301},
           {.status = 404},
           {.status = 499},
           {.status = 500},
           {.status = 599},
           {.status = 0, .error = "connection refused"},    // transport error
           {.status = 200, .error = "read body: timeout"},  // error wins over the status
           {.status = 0},                                   // no status, no error
           {.status = 101},                                 // 1xx
           {.status = 200, .at = T("2026-02-01 00:00:00+00:00")}});
  EXPECT_EQ(Buckets(), (std::map<std::string, int64_t>{
                           {"2xx", 3}, {"3xx", 1}, {"4xx", 2}, {"5xx", 2}, {"err", 4}}));
  // The old 200 falls before `since`.
  EXPECT_EQ(Buckets(T("2026-02-23 00:00:00+00:00"))["2xx"], 2);
}

TEST_F(MetricsTest, LatencyUsesFloorPositionsOverSuccessfulTimedRequests) {
  struct Case {
    const char* name;
    std::vector<int64_t> durations;
    LatencyStats want;
  };
  std::vector<int64_t> tens;
  for (int i = 1; i <= 10; ++i) tens.push_back(i * 10);
  // The positions in the cases are floor(p × (n − 1)) over the sorted values. For "ten", P50 is
  // floor(4.5) = 4, giving 50, and P95 and P99 are floor(8.55) = floor(8.91) = 8, giving 90. For
  // "truncated average", (1 + 2) / 2 = 1.5 becomes 1, and every percentile falls at position 0,
  // giving 1.
  const Case cases[] = {
      // Positions floor(p * 3): P50 → 1, P95 → 2, P99 → 2.
      {"four", {40, 10, 30, 20}, {4, 25, 10, 40, 20, 30, 30}},
      // n = 10: P95 and P99 are both the ninth value, not the largest.
      {"ten", tens, {10, 55, 10, 100, 50, 90, 90}},
      {"one", {7}, {1, 7, 7, 7, 7, 7, 7}},
      // The average is truncated.
      {"truncated average", {1, 2}, {2, 1, 1, 2, 1, 1, 1}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is emptied for each case so rows do not build up across cases. The two uncounted
    // rows are added again on every pass.
    ASSERT_TRUE(db().Execute("DELETE FROM request_history"));
    for (int64_t d : c.durations) Add({.ms = d});
    // Never counted: a transport error and a zero duration.
    Add({.status = 0, .ms = 5000, .error = "dial tcp: connection refused"});
    Add({.ms = 0});
    auto stats = metrics_->Latency("p1", {});
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->count, c.want.count);
    EXPECT_EQ(stats->avg, c.want.avg);
    EXPECT_EQ(stats->min, c.want.min);
    EXPECT_EQ(stats->max, c.want.max);
    EXPECT_EQ(stats->p50, c.want.p50);
    EXPECT_EQ(stats->p95, c.want.p95);
    EXPECT_EQ(stats->p99, c.want.p99);
  }
}

TEST_F(MetricsTest, DaysAreUtcDaysSoALateEveningBehindUtcIsTomorrow) {
  // 23:30 on Saturday 02-28 in UTC-5 is 04:30 on Sunday 03-01 in UTC.
  TimePoint new_york_evening = T("2026-02-28 23:30:00+00:00") + std::chrono::hours(5);
  Add({.at = new_york_evening});
  Add({.at = T("2026-02-23 00:00:00+00:00")});         // first instant of the window
  Add({.at = T("2026-02-22 23:59:59.999999+00:00")});  // just before it
  // The seven days end on the clock's day, 03-01, so the window is 02-23 through 03-01. The first
  // count is the midnight row, the last is the evening row now on 03-01, and the 02-22 row falls
  // outside.
  auto volume = metrics_->Volume("p1", 0);             // 0 days means 7
  ASSERT_TRUE(volume);
  ASSERT_EQ(volume->size(), 7u);
  std::vector<std::string> days;
  std::vector<int64_t> counts;
  for (const auto& v : *volume) {
    days.push_back(DayKey(v.day));
    counts.push_back(v.count);
  }
  EXPECT_EQ(days.front(), "2026-02-23");
  EXPECT_EQ(days.back(), "2026-03-01");
  EXPECT_EQ(counts, (std::vector<int64_t>{1, 0, 0, 0, 0, 0, 1}));

  // Seven days of 24 hours give 168 cells, indexed weekday × 24 + hour with Sunday as 0. They hold
  // the same two rows that Volume counted.
  auto cells = metrics_->HourlyHeatmap("p1", 7);
  ASSERT_TRUE(cells);
  ASSERT_EQ(cells->size(), 168u);
  int64_t total = 0;
  for (const auto& cell : *cells) total += cell.count;
  EXPECT_EQ(total, 2);
  EXPECT_EQ((*cells)[0 * 24 + 4].count, 1);   // Sunday 04h
  EXPECT_EQ((*cells)[1 * 24 + 0].count, 1);   // Monday 00h
  // Saturday 23h is where the evening row would land if local time were used; an empty cell shows
  // that hours are taken in UTC.
  EXPECT_EQ((*cells)[6 * 24 + 23].count, 0);  // Saturday 23h: outside the window
}

TEST_F(MetricsTest, RequestPathFollowsTheFirstDoubleSlash) {
  struct Case {
    const char* url;
    const char* path;
  };
  // Without "//" the URL comes back unchanged, and so does a URL with nothing after "//". A host
  // with no following "/" gives "/".
  const Case cases[] = {
      {"http://localhost:8000/api/users?page=2", "/api/users?page=2"},
      {"https://example.test", "/"},
      {"/api/users", "/api/users"},
      {"", ""},
      {"not a url", "not a url"},
      {"http://", "http://"},  // "//" with nothing after it does not count
      {"x//", "x//"},
      {"a//b//c/d", "//c/d"},  // the next "/" after the first "//"
  };
  for (const Case& c : cases) EXPECT_EQ(RequestPath(c.url), c.path) << c.url;
}

TEST_F(MetricsTest, EndpointMetricsCountFailuresAndAverageAllRows) {
  // For p1#0, the errors are the 404 and the timeout. The zero-duration timeout is averaged in
  // here, although Latency leaves it out. The expected path is the first row's; the other two rows
  // carry the default URL.
  AddMany({{.endpoint = "p1#0", .status = 200, .ms = 10, .url = "http://h/api/a?x=1"},
           {.endpoint = "p1#0", .status = 404, .ms = 21},
           {.endpoint = "p1#0", .status = 0, .ms = 0, .error = "timeout"},
           {.endpoint = "p1#1", .status = 201, .ms = 5, .method = "POST", .url = ""},
           {.endpoint = "", .status = 500}});  // not tied to an endpoint
  auto metrics = metrics_->EndpointMetrics("p1", {});
  ASSERT_TRUE(metrics);
  ASSERT_EQ(metrics->size(), 2u);
  std::map<std::string, EndpointMetric> by_id;
  for (const auto& m : *metrics) by_id[m.endpoint_id] = m;
  EXPECT_EQ(by_id["p1#0"].count, 3);
  EXPECT_EQ(by_id["p1#0"].errors, 2);
  EXPECT_EQ(by_id["p1#0"].avg_ms, 10);  // (10 + 21 + 0) / 3, truncated
  EXPECT_EQ(by_id["p1#0"].method, "GET");
  EXPECT_EQ(by_id["p1#0"].path, "/api/a?x=1");
  EXPECT_EQ(by_id["p1#1"].errors, 0);
  EXPECT_EQ(by_id["p1#1"].path, "");  // an empty URL is no crash
}

TEST_F(MetricsTest, FlakeScoresAndTheirOrder) {
  struct Case {
    std::string endpoint;
    int runs;
    int failures;
  };
  // The score is 1 − 2 × |failures/runs − 0.5|, so both all-failing and all-passing endpoints
  // score 0 and are left out. Equal scores are ranked by run count, highest first.
  const Case cases[] = {
      {"half", 4, 2},      // 1 − 2 × |2/4 − 0.5| = 1
      {"third", 3, 1},     // 1 − 2 × |1/3 − 0.5| = 2/3
      {"bigthird", 6, 2},  // also 2/3, more runs: ranks before "third"
      {"allbad", 10, 10},  // reliably bad: not flaky
      {"allgood", 5, 0},   // reliably good: not flaky
      {"few", 2, 1},       // below the minimum of 3 runs
  };
  for (const Case& c : cases) {
    for (int i = 0; i < c.runs; ++i) {
      // Old rows count too: flakiness has no window.
      Add({.endpoint = c.endpoint,
           .status = i < c.failures ? 500 : 200,
           .at = T("2025-01-01 00:00:00+00:00")});
    }
  }
  // A minimum of 0 behaves as 3 here: "few", with two runs, is left out. With a minimum of 2,
  // "few" joins with a score of 1.
  auto flaky = metrics_->FlakyEndpoints("p1", 0);
  ASSERT_TRUE(flaky);
  std::vector<std::string> order;
  for (const auto& f : *flaky) order.push_back(f.endpoint_id);
  EXPECT_EQ(order, (std::vector<std::string>{"half", "bigthird", "third"}));
  EXPECT_DOUBLE_EQ((*flaky)[0].flake_score, 1.0);
  EXPECT_NEAR((*flaky)[2].flake_score, 2.0 / 3.0, 1e-12);
  EXPECT_EQ((*flaky)[2].successes, 2);
  EXPECT_EQ((*flaky)[2].failures, 1);
  EXPECT_EQ((*flaky)[2].total, 3);
  // A minimum of 2 runs lets "few" in.
  EXPECT_EQ(metrics_->FlakyEndpoints("p1", 2)->size(), 4u);
}

TEST_F(MetricsTest, MethodSharesKeepCaseAndSkipEmptyMethods) {
  // "get" counts apart from "GET", and the empty method is left out of both the list and the
  // total. The shares are therefore out of 4: GET 2/4 = 0.5, get 0.25, POST 0.25.
  AddMany({{.method = "GET"},
           {.method = "GET"},
           {.method = "get"},
           {.method = "POST"},
           {.method = ""}});
  auto shares = metrics_->MethodShares("p1", {});
  ASSERT_TRUE(shares);
  ASSERT_EQ(shares->size(), 3u);
  EXPECT_EQ((*shares)[0].method, "GET");
  EXPECT_EQ((*shares)[0].count, 2);
  EXPECT_DOUBLE_EQ((*shares)[0].percent, 0.5);
  double sum = 0;
  for (const auto& s : *shares) sum += s.percent;
  EXPECT_DOUBLE_EQ(sum, 1.0);
}

TEST_F(MetricsTest, SeriesHaveOnePointPerWindowDayAndKeepTheTopN) {
  // Latency: "slow" averages 300 over two days; "fast" 20; a transport
  // error is left out of latency but counts as use and as failure.
  AddMany({{.endpoint = "slow", .ms = 200, .at = T("2026-02-24 12:00:00+00:00")},
           {.endpoint = "slow", .ms = 400, .at = T("2026-03-01 08:00:00+00:00")},
           {.endpoint = "slow",
            .status = 0,
            .ms = 9000,
            .error = "timeout",
            .at = T("2026-03-01 08:00:00+00:00")},
           {.endpoint = "fast", .ms = 10, .at = T("2026-03-01 08:00:00+00:00")},
           {.endpoint = "fast", .ms = 31, .at = T("2026-03-01 09:00:00+00:00")},
           {.endpoint = "fast", .status = 422, .ms = 19, .at = T("2026-03-01 09:00:00+00:00")},
           {.endpoint = "old", .ms = 5, .at = T("2026-02-01 00:00:00+00:00")}});

  // "fast" averages all three of its timed rows, including the 422: (10 + 31 + 19) / 3 = 20. "old"
  // lies outside the window. A limit of 0 here still returns both endpoints.
  auto latency = metrics_->LatencyOverTime("p1", 7, 0);
  ASSERT_TRUE(latency);
  ASSERT_EQ(latency->size(), 2u);
  EXPECT_EQ((*latency)[0].endpoint_id, "slow");
  EXPECT_EQ((*latency)[0].avg_ms, 300);
  ASSERT_EQ((*latency)[0].points.size(), 7u);
  EXPECT_EQ((*latency)[0].points[1].avg_ms, 200);  // Tuesday 02-24
  EXPECT_EQ((*latency)[0].points[6].count, 1);     // the timeout is left out
  EXPECT_EQ((*latency)[1].avg_ms, 20);             // (10 + 31 + 19) / 3
  EXPECT_EQ((*latency)[1].path, "/api/things");

  // "slow" counts its timeout as use: 3 rows, tied with "fast".
  auto usage = metrics_->UsageOverTime("p1", 7, 1);
  ASSERT_TRUE(usage);
  ASSERT_EQ(usage->size(), 1u);  // cut to the top 1 of two tied at 3
  EXPECT_EQ((*usage)[0].total, 3);
  EXPECT_EQ((*usage)[0].points.size(), 7u);

  // Each endpoint has one failure, the timeout for "slow" and the 422 for "fast", both on 03-01,
  // which is point 6. Failure points carry no latency.
  auto failures = metrics_->FailuresOverTime("p1", 7, 5);
  ASSERT_TRUE(failures);
  ASSERT_EQ(failures->size(), 2u);
  for (const auto& f : *failures) {
    EXPECT_EQ(f.failures, 1) << f.endpoint_id;
    EXPECT_EQ(f.points[6].count, 1) << f.endpoint_id;
    EXPECT_EQ(f.points[6].avg_ms, 0);
  }
}

TEST_F(MetricsTest, LastSeenIsTheNewestRowPerEndpoint) {
  AddMany({{.endpoint = "a", .at = T("2026-02-01 00:00:00+00:00")},
           {.endpoint = "a", .at = T("2026-02-10 00:00:00.25+00:00")},
           {.endpoint = "", .at = T("2026-02-20 00:00:00+00:00")}});
  // A newer row in another project does not count, and neither does the row with an empty endpoint
  // ID. The expected time keeps its fractional seconds exactly.
  Add({.endpoint = "a", .at = T("2026-02-28 00:00:00+00:00")}, "p2");
  auto seen = metrics_->LastSeenByEndpoint("p1");
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(seen->at("a"), T("2026-02-10 00:00:00.25+00:00"));
}

// The fourth column of an EXPLAIN QUERY PLAN row is its detail text. A covering index means the
// query never reads table rows. Only the index name's prefix is matched.
TEST_F(MetricsTest, AWindowedAggregateReadsOnlyTheCoveringIndex) {
  // Stored bodies can be large; the aggregates must not load them.
  auto plan = db().Prepare(R"(EXPLAIN QUERY PLAN
      SELECT endpoint_id, COUNT(*), SUM(error <> '' OR response_status >= 400), SUM(duration_ms)
      FROM request_history WHERE project_id = ? AND created_at >= ? AND endpoint_id <> ''
      GROUP BY endpoint_id)");
  ASSERT_TRUE(plan);
  plan->BindAll("p1", "2026-02-23 00:00:00+00:00");
  std::string text;
  while (plan->Step().value()) text += plan->Text(3) + "\n";
  EXPECT_NE(text.find("COVERING INDEX idx_request_history_"), std::string::npos) << text;
}

// The same query as above without the time filter must still be answered from a covering index.
TEST_F(MetricsTest, AnUnboundedPerEndpointAggregateReadsOnlyACoveringIndex) {
  auto plan = db().Prepare(R"(EXPLAIN QUERY PLAN
      SELECT endpoint_id, COUNT(*), SUM(error <> '' OR response_status >= 400)
      FROM request_history WHERE project_id = ? AND endpoint_id <> '' GROUP BY endpoint_id)");
  ASSERT_TRUE(plan);
  plan->BindAll("p1");
  std::string text;
  while (plan->Step().value()) text += plan->Text(3) + "\n";
  EXPECT_NE(text.find("COVERING INDEX"), std::string::npos) << text;
}

// Day and hour series still have one entry per slot, all zero: Volume over 3 days answers 3 days,
// and the heatmap answers 168 cells. The list results are empty.
TEST_F(MetricsTest, AProjectWithoutHistoryGivesZerosNotErrors) {
  EXPECT_EQ(Buckets(), (std::map<std::string, int64_t>{
                           {"2xx", 0}, {"3xx", 0}, {"4xx", 0}, {"5xx", 0}, {"err", 0}}));
  EXPECT_EQ(metrics_->Latency("p1", {})->count, 0);
  EXPECT_EQ(metrics_->Volume("p1", 3)->size(), 3u);
  EXPECT_TRUE(metrics_->EndpointMetrics("p1", {})->empty());
  EXPECT_TRUE(metrics_->LatencyOverTime("p1", 7, 5)->empty());
  EXPECT_EQ(metrics_->HourlyHeatmap("p1", 7)->size(), 168u);
  EXPECT_TRUE(metrics_->FlakyEndpoints("p1", 3)->empty());
  EXPECT_TRUE(metrics_->MethodShares("p1", {})->empty());
  EXPECT_TRUE(metrics_->LastSeenByEndpoint("p1")->empty());
}

}  // namespace
}  // namespace norvale::analytics
