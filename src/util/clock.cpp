/*
 * Converts between time points and UTC timestamp text. Split breaks a time point into calendar
 * fields plus whole microseconds, and DateTime and Fraction render the two parts. The two
 * formatters differ only in their separator and zone suffix. ParseDbTime reads fixed-width fields
 * by position, then an optional fraction and zone, and converts back with timegm minus the offset.
 */
#include "util/clock.hpp"

#include <fmt/core.h>

#include <charconv>
#include <ctime>

namespace norvale {

const SystemClock& SystemClock::Instance() {
  // A function-local static is built once, on the first call, and its construction is thread-safe
  // under C++ rules.
  static const SystemClock clock;
  return clock;
}

namespace {

struct Parts {
  std::tm tm{};
  long micros = 0;
};

Parts Split(TimePoint time) {
  using namespace std::chrono;
  auto since = time.time_since_epoch();
  // floor rather than truncation keeps micros non-negative before the epoch: -0.5 s splits into
  // second -1 plus 500000 micros.
  auto secs = floor<seconds>(since);
  Parts parts;
  parts.micros = static_cast<long>(duration_cast<microseconds>(since - secs).count());
  std::time_t t = static_cast<std::time_t>(secs.count());
  // gmtime_r fills tm in UTC without any shared static storage.
  gmtime_r(&t, &parts.tm);
  return parts;
}

std::string Fraction(long micros) {
  // Example: 120000 formats as "120000" and is trimmed to ".12". A zero fraction gives no dot at
  // all.
  if (micros == 0) return "";
  std::string digits = fmt::format("{:06d}", micros);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return "." + digits;
}

std::string DateTime(const std::tm& tm, char separator) {
  return fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, separator, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool ReadInt(std::string_view text, size_t pos, size_t len, int& out) {
  if (pos + len > text.size()) return false;
  auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + pos + len, out);
  // The end pointer must reach the field's end, so a field with any non-digit in it fails.
  return ec == std::errc() && ptr == text.data() + pos + len;
}

}  // namespace

std::string FormatDbTime(TimePoint time) {
  Parts parts = Split(time);
  return DateTime(parts.tm, ' ') + Fraction(parts.micros) + "+00:00";
}

std::string FormatRfc3339(TimePoint time) {
  Parts parts = Split(time);
  return DateTime(parts.tm, 'T') + Fraction(parts.micros) + "Z";
}

std::optional<TimePoint> ParseDbTime(std::string_view text) {
  std::tm tm{};
  int year, month, day, hour, minute, second;
  // Fixed positions: the date is at 0-9, the separator at 10 and the time at 11-18. Anything
  // shorter than 19 characters fails.
  if (text.size() < 19 || !ReadInt(text, 0, 4, year) || text[4] != '-' ||
      !ReadInt(text, 5, 2, month) || text[7] != '-' || !ReadInt(text, 8, 2, day) ||
      (text[10] != ' ' && text[10] != 'T') || !ReadInt(text, 11, 2, hour) || text[13] != ':' ||
      !ReadInt(text, 14, 2, minute) || text[16] != ':' || !ReadInt(text, 17, 2, second)) {
    return std::nullopt;
  }
  size_t pos = 19;
  long micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    // Each digit is worth a tenth of the one before: ".5" adds 500000 and ".123" adds 123000.
    // Digits past the sixth add nothing once scale reaches 0.
    long scale = 100000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      micros += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
  }
  long offset_seconds = 0;
  if (pos < text.size()) {
    char sign = text[pos];
    if (sign == 'Z') {
      ++pos;
    } else if (sign == '+' || sign == '-') {
      int oh, om;
      // ReadInt checks its own bounds, and the size check covers the minutes: "+05:30" needs six
      // characters from pos.
      if (!ReadInt(text, pos + 1, 2, oh) || text.size() < pos + 6 || text[pos + 3] != ':' ||
          !ReadInt(text, pos + 4, 2, om)) {
        return std::nullopt;
      }
      // Example: "+02:00" gives 7200, and subtracting that below turns a local 12:00 into 10:00
      // UTC.
      offset_seconds = (oh * 3600 + om * 60) * (sign == '+' ? 1 : -1);
      pos += 6;
    }
  }
  // Any other zone character or any trailing text leaves pos short of the end, so parsing fails.
  if (pos != text.size()) return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads tm as UTC, where mktime would read it as local time.
  std::time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t - offset_seconds) +
         std::chrono::microseconds(micros);
}

}  // namespace norvale
