/*
 * Turns the analytics records into the JSON objects the user interface reads, with camel-case
 * keys. Each day instant becomes year-month-day text through DayKey. The three series kinds share
 * one head of ID, method, path and points. The composite records serialize their nested vectors
 * through the element overloads defined here. Discovery entries drop zero fields, and the optional
 * insight lists become null when absent.
 */
#include "analytics/records.hpp"

#include "analytics/window.hpp"
#include "util/json.hpp"

namespace norvale::analytics {

void to_json(Json& json, const StatusBucket& value) {
  // The bucket label is written as stored, so the interface gets the repository's fixed order of
  // 2xx, 3xx, 4xx, 5xx and err.
  json = Json{{"bucket", value.bucket}, {"count", value.count}};
}

void to_json(Json& json, const LatencyStats& value) {
  json = Json{{"count", value.count}, {"avg", value.avg}, {"min", value.min}, {"max", value.max},
              {"p50", value.p50},     {"p95", value.p95}, {"p99", value.p99}};
}

void to_json(Json& json, const DailyVolume& value) {
  // DayKey formats the UTC date, so a volume day stored at 00:00 UTC keeps its own date rather
  // than shifting with the user's zone.
  json = Json{{"day", DayKey(value.day)}, {"count", value.count}};
}

void to_json(Json& json, const EndpointMetric& value) {
  json = Json{{"endpointID", value.endpoint_id},
              {"method", value.method},
              {"path", value.path},
              {"count", value.count},
              {"errors", value.errors},
              {"avgMs", value.avg_ms},
              {"errorRate", value.error_rate}};
}

void to_json(Json& json, const SeriesPoint& value) {
  json = Json{{"day", DayKey(value.day)}, {"avgMs", value.avg_ms}, {"count", value.count}};
}

namespace {
// This head is shared by the three series serializers. "points" goes through the SeriesPoint
// overload, so each point's day is also year-month-day text.
Json SeriesHead(const std::string& id, const std::string& method, const std::string& path,
                const std::vector<SeriesPoint>& points) {
  return Json{{"endpointID", id}, {"method", method}, {"path", path}, {"points", points}};
}
}  // namespace

void to_json(Json& json, const EndpointLatencySeries& value) {
  json = SeriesHead(value.endpoint_id, value.method, value.path, value.points);
  // Each kind's summary field is added after the head, so the three series kinds differ by exactly
  // one key: avgMs, total or failures.
  json["avgMs"] = value.avg_ms;
}

void to_json(Json& json, const EndpointUsageSeries& value) {
  json = SeriesHead(value.endpoint_id, value.method, value.path, value.points);
  json["total"] = value.total;
}

void to_json(Json& json, const FailureSeries& value) {
  json = SeriesHead(value.endpoint_id, value.method, value.path, value.points);
  json["failures"] = value.failures;
}

void to_json(Json& json, const HourlyCell& value) {
  // Here "day" is the weekday number, with 0 for Sunday, not a DayKey text as in the other
  // records.
  json = Json{{"day", value.day}, {"hour", value.hour}, {"count", value.count}};
}

void to_json(Json& json, const FlakyEndpoint& value) {
  json = Json{{"endpointID", value.endpoint_id},
              {"method", value.method},
              {"path", value.path},
              {"total", value.total},
              {"successes", value.successes},
              {"failures", value.failures},
              {"flakeScore", value.flake_score}};
}

void to_json(Json& json, const MethodShare& value) {
  json = Json{{"method", value.method}, {"count", value.count}, {"percent", value.percent}};
}

// top_slow, top_failing and top_used all go through the EndpointMetric overload, so the three
// lists have the same keys.
void to_json(Json& json, const DashboardMetrics& value) {
  json = Json{{"statusBuckets", value.status_buckets},
              {"latency", value.latency},
              {"volume", value.volume},
              {"totalRuns", value.total_runs},
              {"errorRate", value.error_rate},
              {"topSlow", value.top_slow},
              {"topFailing", value.top_failing},
              {"topUsed", value.top_used}};
}

void to_json(Json& json, const EndpointDiscovery& value) {
  json = Json{{"endpointID", value.endpoint_id}, {"method", value.method}, {"path", value.path}};
  // A zero value drops the key instead of sending 0. Unused endpoints are built with neither
  // value, so their JSON holds only ID, method and path. A stale endpoint last seen 50 hours ago
  // keeps both keys, with daysAgo 2.
  if (value.last_seen != 0) json["lastSeen"] = value.last_seen;
  if (value.days_ago != 0) json["daysAgo"] = value.days_ago;
}

void to_json(Json& json, const Discovery& value) {
  json = Json{{"totalEndpoints", value.total_endpoints},
              {"usedEndpoints", value.used_endpoints},
              {"coverage", value.coverage},
              {"unused", value.unused},
              {"stale", value.stale},
              {"testedEndpoints", value.tested_endpoints},
              {"testCoverage", value.test_coverage},
              {"writeEndpoints", value.write_endpoints},
              {"readEndpoints", value.read_endpoints},
              {"authRequired", value.auth_required},
              {"authPublic", value.auth_public}};
}

namespace {
// An absent optional becomes JSON null, while a present but empty list stays an empty array. This
// keeps "no project" apart from "no data".
template <class T>
Json OrNull(const std::optional<std::vector<T>>& list) {
  return list ? Json(*list) : Json(nullptr);
}
}  // namespace

void to_json(Json& json, const Insights& value) {
  // latency_over_time, hourly_heatmap and flaky are plain vectors, so they are always arrays, even
  // for an empty project ID. Only the three optional lists can be null.
  json = Json{{"latencyOverTime", value.latency_over_time},
              {"usageOverTime", OrNull(value.usage_over_time)},
              {"failuresOverTime", OrNull(value.failures_over_time)},
              {"hourlyHeatmap", value.hourly_heatmap},
              {"flaky", value.flaky},
              {"methodShare", OrNull(value.method_share)}};
}

}  // namespace norvale::analytics
