// Shared resource tables: the table lines, and the listing and per-host columns on the
// resource tables and reports of a minicluster.
#include "resourcecmd.h"

#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using vorntest::runInChild;

// Sets the process-wide vnerrno and leaves it set, since vnSysMsg takes no argument and words
// whatever error is current. The text comes back as a std::string, so it outlives the next call.
std::string textOf(int err) {
  vnerrno = err;
  return vnSysMsg();
}

// A cluster of one daemon with the given resource rows and shared resources (YAML flow
// sequences); its hosts need not exist for the report to name them.
std::string tables(const std::string &resources, const std::string &shared) {
  // Both arguments are pasted in as text directly after their keys, so each must be a complete
  // flow sequence such as "[{name: licA, valueType: 1}]".
  return "cluster: tables\nmaster: h1\nbuiltins: false\nresources: " + resources +
         "\nhosts: [{name: h1, addr: 127.0.0.31, server: true}]\nsharedResources: " + shared + "\n";
}

// Tests that only format lines or collect names never call start(); the others call it once,
// before their first child, so that the child inherits the client's settings.
class SharedTables : public ::testing::Test {
protected:
  // Starts the cluster and points the library at it for the rest of the test.
  vorntest::MiniCluster &start(const std::string &fixture) {
    // The cluster comes first because the client is built on a reference to it. A second call in
    // one test would replace the cluster while the earlier client still refers to it.
    cluster_ = std::make_unique<vorntest::MiniCluster>(fixture);
    client_ = std::make_unique<vorntest::ClusterClient>(*cluster_, "h1");
    return *cluster_;
  }
  void TearDown() override {
    // Reverse order of start(): the client goes while the cluster it was built on still exists.
    // Both resets do nothing when start() was never called.
    client_.reset();
    cluster_.reset();
  }

  // The expected part of a line before its hosts. A value of up to 20 characters fills 25 + 20 + 7
  // = 52 columns, so hosts begin in column 53; a 30-character one takes 25 + 30 + 2 = 57, so they
  // begin in column 58.
  static std::string row(const std::string &name, const std::string &value) {
    char text[256];
    snprintf(text, sizeof text, value.size() <= 20 ? "%-25s%20s       " : "%-25s%20s  ",
             name.c_str(), value.c_str());
    return text;
  }
  // Runs the listing in a child because displayShareResource ends the process on failure, and
  // because the resource table is kept for a whole run: each call here has to fetch its own.
  // Status 0 means the listing returned.
  static vorntest::ChildRun display(std::vector<std::string> args, int kind, int ext) {
    return runInChild([&] {
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // Names are read from index 1, so args[0] is a placeholder and {"-s"} alone asks for every
      // resource.
      displayShareResource((int)args.size(), argv.data(), 1, kind, ext);
      return 0;
    });
  }
  const std::string header = "RESOURCE                                VALUE       LOCATION\n";

private:
  // Declared before client_, so that even without TearDown the client would be destroyed first.
  std::unique_ptr<vorntest::MiniCluster> cluster_;
  std::unique_ptr<vorntest::ClusterClient> client_;
};

