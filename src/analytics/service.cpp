/*
 * Builds the dashboard, discovery and insight records for one project. The metrics repository's
 * aggregates are combined here with derived numbers: error rates, top-five rankings, coverage, and
 * the unused and stale lists. The dashboard and discovery stop at the first failing query and
 * return its error. Insights log each failing section and leave it empty. Every method answers an
 * empty project ID before touching any repository.
 */
#include "analytics/service.hpp"

#include <set>

#include "analytics/rank.hpp"
#include "analytics/window.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace norvale::analytics {
namespace {

constexpr int kTopCount = 5;
constexpr int kDefaultStaleDays = 30;
constexpr int kFlakyMinRuns = 3;

// A zero or negative whole gives 0 instead of a division by zero; for example, 3 of 12 gives 0.25.
double Fraction(int64_t part, int64_t whole) {
  return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0;
}

// The comparison is case-insensitive. Every other method, including an empty one, is counted as a
// read.
bool IsWriteMethod(const std::string& method) {
  std::string upper = ToUpper(method);
  return upper == "POST" || upper == "PUT" || upper == "PATCH" || upper == "DELETE";
}

// The section's value, or an empty one (logged) when its query failed.
template <class T>
T OrEmpty(Result<T> result, std::string_view section) {
  // A failure is logged with the section label and replaced by a default-constructed value, so one
  // failing query never fails the caller.
  if (result) return std::move(*result);
  Log("insights {}: {}", section, result.error().message);
  return T{};
}

}  // namespace

Result<std::optional<DashboardMetrics>> Service::GetDashboardMetrics(const std::string& project_id,
                                                                     int days) {
  // An empty ID succeeds with no dashboard at all, before any query runs.
  if (project_id.empty()) return std::optional<DashboardMetrics>();
  TimePoint since = WindowStart(clock_.Now(), days);
  DashboardMetrics dashboard;
  dashboard.status_buckets = TRY(metrics_.StatusBuckets(project_id, since));
  int64_t failed = 0;
  // Total and failed counts come from the buckets alone, so they follow the repository's failure
  // rule. For example, buckets of 80, 5, 10, 3 and 2 give a total of 100, 15 failed and an error
  // rate of 0.15.
  for (const StatusBucket& bucket : dashboard.status_buckets) {
    dashboard.total_runs += bucket.count;
    if (bucket.bucket == "4xx" || bucket.bucket == "5xx" || bucket.bucket == "err") {
      failed += bucket.count;
    }
  }
  dashboard.error_rate = Fraction(failed, dashboard.total_runs);
  dashboard.latency = TRY(metrics_.Latency(project_id, since));
  // Volume receives the day count rather than `since`, so the repository derives its window from
  // its own clock.
  dashboard.volume = TRY(metrics_.Volume(project_id, days));

  std::vector<EndpointMetric> metrics = TRY(metrics_.EndpointMetrics(project_id, since));
  // TopNBy takes its own copy each time, so the rankings are independent, and ties keep the
  // repository's order.
  dashboard.top_slow = TopNBy(
      metrics, [](const auto& a, const auto& b) { return a.avg_ms > b.avg_ms; }, kTopCount);
  dashboard.top_used = TopNBy(
      metrics, [](const auto& a, const auto& b) { return a.count > b.count; }, kTopCount);
  // Only endpoints with at least one error are ranked here, so a project without errors gets an
  // empty list rather than five zero-rate entries.
  std::vector<EndpointMetric> failing;
  for (const EndpointMetric& m : metrics) {
    if (m.errors > 0) failing.push_back(m);
  }
  dashboard.top_failing = TopNBy(
      std::move(failing), [](const auto& a, const auto& b) { return a.error_rate > b.error_rate; },
      kTopCount);
  return std::optional<DashboardMetrics>(std::move(dashboard));
}

