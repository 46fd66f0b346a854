// HTTP GETs of the updater, over libcurl: small bodies kept in memory (the
// manifest) and large ones streamed to a file (the archive, its signature).
// Only http and https are followed, redirects included; a transfer that
// moves no byte for `stall` is abandoned; the context cancels it.
//
// Thread-safety: each call owns its transfer; any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "util/context.hpp"
#include "util/result.hpp"

namespace norvale::updater {

struct TransferLimits {
  std::chrono::milliseconds total{30'000};  // the whole transfer
  std::chrono::seconds stall{30};           // no byte for this long: abandoned
  int64_t max_bytes = 1 << 20;              // a longer body fails the transfer
};

// Called after each chunk written: bytes so far, and the announced length
// (-1 when the server gave none).
using ProgressFn = std::function<void(int64_t downloaded, int64_t total)>;

// A body that came back whole with status 200.
struct Fetched {
  long status = 0;
  std::string body;
};

// One GET kept in memory. Errors: the transport's description (curl's text),
// "response larger than N bytes", or the context's error. Any status is a
// value: the caller decides what it means.
Result<Fetched> FetchToMemory(const Context& ctx, const std::string& url,
                              const TransferLimits& limits);

// One GET streamed into `path` (created or truncated, mode 0600), in chunks
// of up to 64 KiB. Errors: "http %d" for a status other than 200 (nothing is
// written), the transport's description, "response larger than N bytes", a
// write error, or the context's error. On an error the file may hold part of
// the body: the caller removes it.
Status DownloadToFile(const Context& ctx, const std::string& url, const std::string& path,
                      const TransferLimits& limits, const ProgressFn& progress);

}  // namespace norvale::updater