TEST_F(SharedTables, ResourceNamesDropRepeats) {
  std::vector<std::string> args = {"-s", "a", "b", "a"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  // Room for argc - first = 3 entries, as the function requires, although the repeat leaves one
  // unused.
  char *names[3];
  ASSERT_EQ(getResourceNames(4, argv.data(), 1, names), 2);
  EXPECT_STREQ(names[0], "a");
  EXPECT_STREQ(names[1], "b");
  // With first equal to argc there are no arguments to take, which is a count of 0 and not an
  // error.
  EXPECT_EQ(getResourceNames(1, argv.data(), 1, names), 0);
}

TEST_F(SharedTables, InstanceLineFoldsItsHostsAtColumn80) {
  std::vector<std::string> hosts = {"golf",    "echo",  "alpha", "foxtrot",
                                    "charlie", "bravo", "delta"};
  // Prints one instance with the hosts in the scrambled order above; the expected lines are
  // sorted, so the sorting is tested along with the folding.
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
  // Continuation lines start in column 53 whatever the value's length. For the short value, "alpha
  // bravo charlie delta " is 26 characters and ends in column 78, so echo has to go to the next
  // line.
  const std::string fold = "\n" + std::string(52, ' ');
  // Short value: hosts start in column 53; echo would pass column 80.
  EXPECT_EQ(lineOf("25"),
            row("licA", "25") + "alpha bravo charlie delta " + fold + "echo foxtrot golf \n");
  // A 30-character value pushes the first line's hosts 5 columns right: delta folds.
  const std::string longValue(30, 'v');
  // From column 58, "alpha bravo charlie " ends in column 77 and delta would reach 82.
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
  // The range keeps the leading zeros of its bounds, and a host without neighbours is printed
  // plain, without brackets.
  EXPECT_EQ(run.out, row("lic", "4") + "gpu7 node[01-03] \n");
}

TEST_F(SharedTables, StaticListingShowsNonDynamicRowsAndExtendedRowsOnlyOnRequest) {
  start(tables("[{name: r15s, valueType: 1, flags: 6}, {name: licA, valueType: 1, flags: 0x8},"
               " {name: hidden, valueType: 2, flags: 0x18}, {name: scratch, valueType: 1,"
               " flags: 0xa}]",
               "[{name: licA, instances: [{value: '10', hosts: [h1, h2]}, {value: '3', hosts: "
               "[h3]}]}, {name: hidden, instances: [{value: blue, hosts: [h1]}]}, {name: "
               "scratch, instances: [{value: '120', hosts: [h1]}]}]"));
  // Each instance gets its own row, so licA appears twice. Of the flags, scratch differs from licA
  // by 0x2, which makes it dynamic, and hidden by 0x10, which holds it back for the extended view.
  const std::string both = header + row("licA", "10") + "h1 h2 \n" + row("licA", "3") + "h3 \n";
  auto plain = display({"-s"}, SHARE_STATIC, 0);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, both);
  auto ext = display({"-s"}, SHARE_STATIC, 1);
  EXPECT_EQ(ext.out, both + row("hidden", "blue") + "h1 \n");
  auto dynamic = display({"-s"}, SHARE_DYNAMIC, 0);
  // r15s carries 0x2 as well, but no instance reports it, so it gets no row.
  EXPECT_EQ(dynamic.out, header + row("scratch", "120") + "h1 \n");
}

TEST_F(SharedTables, NamedResourcesAreAskedForOnce) {
  auto &cluster = start(tables("[{name: licA, valueType: 1}, {name: licB, valueType: 1}]",
                               "[{name: licA, instances: [{value: '1', hosts: [h1]}]}, "
                               "{name: licB, instances: [{value: '2', hosts: [h2]}]}]"));
  auto run = display({"-s", "licB", "licB"}, SHARE_STATIC, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, header + row("licB", "2") + "h2 \n");
  // Code 13 is the shared resource report's request. The blank after the number keeps longer codes
  // beginning with 13 from matching.
  auto asked = cluster.requestsWith("code=13 ");
  // Fatal on failure, because the next line reads asked[0].
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("names=[licB]"), std::string::npos) << asked[0];
}

TEST_F(SharedTables, NothingToShowSaysSoAndSucceeds) {
  start(tables("[{name: scratch, valueType: 1, flags: 0x2}, {name: licA, valueType: 1}]",
               "[{name: scratch, instances: [{value: '1', hosts: [h1]}]}]"));
  // The only instance reported belongs to a dynamic resource, so the message replaces the header
  // as well as the rows.
  auto run = display({"-s"}, SHARE_STATIC, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "No static shared resources defined \n");
  EXPECT_EQ(display({"-s", "licA"}, SHARE_DYNAMIC, 0).status, 255)
      << "a name the daemon does not report is its error";
}

TEST_F(SharedTables, NoDynamicRowSaysSo) {
  start(tables("[{name: licA, valueType: 1}]",
               "[{name: licA, instances: [{value: '1', hosts: [h1]}]}]"));
  auto run = display({"-s"}, SHARE_DYNAMIC, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "No dynamic shared resources defined \n");
}

TEST_F(SharedTables, FailuresEndTheProcessWithTheirStatus) {
  auto &cluster = start(tables("[{name: licA, valueType: 1}]",
                               "[{name: licA, instances: [{value: '1', hosts: [h1]}]}]"));
  // Silences only the resource table request, so the failure comes before any report is asked for.
  cluster.command("fault * 8 drop x*");
  auto noInfo = display({"-s"}, SHARE_STATIC, 0);
  EXPECT_EQ(noInfo.status, 246);
  EXPECT_EQ(noInfo.err, "vnInfo: " + textOf(VNE_TIMEOUT) + "\n");
  EXPECT_EQ(noInfo.out, "");
  // Without this the table request would still fail first and the status would stay 246.
  cluster.command("clear");
  cluster.command("fault * 13 drop x*");
  auto noReport = display({"-s"}, SHARE_STATIC, 0);
  EXPECT_EQ(noReport.status, 255);
  EXPECT_EQ(noReport.err, "vnGetSharedResourceInfo: " + textOf(VNE_TIMEOUT) + "\n");
}

