// Days, windows and paths as the metrics define them. Days are UTC calendar
// days whatever the user's time zone: a request sent at 23:30 in New York
// belongs to the next day's key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"

namespace norvale::analytics {

// A day count of 0 or less means a week.
int WindowDays(int days);
// "YYYY-MM-DD" of the instant's UTC date.
std::string DayKey(TimePoint time);
// 00:00 UTC of the instant's date.
TimePoint StartOfDay(TimePoint time);
// 00:00 UTC of the day WindowDays(days) - 1 days before `now`'s UTC date.
TimePoint WindowStart(TimePoint now, int days);
// The window's days at 00:00 UTC, oldest first, today last.
std::vector<TimePoint> WindowDayList(TimePoint now, int days);
// The date of a "YYYY-MM-DD..." text at 00:00 UTC; nullopt when it is not
// a date.
std::optional<TimePoint> ParseDayKey(std::string_view text);

// The path of a history URL: from the first "/" after the first "//" that
// has something after it, query included; "/" when no "/" follows; a text
// without such "//" is its own path.
std::string RequestPath(std::string_view url);

}  // namespace norvale::analytics
