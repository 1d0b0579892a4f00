// Tests of the queue and user group steps: the listing of each mode, the slot rules, the
// users of queues turned into each host's user groups, and a whole scrape with queues.
#include "cmd/execcmd.h"
#include "collector.h"
#include "exporter.testutil.h"
#include "state.h"
#include "steps.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace zel::exporter;
using exportertest::ClusterEnv;
using vorntest::CaptureFd;

namespace {

// An own-mode queue line: the columns of the format, those the step reads filled in.
std::string ownLine(const std::string &name, const std::string &maxj, const std::string &maxavail,
                    const std::string &avail, const std::string &users = "-",
                    const std::string &hosts = "") {
  // The fixed figures give the same derived values in each line: memory used is 100 - 40 = 60,
  // utilisation 0.25 becomes 25 percent, and GPUs used are 4 - 1 = 3. The 3 before the slot
  // columns is the number of pending jobs.
  return name + "|30|Open:Active|" + maxj + "|-|-|-|0|0|0|0|0|0|3|" + maxavail + "|" + avail +
         "|100|40|0.25|" + users + "|4|1|" + hosts + "\n";
}

ScrapeState stateOf(bool own) {
  ScrapeState s;
  s.product = own ? "ZEL" : "LSF";
  return s;
}

std::string promtoolProblems(const std::string &body) {
  zel::cmd::ExecOptions options;
  options.timeout = std::chrono::seconds(30);
  auto r = zel::cmd::ExecCmd({}, "promtool", {"check", "metrics"}, body, options);
  return r.Ok() ? "" : r.error + ": " + r.out + r.err;
}

} // namespace

TEST(QueueListing, OwnModeSlotsMemoryAndGpus) {
  ScrapeState s = stateOf(true);
  s.hosts["g1"].gpumetrics = {{50, 10}, {70, 30}};
  s.queues["withjobs"].run = 5; // started by the job step
  // Of these lines only open, limited and withjobs make queues. The header, the short lines and
  // the blank one are skipped, and so is the QUEUEX line, although it has all its columns.
  foldQueues(s, "QUEUE_NAME|PRIO|STATUS|...\n" + ownLine("open", "-", "64", "20") +
                    ownLine("limited", "32", "64", "20", "alice dev/", "g[1-2]") +
                    "MYQUEUE|30|Open|-\n" + ownLine("QUEUEX", "-", "1", "1") + "short|1|2\n\n" +
                    ownLine("withjobs", "-", "8", "8"));
  // The size is checked before the lookups below, because operator[] adds an entry for a name that
  // is missing.
  ASSERT_EQ(s.queues.size(), 3u);
  const QueueMetrics &open = s.queues["open"];
  // A limit of "-" means none is set, so the 64 available at most serve as the maximum, and 64 -
  // 20 = 44 are in use.
  EXPECT_EQ(open.maxslots, 64);
  EXPECT_EQ(open.usedslots, 44);
  EXPECT_EQ(open.pjobs, 3);
  EXPECT_EQ(open.status, "Open:Active");
  EXPECT_EQ(open.maxavailmemgb, 100);
  EXPECT_EQ(open.usedmemgb, 60);
  EXPECT_EQ(open.ut, 25);
  EXPECT_EQ(open.maxgpus, 4);
  EXPECT_EQ(open.usedgpus, 3);
  const QueueMetrics &limited = s.queues["limited"];
  // Here the queue has a limit of its own, 32, which is taken instead of 64, and the used slots
  // are counted from it: 32 - 20 = 12.
  EXPECT_EQ(limited.maxslots, 32);
  EXPECT_EQ(limited.usedslots, 12);
  EXPECT_EQ(limited.users, "alice dev/");
  // The host list g[1-2] covers g1 and g2, and only g1 has GPU figures: (50 + 70) / 2 = 60, and
  // (10 + 30) / 2 = 20 for the memory.
  EXPECT_DOUBLE_EQ(limited.gut, 60);
  EXPECT_DOUBLE_EQ(limited.gmut, 20);
  EXPECT_EQ(s.queues["withjobs"].run, 5); // the job step's slots stay
}

TEST(QueueListing, LsfModeUsedSlotsFromJobsAndReservations) {
  ScrapeState s = stateOf(false);
  s.queues["normal"].run = 6;
  s.queues["normal"].susp = 2;
  s.queues["onlyjobs"].run = 1;
  foldQueues(s, "QUEUE_NAME|PRIO|STATUS|MAX|JL/U|JL/P|JL/H|NJOBS|PEND|RUN|SSUSP|USUSP|RSV\n"
                "normal|30|Open:Active|-|-|-|-|8|7|6|2|0|4\n"
                "night|20|Closed:Inact|16|-|-|-|0|0|0|0|0|0\n");
  const QueueMetrics &normal = s.queues["normal"];
  // Running 6 and suspended 2 from the job step, plus 4 reserved from the last column of the
  // listing, make 12.
  EXPECT_EQ(normal.usedslots, 12);
  // In this mode a limit of "-" gives 0, as the listing has no column to fall back on.
  EXPECT_EQ(normal.maxslots, 0);
  EXPECT_EQ(normal.pjobs, 7);
  EXPECT_EQ(normal.ut, 0);
  EXPECT_EQ(normal.maxgpus, 0);
  EXPECT_EQ(s.queues["night"].maxslots, 16);
  EXPECT_EQ(s.queues["night"].status, "Closed:Inact");
  // A queue with jobs that the listing leaves out keeps what the job step gave it.
  EXPECT_EQ(s.queues["onlyjobs"].run, 1);
  EXPECT_EQ(s.queues["onlyjobs"].maxslots, 0);
}

