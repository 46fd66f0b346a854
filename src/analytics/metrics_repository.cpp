/*
 * Computes project analytics from the request_history table: status buckets, latency percentiles,
 * daily volume, per-endpoint metrics, per-endpoint day series, an hourly weekday heatmap, flaky
 * endpoints, method shares and last-seen times. Each method prepares one SQL query bound to the
 * project, and often to a lower time bound, then shapes the grouped rows in C++. The three
 * day-series methods read per-endpoint, per-day cells and give every window day a point, zero when
 * it has no rows. They then sort, cut to the top N, and look up each kept endpoint's method and
 * path from its newest row through HeadOf. EndpointMetrics, FailuresOverTime and FlakyEndpoints
 * share one failure expression, so their failure counts agree.
 */
#include "analytics/metrics_repository.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "analytics/window.hpp"

namespace norvale::analytics {
namespace {

// The failure rule as an SQL expression over one history row.
constexpr std::string_view kFailed = "(error <> '' OR response_status >= 400)";

// A default-constructed TimePoint means no lower bound, so the methods taking `since` then read
// the whole history.
bool HasBound(TimePoint since) { return since != TimePoint{}; }

// " AND created_at >= ?" when `since` is set; stored times are UTC text
// that sorts in time order, so the comparison is a range scan.
std::string SinceClause(TimePoint since) { return HasBound(since) ? " AND created_at >= ?" : ""; }

// The project ID is always parameter 1 and the time bound parameter 2, so SQL passed here must put
// `project_id = ?` before the created_at condition. When `since` is unset only one parameter is
// bound, which matches SinceClause adding none.
Result<Statement> PrepareBound(Database& db, const std::string& sql, const std::string& project_id,
                               TimePoint since) {
  Statement stmt = TRY(db.Prepare(sql));
  stmt.BindOne(1, project_id);
  if (HasBound(since)) stmt.BindOne(2, FormatDbTime(since));
  return stmt;
}

// A zero or negative `top` falls back to five series.
int TopOrDefault(int top) { return top <= 0 ? 5 : top; }

// Per-endpoint, per-day sums read from a GROUP BY endpoint_id, day query.
struct DayCells {
  // Keyed by endpoint ID, then by day key (the first ten characters of created_at); each pair
  // holds the row's columns 2 and 3, the sum and the count.
  std::map<std::string, std::map<std::string, std::pair<int64_t, int64_t>>> by_endpoint;
  std::map<std::string, std::pair<int64_t, int64_t>> totals;  // sum, count
};

// The query must return endpoint ID, day, sum and count as columns 0 to 3. Totals add up every day
// of an endpoint so callers can rank endpoints over the whole window.
Result<DayCells> ReadDayCells(Database& db, const std::string& sql, const std::string& project_id,
                              TimePoint since) {
  Statement stmt = TRY(PrepareBound(db, sql, project_id, since));
  DayCells cells;
  while (TRY(stmt.Step())) {
    std::string id = stmt.Text(0);
    int64_t sum = stmt.Int(2), count = stmt.Int(3);
    cells.by_endpoint[id][stmt.Text(1)] = {sum, count};
    auto& total = cells.totals[id];
    total.first += sum;
    total.second += count;
  }
  return cells;
}

}  // namespace

Result<MetricsRepository::Head> MetricsRepository::HeadOf(const std::string& project_id,
                                                          const std::string& endpoint_id) {
  // The newest row, the first stored among equal times; said outright so
  // the answer does not depend on which index the planner walks.
  Statement stmt = TRY(db_.Prepare(
      "SELECT method, url FROM request_history WHERE project_id = ? AND endpoint_id = ? "
      "ORDER BY created_at DESC, rowid LIMIT 1"));
  stmt.BindAll(project_id, endpoint_id);
  // An endpoint with no history row gets an empty Head, so its method and path stay blank.
  if (!TRY(stmt.Step())) return Head{};
  return Head{stmt.Text(0), RequestPath(stmt.Text(1))};
}

Result<std::vector<StatusBucket>> MetricsRepository::StatusBuckets(const std::string& project_id,
                                                                   TimePoint since) {
  // The entries follow the CASE numbers 0 to 4, which index this vector directly. The error test
  // comes first, so a row with an error and status 200 counts as "err", as does any status below
  // 200, including 0.
  std::vector<StatusBucket> buckets{{"2xx", 0}, {"3xx", 0}, {"4xx", 0}, {"5xx", 0}, {"err", 0}};
  Statement stmt = TRY(PrepareBound(db_,
                                    fmt::format(R"(
      SELECT CASE WHEN error <> '' THEN 4
                  WHEN response_status >= 500 THEN 3
                  WHEN response_status >= 400 THEN 2
                  WHEN response_status >= 300 THEN 1
                  WHEN response_status >= 200 THEN 0
                  ELSE 4 END AS bucket, COUNT(*)
      FROM request_history WHERE project_id = ?{} GROUP BY bucket)",
                                                SinceClause(since)),
                                    project_id, since));
  while (TRY(stmt.Step())) buckets[stmt.Int(0)].count = stmt.Int(1);
  return buckets;
}

