// vhosts' views over host records built in the test: status words, the short, wide and
// job listings, closed and unavailable hosts, counts per status, custom columns and the
// long description, each from records that show one rule at a time.
#include "testenv.h"
#include "vhosts.testhosts.h"
#include "vhosts.views.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace vhosts;
using vhoststest::builtinIndices;
using vhoststest::Hosts;
using vhoststest::Table;
using vhoststest::UNSET;

// What one run of listHosts printed on standard output, and the status it returned.
struct Listing {
  std::string out;
  int status;
};

// Runs listHosts in a child process, which captures its output and turns its return value into the
// exit status. The options are taken by value, so setting info here leaves the caller's copy as it
// was and a test can change one field and list again.
Listing list(Options o, const Hosts &hosts, vnInfo *info) {
  o.info = info;
  auto r = vorntest::runInChild([&] {
    // The copies still point to arrays owned by hosts, which the caller keeps alive for the whole
    // call.
    std::vector<hostInfoEnt> reply = hosts.reply();
    const int status = listHosts(o, reply.data(), (int)reply.size());
    // Flushing here gets the text out of the stdio buffer before the child ends, however it ends.
    fflush(stdout);
    return status;
  });
  // Each view listed through this helper must print nothing on standard error.
  EXPECT_EQ(r.err, "");
  return {r.out, r.status};
}

// Rows with two bits fix which one wins: 0x4 over 0x1, 0x40 over 0x20, 0x100 over 0x8 and 0x200
// over 0x80. The power bits 0x400 and 0x800 win over 0x40. The transition bits 0x1000, 0x2000 and
// 0x4000 replace "unreach" when 0x20 is set, but beside 0x10 the word stays closed_Full.
TEST(StatusWords, EachBitItsWordAndTheOrderAmongThem) {
  const struct {
    int status;
    const char *shortWord, *detailed;
  } cases[] = {
      {0, "ok", "ok"},
      {0x1, "closed", "closed_Busy"},
      {0x2, "closed", "closed_Wind"},
      {0x4 | 0x1, "closed", "closed_Adm"},
      {0x8, "closed", "closed_Lock"},
      {0x10, "closed", "closed_Full"},
      {0x20, "unreach", "unreach"},
      {0x40, "unavail", "unavail"},
      {0x40 | 0x20, "unavail", "unavail"},
      {0x80, "closed", "closed_LS"},
      {0x100 | 0x8, "closed", "closed_Excl"},
      {0x200 | 0x80, "closed", "closed_LockM"},
      {0x40 | 0x400, "closed", "ok_Power"},
      {0x40 | 0x800, "closed", "closed_Power"},
      {0x20 | 0x1000, "closed", "resuming"},
      {0x20 | 0x2000, "closed", "suspending"},
      {0x20 | 0x4000, "closed", "restarting"},
      {0x10 | 0x1000, "closed", "closed_Full"},
      {0x8000, "ok", "ok"}, // outside the closed mask
  };
  // std::hex makes a failure name the status in the same form as the table.
  for (const auto &c : cases) {
    EXPECT_STREQ(statusWord(c.status, false), c.shortWord) << std::hex << c.status;
    EXPECT_STREQ(statusWord(c.status, true), c.detailed) << std::hex << c.status;
  }
}

// An id carries the array index in its upper 32 bits and the job number in the lower ones, so 5 <<
// 32 | 1234 prints as 1234[5]. The id -1 has all its bits set and is printed as it is, not split
// into the two parts.
TEST(JobIds, ArrayElementsShowTheirIndex) {
  EXPECT_STREQ(vnJobId2Str(1234), "1234");
  EXPECT_STREQ(vnJobId2Str(1234 | (VN_LONG_INT)5 << 32), "1234[5]");
  EXPECT_STREQ(vnJobId2Str(-1), "-1");
}

// A small cluster: sorted by name in the listings, hostb listed twice in the reply.
Hosts shortCluster() {
  // Twelve load values per host: positions 0 to 10 are the built-in indices and position 11 is the
  // gpu load.
  Hosts hosts(12);
  hostInfoEnt &c = hosts.add("hostc", 0x4 | 0x1);
  c.maxJobs = 16;
  c.numJobs = c.numRUN = 3;
  c.userJobLimit = 2;
  c.hCtrlMsg = const_cast<char *>(hosts.keep("disk replacement"));
  c.load[11] = 2;
  hostInfoEnt &a = hosts.add("hosta");
  a.maxJobs = 40;
  a.numJobs = 5;
  a.numRUN = 3;
  a.numSSUSP = a.numUSUSP = 1;
  a.numRESERVE = 2;
  // An unset load must print as 0.000, not as the huge number that marks it.
  a.load[11] = UNSET;
  // This is the first of the two hostb records and the one the sorted listing keeps: the expected
  // row shows "closed" and 0.500, which the later record with 0x20 would not give.
  hosts.add("hostb", 0x40 | 0x400).load[11] = 0.5;
  hosts.add("a_very_long_host_name_of_the_cluster", 0x40);
  hosts.add("hostb", 0x20);
  return hosts;
}

