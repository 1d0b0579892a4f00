// vhinfo's command line against a minicluster: refused combinations, option errors with
// their exact texts and statuses, host arguments (official names, the cluster's name,
// allclusters) and how the host query is asked, as the daemon's request log shows it.
#include "minicluster.h"
#include "testenv.h"
#include "vhinfo.h"
#include "vorn.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Compared whole with standard error, so each space and line break here must match what the
// command prints.
const std::string usageText =
    "Usage: vhinfo [-h] [-V] [-w | -l | -g | -e | -j] [-o custom_format] [-R res_req] "
    "[host_name ...]\nor\n vhinfo [-h] [-V] -s [static_resouce_name ...]\n";

// All tests share one minicluster, started once for the suite, so a test that changes its state,
// such as by setting a fault, has to undo that itself.
class Args : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    cluster = new vorntest::MiniCluster(vorntest::readFile("golden/testdata/cluster.yaml"));
  }
  static void TearDownTestSuite() {
    delete cluster;
    cluster = nullptr;
  }
  // Discards the requests logged by earlier tests, so that counts and queries() in a test cover
  // its own runs only.
  void SetUp() override { cluster->requests(); }

  // The name goes in front as argv[0], which is what makes the command act as vhinfo or lshosts.
  static vorntest::ChildRun vhinfo(std::vector<std::string> args, std::string name = "vhinfo") {
    args.insert(args.begin(), name);
    return vorntest::runOn(*cluster, vhinfoMain, args);
  }
  // How the host queries since the last call were asked: "options=N resReq=[...]
  // prefs=[...]" for each (prefs start with the local host), "" for none.
  static std::string queries() {
    std::string out;
    // Code 6 is the host query. The spaces around it keep longer codes that begin with 6 from
    // matching.
    for (const std::string &line : cluster->requestsWith(" code=6 ")) {
      // Returns "key=value" without the end character, or an empty string when the key is missing.
      // A requirement can hold spaces, so the bracketed fields end at ']' and the caller puts that
      // bracket back: "resReq=[ ]" comes out as "resReq=[ " first.
      auto field = [&](const std::string &key, char end) {
        size_t at = line.find(" " + key + "=");
        return at == std::string::npos ? std::string()
                                       : line.substr(at + 1, line.find(end, at + 1) - at - 1);
      };
      // Several queries are joined with "; ", so an expected text with a single query also proves
      // that the command asked just once.
      out += (out.empty() ? "" : "; ") + field("options", ' ') + " " + field("resReq", ']') + "] " +
             field("prefs", ']') + "]";
    }
    return out;
  }

  static vorntest::MiniCluster *cluster;
};
vorntest::MiniCluster *Args::cluster = nullptr;

// Order matters for some pairs: -g before -e or -j is refused here, while the reverse order is
// accepted. The last case shows that options are still checked after a host name.
TEST_F(Args, RefusedCombinationsAndBadOptionsPrintTheUsageAndFail) {
  const std::vector<std::vector<std::string>> cases = {
      {"-g", "-e"}, {"-g", "-j"}, {"-s", "-l"},    {"-l", "-s"},      {"-R", "x", "-s"},
      {"-w", "-g"}, {"-l", "-g"}, {"-s", "-g"},    {"-g", "-R", "x"}, {"-x"},
      {"-o"},       {"-R"},       {"hostb", "-q"},
  };
  for (const auto &args : cases) {
    auto run = vhinfo(args);
    std::string shown;
    for (const auto &a : args) shown += a + " ";
    EXPECT_EQ(run.status, 255) << shown;
    EXPECT_EQ(run.err, usageText) << shown;
    EXPECT_EQ(run.out, "") << shown;
  }
}

