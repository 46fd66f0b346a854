// The dashboard, discovery and insight calls over a project history of
// 5,000 rows (the history cap) and 100,000 rows (history brought in from
// elsewhere), each as time per call and as a ratio to a plain
// SELECT COUNT(*) over the same rows, measured in the same run. The window
// is 30 days, so every row is inside it: the worst case.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "analytics/service.hpp"
#include "repository/capture_repo.hpp"
#include "repository/endpoint_repo.hpp"
#include "repository/test_repo.hpp"
#include "storage/storage.hpp"

namespace norvale::analytics {
namespace {

// PrintRatios reads kSizes[0] as the small history and kSizes[1] as the large one, so the growth
// line here compares 5,000 with 100,000 rows, a factor of 20.
constexpr int kSizes[] = {5000, 100000};
// History rows draw endpoint numbers from 0 to 59, so the ten numbers from 50 up name endpoints
// that have no row in the endpoints table.
constexpr int kEndpoints = 50;
// Serves both as the span the rows are spread over and as the window passed to the dashboard and
// insight calls.
constexpr int kWindowDays = 30;

class FixedClock final : public Clock {
 public:
  // Each call returns the same instant, so the row times written during setup and the windows
  // computed during the timed calls agree for the whole run.
  TimePoint Now() const override { return *ParseDbTime("2026-03-01 10:00:00+00:00"); }
};

// One migrated database per history size, filled once.
struct History {
  std::string dir;
  Storage storage{"0.1.0-bench"};
  FixedClock clock;
  std::unique_ptr<MetricsRepository> metrics;
  std::unique_ptr<SqlEndpointRepository> endpoints;
  std::unique_ptr<SqlTestRepository> tests;
  std::unique_ptr<SqlCaptureRepository> captures;
  std::unique_ptr<Service> service;