TEST(UserGroups, HostsGetTheGroupsOfTheirQueuesUsers) {
  ScrapeState s = stateOf(true);
  // The three forms of a user list: names, where a trailing slash marks a group; all, which stands
  // for every listed group; and "-", which adds none.
  s.queues["q1"].users = "alice dev/";
  s.queues["q2"].users = "all";
  s.queues["q3"].users = "-";
  s.hosts["h1"].queues = "q1 q2";
  s.hosts["h2"].queues = "-";
  // The queue named gone does not exist and is passed over, so the host still gets dev from q1.
  s.hosts["h3"].queues = "q3 gone q1";
  // The same queues as h1 in reverse order: dev comes from both of them but must appear once, and
  // the result has to be the same.
  s.hosts["h4"].queues = "q2 q1";
  foldUserGroups(s, "GROUP_NAME   ADMIN  USERS\t\t\tGROUP_LIMIT\tUSER_LIMIT\n"
                    "dev          root   alice bob -\t-\n"
                    "   \n"
                    "qa           root   carol\n");
  EXPECT_EQ(s.ugroupArray, (std::vector<std::string>{"dev", "qa"}));
  EXPECT_EQ(s.hosts["h1"].ugroups, (std::vector<std::string>{"dev", "qa"}));
  EXPECT_TRUE(s.hosts["h2"].ugroups.empty());
  EXPECT_EQ(s.hosts["h3"].ugroups, (std::vector<std::string>{"dev"}));
  EXPECT_EQ(s.hosts["h4"].ugroups, (std::vector<std::string>{"dev", "qa"}));
  // The listing the exporter's own rule skips by its header's MAXSLOT column.
  ScrapeState other = stateOf(true);
  foldUserGroups(other, "GROUP MAXSLOT\nops 4\n");
  EXPECT_EQ(other.ugroupArray, (std::vector<std::string>{"ops"}));
}

TEST(QueueScrape, BothModesSendTheQueueFamilyAndTheHostsUserGroups) {
  for (bool own : {true, false}) {
    ClusterEnv env(own);
    env.writeConf("cluster: c1\n");
    std::string args = env.listingDir() + "/args";
    env.set("STUB_ARGS_LOG", args);
    if (own) {
      env.listing("zel", R"([{"Name":"h1","Queues":"q1","MaxJobs":4}])");
      env.listing("vqueues", ownLine("q1", "-", "64", "20", "alice dev/", "h1"));
      env.listing("vugroup", "GROUP_NAME   ADMIN  USERS\ndev          root   alice\n");
    } else {
      env.listing("bhosts", "h1|ok|4|0|0|0|0|0\n");
      env.listing("bqueues", "q1|30|Open:Active|-|-|-|-|8|7|6|2|0|4\n");
    }
    Registry registry;
    ASSERT_TRUE(registry.Register(NewJobCollector()).has_value());
    std::string body = exposeText(registry.Gather({}));
    EXPECT_EQ(promtoolProblems(body), "");
    EXPECT_NE(body.find("lsf_queue_maxslots{queue=\"q1\",status=\"Open:Active\",cluster=\"c1\"} " +
                        std::string(own ? "64" : "0") + "\n"),
              std::string::npos)
        << body;
    // In own mode 64 - 20 = 44. In LSF mode no job is listed, so only the 4 reserved slots count;
    // the listing's own running 6 and suspended 2 are not added.
    EXPECT_NE(body.find("lsf_queue_usedslots{queue=\"q1\",status=\"Open:Active\",cluster=\"c1\"} " +
                        std::string(own ? "44" : "4") + "\n"),
              std::string::npos)
        << body;
    // This is the end of the host's maximum slots sample, with ugroups as its last label. The
    // group dev comes from the users of q1; in LSF mode the label is there but empty.
    EXPECT_NE(body.find(std::string("cluster=\"c1\",ugroups=\"") + (own ? "dev" : "") + "\"} 4\n"),
              std::string::npos)
        << body;
    std::ifstream log(args);
    std::string runs((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(runs.find(own ? "vqueues -e -o queue priority status maxj" : "bqueues -o qname"),
              std::string::npos)
        << runs;
    // The user group listing is run in own mode only, in line with the empty label above.
    EXPECT_EQ(runs.find("vugroup") != std::string::npos, own) << runs;
  }
}

TEST(QueueScrape, FailingQueueListingSendsNothing) {
  ClusterEnv env;
  env.writeConf("cluster: c1\n");
  // One failing listing makes the whole scrape empty; the results of the other steps are not sent
  // on their own.
  env.listingStatus("vqueues", 1);
  Registry registry;
  ASSERT_TRUE(registry.Register(NewJobCollector()).has_value());
  CaptureFd err;
  EXPECT_EQ(exposeText(registry.Gather({})), "");
  // The message says bqueues in own mode too, although the command that failed there is vqueues.
  EXPECT_NE(err.take().find("bqueues failed: exit status 1"), std::string::npos);
}
