// Whole scrapes of small clusters of stand-in listings, in both modes: the host, cluster, host
// group, shared resource, shared file system and daemon issue families, compared with golden
// expositions and checked by promtool.
#include "cmd/execcmd.h"
#include "collector.h"
#include "exporter.testutil.h"
#include "hostdata.h"
#include "state.h"
#include "steps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zel::exporter;
using exportertest::ClusterEnv;
using vorntest::CaptureFd;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// Feeds the exposition to promtool on its standard input. The result is empty when the check
// passes and otherwise holds the error and both output streams, so comparing it with "" prints the
// complaint on failure.
std::string promtoolProblems(const std::string &body) {
  zel::cmd::ExecOptions options;
  options.timeout = std::chrono::seconds(30);
  auto r = zel::cmd::ExecCmd({}, "promtool", {"check", "metrics"}, body, options);
  return r.Ok() ? "" : r.error + ": " + r.out + r.err;
}

// The golden text; with UPDATE_GOLDEN=1 in the environment, body is written as the new one
// (to be read over before it is committed).
std::string golden(const std::string &name, const std::string &body) {
  const std::string path = std::string(EXPORTER_TESTDATA) + "/" + name;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back below. In an update run the comparison therefore passes; without
  // one, a golden file that is missing reads as empty text and fails it.
  if (const char *update = getenv("UPDATE_GOLDEN"); update && std::string(update) == "1")
    std::ofstream(path, std::ios::binary) << body;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each call registers a new collector in a new registry and renders one gathering as text, so a
// test can change the listings and scrape again.
std::string scrape() {
  Registry registry;
  EXPECT_TRUE(registry.Register(NewJobCollector()).has_value());
  return exposeText(registry.Gather({}));
}

// h1 has every kind of field, h2 has two GPU records but an empty GPU count, h3 is unavailable,
// and h4 has one GPU and belongs to no host group. Missing fields are part of the test data.
const char kOwnHosts[] = R"([
{"Name":"h1","Status":"OK","HostModel":"X86_64","HGroup":"hg1","Queues":"normal gpu","CPU":"16",
 "GPU":"2","MaxJobs":8,"NJobs":2,"NRun":2,"NRsv":0,"MaxMem":64,"UsedMem":16,"MaxSwap":8,
 "MaxTmp":100,"Load":[{"Name":"r15s","Value":0.1},{"Name":"r1m","Value":0.2},
 {"Name":"r15m","Value":0.3},{"Name":"ut","Value":0.25},{"Name":"io","Value":40},
 {"Name":"pg","Value":1.5},{"Name":"up","Value":600},{"Name":"swp","Value":6},
 {"Name":"tmp","Value":90},{"Name":"gpu","Value":1}],
 "GPUInfo":[{"ID":0,"GpuUt":0.5,"MemUt":0.2},{"ID":1,"GpuUt":0.7,"MemUt":0.4}]},
{"Name":"h2","Status":"closed_Full","HGroup":"hg1","CPU":"8","GPU":"","MaxJobs":8,"NJobs":4,
 "NRun":3,"NRsv":1,"MaxSwap":4,"GPUInfo":[{"GpuUt":0.5,"MemUt":0.1},{"GpuUt":0.7,"MemUt":0.1}]},
{"Name":"h3","Status":"unavail","CPU":"-","GPU":"-","MaxJobs":8},
{"Name":"h4","Status":"ok","CPU":"4","GPU":"1","MaxJobs":4,"NJobs":1,"NRun":1,
 "GPUInfo":[{"GpuUt":0.4,"MemUt":0.1}]}
]
)";

const char kFileSystems[] = "Filesystem Type 1K-blocks Used Available Use% Mounted on\n"
                            "srv:/home nfs4 1048576 524288 524288 50% /home\n"
                            "srv:/a nfs 2048 1024 1024 50% /a/data\n"
                            "srv:/b nfs 4096 2048 2048 50% /b/data\n"
                            "/dev/sda1 xfs 100 50 50 50% /\n"
                            "tmpfs tmpfs 1 1 0 100% /tmp\n"
                            "fs1 gpfs 1048576 0 1048576 0% /gpfs\n"
                            "fs2 gpfs2 1 1 1 1% /g2\n"
                            "share 9p 1 1 1 1% /mnt/9\n"
                            "short nfs 1 1\n";

// Sets up what both modes read alike. The configuration holds the path of the status file, so the
// TempDir must live until the scrape is done. The doubled vnexe line checks that a repeated issue
// ends up as one sample.
void commonListings(ClusterEnv &env, TempDir &dir) {
  std::string status = dir.write("daemons", "h1 vnexe down\nh1 vnexe down\nh2 vnls ok\n"
                                            "h4 vnsched is down\n");
  env.writeConf("cluster: c1\ndaemon_status_file: " + status + "\n");
  env.listing("df-T", kFileSystems);
}

} // namespace

