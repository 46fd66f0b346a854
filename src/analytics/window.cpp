/*
 * Defines day arithmetic for the metrics with std::chrono calendar types in UTC. It covers windows
 * of whole days ending with today's date, the list of those days, and the year-month-day key and
 * its parser. It also extracts the path of a stored request URL.
 */
#include "analytics/window.hpp"

#include <fmt/core.h>

#include <charconv>

namespace norvale::analytics {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Positive counts pass through unchanged.
int WindowDays(int count) { return count <= 0 ? 7 : count; }

std::string DayKey(TimePoint time) {
  year_month_day date{floor<days>(time)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

TimePoint StartOfDay(TimePoint time) { return TimePoint(floor<days>(time)); }

TimePoint WindowStart(TimePoint now, int count) {
  // For example, a `now` at 15:00 UTC with 7 days gives 00:00 of that date minus 6 days: seven
  // dates including today.
  return StartOfDay(now) - days(WindowDays(count) - 1);
}

std::vector<TimePoint> WindowDayList(TimePoint now, int count) {
  int n = WindowDays(count);
  std::vector<TimePoint> list;
  list.reserve(n);
  TimePoint day = WindowStart(now, count);
  // The list is built from the same WindowStart, so its first entry always equals the start the
  // queries use.
  for (int i = 0; i < n; ++i, day += days(1)) list.push_back(day);
  return list;
}

std::optional<TimePoint> ParseDayKey(std::string_view text) {
  // Only the first ten characters are read; anything after them, such as a time part, is ignored.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t at, size_t length) -> std::optional<int> {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + length, value);
    if (ec != std::errc() || end != text.data() + at + length) return std::nullopt;
    return value;
  };
  auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  year_month_day date{std::chrono::year(*y), std::chrono::month(*m), std::chrono::day(*d)};
  // ok() rejects calendar nonsense such as month 13, or day 31 in a 30-day month.
  if (!date.ok()) return std::nullopt;
  return TimePoint(sys_days(date));
}

std::string RequestPath(std::string_view url) {
  // The first "//" with at least one character after it.
  size_t slashes = url.find("//");
  while (slashes != std::string_view::npos && slashes + 2 >= url.size()) {
    slashes = url.find("//", slashes + 1);
  }
  if (slashes == std::string_view::npos) return std::string(url);
  size_t path = url.find('/', slashes + 2);
  if (path == std::string_view::npos) return "/";
  return std::string(url.substr(path));
}

}  // namespace norvale::analytics
