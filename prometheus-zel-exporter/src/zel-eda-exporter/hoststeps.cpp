// The host, host group, shared resource, shared file system and daemon issue steps.
#include "collector.h"
#include "config.h"
#include "hostdata.h"
#include "steps.h"

#include <algorithm>
#include <cctype>

namespace zel::exporter {
namespace {

// The first entry of that name wins. A missing index reads as 0, which callers cannot tell from a
// reported 0.
double loadIndex(const std::vector<HostLoad> &load, std::string_view name) {
  for (const HostLoad &l : load)
    if (l.Name == name) return l.Value;
  return 0;
}

std::string lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Passes each line without its newline, blank lines included; a final newline adds no extra line.
// The break is needed because npos + 1 wraps to 0, so the loop would remove nothing and never end.
template <typename Each> void eachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    each(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Keeps empty fields so that columns hold their positions: "a||b" gives "a", "" and "b". The views
// point into the line and live only as long as its text.
std::vector<std::string_view> splitBars(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t at = 0;;) {
    size_t bar = line.find('|', at);
    fields.push_back(line.substr(at, bar - at));
    if (bar == std::string_view::npos) break;
    at = bar + 1;
  }
  return fields;
}

} // namespace

// Converts each host into its metrics and adds it to the cluster totals as it goes. The
// utilisation totals are sums until the division at the end.
void foldHosts(ScrapeState &state, const std::vector<HostInfo> &hosts) {
  ClusterMetrics &mtx = state.mtx;
  double gpuHosts = 0;
  for (const HostInfo &h : hosts) {
    double maxgpu = str2float(h.GPU);
    HostMetrics m;
    double gut = 0, gmut = 0;
    m.gpumetrics.reserve(h.GPUInfo.size());
    for (const GpuInfo &g : h.GPUInfo) {
      // The order of the listing is kept, because GetGPUUsage() finds a job's GPUs by their
      // position here.
      m.gpumetrics.push_back({g.GpuUt * 100, g.MemUt * 100});
      gut += g.GpuUt * 100;
      gmut += g.MemUt * 100;
    }
    m.maxslots = static_cast<double>(h.MaxJobs);
    m.nrun = static_cast<double>(h.NRun);
    m.nused = static_cast<double>(h.NJobs);
    m.nresv = static_cast<double>(h.NRsv);
    m.maxmemgb = h.MaxMem;
    m.usedmemgb = h.UsedMem;
    m.r15s = loadIndex(h.Load, "r15s");
    m.r1m = loadIndex(h.Load, "r1m");
    m.r15m = loadIndex(h.Load, "r15m");
    m.maxswapgb = h.MaxSwap;
    // The load index holds what is free, so used is the maximum less the index; temporary space
    // and GPUs below work the same way.
    m.usedswapgb = h.MaxSwap - loadIndex(h.Load, "swp");
    m.maxtmpgb = h.MaxTmp;
    m.usedtmpgb = h.MaxTmp - loadIndex(h.Load, "tmp");
    m.cpuut = loadIndex(h.Load, "ut") * 100;
    m.iokbps = loadIndex(h.Load, "io");
    m.pg = loadIndex(h.Load, "pg");
    m.uptime = loadIndex(h.Load, "up");
    m.ncpus = str2float(h.CPU);
    m.status = lower(h.Status);
    m.model = h.HostModel;
    m.hgroups = h.HGroup.empty() ? "-" : h.HGroup;
    m.queues = h.Queues.empty() ? "-" : h.Queues;
    m.maxgpus = maxgpu;
    m.usedgpus = maxgpu - loadIndex(h.Load, "gpu");
    // A host that lists GPU records without a GPU count is averaged over its records, not
    // reported as their sum.
    double over = maxgpu > 0 ? maxgpu : static_cast<double>(h.GPUInfo.size());
    // Two GPUs at 0.5 and 0.25 sum to 75 and give 37.5 for the host.
    m.gut = over > 0 ? gut / over : gut;
    m.gmut = over > 0 ? gmut / over : gmut;

    mtx.maxslots += m.maxslots;
    mtx.nrun += m.nrun;
    mtx.nused += m.nused;
    mtx.nresv += m.nresv;
    mtx.maxgpus += m.maxgpus;
    mtx.usedgpus += m.usedgpus;
    mtx.gut += m.gut;
    mtx.gmut += m.gmut;
    // The status is in lower case by now, so any spelling of "closed", with or without a suffix,
    // matches. A closed host with 16 slots, 10 running and 2 reserved adds 4; one that is neither
    // closed nor "ok" adds all its slots as unavailable.
    if (m.status.find("closed") != std::string::npos)
      mtx.nclosed += m.maxslots - m.nrun - m.nresv;
    else if (m.status != "ok")
      mtx.nunavail += m.maxslots;
    // Its utilisation is in the sums, so the host counts among those they are averaged over.
    if (m.maxgpus > 0 || !m.gpumetrics.empty()) gpuHosts += 1;
    // Moving has to come last, since the totals above still read the record.
    state.hosts[h.Name] = std::move(m);
  }
  // A mean over hosts, not over GPUs: a host with one GPU weighs as much as one with eight.
  if (gpuHosts > 0) {
    mtx.gut /= gpuHosts;
    mtx.gmut /= gpuHosts;
  }
}

// Reads up to the first blank line and ignores the rest. GPU figures come from state.hosts, so
// foldHosts() has to run first.
void foldHostGroups(ScrapeState &state, std::string_view listing) {
  bool ended = false;
  eachLine(listing, [&](std::string_view line) {
    if (ended || line.empty()) {
      ended = true;
      return;
    }
    std::vector<std::string_view> f = splitBars(line);
    if (f.size() < 7) return;
    // This row carries the totals of the cluster, so it sets them and is not stored as a group.
    if (f[0] == "_allhosts") {
      state.mtx.maxmemgb = str2float(f[3]);
      state.mtx.usedmemgb = str2float(f[4]);
      state.mtx.ut = str2float(f[5]) * 100;
      return;
    }
    HostGroupMetrics g;
    g.maxslots = str2float(f[1]);
    g.usedslots = str2float(f[2]);
    g.maxmemgb = str2float(f[3]);
    g.usedmemgb = str2float(f[4]);
    g.ut = str2float(f[5]) * 100;
    HostsGPUUsage gpus = GetHostsGPUUsage(f[6], state.hosts);
    g.maxgpus = gpus.count;
    g.gut = gpus.gut;
    g.gmut = gpus.gmut;
    state.hostGroups[std::string(f[0])] = g;
  });
}

void foldSharedResources(ScrapeState &state, std::string_view listing) {
  eachLine(listing, [&](std::string_view line) {
    std::vector<std::string> f = splitFields(line);
    if (f.size() < 3) return;
    SRMetrics r;
    r.max = f[1] == "-" ? 0 : str2float(f[1]);
    r.used = str2float(f[2]);
    state.sharedResources[f[0]] = r;
  });
}

void foldSharedFileSystems(ScrapeState &state, std::string_view listing) {
  eachLine(listing, [&](std::string_view line) {
    std::vector<std::string> f = splitFields(line);
    if (f.size() < 7) return;
    // Matches "nfs" and "nfs4" by prefix but "gpfs" exactly; local file systems and the heading
    // line of df drop out here.
    if (f[1].rfind("nfs", 0) != 0 && f[1] != "gpfs") return;
    NFSMetrics fs;
    fs.name = f[6];
    // The factor as the dashboards were built with, not exactly 1/1048576.
    fs.max = str2float(f[2]) * 9.53674e-7;
    fs.used = str2float(f[3]) * 9.53674e-7;
    size_t slash = f[6].rfind('/');
    // The key is the last part of the mount point, "proj" for "/data/proj", while name keeps the
    // full path.
    state.sharedFileSystems[slash == std::string::npos ? f[6] : f[6].substr(slash + 1)] =
        std::move(fs);
  });
}

bool hostStep(ScrapeState &state) {
  auto hosts = GetHostMetrics(state.product, state.useLsfcmd, state.commandLimit);
  if (!hosts) return false;
  foldHosts(state, *hosts);
  return true;
}

bool hostGroupStep(ScrapeState &state) {
  StepRun run = runStep(state, kHostGroupCommand, "vmgroup",
                        {"-r", "-a", "-noheader", "-o",
                         "name maxavail_slots used_slots maxavail_memgb used_memgb ut members "
                         "delimiter='|'"});
  foldHostGroups(state, run.out);
  return !run.endScrape;
}

bool sharedResourceStep(ScrapeState &state) {
  StepRun run = runStep(state, kSharedResourceCommand, state.ownMode() ? "vhosts" : "bhosts",
                        {"-s", "-noheader"});
  foldSharedResources(state, run.out);
  return !run.endScrape;
}

bool sharedFileSystemStep(ScrapeState &state) {
  // df can block on a network mount that does not answer, so timeout ends it after ten seconds.
  StepRun run = runStep(state, kFileSystemCommand, "timeout", {"10s", "df", "-T"});
  foldSharedFileSystems(state, run.out);
  return !run.endScrape;
}

bool daemonIssueStep(ScrapeState &state) {
  state.daemonIssues = GetDaemonIssue(state.conf.Daemon_status_file);
  return true;
}

} // namespace zel::exporter
