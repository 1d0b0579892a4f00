// The batch object queries against the minicluster's scheduler and against snapshot files:
// hosts, queues, users, groups, user maps, shared resources and whether a user may use a
// host, as an administrator and as a user who sees only the queues open to them; and where
// a job's output lies, also on its execution host through the vnexe stand-in.
#include "lib.rexec.h"
#include "libs.batchtest.h"
#include "libs.comm.h"
#include "libs.xdr.h"
#include "minicluster.h"
#include "testenv.h"
#include "vnexe_helper.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using batchtest::BatchCluster;
using batchtest::loadBatchKeys;
using batchtest::onlyRequest;
using batchtest::SnapshotDir;
using vorntest::ClusterClient;
using vorntest::MiniCluster;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// Looks up the real user id in the password database and falls back to root when there is no
// entry. The name goes into the cluster's text and into the expected requests, so both sides agree
// whoever runs the tests.
std::string me() {
  const passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

// The user of the restricted view: neither root nor an administrator.
constexpr uid_t NOBODY = 65534;
// The snapshot records take the user of queue "short" from here, while the cluster text below and
// the expected request lines spell the same name out. Change them together.
const char *const RESTRICTED = "nobody";

// A cluster of three hosts; queue "short" on hosta and hostb for the restricted user,
// queue "night" on hostc for someone else, queue "open" for everybody on hostb.
std::string cluster(const std::string &extra = "") {
  // The text ends inside the vnsched section, so the indentation of extra decides where it lands:
  // "  parameters: ..." with two spaces becomes another key of vnsched, while "version: ..." or
  // "conf: ..." at the margin starts a new top-level key.
  return "cluster: mini\n"
         "manager: vnadmin\n"
         "admins: [vnadmin]\n"
         "master: hosta\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true, maxCpus: 8, model: fast,\n"
         "     numa: [{cores: 4, maxMemmb: 100}, {cores: 4, threads: 2}]}\n"
         "  - {name: hostb, addr: 127.0.0.2, maxCpus: 4}\n"
         "  - {name: hostc, addr: 127.0.0.3, maxCpus: 2}\n"
         "models: [{name: fast, cpuFactor: 2.5}]\n"
         "sharedResources:\n"
         "  - {name: lic, instances: [{value: '5', hosts: [hosta, hostb]}, {value: '2', hosts: "
         "[hostc]}]}\n"
         "vnsched:\n"
         "  queues:\n"
         "    - {name: short, priority: 30, users: nobody, hosts: hosta hostb}\n"
         "    - {name: night, priority: 10, users: someone, hosts: hostc}\n"
         "    - {name: open, priority: 20, hosts: hostb}\n"
         "  users:\n"
         "    - {name: " +
         me() +
         ", maxJobs: 10, numJobs: 3, numPEND: 1, numRUN: 2, maxPEND: 50,\n"
         "       umap: {hostb: {remote: ralice, local: root, slots: 3}}}\n"
         "    - {name: ug1, isGroup: 1, maxJobs: 100, numJobs: 7}\n"
         "  groups:\n"
         "    - {name: hg1, type: host, members: hosta hostb}\n"
         "    - {name: hg2, type: host, members: hostc}\n"
         "    - {name: ug1, type: user, members: alice bob, admin: alice, max_slots: 12}\n" +
         extra;
}

// Runs body in a child process as the restricted user and returns what it printed.
std::string asRestricted(const std::function<std::string()> &body) {
  // The change of user happens in a child because a process that has given up root this way cannot
  // take it back, and the later tests still need the original user.
  vorntest::ChildRun run = vorntest::runInChild([&] {
    // Only a process running as root can switch; started by another user, the body runs as that
    // user. A failed switch gives status 2, which the check on run.status reports.
    if (geteuid() == 0 && setuid(NOBODY) != 0) return 2;
    const std::string out = body();
    fputs(out.c_str(), stdout);
    return 0;
  });
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns a string.
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// A set iterates in sorted order, so the result is alphabetical whatever the order of the reply:
// queues short, night and open give "night open short". Expected strings have to be written in
// that order.
std::string joined(const std::set<std::string> &names) {
  std::string out;
  for (const auto &n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// A null array gives an empty set, so a failed query can be passed in directly. Repeated names
// collapse, which is why tests that care about the number of records check n as well.
std::set<std::string> hostNames(const hostInfoEnt *h, int n) {
  std::set<std::string> out;
  for (int i = 0; h && i < n; i++) out.insert(h[i].host);
  return out;
}

std::set<std::string> queueNames(const queueInfoEnt *q, int n) {
  std::set<std::string> out;
  for (int i = 0; q && i < n; i++) out.insert(q[i].queue);
  return out;
}

// A snapshot file: a reply header with code and the record coded by the library.
template <class T>
std::string snapshotOf(T *rec, bool_t (*codec)(XDR *, T *, VNHeader *), int code = 0) {
  // A fixed 64 KiB buffer: a record that does not fit makes the encoding fail, which the check
  // below reports.
  std::vector<char> buf(1 << 16);
  VNHeader hdr;
  initVNHeader_(&hdr);
  // The reply code travels in the header's opCode, so it is narrowed to that field's type; 0 is
  // what the callers in these tests use.
  hdr.opCode = short(code);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  EXPECT_TRUE(xdr_encodeMsg(&x, rec, &hdr, codec, 0, nullptr));
  // Copies just the bytes written so far, not the whole buffer, and asks for the position before
  // the stream is destroyed. Callers that want the record alone cut VN_HDR_LEN bytes off the
  // front.
  const std::string out(buf.data(), xdr_getpos(&x));
  xdr_destroy(&x);
  return out;
}

// Snapshot records: hosts a, b, c and the same three queues as the cluster above.
struct SnapshotRecords {
  // These arrays own the text that the host records point into. The records hold plain pointers
  // into this object, so a copy of the struct would still point into the original; create it in
  // place and keep it alive until writeTo has run.
  char names[3][8] = {"hosta", "hostb", "hostc"};
  char empty[1] = "";
  hostInfoEnt hosts[3]{};
  queueInfoEnt queues[3]{};
  // A member rather than a local of the constructor, because the first queue's userList keeps
  // pointing at its characters after the constructor has returned.
  std::string userShort = RESTRICTED;
  SnapshotRecords() {
    for (int i = 0; i < 3; i++) {
      hosts[i].host = names[i];
      hosts[i].windows = empty;
      hosts[i].hCtrlMsg = empty;
      hosts[i].maxJobs = i + 1;
    }
    // The arrays themselves end with the constructor, but the pointers taken from them stay valid:
    // they lead to string literals or to userShort. The const_casts are there because the record's
    // fields are plain char pointers; nothing here writes through them.
    const char *qn[] = {"short", "night", "open"};
    // The single blank stands for a queue without a user list: the snapshot tests expect "open" to
    // be visible to the restricted user and to "someone" alike.
    const char *users[] = {userShort.c_str(), "someone", " "};
    const char *qhosts[] = {"hosta hostb", "hostc", "hostb"};
    for (int i = 0; i < 3; i++) {
      // Gives the record its starting values first; the assignments below then set what the filter
      // tests need. Called later, it could overwrite them.
      initQueueInfo(&queues[i]);
      queues[i].queue = const_cast<char *>(qn[i]);
      queues[i].userList = const_cast<char *>(users[i]);
      queues[i].hostList = const_cast<char *>(qhosts[i]);
      queues[i].hostSpec = empty;
      // Gives 10, 20 and 30 for short, night and open, which differs from the 30, 10 and 20 of the
      // cluster's text.
      queues[i].priority = 10 * (i + 1);
    }
  }
  // Writes both files because a restricted user's host query needs the queues as well, to work out
  // which hosts are open to that user. The 3 in each reply has to match the length of the array
  // behind it.
  void writeTo(SnapshotDir &s) {
    hostDataReply hr{0, 3, 0, 0, hosts};
    s.write("hosts.bin", snapshotOf(&hr, xdr_hostDataReply));
    queueInfoReply qr{0, 3, 0, queues};
    s.write("queues.bin", snapshotOf(&qr, xdr_queueInfoReply));
  }
};

// ---- hosts

TEST(HostQuery, AdministratorGetsEveryHostWithItsFigures) {
  BatchCluster mc(cluster());
  // With no name list, 0 asks for every host, and the call puts the number of records found into
  // the same variable.
  int n = 0;
  hostInfoEnt *h = vnHostInfo(nullptr, &n);
  ASSERT_NE(h, nullptr) << vnserrno;
  ASSERT_EQ(n, 3);
  EXPECT_EQ(hostNames(h, n), (std::set<std::string>{"hosta", "hostb", "hostc"}));
  // Records come back in the order of the cluster's text, so index 0 is hosta with its maxCpus of
  // 8 and the factor 2.5 of model "fast".
  EXPECT_STREQ(h[0].host, "hosta");
  EXPECT_EQ(h[0].maxJobs, 8);
  EXPECT_FLOAT_EQ(h[0].cpuFactor, 2.5f);
  EXPECT_STREQ(h[0].hgroups, "hg1");
  // hostb is listed by queues short and open, and the names follow the order of the queue
  // definitions rather than the alphabet.
  EXPECT_STREQ(h[1].queues, "short open");
  // Reading the requests also takes them off the record, so each later check in a test sees just
  // what was sent since the previous one.
  const std::string line = onlyRequest(mc, 5);
  EXPECT_NE(line.find(" options=0x0 names= "), std::string::npos) << line;
  EXPECT_NE(line.find(" auth_user=" + me()), std::string::npos) << line;
}

// Returns the outcome as text, errors included, because vnserrno set in a child process is lost to
// the parent; a printed "error N" still reaches the comparison.
std::string hostsSeen(int options = 0) {
  int n = 0;
  hostInfoEnt *h = vnHostInfoEx(nullptr, &n, nullptr, options);
  return h ? joined(hostNames(h, n)) : "error " + std::to_string(vnserrno);
}

// The restricted user may use short (hosta, hostb) and open (hostb), so hostc, which belongs to
// night alone, is missing. The request shows how: option 0x100 goes together with a user= entry.
TEST(HostQuery, RestrictedUserSeesOnlyHostsOfTheirQueues) {
  BatchCluster mc(cluster());
  EXPECT_EQ(asRestricted([] { return hostsSeen(); }), "hosta hostb");
  const std::string line = onlyRequest(mc, 5);
  EXPECT_NE(line.find(" options=0x100 names= user=nobody "), std::string::npos) << line;
  EXPECT_NE(line.find(" auth_user=nobody"), std::string::npos) << line;
}

// Uses a bare MiniCluster and creates the client inside the loop, since the environment variable
// has to be in place before the client starts and the batch keys are loaded.
TEST(HostQuery, EveryoneSeesAllUnlessTheViewIsLimited) {
  MiniCluster mc(cluster());
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(mc.confDir() + "/vn.yaml")
        << "cluster:\n  name: mini\n  administrators: [vnadmin]\n  hosts:\n    - name: hosta\n"
           "queues:\n  - name: short\n    priority: 30\n"
           "general:\n  default_queue: short\n  user_view_alljobs: \"y\"\n";
  }
  // The restricted user reads the configuration too.
  chmod(mc.confDir().c_str(), 0755);
  for (bool limited : {false, true}) {
    // nullopt leaves the variable unset for the first round. The declaration order matters: the
    // scope of limit encloses the client and the query, and the old value returns when the round
    // ends.
    ScopedEnv limit("VN_LIMIT_VIEW", limited ? std::optional<std::string>("y") : std::nullopt);
    ClusterClient client(mc);
    loadBatchKeys();
    // With user_view_alljobs on, the restricted user sees hostc too; VN_LIMIT_VIEW set to "y"
    // brings back the narrowed list.
    EXPECT_EQ(asRestricted([] { return hostsSeen(); }),
              limited ? "hosta hostb" : "hosta hostb hostc")
        << limited;
  }
}

TEST(HostQuery, NamesRequirementsAndTheClusterName) {
  BatchCluster mc(cluster());
  // Writable arrays instead of literals, because the query takes its names as an array of plain
  // char pointers.
  char a[] = "hostc", b[] = "hosta";
  char *two[] = {a, b};
  int n = 2;
  hostInfoEnt *h = vnHostInfo(two, &n);
  ASSERT_EQ(n, 2) << vnserrno;
  // The reply keeps the order in which the names were asked for, so hostc comes first although the
  // cluster lists it last.
  EXPECT_STREQ(h[0].host, "hostc");
  EXPECT_NE(onlyRequest(mc, 5).find(" names=hostc,hosta "), std::string::npos);

  // One name without a list: the local host.
  n = 1;
  h = vnHostInfo(nullptr, &n);
  ASSERT_EQ(n, 1) << vnserrno;
  EXPECT_STREQ(h[0].host, "hosta");
  EXPECT_NE(onlyRequest(mc, 5).find(" names=hosta "), std::string::npos);

  // A requirement without names sends the local host behind the empty list.
  char req[] = "select[maxmem>1]";
  // Reset to 0 because the previous call left 1 in it, and 1 without a list would ask for the
  // local host by name instead.
  n = 0;
  ASSERT_NE(vnHostInfoEx(nullptr, &n, req, 0), nullptr) << vnserrno;
  const std::string line = onlyRequest(mc, 5);
  EXPECT_NE(line.find(" options=0x280 names= host=hosta resreq=select[maxmem>1] "),
            std::string::npos)
      << line;

  // The cluster's name asks that cluster for every host.
  char cl[] = "mini";
  char *one[] = {cl};
  n = 1;
  // n goes in as 1, the cluster's name, and comes back as 3, the hosts found. The request carries
  // an empty name list, just as for a query for all hosts.
  ASSERT_NE(vnHostInfo(one, &n), nullptr) << vnserrno;
  EXPECT_EQ(n, 3);
  EXPECT_NE(onlyRequest(mc, 5).find(" names= "), std::string::npos);
}

TEST(HostQuery, TimingLevelLogsTheLookupAndTheExchange) {
  BatchCluster mc(cluster());
  // The log level has to admit informational messages before the query runs, otherwise the timing
  // lines would not be written.
  vnOpenLog("objinfo", nullptr, 1, "LOG_INFO");
  timinglevel = 1;
  vorntest::CaptureFd err;
  // One name without a list makes the library look up the local host's name, which is what
  // produces the vnGetHostName line checked below.
  int n = 1;
  EXPECT_NE(vnHostInfo(nullptr, &n), nullptr) << vnserrno;
  const std::string text = err.take();
  // The timing level and the log are process-wide, so both are set back before the checks;
  // otherwise later tests would log timings too.
  timinglevel = 0;
  vnOpenLog("objinfo", nullptr, 1, "LOG_WARNING");
  EXPECT_NE(text.find("L0 vnGetHostName "), std::string::npos) << text;
  EXPECT_NE(text.find("L0 callSched "), std::string::npos) << text;
  EXPECT_NE(text.find(" ms"), std::string::npos) << text;
}

TEST(HostQuery, BadNamesAndArgumentsFailBeforeOrAfterTheRequest) {
  BatchCluster mc(cluster());
  // The two lengths sit on either side of the limit: 62 characters are refused by the library
  // itself, 61 still go to the scheduler, which does not know the name.
  std::string longName(62, 'h'), okName(61, 'h');
  char a[] = "hosta";
  char *names[] = {a, longName.data()};
  int n = 2;
  EXPECT_EQ(vnHostInfo(names, &n), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_HOST);
  // On a bad name n carries its index, not a count: 1 means the second entry, longName.
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=5 ").empty());

  EXPECT_EQ(vnHostInfo(nullptr, nullptr), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
  n = -1;
  EXPECT_EQ(vnHostInfo(nullptr, &n), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
  // A requirement of 4096 characters is refused before anything is sent, as the empty request
  // record below shows.
  std::string longReq(4096, 'x');
  n = 0;
  EXPECT_EQ(vnHostInfoEx(nullptr, &n, longReq.data(), 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_RESREQ);
  EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=5 ").empty());

  // A name the scheduler does not know: its index comes back.
  char *unknown[] = {a, okName.data()};
  n = 2;
  // Same error and same index as for the overlong name, but here the answer comes from the
  // scheduler, since a name of 61 characters passes the length check.
  EXPECT_EQ(vnHostInfo(unknown, &n), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_HOST);
  EXPECT_EQ(n, 1);
}

// Each case starts a fresh cluster and snapshot. A single blank as name counts as asking for all
// hosts, and a named host the restricted user may not use is dropped without an error: hostc and
// hostb give just "hostb".
TEST(HostQuery, SnapshotIsFilteredOnTheClient) {
  struct Case {
    bool admin;
    std::vector<std::string> names;
    const char *want;
  } cases[] = {
      {true, {}, "hosta hostb hostc"},      {true, {"hostc", "hostb"}, "hostb hostc"},
      {true, {" "}, "hosta hostb hostc"},   {false, {}, "hosta hostb"},
      {false, {"hostc", "hostb"}, "hostb"},
  };
  for (const auto &c : cases) {
    BatchCluster mc(cluster());
    SnapshotDir s;
    SnapshotRecords rec;
    rec.writeTo(s);
    auto query = [&c] {
      // Works on a copy, since the query wants writable characters and the case table is const.
      // The pointers below stay valid because text is not changed after they are taken.
      std::vector<std::string> text = c.names;
      std::vector<char *> ptrs;
      for (auto &t : text) ptrs.push_back(t.data());
      // Has to match the list: no names gives 0 with a null list, which asks for everything.
      int n = int(ptrs.size());
      hostInfoEnt *h =
          vnHostInfoEx(ptrs.empty() ? nullptr : ptrs.data(), &n, nullptr, VN_SNAPSHOT_MODE);
      return h ? joined(hostNames(h, n)) : "error " + std::to_string(vnserrno);
    };
    EXPECT_EQ(c.admin ? query() : asRestricted(query), c.want) << c.admin << c.names.size();
    EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=5 ").empty());
    // Queues are checked too, because the filter for the restricted user needs them; they have to
    // come from queues.bin and not from the scheduler.
    EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=6 ").empty());
  }
}

// ---- users

TEST(UserQuery, AllNamedAndTheCaller) {
  BatchCluster mc(cluster());
  int n = 0;
  userInfoEnt *u = vnUserInfo(nullptr, &n, 0);
  ASSERT_NE(u, nullptr) << vnserrno;
  // The two are the caller's own entry and ug1, in the order of the cluster's text; a group counts
  // as a user record here with isGroup set.
  ASSERT_EQ(n, 2);
  EXPECT_EQ(u[0].user, me());
  EXPECT_EQ(u[0].maxJobs, 10);
  EXPECT_EQ(u[0].numRUN, 2);
  EXPECT_EQ(u[0].maxPEND, 50);
  EXPECT_EQ(u[1].isGroup, 1);
  EXPECT_NE(onlyRequest(mc, 17).find(" options=0x0 names= "), std::string::npos);

  // One name without a list means the caller, as the request's names= entry shows; this parallels
  // the local host in the host query.
  n = 1;
  u = vnUserInfo(nullptr, &n, 0);
  ASSERT_EQ(n, 1) << vnserrno;
  EXPECT_EQ(u[0].user, me());
  EXPECT_NE(onlyRequest(mc, 17).find(" names=" + me() + " "), std::string::npos);

  char g[] = "ug1", x[] = "nobody-here";
  char *names[] = {g, x};
  n = 2;
  EXPECT_EQ(vnUserInfo(names, &n, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_USER);
  // n is the index of the name that failed: ug1 at 0 is known, nobody-here at 1 is not.
  EXPECT_EQ(n, 1);

  std::string longName(62, 'u');
  char *bad[] = {g, longName.data()};
  n = 2;
  EXPECT_EQ(vnUserInfo(bad, &n, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_USER);
  EXPECT_EQ(n, 1);
  // The one request is that for ug1 and nobody-here. The list with the 62-character name failed
  // before sending, so it adds none.
  EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=17 ").size() == 1u);
}

// "carol" does not exist in the cluster's text, so finding her proves that the answer came from
// the file.
TEST(UserQuery, SnapshotFile) {
  BatchCluster mc(cluster());
  SnapshotDir s;
  char name[] = "carol";
  userInfoEnt one{};
  one.user = name;
  one.maxJobs = 4;
  userInfoReply r{0, 1, &one};
  s.write("users.bin", snapshotOf(&r, xdr_userInfoReply));
  int n = 0;
  userInfoEnt *u = vnUserInfo(nullptr, &n, VN_SNAPSHOT_MODE);
  ASSERT_NE(u, nullptr) << vnserrno;
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(u[0].user, "carol");
  EXPECT_EQ(u[0].maxJobs, 4);
  EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=17 ").empty());
}

// ---- groups

TEST(GroupQuery, HostAndUserGroups) {
  {
    BatchCluster mc(cluster());
    int n = 0;
    groupInfoEnt *g = vnHostGrpInfo(nullptr, &n, 0);
    ASSERT_NE(g, nullptr) << vnserrno;
    // The cluster defines three groups, but ug1 has type user and is left to the user group query
    // below.
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(g[0].group, "hg1");
    EXPECT_STREQ(g[0].memberList, "hosta hostb");
    // Option 0x12 goes with a query for all host groups; named ones are asked for with 0x2, as the
    // next test shows.
    EXPECT_NE(onlyRequest(mc, 7).find(" options=0x12 names= "), std::string::npos);

    n = 0;
    g = vnUserGrpInfo(nullptr, &n, 0);
    ASSERT_EQ(n, 1) << vnserrno;
    EXPECT_STREQ(g[0].group, "ug1");
    EXPECT_STREQ(g[0].admin, "alice");
    EXPECT_EQ(g[0].max_slots, 12);
  }
}

// Group queries differ from the host and user queries in how they treat unknown names: the groups
// that were found are still returned, so a caller has to look at vnserrno even when the result is
// not null.
TEST(GroupQuery, SomeNamesUnknownAndTheClusterName) {
  BatchCluster mc(cluster());
  char a[] = "hg2", b[] = "nogroup";
  char *names[] = {a, b};
  int n = 2;
  groupInfoEnt *g = vnHostGrpInfo(names, &n, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_GROUP);
  // Two names went in and n comes back as 1, the number of groups found, not the index of the
  // unknown name.
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(g[0].group, "hg2");
  EXPECT_NE(onlyRequest(mc, 7).find(" options=0x2 names=hg2,nogroup "), std::string::npos);

  char cl[] = "mini";
  char *one[] = {cl};
  n = 1;
  g = vnHostGrpInfo(one, &n, 0);
  ASSERT_NE(g, nullptr) << vnserrno;
  EXPECT_EQ(n, 2);
  EXPECT_NE(onlyRequest(mc, 7).find(" options=0x12 names= "), std::string::npos);
  // The cluster's name is no user group.
  n = 1;
  g = vnUserGrpInfo(one, &n, 0);
  // Even with no group found the result is not null; n at 0 together with VNSE_BAD_GROUP tells the
  // caller.
  EXPECT_NE(g, nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_GROUP);
  EXPECT_EQ(n, 0);
  EXPECT_NE(onlyRequest(mc, 7).find(" options=0x1 names=mini "), std::string::npos);

  // The array has just two entries, so a count this large has to be refused before the list is
  // walked.
  n = 10241;
  EXPECT_EQ(vnHostGrpInfo(names, &n, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
  // Makes the scheduler answer request code 7 with error 5, which has to arrive unchanged in
  // vnserrno.
  mc.command("fault * 7 code 5");
  n = 0;
  EXPECT_EQ(vnHostGrpInfo(nullptr, &n, 0), nullptr);
  EXPECT_EQ(vnserrno, 5);
  EXPECT_EQ(n, 0);
}

// The member list "hosta hostc" matches no group of the cluster, so it can only come from
// hgroups.bin.
TEST(GroupQuery, SnapshotFile) {
  BatchCluster mc(cluster());
  SnapshotDir s;
  char name[] = "hgx", members[] = "hosta hostc";
  groupInfoEnt one{};
  one.group = name;
  one.memberList = members;
  groupInfoReply r{1, &one};
  s.write("hgroups.bin", snapshotOf(&r, xdr_groupInfoReply));
  int n = 0;
  groupInfoEnt *g = vnHostGrpInfo(nullptr, &n, VN_SNAPSHOT_MODE);
  ASSERT_NE(g, nullptr) << vnserrno;
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(g[0].memberList, "hosta hostc");
  EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=7 ").empty());
}

// ---- queues

std::string queuesSeen(char *host = nullptr, char *user = nullptr, int options = 0) {
  // As for the hosts, the outcome becomes text so that it can be printed by the restricted child;
  // null names with 0 ask for every queue.
  int n = 0;
  queueInfoEnt *q = vnQueueInfo(nullptr, &n, host, user, options);
  return q ? joined(queueNames(q, n)) : "error " + std::to_string(vnserrno);
}

TEST(QueueQuery, AdministratorAndRestrictedUser) {
  // The extra line names the default queue, which the last query of this test asks for.
  BatchCluster mc(cluster("  parameters: {defaultQueues: open}\n"));
  EXPECT_EQ(queuesSeen(), "night open short");
  EXPECT_NE(onlyRequest(mc, 6).find(" options=0x1 names= resreq= auth_user=root"),
            std::string::npos);
  char someone[] = "someone";
  // "someone" is listed by night, and open has no user list, so short falls away. Naming a user
  // adds 0x100 to the 0x1 of a query for all, giving 0x101.
  EXPECT_EQ(queuesSeen(nullptr, someone), "night open");
  EXPECT_NE(onlyRequest(mc, 6).find(" options=0x101 names= user=someone "), std::string::npos);

  // Whoever is named, a restricted user asks for their own queues.
  EXPECT_EQ(asRestricted([] {
              char other[] = "someone";
              return queuesSeen(nullptr, other);
            }),
            "open short");
  EXPECT_NE(onlyRequest(mc, 6).find(" options=0x101 names= user=nobody "), std::string::npos);

  char hostc[] = "hostc";
  // A host narrows by the queue's host list: hostc appears in night alone. The host entry adds
  // 0x80, so the options read 0x81, and with a user as well 0x181.
  EXPECT_EQ(queuesSeen(hostc), "night");
  EXPECT_NE(onlyRequest(mc, 6).find(" options=0x81 names= host=hostc "), std::string::npos);
  // Both extra entries: the user before the host.
  EXPECT_EQ(queuesSeen(hostc, someone), "night");
  EXPECT_NE(onlyRequest(mc, 6).find(" options=0x181 names= user=someone host=hostc "),
            std::string::npos);

  // One queue without a name means the default queue, sent as option 0x2 with an empty name list.
  int n = 1;
  queueInfoEnt *q = vnQueueInfo(nullptr, &n, nullptr, nullptr, 0);
  ASSERT_EQ(n, 1) << vnserrno;
  EXPECT_STREQ(q[0].queue, "open");
  EXPECT_EQ(q[0].priority, 20);
  EXPECT_NE(onlyRequest(mc, 6).find(" options=0x2 names= "), std::string::npos);
}

TEST(QueueQuery, NamesAndRefusals) {
  BatchCluster mc(cluster());
  char a[] = "short", b[] = "nosuch";
  char *names[] = {a, b};
  int n = 2;
  EXPECT_EQ(vnQueueInfo(names, &n, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_QUEUE);
  EXPECT_EQ(n, 1);
  EXPECT_NE(onlyRequest(mc, 6).find(" options=0x0 names=short,nosuch "), std::string::npos);

  // Each length is over the limit for its kind of name; the one for users is lower, as 58
  // characters are already too many.
  std::string longQueue(62, 'q'), longUser(58, 'u'), longHost(62, 'h');
  char *bad[] = {a, longQueue.data()};
  // The index column is the value expected in n after the call: the position of an overlong queue
  // name, 0 for a bad user or host, and the untouched input for bad arguments.
  struct Case {
    char **names;
    int count;
    char *host, *user;
    int err, index;
  } cases[] = {
      {bad, 2, nullptr, nullptr, VNSE_BAD_QUEUE, 1},
      {names, 1, nullptr, longUser.data(), VNSE_BAD_USER, 0},
      {names, 1, longHost.data(), nullptr, VNSE_BAD_HOST, 0},
      {nullptr, 2, nullptr, nullptr, VNSE_BAD_ARG, 2},
      {nullptr, -1, nullptr, nullptr, VNSE_BAD_ARG, -1},
  };
  for (const auto &c : cases) {
    n = c.count;
    EXPECT_EQ(vnQueueInfo(c.names, &n, c.host, c.user, 0), nullptr);
    EXPECT_EQ(vnserrno, c.err) << c.count;
    EXPECT_EQ(n, c.index) << c.count;
  }
  EXPECT_EQ(vnQueueInfo(names, nullptr, nullptr, nullptr, 0), nullptr);
  // Covers the whole table and the call with a null count: none of them may reach the scheduler.
  EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=6 ").empty());
  // The cluster's name as the host asks that cluster without a host entry.
  char cl[] = "mini";
  // The options stay at 0x1 instead of 0x81, so the cluster's name was not passed on as a host to
  // filter by.
  EXPECT_EQ(queuesSeen(cl), "night open short");
  EXPECT_NE(onlyRequest(mc, 6).find(" options=0x1 names= resreq="), std::string::npos);
}

TEST(QueueQuery, SnapshotIsFilteredOnTheClient) {
  BatchCluster mc(cluster());
  SnapshotDir s;
  SnapshotRecords rec;
  rec.writeTo(s);
  char hostb[] = "hostb", hostc[] = "hostc", someone[] = "someone";
  // The same filters as in the scheduler's test, now applied by the library: hostb keeps short and
  // open, while hostc with "someone" keeps night.
  EXPECT_EQ(queuesSeen(nullptr, nullptr, VN_SNAPSHOT_MODE), "night open short");
  EXPECT_EQ(queuesSeen(hostb, nullptr, VN_SNAPSHOT_MODE), "open short");
  EXPECT_EQ(queuesSeen(hostc, someone, VN_SNAPSHOT_MODE), "night");
  EXPECT_EQ(asRestricted([] { return queuesSeen(nullptr, nullptr, VN_SNAPSHOT_MODE); }),
            "open short");
  char a[] = "night";
  char *one[] = {a};
  int n = 1;
  queueInfoEnt *q = vnQueueInfo(one, &n, nullptr, nullptr, VN_SNAPSHOT_MODE);
  ASSERT_EQ(n, 1) << vnserrno;
  EXPECT_STREQ(q[0].queue, "night");
  EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=6 ").empty());
}

// ---- user maps, shared resources, whether a user may use a host

TEST(UmapQuery, AdministratorsOnly) {
  BatchCluster mc(cluster());
  char hostb[] = "hostb", nohost[] = "nohost";
  umapInfoEnt *m = vnHostUmapInfo(hostb);
  ASSERT_NE(m, nullptr) << vnserrno;
  ASSERT_EQ(m->numaps, 1);
  EXPECT_STREQ(m->umaps[0].remote_user, "ralice");
  EXPECT_EQ(m->umaps[0].numslots, 3);
  EXPECT_EQ(vnHostUmapInfo(nohost), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_USER);
  // Both hosts were asked about, the unknown one too, so its error comes from the scheduler.
  // Reading the requests here also clears them for the check at the end.
  EXPECT_EQ(mc.requestsWith("VNSCHED hosta code=118 ").size(), 2u);
  // The child prints whether the result was null and its vnserrno. That its query leaves no
  // request behind, as checked at the end, shows that the refusal happens in the library.
  EXPECT_EQ(asRestricted([] {
              char h[] = "hostb";
              const bool none = vnHostUmapInfo(h) == nullptr;
              return std::to_string(none) + " " + std::to_string(vnserrno);
            }),
            "1 17");
  std::string longHost(65, 'h');
  EXPECT_EQ(vnHostUmapInfo(longHost.data()), nullptr);
  EXPECT_EQ(vnHostUmapInfo(nullptr), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
  EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=118 ").empty());
}

TEST(SharedResourceQuery, AllOneHostAndBadNames) {
  BatchCluster mc(cluster());
  int n = 0;
  vnSchedSharedResourceInfo *r = vnGetSchedSharedResourceInfo(nullptr, &n, nullptr, 0);
  ASSERT_NE(r, nullptr) << vnserrno;
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(r[0].resourceName, "lic");
  // The one resource "lic" has two instances: 5 shared by hosta and hostb, and 2 on hostc. Asking
  // for hostc below leaves the second alone.
  ASSERT_EQ(r[0].nInstances, 2);
  EXPECT_STREQ(r[0].instances[0].totalValue, "5");
  EXPECT_EQ(r[0].instances[0].nHosts, 2);
  char hostc[] = "hostc", lic[] = "lic";
  char *names[] = {lic};
  n = 1;
  r = vnGetSchedSharedResourceInfo(names, &n, hostc, 0);
  ASSERT_NE(r, nullptr) << vnserrno;
  ASSERT_EQ(r[0].nInstances, 1);
  EXPECT_STREQ(r[0].instances[0].totalValue, "2");
  EXPECT_EQ(mc.requestsWith("VNSCHED hosta code=30 ").size(), 2u);

  std::string longName(1022, 'r');
  char *bad[] = {longName.data()};
  n = 1;
  EXPECT_EQ(vnGetSchedSharedResourceInfo(bad, &n, nullptr, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_RESOURCE);
  // Names and count have to agree: a list with count 0 is refused, and so is a count of 1 without
  // a list.
  n = 0;
  EXPECT_EQ(vnGetSchedSharedResourceInfo(names, &n, nullptr, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
  n = 1;
  EXPECT_EQ(vnGetSchedSharedResourceInfo(nullptr, &n, nullptr, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
  EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=30 ").empty());
}

TEST(SharedResourceQuery, SnapshotFile) {
  BatchCluster mc(cluster());
  SnapshotDir s;
  // The records hold pointers to these arrays, so the arrays have to live until snapshotOf has
  // encoded them.
  char name[] = "snaplic", total[] = "9", rsv[] = "1", host[] = "hostb";
  char *hosts[] = {host};
  vnSchedSharedResourceInstance inst{total, rsv, 1, hosts, 0, nullptr};
  vnSchedSharedResourceInfo res{name, 1, &inst};
  vnSchedSharedResourceInfoReply r{1, &res, 0};
  s.write("resources.bin", snapshotOf(&r, xdr_vnSchedSharedResourceInfoReply));
  int n = 0;
  vnSchedSharedResourceInfo *got =
      vnGetSchedSharedResourceInfo(nullptr, &n, nullptr, VN_SNAPSHOT_MODE);
  ASSERT_NE(got, nullptr) << vnserrno;
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(got[0].resourceName, "snaplic");
  ASSERT_EQ(got[0].nInstances, 1);
  EXPECT_STREQ(got[0].instances[0].hostList[0], "hostb");
  EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=30 ").empty());
}

TEST(UserOnHost, AdministratorsAnswerAtOnceOthersAsk) {
  BatchCluster mc(cluster());
  char root[] = "root", nobody[] = "nobody", hosta[] = "hosta", hostc[] = "hostc", from[] = "hostb",
       empty[] = "";
  // The answer is yes although no queue opens hostc to root by name, and nothing is sent: an
  // administrator is settled in the library.
  EXPECT_EQ(vnUserOnHostAllowed(root, hostc, from), 1);
  EXPECT_TRUE(mc.requestsWith("VNSCHED hosta code=120 ").empty());
  EXPECT_EQ(vnUserOnHostAllowed(nobody, hosta, from), 1);
  const std::string line = onlyRequest(mc, 120);
  // The request reuses existing fields: the originating host travels as the name, the wanted host
  // as the requirement. auth_user is the user being asked about, not the one running the test.
  EXPECT_NE(line.find(" options=0x0 names=hostb resreq=hosta auth_user=nobody "), std::string::npos)
      << line;
  EXPECT_EQ(vnUserOnHostAllowed(nobody, hostc, from), 0);
  // A refusal also returns 0, so vnserrno at 0 is what separates "not allowed" from a failed
  // query.
  EXPECT_EQ(vnserrno, 0);
  EXPECT_EQ(vnUserOnHostAllowed(empty, hostc, from), 0);
  EXPECT_EQ(vnUserOnHostAllowed(nobody, nullptr, from), 0);
  // The one request is that for hostc; the empty user and the null host are answered with 0
  // without asking.
  EXPECT_EQ(mc.requestsWith("VNSCHED hosta code=120 ").size(), 1u);
}

int sleeps = 0;
// Takes the place of the library's wait between tries, so the retries can be counted without
// spending the time.
void countSleep(int) {
  sleeps++;
}

TEST(UserOnHost, OneTryForItselfOnlyAndTheCallersSettingComesBack) {
  MiniCluster mc(cluster());
  ClusterClient client(mc);
  for (std::optional<std::string> setting :
       {std::optional<std::string>(), std::optional<std::string>("3")}) {
    ScopedEnv tries("VN_NTRIES", setting);
    loadBatchKeys();
    // The replaced function is kept and put back at the end of the round, so other tests get the
    // real wait again.
    vnSleepFn old = vnSetSleep_(countSleep);
    char nobody[] = "nobody", hosta[] = "hosta", from[] = "hostb";
    mc.command("refuse hosta VNSCHED");
    sleeps = 0;
    // With the scheduler refusing connections a second try would have to sleep first; no sleep
    // means that a single try was made, even when the setting says 3.
    EXPECT_EQ(vnUserOnHostAllowed(nobody, hosta, from), 0);
    EXPECT_EQ(sleeps, 0);
    const char *now = getenv("VN_NTRIES");
    // Compares as optionals so that "unset" and "set" stay distinct: an unset variable has to be
    // unset afterwards, not left empty or at another number.
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, setting);
    // A later request tries as often as the caller's setting says.
    if (setting) {
      sleeps = 0;
      int n = 0;
      EXPECT_EQ(vnUserInfo(nullptr, &n, 0), nullptr);
      // Three tries have two waits between them.
      EXPECT_EQ(sleeps, 2);
    }
    mc.command("accept hosta VNSCHED");
    vnSetSleep_(old);
  }
}

// ---- the stand-in's records against the library's decoders, at each version step

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Going through unsigned char matters: a byte of 0x80 or more as a signed char would give a
  // negative index. The byte 0x1f becomes "1f".
  for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

// Fields joined the records at different versions, so a reply from an older peer has to decode
// with the later ones empty. The table shows the steps: hgroups from 10241, queues from 10259,
// NUMA details from 10260.
TEST(ObjectRecords, HostQueueUserAndGroupRecordsAtEachVersionStep) {
  struct Case {
    unsigned version;
    bool hgroups, queues, numa, idle;
  } cases[] = {
      // Newest first: an older peer's reply shows none of an earlier reply's NUMA usage.
      {10260, true, true, true, true},   {10259, true, true, false, true},
      {10241, true, false, false, true}, {10240, false, false, false, true},
      {9221, false, false, false, true}, {9210, false, false, false, true},
  };
  for (const auto &c : cases) {
    BatchCluster mc(cluster("version: " + std::to_string(c.version) + "\n"));
    int n = 1;
    char a[] = "hosta";
    char *one[] = {a};
    hostInfoEnt *h = vnHostInfo(one, &n);
    ASSERT_NE(h, nullptr) << c.version << " " << vnserrno;
    EXPECT_EQ(h[0].maxJobs, 8) << c.version;
    EXPECT_EQ(h[0].hgroups != nullptr, c.hgroups) << c.version;
    EXPECT_EQ(h[0].queues != nullptr, c.queues) << c.version;
    ASSERT_EQ(h[0].numa != nullptr && h[0].numa->nNumas == 2, c.numa) << c.version;
    // An older reply may still yield a numa record, but its node list has to be null and not a
    // leftover of the previous, newer reply.
    if (!c.numa && h[0].numa) {
      EXPECT_EQ(h[0].numa->numas, nullptr) << c.version;
    }
    if (c.numa) {
      // The second node has 4 cores with 2 threads each, hence 8 processing units.
      EXPECT_EQ(h[0].numa->numas[1].totalPUs, 8);
    }

    n = 0;
    queueInfoEnt *q = vnQueueInfo(nullptr, &n, nullptr, nullptr, 0);
    ASSERT_EQ(n, 3) << c.version << " " << vnserrno;
    EXPECT_EQ(q[0].priority, 30) << c.version;
    EXPECT_STREQ(q[2].hostList, "hostb") << c.version;

    n = 0;
    userInfoEnt *u = vnUserInfo(nullptr, &n, 0);
    ASSERT_EQ(n, 2) << c.version << " " << vnserrno;
    // Version 9221 itself still lacks the field: 10240 shows 50, 9221 shows 0. The same holds for
    // isGroup at 9210.
    EXPECT_EQ(u[0].maxPEND, c.version > 9221 ? 50 : 0) << c.version;
    EXPECT_EQ(u[1].isGroup, c.version > 9210 ? 1 : 0) << c.version;

    n = 0;
    groupInfoEnt *g = vnUserGrpInfo(nullptr, &n, 0);
    ASSERT_EQ(n, 1) << c.version << " " << vnserrno;
    EXPECT_STREQ(g[0].admin, "alice") << c.version;
    EXPECT_EQ(g[0].max_slots, 12);
  }
}

TEST(HostQuery, HiddenRecordsAreLeftOutOfEveryReply) {
  char names[2][8] = {"hosta", "hostb"};
  char empty[] = "";
  hostInfoEnt hosts[2]{};
  for (int i = 0; i < 2; i++) {
    hosts[i].host = names[i];
    hosts[i].windows = hosts[i].hCtrlMsg = empty;
  }
  // Marks hosta as hidden; hostb keeps attr 0 and is the one expected in the result.
  hosts[0].attr = 0x40000000;
  hostDataReply r{0, 2, 0, 0, hosts};
  const std::string body = snapshotOf(&r, xdr_hostDataReply).substr(VN_HDR_LEN);
  BatchCluster mc(cluster("  answers: [{code: 5, reply: 0, body: \"" + hex(body) + "\"}]\n"));
  EXPECT_EQ(hostsSeen(), "hostb");
}

// The reply names a spool directory and a job file. An existing directory gives the full path; an
// empty or missing one falls back to a path relative to the home directory.
TEST(PeekJob, SpoolDirectoryOrTheHomeDirectory) {
  vorntest::TempDir spool;
  struct Case {
    std::string spoolDir;
    std::string want;
  } cases[] = {
      {spool.path(), spool.path() + "/1700000000.42"},
      {"", ".vnsched/1700000000.42"},
      {"/nonexistent/spool", ".vnsched/1700000000.42"},
  };
  for (const auto &c : cases) {
    char jobFile[] = "1700000000.42", host[] = "hostb";
    // The last value tells that there is an error file, and has to come back through hasErr as 1.
    jobPeekReply reply{jobFile, const_cast<char *>(c.spoolDir.c_str()), host, 1};
    const std::string body = snapshotOf(&reply, xdr_jobPeekReply).substr(VN_HDR_LEN);
    BatchCluster mc(cluster("  answers: [{code: 3, reply: 0, body: \"" + hex(body) +
                            "\"}]\n"
                            "  jobs: [{id: 42, user: root, status: 4, hosts: [hostb]}]\n") +
                    "conf: {VN_AUTH: setuid}\n");
    char execHost[VN_OBJ_HOST_BUF] = "";
    int hasErr = 0;
    char *path = vnPeekJob(42, execHost, &hasErr);
    ASSERT_NE(path, nullptr) << vnserrno;
    EXPECT_EQ(path, c.want);
    EXPECT_STREQ(execHost, "hostb");
    EXPECT_EQ(hasErr, 1);
    const std::string line = onlyRequest(mc, 3);
    // The request has to carry the identity of the caller, here root with uid 0, in line with the
    // setuid setting of the cluster.
    EXPECT_NE(line.find(" uid=0 user=root "), std::string::npos) << line;
  }
  // Job id 0 is refused. The two output pointers may be null, as the next test does with a valid
  // id.
  EXPECT_EQ(vnPeekJob(0, nullptr, nullptr), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
}

// A spool directory that is not here may be on the job's execution host: the job is read
// to find it, and a host whose file server does not answer leaves the home directory's path.
TEST(PeekJob, ElsewhereTheJobsExecutionHostIsAsked) {
  char jobFile[] = "1700000000.42", spoolDir[] = "/nonexistent/spool", host[] = "hostb";
  jobPeekReply reply{jobFile, spoolDir, host, 0};
  const std::string body = snapshotOf(&reply, xdr_jobPeekReply).substr(VN_HDR_LEN);
  // Both clusters below give this same answer; the difference is whether they know job 42.
  const std::string answer = "  answers: [{code: 3, reply: 0, body: \"" + hex(body) + "\"}]\n";
  {
    BatchCluster mc(
        cluster(answer + "  jobs: [{id: 42, user: root, status: 4, hosts: [hostb]}]\n") +
        "conf: {VN_AUTH: setuid}\n");
    char *path = vnPeekJob(42, nullptr, nullptr);
    ASSERT_NE(path, nullptr) << vnserrno;
    EXPECT_STREQ(path, ".vnsched/1700000000.42");
    // The job is read once to learn its execution host. With nothing answering on that host, the
    // result is still a usable path and not an error.
    EXPECT_EQ(mc.sent(BATCH_JOB_INFO).size(), 1u);
  }
  {
    BatchCluster mc(cluster(answer) + "conf: {VN_AUTH: setuid}\n");
    // Without the job the execution host cannot be found, so the whole call fails instead of
    // falling back to the home directory.
    EXPECT_EQ(vnPeekJob(42, nullptr, nullptr), nullptr);
    EXPECT_EQ(vnserrno, VNSE_LIB_INTERNAL);
  }
}

// A spool directory only the job's execution host has: that host's file server finds it,
// and the job's output is read there through the path given back.
TEST(PeekJob, ASpoolDirectoryOnTheExecutionHostIsFoundThroughItsFileServer) {
  if (isatty(0) || isatty(1))
    GTEST_SKIP() << "remote tasks are tested with standard input and output that are no "
                    "terminals";
  // Started before the cluster because its port number goes into the cluster's configuration
  // below.
  vorntest::VnexeStandIn exe({{"hosta", "127.0.0.1"}, {"hostb", "127.0.0.2"}});
  // hostb's files lie below a directory of this host; the spool directory is not here.
  TempDir hostb;
  char jobFile[] = "1700000000.42", spoolDir[] = "/nonexistent/spool", host[] = "hostb";
  // Skips the leading slash so that the path lands below the temporary directory: hostb's
  // "/nonexistent/spool" is kept here as "nonexistent/spool" under hostb.path().
  hostb.write(std::string(spoolDir + 1) + "/" + jobFile, "job output\n");
  // Makes that directory the root of hostb's file server, so absolute paths asked of hostb resolve
  // inside it.
  exe.command("rfroot hostb " + hostb.path());
  jobPeekReply reply{jobFile, spoolDir, host, 0};
  const std::string body = snapshotOf(&reply, xdr_jobPeekReply).substr(VN_HDR_LEN);
  BatchCluster mc(cluster("  answers: [{code: 3, reply: 0, body: \"" + hex(body) +
                          "\"}]\n"
                          "  jobs: [{id: 42, user: " +
                          me() + ", status: 4, hosts: [hostb]}]\n") +
                  "conf: {VN_AUTH: ident, VN_EXE_TIMEOUT: \"5\", VN_EXE_PORT: \"" +
                  std::to_string(exe.port()) + "\", VN_SERVERDIR: \"" + vorntest::vnttStandInDir() +
                  "\"}\n");
  ScopedEnv control("VNTT_STANDIN_CONTROL", std::nullopt);
  char *path = vnPeekJob(42, nullptr, nullptr);
  ASSERT_NE(path, nullptr) << vnserrno;
  // The path is given as the execution host sees it, without the temporary directory, and so has
  // to be opened through that host's file server.
  EXPECT_EQ(std::string(path), std::string(spoolDir) + "/" + jobFile);
  size_t asked = 0;
  for (const std::string &l : exe.requests())
    asked += l == std::string("hostb RF op=4 stat ") + spoolDir;
  EXPECT_EQ(asked, 1u) << "the execution host's file server was asked";

  // The remote library has to be initialised before the first remote open, and it reports success
  // here with the number 1.
  ASSERT_EQ(vnInitRex(1, 0), 1) << vnSysMsg();
  const int fd = vnRopen("hostb", path, O_RDONLY, 0);
  ASSERT_GE(fd, 0) << vnSysMsg();
  char out[64];
  const int n = vnRread(fd, out, sizeof out);
  // A failed read gives a negative count, which as a size would be enormous; it is turned into 0
  // so that the comparison fails in an orderly way.
  EXPECT_EQ(std::string(out, size_t(n > 0 ? n : 0)), "job output\n");
  EXPECT_EQ(vnRclose(fd), 0);
  rfReset_();
  ttAttach_(-1, 0);
}

} // namespace