Result<LatencyStats> MetricsRepository::Latency(const std::string& project_id, TimePoint since) {
  Statement stmt = TRY(PrepareBound(db_,
                                    fmt::format(R"(
      SELECT duration_ms FROM request_history
      WHERE project_id = ?{} AND error = '' AND duration_ms > 0)",
                                                SinceClause(since)),
                                    project_id, since));
  // Every qualifying duration is loaded and sorted in memory to find the percentiles.
  std::vector<int64_t> durations;
  while (TRY(stmt.Step())) durations.push_back(stmt.Int(0));
  LatencyStats stats;
  if (durations.empty()) return stats;
  std::sort(durations.begin(), durations.end());
  int64_t n = static_cast<int64_t>(durations.size());
  int64_t sum = 0;
  for (int64_t d : durations) sum += d;
  // Nearest rank below: position floor(p * (n - 1)), never interpolated,
  // so with ten values P95 and P99 are both the ninth.
  auto at = [&](double p) {
    return durations[static_cast<size_t>(std::floor(p * static_cast<double>(n - 1)))];
  };
  stats.count = n;
  // Integer division truncates: 10 ms and 11 ms average to 10.
  stats.avg = sum / n;
  stats.min = durations.front();
  stats.max = durations.back();
  // With ten values, 0.50 × 9 = 4.5 floors to index 4, the fifth value, the lower of the two
  // middle ones.
  stats.p50 = at(0.50);
  stats.p95 = at(0.95);
  stats.p99 = at(0.99);
  return stats;
}

Result<std::vector<DailyVolume>> MetricsRepository::Volume(const std::string& project_id,
                                                           int days) {
  // `now` is read once, so the query's start and the list of days come from the same instant.
  TimePoint now = clock_.Now();
  Statement stmt = TRY(PrepareBound(db_, R"(
      SELECT substr(created_at, 1, 10) AS day, COUNT(*) FROM request_history
      WHERE project_id = ? AND created_at >= ? GROUP BY day)",
                                    project_id, WindowStart(now, days)));
  std::map<std::string, int64_t> counts;
  while (TRY(stmt.Step())) counts[stmt.Text(0)] = stmt.Int(1);
  std::vector<DailyVolume> volume;
  // Days without rows get 0, which gives one entry per window day. A day matches only when DayKey
  // gives the same text as substr(created_at, 1, 10).
  for (TimePoint day : WindowDayList(now, days)) {
    auto it = counts.find(DayKey(day));
    volume.push_back({day, it == counts.end() ? 0 : it->second});
  }
  return volume;
}

