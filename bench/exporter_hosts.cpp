// One scrape of zel-eda-exporter over stand-in listings, beside the reference of the same
// iteration: the same commands run directly and their output given a plain parse (the JSON
// parsed into a document, the other listings split into fields). The ratio is the exporter's
// cost over the commands it cannot avoid running. Two clusters (own mode): 10,000 hosts with
// 200 host groups, shared resources and file systems; and 100,000 jobs in 200 queues on
// 1,000 hosts.
#include "collector.h"
#include "metrics.h"

#include "cmd/execcmd.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Measures a full scrape against running the same commands by hand. A Site writes canned listings
// to a temporary directory, with small scripts in its bin that print them under the real commands'
// names. scrapeBeside activates the site, which changes PATH and HOME for the whole process,
// before it creates the collector. Each iteration then times gathering and rendering, followed by
// the site's command list with a simple parse. The two sites are built on first use and kept until
// the process exits.
constexpr int kHosts = 10000;
// hostJson assigns hosts to groups by this number and Site lists the members by the same rule, so
// both listings agree. It gives 50 hosts a group with 10,000 hosts and 5 with 1,000.
constexpr int kGroups = 200;

std::string hostJson(int i) {
  char name[32];
  snprintf(name, sizeof name, "node%05d", i);
  // Every fourth host has four GPUs; this also decides the gpu queue, the GPU count text and the
  // GPUInfo block below.
  int gpus = i % 4 == 0 ? 4 : 0;
  // Splitting i by 250 keeps the address parts in range: host 9999 becomes 10.1.39.249. The test
  // for multiples of 50 comes first, so host 4850, also a multiple of 97, is closed_Full.
  std::string h =
      std::string("{\"Name\":\"") + name + "\",\"IPAddr\":\"10.1." + std::to_string(i / 250) + "." +
      std::to_string(i % 250) + "\",\"Cluster\":\"bench\",\"HostType\":\"X86_64\",\"Status\":\"" +
      (i % 50 == 0   ? "closed_Full"
       : i % 97 == 0 ? "unavail"
                     : "ok") +
      "\",\"HostModel\":\"XeonGold6248\",\"HGroup\":\"hg" + std::to_string(i % kGroups) +
      " all\",\"Queues\":\"normal long" + (gpus ? " gpu" : "") + "\",\"CPU\":\"64\",\"GPU\":\"" +
      (gpus ? std::to_string(gpus) : "") +
      "\",\"Mem\":\"384G\",\"MaxJobs\":64,\"NJobs\":" + std::to_string(i % 64) +
      ",\"NRun\":" + std::to_string(i % 60) +
      ",\"NUStop\":0,\"NSStop\":0,\"NRsv\":" + std::to_string(i % 3) +
      ",\"UsedMem\":123.5,\"MaxMem\":384,\"MaxTmp\":800,\"MaxSwap\":16,"
      "\"MemUt\":0.32,\"SwapUt\":0.01,\"SlotUt\":0.5,\"Load\":[";
  const char *loads[] = {"r15s", "r1m", "r15m", "ut",  "pg", "io", "ls",
                         "it",   "tmp", "swp",  "mem", "up", "gpu"};
  for (size_t k = 0; k < std::size(loads); ++k) {
    if (k) h += ',';
    h += "{\"Name\":\"";
    h += loads[k];
    // Varies by host and index: for host 8 the third entry is 0.25 * (2 + 1) = 0.75.
    h += "\",\"Value\":" + std::to_string(0.25 * double(k + i % 7)) + "}";
  }
  // Forty hosts share a rack tag, so 10,000 hosts yield rack0 to rack249.
  h += "],\"Tags\":[\"rack" + std::to_string(i / 40) +
       "\"],\"CPUBind\":false,"
       "\"CPUInfo\":{\"Model\":\"Xeon\",\"Sockets\":2,\"Cores_per_socket\":32}";
  if (gpus) {
    h += ",\"GPUInfo\":[";
    for (int g = 0; g < gpus; ++g) {
      if (g) h += ',';
      // The number is appended after "0.", giving GpuUt values of 0.10, 0.30, 0.50 and 0.70 for
      // the four GPUs, and MemUt values from 0.50 to 0.53.
      h += "{\"ID\":" + std::to_string(g) +
           ",\"Model\":\"A100\",\"TotalMemory\":85899345920,\"FreeMemory\":42949672960,"
           "\"Usage\":0.5,\"Temperature\":55,\"GpuUt\":0." +
           std::to_string(10 + g * 20) + ",\"MemUt\":0.5" + std::to_string(g) + "}";
    }
    h += "]";
  }
  return h + "}";
}