  // The steps run in this order: open and migrate, insert project 'p' (the endpoints and history
  // rows name it), store the endpoints, bulk-insert the history, run ANALYZE, then build the
  // repositories and the Service over the filled database; any failure aborts.
  explicit History(int rows) {
    char pattern[] = "/tmp/norvale-analytics-bench-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; the destructor removes the directory again.
    dir = ::mkdtemp(pattern);
    if (!storage.Open(dir + "/norvale.db") || !storage.Migrate()) std::abort();
    Database& db = storage.db();
    const char* now = "2026-01-01 00:00:00+00:00";
    if (!db.Execute("INSERT INTO projects (id, name, path, framework, created_at, updated_at) "
                    "VALUES ('p', 'P', '/p', 'laravel', ?, ?)",
                    now, now)) {
      std::abort();
    }
    endpoints = std::make_unique<SqlEndpointRepository>(db, clock);
    std::vector<Endpoint> list;
    for (int i = 0; i < kEndpoints; ++i) {
      list.push_back(
          {.method = i % 3 == 0 ? "POST" : "GET", .path = "/api/resource" + std::to_string(i)});
    }
    if (!endpoints->Replace("p", list)) std::abort();

    // Rows spread over the window with realistic bodies, so a query that
    // reads the table instead of the index pays for it.
    std::mt19937 random(42);
    std::string body(600, 'b');
    TimePoint start = clock.Now() - std::chrono::days(kWindowDays - 1);
    // All inserts share one transaction, so 100,000 rows are committed once, not row by row.
    auto tx = db.Begin();
    if (!tx) std::abort();
    for (int i = 0; i < rows; ++i) {
      // random() % 60 gives 0 to 59; for example 57 becomes endpoint_id "p#57" with URL
      // /api/resource57.
      int endpoint = static_cast<int>(random() % (kEndpoints + 10));  // some IDs no longer exist
      int roll = static_cast<int>(random() % 100);
      // A roll of 0–79 gives 200 (80%), 80–89 gives 404 (10%), 90–96 gives 500 (7%) and 97–99
      // gives 0 (3%); only status 0 rows carry an error text.
      int status = roll < 80 ? 200 : roll < 90 ? 404 : roll < 97 ? 500 : 0;
      // Offsets run from 0 to 2,551,999 seconds (30 × 86400 − 40000) after start.
      TimePoint at = start + std::chrono::seconds(random() % (kWindowDays * 86400 - 40000));
      if (!db.Execute("INSERT INTO request_history (id, project_id, endpoint_id, method, url, "
                      "request_body, response_status, response_body, duration_ms, error, "
                      "created_at) VALUES (?, 'p', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      "h" + std::to_string(i), "p#" + std::to_string(endpoint),
                      endpoint % 3 == 0 ? "POST" : "GET",
                      "http://127.0.0.1:8000/api/resource" + std::to_string(endpoint), body, status,
                      body, static_cast<int64_t>(5 + random() % 400),
                      status == 0 ? "connection refused" : "", FormatDbTime(at))) {
        std::abort();
      }
    }
    // ANALYZE stores table and index statistics for SQLite's query planner before any query is
    // timed.
    if (!tx->Commit() || !db.Exec("ANALYZE")) std::abort();
    metrics = std::make_unique<MetricsRepository>(db, clock);
    tests = std::make_unique<SqlTestRepository>(db, clock);
    captures = std::make_unique<SqlCaptureRepository>(db, clock);
    service = std::make_unique<Service>(*metrics, *endpoints, *tests, *captures, clock);
  }
  // Storage is closed before its directory is removed; the error_code overload keeps a failed
  // removal from throwing.
  ~History() {
    (void)storage.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The static map builds each size's database on the first benchmark that asks for it and reuses it
// for the rest; since callers look it up before their timed loop, the build is never timed.
History& HistoryOf(int rows) {
  static std::map<int, std::unique_ptr<History>> histories;
  auto& slot = histories[rows];
  if (!slot) slot = std::make_unique<History>(rows);
  return *slot;
}

void BM_CountBaseline(benchmark::State& state) {
  History& h = HistoryOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Preparing inside the loop puts the prepare cost into every baseline iteration.
    auto stmt = h.storage.db().Prepare("SELECT COUNT(*) FROM request_history WHERE project_id = ?");
    stmt->BindAll("p");
    // Step yields an optional bool; an empty result or false (no row) both count as a failed
    // count.
    if (!stmt->Step().value_or(false)) state.SkipWithError("count failed");
    benchmark::DoNotOptimize(stmt->Int(0));
  }
}

void BM_Dashboard(benchmark::State& state) {
  History& h = HistoryOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = h.service->GetDashboardMetrics("p", kWindowDays);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_Discovery(benchmark::State& state) {
  History& h = HistoryOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = h.service->GetDiscovery("p", 30);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_Insights(benchmark::State& state) {
  History& h = HistoryOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = h.service->GetInsights("p", kWindowDays);
    benchmark::DoNotOptimize(result);
  }
}

// Each size becomes state.range(0) and the name suffix, such as "BM_Dashboard/5000", which Seconds
// looks up by.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_CountBaseline)->Apply(Sizes);
BENCHMARK(BM_Dashboard)->Apply(Sizes);
BENCHMARK(BM_Discovery)->Apply(Sizes);
BENCHMARK(BM_Insights)->Apply(Sizes);

// Prints the runs as usual and keeps their times for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the mean real seconds per iteration under the run's name; aggregate rows and runs with
  // zero iterations are skipped, and a later run of the same name overwrites an earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      seconds_[run.benchmark_name()] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  // For example, a dashboard at 2 ms against a count at 0.5 ms prints 2.000 ms per call and 4.0 x
  // COUNT(*); a size whose baseline is missing prints no line.
  void PrintRatios() const {
    std::printf("\nRatios (same run):\n");
    for (const char* name : {"BM_Dashboard", "BM_Discovery", "BM_Insights"}) {
      for (int n : kSizes) {
        double base = Seconds("BM_CountBaseline", n);
        if (base > 0) {
          std::printf("  %-13s at %6d rows: %8.3f ms per call, %6.1f x COUNT(*)\n", name, n,
                      Seconds(name, n) * 1e3, Seconds(name, n) / base);
        }
      }
      // For example, 1 ms at 5,000 rows and 12 ms at 100,000 rows prints 12.0 x time for 20 x
      // rows.
      double small = Seconds(name, kSizes[0]);
      if (small > 0) {
        std::printf("  %-13s growth %d → %d rows: %.1f x time for %.0f x rows\n", name, kSizes[0],
                    kSizes[1], Seconds(name, kSizes[1]) / small,
                    static_cast<double>(kSizes[1]) / kSizes[0]);
      }
    }
  }

 private:
  // Returns 0 for a run that did not take place, for example one excluded by a filter flag, and
  // the callers treat 0 as no data.
  double Seconds(const std::string& name, int n) const {
    auto it = seconds_.find(name + "/" + std::to_string(n));
    return it == seconds_.end() ? 0 : it->second;
  }

  std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace norvale::analytics

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the library's own flags from argv; anything left over ends the program with
  // status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  norvale::analytics::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Called only after every run has been reported, because each ratio needs the baseline and both
  // sizes.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
