// vhinfo's views on a hand-built cluster, each compared with its golden output under
// testdata/ (VHINFO_UPDATE_GOLDEN=1 rewrites them).
#include "vhinfo_fixture.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

using namespace vhinfotest;

// Registered during static initialisation, so the environment is in place before any test runs.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto *siteConfig = ::testing::AddGlobalTestEnvironment(new SiteConfig);

class Views : public ::testing::Test {
protected:
  // Builds a new cluster for each test, so a test may edit fakels::cluster() freely before it
  // calls vhinfo without affecting the next one.
  void SetUp() override { buildCluster(); }
  void TearDown() override { fakels::reset(); }

  // The EXPECT checks do not leave the function, so with VHINFO_UPDATE_GOLDEN set the file is
  // written even after a failed run. Look at the test result before keeping a rewritten golden.
  // The path is relative to the working directory.
  static void expectGolden(const vorntest::ChildRun &run, const std::string &name) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string path = "testdata/" + name;
    if (getenv("VHINFO_UPDATE_GOLDEN")) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << run.out;
      return;
    }
    EXPECT_EQ(run.out, vorntest::readFile(path)) << "golden " << path;
  }
};

TEST_F(Views, ShortTable) {
  expectGolden(vhinfo({}), "short.txt");
}

TEST_F(Views, ShortTableUnderTheLsfNameHasNoGpuColumnAndYesNoServers) {
  expectGolden(vhinfo({}, "/opt/bin/lshosts"), "lshosts.txt");
}

TEST_F(Views, WideTableKeepsLongNamesAndDropsBlanksFromModels) {
  expectGolden(vhinfo({"-w"}), "wide.txt");
}

TEST_F(Views, LongDescription) {
  fakels::cluster().hosts[1].resources.push_back("licA");
  expectGolden(vhinfo({"-l"}), "long.txt");
}

TEST_F(Views, LongDescriptionWithWideHeader) {
  // Keeps hosts 0 and 1 only, which makes the golden shorter.
  fakels::cluster().hosts.resize(2);
  expectGolden(vhinfo({"-l", "-w"}), "long_wide.txt");
}

TEST_F(Views, ExtendedDescription) {
  expectGolden(vhinfo({"-e"}), "extended.txt");
}

TEST_F(Views, GpuTable) {
  expectGolden(vhinfo({"-g"}), "gpu.txt");
}

TEST_F(Views, JsonArray) {
  expectGolden(vhinfo({"-j"}), "json.txt");
}

TEST_F(Views, CustomColumnsWithDelimiter) {
  expectGolden(vhinfo({"-o", "HOST_NAME ncpus:5 maxmem maxswp maxtmp type model server "
                             "delimiter=','"}),
               "custom.txt");
}

TEST_F(Views, CustomColumnsWithoutHeader) {
  expectGolden(vhinfo({"-o", "host_name attr", "-noheader"}), "custom_noheader.txt");
}

TEST_F(Views, StaticSharedResources) {
  expectGolden(vhinfo({"-s"}), "shared.txt");
}

TEST_F(Views, StaticSharedResourcesExtendedShowsHiddenRows) {
  expectGolden(vhinfo({"-e", "-s"}), "shared_extended.txt");
}

TEST_F(Views, JsonEscapesEveryTextAndParses) {
  // Host 0 is a client and is left out of the JSON, so hosts[1] becomes doc[0] and hosts[2]
  // becomes doc[1].
  auto &host = fakels::cluster().hosts[1];
  host.name = "we\"ird\\host";
  host.type = "ty\"pe";
  host.model = "tab\there\\";
  host.gpus[0] = gpu(0, "G\"PU\\x", 1, 1, 1, 0, 0, 1);
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the b of
  // "byte" would join the escape.
  fakels::cluster().hosts[2].name = "bad\xff"
                                    "byte";
  auto run = vhinfo({"-j"});
  ASSERT_EQ(run.status, 0);
  const auto doc = nlohmann::json::parse(run.out);
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 3u) << "the client is left out";
  EXPECT_EQ(doc[0]["Name"], "we\"ird\\host");
  EXPECT_EQ(doc[0]["Type"], "ty\"pe");
  EXPECT_EQ(doc[0]["Model"], "tab\there\\");
  EXPECT_EQ(doc[0]["GPUDetails"][0]["Model"], "G\"PU\\x");
  // The lone byte ff is not valid UTF-8. The output must carry U+FFFD (ef bf bd) in its place, or
  // the parse above would fail.
  EXPECT_EQ(doc[1]["Name"], "bad\xef\xbf\xbd"
                            "byte");
  EXPECT_EQ(doc[1]["Status"], "Unavail");
  EXPECT_EQ(doc[1].size(), 2u) << "an unavailable host has only its name and status";
}

TEST_F(Views, JsonStartsWithTheFirstServerWhenTheFirstHostIsAClient) {
  auto run = vhinfo({"-j"});
  ASSERT_EQ(run.status, 0);
  // rfind with position 0 can match only at the very start, so this is a prefix test. It would
  // catch a comma left before the first object when the client is skipped.
  EXPECT_EQ(run.out.rfind("[{\"Name\":\"h1\",", 0), 0u) << run.out;
}

TEST_F(Views, UptimeTextsAndLoadUnitsFollowTheirThresholds) {
  // h1 has been up 2880 minutes, the remote host 59: days and minutes in Load Info; JSON
  // says 2d0m and 59m.
  auto run = vhinfo({"-j"});
  const auto doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc[0]["Uptime"], "2d0m");
  EXPECT_EQ(doc[2]["Uptime"], "59m");
  auto &load = fakels::cluster().hosts[1].load;
  // 1500 minutes are one day (1440) and 60 minutes, hence 1d1h0m. Zero hours are dropped, as in
  // 2d0m, but minutes are shown even at 0.
  const struct {
    float up;
    const char *text;
  } cases[] = {{90, "1h30m"}, {1500, "1d1h0m"}, {60, "1h0m"}, {0, "0m"}};
  for (const auto &c : cases) {
    // load refers into the live cluster, so the next vhinfo call sees the new value.
    load[6] = c.up;
    EXPECT_EQ(nlohmann::json::parse(vhinfo({"-j"}).out)[0]["Uptime"], c.text) << c.up;
  }
}

TEST_F(Views, NoHostsGiveAHeaderOrAnEmptyArrayAndCustomPrintsNothing) {
  fakels::cluster().hosts.clear();
  EXPECT_EQ(vhinfo({}).out, "HOST_NAME      type    model  cpuf ncpus ngpus maxmem maxswp     "
                            "attr RESOURCES\n");
  EXPECT_EQ(vhinfo({"-j"}).out, "[]\n");
  EXPECT_EQ(vhinfo({"-o", "host_name"}).out, "");
}

} // namespace
