// Log lines of the exporter: "time=... level=... msg=...", written with one call each so that
// the lines of concurrent scrapes and of the cron child never interleave.
#include "log.h"

#include <ctime>
#include <unistd.h>

namespace zel::exporter {
namespace {

const char *levelName(LogLevel level) {
  switch (level) {
  case LogLevel::Info:
    return "info";
  case LogLevel::Warning:
    return "warning";
  case LogLevel::Error:
    return "error";
  case LogLevel::Fatal:
    return "fatal";
  }
  return "info";
}

// Messages carry command output and error texts: quotes, backslashes and control characters
// are escaped so one message stays one line.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

} // namespace

void logMessage(LogLevel level, std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.remove_suffix(1);
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string line =
      fmt::format("time=\"{}\" level={} msg={}\n", stamp, levelName(level), quoted(message));
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

} // namespace zel::exporter
