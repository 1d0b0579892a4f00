// The exporter's side of the repository's process runner.
#include "command.h"

#include "cmd/execcmd.h"
#include "log/logger.h"

#include <cstring>

namespace zel::exporter {

// Runs one command and returns output fit for parsing, or the reason there is none. runCommand
// maps the runner's result onto a CommandRun, refuses output that was cut at the size bound, and
// passes the rest through dropLongLines. That compacts the text in place with a read and a write
// offset: with maxLine 4, "ab\nabcdef\ncd\n" becomes "ab\ncd\n".
void dropLongLines(const std::string &program, std::string &text, size_t maxLine) {
  size_t in = 0, out = 0;
  bool moved = false;
  while (in < text.size()) {
    const void *nl = std::memchr(text.data() + in, '\n', text.size() - in);
    size_t end =
        nl ? static_cast<size_t>(static_cast<const char *>(nl) - text.data()) : text.size();
    size_t len = end - in;
    size_t next = nl ? end + 1 : end;
    if (len > maxLine) {
      zel::logger::Stderr().Info("{}: a line of {} bytes dropped (more than {})", program, len,
                                 maxLine);
      moved = true;
    } else {
      if (moved) std::memmove(text.data() + out, text.data() + in, next - in);
      out += next - in;
    }
    in = next;
  }
  text.resize(out);
}

CommandRun runCommand(const std::string &program, const std::vector<std::string> &args,
                      std::chrono::milliseconds limit, OutputBounds bounds) {
  zel::cmd::ExecOptions options;
  // Left unset for zero or less, since a timeout of 0 is not the same as no limit.
  if (limit.count() > 0) options.timeout = limit;
  options.maxOut = bounds.maxBytes;
  options.maxErr = 0;
  zel::cmd::ExecResult result = zel::cmd::ExecCmd({}, program, args, std::nullopt, options);
  CommandRun run;
  if (!result.started) {
    run.startError = result.error;
    run.waitError = kNotStarted;
    return run;
  }
  // A timed-out command keeps its partial output, so callers must look at waitError or timedOut
  // before trusting out.
  run.waitError = result.error;
  run.timedOut = result.timedOut;
  if (result.outCut) {
    // A listing cut short would be read as a smaller cluster than it is.
    if (run.waitError.empty())
      run.waitError = "output of more than " + std::to_string(bounds.maxBytes) + " bytes";
    return run;
  }
  run.out = std::move(result.out);
  dropLongLines(program, run.out, bounds.maxLine);
  return run;
}

} // namespace zel::exporter
