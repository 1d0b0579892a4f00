// Tests of the host, GPU and daemon-issue readers and of the number readers.
#include "hostdata.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zel::exporter;
using vorntest::CaptureFd;
using vorntest::TempDir;

// str2float takes a text only as a whole, so a trailing blank or percent sign gives 0. num2gb
// takes the last character as the unit: 512M is 512 / 1024 = 0.5 and 2T is 2 * 1024 = 2048. "7"
// has no unit and gives 0, while the K of 10K is dropped without scaling.
TEST(Numbers, Str2floatAndNum2gb) {
  const std::pair<const char *, double> floats[] = {{"", 0},       {"-", 0},  {"x", 0},
                                                    {"1.5", 1.5},  {"+2", 2}, {"-3", -3},
                                                    {"1e3", 1000}, {"1 ", 0}, {"12%", 0}};
  for (const auto &[text, want] : floats) EXPECT_EQ(str2float(text), want) << text;
  const std::pair<const char *, double> sizes[] = {{"512M", 0.5}, {"2T", 2048}, {"64G", 64},
                                                   {"-", 0},      {"", 0},      {"7", 0},
                                                   {"xG", 0},     {"10K", 10}};
  for (const auto &[text, want] : sizes) EXPECT_EQ(num2gb(text), want) << text;
}

// A range keeps the zero padding of its first number, so 08-10 gives 08, 09, 10 and 001-3 gives
// three digits. A backward range yields no host and leaves no blank behind. Forms that are not
// understood, such as a comma in the brackets or no name before them, stay as written; a +number
// suffix is cut off.
TEST(ExpandHostList, RangesSuffixesAndBackwardRanges) {
  const std::pair<const char *, const char *> cases[] = {
      {"node[08-10] hostA+2 hostB", "node08 node09 node10 hostA hostB"},
      {"node[3-1]", ""},
      {"a node[3-1] b", ""},
      {"node[1-3,5]", "node[1-3,5]"},
      {"n[1-2]+4", "n1 n2"},
      {"[1-2]", "[1-2]"},
      {"n[001-3]", "n001 n002 n003"},
      {"  a\tb  ", "a b"},
      {"h+1+2", "h"},
      {"h+x", "h+x"},
      {"", ""},
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(ExpandHostList(in), out) << in;
}

// The range is well formed but far too large to build in memory, so the reader has to refuse it
// before expanding.
TEST(ExpandHostList, HugeRangeIsKeptAsWrittenWithALogLine) {
  CaptureFd err;
  EXPECT_EQ(ExpandHostList("n[0-999999999999]"), "n[0-999999999999]");
  EXPECT_NE(err.take().find("names too many hosts"), std::string::npos);
}

namespace {

// Each pair is GPU use and then GPU memory use, and its position is the GPU index that allocations
// refer to.
std::map<std::string, HostMetrics> gpuHosts() {
  std::map<std::string, HostMetrics> hosts;
  hosts["g1"].gpumetrics = {{50, 10}, {70, 30}};
  hosts["g2"].gpumetrics = {{20, 20}};
  // The operator[] alone inserts the host, which makes c1 a known host without GPUs.
  hosts["c1"];
  return hosts;
}

} // namespace

TEST(GpuUsage, AssignedGpusOfKnownHostsAreAveraged) {
  auto hosts = gpuHosts();
  // Wraps host units in the outer allocation object, so the cases show only what differs between
  // them.
  auto alloc = [](const std::string &units) {
    return "[{\"ResSpec\":\"x\",\"MinSlots\":1,\"MaxSlots\":2,\"Hosts\":[" + units + "]}]";
  };
  // Index 5 of g1 does not exist and is left out, which gives 0 and no division by zero. GPU 1
  // named twice weighs twice, and the unknown host adds nothing: (70 + 70 + 20) / 3.
  struct Case {
    std::string text;
    double gut, gmut;
  } cases[] = {
      {alloc(R"({"Name":"g1","Port":0,"Assigned Resource Units":[{"gpu":[0,1]}]})"), 60, 20},
      {alloc(R"({"Name":"g1","Assigned Resource Units":[{"gpu":[5]}]})"), 0, 0},
      {alloc(R"({"Name":"g1","Assigned Resource Units":[{"gpu":[1,1]},{"mem":[0]}]},)"
             R"({"Name":"g2","Assigned Resource Units":[{"gpu":[0]}]},)"
             R"({"Name":"nohost","Assigned Resource Units":[{"gpu":[0]}]})"),
       (70 + 70 + 20) / 3.0, (30 + 30 + 20) / 3.0},
      {"[]", 0, 0},
      {"null", 0, 0},
      {"[null,{\"Hosts\":null}]", 0, 0},
      // Null units and lists are empty; an unknown key of any shape is passed over.
      {R"([{"Extra":{"a":[1,{"b":[]}]},"Hosts":[{"Name":"g1","More":[[1]],)"
       R"("Assigned Resource Units":[null,{"gpu":null},{"mem":[7],"gpu":[0]}]}]}])",
       50, 10},
  };
  for (const Case &c : cases) {
    GPUUsage u = GetGPUUsage(c.text, hosts);
    EXPECT_DOUBLE_EQ(u.gut, c.gut) << c.text;
    EXPECT_DOUBLE_EQ(u.gmut, c.gmut) << c.text;
  }
  // Text that is broken or has a value of the wrong type gives zero use and a log line. The empty
  // text belongs here, unlike "[]" and "null", which are valid and simply hold no allocation.
  for (const char *bad : {"[{", "{\"a\":1}", "[{\"MinSlots\":\"x\"}]", "",
                          R"([{"Hosts":[{"Port":1.5}]}])", R"([{"Hosts":{"Name":"g1"}}])",
                          R"([{"Hosts":[{"Assigned Resource Units":[{"gpu":[[0]]}]}]}])",
                          R"([{"Hosts":[{"Assigned Resource Units":[{"gpu":3}]}]}])", "[1]"}) {
    CaptureFd err;
    GPUUsage u = GetGPUUsage(bad, hosts);
    EXPECT_EQ(u.gut, 0) << bad;
    EXPECT_NE(err.take().find("Job allocation JSON error: "), std::string::npos) << bad;
  }
}

// g1 brings two GPUs and g2 one, while c1 has none and other is unknown, so the mean is taken over
// 3 GPUs, not over hosts.
TEST(GpuUsage, HostListCountsEveryGpuOfKnownHosts) {
  auto hosts = gpuHosts();
  HostsGPUUsage u = GetHostsGPUUsage("g[1-2] c1 other", hosts);
  EXPECT_EQ(u.count, 3);
  EXPECT_DOUBLE_EQ(u.gut, (50 + 70 + 20) / 3.0);
  EXPECT_DOUBLE_EQ(u.gmut, 20);
  // A host listed twice is counted twice; the list is not reduced to distinct names.
  HostsGPUUsage twice = GetHostsGPUUsage("g2 g2", hosts);
  EXPECT_EQ(twice.count, 2);
  HostsGPUUsage none = GetHostsGPUUsage("c1 x[1-3]", hosts);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.gut, 0);
}

