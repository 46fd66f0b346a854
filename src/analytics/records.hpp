// What the analytics screens read: the aggregates over a project's request
// history and the dashboard, discovery and insight records built from them.
// Their JSON forms are what the user interface receives (days as
// year-month-day text, rates and shares as fractions from 0 to 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/clock.hpp"

namespace norvale::analytics {

struct StatusBucket {
  std::string bucket;  // "2xx", "3xx", "4xx", "5xx" or "err"
  int64_t count = 0;
};

// Milliseconds over successful requests with a positive duration.
struct LatencyStats {
  int64_t count = 0;
  int64_t avg = 0;
  int64_t min = 0;
  int64_t max = 0;
  int64_t p50 = 0;
  int64_t p95 = 0;
  int64_t p99 = 0;
};

struct DailyVolume {
  TimePoint day{};  // 00:00 UTC
  int64_t count = 0;
};

struct EndpointMetric {
  std::string endpoint_id;
  std::string method;
  std::string path;
  int64_t count = 0;
  int64_t errors = 0;
  int64_t avg_ms = 0;
  double error_rate = 0;  // errors / count
};

// One day of a series; usage and failure points keep avg_ms 0.
struct SeriesPoint {
  TimePoint day{};
  int64_t avg_ms = 0;
  int64_t count = 0;
};

struct EndpointLatencySeries {
  std::string endpoint_id;
  std::string method;
  std::string path;
  std::vector<SeriesPoint> points;
  int64_t avg_ms = 0;
};

struct EndpointUsageSeries {
  std::string endpoint_id;
  std::string method;
  std::string path;
  int64_t total = 0;
  std::vector<SeriesPoint> points;
};

struct FailureSeries {
  std::string endpoint_id;
  std::string method;
  std::string path;
  int64_t failures = 0;
  std::vector<SeriesPoint> points;
};

struct HourlyCell {
  int day = 0;  // weekday, 0 = Sunday
  int hour = 0;
  int64_t count = 0;
};

struct FlakyEndpoint {
  std::string endpoint_id;
  std::string method;
  std::string path;
  int64_t total = 0;
  int64_t successes = 0;
  int64_t failures = 0;
  double flake_score = 0;
};

struct MethodShare {
  std::string method;
  int64_t count = 0;
  double percent = 0;  // fraction 0..1
};

struct DashboardMetrics {
  std::vector<StatusBucket> status_buckets;
  LatencyStats latency;
  std::vector<DailyVolume> volume;
  int64_t total_runs = 0;
  double error_rate = 0;
  std::vector<EndpointMetric> top_slow;
  std::vector<EndpointMetric> top_failing;
  std::vector<EndpointMetric> top_used;
};

struct EndpointDiscovery {
  std::string endpoint_id;
  std::string method;
  std::string path;
  int64_t last_seen = 0;  // Unix seconds; 0 = left out
  int64_t days_ago = 0;   // 0 = left out
};

struct Discovery {
  int64_t total_endpoints = 0;
  int64_t used_endpoints = 0;
  double coverage = 0;
  std::vector<EndpointDiscovery> unused;
  std::vector<EndpointDiscovery> stale;
  int64_t tested_endpoints = 0;
  double test_coverage = 0;
  int64_t write_endpoints = 0;
  int64_t read_endpoints = 0;
  int64_t auth_required = 0;
  int64_t auth_public = 0;
};

// Lists that are absent (null) for a request without a project stay
// nullopt; the others are always present.
struct Insights {
  std::vector<EndpointLatencySeries> latency_over_time;
  std::optional<std::vector<EndpointUsageSeries>> usage_over_time;
  std::optional<std::vector<FailureSeries>> failures_over_time;
  std::vector<HourlyCell> hourly_heatmap;
  std::vector<FlakyEndpoint> flaky;
  std::optional<std::vector<MethodShare>> method_share;
};

void to_json(nlohmann::json& json, const StatusBucket& value);
void to_json(nlohmann::json& json, const LatencyStats& value);
void to_json(nlohmann::json& json, const DailyVolume& value);
void to_json(nlohmann::json& json, const EndpointMetric& value);
void to_json(nlohmann::json& json, const SeriesPoint& value);
void to_json(nlohmann::json& json, const EndpointLatencySeries& value);
void to_json(nlohmann::json& json, const EndpointUsageSeries& value);
void to_json(nlohmann::json& json, const FailureSeries& value);
void to_json(nlohmann::json& json, const HourlyCell& value);
void to_json(nlohmann::json& json, const FlakyEndpoint& value);
void to_json(nlohmann::json& json, const MethodShare& value);
void to_json(nlohmann::json& json, const DashboardMetrics& value);
void to_json(nlohmann::json& json, const EndpointDiscovery& value);
void to_json(nlohmann::json& json, const Discovery& value);
void to_json(nlohmann::json& json, const Insights& value);

}  // namespace norvale::analytics
