// Project archives and database backups against a plain copy of the same
// bytes measured in the same run: export and import of a project with 2,000
// endpoints and 5,000 history rows, and backup of a 200 MB database, plain
// and sealed. Sealed runs are also shown beside one key derivation alone.
// The goal is at most 3 × the copy plus one key derivation.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>

#include "exchange/archive/archive.hpp"
#include "exchange/archive/service.hpp"
#include "storage/storage.hpp"
#include "util/file_io.hpp"

namespace norvale {
namespace {
namespace fs = std::filesystem;

// One timestamp for every created_at, updated_at and scanned_at column the fixture writes.
constexpr const char* kT = "2026-01-01 00:00:00+00:00";

// Built once through Shared: fills both databases, exports the archive that the import benchmark
// reads, and times each baseline copy and one key derivation before any benchmark loop starts.
struct Fixture {
  ScratchDir dir = std::move(*ScratchDir::Create("norvale-bench-archive-"));
  std::string project_db = dir / "project.db";
  std::string big_db = dir / "big.db";
  std::string archive = dir / "project.norvale";
  // Baselines in milliseconds, each measured once in the constructor.
  double copy_archive_ms = 0, copy_project_db_ms = 0, copy_big_ms = 0, derive_ms = 0;

  Fixture() {
    // 2,000 endpoints with 300-byte schemas and 5,000 history rows with 600-byte bodies.
    Fill(project_db, 2000, 5000, 600);
    // 200 MB: history rows of about 40 kB each.
    Fill(big_db, 100, 5000, 40 << 10);
    archive::ExportOptions options;
    options.include_history = true;
    (void)archive::Export(project_db, "p", archive, options);
    copy_archive_ms = TimeCopy(archive);
    copy_project_db_ms = TimeCopy(project_db);
    copy_big_ms = TimeCopy(big_db);
    auto start = std::chrono::steady_clock::now();
    unsigned char key[32];
    // PBKDF2 with HMAC-SHA256, 100,000 iterations and a 32-byte output; the elapsed time becomes
    // derive_ms, the cost of one derivation.
    PKCS5_PBKDF2_HMAC("passphrase", 10, reinterpret_cast<const unsigned char*>("0123456789abcdef"),
                      16, 100000, EVP_sha256(), 32, key);
    derive_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  // Results are discarded, and every insert runs inside one transaction that is committed before
  // the database is closed.
  static void Fill(const std::string& path, int endpoints, int history, size_t body_size) {
    Storage storage("bench");
    (void)storage.Open(path);
    (void)storage.Migrate();
    Database& db = storage.db();
    {
      auto tx = db.Begin();
      (void)db.Execute(
          "INSERT INTO projects (id, name, path, framework, created_at, updated_at) VALUES "
          "('p', 'Bench', '/srv/bench', 'laravel', ?, ?)",
          kT, kT);
      for (int i = 0; i < endpoints; ++i) {
        (void)db.Execute(
            "INSERT INTO endpoints (id, project_id, method, path, request_schema, scanned_at, "
            "created_at, "
            "updated_at) VALUES (?, 'p', 'POST', ?, ?, ?, ?, ?)",
            "p#" + std::to_string(i), "/api/items/" + std::to_string(i), std::string(300, 's'), kT,
            kT, kT);
      }
      std::string body(body_size, 'b');
      for (int i = 0; i < history; ++i) {
        (void)db.Execute(
            "INSERT INTO request_history (id, project_id, method, url, request_headers, "
            "response_body, "
            "created_at) VALUES (?, 'p', 'GET', '/api/items', ?, ?, ?)",
            "h" + std::to_string(i), R"({"Authorization":["Bearer x"],"Accept":["*/*"]})", body,
            kT);
      }
      (void)tx->Commit();
    }
    (void)storage.Close();
  }

  // Copies to a ".copy" sibling and deletes it afterwards, so only the source files stay in the
  // scratch folder.
  double TimeCopy(const std::string& path) {
    std::string to = path + ".copy";
    auto start = std::chrono::steady_clock::now();
    (void)ReplaceFileWithCopy(path, to);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fs::remove(to);
    return ms;
  }
};

// A function-local static, so the fixture is built on the first call, before the caller's timed
// loop.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Reports the mean time per run and its ratio to the baseline copy; sealed
// runs also against the copy plus one key derivation.
void Report(benchmark::State& state, double total_ms, double copy_ms, bool sealed) {
  // For example, 3 runs totalling 300 ms give 100 ms per run; against a 25 ms copy that is x_copy
  // 4.0, and with a 50 ms derivation x_copy_plus_derive is 100 / 75 = 1.33.
  double per_run = total_ms / static_cast<double>(state.iterations());
  state.counters["copy_ms"] = copy_ms;
  state.counters["x_copy"] = per_run / copy_ms;
  if (sealed) {
    state.counters["derive_ms"] = Shared().derive_ms;
    state.counters["x_copy_plus_derive"] = per_run / (copy_ms + Shared().derive_ms);
  }
}

// Times each call of body with steady_clock and returns the sum in milliseconds, which the caller
// passes to Report.
template <class F>
double TimeLoop(benchmark::State& state, F&& body) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    body();
    total +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    state.ResumeTiming();
  }
  return total;
}

void BM_ExportProject(benchmark::State& state) {
  Fixture& f = Shared();
  // Arg 0 exports plainly, Arg 1 sealed with a passphrase.
  bool sealed = state.range(0) != 0;
  archive::ExportOptions options;
  options.include_history = true;
  if (sealed) options.passphrase = "passphrase";
  std::string out = f.dir / "out.norvale";
  double total = TimeLoop(state, [&] { (void)archive::Export(f.project_db, "p", out, options); });
  // The archive holds the database once more: compare with copying the
  // project's database file.
  Report(state, total, f.copy_project_db_ms, sealed);
}
BENCHMARK(BM_ExportProject)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_ImportProject(benchmark::State& state) {
  Fixture& f = Shared();
  double total = 0;
  // Each iteration recreates an empty migrated target with the timer paused, so every import
  // writes into a fresh database.
  for (auto _ : state) {
    state.PauseTiming();
    std::string target = f.dir / "target.db";
    fs::remove(target);
    {
      Storage storage("bench");
      (void)storage.Open(target);
      (void)storage.Migrate();
      (void)storage.Close();
    }
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    auto imported = archive::Import(f.archive, target, {});
    total +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!imported) state.SkipWithError(imported.error().message.c_str());
  }
  // An import reads the archive and writes a project database, so its baseline is both copy times
  // added together.
  Report(state, total, f.copy_archive_ms + f.copy_project_db_ms, false);
}
BENCHMARK(BM_ImportProject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BackupDatabase(benchmark::State& state) {
  Fixture& f = Shared();
  bool sealed = state.range(0) != 0;
  Storage storage("bench");
  (void)storage.Open(f.big_db);
  SystemClock clock;
  // Only the storage and the clock are supplied; the other three slots are null.
  archive::Service service({storage, nullptr, clock, nullptr, nullptr});
  std::string out = f.dir / "backup.norvale-db";
  double total =
      TimeLoop(state, [&] { (void)service.BackupToFile(out, sealed ? "passphrase" : ""); });
  Report(state, total, f.copy_big_ms, sealed);
  (void)storage.Close();
}
BENCHMARK(BM_BackupDatabase)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
}  // namespace norvale

// The default main prints only the usual table; the ratios appear as each run's counters.
BENCHMARK_MAIN();
