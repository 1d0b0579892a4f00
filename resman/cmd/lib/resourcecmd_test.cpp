// Shared resource tables on hand-built resource tables and reports.
#include "resourcecmd.h"

#include "fakels.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using vorntest::runInChild;

std::string textOf(int err) {
  vnerrno = err;
  return vnSysMsg();
}

class SharedTables : public ::testing::Test {
protected:
  void SetUp() override { fakels::reset(); }
  void TearDown() override { fakels::reset(); }

  static std::string row(const std::string &name, const std::string &value) {
    char text[256];
    snprintf(text, sizeof text, value.size() <= 20 ? "%-25s%20s       " : "%-25s%20s  ",
             name.c_str(), value.c_str());
    return text;
  }
  static vorntest::ChildRun display(std::vector<std::string> args, int kind, int ext) {
    return runInChild([&] {
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      displayShareResource((int)args.size(), argv.data(), 1, kind, ext);
      return 0;
    });
  }
  const std::string header = "RESOURCE                                VALUE       LOCATION\n";
};

TEST_F(SharedTables, ResourceNamesDropRepeats) {
  std::vector<std::string> args = {"-s", "a", "b", "a"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  char *names[3];
  ASSERT_EQ(getResourceNames(4, argv.data(), 1, names), 2);
  EXPECT_STREQ(names[0], "a");
  EXPECT_STREQ(names[1], "b");
  EXPECT_EQ(getResourceNames(1, argv.data(), 1, names), 0);
}

TEST_F(SharedTables, InstanceLineFoldsItsHostsAtColumn80) {
  std::vector<std::string> hosts = {"golf",    "echo",  "alpha", "foxtrot",
                                    "charlie", "bravo", "delta"};
  auto lineOf = [&](const std::string &value) {
    return runInChild([&] {
             std::vector<char *> list;
             for (auto &h : hosts) list.push_back(h.data());
             std::string v = value;
             lsSharedResourceInstance in{v.data(), (int)list.size(), list.data()};
             prtOneInstance("licA", &in);
             return 0;
           })
        .out;
  };
  const std::string fold = "\n" + std::string(52, ' ');
  // Short value: hosts start in column 53; echo would pass column 80.
  EXPECT_EQ(lineOf("25"),
            row("licA", "25") + "alpha bravo charlie delta " + fold + "echo foxtrot golf \n");
  // A 30-character value pushes the first line's hosts 5 columns right: delta folds.
  const std::string longValue(30, 'v');
  EXPECT_EQ(lineOf(longValue),
            row("licA", longValue) + "alpha bravo charlie " + fold + "delta echo foxtrot golf \n");
}

TEST_F(SharedTables, InstanceHostsAreCondensedIntoRanges) {
  auto run = runInChild([] {
    std::vector<std::string> hosts = {"node03", "node01", "node02", "gpu7"};
    std::vector<char *> list;
    for (auto &h : hosts) list.push_back(h.data());
    char value[] = "4";
    lsSharedResourceInstance in{value, (int)list.size(), list.data()};
    prtOneInstance("lic", &in);
    return 0;
  });
  EXPECT_EQ(run.out, row("lic", "4") + "gpu7 node[01-03] \n");
}

TEST_F(SharedTables, StaticListingShowsNonDynamicRowsAndExtendedRowsOnlyOnRequest) {
  auto &c = fakels::cluster();
  fakels::addLoadIndices();
  fakels::addResource("licA", 1, 0x8);
  fakels::addResource("hidden", 2, 0x8 | 0x10);
  fakels::addResource("scratch", 1, 0x2 | 0x8);
  c.shared = {{"licA", {{"10", {"h1", "h2"}}, {"3", {"h3"}}}},
              {"hidden", {{"blue", {"h1"}}}},
              {"scratch", {{"120", {"h1"}}}}};
  const std::string both = header + row("licA", "10") + "h1 h2 \n" + row("licA", "3") + "h3 \n";
  auto plain = display({"-s"}, SHARE_STATIC, 0);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, both);
  auto ext = display({"-s"}, SHARE_STATIC, 1);
  EXPECT_EQ(ext.out, both + row("hidden", "blue") + "h1 \n");
  auto dynamic = display({"-s"}, SHARE_DYNAMIC, 0);
  EXPECT_EQ(dynamic.out, header + row("scratch", "120") + "h1 \n");
}

