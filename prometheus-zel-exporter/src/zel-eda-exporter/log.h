// The exporter's levelled text logger: one line per message on standard error; a fatal
// message ends the process with status 1.
#pragma once

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

namespace zel::exporter {

enum class LogLevel { Info, Warning, Error, Fatal };

// Writes one line with the time and the level; trailing line ends of the message are dropped,
// so messages that carry their own "\n" still take one line.
void logMessage(LogLevel level, std::string_view message);

template <typename... Args> void logInfo(fmt::format_string<Args...> format, Args &&...args) {
  logMessage(LogLevel::Info, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args> void logWarning(fmt::format_string<Args...> format, Args &&...args) {
  logMessage(LogLevel::Warning, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args> void logError(fmt::format_string<Args...> format, Args &&...args) {
  logMessage(LogLevel::Error, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
[[noreturn]] void logFatal(fmt::format_string<Args...> format, Args &&...args) {
  logMessage(LogLevel::Fatal, fmt::format(format, std::forward<Args>(args)...));
  std::_Exit(1);
}

} // namespace zel::exporter
