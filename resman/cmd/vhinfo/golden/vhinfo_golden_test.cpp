// vhinfo against a minicluster: every view compared with its golden output under
// testdata/ (VORN_UPDATE_GOLDEN=1 rewrites them), host arguments, the JSON view read back
// by a JSON parser, and a cluster whose daemons fall silent.
#include "cmdtest.h"
#include "lib.h"
#include "vhinfo.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using vorntest::ChildRun;
using vorntest::MiniCluster;

// Runs vhinfo (under the given name) in a child process whose library talks to the cluster.
ChildRun vhinfoOn(const MiniCluster &cluster, std::vector<std::string> args,
                  const std::string &local, std::string name = "vhinfo") {
  // The name goes in front as argv[0]. vhinfo takes the name in its messages from there, and a
  // name containing "lshosts" also switches the table layout.
  args.insert(args.begin(), std::move(name));
  return vorntest::runOn(cluster, vhinfoMain, std::move(args), local);
}

// The tests of this suite share one cluster and run the command as if on hosta; a test that needs
// other hosts or a broken daemon builds its own MiniCluster instead.
class Golden : public vorntest::ClusterSuite<Golden> {
protected:
  static ChildRun run(std::vector<std::string> args, std::string name = "vhinfo") {
    return vhinfoOn(*cluster, std::move(args), "hosta", std::move(name));
  }
};

TEST_F(Golden, Short) {
  expectGolden(run({}), "short.txt");
}
TEST_F(Golden, LshostsName) {
  // Under this name the table has no ngpus column, and a server column with Yes or No replaces the
  // attr column with its role words.
  expectGolden(run({}, "lshosts"), "lshosts.txt");
}
TEST_F(Golden, Wide) {
  expectGolden(run({"-w"}), "wide.txt");
}
TEST_F(Golden, Long) {
  expectGolden(run({"-l", "hosta", "hostb", "hostc", "desk1"}), "long.txt");
}
TEST_F(Golden, Extended) {
  expectGolden(run({"-e", "hosta", "hostc"}), "extended.txt");
}
TEST_F(Golden, GpuTable) {
  expectGolden(run({"-g"}), "gpu.txt");
}
TEST_F(Golden, Json) {
  expectGolden(run({"-j"}), "json.txt");
}
TEST_F(Golden, CustomColumns) {
  expectGolden(run({"-o", "host_name model type ncpus maxmem maxswp maxtmp attr delimiter=','"}),
               "custom.txt");
}
TEST_F(Golden, LongWithWideHeader) {
  // With both options the wide table's header line is printed first and the long description
  // follows it; no table line is printed for the host.
  expectGolden(run({"-l", "-w", "hosta"}), "long_wide.txt");
}
TEST_F(Golden, CustomColumnsWithoutHeader) {
  // getopt has no long options here: it reads this word as -n with the argument "oheader", which
  // is then checked.
  expectGolden(run({"-o", "host_name attr", "-noheader"}), "custom_noheader.txt");
}
TEST_F(Golden, StaticSharedResources) {
  expectGolden(run({"-s"}), "shared.txt");
}
TEST_F(Golden, StaticSharedResourcesExtended) {
  // The first scan notes the -e and hands it to the shared resource view; the option parser is not
  // reached when -s is given.
  expectGolden(run({"-e", "-s"}), "shared_extended.txt");
}

