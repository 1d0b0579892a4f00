// The exporter's side of the repository's process runner.
#include "command.h"

#include "cmd/execcmd.h"

namespace zel::exporter {

CommandRun runCommand(const std::string &program, const std::vector<std::string> &args,
                      std::chrono::milliseconds limit) {
  zel::cmd::ExecOptions options;
  if (limit.count() > 0) options.timeout = limit;
  zel::cmd::ExecResult result = zel::cmd::ExecCmd({}, program, args, std::nullopt, options);
  CommandRun run;
  run.out = std::move(result.out);
  if (!result.started) {
    run.startError = result.error;
    run.waitError = kNotStarted;
  } else {
    run.waitError = result.error;
  }
  return run;
}

} // namespace zel::exporter
