// The cluster definition file: administrators and their merge, Parameters, Host rows with
// thresholds and run windows, host redefinition, the resource map and its exclusion form,
// and the keyword list and GPU copy services.
#include "lib.conf.h"
#include "testenv.h"

#include <cstring>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using vorntest::CaptureFd;
using vorntest::ScopedEnv;
using vorntest::ScopedUser;
using vorntest::TempDir;

namespace {

// Names resolve through the site hosts file only; the system resolver knows nothing.
hostent *noHost(const char *) {
  return nullptr;
}
hostent *noAddr(const void *, socklen_t, int) {
  return nullptr;
}
// The machine running the tests takes the name hostA, which is also in the hosts file below.
int ownName(char *buf, size_t len) {
  snprintf(buf, len, "%s", "hostA");
  return 0;
}
// With these in place a name such as nowhere.invalid fails in the same way on every machine,
// without any network lookup.
const vnResolverOps_ offline = {noHost, noAddr, ownName};
hostent *noVnlsHost(const char *) {
  return nullptr;
}
int notCluster(const char *) {
  return 0;
}
const vnLsResolverOps_ noVnls = {noVnlsHost, nullptr, notCluster};

// Set up once, before the first test of the program runs, and undone after the last. It applies to
// the tests here that use no fixture as well.
class SiteConfig : public ::testing::Environment {
public:
  void SetUp() override {
    // hostA and hostA.example.com share a line, which lets a test define one host under two names.
    // Names outside this list are invalid hosts.
    conf_.write("hosts", "127.0.0.11 hostA.example.com hostA\n"
                         "127.0.0.12 hostB\n"
                         "127.0.0.13 hostC\n");
    // The guards are members so that the settings last for the whole run and not only for SetUp.
    envdir_ = std::make_unique<ScopedEnv>("VN_ENVDIR", conf_.path());
    confdir_ = std::make_unique<ScopedEnv>("VN_CONFDIR", std::nullopt);
    hostsOff_ = std::make_unique<ScopedEnv>("HOSTS_FILE", std::nullopt);
    vnSetResolver_(&offline);
    vnSetLsResolver_(&noVnls);
  }
  void TearDown() override {
    // Null takes the test tables out again.
    vnSetResolver_(nullptr);
    vnSetLsResolver_(nullptr);
  }

private:
  TempDir conf_;
  std::unique_ptr<ScopedEnv> envdir_, confdir_, hostsOff_;
};
// Registered while globals are initialised, before the tests run. The framework owns the object
// and deletes it.
const auto *siteConfig = ::testing::AddGlobalTestEnvironment(new SiteConfig);

// One resource of each kind the tests need. Only scratch has an interval, which makes it a load
// index: it becomes number 11, right after the built-in 0 to 10, and it increases. licA is the one
// the resource map tests share out.
const char SHARED[] = "Begin Resource\n"
                      "RESOURCENAME TYPE INTERVAL INCREASING DESCRIPTION\n"
                      "licA Numeric - N (licences)\n"
                      "scratch Numeric 30 Y (scratch space)\n"
                      "fast Boolean - - (fast hosts)\n"
                      "End Resource\n";

// Result of one read. conf is the module's own object and the next read refills it, so a test has
// to check one result before it reads again.
struct Cluster {
  clusterConf *conf = nullptr;
  std::string log;
  std::string path;
};

// Each test gets a fresh directory and a freshly read shared file, so flags that one test changes
// in the resource table do not reach the next.
class ClusterFile : public ::testing::Test {
protected:
  TempDir dir;
  vnInfo *info = nullptr;
  void SetUp() override {
    // The level is set low enough to show informational messages, since some tests look for them.
    vnOpenLog("clustertest", nullptr, 1, "LOG_DEBUG");
    sharedConf *s = vnReadShared(dir.write("shared", SHARED).c_str());
    ASSERT_NE(s, nullptr);
    info = s->vnInfo;
  }
  Cluster read(const std::string &text, int lookupAdmins = 1) {
    Cluster c;
    c.path = dir.write("cluster", text);
    // Capturing starts after the file is written and ends right after the read, so the log holds
    // only what the reader said.
    CaptureFd err;
    c.conf = vnReadCluster_ex(c.path.c_str(), info, lookupAdmins);
    c.log = err.take();
    return c;
  }
  void expectLogged(const Cluster &c, const std::vector<std::string> &messages) {
    for (const std::string &m : messages) {
      std::string want = m;
      // %F stands for the path of the cluster file, which lies in a temporary directory and is
      // known only at run time.
      if (size_t at = want.find("%F"); at != std::string::npos) want.replace(at, 2, c.path);
      EXPECT_NE(c.log.find(want), std::string::npos) << want << "\n" << c.log;
    }
  }
};

// The smallest section that yields a host. Tests append it because a file without hosts is judged
// by a different rule.
const char HOSTS[] = "Begin Host\n"
                     "HOSTNAME MODEL TYPE RESOURCES\n"
                     "hostA m1 LINUX (fast)\n"
                     "End Host\n";

std::vector<std::string> adminNames(const clusterConf *c) {
  std::vector<std::string> out;
  for (int i = 0; i < c->clinfo->nAdmins; i++) out.push_back(c->clinfo->admins[i]);
  return out;
}

// With the administrators first the manager section is merged in front of them; with the manager
// first the administrators are added behind. Both ways must give root, adm1, adm2, with the
// repeated adm1 dropped.
TEST_F(ClusterFile, ManagerNamesComeFirstWhateverTheSectionOrder) {
  const char admins[] =
      "Begin ClusterAdmins\nADMINISTRATORS\n(adm1 adm2 adm1)\nEnd ClusterAdmins\n";
  const char manager[] = "Begin ClusterManager\nMANAGER = root\nEnd ClusterManager\n";
  for (bool adminsFirst : {true, false}) {
    SCOPED_TRACE(adminsFirst);
    std::string text = adminsFirst ? std::string(admins) + manager : std::string(manager) + admins;
    Cluster c = read(text + HOSTS);
    ASSERT_NE(c.conf, nullptr) << c.log;
    EXPECT_EQ(adminNames(c.conf), (std::vector<std::string>{"root", "adm1", "adm2"}));
    // root has user id 0; adm1 is no user of the system and gets -1.
    EXPECT_EQ(c.conf->clinfo->adminIds[0], 0);
    EXPECT_EQ(c.conf->clinfo->adminIds[1], -1);
    // The logger writes a repeated message once, so only the first read shows it.
    if (adminsFirst)
      expectLogged(c, {"putInLists: Duplicate user name <adm1> for ZEL administrator; ignored"});
  }
}

TEST_F(ClusterFile, SecondManagerSectionIsIgnoredAndTheFirstNamesStay) {
  Cluster c = read("Begin ClusterManager\nMANAGER\nroot\nEnd ClusterManager\n"
                   "Begin ClusterManager\nMANAGER\nother\nEnd ClusterManager\n" +
                   std::string(HOSTS));
  ASSERT_NE(c.conf, nullptr) << c.log;
  EXPECT_EQ(adminNames(c.conf), (std::vector<std::string>{"root"}));
  expectLogged(c, {"vnReadCluster: %F(5): More than one ClusterManager section defined; ignored."});
}

TEST_F(ClusterFile, GroupNameStandsForItsMembersOnlyWithLookup) {
  // The test needs a real group with a known member, so it makes a user with an extra group and is
  // skipped where that is not possible.
  ScopedUser user;
  if (!user.ok()) GTEST_SKIP() << "making a user needs root";
  const group *gr = getgrgid(user.extraGid());
  ASSERT_NE(gr, nullptr);
  // Copied, because the group entry is in static storage and the reads below look up groups
  // themselves.
  std::string groupName = gr->gr_name;
  std::string text = "Begin ClusterAdmins\nADMINISTRATORS\n" + groupName + "\nEnd ClusterAdmins\n";
  Cluster with = read(text + HOSTS, 1);
  ASSERT_NE(with.conf, nullptr) << with.log;
  EXPECT_EQ(adminNames(with.conf), (std::vector<std::string>{user.name()}));
  EXPECT_EQ(with.conf->clinfo->adminIds[0], int(user.uid()));
  // Without lookup the same word is taken as a plain name, and since no user has that name its id
  // is -1.
  Cluster without = read(text + HOSTS, 0);
  ASSERT_NE(without.conf, nullptr);
  EXPECT_EQ(adminNames(without.conf), (std::vector<std::string>{groupName}));
  EXPECT_EQ(without.conf->clinfo->adminIds[0], -1);
}

TEST_F(ClusterFile, HostRowsGetThresholdsDefaultsAndRunWindows) {
  // The first row takes each special path once: a resource given twice, ut as a percentage, an
  // empty cell, a window at 24:00, and both SERVER and R. The second row leaves its last six
  // columns unset with dashes.
  Cluster c = read("Begin Host\n"
                   "HOSTNAME MODEL TYPE RESOURCES ut it scratch ND RUNWINDOW REXPRI SERVER R\n"
                   "hostA m1 LINUX (fast licA fast) 85 () 3.5 4 (8:00-18:00 5:18:00-1:08:00 "
                   "9-17:30 24:00-1:00) 2 0 1\n"
                   "hostB m2 AIX () 0.5 7 - - - - - -\n"
                   "End Host\n");
  ASSERT_NE(c.conf, nullptr) << c.log;
  ASSERT_EQ(c.conf->numHosts, 2);
  const hostInfo &a = c.conf->hosts[0];
  EXPECT_STREQ(a.hostName, "hostA");
  EXPECT_STREQ(a.hostModel, "m1");
  EXPECT_STREQ(a.hostType, "LINUX");
  ASSERT_EQ(a.nRes, 2);
  EXPECT_STREQ(a.resources[0], "fast");
  EXPECT_STREQ(a.resources[1], "licA");
  EXPECT_EQ(a.nDisks, 4);
  EXPECT_EQ(a.rexPriority, 2);
  EXPECT_EQ(a.isServer, 0); // SERVER wins over R
  EXPECT_STREQ(a.windows, "8:00-18:00 5:18:00-1:08:00 9-17:30");
  ASSERT_EQ(a.numIndx, 12);
  // Indices 0 to 6 grow with load, so an unset one gets the positive limit; 3 is left out because
  // the row sets ut.
  for (int k : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(a.busyThreshold[k], 2147483648.0f) << k;
  EXPECT_FLOAT_EQ(a.busyThreshold[3], 0.85f);
  // Indices 7 to 10 shrink with load and get the negative limit. The row gives () for it, and the
  // others have no column.
  for (int k = 7; k <= 10; k++) EXPECT_EQ(a.busyThreshold[k], -2147483648.0f) << k;
  EXPECT_FLOAT_EQ(a.busyThreshold[11], 3.5f);
  const hostInfo &b = c.conf->hosts[1];
  EXPECT_EQ(b.nRes, 0);
  EXPECT_FLOAT_EQ(b.busyThreshold[3], 0.5f);
  EXPECT_FLOAT_EQ(b.busyThreshold[7], 7.0f);
  EXPECT_EQ(b.busyThreshold[11], 2147483648.0f); // scratch is an increasing index
  EXPECT_EQ(b.windows, nullptr);
  // The SERVER column exists but holds a dash, which reads as 0; the default of 1 is only for a
  // missing column.
  EXPECT_EQ(b.isServer, 0);
  expectLogged(c, {"do_Hosts: %F(3): value for threshold ut <85.00> is greater than 1, assumming "
                   "< 85.0%>",
                   "do_Hosts: %F(3): Resource <fast> multiply specified for host hostA in "
                   "section host. Ignored.",
                   "do_Hosts: %F(2): keyword line: conflicting keyword definition: you cannot "
                   "define both 'R' and 'SERVER'. 'R' ignored",
                   "File %F section Host at line 3: Invalid time expression <24:00-1:00>; "
                   "ignored."});
}

TEST_F(ClusterFile, AbsentColumnsGiveTheirDefaults) {
  Cluster c = read(HOSTS);
  ASSERT_NE(c.conf, nullptr) << c.log;
  ASSERT_EQ(c.conf->numHosts, 1);
  const hostInfo &h = c.conf->hosts[0];
  // Without an ND column the number of disks is the largest int.
  EXPECT_EQ(h.nDisks, 2147483647);
  EXPECT_EQ(h.isServer, 1);
  EXPECT_EQ(h.rexPriority, 0);
  EXPECT_EQ(h.busyThreshold[0], 2147483648.0f);
  EXPECT_EQ(h.busyThreshold[10], -2147483648.0f);
}

TEST_F(ClusterFile, BadHostRowsAreDroppedAndRedefinitionsRefused) {
  // 64 characters leave no room for the terminator in a host name field.
  const std::string longName(64, 'h');
  Cluster c = read("Begin Host\nHOSTNAME MODEL TYPE RESOURCES\n"
                   "hostA m LINUX -\n" +
                   longName + " m LINUX -\nnowhere.invalid m LINUX -\nhostB m LINUX -\n" +
                   "hostA.example.com m LINUX -\nHOSTB m LINUX -\nEnd Host\n");
  ASSERT_NE(c.conf, nullptr) << c.log;
  ASSERT_EQ(c.conf->numHosts, 2);
  EXPECT_STREQ(c.conf->hosts[0].hostName, "hostA");
  EXPECT_STREQ(c.conf->hosts[1].hostName, "hostB");
  expectLogged(c,
               {"do_Hosts: %F(4): too long host name, ignored.",
                "do_Hosts: %F(5): Invalid hostname nowhere.invalid in section host. Ignoring host",
                "addHost: %F(7): host <hostA.example.com> redefined, using previous definition"});
}

TEST_F(ClusterFile, FailedSectionsFailTheFileOnlyWhenHostsExist) {
  // The keyword and its value stand on separate lines, a layout the parameters section does not
  // accept, so it serves as a section that fails.
  const char vertical[] = "Begin Parameters\nEXINTERVAL\n15\nEnd Parameters\n";
  Cluster withHosts = read(std::string(vertical) + HOSTS);
  EXPECT_EQ(withHosts.conf, nullptr);
  expectLogged(withHosts, {"do_Clparams: %F(2): vertical section not supported, ignoring section"});
  // The same failure without any host still returns the configuration; a caller sees from numHosts
  // that it is empty.
  Cluster noHosts = read(std::string(vertical) + "Begin Other\nx\nEnd Other\n");
  ASSERT_NE(noHosts.conf, nullptr);
  EXPECT_EQ(noHosts.conf->numHosts, 0);
  expectLogged(noHosts, {"vnReadCluster: %F(7): No hosts configured.",
                         "vnReadCluster %F(5): Invalid section name Other, ignoring section"});
  // An unknown keyword in a section that is otherwise readable does not fail the file.
  Cluster good =
      read("Begin Parameters\nEXINTERVAL = 15\nNOPE = 1\nEnd Parameters\n" + std::string(HOSTS));
  EXPECT_NE(good.conf, nullptr) << good.log;
}

// The reader reports a null argument and a missing file with the same error code; only the log
// tells them apart.
TEST_F(ClusterFile, NullArgumentsAndMissingFilesAreRefused) {
  CaptureFd err;
  EXPECT_EQ(vnReadCluster(nullptr, info), nullptr);
  EXPECT_EQ(vnerrno, VNE_OPEN);
  EXPECT_EQ(vnReadCluster("x", nullptr), nullptr);
  EXPECT_EQ(vnerrno, VNE_OPEN);
  EXPECT_EQ(vnReadCluster((dir.path() + "/absent").c_str(), info), nullptr);
  EXPECT_EQ(vnerrno, VNE_OPEN);
  std::string log = err.take();
  EXPECT_NE(log.find("vnReadCluster: filename is NULL"), std::string::npos);
  EXPECT_NE(log.find("vnReadCluster: ZEL information is NULL"), std::string::npos);
}

// ---- resource map -----------------------------------------------------------------------------

struct Instance {
  std::string value;
  std::vector<std::string> hosts;
  bool operator==(const Instance &) const = default;
};

// Copies out of the module's record, so the result does not depend on later reads.
std::vector<Instance> instances(const vnSharedResourceInfo &r) {
  std::vector<Instance> out;
  for (int i = 0; i < r.nInstances; i++) {
    Instance in{r.instances[i].value, {}};
    for (int h = 0; h < r.instances[i].nHosts; h++) in.hosts.push_back(r.instances[i].hostList[h]);
    out.push_back(in);
  }
  return out;
}

// Three hosts, so that an exclusion such as [all ~hostB] leaves more than one and the order of the
// rest can be checked.
const char THREE_HOSTS[] = "Begin Host\nHOSTNAME MODEL TYPE RESOURCES\n"
                           "hostA m L -\nhostB m L -\nhostC m L -\nEnd Host\n";

TEST_F(ClusterFile, ResourceMapLocationsGiveTheirInstances) {
  // Each location is tried in a file of its own. Brackets enclose the hosts and the part before @
  // is the value, empty when left out. A bad instance costs only itself: "(4%[hostA] 5@[hostB])"
  // still gives the one for hostB.
  const struct {
    const char *location;
    std::vector<Instance> want; // empty: no entry
    const char *message;        // null: none
  } cases[] = {
      {"!", {{"", {"!"}}}, nullptr},
      {"(4@[hostA hostB] 2@[hostC])", {{"4", {"hostA", "hostB"}}, {"2", {"hostC"}}}, nullptr},
      {"(4 @ [hostA])", {{"4", {"hostA"}}}, nullptr},
      {"([hostA hostC])", {{"", {"hostA", "hostC"}}}, nullptr},
      {"([all ~hostB])", {{"", {"hostA", "hostC"}}}, nullptr},
      {"([all ~hostA ~hostB ~hostC])",
       {},
       "convertNegNotation_: all the hosts are to be excluded []"},
      {"(4@[hostA hostB] )", {{"4", {"hostA", "hostB"}}}, nullptr},
      {"4@[hostA", {}, "number of '[' is not match that of ']' in <4@[hostA> for resource <licA>"},
      {"(4%[hostA] 5@[hostB])",
       {{"5", {"hostB"}}},
       "Invalid format for instance <4%[hostA]>; ignoringthe instance"},
      {"(3@[] 5@[hostB])",
       {{"5", {"hostB"}}},
       "parseHostList() failed; ignoring the instance <3@[]>"},
      {"(hostA)", {}, "No <[>  for instance in <hostA>; ignoring"},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.location);
    Cluster c = read(std::string(THREE_HOSTS) + "Begin ResourceMap\nRESOURCENAME LOCATION\nlicA " +
                     t.location + "\nEnd ResourceMap\n");
    // A location that cannot be used drops the entry but never fails the file in these cases.
    ASSERT_NE(c.conf, nullptr) << c.log;
    if (t.want.empty()) {
      EXPECT_EQ(c.conf->numShareRes, 0);
    } else {
      ASSERT_EQ(c.conf->numShareRes, 1);
      EXPECT_STREQ(c.conf->shareRes[0].resourceName, "licA");
      EXPECT_EQ(instances(c.conf->shareRes[0]), t.want);
    }
    if (t.message) expectLogged(c, {t.message});
  }
}

TEST_F(ClusterFile, MappedResourceBecomesSharedAndRowsAreNotMerged) {
  // A reference into the table that was passed to the reader, so the second check sees a change
  // made during the read.
  const resItem &licA = info->resTable[resNameDefined("licA")];
  // SetUp has read the shared file again, so this holds even after other tests have mapped licA.
  // The map must turn 0x4 into 0x8.
  EXPECT_EQ(licA.flags & 0xc, 0x4);
  Cluster c = read(std::string(THREE_HOSTS) +
                   "Begin ResourceMap\nRESOURCENAME LOCATION\nlicA (1@[hostA])\nlicA "
                   "(2@[hostB])\nnosuch [hostA]\nlicA ()\nEnd ResourceMap\n");
  ASSERT_NE(c.conf, nullptr) << c.log;
  EXPECT_EQ(licA.flags & 0xc, 0x8);
  ASSERT_EQ(c.conf->numShareRes, 2);
  EXPECT_EQ(instances(c.conf->shareRes[1]), (std::vector<Instance>{{"2", {"hostB"}}}));
  expectLogged(c, {"doResourceMap: %F(11): Resource name <nosuch> is  not defined; ignoring line",
                   "doResourceMap: %F(12): No LOCATION specified for resource <licA>; ignoring "
                   "the line"});
}

TEST_F(ClusterFile, EmptyOrBadResourceMapFailsTheFileWithHosts) {
  Cluster empty = read(std::string(HOSTS) + "Begin ResourceMap\nEnd ResourceMap\n");
  EXPECT_EQ(empty.conf, nullptr);
  expectLogged(empty,
               {"doResourceMap: %F(6): Empty resourceMap, no keywords or resources defined."});
  // Here the keyword line is present but lacks LOCATION.
  Cluster keyword = read(std::string(HOSTS) + "Begin ResourceMap\nRESOURCENAME\nEnd ResourceMap\n");
  EXPECT_EQ(keyword.conf, nullptr);
}

TEST_F(ClusterFile, ExclusionWithoutHostsIsRefusedAsWrongSyntax) {
  // There is no host section, so "all" has nothing to stand for and the exclusion is refused. The
  // file still returns a configuration, as it has no hosts.
  Cluster c = read("Begin ResourceMap\nRESOURCENAME LOCATION\nlicA ([all ~hostA])\nEnd "
                   "ResourceMap\n");
  ASSERT_NE(c.conf, nullptr);
  EXPECT_EQ(c.conf->numShareRes, 0);
  expectLogged(c, {"convertNegNotation_: Wrong syntax '[all ~hostA]'"});
}

// ---- services
// ------------------------------------------------------------------------------------

TEST(RunWindows, ValidWindowsAreKeptInTheirWrittenForm) {
  vnOpenLog("clustertest", nullptr, 1, "LOG_DEBUG");
  // The refused forms are a day on one side only, hour 24, minute 60, day 8, a missing dash and an
  // empty opening time. Day 0 is accepted and stays 0 in the text, although parsing takes it as 7.
  // In the last row the bad word goes and the spacing is evened out.
  const struct {
    const char *value;
    const char *want; // null: none valid
  } cases[] = {
      {"8:00-18:00 5:18:00-1:08:00 9-17:30", "8:00-18:00 5:18:00-1:08:00 9-17:30"},
      {"8:00-5:18:00", nullptr},
      {"24:00-1:00", nullptr},
      {"8:60-9", nullptr},
      {"0:1:00-7:2:00", "0:1:00-7:2:00"},
      {"8:1:00-1:2:00", nullptr},
      {"8", nullptr},
      {"-1-3", nullptr},
      {"22-2  x 1-2", "22-2 1-2"},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.value);
    // Keeps the expected error messages out of the test output.
    CaptureFd err;
    char *got = parsewindow(t.value, "f", 3, "Host");
    err.take();
    if (t.want)
      EXPECT_STREQ(got, t.want);
    else
      EXPECT_EQ(got, nullptr);
    // The string belongs to the caller; for the refused values it is null, which free accepts.
    free(got);
  }
  // A refused window is logged twice: first the reason, then the file, section and line with the
  // word itself.
  CaptureFd err;
  free(parsewindow("8:00-5:18:00", "f", 3, "Host"));
  std::string log = err.take();
  EXPECT_NE(log.find("Ambiguous time in Host"), std::string::npos);
  EXPECT_NE(log.find("File f section Host at line 3: Invalid time expression <8:00-5:18:00>; "
                     "ignored."),
            std::string::npos);
  EXPECT_EQ(vnerrno, VNE_CONF_SYNTAX);
}