TEST(HostScrape, OwnModeGoldenExposition) {
  ClusterEnv env;
  TempDir dir;
  commonListings(env, dir);
  env.listing("zel", kOwnHosts);
  // The _allhosts row supplies the cluster totals and is no group of its own. The empty line ends
  // the listing, so the row late is never used although it is complete.
  env.listing("vmgroup", "_allhosts|32|13|256|64|0.25|h[1-4]\n"
                         "hg1|16|4|128|32|0.5|h[1-2]\n"
                         "short|1|2\n"
                         "\n"
                         "late|1|1|1|1|1|h1\n");
  env.listing("vhosts-s", "licA - 3 hostx\nlicB 10 2\nbad 1\n\n");
  std::string body = scrape();
  EXPECT_EQ(body, golden("hosts-own.prom", body));
  EXPECT_EQ(promtoolProblems(body), "");
  // The cases the golden text holds, spelled out.
  for (const char *line : {
           "lsf_cluster_nclosed{cluster=\"c1\"} 4\n",
           "lsf_cluster_nunavail{cluster=\"c1\"} 8\n",
           "lsf_cluster_maxmemgb{cluster=\"c1\"} 256\n",
           "lsf_cluster_ut{cluster=\"c1\"} 25\n",
           "lsf_host_gut{host=\"h1\",status=\"ok\",model=\"X86_64\",hgroups=\"hg1\","
           "queues=\"normal gpu\",cluster=\"c1\",ugroups=\"\"} 60\n",
           // No GPU count but two records: their mean, not their sum.
           "lsf_host_gut{host=\"h2\",status=\"closed_full\",model=\"\",hgroups=\"hg1\","
           "queues=\"-\",cluster=\"c1\",ugroups=\"\"} 60\n",
           "lsf_host_usedswapgb{host=\"h2\",status=\"closed_full\",model=\"\",hgroups=\"hg1\","
           "queues=\"-\",cluster=\"c1\",ugroups=\"\"} 4\n",
           "lsf_hgroup_maxgpus{hgroup=\"hg1\",cluster=\"c1\"} 4\n",
           "lsf_sharedfs_max{share=\"/home\",cluster=\"c1\"} 0.999999668224\n",
           "lsf_sharedfs_used{share=\"/home\",cluster=\"c1\"} 0.499999834112\n",
           "lsf_sharedfs_max{share=\"/b/data\",cluster=\"c1\"} 0.003906248704\n",
           "lsf_shared_res_value{resource=\"licA\",cluster=\"c1\"} 0\n",
           "lsf_shared_res_used{resource=\"licA\",cluster=\"c1\"} 3\n",
           "lsf_daemon_issue{host=\"h1\",daemon=\"vnexe\"} 1\n",
       })
    EXPECT_NE(body.find(line), std::string::npos) << line;
  // Absent are rows that are too short or come after the empty line, file systems of other types,
  // and a daemon that is not down. /a/data and /b/data end in the same name, and only the later
  // one is reported.
  for (const char *absent : {"hgroup=\"late\"", "hgroup=\"short\"", "hgroup=\"_allhosts\"",
                             "share=\"/a/data\"", "share=\"/g2\"", "share=\"/\"", "share=\"/tmp\"",
                             "share=\"/mnt/9\"", "resource=\"bad\"", "daemon=\"vnls\""})
    EXPECT_EQ(body.find(absent), std::string::npos) << absent;
}