// The reply has five records and the listing four rows. Names are cut to 18 characters, and a
// limit of INFINIT_INT prints as "-". The wide form that follows prints the whole name and the
// detailed status word.
TEST(ShortListing, SortedOnceEachWithLimitsCountersAndTheGpuLoad) {
  std::vector<std::string> names = builtinIndices;
  names.push_back("gpu");
  Table t(names);
  Hosts hosts = shortCluster();
  Options o;
  o.gpuIndex = 11;
  auto r = list(o, hosts, &t.info);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "HOST_NAME          STATUS       JL/U    MAX  NJOBS    RUN  SSUSP  USUSP    RSV    gpu \n"
      "a_very_long_host_n unavail         -      -      0      0      0      0      0  0.000\n"
      "hosta              ok              -     40      5      3      1      1      2  0.000\n"
      "hostb              closed          -      -      0      0      0      0      0  0.500\n"
      "hostc              closed          2     16      3      3      0      0      0  2.000\n");
  o.noHeader = true;
  o.wide = true;
  o.gpuIndex = -1; // no gpu index: the column still shows, with 0
  r = list(o, hosts, &t.info);
  EXPECT_EQ(
      r.out,
      "a_very_long_host_name_of_the_cluster unavail            -      -      0      0      0"
      "      0      0  0.000\n"
      "hosta              ok                 -     40      5      3      1      1      2  0.000\n"
      "hostb              ok_Power           -      -      0      0      0      0      0  0.000\n"
      "hostc              closed_Adm         2     16      3      3      0      0      0  0.000\n");
}

// Without a requirement the hosts are sorted by name; with one, the order of the reply counts and
// must be kept, so hostz stays before hosta. The second hostz is dropped all the same, which
// leaves two lines.
TEST(ShortListing, RequirementKeepsTheReplyOrderAndLargeRepliesKeepRepeats) {
  Table t(builtinIndices);
  Hosts hosts(11);
  hosts.add("hostz");
  hosts.add("hosta");
  hosts.add("hostz");
  Options o;
  o.noHeader = true;
  // resReq is a plain char pointer, so it needs a writable array. Both hosts have a mem load of 0
  // and are still listed: listHosts does not filter by the requirement itself.
  char req[] = "mem>0";
  o.resReq = req;
  auto r = list(o, hosts, &t.info);
  EXPECT_EQ(r.out.substr(0, 6) + r.out.substr(r.out.find('\n') + 1, 6), "hostz hosta ");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);

  // With h0 added again the reply has 1025 entries, one more than MAX_DUP_CHECK. The check for
  // repeats is then left out, and h0 takes two lines.
  Hosts many(11);
  for (int i = 0; i < MAX_DUP_CHECK; i++) many.add(("h" + std::to_string(i)).c_str());
  many.add("h0");
  o.resReq = nullptr;
  r = list(o, many, &t.info);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), MAX_DUP_CHECK + 1);
}

// The ids come after MAX on the host's line, the array element as 102[3]. A host without jobs
// keeps its line with an empty list.
TEST(ShortListing, JobsOptionShowsTheJobIdsInsteadOfTheCounters) {
  Table t(builtinIndices);
  Hosts hosts(11);
  hostInfoEnt &h = hosts.add("hosta");
  h.maxJobs = 8;
  h.njobs = 2;
  h.jobs = hosts.jobs({{101, 1, 4}, {(VN_LONG_INT)3 << 32 | 102, 2, 4}});
  hosts.add("hostb");
  Options o;
  o.jobs = true;
  auto r = list(o, hosts, &t.info);
  EXPECT_EQ(r.out, "HOST_NAME          STATUS         MAX   JOBS \n"
                   "hosta              ok               8  101 102[3]\n"
                   "hostb              ok               - \n");
}

