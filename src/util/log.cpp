/*
 * Writes one timestamped line per call to standard error, serialised by a function-local mutex.
 */
#include "util/log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace norvale {

void LogLine(std::string_view text) {
  static std::mutex mutex;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  // The stamp is formatted before the lock is taken, so the lock covers only the write and the
  // flush.
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "%s %.*s\n", stamp, static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

}  // namespace norvale
