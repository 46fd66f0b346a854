// The analytics screens: the dashboard (status mix, latency, daily volume,
// error rate, top endpoints), discovery (how much of the scanned API was
// called and tested, what was never or not lately called) and insights
// (per-endpoint daily series, weekday-hour heat map, flaky endpoints,
// method shares).
//
// Windows are whole UTC days ending today; days below 1 mean 7.
//
// Thread-safety: read-only; every method may be called from any thread,
// also while requests are being recorded.
#pragma once

#include <optional>
#include <string>

#include "analytics/metrics_repository.hpp"
#include "analytics/records.hpp"
#include "domain/project.hpp"
#include "domain/workflow.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace norvale::analytics {

class Service {
 public:
  // All borrowed; they outlive the service.
  Service(MetricsRepository& metrics, EndpointRepository& endpoints, TestRepository& tests,
          CaptureRepository& captures, const Clock& clock)
      : metrics_(metrics),
        endpoints_(endpoints),
        tests_(tests),
        captures_(captures),
        clock_(clock) {}

  // Nothing for an empty project ID; the first failing query fails it all.
  Result<std::optional<DashboardMetrics>> GetDashboardMetrics(const std::string& project_id,
                                                              int days);
  // Coverage counts only endpoints that still exist, so it stays within
  // 0..1 after a rescan removed called routes. Stale days below 1 mean 30.
  Result<Discovery> GetDiscovery(const std::string& project_id, int stale_days);
  // Never fails: a section whose query fails stays empty.
  Result<Insights> GetInsights(const std::string& project_id, int days);

 private:
  MetricsRepository& metrics_;
  EndpointRepository& endpoints_;
  TestRepository& tests_;
  CaptureRepository& captures_;
  const Clock& clock_;
};

}  // namespace norvale::analytics