// Only the bit 0x4 counts here. hostb shows "closed" in the short listing because of 0x400, but it
// is not closed by an administrator and stays out, while hostc has 0x4 and is listed with its
// message.
TEST(ClosedHosts, OnlyAdministratorClosedHostsWithRunsAndMessages) {
  Table t(builtinIndices);
  Hosts hosts = shortCluster();
  hostInfoEnt &d = hosts.add("a_long_closed_host_name_x", 0x4);
  d.numRUN = 1;
  Options o;
  o.closed = true;
  o.noHeader = true; // the header stays
  auto r = list(o, hosts, &t.info);
  EXPECT_EQ(r.out, "HOST_NAME             RUN  COMMENT\n"
                   "a_long_closed_host      1 \n"
                   "hostc                   3  disk replacement\n");
  // The wide form prints the 25 characters of the name that the first listing cut to 18.
  o.wide = true;
  r = list(o, hosts, &t.info);
  EXPECT_NE(r.out.find("\na_long_closed_host_name_x      1 \n"), std::string::npos) << r.out;
  // When no host qualifies nothing is printed, not even the header.
  EXPECT_EQ(list(o, Hosts(11), &t.info).out, "");
}

// The hosts "powered" and "resuming" have 0x40 or 0x20 set too, but their further bit takes them
// out of both lists. Names sort as text, so u10 comes before u2. The 13 unreachable names fill two
// lines of five and one of three; a line that is not full ends with a tab before its newline.
TEST(UnavailableHosts, FiveNamesALineAndAHostWithBothBitsTwice) {
  Table t(builtinIndices);
  Hosts hosts(11);
  for (int i = 1; i <= 12; i++) hosts.add(("u" + std::to_string(i)).c_str(), 0x20);
  hosts.add("both", 0x40 | 0x20);
  hosts.add("powered", 0x40 | 0x400);
  hosts.add("resuming", 0x20 | 0x1000);
  Options o;
  o.unavail = true;
  auto r = list(o, hosts, &t.info);
  EXPECT_EQ(r.out, "Unavailable Hosts (Unable to connect):\n"
                   "both\t\n\n"
                   "Unreachable Hosts (Job management down):\n"
                   "both\tu1\tu10\tu11\tu12\n"
                   "u2\tu3\tu4\tu5\tu6\n"
                   "u7\tu8\tu9\t\n");
}

// The classes are tried in a fixed order and the first match takes the host: 0x4 | 0x1 counts as
// Closed_Adm and not as Closed_Busy, and 0x40 | 0x400 as Ok_Power and not as Unavail. The statuses
// 0x8 and 0x4000 have no line of their own and fall under Other. The counts add up to the 17
// records.
TEST(Summary, EachHostCountedOnceInItsFirstClass) {
  Table t(builtinIndices);
  Hosts hosts(11);
  const int statuses[] = {0,   0,      0x40,   0x20,  0x4 | 0x1, 0x100, 0x2,    0x10,
                          0x1, 0x1000, 0x2000, 0x400, 0x800,     0x8,   0x4000, 0x40 | 0x400};
  int i = 0;
  for (int st : statuses) hosts.add(("h" + std::to_string(i++)).c_str(), st);
  // The name h0 is already in the reply with status 0, so OK comes to 3 only if repeats are
  // counted.
  hosts.add("h0"); // repeats count too
  Options o;
  o.summary = true;
  auto r = list(o, hosts, &t.info);
  EXPECT_EQ(r.out, "STATUS       NHOSTS\n"
                   "OK           3\n"
                   "Unavail      1\n"
                   "Unreach      1\n"
                   "Closed_Adm   1\n"
                   "Closed_Excl  1\n"
                   "Closed_Wind  1\n"
                   "Closed_Full  1\n"
                   "Closed_Busy  1\n"
                   "Resuming     1\n"
                   "Suspending   1\n"
                   "Ok_Power     2\n"
                   "Closed_Power 1\n"
                   "Other        2\n");
  // A class without hosts has no line, so an empty reply leaves the header alone.
  EXPECT_EQ(list(o, Hosts(11), &t.info).out, "STATUS       NHOSTS\n");
}

// Adding hostc again makes six records with hostb and hostc twice each; the second hostc is the
// one that has host groups.
TEST(CustomColumns, EveryFieldAndEveryEntryOfTheReply) {
  Table t(builtinIndices);
  Hosts hosts = shortCluster();
  hosts.add("hostc").hgroups = const_cast<char *>(hosts.keep("g1 g2"));
  std::string format = "host_name status max njobs run ssusp ususp rsv hgroups queues "
                       "delimiter='|'";
  Options o;
  // The options keep a pointer into format, so the string must outlive the listing.
  o.format = format.data();
  auto r = list(o, hosts, &t.info);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, vorntest::golden("testdata/views_custom.txt", r.out));
}