TEST(KeyList, LoadIndexNamesComeFirstAndUnreachedKeysAreEmpty) {
  // Not initialised, so the checks below see only what initkeylist wrote. Slot 13 lies beyond the
  // 13 named ones and only has its value and position cleared.
  keymap keys[14];
  initkeylist(keys, 13, 14, nullptr);
  EXPECT_STREQ(keys[0].key, "r15s");
  EXPECT_STREQ(keys[10].key, "mem");
  EXPECT_STREQ(keys[11].key, "");
  EXPECT_EQ(keys[12].position, -1);
  EXPECT_EQ(keys[13].val, nullptr);
  vnInfo info{};
  ASSERT_EQ(vnInitResTable(&info), 0);
  // With one flag gone the remaining names move up: r1m becomes 0, mem becomes 9 and slot 10 has
  // no name left.
  info.resTable[0].flags &= ~0x2; // r15s no longer a load index
  initkeylist(keys, 12, 12, &info);
  EXPECT_STREQ(keys[0].key, "r1m");
  EXPECT_STREQ(keys[9].key, "mem");
  EXPECT_STREQ(keys[10].key, "");
  free(info.resTable);
}

TEST(GpuCopy, DeepCopyReplacesTheTargetAndAnEmptySourceChangesNothing) {
  // On the stack, so the copy has to allocate its own array and must leave this one alone.
  gpuAttr src1[2] = {};
  src1[0].id = 3;
  strcpy(src1[0].gModel, "A100");
  src1[0].nmigs = 1;
  strcpy(src1[0].migs[0].mig_uuid, "MIG-1");
  src1[1].power = 250;
  gpu_info src{2, 0.5f, 0.25f, src1};
  // The target starts with a heap array that the copy has to replace.
  gpu_info dst{1, 0, 0, static_cast<gpuAttr *>(calloc(1, sizeof(gpuAttr)))};
  ASSERT_EQ(copyGpuInfo(&dst, &src), 0);
  ASSERT_EQ(dst.nGpus, 2);
  EXPECT_NE(dst.gpus, src.gpus);
  EXPECT_STREQ(dst.gpus[0].gModel, "A100");
  EXPECT_STREQ(dst.gpus[0].migs[0].mig_uuid, "MIG-1");
  EXPECT_EQ(dst.gpus[1].power, 250);
  EXPECT_EQ(dst.sharedMut, 0.25f);
  // Shared figures unlike those in dst. An empty source returns 0 as well, so the unchanged
  // pointer and count show that nothing was taken over.
  gpu_info none{0, 9.0f, 9.0f, nullptr};
  gpuAttr *kept = dst.gpus;
  EXPECT_EQ(copyGpuInfo(&dst, &none), 0);
  EXPECT_EQ(dst.gpus, kept);
  EXPECT_EQ(dst.nGpus, 2);
  free(dst.gpus);
}

TEST(HostRecords, FreeReleasesTheOwnedPartsAndNullsThem) {
  // Left uninitialised: initHostInfo must set all pointers to null, or the free below would act on
  // garbage.
  hostInfo h;
  initHostInfo(&h);
  h.hostType = strdup("LINUX");
  h.windows = strdup("8-9");
  h.nRes = 1;
  h.resources = static_cast<char **>(calloc(1, sizeof(char *)));
  h.resources[0] = strdup("fast");
  freeHostInfo(&h);
  EXPECT_EQ(h.hostType, nullptr);
  EXPECT_EQ(h.resources, nullptr);
  // Null is accepted by both free functions.
  freeHostInfo(nullptr);
  clusterInfo ci;
  initClusterInfo(&ci);
  EXPECT_EQ(ci.nAdmins, 0);
  freeClusterInfo(&ci);
  freeClusterInfo(nullptr);
}

} // namespace