Result<Discovery> Service::GetDiscovery(const std::string& project_id, int stale_days) {
  Discovery discovery;
  if (project_id.empty()) return discovery;
  // Both reads must succeed; either error fails the whole discovery.
  std::vector<Endpoint> endpoints = TRY(endpoints_.List(project_id));
  std::map<std::string, TimePoint> last_seen = TRY(metrics_.LastSeenByEndpoint(project_id));

  discovery.total_endpoints = static_cast<int64_t>(endpoints.size());
  std::set<std::string> keys;
  std::set<std::string> tested;
  for (const Endpoint& endpoint : endpoints) {
    // An endpoint counts as used when any history row carries its ID. History for IDs that are no
    // longer listed is never counted, so coverage stays at most 1.
    if (last_seen.contains(endpoint.id)) ++discovery.used_endpoints;
    if (IsWriteMethod(endpoint.method)) {
      ++discovery.write_endpoints;
    } else {
      ++discovery.read_endpoints;
    }
    if (endpoint.auth_role.empty()) {
      ++discovery.auth_public;
    } else {
      ++discovery.auth_required;
    }
    // Rules are keyed by upper-case method plus path. The set skips repeated keys, so each key is
    // queried once and counted as tested at most once. The counts above still include every
    // endpoint.
    std::string key = ToUpper(endpoint.method) + " " + endpoint.path;
    if (!keys.insert(key).second) continue;
    // A failed read counts as nothing stored.
    bool has_rules = false;
    // Captures are read only when no test is found.
    if (auto tests = tests_.List(project_id, key); tests && !tests->empty()) {
      has_rules = true;
    } else if (auto captures = captures_.List(project_id, key); captures && !captures->empty()) {
      has_rules = true;
    }
    if (has_rules) tested.insert(key);
  }
  // For example, 20 endpoints, 15 with history and 8 tested keys give a coverage of 0.75 and a
  // test coverage of 0.4.
  discovery.coverage = Fraction(discovery.used_endpoints, discovery.total_endpoints);
  discovery.tested_endpoints = static_cast<int64_t>(tested.size());
  discovery.test_coverage = Fraction(discovery.tested_endpoints, discovery.total_endpoints);

  if (stale_days < 1) stale_days = kDefaultStaleDays;
  TimePoint now = clock_.Now();
  // With the default of 30, an endpoint last seen 31 days ago is stale. One seen exactly at the
  // cutoff is not, because the test below is strictly older.
  TimePoint cutoff = now - std::chrono::days(stale_days);
  for (const Endpoint& endpoint : endpoints) {
    auto seen = last_seen.find(endpoint.id);
    if (seen == last_seen.end()) {
      discovery.unused.push_back({endpoint.id, endpoint.method, endpoint.path});
    } else if (seen->second < cutoff) {
      // days_ago counts whole elapsed 24-hour spans, not calendar days. Because the cutoff is at
      // least one day back, a stale entry's days_ago is at least 1, so its JSON always keeps
      // daysAgo.
      int64_t hours = std::chrono::duration_cast<std::chrono::hours>(now - seen->second).count();
      discovery.stale.push_back(
          {endpoint.id, endpoint.method, endpoint.path,
           std::chrono::duration_cast<std::chrono::seconds>(seen->second.time_since_epoch())
               .count(),
           hours / 24});
    }
  }
  return discovery;
}

Result<Insights> Service::GetInsights(const std::string& project_id, int days) {
  Insights insights;
  if (project_id.empty()) return insights;
  TimePoint since = WindowStart(clock_.Now(), days);
  // Every section runs even after an earlier one failed. Method shares use `since` from this
  // clock, while the series and heat map get the day count and window themselves.
  insights.method_share = OrEmpty(metrics_.MethodShares(project_id, since), "method share");
  insights.latency_over_time =
      OrEmpty(metrics_.LatencyOverTime(project_id, days, kTopCount), "latency over time");
  insights.usage_over_time =
      OrEmpty(metrics_.UsageOverTime(project_id, days, kTopCount), "usage over time");
  insights.failures_over_time =
      OrEmpty(metrics_.FailuresOverTime(project_id, days, kTopCount), "failures over time");
  insights.hourly_heatmap = OrEmpty(metrics_.HourlyHeatmap(project_id, days), "heat map");
  // Flaky endpoints ignore the window: they are ranked over the whole history, with at least three
  // runs each.
  insights.flaky = OrEmpty(metrics_.FlakyEndpoints(project_id, kFlakyMinRuns), "flaky");
  return insights;
}

}  // namespace norvale::analytics