// One host carries nearly everything the long description can show, and a second, unavailable one
// shows what is left out. Every load array follows the table's order: 0 to 10 built in, 11 gpu, 12
// licenses_long.
TEST(LongListing, LoadsReservationsThresholdsLayoutNotesPortsGpusAndJobs) {
  std::vector<std::string> names = builtinIndices;
  names.push_back("gpu");
  names.push_back("licenses_long");
  Table t(names);
  Hosts hosts(13);
  hostInfoEnt &h = hosts.add("hosta", 0x1);
  // load holds the totals and real the actual values. They differ at r1m, ut, tmp, mem and gpu
  // only, for example 20480 against 10000 for tmp.
  const float load[] = {0.5, 1.25, 2, 0.375, 3.5, 12, 2880, 0, 20480, 4095, 20000, 2, 1500};
  const float real[] = {0.5, 1, 2, 0.25, 3.5, 12, 2880, 0, 10000, 4095, 19000, 1, 1500};
  for (int i = 0; i < 13; i++) h.load[i] = load[i], h.realLoad[i] = real[i];
  // Position 6 is "up": its total becomes unset while its real load keeps 2880.
  h.load[6] = UNSET;
  // Bit i of the busy words stands for load index i, so 0x2 is index 1 and 0x400 is index 10.
  // These bits alone mark a load as busy with a star: r1m is at 1.25, well below its threshold of
  // 4, and mem has no threshold at all.
  h.busySched[0] = 0x2;  // r1m: busy, and the host is closed_Busy
  h.busyStop[0] = 0x400; // mem
  h.loadSched[1] = 4.0f;
  h.loadStop[1] = 6.0f;
  h.loadSched[12] = 3.0f;
  h.maxJobs = 40;
  h.userJobLimit = 4;
  h.numJobs = 2;
  h.numRUN = 2;
  h.windows = const_cast<char *>(hosts.keep("8:00-18:00"));
  // Two nodes with all fields zero; the next lines fill the first with 6 of 20 units used and half
  // of one of its 2 GPUs, and give the second its size alone.
  h.numa = hosts.numa({{}, {}});
  h.numa->numas[0].totalPUs = 20;
  h.numa->numas[0].usedPUs = 6;
  h.numa->numas[0].nGpus = 2;
  h.numa->numas[0].usedGPUs = 0.5;
  h.numa->numas[1].totalPUs = 20;
  h.affinity = 1;
  h.attr = 0x2;
  h.hgroups = const_cast<char *>(hosts.keep("gpus all_x86"));
  h.queues = const_cast<char *>(hosts.keep("normal short"));
  h.mig = 30;
  h.hCtrlMsg = const_cast<char *>(hosts.keep("closed for tests"));
  // Each word holds 32 positions, the lowest bit first, so 0x5 means positions 0 and 2. With
  // maxJobs at 40 the valid positions are 0 to 39.
  h.ports[0] = 0x5;
  h.ports[1] = 0x1 | 0x100; // positions 32 and 40: the second is not below maxJobs
  h.gpuAllocation[0] = 64;
  h.gpuAllocation[1] = (char)128;
  h.gpuAllocation[3] = 32; // beyond the real gpu load of 1: not shown
  h.njobs = 2;
  h.jobs = hosts.jobs({{101, 4, 4}, {(VN_LONG_INT)2 << 32 | 102, 1, 32}});
  // Status 0x40 makes this host unavailable; it tests that the load table is left out.
  hostInfoEnt &down = hosts.add("hostb", 0x40);
  down.maxJobs = 8;
  Options o;
  o.longView = true;
  o.gpuIndex = 11;
  auto r = list(o, hosts, &t.info);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, vorntest::golden("testdata/long_views.txt", r.out));
  // The points the golden file must keep.
  EXPECT_NE(r.out.find(" *1.25"), std::string::npos) << "busy r1m total";
  // 20000 MB are 19.53 GB, which rounds to 20G.
  EXPECT_NE(r.out.find("  *20G"), std::string::npos) << "busy mem of 20000 MB";
  EXPECT_NE(r.out.find("   20G"), std::string::npos) << "tmp of 20480 MB";
  // The search starts at hostb's heading, because hosta's own load table stands before it.
  EXPECT_EQ(r.out.find("CURRENT LOAD", r.out.find("HOST  hostb")), std::string::npos)
      << "an unavailable host has no load table";
}

} // namespace