TEST_F(Golden, RequirementListsOnlyTheHostsThatMeetIt) {
  expectGolden(run({"-R", "ncpus>50"}), "requirement.txt");
}
TEST_F(Golden, RequirementOrderSectionSortsTheHosts) {
  // ncpus is decreasing: the most CPUs first, ties in the cluster's order.
  expectGolden(run({"-R", "select[type==X86_64 && maxmem>=64000] order[ncpus]"}),
               "requirement_order.txt");
}
TEST_F(Golden, RequirementOverSharedAndBooleanResources) {
  const struct {
    const char *req;
    const char *hosts; // first words of the table's lines after the header
  } cases[] = {
      {"gpu", "hostb"},
      {"licA>10", "hosta hostb"},
      {"licA<10 && !linux", "node1 node2 node3"},
      {"os_release=='rocky9.4-with-a-long-release-tag' order[-maxmem]", "desk1 hosta hostc hostb"},
      {"select[gpu, ncpus==64]", "hostb hostc"},
      {"mem=0:linux", "hosta hostb hostc desk1"},
  };
  for (const auto &c : cases) {
    auto r = run({"-R", c.req});
    EXPECT_EQ(r.status, 0) << c.req << ": " << r.err;
    std::string names;
    // Starting at the header's newline leaves the header out. Each turn takes the text from a
    // newline to the next blank, so a line "hostb   X86_64 ..." adds "hostb"; the last newline has
    // nothing after it and ends the loop.
    size_t at = r.out.find('\n');
    while (at != std::string::npos && at + 1 < r.out.size()) {
      const size_t end = r.out.find(' ', at + 1);
      names += (names.empty() ? "" : " ") + r.out.substr(at + 1, end - at - 1);
      at = r.out.find('\n', at + 1);
    }
    EXPECT_EQ(names, c.hosts) << c.req;
  }
}
TEST_F(Golden, BadRequirementIsRefusedByTheDaemon) {
  for (const char *req : {"nosuch>1", "type==sparc", "ncpus>", "order[type]", "(ncpus>1"}) {
    auto r = run({"-R", req});
    EXPECT_EQ(r.status, 255) << req;
    // The query comes before any printing, so a refusal leaves stdout without even a table header.
    EXPECT_EQ(r.out, "") << req;
    // The label carries "()" because no host names were given; with names it is plain
    // vnGetHostInfo.
    EXPECT_EQ(r.err, "vnGetHostInfo(): Invalid resource requirement syntax\n") << req;
  }
}
TEST_F(Golden, HostileRequirementValueMatchesNothingAndRunsNothing) {
  const std::string marker = ::testing::TempDir() + "vhinfo_hostile_marker";
  // A marker left by an earlier run would make the last check fail for no reason.
  unlink(marker.c_str());
  // Brackets, quotes and a dollar sign inside a quoted value have to stay plain text. Each of
  // these values matches no host, which ends in an error and 255 rather than an empty table.
  for (const std::string &req : std::vector<std::string>{
           "os_release=='[exec touch " + marker + "]'",
           "os_release=='\" [exec touch " + marker + "] \"'", "os_release=='$env(HOME)'"}) {
    auto r = run({"-R", req});
    EXPECT_EQ(r.status, 255) << req;
    EXPECT_EQ(r.out, "") << req;
    EXPECT_NE(r.err, "") << req;
  }
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a requirement value ran a command";
}

TEST_F(Golden, UnknownHostsAreReportedAndTheRestListed) {
  auto r = run({"nosuch", "hostb"});
  // One known name is enough for success; 255 is for a line whose names were all rejected, as in
  // the second run.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "nosuch: unknown host name.\n");
  const std::string shortTable = vorntest::readFile("testdata/short.txt");
  // Just the header is compared with the golden table, since the rows differ: that table lists the
  // whole cluster and this run a single host.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), shortTable.substr(0, shortTable.find('\n')));
  EXPECT_NE(r.out.find("\nhostb "), std::string::npos);
  EXPECT_EQ(r.out.find("hosta"), std::string::npos);
  auto none = run({"nosuch"});
  EXPECT_EQ(none.status, 255);
  EXPECT_EQ(none.out, "");
}

TEST_F(Golden, CompactRangeListsTheKnownNodes) {
  auto r = run({"node[1-4]"});
  EXPECT_EQ(r.status, 0);
  // A name out of a range is reported with the command in front, unlike a name given on its own,
  // which comes first in its message.
  EXPECT_EQ(r.err, "vhinfo: unknown host name node4\n");
  // The error text was checked above, so an empty one is passed on for the comparison.
  expectGolden({r.out, "", r.status}, "range.txt");
}