Result<std::vector<EndpointMetric>> MetricsRepository::EndpointMetrics(
    const std::string& project_id, TimePoint since) {
  Statement stmt = TRY(PrepareBound(db_,
                                    fmt::format(R"(
      SELECT endpoint_id, COUNT(*), SUM({}), SUM(duration_ms) FROM request_history
      WHERE project_id = ?{} AND endpoint_id <> '' GROUP BY endpoint_id)",
                                                kFailed, SinceClause(since)),
                                    project_id, since));
  std::vector<EndpointMetric> metrics;
  while (TRY(stmt.Step())) {
    EndpointMetric m;
    m.endpoint_id = stmt.Text(0);
    m.count = stmt.Int(1);
    m.errors = stmt.Int(2);
    m.avg_ms = m.count > 0 ? stmt.Int(3) / m.count : 0;
    // For example, 3 errors in 12 requests give an error rate of 0.25.
    m.error_rate = m.count > 0 ? static_cast<double>(m.errors) / static_cast<double>(m.count) : 0;
    metrics.push_back(std::move(m));
  }
  // HeadOf runs one further query per endpoint once the grouped statement is used up; any failure
  // aborts the whole result.
  for (EndpointMetric& m : metrics) {
    Head head = TRY(HeadOf(project_id, m.endpoint_id));
    m.method = std::move(head.method);
    m.path = std::move(head.path);
  }
  return metrics;
}

Result<std::vector<EndpointLatencySeries>> MetricsRepository::LatencyOverTime(
    const std::string& project_id, int days, int top) {
  TimePoint now = clock_.Now();
  DayCells cells = TRY(ReadDayCells(db_, R"(
      SELECT endpoint_id, substr(created_at, 1, 10) AS day, SUM(duration_ms), COUNT(*)
      FROM request_history
      WHERE project_id = ? AND created_at >= ? AND endpoint_id <> ''
        AND error = '' AND duration_ms > 0
      GROUP BY endpoint_id, day)",
                                    project_id, WindowStart(now, days)));
  std::vector<TimePoint> window = WindowDayList(now, days);
  std::vector<EndpointLatencySeries> series;
  for (const auto& [id, by_day] : cells.by_endpoint) {
    EndpointLatencySeries s;
    s.endpoint_id = id;
    for (TimePoint day : window) {
      auto it = by_day.find(DayKey(day));
      if (it == by_day.end()) {
        s.points.push_back({day, 0, 0});
      } else {
        // The day's mean latency, e.g. 300 ms summed over 3 requests gives 100. Empty days carry 0
        // for both mean and count.
        s.points.push_back({day, it->second.first / it->second.second, it->second.second});
      }
    }
    // The window average is weighted by request count rather than taken from the daily means: 100
    // ms × 1 on one day and 300 ms × 3 on another give 1000 / 4 = 250.
    auto [sum, count] = cells.totals[id];
    s.avg_ms = count > 0 ? sum / count : 0;
    series.push_back(std::move(s));
  }
  // stable_sort keeps equal averages in endpoint-ID order, the order the map was walked in.
  std::stable_sort(series.begin(), series.end(),
                   [](const auto& a, const auto& b) { return a.avg_ms > b.avg_ms; });
  // The list is cut before the HeadOf lookups, so only the kept series cost a query.
  if (series.size() > static_cast<size_t>(TopOrDefault(top))) series.resize(TopOrDefault(top));
  for (auto& s : series) {
    Head head = TRY(HeadOf(project_id, s.endpoint_id));
    s.method = std::move(head.method);
    s.path = std::move(head.path);
  }
  return series;
}

namespace {

// Counting series (usage, failures): one point per window day.
template <class Series>
std::vector<Series> CountSeries(const DayCells& cells, const std::vector<TimePoint>& window,
                                int top, int64_t Series::*total) {
  std::vector<Series> series;
  for (const auto& [id, by_day] : cells.by_endpoint) {
    Series s;
    s.endpoint_id = id;
    for (TimePoint day : window) {
      auto it = by_day.find(DayKey(day));
      // Only the request count from column 3 is kept; the middle field stays 0.
      s.points.push_back({day, 0, it == by_day.end() ? 0 : it->second.second});
    }
    // Every ID in by_endpoint also has a totals entry, because ReadDayCells fills both in the same
    // loop. `total` names the series field that receives this count and is used for ranking.
    s.*total = cells.totals.at(id).second;
    series.push_back(std::move(s));
  }
  std::stable_sort(series.begin(), series.end(),
                   [&](const Series& a, const Series& b) { return a.*total > b.*total; });
  if (series.size() > static_cast<size_t>(TopOrDefault(top))) series.resize(TopOrDefault(top));
  return series;
}

}  // namespace

