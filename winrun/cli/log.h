// winrun's levelled text logger on standard error: "time=... level=... msg=..." lines, written
// from the warning level up unless the command raises it to debug; fatal ends with status 1.
#pragma once

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

namespace winrun {

enum class LogLevel { Debug, Info, Warning, Error, Fatal };

// The lowest level written; the program starts at Warning.
void setLogLevel(LogLevel level);
bool logEnabled(LogLevel level);

// One line with the local time (year-month-day hours:minutes:seconds), the level and the
// message quoted so that it stays one line.
void logMessage(LogLevel level, std::string_view message);

template <typename... Args> void logDebug(fmt::format_string<Args...> format, Args &&...args) {
  if (logEnabled(LogLevel::Debug))
    logMessage(LogLevel::Debug, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args> void logError(fmt::format_string<Args...> format, Args &&...args) {
  logMessage(LogLevel::Error, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
[[noreturn]] void logFatal(fmt::format_string<Args...> format, Args &&...args) {
  logMessage(LogLevel::Fatal, fmt::format(format, std::forward<Args>(args)...));
  std::exit(1);
}

} // namespace winrun
