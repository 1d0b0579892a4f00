// The collector's descriptors and the order of one scrape: mode, active test, the gathering
// steps, the emission family by family and the limit on per-job metrics.
#include "collector.h"

#include "log/logger.h"
#include "state.h"

#include <set>

namespace zel::exporter {

// Turns the cluster's state into metric samples. Collect fills a fresh ScrapeState: it reads the
// configuration, decides whether this host exports, and runs the gathering steps in order; emit
// then walks the state's records and sends samples through an Emitter. Names, help texts and label
// names come from one static table, which the constructor indexes by Metric. Nothing reaches the
// sink until the last step has succeeded. This flag outlives a scrape and lets Collect log a
// change of role once; it starts at 0, so the first exporting scrape logs that it is active.
std::atomic<int> active{0};

namespace {

using Labels = std::vector<std::string>;
// The emitters pass label values by position, so the order of names in these lists is a contract
// with them. Adding or moving a name here needs the same change where the values are built, or
// values end up under the wrong label.
const Labels labelcluster{"cluster"};
const Labels labeldaemon{"host", "daemon"};
// Matched by the vector in emitHosts: host name, status, model, host groups, queues, cluster, user
// groups.
const Labels labels{"host", "status", "model", "hgroups", "queues", "cluster", "ugroups"};
const Labels labelhg{"hgroup", "cluster"};
const Labels labelnfs{"share", "cluster"};
const Labels labelsrs{"resource", "cluster"};
const Labels qlabels{"queue", "status", "cluster"};
const Labels ulabels{"user", "preason", "cluster"};
const Labels uglabels{"ugroup", "preason", "cluster"};
const Labels applabels{"project", "preason", "cluster"};
const Labels joblabels{"preason", "cluster"};
// The slot count is a label here, not a value; emitJobs passes it second, between the job id and
// the user.
const Labels joblabel2{"jobid", "nslots", "user", "cluster"};

// One row of the descriptor table. The static_assert after the table compares counts and nothing
// more: a row that repeats a field in place of another still compiles and leaves the other
// descriptor empty.
struct MetricDef {
  Metric field;
  const char *name;
  const char *help;
  // Points at one of the lists above, which the constructor reads through it. Those vectors are
  // filled during static initialisation, so a JobCollector must not be built by another file's
  // static initialiser, which may run earlier.
  const Labels *labels;
};

// clang-format off
const MetricDef kMetricDefs[] = {
  {cmaxslots, "lsf_cluster_maxslots", "Cluster Max Slots", &labelcluster},
  {cnrun, "lsf_cluster_nrun", "Cluster Run Job Slots", &labelcluster},
  {cnused, "lsf_cluster_nused", "Cluster Used Slots", &labelcluster},
  {cnresv, "lsf_cluster_nresv", "Cluster Reserved Slots", &labelcluster},
  {cnunavail, "lsf_cluster_nunavail", "Cluster Unavailable Slots", &labelcluster},
  {cnclosed, "lsf_cluster_nclosed", "Cluster Closed Slots", &labelcluster},
  {cmaxmemgb, "lsf_cluster_maxmemgb", "Cluster Max Memory(GB)", &labelcluster},
  {cusedmemgb, "lsf_cluster_usedmemgb", "Cluster Used Memory(GB)", &labelcluster},
  {cut, "lsf_cluster_ut", "Cluster CPU Utilization %", &labelcluster},
  {cmaxgpus, "lsf_cluster_maxgpus", "Cluster Max GPUs", &labelcluster},
  {cusedgpus, "lsf_cluster_usedgpus", "Cluster Used GPUs", &labelcluster},
  {cgut, "lsf_cluster_gut", "Cluster GPU Utilization %", &labelcluster},
  {cgmut, "lsf_cluster_gmut", "Cluster GPU Memory Utilization %", &labelcluster},
  {daemon, "lsf_daemon_issue", "ZEL service daemon issue", &labeldaemon},
  {hmaxslots, "lsf_host_maxslots", "Host Max Slots", &labels},
  {hnrun, "lsf_host_nrun", "Host Run Job Slots", &labels},
  {hnused, "lsf_host_nused", "Host Used Slots", &labels},
  {hnresv, "lsf_host_nresv", "Host Reserved Slots", &labels},
  {hmaxmemgb, "lsf_host_maxmemgb", "Host Max Memory(GB)", &labels},
  {husedmemgb, "lsf_host_usedmemgb", "Host Used Memory(GB)", &labels},
  {hmaxswapgb, "lsf_host_maxswapgb", "Host Max Swap(GB)", &labels},
  {husedswapgb, "lsf_host_usedswapgb", "Host Used Swap(GB)", &labels},
  {hr15s, "lsf_host_r15s", "Host R15s", &labels},
  {hr1m, "lsf_host_r1m", "Host R1m", &labels},
  {hr15m, "lsf_host_r15m", "Host R15m", &labels},
  {hmaxtmpgb, "lsf_host_maxtmpgb", "Host /tmp Max Space(GB)", &labels},
  {husedtmpgb, "lsf_host_usedtmpgb", "Host /tmp Used Space(GB)", &labels},
  {hcpuut, "lsf_host_cpuut", "Host CPU Utilization %", &labels},
  {hiokbps, "lsf_host_iokbps", "Host IO KB/ps", &labels},
  {hpg, "lsf_host_pg", "Host Paging Rate PG/s", &labels},
  {huptime, "lsf_host_uptime", "Host Uptime Minute", &labels},
  {hncpus, "lsf_host_ncpus", "Host num CPU cores/threads", &labels},
  {husedgpus, "lsf_host_usedgpus", "Host Used GPUs", &labels},
  {hmaxgpus, "lsf_host_maxgpus", "Host Max GPUs", &labels},
  {hgpuut, "lsf_host_gut", "Host GPU Utilization %", &labels},
  {hgmut, "lsf_host_gmut", "Host GPU Memory Utilization %", &labels},
  {hgmaxslots, "lsf_hgroup_maxslots", "Host Group Max Slots", &labelhg},
  {hgusedslots, "lsf_hgroup_usedslots", "Host Group Used Slots", &labelhg},
  {hgmaxmemgb, "lsf_hgroup_maxmemgb", "Host Group Max Memory(GB)", &labelhg},
  {hgusedmemgb, "lsf_hgroup_usedmemgb", "Host Group Used Memory(GB)", &labelhg},
  {hgut, "lsf_hgroup_ut", "Host Group CPU Utilization %", &labelhg},
  {hgmaxgpus, "lsf_hgroup_maxgpus", "Host Group Max GPUs", &labelhg},
  {hggut, "lsf_hgroup_gut", "Host Group GPU Utilization %", &labelhg},
  {hggmut, "lsf_hgroup_gmut", "Host Group GPU Memory Utilization %", &labelhg},
  {nfsmax, "lsf_sharedfs_max", "Maximum Capacity of Shared File System", &labelnfs},
  {nfsused, "lsf_sharedfs_used", "Used Capacity of Shared File System", &labelnfs},
  {srmax, "lsf_shared_res_value", "Shared Resource Value", &labelsrs},
  {srused, "lsf_shared_res_used", "Shared Resource Used", &labelsrs},
  {qmaxslots, "lsf_queue_maxslots", "Queue Max. Available Slots", &qlabels},
  {qrun, "lsf_queue_nrun", "Queue Running Slots", &qlabels},
  {qpend, "lsf_queue_npend", "Queue Pending Slots", &qlabels},
  {qsusp, "lsf_queue_nsusp", "Queue Suspended Slots", &qlabels},
  {qpjobs, "lsf_queue_pjobs", "Queue Pending jobs", &qlabels},
  {qusedslots, "lsf_queue_usedslots", "Queue Used Slots", &qlabels},
  {qmaxavailmemgb, "lsf_queue_maxmemgb", "Queue Max Available Memory (GB)", &qlabels},
  {qusedmemgb, "lsf_queue_usedmemgb", "Queue Used Memory (GB)", &qlabels},
  {qut, "lsf_queue_ut", "Queue Weighted CPU Utilization %", &qlabels},
  {qmaxgpus, "lsf_queue_maxgpus", "Queue Max GPUs", &qlabels},
  {qusedgpus, "lsf_queue_usedgpus", "Queue Used GPUs", &qlabels},
  {qgut, "lsf_queue_gut", "Queue GPU utilization %", &qlabels},
  {qgmut, "lsf_queue_gmut", "Queue GPU Memory Utilization %", &qlabels},
  {urun, "lsf_user_nrun", "User Running Slots", &ulabels},
  {ususp, "lsf_user_nsusp", "User Suspended Slots", &ulabels},
  {upend, "lsf_user_npend", "User Pending Slots", &ulabels},
  {uut, "lsf_user_ut", "User Job Average CPU Util. %", &ulabels},
  {uavgmemgb, "lsf_user_avgmemgb", "User Job Average Used Memory (GB)", &ulabels},
  {ugpuut, "lsf_user_gut", "User GPU Utilization %", &ulabels},
  {ugmut, "lsf_user_gmut", "User CPU Memory Utilization %", &ulabels},
  {uusedgpus, "lsf_user_usedgpus", "User Used GPUs", &ulabels},
  {ugrun, "lsf_ugroup_nrun", "User Group Running Slots", &uglabels},
  {ugpend, "lsf_ugroup_npend", "User Group Pending Slots", &uglabels},
  {ugsusp, "lsf_ugroup_nsusp", "User Group Suspended Slots", &uglabels},
  {ugut, "lsf_ugroup_ut", "User Group Job Average CPU Util. %", &uglabels},
  {ugavgmemgb, "lsf_ugroup_avgmemgb", "User Group Job Average Used Memory (GB)", &uglabels},
  {uggut, "lsf_ugroup_gut", "User Group GPU Utilization %", &uglabels},
  {uggmut, "lsf_ugroup_gmut", "User Group GPU Memory Utilization %", &uglabels},
  {ugusedgpus, "lsf_ugroup_usedgpus", "User Group Used GPUs", &uglabels},
  {apprun, "lsf_proj_nrun", "Project Running Slots", &applabels},
  {apppend, "lsf_proj_npend", "Project Pending Slots", &applabels},
  {appsusp, "lsf_proj_nsusp", "Project Suspended Slots", &applabels},
  {apput, "lsf_proj_ut", "Project Job Average CPU Util. %", &applabels},
  {appavgmemgb, "lsf_proj_avgmemgb", "Project Job Average Used Memory (GB)", &applabels},
  {appgut, "lsf_proj_gut", "Project GPU Utilization %", &applabels},
  {appgmut, "lsf_proj_gmut", "Project GPU Memory Utilization %", &applabels},
  {appusedgpus, "lsf_proj_usedgpus", "Project Used GPUs", &applabels},
  {jpend, "lsf_job_pjobs", "Number of Pending jobs", &joblabels},
  {jrun, "lsf_job_runjobs", "Number of Running jobs", &labelcluster},
  {jsusp, "lsf_job_suspjobs", "Number of Suspended jobs", &labelcluster},
  {jobcpusec, "lsf_job_cpusec", "Job CPU used (sec.)", &joblabel2},
  {jobcpuut, "lsf_job_cpuut", "Job CPU Util. (%)", &joblabel2},
  {jobmemgb, "lsf_job_memgb", "Job memory (GB)", &joblabel2},
  {jobswapgb, "lsf_job_swapgb", "Job swap (GB)", &joblabel2},
  {jobiokbps, "lsf_job_iokbps", "Job IO (kb/s)", &joblabel2},
  {jobnthreads, "lsf_job_nthreads", "Job threads num.", &joblabel2},
  {jobruntime, "lsf_job_runtime", "Job runtime (sec.)", &joblabel2},
  {jobreqmemgb, "lsf_job_reqmemgb", "Job rusage mem (GB)", &joblabel2},
  {jobgut, "lsf_job_gut", "Job GPU Utilization %", &joblabel2},
  {jobgmut, "lsf_job_gmut", "Job GPU Memory Utilization %", &joblabel2},
  {jobusedgpus, "lsf_job_usedgpus", "Job Used GPUs", &joblabel2},
  {jobmemefficiency, "lsf_job_memeff", "Job Used Mem / Requested Mem", &joblabel2},
};
// clang-format on
static_assert(std::size(kMetricDefs) == kMetricCount, "one definition per descriptor");

// Packs several words into one label value, as {"a", "b"} gives "a b". The separator depends on
// whether there is text already, so an empty list gives an empty string and leading empty words
// add no blank.
std::string joined(const std::vector<std::string> &words) {
  std::string out;
  for (const auto &w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Sends the samples of one family for every record of a map.
class Emitter {
public:
  // Keeps references to the collector and the sink, so it must not outlive either; emit creates
  // one on its stack for the length of one call.
  Emitter(const JobCollector &collector, MetricSink &sink) : c_(collector), sink_(sink) {}
  // Pairs the value with the descriptor stored for m. The label values must follow the order of
  // that descriptor's label names, as nothing here checks them.
  void operator()(Metric m, double value, const std::vector<std::string> &labelValues) {
    sink_.send(c_.desc(m), value, labelValues);
  }

private:
  const JobCollector &c_;
  MetricSink &sink_;
};

// Sends a single record, the cluster's totals. The cluster label is conf.Cluster, which
// config_params takes from the first field of the cluster command's last line when that has at
// least six fields, and otherwise leaves as configured.
void emitCluster(Emitter &send, const ScrapeState &s) {
  const ClusterMetrics &m = s.mtx;
  const std::vector<std::string> l{s.conf.Cluster};
  const std::pair<Metric, double> values[] = {
      {cmaxslots, m.maxslots}, {cnrun, m.nrun},           {cnused, m.nused},
      {cnresv, m.nresv},       {cnunavail, m.nunavail},   {cnclosed, m.nclosed},
      {cmaxmemgb, m.maxmemgb}, {cusedmemgb, m.usedmemgb}, {cut, m.ut},
      {cmaxgpus, m.maxgpus},   {cusedgpus, m.usedgpus},   {cgut, m.gut},
      {cgmut, m.gmut}};
  for (const auto &[metric, value] : values) send(metric, value, l);
}

// Status, model and group membership are labels, so when one of them changes, Prometheus sees the
// host's samples as new time series rather than a continuation of the old ones.
void emitHosts(Emitter &send, const ScrapeState &s) {
  for (const auto &[name, h] : s.hosts) {
    // Built once per host and shared by its samples, which keeps their label sets identical and
    // lets queries join them.
    const std::vector<std::string> l{name,     h.status,       h.model,          h.hgroups,
                                     h.queues, s.conf.Cluster, joined(h.ugroups)};
    const std::pair<Metric, double> values[] = {
        {hmaxslots, h.maxslots},   {hnrun, h.nrun},
        {hnused, h.nused},         {hnresv, h.nresv},
        {hmaxmemgb, h.maxmemgb},   {husedmemgb, h.usedmemgb},
        {hmaxswapgb, h.maxswapgb}, {husedswapgb, h.usedswapgb},
        {hr15s, h.r15s},           {hr1m, h.r1m},
        {hr15m, h.r15m},           {hmaxtmpgb, h.maxtmpgb},
        {husedtmpgb, h.usedtmpgb}, {hcpuut, h.cpuut},
        {hiokbps, h.iokbps},       {hpg, h.pg},
        {huptime, h.uptime},       {hncpus, h.ncpus},
        {husedgpus, h.usedgpus},   {hmaxgpus, h.maxgpus},
        {hgpuut, h.gut},           {hgmut, h.gmut}};
    for (const auto &[metric, value] : values) send(metric, value, l);
  }
}

void emitHostGroups(Emitter &send, const ScrapeState &s) {
  for (const auto &[name, g] : s.hostGroups) {
    const std::vector<std::string> l{name, s.conf.Cluster};
    const std::pair<Metric, double> values[] = {{hgmaxslots, g.maxslots},
                                                {hgusedslots, g.usedslots},
                                                {hgmaxmemgb, g.maxmemgb},
                                                {hgusedmemgb, g.usedmemgb},
                                                {hgut, g.ut},
                                                {hgmaxgpus, g.maxgpus},
                                                {hggut, g.gut},
                                                {hggmut, g.gmut}};
    for (const auto &[metric, value] : values) send(metric, value, l);
  }
}

// The share label is fs.name, while the map's key is not sent. Two records with different keys but
// equal names would therefore give samples with the same labels.
void emitSharedFileSystems(Emitter &send, const ScrapeState &s) {
  for (const auto &[key, fs] : s.sharedFileSystems) {
    const std::vector<std::string> l{fs.name, s.conf.Cluster};
    send(nfsmax, fs.max, l);
    send(nfsused, fs.used, l);
  }
}

void emitSharedResources(Emitter &send, const ScrapeState &s) {
  for (const auto &[name, r] : s.sharedResources) {
    const std::vector<std::string> l{name, s.conf.Cluster};
    send(srmax, r.max, l);
    send(srused, r.used, l);
  }
}

// The queue's status is a label, so a change of status starts new series, as with hosts.
void emitQueues(Emitter &send, const ScrapeState &s) {
  for (const auto &[name, q] : s.queues) {
    const std::vector<std::string> l{name, q.status, s.conf.Cluster};
    const std::pair<Metric, double> values[] = {{qmaxslots, q.maxslots},
                                                {qrun, q.run},
                                                {qpend, q.pend},
                                                {qsusp, q.susp},
                                                {qpjobs, q.pjobs},
                                                {qusedslots, q.usedslots},
                                                {qmaxavailmemgb, q.maxavailmemgb},
                                                {qusedmemgb, q.usedmemgb},
                                                {qut, q.ut},
                                                {qmaxgpus, q.maxgpus},
                                                {qusedgpus, q.usedgpus},
                                                {qgut, q.gut},
                                                {qgmut, q.gmut}};
    for (const auto &[metric, value] : values) send(metric, value, l);
  }
}

// The metrics of one aggregate family: running, pending, suspended, CPU, memory, GPU
// utilisation, GPU memory utilisation and used GPUs.
struct AggregateMetrics {
  // Filled by position in emit, with pending before suspended, whereas the Metric enum lists the
  // user fields as urun, ususp, upend. All members have the same type, so a swapped pair compiles
  // and exports figures under the wrong name.
  Metric run, pend, susp, ut, avgmemgb, gut, gmut, usedgpus;
};

// Running and suspended figures come only from jobs without a pending reason; the others
// carry only their pending slots.
void emitAggregates(Emitter &send, const ScrapeState &s,
                    const std::map<std::string, JobAggregate> &records, AggregateMetrics m) {
  // The map's key is not sent; name and pending reason come from the record itself, so one name
  // can appear once as "none" and again for each reason its jobs wait for.
  for (const auto &[key, a] : records) {
    const std::vector<std::string> l{a.name, a.preason, s.conf.Cluster};
    // "none" marks the record of jobs that are not pending. A record with a real reason sends its
    // pending slots and is done, so no zero running or usage figures appear under that reason.
    if (a.preason != "none") {
      send(m.pend, a.pend, l);
      continue;
    }
    // Divisor for the CPU figure: with ut 300, run 3 and susp 1, the sample is 300 / 4 = 75. With
    // no slots a 0 is sent instead of dividing by zero.
    double slots = a.run + a.susp;
    double gut = a.gut, gmut = a.gmut;
    // The GPU figures are averaged over the used GPUs: gut 150 on 2 GPUs is sent as 75. Without
    // used GPUs the stored figures go out undivided.
    if (a.usedgpus > 0) {
      gut /= a.usedgpus;
      gmut /= a.usedgpus;
    }
    send(m.susp, a.susp, l);
    send(m.run, a.run, l);
    send(m.ut, slots != 0 ? a.ut / slots : 0, l);
    // Memory is averaged over active jobs, not slots: 12 GB over 3 jobs gives 4, however many
    // slots those jobs hold.
    send(m.avgmemgb, a.activejobs != 0 ? a.avgmemgb / a.activejobs : 0, l);
    send(m.gut, gut, l);
    send(m.gmut, gmut, l);
    send(m.usedgpus, a.usedgpus, l);
  }
}

void emitPendingReasons(Emitter &send, const ScrapeState &s) {
  // With nothing pending, one zero sample under "none" keeps the metric present, so that queries
  // and alerts see 0 rather than a missing series.
  if (s.pendingReasons.empty()) {
    send(jpend, 0, {"none", s.conf.Cluster});
    return;
  }
  for (const auto &[key, p] : s.pendingReasons) send(jpend, p.pend, {p.preason, s.conf.Cluster});
}

// A sample exists only for a daemon with an issue and its value is 1; a daemon without one has no
// sample, not a 0. These samples carry no cluster label.
void emitDaemonIssues(Emitter &send, const ScrapeState &s) {
  // The same host and daemon may be recorded more than once. Prometheus expects a label set once
  // per family, so the second and later ones are skipped.
  std::set<std::string> sent;
  for (const DaemonIssue &d : s.daemonIssues)
    if (sent.insert(d.host + "||" + d.daemon).second) send(daemon, 1, {d.host, d.daemon});
}

// Each running figure becomes a series per job id, so the number of series grows with the number
// of jobs; emit calls this only after jobLimitAllows agrees.
void emitJobs(Emitter &send, const ScrapeState &s) {
  for (const auto &[id, j] : s.jobs) {
    const std::vector<std::string> l{id, j.nslots, j.user, s.conf.Cluster};
    // Memory efficiency is a ratio, not a percentage: 6 GB used of 8 GB requested gives 0.75. A
    // job without a memory request gets 0, which avoids the division.
    const std::pair<Metric, double> values[] = {
        {jobcpusec, j.cpusec},     {jobcpuut, j.cpuut},
        {jobmemgb, j.memgb},       {jobswapgb, j.swapgb},
        {jobiokbps, j.iokbps},     {jobnthreads, j.nthreads},
        {jobruntime, j.runtime},   {jobreqmemgb, j.reqmemgb},
        {jobgut, j.gut},           {jobgmut, j.gmut},
        {jobusedgpus, j.usedgpus}, {jobmemefficiency, j.reqmemgb > 0 ? j.memgb / j.reqmemgb : 0}};
    for (const auto &[metric, value] : values) send(metric, value, l);
  }
}

// Per-job metrics: own mode only, and only while the running jobs are within max_run_jobs
// (-1: no limit; 0 or below: none).
bool jobLimitAllows(const ScrapeState &s) {
  if (s.jrun == 0 || !s.ownMode()) return false;
  long long limit = s.conf.Max_run_jobs;
  if (limit == -1) return true;
  // All or nothing: with a limit of 500, 500 running jobs are exported in full, while 501 switch
  // the per-job metrics off altogether rather than cutting the list.
  return limit > 0 && limit >= static_cast<long long>(s.jrun);
}

} // namespace

JobCollector::JobCollector(ScrapeSteps steps) : steps_(std::move(steps)) {
  // Each descriptor is placed by its field, not by its row, so the table's rows may be reordered
  // freely as long as each Metric has one.
  for (const MetricDef &d : kMetricDefs) descs_[d.field] = Desc{d.name, d.help, *d.labels};
}

// Gives the descriptors in Metric order without running a scrape, including per-job ones for which
// a given scrape may send no sample.
void JobCollector::Describe(const std::function<void(const Desc &)> &out) const {
  for (const Desc &d : descs_) out(d);
}

// Reads the state and runs no command, and it does not ask whether this host is active; that
// decision belongs to Collect.
void JobCollector::emit(const ScrapeState &state, MetricSink &sink) const {
  Emitter send(*this, sink);
  emitCluster(send, state);
  emitHosts(send, state);
  emitHostGroups(send, state);
  emitSharedFileSystems(send, state);
  emitSharedResources(send, state);
  emitQueues(send, state);
  // The braces fill AggregateMetrics by position: run, pend, susp, ut, avgmemgb, gut, gmut,
  // usedgpus. The two calls below follow the same order.
  emitAggregates(send, state, state.users,
                 {urun, upend, ususp, uut, uavgmemgb, ugpuut, ugmut, uusedgpus});
  emitAggregates(send, state, state.userGroups,
                 {ugrun, ugpend, ugsusp, ugut, ugavgmemgb, uggut, uggmut, ugusedgpus});
  emitAggregates(send, state, state.projects,
                 {apprun, apppend, appsusp, apput, appavgmemgb, appgut, appgmut, appusedgpus});
  emitPendingReasons(send, state);
  // Running and suspended jobs are one total each for the cluster, unlike pending jobs, which are
  // split by reason.
  send(jrun, state.jrun, {state.conf.Cluster});
  send(jsusp, state.jsusp, {state.conf.Cluster});
  emitDaemonIssues(send, state);
  if (jobLimitAllows(state)) emitJobs(send, state);
}

void JobCollector::Collect(const ScrapeContext &context, MetricSink &sink) const {
  // Local to the call, so overlapping scrapes do not mix their figures; what they share is the
  // active flag and the steps.
  ScrapeState state;
  state.product = productString();
  state.useEstream = useStream();
  state.useLsfcmd = useLSFCmd();
  // Read anew at each scrape, so an edited file takes effect without a restart. The product and
  // the two switches are also set before any step runs, because the steps receive this state.
  state.conf = config_params(context.timeout);
  // A positive Command_timeout wins, then the scraper's time-out, then the 10 second default; a
  // setting of 2.5 gives 2500 ms.
  state.commandLimit = commandLimit(state.conf, context.timeout);

  // Once the file has been read, Master_only holds the verdict of masterVerdict rather than the
  // setting: true when this host is the master, or when the file does not restrict export to the
  // master.
  if (!state.conf.Master_only) {
    int was = 1;
    // The exchange succeeds only on the change from 1 to 0, so a standby host logs once and not at
    // each scrape; of several overlapping scrapes, one logs.
    if (active.compare_exchange_strong(was, 0))
      zel::logger::Stderr().Info("Not an active master. No data exported\n");
    return;
  }
  int was = 0;
  if (active.compare_exchange_strong(was, 1))
    zel::logger::Stderr().Info("Active master. Start to export data\n");

  // A step that fails returns before emit, so a scrape delivers a full set of families or none,
  // never figures from half-gathered data.
  if (!steps_.hosts(state)) return;
  // Host groups, like user groups below, are gathered in own mode alone; in the other mode the
  // step is skipped and does not count as a failure.
  if (state.ownMode() && !steps_.hostGroups(state)) return;
  if (!steps_.sharedResources(state)) return;
  if (!steps_.sharedFileSystems(state)) return;
  if (!steps_.jobs(state)) return;
  if (!steps_.queues(state)) return;
  if (state.ownMode() && !steps_.userGroups(state)) return;
  if (!steps_.daemonIssues(state)) return;
  emit(state, sink);
}

// Builds the collector with the default steps; other steps can be passed to the constructor
// directly.
std::shared_ptr<JobCollector> NewJobCollector() {
  return std::make_shared<JobCollector>();
}

} // namespace zel::exporter
