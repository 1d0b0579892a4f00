// vhinfo's command line: refused combinations, option errors with their exact texts and
// statuses, host arguments (unknown names, compact ranges, the cluster's name,
// allclusters) and how the host query is asked.
#include "vhinfo_fixture.h"

namespace {

using namespace vhinfotest;

const auto *siteConfig = ::testing::AddGlobalTestEnvironment(new SiteConfig);

const std::string usageText =
    "Usage: vhinfo [-h] [-V] [-w | -l | -g | -e | -j] [-o custom_format] [-R res_req] "
    "[host_name ...]\nor\n vhinfo [-h] [-V] -s [static_resouce_name ...]\n";

class Args : public ::testing::Test {
protected:
  void SetUp() override { buildCluster(); }
  void TearDown() override { fakels::reset(); }
};

TEST_F(Args, RefusedCombinationsAndBadOptionsPrintTheUsageAndFail) {
  const std::vector<std::vector<std::string>> cases = {
      {"-g", "-e"}, {"-g", "-j"}, {"-s", "-l"}, {"-l", "-s"},      {"-R", "x", "-s"},
      {"-w", "-g"}, {"-l", "-g"}, {"-s", "-g"}, {"-g", "-R", "x"}, {"-x"},
      {"-o"},       {"-R"},       {"h1", "-q"},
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
  auto run = vhinfo({"-s", "os_release", "-o", "licA"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("licA"), std::string::npos);
  EXPECT_NE(run.out.find("os_release"), std::string::npos);
  EXPECT_EQ(fakels::cluster().hostCalls, 0) << "the -s listing asks for no hosts";
}

TEST_F(Args, NoheaderIsTheOnlyArgumentOfN) {
  auto run = vhinfo({"-nothing"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "Invalid option: -nothing\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(Args, RequirementOf512IsTakenAnd513Refused) {
  auto ok = vhinfoQuery({"-R", std::string(512, 'r')});
  EXPECT_EQ(ok.status, 0);
  EXPECT_NE(ok.err.find("] " + std::string(512, 'r') + "\n"), std::string::npos) << ok.err;
  auto tooLong = vhinfoQuery({"-R", std::string(513, 'r')});
  EXPECT_EQ(tooLong.status, 255);
  EXPECT_EQ(tooLong.out, " The resource requirement string exceeds the maximum length of 512 "
                         "characters. Specify a shorter resource requirement.\n");
  EXPECT_EQ(tooLong.err, "QUERY 0 0xffffffff [] (null)\n");
}

TEST_F(Args, NamesBecomeOfficialNamesAndTheClusterNameStaysAsWritten) {
  auto run = vhinfoQuery({"node01.example.com", "testcluster"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "QUERY 1 0 [node01 testcluster ] (null)\n");
}

TEST_F(Args, AllclustersDropsTheNamesAndIgnoresTheRest) {
  auto run = vhinfoQuery({"h1", "allclusters", "nosuch"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "QUERY 1 0x80 [] (null)\n");
}

TEST_F(Args, QueryOptionsFollowTheView) {
  const struct {
    std::vector<std::string> args;
    const char *query;
  } cases[] = {
      {{}, "QUERY 1 0 [] (null)\n"},
      {{"-l"}, "QUERY 1 0 [] (null)\n"},
      {{"-e"}, "QUERY 1 0x800 [] (null)\n"},
      {{"-j"}, "QUERY 1 0x800 [] (null)\n"},
      {{"-e", "h1"}, "QUERY 1 0x800 [h1 ] (null)\n"},
      // JSON reports load figures, so it asks for the extended reply also for named hosts.
      {{"-j", "h1"}, "QUERY 1 0x800 [h1 ] (null)\n"},
      {{"-e", "allclusters"}, "QUERY 1 0x880 [] (null)\n"},
      {{"-R", "select[mem>1]", "-w"}, "QUERY 1 0 [] select[mem>1]\n"},
  };
  for (const auto &c : cases) {
    auto run = vhinfoQuery(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.query) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST_F(Args, FailedHostQueryNamesTheCall) {
  fakels::cluster().failHosts = VNE_LS_DOWN;
  vnerrno = VNE_LS_DOWN;
  const std::string text = vnSysMsg();
  auto all = vhinfo({});
  EXPECT_EQ(all.status, 255);
  EXPECT_EQ(all.err, "vnGetHostInfo(): " + text + "\n");
  auto named = vhinfo({"h1"});
  EXPECT_EQ(named.status, 255);
  EXPECT_EQ(named.err, "vnGetHostInfo: " + text + "\n");
}

TEST_F(Args, CustomFormatNamingNoFieldFails) {
  auto run = vhinfo({"-o", "host_name colour"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "Invalid field specs \"colour\"\n\nValid fields are:\nhost_name, model, "
                     "type, ncpus, maxmem, maxswp, maxtmp, attr|server\n");
}

} // namespace