// Repeated lines are kept as separate issues, so h1 appears twice. "lonelydown" has no daemon
// field and is skipped, while "down" counts even when other words or a carriage return follow it.
TEST(DaemonIssue, DownLinesInFileOrder) {
  TempDir dir;
  std::string path = dir.write(
      "status", "h1 vnexe down\nh2 vnls up\nh3  jobwatchd down\nlonelydown\nh4 vnsched is down "
                "now\r\nh1 vnexe down\n");
  auto issues = GetDaemonIssue(path);
  ASSERT_EQ(issues.size(), 4u);
  EXPECT_EQ(issues[0].host, "h1");
  EXPECT_EQ(issues[0].daemon, "vnexe");
  EXPECT_EQ(issues[1].host, "h3");
  EXPECT_EQ(issues[1].daemon, ""); // two blanks: an empty daemon name
  EXPECT_EQ(issues[2].daemon, "vnsched");
  EXPECT_EQ(issues[3].host, "h1");
  EXPECT_TRUE(GetDaemonIssue(dir.path() + "/missing").empty());
  // A line too long fails the whole reading.
  std::string longer = dir.write("long", "h1 vnexe down\n" + std::string(70000, 'x') + "\n");
  EXPECT_TRUE(GetDaemonIssue(longer).empty());
}

// A plain open of a FIFO for reading waits until someone opens it for writing. Nobody does here,
// so a reader that opens it that way would hang this test.
TEST(DaemonIssue, FifoInPlaceOfTheFileDoesNotBlock) {
  TempDir dir;
  std::string fifo = dir.path() + "/status";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(GetDaemonIssue(fifo).empty());
}

