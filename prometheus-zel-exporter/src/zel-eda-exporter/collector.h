// JobCollector: the exporter's 100 metric descriptors and the entry points of a scrape.
#pragma once

#include "metrics.h"

#include <array>
#include <atomic>
#include <functional>

namespace zel::exporter {

struct ScrapeState;

// The collector's fields, in the order of its descriptors.
enum Metric : size_t {
  cmaxslots,
  cnrun,
  cnused,
  cnresv,
  cnunavail,
  cnclosed,
  cmaxmemgb,
  cusedmemgb,
  cut,
  cmaxgpus,
  cusedgpus,
  cgut,
  cgmut,
  daemon,
  hmaxslots,
  hnrun,
  hnused,
  hnresv,
  hmaxmemgb,
  husedmemgb,
  hmaxswapgb,
  husedswapgb,
  hr15s,
  hr1m,
  hr15m,
  hmaxtmpgb,
  husedtmpgb,
  hcpuut,
  hiokbps,
  hpg,
  huptime,
  hncpus,
  husedgpus,
  hmaxgpus,
  hgpuut,
  hgmut,
  hgmaxslots,
  hgusedslots,
  hgmaxmemgb,
  hgusedmemgb,
  hgut,
  hgmaxgpus,
  hggut,
  hggmut,
  nfsmax,
  nfsused,
  srmax,
  srused,
  qmaxslots,
  qrun,
  qpend,
  qsusp,
  qpjobs,
  qusedslots,
  qmaxavailmemgb,
  qusedmemgb,
  qut,
  qmaxgpus,
  qusedgpus,
  qgut,
  qgmut,
  urun,
  ususp,
  upend,
  uut,
  uavgmemgb,
  ugpuut,
  ugmut,
  uusedgpus,
  ugrun,
  ugpend,
  ugsusp,
  ugut,
  ugavgmemgb,
  uggut,
  uggmut,
  ugusedgpus,
  apprun,
  apppend,
  appsusp,
  apput,
  appavgmemgb,
  appgut,
  appgmut,
  appusedgpus,
  jpend,
  jrun,
  jsusp,
  jobcpusec,
  jobcpuut,
  jobmemgb,
  jobswapgb,
  jobiokbps,
  jobnthreads,
  jobruntime,
  jobreqmemgb,
  jobgut,
  jobgmut,
  jobusedgpus,
  jobmemefficiency,
  kMetricCount
};

// The gathering steps of a scrape, in their order. Each fills the scrape's state; a step that
// returns false ends the scrape without any sample.
struct ScrapeSteps {
  std::function<bool(ScrapeState &)> hosts, hostGroups, sharedResources, sharedFileSystems, jobs,
      queues, userGroups, daemonIssues;
};

// The steps as the exporter runs them.
ScrapeSteps defaultScrapeSteps();

class JobCollector : public Collector {
public:
  explicit JobCollector(ScrapeSteps steps = defaultScrapeSteps());

  void Describe(const std::function<void(const Desc &)> &out) const override;
  void Collect(const ScrapeContext &context, MetricSink &sink) const override;

  const Desc &desc(Metric m) const { return descs_[m]; }

  // Sends the samples of a gathered scrape, family by family, then the per-job metrics when
  // the job limit allows them.
  void emit(const ScrapeState &state, MetricSink &sink) const;

private:
  std::array<Desc, kMetricCount> descs_;
  ScrapeSteps steps_;
};

std::shared_ptr<JobCollector> NewJobCollector();

// Whether the last scrape found this host active; shared by all scrapes of the process.
extern std::atomic<int> active;

} // namespace zel::exporter