TEST_F(SharedTables, HostColumnsTakeTheCoveringInstanceOrADash) {
  start(tables("[{name: lic, valueType: 1}, {name: flag, valueType: 0}, {name: scratch, "
               "valueType: 1, flags: 0x2}, {name: os_release, valueType: 2}]",
               "[{name: lic, instances: [{value: '10', hosts: [h1]}, {value: '20', hosts: [h2, "
               "h3]}]}, {name: flag, instances: [{value: '1', hosts: [h2]}]}, {name: scratch, "
               "instances: [{value: '5', hosts: [h2]}]}, {name: os_release, instances: "
               "[{value: rocky9, hosts: [h1]}]}]"));
  auto run = runInChild([] {
    char **names, **values, **formats;
    const int n = makeShareField("h2", SHARE_STATIC, &names, &values, &formats);
    for (int i = 0; i < n; i++) printf("%s=%s [%s]\n", names[i], values[i], formats[i]);
    // This call reuses the arrays returned by the previous one, so the static columns must be
    // printed before it.
    const int d = makeShareField("h2", SHARE_DYNAMIC, &names, &values, &formats);
    for (int i = 0; i < d; i++) printf("%s=%s [%s]\n", names[i], values[i], formats[i]);
    return n * 10 + d;
  });
  // Two static columns and one dynamic give 2 * 10 + 1. The resource flag has an instance on h2
  // but, with valueType 0, no column.
  EXPECT_EQ(run.status, 21);
  // The formats here follow the name's length: lic has 3 characters, giving precision 4 and width
  // 5; os_release has 10, giving 11 and 12.
  EXPECT_EQ(run.out, "lic=20 [%5.4s]\nos_release=- [%12.11s]\nscratch=5 [%9.8s]\n");
}

TEST_F(SharedTables, HostColumnsOfManyHostsTakeTheFirstInstanceThatListsThem) {
  // Two instances over 300 hosts, overlapping on h100 to h150, as a large cluster's
  // licences are laid out.
  std::string first, second;
  for (int i = 1; i <= 150; i++) first += (i > 1 ? ", h" : "h") + std::to_string(i);
  for (int i = 100; i <= 300; i++) second += (i > 100 ? ", h" : "h") + std::to_string(i);
  start(tables("[{name: lic, valueType: 1}]", "[{name: lic, instances: [{value: 'a', hosts: [" +
                                                  first + "]}, {value: 'b', hosts: [" + second +
                                                  "]}]}]"));
  auto run = runInChild([] {
    // The edges of both instances and of their overlap, where the first listed wins, then names
    // that must not match: one past the end, another case, a bare prefix and the empty name.
    for (const char *host : {"h1", "h99", "h100", "h150", "h151", "h300", "h301", "H1", "h", ""}) {
      char **names, **values, **formats;
      if (makeShareField(host, SHARE_STATIC, &names, &values, &formats) != 1) return 1;
      printf("%s=%s ", host, values[0]);
    }
    return 0;
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "h1=a h99=a h100=a h150=a h151=b h300=b h301=- H1=- h=- =- ");
}

TEST_F(SharedTables, HostColumnsSurviveALaterResourceTableQuery) {
  auto &cluster = start(tables("[{name: licA, valueType: 1}]",
                               "[{name: licA, instances: [{value: '7', hosts: [h1]}]}]"));
  auto run = runInChild([&] {
    char **names, **values, **formats;
    // Fills the module's copy while the daemons still answer.
    makeShareField("h1", SHARE_STATIC, &names, &values, &formats);
    // The library's storage is replaced, and the daemons fall silent: the columns can
    // only come from the copy kept by the first call.
    if (!vnGetInfo()) return 100;
    cluster.command("fault * * drop x*");
    const int n = makeShareField("h1", SHARE_STATIC, &names, &values, &formats);
    printf(formats[0], values[0]);
    return n;
  });
  EXPECT_EQ(run.status, 1);
  // licA has 4 characters, so its format pads the value to 6 columns.
  EXPECT_EQ(run.out, "     7");
}

TEST_F(SharedTables, HostColumnsFailWithoutTouchingTheOutputs) {
  auto &cluster = start(tables("[{name: licA, valueType: 1}]",
                               "[{name: licA, instances: [{value: '7', hosts: [h1]}]}]"));
  // Set before the child starts, so no earlier call can have left tables to answer from.
  cluster.command("fault * * drop x*");
  auto run = runInChild([] {
    // Started as null so that a write to any of them before the failure would show.
    char **names = nullptr, **values = nullptr, **formats = nullptr;
    const int n = makeShareField("h1", SHARE_STATIC, &names, &values, &formats);
    return n == -1 && !names && !values && !formats ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
}

} // namespace