Result<std::vector<EndpointUsageSeries>> MetricsRepository::UsageOverTime(
    const std::string& project_id, int days, int top) {
  TimePoint now = clock_.Now();
  // Column 2 is a constant 0 because usage has no sum; only counts are used.
  DayCells cells = TRY(ReadDayCells(db_, R"(
      SELECT endpoint_id, substr(created_at, 1, 10) AS day, 0, COUNT(*) FROM request_history
      WHERE project_id = ? AND created_at >= ? AND endpoint_id <> ''
      GROUP BY endpoint_id, day)",
                                    project_id, WindowStart(now, days)));
  auto series = CountSeries(cells, WindowDayList(now, days), top, &EndpointUsageSeries::total);
  for (auto& s : series) {
    Head head = TRY(HeadOf(project_id, s.endpoint_id));
    s.method = std::move(head.method);
    s.path = std::move(head.path);
  }
  return series;
}

Result<std::vector<FailureSeries>> MetricsRepository::FailuresOverTime(
    const std::string& project_id, int days, int top) {
  TimePoint now = clock_.Now();
  // Only failing rows are counted, so an endpoint with no failures in the window gets no series.
  DayCells cells = TRY(ReadDayCells(db_,
                                    fmt::format(R"(
      SELECT endpoint_id, substr(created_at, 1, 10) AS day, 0, COUNT(*) FROM request_history
      WHERE project_id = ? AND created_at >= ? AND endpoint_id <> '' AND {}
      GROUP BY endpoint_id, day)",
                                                kFailed),
                                    project_id, WindowStart(now, days)));
  auto series = CountSeries(cells, WindowDayList(now, days), top, &FailureSeries::failures);
  for (auto& s : series) {
    Head head = TRY(HeadOf(project_id, s.endpoint_id));
    s.method = std::move(head.method);
    s.path = std::move(head.path);
  }
  return series;
}

Result<std::vector<HourlyCell>> MetricsRepository::HourlyHeatmap(const std::string& project_id,
                                                                 int days) {
  std::vector<HourlyCell> cells;
  // There are 7 × 24 = 168 cells, indexed as weekday × 24 + hour.
  cells.reserve(7 * 24);
  for (int day = 0; day < 7; ++day) {
    for (int hour = 0; hour < 24; ++hour) cells.push_back({day, hour, 0});
  }
  // Group by date and hour in SQL; the weekday of each date is worked out
  // here, so no date function has to parse the stored text.
  Statement stmt = TRY(PrepareBound(db_, R"(
      SELECT substr(created_at, 1, 13) AS slot, COUNT(*) FROM request_history
      WHERE project_id = ? AND created_at >= ? GROUP BY slot)",
                                    project_id, WindowStart(clock_.Now(), days)));
  while (TRY(stmt.Step())) {
    std::string slot = stmt.Text(0);
    auto date = ParseDayKey(slot);
    // `slot` is the date, a space or 'T', and two hour digits. Rows whose date does not parse, or
    // whose slot has another shape, are skipped.
    if (!date || slot.size() != 13 || (slot[10] != ' ' && slot[10] != 'T')) continue;
    // For example, the hour characters '1' and '4' give 14.
    int hour = (slot[11] - '0') * 10 + (slot[12] - '0');
    if (hour < 0 || hour > 23) continue;
    // c_encoding numbers Sunday 0 through Saturday 6. The weekday is taken from the stored UTC
    // date.
    int weekday = static_cast<int>(
        std::chrono::weekday(std::chrono::floor<std::chrono::days>(*date)).c_encoding());
    cells[weekday * 24 + hour].count += stmt.Int(1);
  }
  return cells;
}

