// What the request pipeline costs on top of the HTTP exchange itself: the
// same GET against a loopback server, sent by a bare reused libcurl handle
// (the baseline), by the HTTP client, and by ExecuteRequest (variables,
// authentication lookup, history write and trim). Reported as ratios to
// the baseline and as the time each layer adds per request.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "app/app.hpp"
#include "domain/history.hpp"
#include "requests/service.hpp"
#include "scanning/service.hpp"
#include "storage/storage.hpp"
#include "support/local_http_server.hpp"

namespace norvale {
namespace {

using testing::LocalHttpServer;

// The run's configuration folder (so the database is a fresh one) and the
// vault's key file, removed at the end.
struct ScratchConfig {
  std::string path;
  ScratchConfig() {
    char pattern[] = "/tmp/norvale-bench-XXXXXX";
    path = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    ::setenv("NORVALE_KEY_FILE", (path + "/vault.key").c_str(), 1);
  }
  ~ScratchConfig() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

constexpr const char* kBody = R"({"data":{"id":42,"name":"Ada","email":"ada@example.test"}})";

// One server and one App for every benchmark of the run.
struct Setup {
  LocalHttpServer server{[](httplib::Server& s) {
    s.Get(R"(/items/(\d+))", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBody, "application/json");
    });
  }};
  ScratchConfig config;
  std::unique_ptr<App> app;
  std::string project_id;

  Setup() {
    auto made = App::New();
    if (!made) {
      std::fprintf(stderr, "app: %s\n", made.error().message.c_str());
      std::abort();
    }
    app = std::move(*made);
    auto project = app->scanning().SaveProject(ProjectInput{.name = "Bench",
                                                            .path = config.path + "/bench",
                                                            .framework = "laravel",
                                                            .base_url = server.Url("/")});
    if (!project) std::abort();
    project_id = project->id;
    auto env =
        app->requests().SaveEnvironment({.project_id = project_id,
                                         .name = "Local",
                                         .vars = VariableMap{{"id", "42"}, {"token", "abc"}}});
    if (!env || !*env || !app->requests().SetActiveEnvironment(project_id, (*env)->id))
      std::abort();
    // A project in use has a full history: each request then also trims the
    // oldest entry.
    Database& db = app->storage().db();
    auto tx = db.Begin();
    for (int i = 0; i < kHistoryKeep; ++i) {
      if (!db.Execute(
              "INSERT INTO request_history (id, project_id, method, url, response_status, "
              "response_body, created_at) VALUES (?, ?, 'GET', ?, 200, ?, ?)",
              "old-" + std::to_string(i), project_id, server.Url("/items/42"), kBody,
              fmt::format("2026-01-01 {:02}:{:02}:{:02}+00:00", i / 3600, i / 60 % 60, i % 60))) {
        std::abort();
      }
    }
    if (!tx || !tx->Commit()) std::abort();
  }
  ~Setup() { app->Shutdown(); }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_BareCurl(benchmark::State& state) {
  std::string url = Shared().server.Url("/items/42");
  CURL* curl = curl_easy_init();
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  headers = curl_slist_append(headers, "X-Trace: abc");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(curl) != CURLE_OK || body != kBody)
      state.SkipWithError("bare request failed");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

void BM_ClientSend(benchmark::State& state) {
  const httpclient::Client& client = Shared().app->http();
  httpclient::Request request{
      .method = "GET", .url = Shared().server.Url("/items/42"), .headers = {{"X-Trace", "abc"}}};
  for (auto _ : state) {
    auto response = client.Send(Context::Background(), request);
    if (!response || response->body != kBody) state.SkipWithError("client request failed");
  }
}

void BM_ExecuteRequest(benchmark::State& state) {
  ExecuteRequestInput input{
      .project_id = Shared().project_id,
      .method = "GET",
      .path = "/items/{{id}}",
      .headers = std::map<std::string, std::string>{{"X-Trace", "{{token}}"}}};
  for (auto _ : state) {
    auto response = Shared().app->requests().ExecuteRequest(input);
    if (!response || response->body != kBody) state.SkipWithError("pipeline request failed");
  }
}

BENCHMARK(BM_BareCurl)->UseRealTime();
BENCHMARK(BM_ClientSend)->UseRealTime();
BENCHMARK(BM_ExecuteRequest)->UseRealTime();

// Prints the usual table, then the ratios against the bare request.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        real_ns_[run.benchmark_name()] = run.GetAdjustedRealTime();
        cpu_ns_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // CPU time is reported beside real time: on a busy machine the wall
    // clock also measures other processes, and a durable commit waits for
    // the disk.
    const std::string base = "BM_BareCurl/real_time";
    if (real_ns_[base] <= 0 || cpu_ns_[base] <= 0) return;
    for (const char* name : {"BM_ClientSend/real_time", "BM_ExecuteRequest/real_time"}) {
      if (real_ns_[name] <= 0) continue;
      std::printf("%-28s real %.2fx bare libcurl (%+.0f us), cpu %.2fx (%+.0f us) per request\n",
                  name, real_ns_[name] / real_ns_[base], (real_ns_[name] - real_ns_[base]) / 1000.0,
                  cpu_ns_[name] / cpu_ns_[base], (cpu_ns_[name] - cpu_ns_[base]) / 1000.0);
    }
  }

 private:
  std::map<std::string, double> real_ns_;
  std::map<std::string, double> cpu_ns_;
};

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  norvale::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
