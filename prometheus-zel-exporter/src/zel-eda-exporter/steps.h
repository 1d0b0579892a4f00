// Running the command of a gathering step: the estream switch and what each kind of failure
// does to the scrape.
#pragma once

#include "state.h"

#include <string>
#include <string_view>
#include <vector>

namespace zel::exporter {

struct StepCommand {
  // Logged with the error when the command fails or never started; nullptr: not logged.
  const char *failFormat;
  bool logStartFailure;   // a start failure is logged with its own text first
  bool failureEndsScrape; // a failed command ends the scrape without any sample
  bool takesEstream;      // own mode with the estream switch on appends "-f"
};

inline constexpr StepCommand kHostGroupCommand{"vmgroup failed: {}", true, false, true};
inline constexpr StepCommand kSharedResourceCommand{nullptr, false, false, true};
inline constexpr StepCommand kFileSystemCommand{nullptr, true, false, false};
inline constexpr StepCommand kJobCommand{nullptr, true, false, true};
inline constexpr StepCommand kQueueCommand{"bqueues failed: {}", true, true, true};
inline constexpr StepCommand kUserGroupCommand{"vugroup failed: {}", true, false, false};

struct StepRun {
  std::string out;        // what the command printed; empty when it never started
  bool endScrape = false; // the scrape ends here without any sample
};

// Runs program with args under the scrape's time limit and applies the step's failure rules.
StepRun runStep(const ScrapeState &state, const StepCommand &step, const std::string &program,
                std::vector<std::string> args);

struct HostInfo;

// The folding of each step's listing into the scrape's records, apart from running commands.
// Hosts: the host records and the cluster sums.
void foldHosts(ScrapeState &state, const std::vector<HostInfo> &hosts);
// The host group listing (own mode), up to its first empty line.
void foldHostGroups(ScrapeState &state, std::string_view listing);
// The shared resource listing.
void foldSharedResources(ScrapeState &state, std::string_view listing);
// The file system listing with types: NFS and GPFS file systems only.
void foldSharedFileSystems(ScrapeState &state, std::string_view listing);

// The job listing of the scrape's mode: queue slots, aggregates, pending reasons, job counts
// and the running jobs' records (own mode).
void foldJobs(ScrapeState &state, std::string_view listing);
// The queue listing of the scrape's mode: limits, free capacity and users of each queue.
void foldQueues(ScrapeState &state, std::string_view listing);
// The user group listing, then each host's user groups through the users of its queues.
void foldUserGroups(ScrapeState &state, std::string_view listing);

// The steps that run the commands and fold their output.
bool hostStep(ScrapeState &state);
bool hostGroupStep(ScrapeState &state);
bool sharedResourceStep(ScrapeState &state);
bool sharedFileSystemStep(ScrapeState &state);
bool jobStep(ScrapeState &state);
bool queueStep(ScrapeState &state);
bool userGroupStep(ScrapeState &state);
bool daemonIssueStep(ScrapeState &state);

} // namespace zel::exporter