// Unknown keys of any shape are passed over and a null leaves its field empty, but a known key
// with a value of the wrong type fails the whole listing. MaxJobs takes neither "8" nor 1.5.
TEST(HostList, OwnListingDecodesTheFieldsByName) {
  auto hosts = decodeHostList(R"([{"Name":"h1","Status":"ok","MaxJobs":8,"MaxMem":15.5,
      "Load":[{"Name":"r1m","Value":0.5}],"GPUInfo":[{"ID":0,"GpuUt":0.5,"MemUt":0.25}],
      "Unknown":{"x":1},"Tags":["a"],"CPUBind":true},{"Name":"h2","HGroup":null}])");
  ASSERT_TRUE(hosts.has_value()) << hosts.error();
  ASSERT_EQ(hosts->size(), 2u);
  const HostInfo &h = (*hosts)[0];
  EXPECT_EQ(h.Name, "h1");
  EXPECT_EQ(h.MaxJobs, 8);
  EXPECT_EQ(h.MaxMem, 15.5);
  ASSERT_EQ(h.Load.size(), 1u);
  EXPECT_EQ(h.Load[0].Value, 0.5);
  ASSERT_EQ(h.GPUInfo.size(), 1u);
  EXPECT_EQ(h.GPUInfo[0].MemUt, 0.25);
  EXPECT_TRUE(h.CPUBind);
  for (const char *bad : {"", "{}", "[1]", R"([{"MaxJobs":"8"}])", R"([{"MaxJobs":1.5}])",
                          R"([{"Name":7}])", "[{\"Name\":\"a\"}"})
    EXPECT_FALSE(decodeHostList(bad).has_value()) << bad;
  EXPECT_TRUE(decodeHostList("[]").value().empty());
}

// Of the hosts in the three listings only h1, h2 and h3 get a record. The row short has too few
// columns, client is marked No in the last column of its listing, and ghost is known from its load
// alone.
TEST(HostList, LsfListingsFoldIntoOneRecordPerHost) {
  const std::string bhosts = "HOST_NAME|STATUS|MAX|NJOBS|RUN|SSUSP|USUSP|RSV\n"
                             "h1|ok|-|2|2|0|0|0\n"
                             "h2|closed_Full|8|8|7.9|1|0|1\n"
                             "short|ok|8\n"
                             "\n"
                             "after|ok|8|0|0|0|0|0\n";
  const std::string lshosts = "h1|X86_64|16|64G|8G|100G|Yes\n"
                              "h2|X86_64|-|64G|8G|100G|Yes\n"
                              "client|X86_64|4|8G|1G|10G|No\n"
                              "h3|X86_64|4|512M|1T|-|Dyn\n";
  const std::string lsload = "h1|ok|12%|0.1|0.2|0.3|40|50G|30G|4G|1.5\n"
                             "h3|unavail|0%|0|0|0|0|0G|0G|0G|0\n"
                             "ghost|ok|1%|0|0|0|0|0G|0G|0G|0\n";
  auto hosts = foldLsfHosts(bhosts, lshosts, lsload);
  std::map<std::string, HostInfo> byName;
  for (auto &h : hosts) byName[h.Name] = h;
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_EQ(byName.count("client"), 0u);
  EXPECT_EQ(byName.count("after"), 0u); // the empty line ends the listing
  const HostInfo &h1 = byName["h1"];
  // A MAX of "-" means no limit is given and is replaced by 10000.
  EXPECT_EQ(h1.MaxJobs, 10000);
  EXPECT_EQ(h1.CPU, "16");
  EXPECT_EQ(h1.MaxMem, 64);
  ASSERT_EQ(h1.Load.size(), 9u);
  EXPECT_EQ(h1.Load[0].Name, "ut");
  EXPECT_DOUBLE_EQ(h1.Load[0].Value, 0.12);
  EXPECT_EQ(h1.Load[8].Name, "pg");
  EXPECT_EQ(h1.Load[8].Value, 1.5);
  const HostInfo &h2 = byName["h2"];
  EXPECT_EQ(h2.NRun, 7); // cut toward zero
  EXPECT_EQ(h2.NSStop, 1);
  EXPECT_EQ(h2.HostModel, ""); // ncpus "-": no static data
  const HostInfo &h3 = byName["h3"];
  EXPECT_EQ(h3.MaxMem, 0.5);
  EXPECT_EQ(h3.MaxSwap, 1024);
  // h3 is unavail in the load listing, so its zeros are not taken as load values. Its status stays
  // empty because it has no row in bhosts; the one from lsload is not used in its place.
  EXPECT_TRUE(h3.Load.empty());
  EXPECT_EQ(h3.Status, "");
}
