// A migrated database with history rows written through the history
// repository, for the metric and dashboard tests. The clock stands at
// Sunday 2026-03-01 10:00 UTC, so a 7-day window starts Monday 02-23.
#pragma once

#include "analytics/metrics_repository.hpp"
#include "repository/history_repository.hpp"
#include "repository/repo_fixture.hpp"

namespace norvale::testing {

// The text must be a valid database time, because the parse result is dereferenced without a
// check.
inline TimePoint T(const char* text) { return *ParseDbTime(text); }

// The defaults describe a successful 10 ms GET an hour before the fixture clock, inside every
// window. Each test sets only the fields it varies.
struct Row {
  std::string endpoint;
  int64_t status = 200;
  int64_t ms = 10;
  std::string error;
  TimePoint at = T("2026-03-01 09:00:00+00:00");
  std::string method = "GET";
  std::string url = "http://localhost:8000/api/things";
};

class AnalyticsDatabase : public MigratedDatabase {
 protected:
  void SetUp() override {
    MigratedDatabase::SetUp();
    // Both repositories are created after the base SetUp has migrated the database, and they share
    // clock_, so windows are measured from the same instant.
    history_ = std::make_unique<SqlHistoryRepository>(db(), clock_);
    metrics_ = std::make_unique<analytics::MetricsRepository>(db(), clock_);
  }

  void Add(const Row& row, const std::string& project = "p1") {
    Status saved = history_->Save({.project_id = project,
                                   .endpoint_id = row.endpoint,
                                   .method = row.method,
                                   .url = row.url,
                                   .response_status = row.status,
                                   .duration_ms = row.ms,
                                   .error = row.error,
                                   .created_at = row.at});
    // A fatal assertion in a helper returns only from Add, so AddMany still adds the remaining
    // rows after a failed save.
    ASSERT_TRUE(saved) << saved.error().message;
  }
  void AddMany(const std::vector<Row>& rows, const std::string& project = "p1") {
    for (const Row& row : rows) Add(row, project);
  }

  std::unique_ptr<SqlHistoryRepository> history_;
  std::unique_ptr<analytics::MetricsRepository> metrics_;
};

}  // namespace norvale::testing
