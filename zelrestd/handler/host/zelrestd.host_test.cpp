// Host listings through a real client with a token: own mode over the fake binding, LSF mode
// over the four host command stand-ins and bmgroup, and the readers of their output.
#include "handler/host/host.h"
#include "handler/seam/familytest.h"

using namespace familytest;
using zel::host::HostMap;

namespace {

// The four readers fill one HostMap in turn, so later listings add to the records the bhosts text
// began. hZ stands only in the lsload text and the result must hold three hosts, so that row must
// not create a record.
TEST(HostReaders, BlocksRowsAndTopology) {
  HostMap hosts;
  // hB's row stops after five values and counts as short. hC's header is cut to STATUS but its row
  // has all nine values and is still read, so the length of the row decides, not that of the
  // header.
  zel::host::parseBhosts("HOST  hA\nSTATUS CPUF JL/U MAX NJOBS RUN SSUSP USUSP RSV\n"
                         "closed_Adm 60.00 - - 3 2 1 0 0\n"
                         "HOST hB\nSTATUS CPUF JL/U MAX NJOBS RUN SSUSP USUSP RSV\n"
                         "ok 60.00 - 8 2\n"
                         "HOST hC\nSTATUS\nok 1 - 4 4 2 0 1 1\n",
                         hosts);
  // hA and hC give their memory in different units, 16G and 8192M; the checks below expect hC's as
  // 8, so sizes are brought to gigabytes.
  zel::host::parseLshosts("HOST_NAME:  hA\ntype model cpuf ncpus ndisks maxmem maxswp maxtmp\n"
                          "X86_64 Xeon 60.0 16 1 16G 2G 100M\n"
                          "HOST_NAME: hB\ntype model\nX86_64 - 1 2\n"
                          "HOST_NAME: hC\ntype model cpuf ncpus ndisks maxmem maxswp maxtmp\n"
                          "X86_64 Epyc 60 8 1 8192M 0 0\n",
                          hosts);
  // A full row is name, status and eleven loads. hB has ten loads and is skipped, while hC's "-"
  // entries still hold their places, so that its mem column is found.
  zel::host::parseLsload("HOST_NAME status r15s r1m r15m ut pg io ls it tmp swp mem\n"
                         "hA ok 0.5 1.5 2.5 45% 0.1 3 4 5 10G 1G 4G\n"
                         "hB ok 1 1 1 1% 0 0 0 0 1G 1G\n"
                         "hC ok - - - - - - - - - - 4096M\n"
                         "hZ ok 1 1 1 1% 0 0 0 0 1G 1G 1G\n",
                         hosts);
  // hA has four cores under its first socket and two under its second. The test expects 2 cores
  // per socket, which is neither the first socket's count nor the average of 3.
  zel::host::parseLshostsT("Host[16G] hA\n Socket0\n  core(0)\n  core(1)\n  core(2)\n  core(3)\n"
                           " Socket1\n  core(4)\n  core(5)\nHost[8G] hB\n Socket\n  core(0)\n"
                           "Host[1G] hC\n",
                           hosts);
  // Take moves the records out of the map, so hosts must not be read after this.
  auto all = hosts.Take();
  ASSERT_EQ(all.size(), 3u);
  const auto &a = all[0];
  EXPECT_EQ(a.Status, "closed_Adm");
  EXPECT_EQ(a.MaxJobs, 0); // "-" in MAX: no maxJobs, no slot utilisation
  EXPECT_EQ(a.SlotUt, 0);
  EXPECT_EQ(a.CPU, "16");
  // Used memory is the maximum less what lsload reports as free: 16G - 4G = 12, and 12 / 16 gives
  // the 0.75 below. Swap follows the same way from 2G and 1G.
  EXPECT_EQ(a.UsedMem, 12);
  EXPECT_EQ(a.MemUt, 0.75);
  EXPECT_EQ(a.SwapUt, 0.5);
  ASSERT_EQ(a.Load.size(), 11u);
  const char *names[] = {"r15s", "r1m", "r15m", "ut", "pg", "io", "ls", "it", "tmp", "swp", "mem"};
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(a.Load[i].Name, names[i]);
  EXPECT_EQ(a.Load[3].Value, 0.45);
  EXPECT_EQ(a.CPUInfo.Model, "Xeon");
  EXPECT_EQ(a.CPUInfo.Sockets, 2);
  EXPECT_EQ(a.CPUInfo.Cores_per_socket, 2);
  // Short rows are skipped: hB keeps no counts, no type and no loads; without a model its
  // layout is unknown.
  const auto &b = all[1];
  EXPECT_EQ(b.Status, "");
  EXPECT_EQ(b.HostType, "");
  EXPECT_TRUE(b.Load.empty());
  EXPECT_EQ(b.CPUInfo.Model, "Unknown");
  EXPECT_EQ(b.CPUInfo.Sockets, 1);
  const auto &c = all[2];
  // Running jobs over the maximum, 2 / 4. hC's NJOBS equals its MAX, so a count taken from that
  // column would give 1 instead.
  EXPECT_EQ(c.SlotUt, 0.5);
  EXPECT_EQ(c.MaxMem, 8);
  EXPECT_EQ(c.UsedMem, 4);
  EXPECT_EQ(c.CPUInfo.Model, "Unknown"); // no Socket or core( lines
}

struct Hosts : FamilyFixture {};

TEST_F(Hosts, OwnModeListOmitsDetailTheSingleHostCarriesIt) {
  ownMode();
  vornclient::HostInfo h;
  h.Name = "hosta";
  h.Status = "ok";
  // -1 is not zero, so it must appear in the reply, unlike the zero values set below.
  h.MaxJobs = -1;
  h.Load = {{"r15s", 0.5}, {"ut", 0}};
  h.CPUInfo = {"XEON", 2, 4, {{0, 0.25}}};
  h.NetIO = {{"eth0", 1.5, 0}};
  fake->hosts = {h};
  startWith();
  auto all = get("/hosts");
  ASSERT_EQ(all.status, 200) << all.body;
  // Comparing the dumped text checks the order of the keys too, and that zeros are left out: "ut"
  // loses its value, the core its number 0 and eth0 its second rate.
  EXPECT_EQ(all.data().dump(),
            R"({"hosts":[{"name":"hosta","status":"ok","maxJobs":-1,"load":[{"name":"r15s",)"
            R"("values":0.5},{"name":"ut"}],"cpuInfo":{"model":"XEON","sockets":2,)"
            R"("coresPerSocket":4,"utilization":[{"ut":0.25}]},"netIO":[{"device":"eth0",)"
            R"("recvKBps":1.5}]}],"total":1})");
  EXPECT_EQ(get("/host/hosta").status, 200);
  // The list asks the client for plain records; only the request for a single host asks for the
  // extended ones.
  auto log = fake->CallLog();
  EXPECT_EQ(log[0], "1 VNHostInfo");
  EXPECT_EQ(log[1], "2 VNHostInfo hosta extended");
  auto missing = get("/host/hostz");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.msg(), "host hostz not found");
  EXPECT_EQ(get("/host/-v").status, 404);
  // An empty list is a 500 here, whereas a failing client call, set up below, must give 503.
  fake->hosts.clear();
  auto none = get("/hosts");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.msg(), "failed to get hosts");
  fake->failures["VNHostInfo"] = "Failed in an LSF library call";
  EXPECT_EQ(get("/hosts").status, 503);
}

