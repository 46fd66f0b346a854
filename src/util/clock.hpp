// Timestamps as the database stores them: UTC text that sorts in time order,
// "YYYY-MM-DD HH:MM:SS[.ffffff]+00:00" with trailing fraction zeros dropped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

using TimePoint = std::chrono::system_clock::time_point;

// Seam for tests that need a fixed or advancing time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  // The process's one system clock: the default of every constructor that
  // takes a clock; the composition root passes its own explicitly.
  static const SystemClock& Instance();
};

// Text form stored in DATETIME/TIMESTAMP columns (microsecond precision).
std::string FormatDbTime(TimePoint time);
// Parses the stored form (also accepts "T" for the blank, a "Z" zone, and no
// fraction); empty when the text is not a timestamp.
std::optional<TimePoint> ParseDbTime(std::string_view text);
// RFC 3339 in UTC with a "Z", fraction kept when present: the form that
// crosses to the user interface.
std::string FormatRfc3339(TimePoint time);

}  // namespace norvale
