// ImportHAR of a large recording against the bare parse of the same file
// with nlohmann-json (the baseline): time and peak memory of each, measured
// in a child process of its own so that one reading's memory does not hide
// the other's. Both start from the HAR text in memory, as the operation
// receives it.
//
//   bench_har_import [MEGABYTES=50] [RUNS=3]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "curl_har/har.hpp"
#include "util/json.hpp"

namespace {

// A recording of many requests, shaped like a browser's: request headers,
// some query strings and JSON bodies, and response bodies as the bulk.
void WriteHar(const std::string& path, size_t megabytes) {
  std::ofstream out(path, std::ios::binary);
  out << R"({"log":{"version":"1.2","creator":{"name":"bench","version":"1"},"pages":[],"entries":[)";
  const std::string text(3000, 'r');
  size_t written = 0;
  for (int i = 0; written < megabytes * 1024 * 1024; ++i) {
    std::ostringstream e;
    if (i) e << ',';
    e << R"({"startedDateTime":"2026-12-15T10:00:00.)" << (i % 1000)
      << R"(Z","time":12.5,"request":{"method":")" << (i % 3 ? "GET" : "POST")
      << R"(","url":"http://127.0.0.1:8000/api/items/)" << i
      << R"(?page=2&sort=name","httpVersion":"HTTP/1.1","headers":[)"
      << R"({"name":"Accept","value":"application/json"},{"name":"Accept-Language","value":"en-US,en;q=0.9"},)"
      << R"({"name":"Host","value":"127.0.0.1:8000"},{"name":"User-Agent","value":"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0.0.0"},)"
      << R"({"name":"Authorization","value":"Bearer 1|abcdefghijklmnopqrstuvwxyz0123456789"}],)"
      << R"("queryString":[{"name":"page","value":"2"},{"name":"sort","value":"name"}],"cookies":[],"headersSize":-1,"bodySize":0)";
    if (i % 3 == 0) {
      e << R"(,"postData":{"mimeType":"application/json","text":"{\"name\":\"Ada\",\"email\":\"ada@example.test\",\"n\":)"
        << i << R"(}"})";
    }
    e << R"(},"response":{"status":200,"statusText":"OK","httpVersion":"HTTP/1.1","headers":[{"name":"Content-Type","value":"application/json"}],)"
      << R"("cookies":[],"content":{"size":3000,"mimeType":"application/json","text":")" << text
      << R"("},"redirectURL":"","headersSize":-1,"bodySize":3000},"cache":{},"timings":{"send":0.1,"wait":10.2,"receive":2.2}})";
    std::string s = e.str();
    out << s;
    written += s.size();
  }
  out << "]}}";
}

struct Measure {
  double ms = 0;
  long peak_kb = 0;
  long base_kb = 0;
  size_t entries = 0;
};

// Runs `prepare` and then `work` in a child; reports the time of `work` and
// the peak resident memory of the whole child.
Measure InChild(const std::function<void()>& prepare, const std::function<size_t()>& work) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    Measure m;
    m.base_kb = u.ru_maxrss;
    prepare();
    auto start = std::chrono::steady_clock::now();
    m.entries = work();
    m.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &u);
    m.peak_kb = u.ru_maxrss;
    if (write(fds[1], &m, sizeof m) != sizeof m) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Measure m;
  if (read(fds[0], &m, sizeof m) != sizeof m) std::abort();
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return m;
}

// The whole file in a string of exactly its size.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string text(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  char dir[] = "/tmp/norvale-har-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string path = std::string(dir) + "/big.har";
  WriteHar(path, megabytes);
  double file_mb = static_cast<double>(ReadAll(path).size()) / (1024 * 1024);

  std::string text;  // filled in each child, never in this process
  auto read_text = [&] { text = ReadAll(path); };
  auto best = [&](const std::function<size_t()>& work) {
    Measure best_run;
    for (int r = 0; r < runs; ++r) {
      Measure m = InChild(read_text, work);
      if (r == 0 || m.ms < best_run.ms) best_run = m;
    }
    return best_run;
  };
  // Reading the file into memory is the common start of both, so it is
  // timed by neither: each child reads first, then the clock runs.
  auto bare = best([&] {
    norvale::Json doc = norvale::Json::parse(text);
    return doc["log"]["entries"].size();
  });
  auto read_only = best([&] { return text.size(); });
  auto import = best([&] {
    auto entries = norvale::curl_har::ParseHAR(text);
    return entries ? entries->size() : 0;
  });

  std::printf("HAR file: %.1f MB, %zu entries\n", file_mb, import.entries);
  std::printf("%-24s %10s %14s %12s\n", "", "time ms", "peak RSS MB", "x file size");
  auto row = [&](const char* name, const Measure& m) {
    double peak_mb = static_cast<double>(m.peak_kb) / 1024;
    std::printf("%-24s %10.0f %14.1f %12.2f\n", name, m.ms, peak_mb, peak_mb / file_mb);
  };
  row("reading the text only", read_only);
  row("nlohmann::json::parse", bare);
  row("ImportHAR (ParseHAR)", import);
  std::printf("ratio ImportHAR / bare parse: time %.2f, peak memory %.2f\n", import.ms / bare.ms,
              static_cast<double>(import.peak_kb) / static_cast<double>(bare.peak_kb));
  std::remove(path.c_str());
  rmdir(dir);
  return 0;
}