TEST_F(Hosts, LsfModeRunsTheFourCommandsInOrderThenTheHostGroups) {
  lsfMode();
  // hosta is in both groups, so its hGroup must join the two names with a space, in the order of
  // the listing.
  lsfOutput("bmgroup", "GROUP_NAME HOSTS\nhg_linux hosta hostb\nhg_big hosta\n");
  startWith();
  auto all = get("/hosts");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.data()["total"], 3);
  const auto &a = all.data()["hosts"][0];
  EXPECT_EQ(a["name"], "hosta");
  EXPECT_EQ(a["hGroup"], "hg_linux hg_big");
  EXPECT_EQ(a["cpu"], "8");
  EXPECT_EQ(a["usedMem"], 12.0);
  EXPECT_EQ(a["memUt"], 0.75);
  EXPECT_EQ(a["slotUt"], 0.25);
  EXPECT_EQ(a["cpuInfo"].dump(), R"({"model":"Intel_EM64T","sockets":1,"coresPerSocket":2})");
  EXPECT_EQ(a["load"].size(), 11u);
  // An unavailable host has no loads but is listed.
  EXPECT_FALSE(all.data()["hosts"][2].contains("load"));
  // Read before the next request, so the text holds the runs of this one listing.
  EXPECT_EQ(lsfCalls(), "bhosts -l\nlshosts -l\nlsload -l\nlshosts -T\nbmgroup -w -r\n");
  auto one = get("/host/hostb");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.data()["host"]["name"], "hostb");
  // LSF refuses a host it does not know: 503 with the run's error.
  auto unknown = get("/host/nohost");
  EXPECT_EQ(unknown.status, 503);
  EXPECT_EQ(unknown.msg(), "exit status 255");
  // A failing host-group listing costs only the group names.
  lsfOutput("bmgroup", "", 1);
  auto ungrouped = get("/hosts");
  ASSERT_EQ(ungrouped.status, 200);
  EXPECT_FALSE(ungrouped.data()["hosts"][0].contains("hGroup"));
  lsfOutput("lsload-l", "", 4);
  EXPECT_EQ(get("/hosts").msg(), "exit status 4");
}

} // namespace
