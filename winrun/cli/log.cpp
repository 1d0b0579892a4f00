// Log lines of winrun, each written with one call so that a line never splits.
#include "log.h"

#include <ctime>
#include <string>
#include <unistd.h>

namespace winrun {
namespace {

// setLogLevel writes it and logEnabled reads it; the enumerators stand in rising severity, so a
// plain >= is enough to compare them.
LogLevel threshold = LogLevel::Warning;

// Indexed by the value of LogLevel, so the order must follow the enum; the assertion below catches
// a differing count, not a swapped pair.
const char *const kLevelNames[] = {"debug", "info", "warning", "error", "fatal"};
static_assert(std::size(kLevelNames) == static_cast<size_t>(LogLevel::Fatal) + 1);

// Unsigned bytes matter here: as a signed char, a UTF-8 byte would be negative and fall under
// 0x20, whereas now it passes unchanged.
void appendQuoted(std::string &line, std::string_view text) {
  line += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\')
      line += {'\\', static_cast<char>(c)};
    else if (c == '\n')
      line += "\\n";
    else if (c == '\t')
      line += "\\t";
    else if (c == '\r')
      line += "\\r";
    else if (c < 0x20 || c == 0x7f)
      line += fmt::format("\\x{:02x}", c);
    else
      line += static_cast<char>(c);
  }
  line += '"';
}

} // namespace

void setLogLevel(LogLevel level) {
  threshold = level;
}

bool logEnabled(LogLevel level) {
  return level >= threshold;
}

void logMessage(LogLevel level, std::string_view message) {
  if (!logEnabled(level)) return;
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line =
      fmt::format("time=\"{}\" level={} msg=", stamp, kLevelNames[static_cast<size_t>(level)]);
  appendQuoted(line, message);
  line += '\n';
  // A write may take only part of the line, so the loop resumes at done; a failed write drops the
  // rest.
  for (size_t done = 0; done < line.size();) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

} // namespace winrun