Result<std::vector<FlakyEndpoint>> MetricsRepository::FlakyEndpoints(const std::string& project_id,
                                                                     int min_runs) {
  // A zero or negative `min_runs` falls back to 3.
  if (min_runs <= 0) min_runs = 3;
  // No time bound is applied: the whole history of the project counts.
  Statement stmt = TRY(db_.Prepare(fmt::format(R"(
      SELECT endpoint_id, COUNT(*), SUM({}) FROM request_history
      WHERE project_id = ? AND endpoint_id <> '' GROUP BY endpoint_id)",
                                               kFailed)));
  stmt.BindAll(project_id);
  std::vector<FlakyEndpoint> flaky;
  while (TRY(stmt.Step())) {
    FlakyEndpoint f;
    f.endpoint_id = stmt.Text(0);
    f.total = stmt.Int(1);
    f.failures = stmt.Int(2);
    f.successes = f.total - f.failures;
    // An endpoint is listed only when it has enough runs and both at least one success and at
    // least one failure.
    if (f.total < min_runs || f.successes == 0 || f.failures == 0) continue;
    double failure_share = static_cast<double>(f.failures) / static_cast<double>(f.total);
    // 1 when half the requests fail, towards 0 as the endpoint becomes
    // reliably good or reliably bad.
    f.flake_score = 1.0 - 2.0 * std::fabs(failure_share - 0.5);
    flaky.push_back(std::move(f));
  }
  std::stable_sort(flaky.begin(), flaky.end(), [](const auto& a, const auto& b) {
    // Equal scores put the endpoint with more runs first.
    if (a.flake_score != b.flake_score) return a.flake_score > b.flake_score;
    return a.total > b.total;
  });
  for (auto& f : flaky) {
    Head head = TRY(HeadOf(project_id, f.endpoint_id));
    f.method = std::move(head.method);
    f.path = std::move(head.path);
  }
  return flaky;
}

Result<std::vector<MethodShare>> MetricsRepository::MethodShares(const std::string& project_id,
                                                                 TimePoint since) {
  Statement stmt = TRY(PrepareBound(db_,
                                    fmt::format(R"(
      SELECT method, COUNT(*) FROM request_history
      WHERE project_id = ?{} AND method <> '' GROUP BY method)",
                                                SinceClause(since)),
                                    project_id, since));
  std::vector<MethodShare> shares;
  int64_t total = 0;
  while (TRY(stmt.Step())) {
    shares.push_back({stmt.Text(0), stmt.Int(1), 0});
    total += shares.back().count;
  }
  for (MethodShare& share : shares) {
    // `percent` is a fraction between 0 and 1, not a value out of 100: 30 of 120 requests give
    // 0.25.
    share.percent = total > 0 ? static_cast<double>(share.count) / static_cast<double>(total) : 0;
  }
  std::stable_sort(shares.begin(), shares.end(),
                   [](const auto& a, const auto& b) { return a.count > b.count; });
  return shares;
}

Result<std::map<std::string, TimePoint>> MetricsRepository::LastSeenByEndpoint(
    const std::string& project_id) {
  Statement stmt = TRY(db_.Prepare(R"(
      SELECT endpoint_id, MAX(created_at) AS latest_at FROM request_history
      WHERE project_id = ? AND endpoint_id != '' GROUP BY endpoint_id)"));
  stmt.BindAll(project_id);
  std::map<std::string, TimePoint> last_seen;
  while (TRY(stmt.Step())) {
    // A null maximum is skipped, and times that fail to parse are left out without an error.
    if (stmt.IsNull(1)) continue;
    if (auto time = ParseDbTime(stmt.Text(1))) last_seen[stmt.Text(0)] = *time;
  }
  return last_seen;
}

}  // namespace norvale::analytics
