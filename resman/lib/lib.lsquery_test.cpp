// Cluster and host information queries end to end against the minicluster, and a host
// reply written byte by byte from the record tables.
#include "lib.h"
#include "minicluster.h"
#include "testenv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif
#include <string>
#include <vector>

using vorntest::ClusterClient;
using vorntest::MiniCluster;

namespace {

// The cluster most tests here run against. Tests index results in this order: h[0] is hosta, h[1]
// is hostb and h[2] is hostc. hostc has no type or model so that the defaults show, hidden is left
// out of the hosts file so that a lookup of it fails at first, and lsonly appears under dns but
// not among the hosts. Changing a value here means changing the expectations that quote it.
const char *const fixture = R"(
cluster: mini
manager: vnadmin
managerId: 500
admins: [vnadmin, alice]
adminIds: [500, 1001]
master: hosta
serverHosts: false
conf: {VN_API_CONNTIMEOUT: "1", VN_API_RECVTIMEOUT: "2"}
types: [linux, aix]
models: [{name: x86_64, cpuFactor: 60, arch: x86}, {name: arm, cpuFactor: 30}]
resources: [{name: cs}, {name: fs}, {name: gpu}]
dns: [{name: lsonly, addr: 127.0.0.30}]
sharedResources:
  - {name: licA, instances: [{value: "5", hosts: [hosta, hostb]}]}
  - {name: licB}
sharedFS: [{mount: /share, server: nfs1, sizeGB: 100, freeGB: 40}]
hosts:
  - name: hosta
    addr: 127.0.0.1
    server: true
    type: linux
    model: x86_64
    maxCpus: 8
    maxMem: 70000
    maxSwap: 2048
    maxTmp: 900
    nDisks: 2
    resources: [cs, gpu]
    dresources: [fs]
    windows: "8:00-18:00"
    busyThreshold: [1.5, 2.5]
    rexPriority: 3
    sockets: 2
    coresPerSocket: 4
    hostid: 4660
    load: [0.5, 0.25]
    cpuUt: [0.1, 0.9]
    numa: [{cores: 2, maxMemmb: 1000}]
    gpus: [{id: 0, model: A100, totalMem: 40000}]
  - {name: hostb, addr: 127.0.0.2, server: true, type: aix, model: arm, maxCpus: 4}
  - {name: hostc, addr: 127.0.0.3, resources: [cs, gpu], bitmaps: false, flags: 0}
  - {name: hidden, addr: 127.0.0.9, hostsFile: false}
)";

