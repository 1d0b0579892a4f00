// The state of one scrape: the mode, the configuration and the records that the gathering
// steps fill and the emission reads. Created empty for each scrape and dropped at its end.
#pragma once

#include "config.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace zel::exporter {

struct ClusterMetrics {
  double maxslots = 0, nrun = 0, nused = 0, nresv = 0, nunavail = 0, nclosed = 0, maxmemgb = 0,
         usedmemgb = 0, ut = 0, maxgpus = 0, usedgpus = 0, gut = 0, gmut = 0;
};

struct GPUMetrics {
  double gut = 0, gmut = 0;
};

struct HostMetrics {
  double maxslots = 0, nrun = 0, nused = 0, nresv = 0, maxmemgb = 0, usedmemgb = 0, r15s = 0,
         r1m = 0, r15m = 0, maxswapgb = 0, usedswapgb = 0, maxtmpgb = 0, usedtmpgb = 0, cpuut = 0,
         iokbps = 0, pg = 0, uptime = 0, ncpus = 0;
  std::string status, model, hgroups, queues;
  std::vector<std::string> ugroups;
  double maxgpus = 0, usedgpus = 0;
  std::vector<GPUMetrics> gpumetrics;
  double gut = 0, gmut = 0;
};

struct HostGroupMetrics {
  double maxslots = 0, usedslots = 0, maxmemgb = 0, usedmemgb = 0, ut = 0, maxgpus = 0, gut = 0,
         gmut = 0;
};

struct NFSMetrics {
  std::string name; // the mount point
  double max = 0, used = 0;
};

struct SRMetrics {
  double max = 0, used = 0;
};

struct QueueMetrics {
  double maxslots = 0, run = 0, pend = 0, susp = 0, pjobs = 0, usedslots = 0, maxavailmemgb = 0,
         usedmemgb = 0, ut = 0;
  std::string status, users;
  double maxgpus = 0, usedgpus = 0, gut = 0, gmut = 0;
};

// One aggregate of jobs by user, user group or project and pending reason.
struct JobAggregate {
  double run = 0, pend = 0, susp = 0, ut = 0, avgmemgb = 0;
  std::string name; // the user, user group or project
  std::string preason;
  double activejobs = 0, usedgpus = 0, gut = 0, gmut = 0;
};
using UserMetrics = JobAggregate;
using UGMetrics = JobAggregate;
using AppMetrics = JobAggregate;

struct JobMetrics {
  double cpusec = 0, cpuut = 0, memgb = 0, swapgb = 0, nthreads = 0, iokbps = 0, runtime = 0,
         reqmemgb = 0;
  std::string nslots, user;
  double gut = 0, gmut = 0, usedgpus = 0;
};

struct PendJobs {
  double pend = 0;
  std::string preason;
};

struct DaemonIssue {
  std::string host, daemon;
};

struct ScrapeState {
  std::string product; // "ZEL" in own mode, "LSF" in LSF mode
  int useEstream = 0;
  int useLsfcmd = 0;
  ExporterConf conf;
  // Time limit of each command of this scrape.
  std::chrono::milliseconds commandLimit{0};

  ClusterMetrics mtx;
  std::map<std::string, HostMetrics> hosts;
  std::map<std::string, HostGroupMetrics> hostGroups;
  std::map<std::string, NFSMetrics> sharedFileSystems;
  std::map<std::string, SRMetrics> sharedResources;
  std::map<std::string, QueueMetrics> queues;
  std::map<std::string, UserMetrics> users;
  std::map<std::string, UGMetrics> userGroups;
  std::map<std::string, AppMetrics> projects;
  std::map<std::string, JobMetrics> jobs;
  std::map<std::string, PendJobs> pendingReasons;
  double jrun = 0, jsusp = 0;
  std::vector<std::string> ugroupArray;
  std::vector<DaemonIssue> daemonIssues;

  bool ownMode() const { return product != "LSF"; }
};

} // namespace zel::exporter
