// Peak resident memory of the HTTP client receiving hostile responses: a
// 1 GB body and a gzip bomb (1 GB of zeros, about 1 MB on the wire). The
// server runs in a forked child, so its buffers do not count; the client's
// peak is read from getrusage before and after each exchange. The baseline
// is the peak after a small response in the same run.
//
// Usage: bench_response_memory large|bomb [bytes]   (default 1 GiB); one
// kind per run, since a process's peak never goes down.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "forked_server.hpp"
#include "httpclient/client.hpp"

namespace {

long PeakMb() { return norvale::bench::PeakRssKb() / 1024; }

std::string GzipOfZeros(size_t total) {
  std::string out;
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0');
  std::string buffer(1 << 16, '\0');
  for (size_t done = 0; done < total; done += zeros.size()) {
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    int flush = done + zeros.size() >= total ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind = argc > 1 ? argv[1] : "large";
  size_t total = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : (size_t{1} << 30);
  auto server = norvale::bench::ForkedServer::Start([total](httplib::Server& server) {
    // Made in the child only, and kept by the handler that sends it.
    auto bomb = std::make_shared<const std::string>(GzipOfZeros(total));
    server.Get("/small", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    server.Get("/large", [total](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(total, "application/octet-stream",
                               [](size_t, size_t length, httplib::DataSink& sink) {
                                 static const std::string chunk(1 << 16, 'x');
                                 return sink.write(chunk.data(), std::min(length, chunk.size()));
                               });
    });
    server.Get("/bomb", [bomb](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(*bomb, "application/json");
    });
  });
  if (!server) return 1;
  std::string base = server->base_url();

  norvale::httpclient::Client client;
  auto fetch = [&](const char* name, const std::string& path) {
    auto response = client.Send(norvale::Context::Background(),
                                {.url = base + path, .timeout = std::chrono::minutes(5)});
    long peak = PeakMb();
    if (!response) {
      std::printf("%-22s error: %s  peak %ld MB\n", name, response.error().message.c_str(), peak);
    } else {
      std::printf("%-22s status %d, kept %zu bytes, truncated %s, peak %ld MB\n", name,
                  response->status, response->body.size(), response->body_truncated ? "yes" : "no",
                  peak);
    }
    return peak;
  };
  long baseline = fetch("small response", "/small");
  long peak = kind == "bomb" ? fetch("gzip bomb", "/bomb") : fetch("large response", "/large");
  std::printf("%s of %zu bytes: peak %ld MB, %.1fx the small-response baseline of %ld MB\n",
              kind.c_str(), total, peak, static_cast<double>(peak) / static_cast<double>(baseline),
              baseline);
  return 0;
}
