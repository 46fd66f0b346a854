// Reading, normalising and filtering a route listing of up to 5,000 routes,
// the work of a scan after `php artisan route:list` has answered.
//
// Reported as ratios from the same run:
//   - cost per route at 2,500 and 5,000 routes against 1,250 routes
//     (about 1.0 when the cost grows linearly);
//   - reading + normalising + filtering against merely parsing the JSON text
//     (the floor any reader of the listing pays).
//
//   bench_scan_normalize [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/filter.hpp"
#include "drivers/laravel/auth.hpp"
#include "drivers/laravel/normalize.hpp"
#include "drivers/laravel/route_list.hpp"
#include "util/json.hpp"

namespace norvale::laravel {
namespace {

constexpr int kSizes[] = {1250, 2500, 5000};

// A Laravel 8 listing of `routes` routes behind a deprecation notice, as
// route:list prints it: resources under /api with the api group, a quarter
// of the routes on the web group, a few auth routes.
const std::string& Listing(int routes) {
  static std::map<int, std::string> cache;
  auto it = cache.find(routes);
  if (it != cache.end()) return it->second;
  static const char* kMethods[] = {"GET|HEAD", "POST", "PUT|PATCH", "DELETE", "GET|HEAD"};
  static const char* kActions[] = {"index", "store", "update", "destroy", "show"};
  Json listing = Json::array();
  for (int i = 0; i < routes; ++i) {
    int resource = i / 5;
    bool web = i % 4 == 3;
    std::string uri =
        fmt::format("{}r{}{}", web ? "" : "api/", resource, i % 5 >= 2 ? "/{id}" : "");
    if (i % 500 == 1) uri = fmt::format("api/auth{}/login", i);
    if (i % 500 == 2) uri = fmt::format("api/auth{}/logout", i);
    Json middleware =
        web ? Json::array({"web"}) : Json::array({"api", "auth:sanctum", "throttle:60,1"});
    listing.push_back({{"domain", nullptr},
                       {"method", kMethods[i % 5]},
                       {"uri", uri},
                       {"name", fmt::format("r{}.{}", resource, kActions[i % 5])},
                       {"action", fmt::format("App\\Http\\Controllers\\R{}Controller@{}", resource,
                                              kActions[i % 5])},
                       {"middleware", middleware}});
  }
  std::string text =
      "PHP Deprecated:  Return type of X::offsetGet($key) should be compatible in /v/X.php on line "
      "9\n" +
      listing.dump() + "\n";
  return cache.emplace(routes, std::move(text)).first->second;
}

void PerRoute(benchmark::State& state, int routes) {
  state.counters["per_route"] = benchmark::Counter(
      routes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseBaseline(benchmark::State& state) {
  const std::string& text = Listing(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Json parsed = Json::parse(text.substr(text.find('[')));
    benchmark::DoNotOptimize(parsed.size());
  }
  PerRoute(state, static_cast<int>(state.range(0)));
}

void BM_ReadNormalizeFilter(benchmark::State& state) {
  const std::string& text = Listing(static_cast<int>(state.range(0)));
  size_t kept = 0;
  for (auto _ : state) {
    auto array = ExtractJsonArray(text);
    auto routes = DecodeRoutes(*array);
    std::vector<Endpoint> endpoints = Normalize(*routes);
    EnrichAuthRoles(endpoints);
    FilterResult filtered = ApplyFilter(endpoints, "auto", "");
    kept = filtered.endpoints.size();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = static_cast<double>(kept);
  PerRoute(state, static_cast<int>(state.range(0)));
}

void BM_NormalizeFilter(benchmark::State& state) {
  auto routes = DecodeRoutes(*ExtractJsonArray(Listing(static_cast<int>(state.range(0)))));
  for (auto _ : state) {
    std::vector<Endpoint> endpoints = Normalize(*routes);
    FilterResult by_middleware = ApplyFilter(endpoints, "auto", "");
    FilterResult by_prefix = ApplyFilter(endpoints, "prefix", "api");
    benchmark::DoNotOptimize(by_middleware.endpoints.size() + by_prefix.endpoints.size());
  }
  PerRoute(state, static_cast<int>(state.range(0)));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ParseBaseline)->Apply(Sizes);
BENCHMARK(BM_ReadNormalizeFilter)->Apply(Sizes);
BENCHMARK(BM_NormalizeFilter)->Apply(Sizes);

// Prints the runs as usual and keeps their times for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      seconds_[run.benchmark_name()] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  void PrintRatios() const {
    std::printf("\nRatios (same run):\n");
    for (const char* name : {"BM_ReadNormalizeFilter", "BM_NormalizeFilter"}) {
      double base = PerRoute(name, kSizes[0]);
      for (int n : kSizes) {
        if (base > 0) {
          std::printf("  %-24s per route at %5d / at %d routes: %.2f\n", name, n, kSizes[0],
                      PerRoute(name, n) / base);
        }
      }
    }
    for (int n : kSizes) {
      double parse = Seconds("BM_ParseBaseline", n);
      if (parse > 0) {
        std::printf("  read+normalise+filter / JSON parse at %5d routes: %.2f\n", n,
                    Seconds("BM_ReadNormalizeFilter", n) / parse);
      }
    }
  }

 private:
  double Seconds(const std::string& name, int n) const {
    auto it = seconds_.find(name + "/" + std::to_string(n));
    return it == seconds_.end() ? 0 : it->second;
  }
  double PerRoute(const std::string& name, int n) const { return Seconds(name, n) / n; }

  std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace norvale::laravel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  norvale::laravel::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