// The same cluster is scraped with the commands run directly and through lsfcmd, and both must
// give the same golden text.
TEST(HostScrape, LsfModeGoldenExpositionWithAndWithoutTheWrapper) {
  const char header[] = "HOST_NAME|STATUS|MAX|NJOBS|RUN|SSUSP|USUSP|RSV\n";
  for (bool wrapper : {false, true}) {
    ClusterEnv env(false);
    TempDir dir, bindir;
    commonListings(env, dir);
    // An empty file of this name in LSF_BINDIR is enough to choose the wrapper; in the other round
    // the directory stays empty.
    if (wrapper) bindir.write("lsfcmd", "");
    ScopedEnv lsfBin("LSF_BINDIR", bindir.path());
    std::string argsLog = dir.path() + "/args";
    env.set("STUB_ARGS_LOG", argsLog);
    // Through the wrapper bhosts is run without -noheader, so the stub adds the header line only
    // in that round and the exporter has to drop it.
    env.listing("bhosts", std::string(wrapper ? header : "") + "h1|ok|-|2|2|0|0|0\n"
                                                               "h2|closed_Full|8|4|3|0|0|1\n"
                                                               "h3|unavail|8|0|0|0|0|0\n");
    env.listing("lshosts", "HOST_NAME|model|ncpus|maxmem|maxswp|maxtmp|server\n"
                           "h1|X86_64|16|64G|8G|100G|Yes\n"
                           "h2|X86_64|8|512M|1T|-|Yes\n"
                           "client|X86_64|4|8G|1G|10G|No\n");
    env.listing("lsload", "HOST_NAME|status|ut|r15s|r1m|r15m|io|tmp|mem|swp|pg\n"
                          "h1|ok|12%|0.1|0.2|0.3|40|50G|30G|4G|1.5\n"
                          "h2|closed|0%|0|0|0|0|0G|0G|1T|0\n"
                          "h3|unavail|0%|0|0|0|0|0G|0G|0G|0\n");
    env.listing("bhosts-s", "licA - 3 hostx\n");
    std::string body = scrape();
    EXPECT_EQ(body, golden("hosts-lsf.prom", body)) << (wrapper ? "through lsfcmd" : "direct");
    EXPECT_EQ(promtoolProblems(body), "");
    EXPECT_EQ(body.find("lsf_hgroup_"), std::string::npos);
    // The memory totals of the cluster come from vmgroup, which this mode does not run, so the
    // family is present with the value 0.
    EXPECT_NE(body.find("lsf_cluster_maxmemgb{cluster=\"c1\"} 0\n"), std::string::npos);
    std::ifstream log(argsLog);
    std::string runs((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The expected text starts with the wrapper's name or the command's own and ends with a line
    // end, so it pins the whole argument list in each round.
    const std::string bhostsRun =
        wrapper ? "lsfcmd bhosts -o host_name status max njobs run ssusp ususp rsv delimiter='|'\n"
                : "bhosts -o host_name status max njobs run ssusp ususp rsv delimiter='|' "
                  "-noheader\n";
    EXPECT_NE(runs.find(bhostsRun), std::string::npos) << runs;
    EXPECT_NE(runs.find("bhosts -s -noheader\n"), std::string::npos) << runs;
    EXPECT_EQ(runs.find("vmgroup"), std::string::npos) << runs;
  }
}

// A failed host listing must leave the whole exposition empty, not one with the other families
// filled in, which would look like a cluster without hosts. In LSF mode a failure of lsload alone
// is enough.
TEST(HostScrape, FailingHostListingSendsNothing) {
  for (bool own : {true, false}) {
    ClusterEnv env(own);
    env.writeConf("cluster: c1\n");
    env.listingStatus(own ? "zel" : "lsload", 3);
    CaptureFd err;
    std::string body = scrape();
    std::string log = err.take();
    EXPECT_EQ(body, "") << own;
    EXPECT_NE(log.find(own ? "exit status 3" : "lsload failed: exit status 3"), std::string::npos)
        << log;
  }
  // Here the command succeeds but its output cannot be decoded, which must have the same effect as
  // a failing command.
  ClusterEnv env;
  env.listing("zel", "not json");
  EXPECT_EQ(scrape(), "");
}

TEST(HostScrape, EstreamSwitchReachesHostGroupAndSharedResourceCommandsOnly) {
  ClusterEnv env;
  TempDir dir;
  env.writeConf("cluster: c1\n");
  std::string argsLog = dir.path() + "/args";
  env.set("STUB_ARGS_LOG", argsLog);
  // Written into the configuration directory before the scrape, because the switch is read from
  // this file and not from the exporter's own configuration.
  std::ofstream(env.dir() + "/jobwatchd.yaml") << "use_estream: y\n";
  scrape();
  std::ifstream log(argsLog);
  std::string runs((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The line end right after the last argument shows that no -f was added to this command, and the
  // same holds for df below. For vmgroup and vhosts the expected text has the -f before the line
  // end.
  EXPECT_NE(runs.find("zel h i -l\n"), std::string::npos) << runs;
  EXPECT_NE(runs.find("vmgroup -r -a -noheader -o name maxavail_slots used_slots maxavail_memgb "
                      "used_memgb ut members delimiter='|' -f\n"),
            std::string::npos)
      << runs;
  EXPECT_NE(runs.find("vhosts -s -noheader -f\n"), std::string::npos) << runs;
  EXPECT_NE(runs.find("df -T\n"), std::string::npos) << runs;
}

// Hosts a and b give (60 + 40) / 2 = 50. Host c has no GPU and must stay out of the divisor, or
// the mean would fall to about 33.
TEST(HostFold, ClusterGpuUtilisationIsTheMeanOverGpuHosts) {
  ScrapeState state;
  std::vector<HostInfo> hosts(3);
  hosts[0].Name = "a";
  hosts[0].GPU = "1";
  hosts[0].GPUInfo = {GpuInfo{.GpuUt = 0.6}};
  hosts[1].Name = "b";
  hosts[1].GPU = "1";
  hosts[1].GPUInfo = {GpuInfo{.GpuUt = 0.4}};
  hosts[2].Name = "c";
  hosts[2].Status = "OK";
  foldHosts(state, hosts);
  EXPECT_DOUBLE_EQ(state.mtx.gut, 50);
  // The status is stored in lower case, so the "OK" of the listing and an "ok" give the same
  // label.
  EXPECT_EQ(state.hosts["c"].status, "ok");
  EXPECT_EQ(state.mtx.nunavail, 0);
}
