// Peak resident memory of the updater fetching and checking a release
// archive: the download streams to disk, so its peak must not grow with the
// archive. The server runs in a forked child, so its buffers do not count;
// the peak is read from getrusage after a 1 KiB download (the baseline, in
// the same run) and after the large one. With `minisign` on PATH the archive
// is then signed (prehashed "ED") and verified, and that peak is reported too.
//
// Usage: bench_update_download_memory [bytes]   (default 200 MiB)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "forked_server.hpp"
#include "updater/fetch.hpp"
#include "updater/minisign.hpp"
#include "util/file_io.hpp"

namespace {

using norvale::bench::PeakRssKb;

int Run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  // scripts/run-bench passes benchmark flags to every program: not a size.
  size_t total =
      argc > 1 && argv[1][0] != '-' ? std::strtoull(argv[1], nullptr, 10) : (size_t{200} << 20);
  auto server = norvale::bench::ForkedServer::Start([total](httplib::Server& server) {
    auto serve = [](size_t length) {
      return [length](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(length, "application/zip",
                                 [](size_t offset, size_t want, httplib::DataSink& sink) {
                                   static std::string chunk = [] {
                                     std::string c(1 << 16, '\0');
                                     for (size_t i = 0; i < c.size(); ++i)
                                       c[i] = static_cast<char>((i * 131) ^ (i >> 7));
                                     return c;
                                   }();
                                   (void)offset;
                                   return sink.write(chunk.data(), std::min(want, chunk.size()));
                                 });
      };
    };
    server.Get("/small.zip", serve(1024));
    server.Get("/large.zip", serve(total));
  });
  if (!server) return 1;
  std::string base = server->base_url();
  auto scratch = norvale::ScratchDir::Create("norvale-update-bench-");
  if (!scratch) return 1;

  norvale::updater::TransferLimits limits{.total = std::chrono::minutes(10),
                                          .max_bytes = int64_t{4} << 30};
  int64_t progress_calls = 0;
  auto download = [&](const char* name, const std::string& path, const std::string& file) {
    auto got =
        norvale::updater::DownloadToFile(norvale::Context::Background(), base + path, file, limits,
                                         [&](int64_t, int64_t) { ++progress_calls; });
    long peak = PeakRssKb();
    std::error_code ignored;
    std::printf("%-16s %s, %ju bytes on disk, peak %.1f MB\n", name,
                got ? "ok" : got.error().message.c_str(),
                static_cast<uintmax_t>(std::filesystem::file_size(file, ignored)), peak / 1024.0);
    return peak;
  };
  long baseline = download("1 KiB archive", "/small.zip", *scratch / "small.zip");
  std::string large = *scratch / "large.zip";
  long peak = download("large archive", "/large.zip", large);
  std::printf(
      "download of %zu bytes: peak %.1f MB, %.2fx the 1 KiB baseline of %.1f MB (%ld progress "
      "calls)\n",
      total, peak / 1024.0, static_cast<double>(peak) / static_cast<double>(baseline),
      baseline / 1024.0, static_cast<long>(progress_calls));

  std::string pub = *scratch / "k.pub";
  std::string key = *scratch / "k.key";
  if (Run("minisign -G -W -p '" + pub + "' -s '" + key + "' >/dev/null 2>&1") == 0 &&
      Run("minisign -S -s '" + key + "' -m '" + large + "' >/dev/null 2>&1") == 0) {
    auto public_key = norvale::updater::ParsePublicKey(*norvale::ReadWholeFile(pub));
    auto signature = norvale::ReadWholeFile(large + ".minisig");
    auto verified = norvale::updater::VerifyArchive(*public_key, large, *signature);
    long after = PeakRssKb();
    std::printf(
        "verify (ED, BLAKE2b-512 over the mapped file): %s, peak %.1f MB, %.2fx the baseline\n",
        verified ? "ok" : verified.error().message.c_str(), after / 1024.0,
        static_cast<double>(after) / static_cast<double>(baseline));
  }
  return 0;
}