TEST_F(Golden, ClusterNameAndAllclustersListEveryHost) {
  const std::string all = run({}).out;
  EXPECT_EQ(run({"goldencluster"}).out, all);
  // allclusters drops the names collected before it and ends the scan, so hosta does not narrow
  // the list and nosuch is not looked up.
  EXPECT_EQ(run({"hosta", "allclusters", "nosuch"}).out, all);
}

TEST(OddNames, JsonEscapesQuotesAndBackslashes) {
  MiniCluster cluster(vorntest::readFile("testdata/odd_names.yaml"));
  auto r = vhinfoOn(cluster, {"-j"}, "plain");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[0]["Name"], "plain");
  // After parsing, the text must be what the cluster file holds: the C++ literal stands for mo\del
  // "q", with one backslash and two quotes.
  EXPECT_EQ(doc[0]["Model"], "mo\\del \"q\"");
  EXPECT_EQ(doc[0]["Type"], "ty\"pe\\x");
  EXPECT_EQ(doc[1]["Name"], "we\"ird\\host");
  EXPECT_EQ(doc[1]["GPUDetails"][0]["Model"], "G\"PU\\1");
}

TEST(InstalledNames, LshostsLinkAnswersUnderItsName) {
  const std::string link = VHINFO_LSHOSTS_PATH;
  auto r = vorntest::runInChild([&] {
    execl(link.c_str(), link.c_str(), "-h", (char *)nullptr);
    // Reached just when execl fails, since a successful call does not return; the status check
    // below then fails with 127.
    return 127;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("Usage: lshosts [-h] [-V]", 0), 0u) << r.err;
}

TEST_F(Golden, UnknownNamesAreLeftOutOfTheQuery) {
  // Reading the log takes its entries away, so this clears what earlier tests sent and the count
  // below covers this run alone.
  cluster->requests();
  auto some = run({"nosuch", "hostb", "other"});
  EXPECT_EQ(some.err, "nosuch: unknown host name.\nother: unknown host name.\n");
  auto asked = cluster->requestsWith("code=6 ");
  ASSERT_EQ(asked.size(), 1u);
  // hosta is the local host of these runs and stands in the list beside hostb; neither unknown
  // name got that far.
  EXPECT_NE(asked[0].find("prefs=[hosta,hostb]"), std::string::npos) << asked[0];
  auto none = run({"gone[1-2]"});
  EXPECT_EQ(none.status, 255);
  EXPECT_EQ(none.err, "vhinfo: unknown host name gone1\nvhinfo: unknown host name gone2\n");
  // With every name rejected, the command returns before it asks for host records.
  EXPECT_TRUE(cluster->requestsWith("code=6 ").empty()) << "no host query without names";
}

// The daemons of a cluster that stop answering: every request is dropped.
class SilentCluster : public ::testing::Test {
protected:
  // The fault is set on a cluster that belongs to this fixture, and GoogleTest builds a new
  // fixture for each test, so the shared Golden cluster keeps answering.
  void SetUp() override { cluster_.command("fault * * drop x*"); }
  MiniCluster cluster_{vorntest::readFile("testdata/cluster.yaml")};
};

TEST_F(SilentCluster, DaemonStateComesFirstAndTheClusterNameIsAskedOnce) {
  auto r = vhinfoOn(cluster_, {"hosta", "nosuch", "hostb"}, "hosta");
  EXPECT_EQ(r.status, 255);
  // vnSysMsg words the current vnerrno, so setting it here produces the text that the child is
  // expected to have printed.
  vnerrno = VNE_LS_DOWN;
  EXPECT_EQ(r.err, std::string("vnGetClusterName: ") + vnSysMsg() + "\n");
  EXPECT_EQ(r.out, "");
  std::vector<std::string> refs;
  for (const auto &line : cluster_.requestsWith("code=4 ")) {
    // One query may be logged several times under the same ref when it is sent again. Collecting
    // distinct refs counts queries, not sendings: three lines with one ref count as 1.
    std::string ref = line.substr(line.find(" ref="));
    ref = ref.substr(0, ref.find(' ', 1));
    if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(ref);
  }
  EXPECT_EQ(refs.size(), 1u) << "one cluster-name query for all the arguments";
}

TEST_F(SilentCluster, FailedClusterNameStandsForAWhileThenIsAskedAgain) {
  vorntest::ClusterClient client(cluster_, "hosta");
  vorntest::FakeClock clock(1000000);
  // 0 means "not this cluster's name" and also "could not find out"; vnerrno tells the two apart.
  EXPECT_EQ(vnClusterNameCmp("goldencluster"), 0);
  EXPECT_EQ(vnerrno, VNE_LS_DOWN);
  EXPECT_FALSE(cluster_.requestsWith("code=4 ").empty());
  // Reset so that the next check proves the second call sets the error itself.
  vnerrno = VNE_NONE;
  EXPECT_EQ(vnClusterNameCmp("goldencluster"), 0);
  EXPECT_EQ(vnerrno, VNE_LS_DOWN) << "the remembered failure is reported again";
  EXPECT_TRUE(cluster_.requestsWith("code=4 ").empty()) << "and not asked again at once";
  cluster_.command("clear");
  // Ending the fault is not enough while the failure is remembered; moving the clock 31 on takes
  // it past that time, and the same comparison now succeeds.
  clock.advance(31);
  EXPECT_EQ(vnClusterNameCmp("goldencluster"), 1) << "a later check asks the daemon again";
}

// The first host is a client, and the servers have been up for various times.
const char *const uptimes = R"(
cluster: uptimes
master: s1
hosts:
  - {name: c0, addr: 127.0.0.40, server: false, flags: 0}
  - {name: s1, addr: 127.0.0.41, server: true, load: [0, 0, 0, 0, 0, 0, 90]}
  - {name: s2, addr: 127.0.0.42, server: true, load: [0, 0, 0, 0, 0, 0, 1500]}
  - {name: s3, addr: 127.0.0.43, server: true, load: [0, 0, 0, 0, 0, 0, 60]}
  - {name: s4, addr: 127.0.0.44, server: true, load: [0, 0, 0, 0, 0, 0, 0]}
  - {name: s5, addr: 127.0.0.45, server: true, load: [0, 0, 0, 0, 0, 0, 2880]}
  - {name: down, addr: 127.0.0.46, server: true, maxCpus: 0}
)";

TEST(JsonView, LeavesClientsOutWritesUptimesByTheirUnitsAndUnavailableHostsBare) {
  MiniCluster cluster(uptimes);
  auto r = vhinfoOn(cluster, {"-j"}, "s1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("[{\"Name\":\"s1\",", 0), 0u) << "starts with the first server";
  const auto doc = nlohmann::json::parse(r.out);
  // The seventh load value is the uptime in minutes: 90 gives 1h30m, 1500 is 1440 + 60 and gives
  // 1d1h0m, and 2880 gives 2d0m, with the zero hours left out.
  const char *const expected[] = {"1h30m", "1d1h0m", "1h0m", "0m", "2d0m"};
  ASSERT_EQ(doc.size(), std::size(expected) + 1) << "the client is left out";
  for (size_t i = 0; i < std::size(expected); i++)
    EXPECT_EQ(doc[i]["Uptime"], expected[i]) << doc[i]["Name"];
  // The host with maxCpus 0 comes last in the cluster, right after the five servers that are up.
  const auto &down = doc[std::size(expected)];
  EXPECT_EQ(down["Status"], "Unavail");
  EXPECT_EQ(down.size(), 2u) << "an unavailable host has only its name and status";
}

} // namespace
