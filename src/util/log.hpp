// The process log: standard error, one line per event, prefixed with the
// local date and time ("YYYY/MM/DD HH:MM:SS "). No levels; the user never
// reads it, so it must never carry a secret. Safe from any thread.
#pragma once

#include <fmt/core.h>

#include <string_view>

namespace norvale {

void LogLine(std::string_view text);

template <class... Args>
void Log(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace norvale