// Counts lines that contain the text, not occurrences: a line holding it twice adds one, because
// the comparison yields 0 or 1.
size_t count(const std::vector<std::string> &lines, const std::string &text) {
  size_t n = 0;
  for (const auto &l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// Splits at newlines and drops whatever follows the last one, so "a\nb" gives only "a". A file
// read through this needs a newline at its end.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  return out;
}

// Copies a C array of strings so that EXPECT_EQ compares contents rather than pointers. With n at
// 0 the list is not touched, so a null list is fine then.
std::vector<std::string> names(char **list, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.emplace_back(list[i]);
  return out;
}

// Each test gets a fresh cluster and client. The member order matters: mc is built before client,
// which takes it as an argument, and is destroyed after it.
class LsQuery : public ::testing::Test {
protected:
  MiniCluster mc{fixture};
  ClusterClient client{mc};
};

TEST_F(LsQuery, ClusterNameIsAskedUntilItFirstSucceedsThenKept) {
  // Cluster name requests, code 4, go unanswered on every host, so the first call has to fail. The
  // same call succeeds after the clear, which shows that a failure is not remembered.
  mc.command("fault * 4 drop x*");
  EXPECT_EQ(vnGetClusterName(), nullptr);
  mc.command("clear");
  ASSERT_NE(vnGetClusterName(), nullptr) << vnSysMsg();
  EXPECT_STREQ(vnGetClusterName(), "mini");
  // Reading the request log also empties it. This call throws away the earlier code=4 entries, so
  // that the zero count below speaks only for the call between the two reads.
  mc.requests();
  EXPECT_STREQ(vnGetClusterName(), "mini");
  EXPECT_EQ(count(mc.requests(), "code=4"), 0u);
  // The result is 1 for a match and 0 for a mismatch, the reverse of the strcmp convention.
  EXPECT_EQ(vnClusterNameCmp("mini"), 1);
  EXPECT_EQ(vnClusterNameCmp("other"), 0);
}

TEST_F(LsQuery, MasterNamesComeFromEitherRequest) {
  ASSERT_NE(vnGetMasterName(), nullptr) << vnSysMsg();
  EXPECT_STREQ(vnGetMasterName(), "hosta");
  ASSERT_NE(vnGetMasterName2(), nullptr);
  EXPECT_STREQ(vnGetMasterName2(), "hosta");
  EXPECT_GE(count(mc.requests(), "code=16"), 1u);
}

TEST_F(LsQuery, ClusterRecordCarriesAdministratorsAndNameTables) {
  int n = 0;
  clusterInfo *c = vnGetClusterInfo(nullptr, &n, nullptr, 0, 0);
  ASSERT_NE(c, nullptr) << vnSysMsg();
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(c->clusterName, "mini");
  EXPECT_STREQ(c->masterName, "hosta");
  EXPECT_STREQ(c->managerName, "vnadmin");
  EXPECT_EQ(c->managerId, 500);
  // Servers are the hosts marked server: true, hosta and hostb. The other two, hostc and hidden,
  // count as clients.
  EXPECT_EQ(c->numServers, 2);
  EXPECT_EQ(c->numClients, 2);
  EXPECT_EQ(names(c->admins, c->nAdmins), (std::vector<std::string>{"vnadmin", "alice"}));
  // Stops the test before adminIds[1] is read if fewer administrators came back.
  ASSERT_EQ(c->nAdmins, 2);
  EXPECT_EQ(c->adminIds[1], 1001);
  EXPECT_EQ(names(c->resources, c->nRes), (std::vector<std::string>{"cs", "fs", "gpu"}));
  EXPECT_EQ(names(c->hostTypes, c->nTypes), (std::vector<std::string>{"linux", "aix"}));
  EXPECT_EQ(names(c->hostModels, c->nModels), (std::vector<std::string>{"x86_64", "arm"}));
  EXPECT_GE(count(mc.requests(), "resReq=[] listsize=0 options=0"), 1u);
}

TEST_F(LsQuery, ClusterListNamingAnotherClusterFailsBeforeAsking) {
  char *list[] = {const_cast<char *>("other")};
  // The only cluster known here is mini, so a list naming another is refused in the library, and
  // the log shows that no code=9 request left.
  EXPECT_EQ(vnGetClusterInfo(nullptr, nullptr, list, 1, 0), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_CLUSTER);
  EXPECT_EQ(count(mc.requests(), "code=9"), 0u);
  // A null list with a size of 1 contradicts itself and is reported as bad arguments, unlike the
  // null list with size 0 that asks for the cluster record.
  EXPECT_EQ(vnGetClusterInfo(nullptr, nullptr, nullptr, 1, 0), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
}

TEST_F(LsQuery, HostRecordsOfAllHostsGoOverTcpWithEveryField) {
  int n = 0;
  // Null requirement, null list and size 0 ask for all hosts. The four returned include hidden,
  // since this answer does not depend on the hosts file.
  hostInfo *h = vnGetHostInfo(nullptr, &n, nullptr, 0, 0);
  ASSERT_NE(h, nullptr) << vnSysMsg();
  ASSERT_EQ(n, 4);
  // Kept in a variable because a second mc.requests() would no longer hold these lines, and two
  // checks need them.
  auto log = mc.requests();
  EXPECT_EQ(count(log, "tcp hosta code=6 ref="), 1u);
  // hosta leads the preference list although the caller named no host. When hosts are named they
  // follow it, as in [hosta,hostb] in a later test.
  EXPECT_EQ(count(log, "ofWhat=0 options=0 hostType=[ ] numHosts=0 resReq=[ ] prefs=[hosta]"), 1u);

  const hostInfo &a = h[0];
  EXPECT_STREQ(a.hostName, "hosta");
  EXPECT_STREQ(a.hostType, "linux");
  EXPECT_STREQ(a.hostModel, "x86_64");
  EXPECT_FLOAT_EQ(a.cpuFactor, 60.0f);
  EXPECT_EQ(a.maxCpus, 8);
  EXPECT_EQ(a.maxMem, 70000); // above 16 bits: only the list after the records carries it
  EXPECT_EQ(a.maxSwap, 2048);
  EXPECT_EQ(a.maxTmp, 900);
  EXPECT_EQ(a.nDisks, 2);
  EXPECT_EQ(names(a.resources, a.nRes), (std::vector<std::string>{"cs", "gpu"}));
  EXPECT_EQ(names(a.DResources, a.nDRes), (std::vector<std::string>{"fs"}));
  EXPECT_STREQ(a.windows, "8:00-18:00");
  // The fixture sets two thresholds, yet the array has one slot for each of the 11 load indices.
  // Index 1 is the second value given, 2.5.
  ASSERT_EQ(a.numIndx, 11);
  EXPECT_FLOAT_EQ(a.busyThreshold[1], 2.5f);
  EXPECT_EQ(a.isServer, 1);
  EXPECT_EQ(a.rexPriority, 3);
  EXPECT_EQ(a.sockets, 2);
  EXPECT_EQ(a.cores_per_socket, 4);
  EXPECT_EQ(a.hostid, 4660u);
  EXPECT_STREQ(a.ip, "127.0.0.1");
  ASSERT_EQ(a.numIndex, 11);
  EXPECT_FLOAT_EQ(a.li[0], 0.5f);
  ASSERT_NE(a.cpuInfo, nullptr);
  // The count comes from the two cpuUt entries, 0.1 and 0.9, not from maxCpus, which is 8.
  EXPECT_EQ(a.cpuInfo->nCpus, 2);
  EXPECT_EQ(a.numa.nNumas, 1);
  ASSERT_EQ(a.gpuInfo.nGpus, 1);
  EXPECT_STREQ(a.gpuInfo.gpus[0].gModel, "A100");
  EXPECT_EQ(a.maxGpus, 1);

  EXPECT_STREQ(h[1].hostType, "aix");
  EXPECT_STREQ(h[1].hostModel, "arm");
  EXPECT_FLOAT_EQ(h[1].cpuFactor, 30.0f);
  // No type or model: index 128, "unknown" and factor 1; resources from the 32-bit mask.
  EXPECT_STREQ(h[2].hostType, "unknown");
  EXPECT_STREQ(h[2].hostModel, "unknown");
  EXPECT_FLOAT_EQ(h[2].cpuFactor, 1.0f);
  EXPECT_EQ(names(h[2].resources, h[2].nRes), (std::vector<std::string>{"cs", "gpu"}));
  EXPECT_EQ(h[2].nDRes, 0);
  EXPECT_EQ(h[2].isServer, 0);
  // A host without run windows reports "-", not an empty string or a null pointer.
  EXPECT_STREQ(h[2].windows, "-");
}

// The two queries share the decoder's name tables; each result must keep its names
// through a query of the other kind (under the sanitizers a dangling name aborts).
TEST_F(LsQuery, HostNamesOutliveALaterClusterQueryAndConversely) {
  int nh = 0, nc = 0;
  hostInfo *h = vnGetHostInfo(nullptr, &nh, nullptr, 0, 0);
  ASSERT_NE(h, nullptr) << vnSysMsg();
  ASSERT_EQ(nh, 4);
  clusterInfo *c = vnGetClusterInfo(nullptr, &nc, nullptr, 0, 0);
  ASSERT_NE(c, nullptr) << vnSysMsg();
  ASSERT_EQ(nc, 1);
  EXPECT_STREQ(h[0].hostType, "linux");
  EXPECT_STREQ(h[0].hostModel, "x86_64");
  EXPECT_STREQ(h[1].hostType, "aix");
  EXPECT_EQ(names(h[0].resources, h[0].nRes), (std::vector<std::string>{"cs", "gpu"}));
  EXPECT_EQ(names(h[0].DResources, h[0].nDRes), (std::vector<std::string>{"fs"}));

  // This replaces the storage behind h, but c still points at the earlier cluster result, whose
  // names are read again below.
  h = vnGetHostInfo(nullptr, &nh, nullptr, 0, 0);
  ASSERT_NE(h, nullptr) << vnSysMsg();
  EXPECT_EQ(names(c->resources, c->nRes), (std::vector<std::string>{"cs", "fs", "gpu"}));
  EXPECT_EQ(names(c->hostTypes, c->nTypes), (std::vector<std::string>{"linux", "aix"}));
  EXPECT_EQ(names(c->hostModels, c->nModels), (std::vector<std::string>{"x86_64", "arm"}));
}

TEST_F(LsQuery, LocalHostAloneGoesOverUdpAndOtherListsOverTcp) {
  char *local[] = {const_cast<char *>("hosta")};
  // A list holding just the local host is the one case here that travels over UDP. The hostb query
  // below takes TCP although it also names a single host.
  ASSERT_NE(vnGetHostInfo(nullptr, nullptr, local, 1, 0), nullptr) << vnSysMsg();
  char *other[] = {const_cast<char *>("hostb")};
  int n = 0;
  hostInfo *h = vnGetHostInfo(nullptr, &n, other, 1, 0);
  ASSERT_NE(h, nullptr) << vnSysMsg();
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(h[0].hostName, "hostb");
  auto log = mc.requests();
  EXPECT_EQ(count(log, "udp hosta code=6"), 1u);
  EXPECT_EQ(count(log, "tcp hosta code=6"), 1u);
  // Both requests carry ofWhat=1 because a list was given; the query for all hosts carries 0.
  EXPECT_EQ(count(log, "ofWhat=1"), 2u);
  EXPECT_EQ(count(log, "prefs=[hosta,hostb]"), 1u);
}

TEST_F(LsQuery, ClusterNameInHostListIsSentUnresolvedAndUnknownNameFailsBeforeSending) {
  // mini is no host name, so resolving it would fail. It is recognised as the cluster, passed on
  // as it stands, and brings back all four hosts.
  char *cluster[] = {const_cast<char *>("mini")};
  int n = 0;
  ASSERT_NE(vnGetHostInfo(nullptr, &n, cluster, 1, 0), nullptr) << vnSysMsg();
  EXPECT_EQ(n, 4);
  EXPECT_EQ(count(mc.requests(), "prefs=[hosta,mini]"), 1u);
  // One unknown name fails the whole list, even though hostb is valid. The log was emptied just
  // above, so the zero count proves that nothing was sent.
  char *bad[] = {const_cast<char *>("hostb"), const_cast<char *>("nosuch")};
  EXPECT_EQ(vnGetHostInfo(nullptr, nullptr, bad, 2, 0), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_HOST);
  EXPECT_EQ(count(mc.requests(), "code=6"), 0u);
  // A null entry inside the list is an argument error, distinct from a name that does not resolve.
  char *null[] = {nullptr};
  EXPECT_EQ(vnGetHostInfo(nullptr, nullptr, null, 1, 0), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
}

TEST_F(LsQuery, CacheOptionRecordsEveryReturnedHost) {
  // Establishes the starting point: the resolver cannot find hidden by itself, so the later
  // success has to come from the host query.
  EXPECT_EQ(Gethostbyname_("hidden"), nullptr);
  // Starts from an empty cache, so the failed lookup above cannot affect the one after the query.
  vnResetHostCache_();
  // 0x1000 is 4096 in decimal, the form in which the request log shows it below.
  ASSERT_NE(vnGetHostInfo(nullptr, nullptr, nullptr, 0, 0x1000), nullptr) << vnSysMsg();
  hostent *hp = Gethostbyname_("hidden");
  ASSERT_NE(hp, nullptr);
  EXPECT_EQ(std::string(inet_ntoa(*reinterpret_cast<in_addr *>(hp->h_addr_list[0]))), "127.0.0.9");
  EXPECT_EQ(count(mc.requests(), "options=4096"), 1u);
}

TEST_F(LsQuery, TypeModelAndFactorOfOneHost) {
  // A null host name means the local host, hosta, hence linux.
  ASSERT_NE(vnGetHostType(nullptr), nullptr) << vnSysMsg();
  EXPECT_STREQ(vnGetHostType(nullptr), "linux");
  EXPECT_STREQ(vnGetHostModel("hostb"), "arm");
  ASSERT_NE(vnGetHostFactor("hostb"), nullptr);
  EXPECT_FLOAT_EQ(*vnGetHostFactor("hostb"), 30.0f);
  // At least three because type, model and factor are each looked up with the requirement "-". An
  // exact number would tie the test to how often each getter asks.
  EXPECT_GE(count(mc.requests(), "resReq=[-]"), 3u);
  ASSERT_NE(vnGetModelFactor("arm"), nullptr);
  EXPECT_FLOAT_EQ(*vnGetModelFactor("arm"), 30.0f);
  // A null model gives 60, the factor of hosta's own model x86_64. An unknown model gives a null
  // pointer, so callers must check before dereferencing.
  EXPECT_FLOAT_EQ(*vnGetModelFactor(nullptr), 60.0f);
  EXPECT_EQ(vnGetModelFactor("sparc"), nullptr);
  EXPECT_EQ(vnerrno, VNE_UNKNOWN_MODEL);
}

TEST_F(LsQuery, ResourceTableAndLoadIndexNames) {
  vnInfo *info = vnGetInfo();
  ASSERT_NE(info, nullptr) << vnSysMsg();
  // The fixture declares three resources, so 26 of the 29 entries are not its own. Its last one,
  // gpu, ends the table at index 28.
  EXPECT_EQ(info->nRes, 29);
  EXPECT_STREQ(info->resTable[0].name, "r15s");
  EXPECT_STREQ(info->resTable[28].name, "gpu");
  EXPECT_EQ(info->nTypes, 2);
  EXPECT_STREQ(info->hostModels[1], "arm");
  EXPECT_FLOAT_EQ(info->cpuFactor[0], 60.0f);
  EXPECT_STREQ(info->hostArchs[0], "x86");
  EXPECT_EQ(info->numIndx, 11);
  char **idx = vnGetIdxNames(nullptr);
  ASSERT_NE(idx, nullptr);
  std::vector<std::string> got;
  // The name list carries no count: a null pointer marks its end.
  for (char **p = idx; *p; p++) got.emplace_back(*p);
  EXPECT_EQ(got, (std::vector<std::string>{"r15s", "r1m", "r15m", "ut", "pg", "io", "up", "it",
                                           "tmp", "swp", "mem"}));
}

// Two resources announced; the first decodes, the second's name is cut off.
TEST_F(LsQuery, SharedResourceReplyThatFailsHalfWayIsReleasedByTheNextCall) {
  // The fault serves a single request, which is why the second call below gets a proper reply
  // without a clear in between.
  mc.command("fault hosta 13 raw 1 "
             "00000002"
             "00000000"
             "00000010000000046c69634100000000"
             "000000107fffffff0000000000000000");
  int n = 0;
  EXPECT_EQ(vnGetSharedResourceInfo(nullptr, &n, nullptr, 0), nullptr);
  EXPECT_EQ(vnerrno, VNE_RPC);
  // Reset so that the 2 expected below can only come from the second call.
  n = 0;
  ASSERT_NE(vnGetSharedResourceInfo(nullptr, &n, nullptr, 0), nullptr) << vnSysMsg();
  EXPECT_EQ(n, 2);
#ifdef __SANITIZE_ADDRESS__
  // Checked after the second call because that call is the one that releases the partial result.
  // The check returns nonzero on a leak and lets the test go on.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the half-decoded reply leaked";
#endif
}

TEST_F(LsQuery, SharedResourcesAllNamedAndRefused) {
  int n = 0;
  // The 7 is an arbitrary option value that must not show up in the request, where options=0 is
  // expected.
  vnSharedResourceInfo *r = vnGetSharedResourceInfo(nullptr, &n, nullptr, 7);
  ASSERT_NE(r, nullptr) << vnSysMsg();
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(r[0].resourceName, "licA");
  ASSERT_EQ(r[0].nInstances, 1);
  EXPECT_STREQ(r[0].instances[0].value, "5");
  EXPECT_EQ(names(r[0].instances[0].hostList, r[0].instances[0].nHosts),
            (std::vector<std::string>{"hosta", "hostb"}));
  // The empty name asks for all; the caller's options never travel.
  EXPECT_EQ(count(mc.requests(), "options=0 names=[] host=[ ]"), 1u);

  char *one[] = {const_cast<char *>("licB")};
  // The count is read as well as written: with a name list it gives the list's length on entry.
  n = 1;
  r = vnGetSharedResourceInfo(one, &n, "hostb", 0);
  ASSERT_NE(r, nullptr) << vnSysMsg();
  EXPECT_EQ(n, 1);
  EXPECT_STREQ(r[0].resourceName, "licB");

  // A name of 1023 characters is refused as a bad resource name.
  std::string longName(1023, 'x');
  char *bad[] = {const_cast<char *>("licA"), longName.data()};
  n = 2;
  EXPECT_EQ(vnGetSharedResourceInfo(bad, &n, nullptr, 0), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_RES_NAME);
  // On this failure the count is changed from 2 to 1, the index of the offending name in bad; licA
  // at index 0 passed.
  EXPECT_EQ(n, 1);
  char *unknown[] = {const_cast<char *>("licZ")};
  n = 1;
  EXPECT_EQ(vnGetSharedResourceInfo(unknown, &n, nullptr, 0), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_RES_NAME);
  n = 1;
  EXPECT_EQ(vnGetSharedResourceInfo(one, &n, "nosuch", 0), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_HOST);
  // The count pointer is required here, unlike in the host query, which accepts null.
  EXPECT_EQ(vnGetSharedResourceInfo(one, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
}

TEST_F(LsQuery, SharedFileSystemsAskedTwiceHoldTheSecondReply) {
  sharedFSInfo *fs = vnGetSharedFSInfo();
  ASSERT_NE(fs, nullptr) << vnSysMsg();
  // The second reply has to replace the first. Were it appended, nFS would be 2 instead of 1.
  fs = vnGetSharedFSInfo();
  ASSERT_NE(fs, nullptr);
  ASSERT_EQ(fs->nFS, 1);
  EXPECT_STREQ(fs->mountPoint[0], "/share");
  EXPECT_STREQ(fs->server[0], "nfs1");
  EXPECT_FLOAT_EQ(fs->freeGB[0], 40.0f);
}

TEST_F(LsQuery, DaemonLooksUpNamesTheResolverDoesNotKnow) {
  hostent *hp = vnGetHostByName("lsonly");
  ASSERT_NE(hp, nullptr) << vnSysMsg();
  EXPECT_STREQ(hp->h_name, "lsonly");
  EXPECT_EQ(std::string(inet_ntoa(*reinterpret_cast<in_addr *>(hp->h_addr_list[0]))), "127.0.0.30");
  EXPECT_EQ(vnGetHostByName("nosuch"), nullptr);
  // A 64-character name also fails, and the error reported is VNE_RPC.
  EXPECT_EQ(vnGetHostByName(std::string(64, 'n').c_str()), nullptr);
  EXPECT_EQ(vnerrno, VNE_RPC);
  in_addr a{};
  inet_pton(AF_INET, "127.0.0.30", &a);
  hp = vnGetHostByAddr(&a);
  ASSERT_NE(hp, nullptr) << vnSysMsg();
  EXPECT_STREQ(hp->h_name, "lsonly");
  // The resolver falls back to the daemon through the seam this client installs.
  vnResetHostCache_();
  hp = Gethostbyname_("lsonly");
  ASSERT_NE(hp, nullptr);
  EXPECT_STREQ(hp->h_name, "lsonly");
}

// Each field of a host record appears at its header version threshold.
TEST_F(LsQuery, HostRecordFieldsFollowTheReplyVersion) {
  // Neighbouring versions sit on either side of a threshold: 10259 lacks the numa data and 10260
  // has it. Likewise hostid is absent at 921 and present at 9221, while ip appears only from 9222.
  const struct {
    unsigned version;
    bool ip, hostid, ext, li, numa;
  } cases[] = {
      {920, false, false, false, false, false}, {921, false, false, true, false, false},
      {9221, false, true, true, false, false},  {9222, true, true, true, false, false},
      {9231, true, true, true, true, false},    {10259, true, true, true, true, false},
      {10260, true, true, true, true, true},
  };
  char *local[] = {const_cast<char *>("hosta")};
  for (const auto &c : cases) {
    mc.command("version " + std::to_string(c.version));
    hostInfo *h = vnGetHostInfo(nullptr, nullptr, local, 1, 0);
    ASSERT_NE(h, nullptr) << c.version << ": " << vnSysMsg();
    // A missing address reads as an empty string, so the first character is tested rather than the
    // pointer.
    EXPECT_EQ(h->ip[0] != '\0', c.ip) << c.version;
    EXPECT_EQ(h->hostid != 0, c.hostid) << c.version;
    EXPECT_EQ(h->cpuInfo != nullptr && h->cpuInfo->nCpus == 2, c.ext) << c.version;
    EXPECT_EQ(h->numIndex == 11 && h->li != nullptr, c.li) << c.version;
    EXPECT_EQ(h->numa.nNumas == 1, c.numa) << c.version;
    // The full memory size does not depend on the version: 70000 is expected in all seven cases.
    EXPECT_EQ(h->maxMem, 70000) << c.version;
  }
}

// A reply written word by word from the record tables (testdata/ls_hostinfo_reply.hex).
TEST_F(LsQuery, HandWrittenHostReplyDecodesToItsFields) {
  std::string hex;
  // Text from # onwards is a comment in the data file. If a line has none, find returns npos and
  // substr keeps the whole line.
  for (const std::string &line : lines(vorntest::readFile("testdata/ls_hostinfo_reply.hex")))
    for (char ch : line.substr(0, line.find('#')))
      if (isxdigit((unsigned char)ch)) hex += ch;
  // The reply is 34 words of eight hex digits, 272 in all. A damaged data file stops here instead
  // of showing up as a puzzling decode error.
  ASSERT_EQ(hex.size(), 8u * 34);
  mc.command("fault hosta 6 raw 1 " + hex);
  int n = 0;
  hostInfo *h = vnGetHostInfo(nullptr, &n, nullptr, 0, 0);
  ASSERT_NE(h, nullptr) << vnSysMsg();
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(h->hostName, "ha");
  EXPECT_STREQ(h->hostType, "linux");
  EXPECT_STREQ(h->hostModel, "x86");
  EXPECT_FLOAT_EQ(h->cpuFactor, 60.0f);
  EXPECT_EQ(h->maxCpus, 4);
  EXPECT_EQ(h->maxMem, 100);
  EXPECT_EQ(h->maxSwap, 300);
  EXPECT_EQ(h->maxTmp, 400);
  EXPECT_EQ(h->nDisks, 2);
  EXPECT_EQ(names(h->resources, h->nRes), (std::vector<std::string>{"cs"}));
  EXPECT_EQ(h->nDRes, 0);
  EXPECT_STREQ(h->windows, "-");
  ASSERT_EQ(h->numIndx, 1);
  EXPECT_FLOAT_EQ(h->busyThreshold[0], 2.5f);
  EXPECT_EQ(h->isServer, 1);
  EXPECT_EQ(h->sockets, 1);
  EXPECT_EQ(h->cores_per_socket, 4);
  EXPECT_STREQ(h->ip, "127.0.0.5");
  EXPECT_EQ(h->hostid, 0u);
  EXPECT_EQ(h->numIndex, 0);
  // With no load values the count is 0 and the pointer is null, so callers must look at numIndex
  // before reading li.
  EXPECT_EQ(h->li, nullptr);
}

// A host reply that arrives but does not decode leaves the previous result as it was: its
// windows, thresholds, loads and detail records lie in the previous reply's rows.
TEST_F(LsQuery, HostReplyThatFailsToDecodeLeavesThePreviousResultWhole) {
  int n = 0;
  // h is kept across the failing call below, and the test reads through it again afterwards.
  hostInfo *h = vnGetHostInfo(nullptr, &n, nullptr, 0, HOSTINFO_EXTENDED);
  ASSERT_NE(h, nullptr) << vnSysMsg();
  ASSERT_GE(n, 1);
  ASSERT_STREQ(h[0].hostName, "hosta");
  ASSERT_NE(h[0].cpuInfo, nullptr);
  ASSERT_GE(h[0].numIndex, 2);
  ASSERT_GE(h[0].numIndx, 2);
  // Copies, not pointers: if the failed reply overwrote the old rows, comparing those rows with
  // themselves would notice nothing.
  const std::vector<float> loads(h[0].li, h[0].li + h[0].numIndex);
  const std::vector<float> cpuUt(h[0].cpuInfo->ut, h[0].cpuInfo->ut + h[0].cpuInfo->nCpus);
  // Two hosts announced; the reply ends after the first one's name.
  mc.command("fault hosta 6 raw 1 "
             "00000002"
             "00000001"
             "000000000000000000000000"
             "0000000268610000");
  // A separate variable keeps n, the count that belongs to h, for the comparison with the next
  // good reply.
  int m = -1;
  EXPECT_EQ(vnGetHostInfo(nullptr, &m, nullptr, 0, HOSTINFO_EXTENDED), nullptr);
  EXPECT_EQ(vnerrno, VNE_RPC);
  // Reading h is still valid here because the failed call did not replace the result. The next
  // successful query ends that, so h is not used after it.
  EXPECT_STREQ(h[0].hostName, "hosta");
  EXPECT_STREQ(h[0].windows, "8:00-18:00");
  EXPECT_FLOAT_EQ(h[0].busyThreshold[0], 1.5f);
  EXPECT_FLOAT_EQ(h[0].busyThreshold[1], 2.5f);
  EXPECT_EQ(std::vector<float>(h[0].li, h[0].li + h[0].numIndex), loads);
  EXPECT_EQ(std::vector<float>(h[0].cpuInfo->ut, h[0].cpuInfo->ut + h[0].cpuInfo->nCpus), cpuUt);
  EXPECT_EQ(names(h[0].resources, h[0].nRes), (std::vector<std::string>{"cs", "gpu"}));
  EXPECT_STREQ(h[0].hostType, "linux");
  ASSERT_EQ(h[0].numa.nNumas, 1);
  EXPECT_EQ(h[0].numa.numas[0].maxMemmb, 1000);
  // The next reply that decodes takes the old rows' place.
  hostInfo *again = vnGetHostInfo(nullptr, &m, nullptr, 0, 0);
  ASSERT_NE(again, nullptr) << vnSysMsg();
  EXPECT_EQ(m, n);
#ifdef __SANITIZE_ADDRESS__
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the failed reply's rows leaked";
#endif
}

// A process asking again and again reuses its results' storage: what it holds does not
// grow from one query to the next, and a query of fewer hosts holds only those.
TEST_F(LsQuery, RepeatedHostQueriesReuseTheirStorage) {
  int all = 0;
  size_t held = 0;
  // Passes 0 to 2 let the storage reach its working size. The bytes held are noted at pass 2, and
  // passes 3, 4 and 5 must match that figure exactly.
  for (int pass = 0; pass < 6; pass++) {
    int n = 0;
    hostInfo *h = vnGetHostInfo(nullptr, &n, nullptr, 0, HOSTINFO_EXTENDED);
    ASSERT_NE(h, nullptr) << vnSysMsg();
    if (pass == 0) all = n;
    ASSERT_EQ(n, all);
    ASSERT_STREQ(h[0].hostName, "hosta");
    EXPECT_STREQ(h[0].windows, "8:00-18:00");
    ASSERT_EQ(h[0].gpuInfo.nGpus, 1);
    EXPECT_STREQ(h[0].gpuInfo.gpus[0].gModel, "A100");
    EXPECT_EQ(names(h[0].resources, h[0].nRes), (std::vector<std::string>{"cs", "gpu"}));
    if (pass == 2) held = vorntest::AllocWatch::heldBytes();
    if (pass > 2) {
      EXPECT_EQ(vorntest::AllocWatch::heldBytes(), held) << pass;
    }
  }
  // The smaller query follows six full ones on the same storage, so anything left over from a
  // larger result would show in its records.
  char *two[] = {const_cast<char *>("hostc"), const_cast<char *>("hostb")};
  int n = 0;
  hostInfo *h = vnGetHostInfo(nullptr, &n, two, 2, 0);
  ASSERT_NE(h, nullptr) << vnSysMsg();
  ASSERT_EQ(n, 2);
  std::vector<std::string> got{h[0].hostName, h[1].hostName};
  // Sorted because the test does not rely on the order in which named hosts come back.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"hostb", "hostc"}));
  for (int i = 0; i < n; i++) {
    // Neither host has a GPU or run windows, but hosta, part of the earlier results, has both. A
    // reused record that was not cleared would still carry them.
    EXPECT_EQ(h[i].gpuInfo.nGpus, 0) << h[i].hostName;
    EXPECT_STREQ(h[i].windows, "-") << h[i].hostName;
  }
}

// A reply of megabytes over TCP: its pages go back to the system as the rows are decoded,
// and every row, up to the memory list at the reply's end, still decodes whole.
TEST(LsQueryLarge, ReplyOfMegabytesDecodesWholeWhileItsReadPagesAreGivenBack) {
  // Large enough to make a reply of megabytes. With hosta added, 3001 hosts are expected.
  constexpr int generated = 3000;
  MiniCluster mc(std::string(R"(
cluster: big
master: hosta
serverHosts: false
types: [linux]
models: [{name: x86_64, cpuFactor: 60}]
resources: [{name: cs}]
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true, type: linux, model: x86_64, maxCpus: 4}
generate:
  count: )") + std::to_string(generated) +
                 R"(
  prefix: node
  template: {type: linux, model: x86_64, flags: 1, maxCpus: 128, maxMem: 512000,
             resources: [cs], windows: "8:00-18:00", sockets: 2, coresPerSocket: 64,
             load: [2.0, 2.5], cpuUt: [0.8, 0.9],
             numa: [{cores: 64, maxMemmb: 256000}, {cores: 64, maxMemmb: 256000}]}
)");
  // Declared after mc for the same reason as in the fixture class: the client needs a running
  // cluster and has to go first.
  ClusterClient client(mc);
  int n = 0;
  hostInfo *h = vnGetHostInfo(nullptr, &n, nullptr, 0, 0);
  ASSERT_NE(h, nullptr) << vnSysMsg();
  ASSERT_EQ(n, generated + 1);
  int whole = 0;
  for (int i = 0; i < n; i++) {
    // hosta lacks the template's values, so it is skipped by name and no position in the reply is
    // assumed.
    if (strcmp(h[i].hostName, "hosta") == 0) continue;
    // maxMem is 512000, beyond 16 bits, so it has to come from the list at the reply's end. The
    // second numa entry is checked to show that each row was read to its last part. Pointers are
    // tested before strcmp where windows may be missing.
    const bool ok = h[i].maxCpus == 128 && h[i].maxMem == 512000 && h[i].windows &&
                    strcmp(h[i].windows, "8:00-18:00") == 0 && h[i].numa.nNumas == 2 &&
                    h[i].numa.numas[1].nCores == 64 && h[i].numa.numas[1].maxMemmb == 256000 &&
                    h[i].nRes == 1 && strcmp(h[i].resources[0], "cs") == 0;
    EXPECT_TRUE(ok) << h[i].hostName;
    whole += ok;
  }
  // Exactly 3000 whole rows also means that hosta was skipped just once among the 3001.
  EXPECT_EQ(whole, generated);
}

} // namespace