TEST_F(SharedTables, NamedResourcesAreAskedForOnce) {
  auto &c = fakels::cluster();
  fakels::addResource("licA", 1, 0);
  fakels::addResource("licB", 1, 0);
  c.shared = {{"licA", {{"1", {"h1"}}}}, {"licB", {{"2", {"h2"}}}}};
  auto run = runInChild([&] {
    std::vector<std::string> args = {"-s", "licB", "licB"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    displayShareResource(3, argv.data(), 1, SHARE_STATIC, 0);
    return c.lastSharedNames == std::vector<std::string>{"licB"} ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, header + row("licB", "2") + "h2 \n");
}

TEST_F(SharedTables, NothingToShowSaysSoAndSucceeds) {
  fakels::addResource("scratch", 1, 0x2);
  fakels::cluster().shared = {{"scratch", {{"1", {"h1"}}}}};
  auto run = display({"-s"}, SHARE_STATIC, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "No static shared resources defined \n");
  fakels::cluster().shared.clear();
  EXPECT_EQ(display({"-s"}, SHARE_DYNAMIC, 0).out, "No dynamic shared resources defined \n");
}

TEST_F(SharedTables, FailuresEndTheProcessWithTheirStatus) {
  fakels::cluster().failInfo = VNE_TIMEOUT;
  auto noInfo = display({"-s"}, SHARE_STATIC, 0);
  EXPECT_EQ(noInfo.status, 246);
  EXPECT_EQ(noInfo.err, "vnInfo: " + textOf(VNE_TIMEOUT) + "\n");
  EXPECT_EQ(noInfo.out, "");
  fakels::cluster().failInfo = 0;
  fakels::cluster().failShared = VNE_LS_DOWN;
  auto noReport = display({"-s"}, SHARE_STATIC, 0);
  EXPECT_EQ(noReport.status, 255);
  EXPECT_EQ(noReport.err, "vnGetSharedResourceInfo: " + textOf(VNE_LS_DOWN) + "\n");
}

TEST_F(SharedTables, HostColumnsTakeTheCoveringInstanceOrADash) {
  auto &c = fakels::cluster();
  fakels::addResource("lic", 1, 0);
  fakels::addResource("flag", 0, 0);      // boolean: not a static shared column
  fakels::addResource("scratch", 1, 0x2); // dynamic
  fakels::addResource("os_release", 2, 0);
  c.shared = {{"lic", {{"10", {"h1"}}, {"20", {"h2", "h3"}}}},
              {"flag", {{"1", {"h2"}}}},
              {"scratch", {{"5", {"h2"}}}},
              {"os_release", {{"rocky9", {"h1"}}}}};
  auto run = runInChild([] {
    char **names, **values, **formats;
    const int n = makeShareField("h2", SHARE_STATIC, &names, &values, &formats);
    for (int i = 0; i < n; i++) printf("%s=%s [%s]\n", names[i], values[i], formats[i]);
    const int d = makeShareField("h2", SHARE_DYNAMIC, &names, &values, &formats);
    for (int i = 0; i < d; i++) printf("%s=%s [%s]\n", names[i], values[i], formats[i]);
    return n * 10 + d;
  });
  EXPECT_EQ(run.status, 21);
  EXPECT_EQ(run.out, "lic=20 [%5.4s]\nos_release=- [%12.11s]\nscratch=5 [%9.8s]\n");
}

TEST_F(SharedTables, HostColumnsSurviveALaterResourceTableQuery) {
  auto &c = fakels::cluster();
  fakels::addResource("licA", 1, 0);
  c.shared = {{"licA", {{"7", {"h1"}}}}};
  auto run = runInChild([] {
    char **names, **values, **formats;
    makeShareField("h1", SHARE_STATIC, &names, &values, &formats);
    fakels::reset(); // the library's storage is replaced: columns come from the copy
    const int n = makeShareField("h1", SHARE_STATIC, &names, &values, &formats);
    printf(formats[0], values[0]);
    return n;
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "     7");
}

TEST_F(SharedTables, HostColumnsFailWithoutTouchingTheOutputs) {
  fakels::cluster().failShared = VNE_LS_DOWN;
  auto run = runInChild([] {
    char **names = nullptr, **values = nullptr, **formats = nullptr;
    const int n = makeShareField("h1", SHARE_STATIC, &names, &values, &formats);
    return n == -1 && !names && !values && !formats ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
}

} // namespace
