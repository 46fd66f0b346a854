// Aggregates over a project's request history (table request_history,
// read only). Counting and summing run in SQL over the covering indexes
// idx_request_history_metrics (by time) and
// idx_request_history_endpoint_metrics (by endpoint), so no query touches
// the stored bodies;
// percentiles, window days and rankings are finished in memory.
//
// A request failed when its error text is non-empty or its status is 400
// or above. Windows are whole UTC days ending today (see window.hpp). A zero
// `since` means no lower bound. Every method returns the database's error
// unchanged, never a partial result.
//
// Thread-safety: every method may be called from any thread; the one
// database connection orders the statements.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "analytics/records.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace norvale::analytics {

class MetricsRepository {
 public:
  // Both borrowed; `clock` says which day is today.
  MetricsRepository(Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  // "2xx", "3xx", "4xx", "5xx", "err", in this order, zeros included. A
  // transport error and any status below 200 count as "err".
  Result<std::vector<StatusBucket>> StatusBuckets(const std::string& project_id, TimePoint since);
  // Over successful requests with a positive duration. Percentile p is the
  // value at position floor(p * (n - 1)) of the ascending durations.
  Result<LatencyStats> Latency(const std::string& project_id, TimePoint since);
  // One entry per day of the window, oldest first.
  Result<std::vector<DailyVolume>> Volume(const std::string& project_id, int days);
  // One per endpoint ID, failed requests included in the average.
  Result<std::vector<EndpointMetric>> EndpointMetrics(const std::string& project_id,
                                                      TimePoint since);
  // The `top` (0 or less: 5) series with the highest average, one point per
  // window day; successful requests with a positive duration only.
  Result<std::vector<EndpointLatencySeries>> LatencyOverTime(const std::string& project_id,
                                                             int days, int top);
  Result<std::vector<EndpointUsageSeries>> UsageOverTime(const std::string& project_id, int days,
                                                         int top);
  // Endpoints without a failure in the window have no series.
  Result<std::vector<FailureSeries>> FailuresOverTime(const std::string& project_id, int days,
                                                      int top);
  // 168 cells: UTC weekday (0 = Sunday) by UTC hour.
  Result<std::vector<HourlyCell>> HourlyHeatmap(const std::string& project_id, int days);
  // Over the whole history: endpoints with at least `min_runs` (0 or less:
  // 3) requests, some failed and some not; highest flake score first, then
  // most requests.
  Result<std::vector<FlakyEndpoint>> FlakyEndpoints(const std::string& project_id, int min_runs);
  // Methods as stored (no case folding, empty skipped), most used first.
  Result<std::vector<MethodShare>> MethodShares(const std::string& project_id, TimePoint since);
  // Endpoint ID → time of its newest history row.
  Result<std::map<std::string, TimePoint>> LastSeenByEndpoint(const std::string& project_id);

 private:
  struct Head {
    std::string method;
    std::string path;
  };
  // Method and request path of one row of the endpoint's history.
  Result<Head> HeadOf(const std::string& project_id, const std::string& endpoint_id);

  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale::analytics
