// The gathering steps of a scrape and the one way their commands are run.
#include "steps.h"

#include "collector.h"
#include "command.h"
#include "log/logger.h"

namespace zel::exporter {

// Appends the switch, runs the command, then turns its failures into log lines and the endScrape
// flag. The output is handed back even when the command failed.
StepRun runStep(const ScrapeState &state, const StepCommand &step, const std::string &program,
                std::vector<std::string> args) {
  if (step.takesEstream && state.ownMode() && state.useEstream == 1) args.emplace_back("-f");
  CommandRun run = runCommand(program, args, state.commandLimit);
  StepRun result;
  if (!run.started() && step.logStartFailure) zel::logger::Stderr().Info("{}", run.startError);
  result.out = std::move(run.out);
  if (!run.waitError.empty()) {
    // The format is a member read at run time, which fmt accepts only through fmt::runtime.
    if (step.failFormat) zel::logger::Stderr().Info(fmt::runtime(step.failFormat), run.waitError);
    result.endScrape = step.failureEndsScrape;
  }
  return result;
}

ScrapeSteps defaultScrapeSteps() {
  // userGroupStep follows hostStep and queueStep because it reaches each host's user groups
  // through the users of its queues.
  return ScrapeSteps{hostStep, hostGroupStep, sharedResourceStep, sharedFileSystemStep,
                     jobStep,  queueStep,     userGroupStep,      daemonIssueStep};
}

} // namespace zel::exporter