// One line of the job listing, its fields separated by bars. No field contains a bar itself, not
// even the JSON near the end, so the field positions stay fixed.
std::string jobLine(int i, int hosts) {
  // Repeats every eight jobs: four RUN, two PEND, one SSUSP and one PSUSP.
  static const char *states[] = {"RUN", "RUN", "RUN", "PEND", "RUN", "PEND", "SSUSP", "PSUSP"};
  const char *stat = states[i % 8];
  // True for PEND and PSUSP, the states starting with P. Such jobs get a reason text and 0 in the
  // slots field: job 3 is PEND, and as 3 % 3 is 0 its reason is the one about job slots.
  bool pending = stat[0] == 'P';
  char host[32];
  snprintf(host, sizeof host, "node%05d", i % hosts);
  std::string reason = !pending     ? "-"
                       : i % 3 == 0 ? "Not enough job slot(s): node00001;node00002"
                       : i % 3 == 1 ? "New job is waiting for scheduling"
                                    : "Job dependency condition not satisfied";
  // The queue number runs over 200 values and the user group over 40, matching the queues of
  // jobSite and the groups written to vugroup; changing one side calls for changing the other.
  return std::to_string(100000 + i) + "|" + stat + "|user" + std::to_string(i % 500) + "|" +
         (i % 5 ? "ug" + std::to_string(i % 40) : "-") + "|q" + std::to_string(i % 200) + "|app|" +
         std::to_string(i % 86400) + "|" + (pending ? "0" : std::to_string(1 + i % 8)) + "|job" +
         std::to_string(i) + "|-|" + (i % 7 ? "proj" + std::to_string(i % 60) : "-") + "|grp|" +
         reason + "|" + std::to_string(i % 5000) + ".5|0." + std::to_string(i % 100) + "|" +
         std::to_string(1048576 + i) + "|2048|12|4|8|" + std::to_string(1 + i % 8) +
         "|[{\"ResSpec\":\"\",\"MinSlots\":1,\"MaxSlots\":1,\"Hosts\":[{\"Name\":\"" + host +
         "\",\"Port\":0,\"Assigned Resource Units\":[]}]}]|0\n";
}

// Owns a directory tree with the scripts in bin, their outputs in out, the exporter's
// configuration in conf and a login profile at the root. The destructor removes it all.
struct Site {
  std::string root, bin, out;
  // Program and arguments of each reference run. The list has to follow what the collector runs,
  // or the ratio would compare different work.
  std::vector<std::pair<std::string, std::vector<std::string>>> commands;