TEST_F(Args, HelpAndVersionEndWithZero) {
  // The unknown -x would fail the run if it were reached, so status 0 shows that -h ends the
  // parsing.
  auto help = vhinfo({"-l", "-h", "-x"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, usageText);
  auto lsfHelp = vhinfo({"-h"}, "lshosts");
  EXPECT_EQ(lsfHelp.err.rfind("Usage: lshosts [-h]", 0), 0u);
  auto version = vhinfo({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "TrevaneZEL 10.25.0.260, Jun 28 2026\n");
  EXPECT_EQ(version.out, "");
}

TEST_F(Args, GpuTableWinsWhenExtendedOrJsonCameFirst) {
  for (const char *first : {"-e", "-j"}) {
    auto run = vhinfo({first, "-g"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("HOST_NAME   ID MODEL_NAME", 0), 0u) << first;
  }
}

TEST_F(Args, WordsAfterSharedListingAreResourceNames) {
  auto run = vhinfo({"-s", "os_release", "licA"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("licA"), std::string::npos);
  EXPECT_NE(run.out.find("os_release"), std::string::npos);
  EXPECT_EQ(queries(), "") << "the -s listing asks for no hosts";
  // An option after -s is one more name, which the daemon does not know.
  auto option = vhinfo({"-s", "os_release", "-o", "licA"});
  EXPECT_EQ(option.status, 255);
  // The list holds -o and licA as separate names, in the order given, so -o did not take licA as
  // its format.
  EXPECT_EQ(cluster->requestsWith("names=[os_release,-o,licA]").size(), 1u);
}

// Unlike other bad options, this one gets a message on standard output that quotes the whole word,
// and no usage text.
TEST_F(Args, NoheaderIsTheOnlyArgumentOfN) {
  auto run = vhinfo({"-nothing"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "Invalid option: -nothing\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(Args, RequirementOf512IsTakenAnd513Refused) {
  // 505 spaces and the 7 characters of "ncpus>0" make exactly 512. The query below shows that the
  // spaces are sent untrimmed.
  const std::string longest = std::string(505, ' ') + "ncpus>0";
  auto ok = vhinfo({"-R", longest});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(queries(), "options=0 resReq=[" + longest + "] prefs=[hosta]");
  auto tooLong = vhinfo({"-R", std::string(513, 'r')});
  EXPECT_EQ(tooLong.status, 255);
  EXPECT_EQ(tooLong.out, " The resource requirement string exceeds the maximum length of 512 "
                         "characters. Specify a shorter resource requirement.\n");
  EXPECT_EQ(tooLong.err, "");
  EXPECT_EQ(queries(), "") << "no query with a refused requirement";
}

TEST_F(Args, NamesBecomeOfficialNamesAndTheClusterNameStaysAsWritten) {
  auto run = vhinfo({"hostb.example.com", "goldencluster"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The local host hosta comes first though it was not named, and without -R the requirement is a
  // single space.
  EXPECT_EQ(queries(), "options=0 resReq=[ ] prefs=[hosta,hostb,goldencluster]");
}

TEST_F(Args, AllclustersDropsTheNamesAndIgnoresTheRest) {
  // One name stands before allclusters and one after it, and neither reaches the query. The empty
  // standard error shows that nosuch draws no complaint either.
  auto run = vhinfo({"hostb", "allclusters", "nosuch"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(queries(), "options=128 resReq=[ ] prefs=[hosta]");
}

// The options add up as bits: -e and -j give 2048 and allclusters gives 128, so -e with
// allclusters gives 2176. The -l and -w views add nothing.
TEST_F(Args, QueryOptionsFollowTheView) {
  const struct {
    std::vector<std::string> args;
    const char *query;
  } cases[] = {
      {{}, "options=0 resReq=[ ] prefs=[hosta]"},
      {{"-l"}, "options=0 resReq=[ ] prefs=[hosta]"},
      {{"-e"}, "options=2048 resReq=[ ] prefs=[hosta]"},
      {{"-j"}, "options=2048 resReq=[ ] prefs=[hosta]"},
      {{"-e", "hostb"}, "options=2048 resReq=[ ] prefs=[hosta,hostb]"},
      // JSON reports load figures, so it asks for the extended reply also for named hosts.
      {{"-j", "hostb"}, "options=2048 resReq=[ ] prefs=[hosta,hostb]"},
      {{"-e", "allclusters"}, "options=2176 resReq=[ ] prefs=[hosta]"},
      {{"-R", "linux", "-w"}, "options=0 resReq=[linux] prefs=[hosta]"},
  };
  for (const auto &c : cases) {
    auto run = vhinfo(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(queries(), c.query) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST_F(Args, LongViewAsksForTheResourceTableOnce) {
  // The threshold header and the shared resource columns both read the table.
  auto run = vhinfo({"-l"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Without this check, a count of one could merely mean that the shared columns never read the
  // table.
  ASSERT_NE(run.out.find("licA"), std::string::npos) << "the shared columns were shown";
  EXPECT_EQ(cluster->requestsWith(" code=8 ").size(), 1u);
}

TEST_F(Args, FailedHostQueryNamesTheCall) {
  cluster->command("fault * 6 drop x*");
  // Set in the test's own process only to obtain the expected time-out text from vnSysMsg().
  vnerrno = VNE_TIMEOUT;
  const std::string text = vnSysMsg();
  auto all = vhinfo({});
  auto named = vhinfo({"hostb"});
  // The cluster outlives this test, so a fault left in place would make later host queries fail.
  cluster->command("clear");
  EXPECT_EQ(all.status, 255);
  // The call is written with parentheses when no host is named and without them when one is.
  EXPECT_EQ(all.err, "vnGetHostInfo(): " + text + "\n");
  EXPECT_EQ(named.status, 255);
  EXPECT_EQ(named.err, "vnGetHostInfo: " + text + "\n");
}

// One unknown field fails the whole format even beside a valid one, and the message quotes only
// the unknown name.
TEST_F(Args, CustomFormatNamingNoFieldFails) {
  auto run = vhinfo({"-o", "host_name colour"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "Invalid field specs \"colour\"\n\nValid fields are:\nhost_name, model, "
                     "type, ncpus, maxmem, maxswp, maxtmp, attr|server\n");
}

} // namespace
