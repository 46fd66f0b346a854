/*
 * Runs HTTP GETs through libcurl's easy interface, either collecting the body in memory or
 * streaming it into a file. Both entry points fill a Transfer with a sink and hand it to Perform,
 * which configures the handle and points the write and progress callbacks at that same Transfer.
 * The callbacks enforce the byte limit, the stall limit, cancellation and, for files, the 200-only
 * rule. When a callback stops curl, Perform turns the reason the callbacks recorded into the error
 * it returns.
 */
#include "updater/fetch.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>

#include "util/handle.hpp"

namespace norvale::updater {
namespace {

using CurlHandle = Handle<CURL, curl_easy_cleanup>;

// Runs curl_global_init once per process, whichever thread starts the first transfer, before any
// handle is created.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks share with the transfer's owner. A sink returns false
// to stop the transfer, having set `failure`.
struct Transfer {
  const Context* ctx = nullptr;
  CURL* curl = nullptr;
  int64_t max_bytes = 0;
  int64_t received = 0;
  // Read only while nothing has been received yet, so the status is checked before the first byte
  // reaches the sink.
  bool require_ok = false;  // refuse to take a body of any status but 200
  // Non-zero only when OnWrite refused the body; Perform then returns it as the transfer's status.
  long refused_status = 0;
  std::string failure;
  std::function<bool(const char*, size_t)> sink;
  // Stall detection: curl's low-speed check averages over seconds, so a few
  // early bytes would hide a server that then stops for good.
  std::chrono::milliseconds stall{0};
  // The downloaded count seen at the previous progress callback; -1 makes the first callback count
  // as a change.
  curl_off_t last_now = -1;
  std::chrono::steady_clock::time_point last_change = std::chrono::steady_clock::now();
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  // Returning 0 makes curl end with a write error, so the sink never sees a non-200 body and
  // Perform reports the refused status rather than that error.
  if (t->require_ok && t->received == 0) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      t->refused_status = status;
      return 0;
    }
  }
  if (length == 0) return 0;
  // With max_bytes 1 MiB and 1,048,000 bytes received, a 1,000-byte chunk is refused because
  // 1,049,000 exceeds 1,048,576.
  if (t->received + static_cast<int64_t>(length) > t->max_bytes) {
    t->failure = "response larger than " + std::to_string(t->max_bytes) + " bytes";
    return 0;
  }
  t->received += static_cast<int64_t>(length);
  if (!t->sink(data, length)) return 0;
  return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Cancellation is checked on every progress call, so it takes effect even while no data arrives.
  if (t->ctx->Done()) return 1;
  auto clock = std::chrono::steady_clock::now();
  // Any change in the downloaded count restarts the stall clock; only an unchanged count that
  // lasts longer than `stall` aborts the transfer.
  if (now != t->last_now) {
    t->last_now = now;
    t->last_change = clock;
  } else if (clock - t->last_change > t->stall) {
    t->failure =
        "no data received for " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t->stall).count()) + " s";
    return 1;
  }
  return 0;
}

// Runs the transfer; returns the final status, or the reason it failed.
Result<long> Perform(const std::string& url, const TransferLimits& limits, Transfer& t) {
  GlobalInit();
  // Declared before the handle so that it is destroyed after the handle, which keeps a pointer to
  // it.
  char error_text[CURL_ERROR_SIZE] = {0};  // outlives the handle that writes it
  CurlHandle curl(curl_easy_init());
  if (!curl) return Fail("cannot start a transfer");
  t.curl = curl.get();
  t.max_bytes = limits.max_bytes;
  t.stall = limits.stall;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min<int64_t>(limits.total.count(), 30'000)));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Norvale-Updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Without this, curl never calls OnProgress, so neither stall detection nor cancellation would
  // run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Checked first because a refused body also makes curl report a write error, which would
  // otherwise hide the status.
  if (t.refused_status != 0) return t.refused_status;
  if (code == CURLE_OK) return status;
  // Cancellation outranks a recorded failure; a stall abort also returns this code but leaves the
  // context not done, so it falls through to its message.
  if (code == CURLE_ABORTED_BY_CALLBACK && t.ctx->Done()) return Fail(t.ctx->Err());
  if (!t.failure.empty()) return Fail(t.failure);
  if (code == CURLE_FILESIZE_EXCEEDED)
    return Fail("response larger than " + std::to_string(limits.max_bytes) + " bytes");
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return Fail(std::string("timed out: ") +
                (error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  }
  return Fail(error_text[0] != '\0' ? std::string(error_text)
                                    : std::string(curl_easy_strerror(code)));
}

}  // namespace

Result<Fetched> FetchToMemory(const Context& ctx, const std::string& url,
                              const TransferLimits& limits) {
  Fetched fetched;
  Transfer t;
  t.ctx = &ctx;
  t.sink = [&fetched](const char* data, size_t length) {
    fetched.body.append(data, length);
    return true;
  };
  fetched.status = TRY(Perform(url, limits, t));
  return fetched;
}

Status DownloadToFile(const Context& ctx, const std::string& url, const std::string& path,
                      const TransferLimits& limits, const ProgressFn& progress) {
  // O_NOFOLLOW refuses a symlink planted at `path`; the file is owner-only from the moment it is
  // created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("create " + path + ": " + std::strerror(errno));
  Transfer t;
  t.ctx = &ctx;
  t.require_ok = true;
  t.sink = [&](const char* data, size_t length) {
    while (length > 0) {
      ssize_t n = ::write(fd, data, length);
      // An interrupted write is retried with the same pointer and length, so no byte is lost or
      // written twice.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        t.failure = "write " + path + ": " + std::strerror(errno);
        return false;
      }
      data += n;
      length -= static_cast<size_t>(n);
    }
    if (progress) {
      curl_off_t total = -1;
      // Any failure of the query is reported to the progress callback as an unknown length (-1).
      if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) != CURLE_OK)
        total = -1;
      progress(t.received, total < 0 ? -1 : static_cast<int64_t>(total));
    }
    return true;
  };
  Result<long> status = Perform(url, limits, t);
  // A close error is reported only when the transfer itself succeeded and no write failure was
  // recorded, so it never masks the first cause.
  if (::close(fd) != 0 && status && t.failure.empty()) {
    return Fail("write " + path + ": " + std::strerror(errno));
  }
  if (!status) return std::unexpected(status.error());
  if (*status != 200) return Fail("http " + std::to_string(*status));
  return Ok();
}

}  // namespace norvale::updater