  explicit Site(int hostCount, int jobCount, int queueCount) {
    char tmpl[] = "/tmp/bench_exporter.XXXXXX";
    root = mkdtemp(tmpl);
    bin = root + "/bin";
    out = root + "/out";
    mkdir(bin.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    mkdir((root + "/conf").c_str(), 0755);
    std::string hosts = "[";
    // The inner assignment adds a separator before every host but the first; with no hosts the
    // file is an empty JSON array.
    for (int i = 0; i < hostCount; ++i) (hosts += i ? ",\n" : "") += hostJson(i);
    write(out + "/zel", hosts + "]\n");
    std::string groups = "_allhosts|640000|300000|3840000|1200000|0.41|node[00000-09999]\n";
    for (int g = 0; g < kGroups; ++g) {
      groups += "hg" + std::to_string(g) + "|3200|1500|19200|6000|0.4|";
      // Group g holds hosts g, g + 200, g + 400 and so on, the same membership that hostJson
      // writes as HGroup.
      for (int i = g; i < hostCount; i += kGroups) {
        char name[32];
        snprintf(name, sizeof name, "node%05d ", i);
        groups += name;
      }
      groups += "\n";
    }
    write(out + "/vmgroup", groups);
    std::string res;
    for (int r = 0; r < 50; ++r)
      res += "lic" + std::to_string(r) + " 100 " + std::to_string(r) + "\n";
    write(out + "/vhosts", res);
    // Alternates 20 nfs4 mounts under /proj with 20 local xfs ones, so the listing mixes shared
    // and local file systems.
    std::string df = "Filesystem Type 1K-blocks Used Available Use% Mounted on\n";
    for (int m = 0; m < 20; ++m)
      df += "srv:/vol" + std::to_string(m) + " nfs4 1073741824 536870912 536870912 50% /proj/p" +
            std::to_string(m) + "\n/dev/sd" + std::to_string(m) + " xfs 1000 10 990 1% /l" +
            std::to_string(m) + "\n";
    write(out + "/df", df);
    write(out + "/vcluster", "CLUSTER_NAME STATUS MASTER_HOST ADMIN HOSTS SERVERS\n"
                             "bench ok nomaster admin 10000 10000\n");
    std::string jobs;
    // Without jobs the listing is an empty file, but its command still runs and costs a process.
    for (int i = 0; i < jobCount; ++i) jobs += jobLine(i, hostCount);
    write(out + "/vjobs", jobs);
    std::string queues;
    for (int q = 0; q < queueCount; ++q)
      queues += "q" + std::to_string(q) +
                "|30|Open:Active|-|-|-|-|500|200|300|0|0|0|200|6400|3200|38400|19200|0.5|"
                "user1 ug3/ all|64|32|node[00000-00099]\n";
    write(out + "/vqueues", queues);
    std::string ugroups = "GROUP_NAME   ADMIN  USERS\n";
    for (int g = 0; g < 40; ++g) ugroups += "ug" + std::to_string(g) + "         root   user1\n";
    write(out + "/vugroup", ugroups);
    for (const char *name :
         {"zel", "vmgroup", "vhosts", "df", "vcluster", "vqueues", "vugroup", "vjobs"}) {
      std::string path = bin + "/" + name;
      // The script ignores its arguments, and exec lets cat replace the shell instead of running
      // as a second process.
      write(path, "#!/bin/sh\nexec cat " + out + "/" + name + "\n");
      chmod(path.c_str(), 0755);
    }
    write(root + "/conf/zel-exporter.yaml", "cluster: bench\n");
    // A login shell reads the system profile first, which may reset PATH. This file, found through
    // HOME, puts the scripts back in front for the bash -l command.
    write(root + "/.bash_profile", "PATH=\"" + bin + ":$PATH\"\n");
    // The scripts come first, so vjobs or df resolves to them, while bash, timeout and cat are
    // still found in the rest of PATH.
    path = bin + ":" + getenv("PATH");
    // The eight reference runs. timeout looks up df through PATH, so it too ends at the script.
    commands = {{"bash", {"-l", "-c", "vcluster | tail -1"}},
                {"zel", {"h", "i", "-l"}},
                {"vmgroup", {"-r", "-a", "-noheader", "-o", "fields"}},
                {"vhosts", {"-s", "-noheader"}},
                {"timeout", {"10s", "df", "-T"}},
                {"vjobs", {"-u", "all", "-o", "fields", "-noheader"}},
                {"vqueues", {"-e", "-o", "fields"}},
                {"vugroup", {}}};
  }
  ~Site() { std::filesystem::remove_all(root); }
  // Points the exporter's environment at this site.
  void activate() const {
    setenv("VN_ENVDIR", (root + "/conf").c_str(), 1);
    // Keeps a value inherited from the caller's shell from competing with the site's own
    // directory.
    unsetenv("LSF_ENVDIR");
    setenv("HOME", root.c_str(), 1);
    setenv("PATH", path.c_str(), 1);
  }
  std::string path;
  static void write(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }
};

// The static is built on the first call, before the timed loop starts. This site has no jobs or
// queues, so those listings are empty.
Site &hostSite() {
  static Site s(kHosts, 0, 0);
  return s;
}

Site &jobSite() {
  static Site s(1000, 100000, 200);
  return s;
}

// Counts runs of characters between separators, so adjacent separators add nothing: "a||b c" gives
// 3. This stands for the least work a parser of the listing could do.
size_t plainSplit(const std::string &text) {
  size_t fields = 0;
  bool in = false;
  for (char c : text) {
    bool sep = c == ' ' || c == '\n' || c == '|' || c == '\t';
    if (!sep && !in) ++fields;
    in = !sep;
  }
  return fields;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The peak covers the whole life of the process and never falls, so a second benchmark in the same
// run also reports what the first one needed. Linux gives it in KiB.
long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// expected is a piece of text the scrape must contain, which catches one that finishes quickly
// because a listing came back empty.
void scrapeBeside(benchmark::State &state, Site &s, const char *expected) {
  s.activate();
  zel::exporter::Registry registry;
  if (!registry.Register(zel::exporter::NewJobCollector())) {
    state.SkipWithError("register");
    return;
  }
  double scrape = 0, reference = 0, commandsOnly = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string body = zel::exporter::exposeText(registry.Gather({}));
    auto t1 = Clock::now();
    size_t sink = 0;
    // Adds up the time inside the commands alone, a part of the reference time that also includes
    // parsing.
    Clock::duration run{};
    for (const auto &[program, args] : s.commands) {
      auto c0 = Clock::now();
      auto r = zel::cmd::ExecCmd({}, program, args);
      run += Clock::now() - c0;
      // Only the host listing is JSON; the others are plain text.
      if (program == "zel")
        sink += nlohmann::json::parse(r.out).size();
      else
        sink += plainSplit(r.out);
    }
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(sink);
    // Checked after t2 has been taken, so the search is in neither of the two measured spans.
    if (body.find(expected) == std::string::npos) {
      state.SkipWithError("the scrape lacks the hosts");
      return;
    }
    bytes = body.size();
    scrape += seconds(t1 - t0);
    reference += seconds(t2 - t1);
    commandsOnly += seconds(run);
  }
  const double n = double(state.iterations());
  state.counters["scrape_ms"] = 1000 * scrape / n;
  state.counters["reference_ms"] = 1000 * reference / n;
  // Subtracting this from reference_ms leaves the parsing: 300 against 250 means 50 ms of it.
  state.counters["commands_ms"] = 1000 * commandsOnly / n;
  state.counters["ratio"] = scrape / reference;
  state.counters["body_MB"] = double(bytes) / 1e6;
  state.counters["peak_MB"] = double(peakKiB()) / 1024;
}

// Hosts: the largest part of a scrape without jobs. Run each alone (--benchmark_filter) for
// its own peak memory.
void BM_ScrapeOf10000Hosts(benchmark::State &state) {
  state.counters["hosts"] = kHosts;
  // Looks for the last host, so a listing cut short is noticed as well.
  scrapeBeside(state, hostSite(), "lsf_host_maxslots{host=\"node09999\"");
}
BENCHMARK(BM_ScrapeOf10000Hosts)->Unit(benchmark::kMillisecond)->Iterations(5);

// Jobs: 100,000 of them in 200 queues on 1,000 hosts, without the per-job family (the
// default max_run_jobs).
void BM_ScrapeOf100000Jobs(benchmark::State &state) {
  state.counters["jobs"] = 100000;
  // q199 is the highest of the 200 queues, which shows that the queue listing was handled to its
  // end.
  scrapeBeside(state, jobSite(), "lsf_queue_nrun{queue=\"q199\"");
}
BENCHMARK(BM_ScrapeOf100000Jobs)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
