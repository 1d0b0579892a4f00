// Job information queries against the minicluster's scheduler and job information
// service: request checks and defaults, job lists of several shapes, the snapshot file,
// the requester the service believes, signals and forced runs, the small job routines, and
// a long run of queries that must not leak descriptors.
#include "libs.batchtest.h"
#include "libs.comm.h"
#include "libs.signal.h"
#include "libs.xdr.h"
#include "minicluster.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using batchtest::SnapshotDir;
using vorntest::ClusterClient;
using vorntest::MiniCluster;
using vorntest::TempDir;

namespace {

// Falls back to "root" when the uid has no password entry. The name is used both as the owner of
// the fixture's own jobs and as the user expected in the request log, so the two sides agree by
// construction.
std::string me() {
  const passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

// Jobs of the calling user and of one other user, shared by both daemons.
// schedExtra: more keys of the scheduler's section; extra: more top-level keys.
std::string jobsFixture(const std::string &admins = "vnadmin", const std::string &extra = "",
                        const std::string &schedExtra = "") {
  // schedExtra is spliced in between "vnsched:" and its jobs list, so it has to be indented by two
  // spaces and end with a newline. extra goes last at the left margin, for keys such as "version:
  // 10250". The &jobs anchor and *jobs alias give both daemons one list, so a job is edited in one
  // place only.
  const std::string u = me();
  return "cluster: mini\n"
         "manager: vnadmin\n"
         "managerId: " +
         std::to_string(getuid()) +
         "\n"
         "admins: [" +
         admins +
         "]\n"
         "master: hosta\n"
         "conf: {VN_AUTH: setuid}\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "  - {name: hostb, addr: 127.0.0.2}\n"
         "vnsched:\n" +
         schedExtra +
         "  jobs: &jobs\n"
         "    - {id: 101, user: " +
         u +
         ", status: 4, queue: normal, name: build, command: make, submitTime: 1000,"
         " startTime: 1600, hosts: [hosta, hostb], cwd: /home/w, fromHost: hosta,"
         " combined: \"{2}{select[ngpus>0] rusage[gpu=1.5]}\", cpuTime: -3.0}\n"
         "    - {id: 102, user: " +
         u +
         ", status: 1, queue: short, command: sleep, submitTime: 2000, pendReasons: [3, 7],"
         " reqGpus: 2.5, pendTime: 77}\n"
         "    - {id: 200, index: 7, user: " +
         u +
         ", status: 1, queue: normal, name: \"sim[1-100]\", command: sim, submitTime: 3000,"
         " combined: \"{2}{rusage[mem=2048]}\"}\n"
         "    - {id: 300, user: other, status: 64, queue: normal, command: secret,"
         " submitTime: 4000, endTime: 5000, endReason: 131074}\n"
         "    - {id: 301, user: other, status: 4, queue: normal, command: secret2,"
         " submitTime: 4500, startTime: 4600, hosts: [hostb]}\n"
         "jobwatchd:\n"
         "  jobs: *jobs\n" +
         extra;
}

// The minicluster is declared first because the client is built from it; members are destroyed in
// reverse, so the client goes before the cluster. Tests create one of these at the top of their
// body and then use the library's process-wide job calls.
struct Jobs {
  MiniCluster mc;
  ClusterClient client;
  explicit Jobs(const std::string &fixture = jobsFixture()) : mc(fixture), client(mc) {
    batchtest::loadBatchKeys(2, 5);
    // Throws away what was logged while the fixture came up, so that a test expecting exactly one
    // request counts only its own.
    mc.requests();
  }
  // The body runs before the members are destroyed, so an open job stream is closed and the
  // library's caches are reset while the minicluster still exists. This state belongs to the
  // process, not to the fixture, and would otherwise reach the next test.
  ~Jobs() {
    vnCloseJobInfo();
    commResetCaches_();
  }
};

// The result includes the "." and ".." entries and the descriptor opendir itself uses, so the
// number means nothing alone. These extras are the same on each call, which is why callers compare
// two results taken in the same way.
int openDescriptors() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

// The jobs of the open scheduler stream, by id text, with the counts *more gave.
std::vector<std::string> readAll(std::vector<int> *mores = nullptr) {
  // Stops at the job that reports 0 to follow and does not read again, so the read that gives
  // VNSE_EOF is left for the caller to check. If a read fails earlier, the ids collected so far
  // are returned and vnserrno tells why.
  std::vector<std::string> ids;
  int more = -1;
  while (jobInfoEnt *j = vnReadJobInfo(&more)) {
    ids.push_back(vnJobId2Str(j->jobId));
    if (mores) mores->push_back(more);
    if (more == 0) break;
  }
  return ids;
}

// ---- requests

TEST(JobQueryRequest, DefaultsSendOptions16AndTheCallingUser) {
  // A null user name is filled in with the calling user before sending, and options of 0 go out as
  // 16. The other null texts travel as empty strings.
  Jobs t;
  ASSERT_NE(vnOpenJobInfoa(0, nullptr, nullptr, nullptr, nullptr, 0), nullptr) << vnserrno;
  const auto sent = t.mc.requestsWith("VNSCHED hosta code=2 ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" job=0.0 options=16 for=" + me() + " auth_user=" + me() +
                         " queue= host= name="),
            std::string::npos)
      << sent[0];
}

// The result of the open is ignored because only the logged request counts here. The five cases
// show that 16 is added unless bit 1 is given, that 0x400 is kept, and that 0x80 is dropped. For
// example 0x2780 loses 0x2000, 0x200, 0x100 and 0x80, and 0x400 | 0x10 gives the 1040 expected.
TEST(JobQueryRequest, OptionsOutsideTheDefaultedBitsTravelAsGiven) {
  Jobs t;
  const struct {
    int given, sent;
  } cases[] = {{0x400, 1040}, {0x80, 16}, {0x2780, 1040}, {0x1, 1}, {0x1 | 0x400, 0x401}};
  for (const auto &c : cases) {
    vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, c.given);
    // Each pass expects exactly one request, so the test relies on requestsWith handing over only
    // what arrived since the previous call.
    const auto sent = t.mc.requestsWith("VNSCHED hosta code=2 ");
    ASSERT_EQ(sent.size(), 1u) << c.given;
    EXPECT_NE(sent[0].find(" options=" + std::to_string(c.sent) + " "), std::string::npos)
        << c.given << ": " << sent[0];
  }
}

TEST(JobQueryRequest, OverlongTextsAndBadIdsAreRefusedBeforeSending) {
  Jobs t;
  // The pairs sit on both sides of a limit: 58 characters of queue name pass and 59 do not, 4094
  // of job name pass and 4095 do not. The host text is 71 characters, 63 plus ".invalid".
  const std::string q58(58, 'q'), q59(59, 'q'), n4094(4094, 'n'), n4095(4095, 'n');
  const std::string u59(59, 'u'), h63 = std::string(63, 'h') + ".invalid";
  const struct {
    VN_LONG_INT id;
    const char *name, *user, *queue, *host;
    int err; // 0: sent
  } cases[] = {
      {0, nullptr, nullptr, q59.c_str(), nullptr, VNSE_BAD_QUEUE},
      {0, nullptr, nullptr, q58.c_str(), nullptr, 0},
      {0, n4095.c_str(), nullptr, nullptr, nullptr, VNSE_BAD_JOB_NAME},
      {0, n4094.c_str(), nullptr, nullptr, nullptr, 0},
      {0, nullptr, u59.c_str(), nullptr, nullptr, VNSE_BAD_USER},
      {0, nullptr, nullptr, nullptr, h63.c_str(), VNSE_BAD_HOST},
      {-5, nullptr, nullptr, nullptr, nullptr, VNSE_BAD_ARG},
  };
  for (const auto &c : cases) {
    // Cleared on each pass so that an error left by the case before cannot satisfy the check.
    vnserrno = 0;
    jobInfoHead *h = vnOpenJobInfoa(c.id, c.name, c.user, c.queue, c.host, 0);
    const size_t sent = t.mc.requestsWith("VNSCHED hosta code=2 ").size();
    if (c.err) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(vnserrno, c.err);
      EXPECT_EQ(sent, 0u) << c.err;
    } else {
      // Only the sending is checked: no job in the fixture has such a queue or name, so a head is
      // not to be expected.
      EXPECT_EQ(sent, 1u);
    }
  }
}

TEST(JobQueryRequest, ClusterNameAsHostSendsNoHostAndOtherHostsTravel) {
  // "mini" is the cluster's own name, which as a host means no restriction. It is therefore
  // replaced by an empty host in the request instead of being sent as text.
  Jobs t;
  vnOpenJobInfoa(0, nullptr, "all", nullptr, "mini", 0);
  auto sent = t.mc.requestsWith("VNSCHED hosta code=2 ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" host= name="), std::string::npos) << sent[0];
  // A known host and a name that does not resolve both travel; only the first narrows.
  EXPECT_EQ(vnOpenJobInfo(0, nullptr, "all", nullptr, "hostb", 0), 2);
  // The count of 2 above comes from jobs 101, which runs on hosta and hostb, and 301, which runs
  // on hostb. Job 300 has finished and is left out by the default options.
  sent = t.mc.requestsWith("VNSCHED hosta code=2 ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" host=hostb name="), std::string::npos) << sent[0];
  // An unknown host is not refused by the client: the request still goes out and the scheduler's
  // answer turns into VNSE_NO_JOB. This differs from an overlong host, which fails before sending.
  EXPECT_EQ(vnOpenJobInfo(0, nullptr, "all", nullptr, "nosuchhost", 0), -1);
  EXPECT_EQ(vnserrno, VNSE_NO_JOB);
  sent = t.mc.requestsWith("VNSCHED hosta code=2 ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" host=nosuchhost name="), std::string::npos) << sent[0];
}

// ---- the scheduler's lists

TEST(JobList, ReadsEveryJobWithItsFieldsAndCountsDown) {
  Jobs t;
  // Has to exist before the opening call, because the pending time of a job that never started is
  // measured up to that call. With the clock at 10000 and a submit time of 2000, job 102 reads
  // 8000.
  vorntest::FakeClock clock(10000);
  jobInfoHead *h = vnOpenJobInfoa(0, nullptr, nullptr, nullptr, nullptr, 0);
  ASSERT_NE(h, nullptr) << vnserrno;
  // The three are the caller's own unfinished jobs. Jobs 300 and 301 belong to another user, and
  // the default user filter removes them.
  ASSERT_EQ(h->numJobs, 3);
  // An array element's id carries its index in the upper 32 bits and the job number in the lower
  // 32, so 200[7] is 7 * 2^32 + 200.
  EXPECT_EQ(h->jobIds[2], (VN_LONG_INT(7) << 32) | 200);
  ASSERT_EQ(h->numHosts, 2);
  EXPECT_STREQ(h->hostNames[1], "hostb");

  int more = -1;
  jobInfoEnt *j = vnReadJobInfo(&more);
  ASSERT_NE(j, nullptr) << vnserrno;
  // more is the number of jobs still to come after this one, so it runs 2, 1, 0 over three jobs.
  EXPECT_EQ(more, 2);
  EXPECT_EQ(j->jobId, 101);
  EXPECT_STREQ(j->user, me().c_str());
  EXPECT_EQ(j->status, 4);
  EXPECT_STREQ(j->submit.queue, "normal");
  EXPECT_STREQ(j->submit.command, "make");
  EXPECT_STREQ(j->submit.jobName, "build");
  EXPECT_STREQ(j->cwd, "/home/w");
  EXPECT_STREQ(j->fromHost, "hosta");
  ASSERT_EQ(j->numExHosts, 2);
  EXPECT_STREQ(j->exHosts[0], "hosta");
  EXPECT_EQ(j->cpuTime, 0.0f) << "a negative CPU time reads 0";
  EXPECT_EQ(j->pend_time, 600) << "started: start minus submit";
  // The figure is derived from the combined text: a count of 2 times gpu=1.5 gives 3. The
  // "ngpus>0" in the select part must not be taken for the value.
  EXPECT_FLOAT_EQ(j->req_gpus, 3.0f);
  EXPECT_STREQ(j->endReason, "");

  j = vnReadJobInfo(&more);
  ASSERT_NE(j, nullptr) << vnserrno;
  EXPECT_EQ(more, 1);
  EXPECT_EQ(j->jobId, 102);
  EXPECT_EQ(j->numExHosts, 0);
  ASSERT_EQ(j->numReasons, 2);
  EXPECT_EQ(j->reasonTb[1], 7);
  EXPECT_EQ(j->pend_time, 10000 - 2000) << "never started: the time of the opening call";
  // A job submitted without a name reads as empty text, not as a null pointer.
  EXPECT_STREQ(j->submit.jobName, "");

  j = vnReadJobInfo(&more);
  ASSERT_NE(j, nullptr) << vnserrno;
  EXPECT_EQ(more, 0);
  EXPECT_STREQ(vnJobId2Str(j->jobId), "200[7]");
  EXPECT_STREQ(j->submit.jobName, "sim[7]") << "an element shows its own index";
  // 2 times mem=2048 is 4096 MB, which reads as 4 GB.
  EXPECT_FLOAT_EQ(j->req_memgb, 4.0f);

  EXPECT_EQ(vnReadJobInfo(&more), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EOF);
  // Reading past the end closes the stream, and a further read must keep giving VNSE_EOF instead
  // of touching the closed connection. A null more is accepted.
  EXPECT_EQ(vnReadJobInfo(nullptr), nullptr) << "the stream is closed";
  EXPECT_EQ(vnserrno, VNSE_EOF);
}

// Option 1 adds finished jobs, which is the only way job 300 with status 64 shows up. The case
// with 7 in the upper half of the id picks one array element, and a list for "other" works here
// because the scheduler's list is not limited to the caller's own jobs.
TEST(JobList, ShapesOfListsBySelection) {
  Jobs t(jobsFixture("vnadmin", "version: 10250\n"));
  const struct {
    VN_LONG_INT id;
    const char *user, *queue;
    int options;
    std::vector<std::string> ids;
  } cases[] = {
      {0, "all", nullptr, 0, {"101", "102", "200[7]", "301"}},
      {0, "all", nullptr, 1, {"101", "102", "200[7]", "300", "301"}},
      {0, "all", "short", 0, {"102"}},
      {0, "other", nullptr, 1, {"300", "301"}},
      {(VN_LONG_INT(7) << 32) | 200, "all", nullptr, 0, {"200[7]"}},
      {300, "all", nullptr, 1, {"300"}},
  };
  for (const auto &c : cases) {
    jobInfoHead *h = vnOpenJobInfoa(c.id, nullptr, c.user, c.queue, nullptr, c.options);
    ASSERT_NE(h, nullptr) << vnserrno;
    EXPECT_EQ(h->numJobs, int(c.ids.size()));
    // Reading to the end on each pass leaves no unread records behind, and comparing the ids also
    // proves the order in which the scheduler lists them.
    EXPECT_EQ(readAll(), c.ids) << c.user << " " << c.options;
  }
}

TEST(JobList, FinishedJobCarriesItsEndReasonText) {
  Jobs t;
  ASSERT_NE(vnOpenJobInfoa(300, nullptr, "all", nullptr, nullptr, 1), nullptr) << vnserrno;
  jobInfoEnt *j = vnReadJobInfo(nullptr);
  ASSERT_NE(j, nullptr);
  // The fixture's endReason 131074 is 0x20000 | 2. The low part picks "Requeued" and the high part
  // picks who did it, as the table in the EndReasons test spells out.
  EXPECT_STREQ(j->endReason, "Requeued by the system administrator");
  // Job 300 was submitted at 4000 and ended at 5000 without a start time, hence 1000.
  EXPECT_EQ(j->pend_time, 1000) << "ended without starting: end minus submit";
}

// The two open calls report the same failure differently: one returns a null head, the other -1.
// On success the second returns the number of jobs, 4 here, since finished job 300 is not counted
// by default.
TEST(JobList, ReplyCodesOtherThanZeroGiveNoHead) {
  Jobs t;
  EXPECT_EQ(vnOpenJobInfoa(999, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_NO_JOB);
  EXPECT_EQ(vnOpenJobInfo(999, nullptr, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(vnOpenJobInfo(0, nullptr, "all", nullptr, nullptr, 0), 4);
}

TEST(JobList, RecordThatDoesNotDecodeIsAnXdrError) {
  // The canned answer to request code 2 has a valid head: one job, no hosts, job number 0x65
  // (101), index 0. The single record behind it is just one zero word, too short to decode. So the
  // open succeeds and the error must surface at the read.
  Jobs t(jobsFixture("vnadmin", "",
                     "  answers: [{code: 2, body: '00000001000000000000006500000000',"
                     " stream: ['00000000']}]\n"));
  ASSERT_NE(vnOpenJobInfoa(0, nullptr, nullptr, nullptr, nullptr, 0), nullptr) << vnserrno;
  EXPECT_EQ(vnReadJobInfo(nullptr), nullptr);
  EXPECT_EQ(vnserrno, VNSE_XDR);
}

// ---- the snapshot file

// The bytes the scheduler answers a job query with, read off the wire: the head and the
// job records, without the end message, as the scheduler leaves them in its snapshot.
std::string schedulerBytes(int options) {
  // The request is built and sent by hand because the public calls hand out decoded jobs, whereas
  // the snapshot tests need the undecoded messages.
  jobInfoReq req{};
  char user[] = "all", empty[] = "";
  req.userName = req.auth_user = user;
  // The fields that should not select anything share one empty string, while the user "all" stands
  // both as the filter and as the requester.
  req.jobName = req.queue = req.host = empty;
  req.options = options;
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = BATCH_JOB_INFO;
  char buf[1024];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  EXPECT_TRUE(xdr_encodeMsg(&x, &req, &hdr, xdr_jobInfoReq, 0, nullptr));
  const int len = int(xdr_getpos(&x));
  xdr_destroy(&x);
  char *reply = nullptr;
  VNHeader rh;
  int sock = -1;
  // callSched returns the length of the head's body and leaves the connection in sock, on which
  // the job records follow one message at a time.
  const int cc = callSched(nullptr, buf, len, &reply, &rh, &sock, nullptr, nullptr);
  EXPECT_GE(cc, 0);
  char packed[VN_HDR_LEN];
  // The header arrives already decoded, so it is packed again to get back the header-then-body
  // form that the file holds for the head and for each record.
  xdr_packVNHeader(packed, &rh);
  std::string bytes(packed, VN_HDR_LEN);
  bytes.append(reply, size_t(cc));
  free(reply);
  for (;;) {
    char *msg = nullptr;
    VNHeader mh;
    // A failed read is what ends the loop. Each message body is allocated by the reader and freed
    // here once its bytes have been copied.
    if (readNextPacket(&msg, 5, &mh, sock) < 0) break;
    xdr_packVNHeader(packed, &mh);
    bytes.append(packed, VN_HDR_LEN);
    bytes.append(msg, mh.length);
    free(msg);
  }
  return bytes;
}

// The loop variable is unsigned so that bytes of 0x80 and above do not become negative indexes
// into the digit table.
std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(JobListWire, HeadCarriesCountsNumbersHostsThenIndexes) {
  Jobs t;
  const std::string bytes = schedulerBytes(0);
  ASSERT_GT(bytes.size(), size_t(VN_HDR_LEN));
  // The header keeps the body length in its second word, in network byte order. Cutting by that
  // length separates the head's body from the job records that follow it in the same string.
  const uint32_t len = ntohl(*reinterpret_cast<const uint32_t *>(bytes.data() + 4));
  // In order: 4 jobs, 2 hosts, the job numbers 101, 102, 200 and 301, the two host names, then one
  // index per job. A name is a length word of 5 and its letters padded with zeros to 8 bytes.
  // Numbers and indexes travel in separate runs, so 200[7] appears as 0xc8 early on and as 7 near
  // the end.
  EXPECT_EQ(hex(bytes.substr(VN_HDR_LEN, len)), "00000004"
                                                "00000002"
                                                "00000065"
                                                "00000066"
                                                "000000c8"
                                                "0000012d"
                                                "00000005686f737461000000"
                                                "00000005686f737462000000"
                                                "00000000"
                                                "00000000"
                                                "00000007"
                                                "00000000");
}

TEST(JobSnapshot, JobsFileReadsLikeTheSchedulersReplyWithoutAskingIt) {
  Jobs t;
  SnapshotDir s;
  s.write("jobs.bin", schedulerBytes(1));
  // schedulerBytes has just queried the scheduler itself, so its request is dropped here.
  // Otherwise the later check that the scheduler was not asked would fail.
  t.mc.requests();
  jobInfoHead *h = vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, VN_SNAPSHOT_MODE);
  ASSERT_NE(h, nullptr) << vnserrno;
  EXPECT_EQ(h->numJobs, 5);
  std::vector<int> mores;
  EXPECT_EQ(readAll(&mores), (std::vector<std::string>{"101", "102", "200[7]", "300", "301"}));
  // The counts have to be worked out for a file as they are for a live reply: five jobs give 4
  // down to 0.
  EXPECT_EQ(mores, (std::vector<int>{4, 3, 2, 1, 0}));
  EXPECT_EQ(vnReadJobInfo(nullptr), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EOF);
  EXPECT_TRUE(t.mc.requestsWith("VNSCHED hosta code=2 ").empty()) << "the scheduler is not asked";

  struct stat st;
  ASSERT_EQ(stat((s.sub + "/jobs.bin").c_str(), &st), 0);
  // The age of the snapshot is the modification time of the file, compared here with what stat
  // reports.
  EXPECT_EQ(estreamJobTime(), st.st_mtime);
}

TEST(JobSnapshot, FileOthersMayWriteHasNoAgeAndIsNotRead) {
  Jobs t;
  SnapshotDir s;
  // Mode 0666 lets others write the file, and that alone makes the age 0 and the open fail. The
  // content is otherwise the same as the one that reads well with the default mode.
  s.write("jobs.bin", schedulerBytes(1), 0666);
  EXPECT_EQ(estreamJobTime(), 0);
  EXPECT_EQ(vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, VN_SNAPSHOT_MODE), nullptr);
  EXPECT_EQ(vnserrno, VNSE_CONN_NONEXIST);
  s.write("jobs.bin", schedulerBytes(1), 0644);
  // The file is now 0644, so the directory's mode is the only thing left that can cause the 0.
  // Putting it back to 0755 has to bring the age back, which proves that the two conditions are
  // checked separately.
  chmod(s.sub.c_str(), 0777);
  EXPECT_EQ(estreamJobTime(), 0) << "a directory anyone may fill";
  chmod(s.sub.c_str(), 0755);
  EXPECT_GT(estreamJobTime(), 0);
  unlink((s.sub + "/jobs.bin").c_str());
  EXPECT_EQ(estreamJobTime(), 0);
}

TEST(JobSnapshot, CutFileEndsTheStreamWithEof) {
  Jobs t;
  SnapshotDir s;
  const std::string bytes = schedulerBytes(1);
  // Taking 10 bytes off the end shortens the body of the fifth record while its header still
  // promises the full length. Four jobs read, and the missing bytes count as the end of the file,
  // not as a decoding error.
  s.write("jobs.bin", bytes.substr(0, bytes.size() - 10));
  ASSERT_NE(vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, VN_SNAPSHOT_MODE), nullptr);
  EXPECT_EQ(readAll().size(), 4u);
  EXPECT_EQ(vnReadJobInfo(nullptr), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EOF);
}

// Copies the four bytes instead of casting the pointer, because offsets inside these strings need
// not be aligned. The caller must make sure that four bytes exist at the offset.
uint32_t wordAt(const std::string &s, size_t at) {
  uint32_t v;
  memcpy(&v, s.data() + at, 4);
  return ntohl(v);
}

// A record that breaks off after its hosts and its submission had been decoded leaves
// nothing behind (the leak checker of the sanitized build watches this) and the next job
// still reads.
TEST(JobSnapshot, RecordBrokenAfterItsHostsFailsAndTheNextOneReads) {
  Jobs t;
  SnapshotDir s;
  const std::string bytes = schedulerBytes(0);
  // Offset 4 of a message holds its body length, so header size plus that word steps over one
  // whole message. The same sum at head cuts out the first job record, and rest holds the others
  // unchanged.
  const size_t head = VN_HDR_LEN + wordAt(bytes, 4);
  const std::string first = bytes.substr(head, VN_HDR_LEN + wordAt(bytes, head + 4));
  const std::string rest = bytes.substr(head + first.size());
  // Common prefix, eleven words, the user name, no reasons, two hosts: the submission.
  const size_t user = VN_HDR_LEN + 44 + 44;
  // XDR stores a text as a length word followed by its bytes padded to a multiple of 4: a user
  // name of 5 letters takes 4 + 8 bytes. The two host names of 5 letters take 12 bytes each, which
  // is the 2 * 12.
  const size_t bill = user + 4 + (wordAt(first, user) + 3) / 4 * 4 + 2 * 12;
  // The submission begins with its own length, so adding that word passes over it without decoding
  // it. The 10 bytes more end in the middle of a later field, after the hosts and the submission
  // have already been taken in.
  const size_t cut = bill + wordAt(first, bill) + 8 + 2; // into execHome
  std::string broken = first.substr(0, cut);
  // The header must announce the shortened body. With the old length the reader would take bytes
  // of the next record to fill this one, and job 102 could not be found again.
  const uint32_t len = htonl(uint32_t(cut - VN_HDR_LEN));
  memcpy(&broken[4], &len, 4);
  s.write("jobs.bin", bytes.substr(0, head) + broken + rest);
  ASSERT_NE(vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, VN_SNAPSHOT_MODE), nullptr);
  EXPECT_EQ(vnReadJobInfo(nullptr), nullptr);
  // The message is complete by its own length but its content ends too early, so this is VNSE_XDR
  // and not the VNSE_EOF of a file that was cut.
  EXPECT_EQ(vnserrno, VNSE_XDR);
  // The stream stays open after a record that fails, and reading goes on at the next header.
  jobInfoEnt *j = vnReadJobInfo(nullptr);
  ASSERT_NE(j, nullptr) << vnserrno;
  EXPECT_EQ(j->jobId, 102);
}

// Jobs whose figures differ from the job before them: a requirement text repeated, changed,
// missing, longer than any before and shorter again; an end reason and then none; an array
// element whose name is longer than a record's usual strings.
std::string figuresFixture() {
  const std::string u = me();
  // Stands for 2 GPUs and 4 GB: a count of 2 times gpu=1, and 2 times 2048 MB. Jobs 11, 12 and 14
  // share it, with job 13 in between to change the text and change it back.
  const std::string a = "\"{2}{rusage[mem=2048:gpu=1]}\"";
  // Builds one line of the jobs list. The caller's rest has to supply the status, and it adds the
  // keys that differ between jobs, without a trailing comma.
  auto job = [&u](int id, const std::string &rest) {
    return "    - {id: " + std::to_string(id) + ", user: " + u +
           ", queue: normal, command: c, submitTime: 100, " + rest + "}\n";
  };
  return "cluster: mini\n"
         "manager: vnadmin\n"
         "managerId: " +
         std::to_string(getuid()) +
         "\n"
         "master: hosta\n"
         "conf: {VN_AUTH: setuid}\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "vnsched:\n"
         "  jobs:\n" +
         job(11, "status: 4, startTime: 200, hosts: [hosta], combined: " + a) +
         job(12, "status: 4, startTime: 200, hosts: [hosta], combined: " + a) +
         job(13, "status: 1, combined: \"{4}{rusage[mem=1024]}\"") +
         job(14, "status: 1, combined: " + a) +
         job(15, "status: 64, endTime: 300, endReason: 131074") +
         job(16, "status: 1, combined: \"{1}{select[" + std::string(400, 'x') +
                     "] rusage[mem=512:gpu=2]}\"") +
         job(17, "status: 1, index: 3, name: \"" + std::string(3000, 'n') +
                     "[1-10]\", combined: \"{1}{rusage[gpu=0.5]}\"");
}

// Every record read carries its own requested GPUs and memory, end reason and name, never
// those of a record before it.
TEST(JobSnapshot, EveryRecordCarriesItsOwnFigures) {
  Jobs t(figuresFixture());
  SnapshotDir s;
  // Option 1 is needed because job 15 has finished and would be missing from the default list.
  s.write("jobs.bin", schedulerBytes(1));
  // Worked from the fixture: job 13 asks for 4 * 1024 MB = 4 GB and no GPU, job 16 for 1 * 512 MB
  // = 0.5 GB and 2 GPUs, job 17 for 1 * 0.5 GPU. Job 15 has no requirement text, so both of its
  // figures must be 0 even though job 14 before it had some.
  const struct {
    const char *id;
    float gpus, memgb;
    const char *endReason;
  } want[] = {
      {"11", 2, 4, ""},
      {"12", 2, 4, ""},
      {"13", 0, 4, ""},
      {"14", 2, 4, ""},
      {"15", 0, 0, "Requeued by the system administrator"},
      {"16", 2, 0.5f, ""},
      {"17[3]", 0.5f, 0, ""},
  };
  // Twice: a second query reads the same figures as the first.
  for (int round = 0; round < 2; round++) {
    ASSERT_NE(vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, VN_SNAPSHOT_MODE), nullptr)
        << vnserrno;
    // The jobs must come in the order of the table, since a value left over from the previous
    // record is exactly what the comparison would expose.
    for (const auto &w : want) {
      jobInfoEnt *j = vnReadJobInfo(nullptr);
      ASSERT_NE(j, nullptr) << vnserrno;
      EXPECT_STREQ(vnJobId2Str(j->jobId), w.id);
      EXPECT_FLOAT_EQ(j->req_gpus, w.gpus) << w.id;
      EXPECT_FLOAT_EQ(j->req_memgb, w.memgb) << w.id;
      EXPECT_STREQ(j->endReason, w.endReason) << w.id;
      if (std::string(w.id) == "17[3]") {
        // The stored name ends in "[1-10]", and the reader replaces that range with the element's
        // own index while keeping all 3000 letters before it.
        EXPECT_EQ(std::string(j->submit.jobName), std::string(3000, 'n') + "[3]");
      }
    }
    EXPECT_EQ(vnReadJobInfo(nullptr), nullptr);
    EXPECT_EQ(vnserrno, VNSE_EOF);
  }
}

// The job records of the scheduler's bytes after the head, each with its header.
std::vector<std::string> recordsOf(const std::string &bytes) {
  std::vector<std::string> records;
  // Starts behind the head, whose body length is in the word at offset 4.
  size_t at = VN_HDR_LEN + wordAt(bytes, 4);
  // Stops when less than a header is left. The text has to end on a record boundary, as
  // schedulerBytes leaves it, because the sizes are unsigned and the subtraction must not go below
  // zero.
  while (bytes.size() - at >= VN_HDR_LEN) {
    const size_t len = VN_HDR_LEN + wordAt(bytes, at + 4);
    records.push_back(bytes.substr(at, len));
    at += len;
  }
  return records;
}

// A job record (header and body) again with n processes and n process groups in its usage,
// encoded as the scheduler writes it.
std::string withProcesses(const std::string &record, int n) {
  // Decodes the header and then the body, adds the processes, and encodes both again. Going
  // through the library's own routines keeps the test free of offsets into the usage part of the
  // record.
  VNHeader hdr;
  XDR x;
  // The cast only meets xdrmem_create's parameter type: in decode direction the buffer is read and
  // not written.
  xdrmem_create(&x, const_cast<char *>(record.data()), VN_HDR_LEN, XDR_DECODE);
  EXPECT_TRUE(xdr_VNHeader(&x, &hdr));
  xdr_destroy(&x);
  submitReq bill{};
  // The decoder fills in buffers that the caller provides for the submission and the user name, so
  // they must be in place before xdr_jobInfoReply runs.
  EXPECT_TRUE(allocSubmitReqBufs_(&bill));
  char user[VN_JOB_USER_LEN + 1] = "";
  jobInfoReply job{};
  job.jobBill = &bill;
  job.userName = user;
  xdrmem_create(&x, const_cast<char *>(record.data()) + VN_HDR_LEN, hdr.length, XDR_DECODE);
  EXPECT_TRUE(xdr_jobInfoReply(&x, &job, &hdr));
  xdr_destroy(&x);
  job.runRusage.npids = job.runRusage.npgids = n;
  job.runRusage.pidInfo = static_cast<pidInfo *>(calloc(size_t(n), sizeof(pidInfo)));
  job.runRusage.pgid = static_cast<int *>(calloc(size_t(n), sizeof(int)));
  for (int i = 0; i < n; i++) {
    // The values are easy to tell apart in the reading test: pids count from 1000, groups from
    // 2000. The job id is narrowed to int, which for an array element keeps only the job number.
    job.runRusage.pidInfo[i] = {1000 + i, 1, 2000 + i, int(job.jobId)};
    job.runRusage.pgid[i] = 2000 + i;
  }
  // The extra 1024 bytes are room for what is added. A process takes four words and a group one,
  // so the three used by the test need 60 bytes.
  std::vector<char> out(record.size() + 1024);
  // The body is encoded first, behind a gap left for the header, because the header holds the body
  // length and that is known only afterwards.
  xdrmem_create(&x, out.data() + VN_HDR_LEN, u_int(out.size() - VN_HDR_LEN), XDR_ENCODE);
  EXPECT_TRUE(xdr_jobInfoReply(&x, &job, &hdr));
  hdr.length = xdr_getpos(&x);
  xdr_destroy(&x);
  xdr_packVNHeader(out.data(), &hdr);
  freeJobInfoReply_(&job);
  freeSubmitReqBufs_(&bill);
  return std::string(out.data(), VN_HDR_LEN + hdr.length);
}

// The processes a record's usage lists are its own: the next record without any has none,
// and one with others has only its own.
TEST(JobSnapshot, ProcessesOfARecordLeaveWithIt) {
  Jobs t;
  SnapshotDir s;
  const std::string bytes = schedulerBytes(1);
  const std::vector<std::string> r = recordsOf(bytes);
  ASSERT_EQ(r.size(), 5u);
  // The head is reused untouched: it counts jobs and not bytes, so records that have grown do not
  // affect it.
  s.write("jobs.bin", bytes.substr(0, VN_HDR_LEN + wordAt(bytes, 4)) + withProcesses(r[0], 3) +
                          r[1] + withProcesses(r[2], 1) + r[3] + r[4]);
  ASSERT_NE(vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, VN_SNAPSHOT_MODE), nullptr)
      << vnserrno;
  // Records with processes alternate with records without. The 0 after the 3 would show a list
  // left over, and the 1 after it would show a list that was not replaced.
  const int want[] = {3, 0, 1, 0, 0};
  for (int k = 0; k < 5; k++) {
    jobInfoEnt *j = vnReadJobInfo(nullptr);
    ASSERT_NE(j, nullptr) << vnserrno;
    const jRusage &u = j->runRusage;
    ASSERT_EQ(u.npids, want[k]) << k;
    ASSERT_EQ(u.npgids, want[k]) << k;
    // A record without processes has to give null lists and not just counts of 0, so that no
    // pointer into an earlier record's memory stays behind.
    EXPECT_EQ(u.pidInfo == nullptr, want[k] == 0) << k;
    EXPECT_EQ(u.pgid == nullptr, want[k] == 0) << k;
    for (int i = 0; i < want[k]; i++) {
      EXPECT_EQ(u.pidInfo[i].pid, 1000 + i);
      EXPECT_EQ(u.pidInfo[i].pgid, 2000 + i);
      // For 200[7] both sides narrow to 200, because the index sits in the upper half of the id.
      EXPECT_EQ(u.pidInfo[i].jobid, int(j->jobId));
      EXPECT_EQ(u.pgid[i], 2000 + i);
    }
  }
}

// A running element of an array with one task and two file transfers, the first with names
// of the longest length, served by both daemons.
std::string taskFixture() {
  const std::string u = me();
  return "cluster: mini\n"
         "manager: vnadmin\n"
         "managerId: " +
         std::to_string(getuid()) +
         "\n"
         "admins: [vnadmin]\n"
         "master: hosta\n"
         "conf: {VN_AUTH: setuid}\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "vnsched:\n"
         "  jobs: &jobs\n"
         "    - id: 1234\n"
         "      index: 7\n"
         "      user: " +
         u +
         "\n"
         "      status: 4\n"
         "      queue: normal\n"
         "      command: sim\n"
         "      hosts: [hosta]\n"
         "      tasks: [{seq: 1, pid: 4242, tid: 3, command: a.out, status: 4, host: hosta,"
         " utime: 1.5}]\n"
         "      transfers:\n"
         "        - {sub: " +
         std::string(4096, 's') + ", exec: " + std::string(4096, 'e') +
         ", options: 1}\n"
         "        - {sub: in2, exec: out2, options: 2}\n"
         "jobwatchd:\n"
         "  jobs: *jobs\n";
}

// Used for both the scheduler's and the service's record; path only labels the messages so that a
// failure tells which of them it came from. A failed ASSERT leaves this helper but not the test
// that called it.
void expectTaskAndTransfers(const jobInfoEnt *j, const char *path) {
  ASSERT_NE(j, nullptr) << path << ": " << vnserrno;
  EXPECT_EQ(j->jobId, (VN_LONG_INT(7) << 32) | 1234) << path;
  ASSERT_EQ(j->numTaskInfo, 1) << path;
  // Job and task must show the same full id. If the index were lost on the way, the task would
  // read as plain 1234.
  EXPECT_EQ(j->taskInfos[0]->jobId, (VN_LONG_INT(7) << 32) | 1234)
      << path << ": the task keeps its array element";
  EXPECT_EQ(j->taskInfos[0]->pid, 4242) << path;
  EXPECT_STREQ(j->taskInfos[0]->command, "a.out") << path;
  EXPECT_DOUBLE_EQ(j->taskInfos[0]->vnRusage.ru_utime, 1.5) << path;
  ASSERT_EQ(j->submit.nxf, 2) << path;
  EXPECT_EQ(std::string(j->submit.xf[0].subFn), std::string(4096, 's')) << path;
  EXPECT_EQ(std::string(j->submit.xf[0].execFn), std::string(4096, 'e')) << path;
  EXPECT_STREQ(j->submit.xf[1].execFn, "out2") << path;
  EXPECT_EQ(j->submit.xf[1].options, 2) << path;
}

TEST(JobList, TaskOfAnArrayElementAndLongestTransferNamesReachTheCaller) {
  Jobs t(taskFixture());
  ASSERT_NE(vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, 0), nullptr) << vnserrno;
  expectTaskAndTransfers(vnReadJobInfo(nullptr), "scheduler");
  // Ends the scheduler's stream before the service is asked, so that the second half of the test
  // starts without an open query.
  vnCloseJobInfo();
  jobInfos *h = vnJobInfos(0, nullptr, nullptr, "all", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(h, nullptr) << vnserrno;
  ASSERT_EQ(h->numjobs, 1);
  expectTaskAndTransfers(vnNextJob(nullptr), "service");
}

// ---- the job information service

std::vector<std::string> serviceJobs(int n, VN_LONG_INT *ids, const char *user, int options = 0) {
  std::vector<std::string> out;
  jobInfos *h = vnJobInfos(n, ids, nullptr, user, nullptr, nullptr, nullptr, options);
  if (!h) return out;
  int more = -1;
  for (int k = 0; k < h->numjobs; k++) {
    jobInfoEnt *j = vnNextJob(&more);
    if (!j) break;
    out.push_back(std::string(vnJobId2Str(j->jobId)) + ":" + j->submit.command);
  }
  return out;
}

TEST(JobService, AnsweresTheRequesterItsCredentialProves) {
  // The caller is no administrator in this fixture, so asking for "all" with finished jobs
  // included still gives only the caller's own three. The log shows the user taken from the
  // credential next to the one named in the request.
  Jobs t;
  EXPECT_EQ(serviceJobs(0, nullptr, "all", 1),
            (std::vector<std::string>{"101:make", "102:sleep", "200[7]:sim"}));
  const auto sent = t.mc.requestsWith("jobwatchd hosta code=2 ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" uid=" + std::to_string(getuid()) + " user=" + me()), std::string::npos)
      << sent[0];
  EXPECT_NE(sent[0].find(" options=1 for=all auth_user=" + me()), std::string::npos) << sent[0];
  // The service answers by itself; the scheduler must not be involved.
  EXPECT_TRUE(t.mc.requestsWith("VNSCHED").empty());

  // The ids are given in the reverse of the list order, and the answer comes in the list's order,
  // not in the order asked for. With ids given the user may be null.
  VN_LONG_INT ids[] = {(VN_LONG_INT(7) << 32) | 200, 102};
  EXPECT_EQ(serviceJobs(2, ids, nullptr), (std::vector<std::string>{"102:sleep", "200[7]:sim"}));
  // Asking for someone else's jobs is an error for an ordinary user, not just an empty list.
  EXPECT_EQ(serviceJobs(0, nullptr, "other", 1), std::vector<std::string>{});
  EXPECT_EQ(vnserrno, VNSE_BAD_USER);
}

TEST(JobService, FiguresOfNewerServicesTravelOnlyAboveTheirVersion) {
  // Job 102 has reqGpus 2.5 and pendTime 77 in the fixture. At version 10251 both arrive, at 10250
  // both read 0. The command is checked in either case to show that the rest of the record still
  // decodes when the two figures are absent.
  for (const char *version : {"10251", "10250"}) {
    Jobs t(jobsFixture("vnadmin", std::string("version: ") + version + "\n"));
    VN_LONG_INT ids[] = {102};
    ASSERT_NE(vnJobInfos(1, ids, nullptr, nullptr, nullptr, nullptr, nullptr, 0), nullptr)
        << vnserrno;
    jobInfoEnt *j = vnNextJob(nullptr);
    ASSERT_NE(j, nullptr) << vnserrno;
    const bool sent = std::string(version) == "10251";
    EXPECT_FLOAT_EQ(j->req_gpus, sent ? 2.5f : 0.0f) << version;
    EXPECT_EQ(j->pend_time, sent ? 77 : 0) << version;
    EXPECT_STREQ(j->submit.command, "sleep");
  }
}

TEST(JobService, AdministratorSeesEveryJob) {
  // The same query for "other" that an ordinary user is refused succeeds once the caller's name is
  // in the admins list.
  Jobs t(jobsFixture(me()));
  EXPECT_EQ(serviceJobs(0, nullptr, "other", 1),
            (std::vector<std::string>{"300:secret", "301:secret2"}));
}

TEST(JobService, EmptyListIsNoJobAndBadIdsAreRefused) {
  Jobs t;
  VN_LONG_INT missing[] = {999};
  EXPECT_EQ(vnJobInfos(1, missing, nullptr, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_NO_JOB);
  // One negative id is enough to refuse the whole request, even though the 5 before it is well
  // formed.
  VN_LONG_INT bad[] = {5, -2};
  EXPECT_EQ(vnJobInfos(2, bad, nullptr, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
}

// A service query sent by hand with a chosen authentication block and record user.
int handMadeQuery(const vnAuth &auth, const char *recordUser, std::vector<std::string> &commands) {
  jobInfoReq2 req{};
  char all[] = "all", empty[] = "";
  req.auth_user = const_cast<char *>(recordUser);
  req.userName = all;
  req.projectName = req.jobName = req.queue = req.host = empty;
  req.options = 1;
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = BATCH_JOB_INFO;
  char buf[2048];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  // A copy, because xdr_encodeMsg takes the block through a pointer that is not const.
  vnAuth a = auth;
  EXPECT_TRUE(xdr_encodeMsg(&x, &req, &hdr, xdr_jobInfoReq2, 0, &a));
  const int len = int(xdr_getpos(&x));
  xdr_destroy(&x);
  char *reply = nullptr;
  VNHeader rh;
  int sock = -1;
  if (callService(nullptr, buf, len, &reply, &rh, &sock, nullptr, nullptr) < 0) return -1;
  free(reply);
  // A reply code other than 0 means that no job records follow, so the session is closed at once
  // and the code returned.
  if (rh.opCode != 0) {
    closeSession(sock);
    return rh.opCode;
  }
  for (;;) {
    char *msg = nullptr;
    VNHeader mh;
    if (readNextPacket(&msg, 5, &mh, sock) < 0) break;
    jobInfoEnt j{};
    XDR in;
    xdrmem_create(&in, msg, mh.length, XDR_DECODE);
    EXPECT_TRUE(xdr_jobInfoEnt(&in, &j, &mh));
    xdr_destroy(&in);
    // The command is copied into the list before the record and its message are freed.
    commands.push_back(j.submit.command ? j.submit.command : "");
    freeJobInfoEnt(&j);
    free(msg);
    // The reserved field of a record's header counts the records still to come, so 0 marks the
    // last one and the session can be closed without waiting for another message.
    if (mh.reserved == 0) {
      closeSession(sock);
      break;
    }
  }
  return rh.opCode;
}

TEST(JobService, RecordUserIsNotBelievedAndAForgedBlockIsRefused) {
  Jobs t;
  // The block is truthful in uid, gid and name, and its kind fits the setuid setting in the
  // fixture's conf. Only the record user, "vnadmin", is false at first.
  vnAuth auth{};
  auth.uid = int(getuid());
  auth.gid = int(getgid());
  snprintf(auth.vnUserName, sizeof auth.vnUserName, "%s", me().c_str());
  auth.kind = CLIENT_SETUID;
  std::vector<std::string> commands;
  EXPECT_EQ(handMadeQuery(auth, "vnadmin", commands), 0);
  EXPECT_EQ(commands, (std::vector<std::string>{"make", "sleep", "sim"}))
      << "the administrator named in the record must not see other users' jobs";

  // A block that claims someone the connection does not belong to.
  vnAuth forged = auth;
  // The forged identity has to differ from the real one whoever runs the test: root claims to be
  // nobody, any other user claims to be root.
  const bool asRoot = getuid() == 0;
  forged.uid = asRoot ? 65534 : 0;
  snprintf(forged.vnUserName, sizeof forged.vnUserName, "%s", asRoot ? "nobody" : "root");
  // handMadeQuery only appends, so the jobs of the first query have to go before an empty list can
  // prove anything.
  commands.clear();
  EXPECT_EQ(handMadeQuery(forged, "vnadmin", commands), VNSE_PERMISSION);
  EXPECT_TRUE(commands.empty());
  // The right uid under another name proves nothing either.
  vnAuth renamed = auth;
  snprintf(renamed.vnUserName, sizeof renamed.vnUserName, "vnadmin");
  // "vnadmin" is an administrator in the fixture, so the name alone would open up other users'
  // jobs. uid and name must belong together.
  EXPECT_EQ(handMadeQuery(renamed, "vnadmin", commands), VNSE_PERMISSION);
}

// ---- signals and forced runs

TEST(JobControl, SignalDeleteAndRequeueSendTheirWordsAndChangeTheJob) {
  Jobs t;
  EXPECT_EQ(vnSignalJob(101, SIGSTOP), 0) << vnserrno;
  auto sent = t.mc.requestsWith("VNSCHED hosta code=4 ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" sig=16 job=101 index=0"), std::string::npos)
      << "the signal travels in its portable number: " << sent[0];
  // Deleting uses the same request code 4 as a signal, with -3 in place of a signal number, and
  // the second argument travels as the period.
  EXPECT_EQ(vnDeleteJob(102, 2, 0), 0) << vnserrno;
  sent = t.mc.requestsWith("VNSCHED hosta code=4 ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" sig=-3 job=102 period=2 flags=0 index=0"), std::string::npos) << sent[0];
  // The second and third values of the struct travel as period and flags. Job 300 has finished in
  // the fixture, which is what makes it a job to requeue.
  jobrequeue rq{300, 2, 4};
  EXPECT_EQ(vnRequeueJob(&rq), 0) << vnserrno;
  sent = t.mc.requestsWith("VNSCHED hosta code=4 ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" sig=-23 job=300 period=2 flags=4 index=0"), std::string::npos)
      << sent[0];
  EXPECT_EQ(vnRequeueJob(&rq), 0) << "a requeued job is pending, not finished";

  EXPECT_EQ(vnSignalJob(999, 9), -1);
  EXPECT_EQ(vnserrno, VNSE_NO_JOB);
  // Option 1 keeps job 102 in the list, since it has ended by now.
  ASSERT_NE(vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, 1), nullptr);
  std::vector<int> states;
  while (jobInfoEnt *j = vnReadJobInfo(nullptr)) states.push_back(j->status);
  // In list order: 101 was stopped, 102 was deleted, 200[7] was not touched, 300 is pending again
  // after the requeue, and 301 is still running.
  EXPECT_EQ(states, (std::vector<int>{0x10, 0x20, 1, 1, 4}));
  // The job ended by the first delete cannot be deleted again. This depends on the delete further
  // up.
  EXPECT_EQ(vnDeleteJob(102, 0, 0), -1);
  EXPECT_EQ(vnserrno, VNSE_JOB_FINISH);
}

TEST(JobControl, ForcedRunChecksItsRequestAndStartsAPendingJob) {
  Jobs t;
  char hostb[] = "hostb";
  char *hosts[] = {hostb};
  // Each row breaks one condition only: no hosts counted, no host list, a negative id, an option
  // that is not accepted. The log check after the loop proves that they are all turned down before
  // anything is sent.
  const struct {
    VN_LONG_INT id;
    int numHosts;
    bool list;
    int options;
  } bad[] = {{102, 0, true, 0}, {102, 1, false, 0}, {-1, 1, true, 0}, {102, 1, true, 4}};
  for (const auto &c : bad) {
    runJobRequest r{c.id, c.numHosts, c.list ? hosts : nullptr, c.options};
    EXPECT_EQ(vnRunJob(&r), -1);
    EXPECT_EQ(vnserrno, VNSE_BAD_ARG) << c.options;
  }
  EXPECT_EQ(vnRunJob(nullptr), -1);
  EXPECT_TRUE(t.mc.requestsWith("VNSCHED hosta code=37 ").empty());

  runJobRequest r{102, 1, hosts, 0};
  EXPECT_EQ(vnRunJob(&r), 0) << vnserrno;
  const auto sent = t.mc.requestsWith("VNSCHED hosta code=37 ");
  ASSERT_EQ(sent.size(), 1u);
  // The caller passes options 0 and the request carries 1, so the default is filled in by the
  // client.
  EXPECT_NE(sent[0].find(" job=102 hosts=1 options=1"), std::string::npos) << sent[0];
  // The first run has changed job 102 from pending to running, so the identical request now fails
  // with another error than the bad arguments did.
  EXPECT_EQ(vnRunJob(&r), -1);
  EXPECT_EQ(vnserrno, VNSE_JOB_STARTED);
  // Reads the job back from the scheduler to see the effect of the run and not only its return
  // code: status 4, and placed on the host that was asked for.
  ASSERT_NE(vnOpenJobInfoa(102, nullptr, "all", nullptr, nullptr, 0), nullptr);
  jobInfoEnt *j = vnReadJobInfo(nullptr);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->status, 4);
  ASSERT_EQ(j->numExHosts, 1);
  EXPECT_STREQ(j->exHosts[0], "hostb");
}

// ---- small routines

TEST(JobTexts, IdsInTheirFourForms) {
  // The packed value is 5 * 4294967296 + 1234 = 21474837714, which vnJobIdInStr prints as it is,
  // while the other three split it into number and index. A plain id such as 77 shows no index,
  // and -1 stays "-1" instead of being split.
  const VN_LONG_INT element = (VN_LONG_INT(5) << 32) | 1234;
  EXPECT_STREQ(vnJobId2Str(element), "1234[5]");
  EXPECT_STREQ(vnJobId2Str2(element), "1234.5");
  EXPECT_STREQ(vnJobId2CName(element), "VNJOB.1234.5");
  EXPECT_STREQ(vnJobIdInStr(element), "21474837714");
  EXPECT_STREQ(vnJobId2Str(-1), "-1");
  EXPECT_STREQ(vnJobId2Str2(-1), "-1");
  EXPECT_STREQ(vnJobId2Str(77), "77");
  EXPECT_STREQ(vnJobId2CName(77), "VNJOB.77");
}

TEST(JobTexts, EndReasons) {
  // The low part of reason picks the cause and the part from 0x10000 up adds who acted, so 0x30000
  // without a cause leaves just the ending with its leading space. When the cause gives no text,
  // as with 0 or 9, sub decides, but only for status 0x20: the same 0x100 under 0x40 gives
  // nothing. Small sub values name a load index, and one outside the list reads UNKWN.
  const struct {
    int reason, status, sub;
    const char *text;
  } cases[] = {
      {2 | 0x20000, 0x40, 0, "Requeued by the system administrator"},
      {1 | 0x10000, 0x20, 0, "Signaled by the job owner"},
      {6, 0x20, 0, "Job pending time limit reached"},
      {3 | 0x50000, 0x40, 0, "Rerun on configured exit code by the scheduling policy"},
      {0x30000, 0x40, 0, " by the queue administrator"},
      {9, 0x20, 0x100, "RUNLIMIT was reached"},
      {2, 0x4, 0, ""},
      {0, 0x20, 0x100, "RUNLIMIT was reached"},
      {0, 0x20, 0x1800, "CPULIMIT was reached"},
      {0, 0x20, 0x2000, "Used unallocated GPU"},
      {0, 0x20, 3, "Host load exceeded threshold: UT"},
      {0, 0x20, 11, "Host load exceeded threshold: GPU"},
      {0, 0x20, 20, "Host load exceeded threshold: UNKWN"},
      {0, 0x20, 0x4000, ""},
      {0, 0x40, 0x100, ""},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(jobEndReason(c.reason, c.status, c.sub), c.text) << c.reason << "/" << c.sub;
  // The form with two arguments has no sub value, so its text comes from the reason alone.
  EXPECT_STREQ(vnJobEndReason(4 | 0x40000, 0x20),
               "Rerun on host failure by the group administrator");
}

TEST(JobTexts, RequestedGpusAndMemory) {
  // Worked rows: in "{2,4}" the second number counts, so 4 * 1 GPU. The row with two groups adds
  // up 1 * 512 + 3 * 1024 = 3584 MB, which is 3.5 GB. In the 0.33 row, 3 * 0.33 = 0.99 is rounded
  // to the nearest sixteenth, which is 1.
  const struct {
    const char *req;
    float gpus, memgb;
  } cases[] = {
      {"{2}{select[ngpus>0] rusage[gpu=1.5]}", 3, 0},
      {"{2,4}{rusage[gpu=1]}", 4, 0},
      {"{2}{rusage[mem=2048]}", 0, 4},
      {"{1}{rusage[mem=512:gpu=2]}{3}{rusage[mem=1024]}", 2, 3.5},
      {"{3}{rusage[gpu=0.33]}", 1.0f, 0},
      {"{2}", 0, 0},
      {"", 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_FLOAT_EQ(calcReqGPUs(c.req), c.gpus) << c.req;
    EXPECT_FLOAT_EQ(jobReqMemGB(c.req), c.memgb) << c.req;
  }
  EXPECT_EQ(calcReqGPUs(nullptr), 0);
  EXPECT_EQ(jobReqMemGB(nullptr), 0);
}

// The counts as sscanf read them before the readers walked the text in place: the oracle
// for numbers that scanf takes or refuses in its own way.
std::vector<std::string> scanfBraceTokens(const char *text) {
  // Splits at either brace and drops empty pieces, so "{}{3}{{x}}" gives "3" and "x". Text outside
  // braces and a last piece that is not closed are kept as tokens too.
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = text; *p; p++) {
    if (*p == '{' || *p == '}') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

float scanfReqGPUs(const char *req) {
  if (!req || !*req) return 0;
  float sum = 0;
  // A count stays in force for the tokens after it until another number token appears, and it is 1
  // before the first. "{-3}" does not start with a digit and so is no count, which leaves
  // "{-3}{rusage[gpu=7]}" at 7.
  int count = 1;
  for (const std::string &tok : scanfBraceTokens(req)) {
    if (isdigit(static_cast<unsigned char>(tok[0]))) {
      int first = 0, second = 0;
      // Both numbers have to read for the second to be used. "2,x" and "2x,5" stop after the first
      // number and fall back to atoi, giving 2.
      if (tok.find(',') != std::string::npos && sscanf(tok.c_str(), "%d,%d", &first, &second) == 2)
        count = second;
      else
        count = atoi(tok.c_str());
      continue;
    }
    // The first "gpu" may be the one inside "ngpus>0". The search for "=" goes on from there and
    // so still ends at the value of "gpu=1.5".
    const size_t gpu = tok.find("gpu");
    if (gpu == std::string::npos) continue;
    const size_t eq = tok.find('=', gpu);
    if (eq == std::string::npos) continue;
    float n = 0;
    // The value ends at a colon, comma or closing bracket. Without one of them the length becomes
    // huge and substr takes the rest of the token.
    const std::string value = tok.substr(eq + 1, tok.find_first_of(":,]", eq + 1) - eq - 1);
    if (sscanf(value.c_str(), "%f", &n) == 1) sum += float(count) * n;
  }
  return std::round(sum * 16.0f) / 16.0f;
}

float scanfReqMemGB(const char *resreq) {
  if (!resreq || !strstr(resreq, "mem=")) return 0;
  const std::vector<std::string> toks = scanfBraceTokens(resreq);
  float gb = 0;
  // Unlike the GPU reader this one goes by position: tokens are taken in pairs of count and
  // requirement, and one left over is ignored. "{3}{rusage[gpu=2]}{rusage[mem=64]}" therefore
  // gives 0, because the memory stands in the third token. Writing i + 1 on the left keeps an
  // empty list from wrapping around.
  for (size_t i = 0; i + 1 < toks.size(); i += 2) {
    const int count = atoi(toks[i].c_str());
    // Only a "mem=" behind "rusage[" counts. In "{3}{select[mem=8] rusage[mem=1024]}" the 8 is
    // passed over and the result is 3 GB.
    const char *rusage = strstr(toks[i + 1].c_str(), "rusage[");
    const char *mem = rusage ? strstr(rusage, "mem=") : nullptr;
    float mb = 0;
    if (mem && sscanf(mem + 4, "%f", &mb) == 1) gb += float(count) * mb / 1024.0f;
  }
  return gb;
}

TEST(JobTexts, RequestedGpusAndMemoryReadNumbersAsScanfDid) {
  // Texts such as "1e", "0x" and "infinit" start like a longer number and then break off. strtof
  // steps back to the shorter number, whereas scanf may already have failed, and the readers must
  // follow scanf. The others vary signs, blanks, missing or extra braces, and counts that are
  // incomplete or oversized.
  const char *reqs[] = {
      "{2}{rusage[gpu=1e]}",
      "{2}{rusage[gpu=1e3]}",
      "{2}{rusage[gpu=1ex:mem=1e2x]}",
      "{2}{rusage[mem=4096e]}",
      "{2}{rusage[mem=100ergs]}",
      "{2}{rusage[gpu=0x]}",
      "{2}{rusage[gpu=0x1p2]}",
      "{2}{rusage[gpu=-]}",
      "{2}{rusage[gpu=+2]}",
      "{2}{rusage[gpu= 3]}",
      "{2}{rusage[gpu=.5]}",
      "{2}{rusage[gpu=.]}",
      "{2}{rusage[gpu=1.5.5]}",
      "{2}{rusage[gpu=inf]}",
      "{2}{rusage[gpu=infinit]}",
      "{2}{rusage[gpu=nan(x)]}",
      "{2}{rusage[mem=1e-3]}",
      "{2}{rusage[mem=5}{x]}",
      "{2}{rusage[mem=]}",
      "{2}{rusage[mem=-1024]}",
      "{2}{rusage[gpu=2_]}",
      "{2}{rusage[gpu=1,mem=2048]}",
      "{2,}{rusage[gpu=1]}",
      "{2,x}{rusage[gpu=1]}",
      "{2, 5}{rusage[gpu=1]}",
      "{2,-3}{rusage[gpu=1]}",
      "{2x,5}{rusage[gpu=1]}",
      "{99999999999}{rusage[gpu=1]}",
      "{2,99999999999}{rusage[gpu=1]}",
      "{ 4}{rusage[mem=1024]}",
      "{}{3}{{rusage[mem=2048]}}",
      "{3}{select[mem=8] rusage[mem=1024]}",
      "{3}{rusage[gpu=2]}{rusage[mem=64]}",
      "mem=5",
      "{2}{rusage[gpu=1]}}}{",
      "{2}{rusage[gpu=1]",
      "{2}{rusage[mem=1.5e3:gpu=2.25]}",
      "{2}{rusage[gpu=3}{4]}",
      "{2}{rusage[mem=3e40]}",
      "{2}{rusage[mem=1e-50]}",
      "{-3}{rusage[gpu=7]}",
      "{0012}{rusage[mem=0.125]}",
  };
  for (const char *req : reqs) {
    // The expected values are computed by the scanf readers on the spot and not written down, so
    // the comparison follows the scanf of the platform the test runs on.
    const float gpus = scanfReqGPUs(req), memgb = scanfReqMemGB(req);
    // Two NaNs are the same reading.
    if (std::isnan(gpus))
      EXPECT_TRUE(std::isnan(calcReqGPUs(req))) << req;
    else
      EXPECT_FLOAT_EQ(calcReqGPUs(req), gpus) << req;
    if (std::isnan(memgb))
      EXPECT_TRUE(std::isnan(jobReqMemGB(req))) << req;
    else
      EXPECT_FLOAT_EQ(jobReqMemGB(req), memgb) << req;
  }
  // A number longer than any small copy still reads whole.
  const std::string longReq = "{2}{rusage[mem=" + std::string(100, '1') + "e-97x]}";
  // A hundred ones with e-97 is about 111.1 MB, so the result is about 0.217 GB. A copy cut short
  // would lose the exponent and give a wildly different number.
  EXPECT_FLOAT_EQ(jobReqMemGB(longReq.c_str()), scanfReqMemGB(longReq.c_str()));
}

TEST(JobRecords, FreeingReleasesEverythingAndClears) {
  // The pieces are allocated with strdup and calloc because the release routine frees them one by
  // one. Each list is given together with its count, as the strings in it can only be found
  // through the count.
  jobInfoEnt j{};
  j.user = strdup("u");
  j.numReasons = 2;
  j.reasonTb = static_cast<int *>(calloc(2, sizeof(int)));
  j.numExHosts = 2;
  j.exHosts = static_cast<char **>(calloc(2, sizeof(char *)));
  j.exHosts[0] = strdup("a");
  j.exHosts[1] = strdup("b");
  j.submit.jobName = strdup("n");
  j.submit.newCommand = strdup("c");
  j.submit.numAskedHosts = 1;
  j.submit.askedHosts = static_cast<char **>(calloc(1, sizeof(char *)));
  j.submit.askedHosts[0] = strdup("h");
  j.combined_resreq = strdup("{1}{}");
  j.jobId = 5;
  freeJobInfoEnt(&j);
  // The record itself is on the stack, so only what it points to is freed, and its fields are set
  // back to 0 and null.
  EXPECT_EQ(j.jobId, 0);
  EXPECT_EQ(j.user, nullptr);
  EXPECT_EQ(j.submit.askedHosts, nullptr);
  EXPECT_EQ(j.submit.numAskedHosts, 0);
  // Both release routines accept a null pointer and do nothing.
  freeJobInfoEnt(nullptr);
  freeSubmit(nullptr);
}

// ---- many queries in one process

TEST(JobStreams, NewQueryClosesTheStreamLeftOpen) {
  Jobs t;
  ASSERT_NE(vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, 0), nullptr);
  // Taken while one stream is open, which is why the last check of the test expects one descriptor
  // less.
  const int before = openDescriptors();
  for (int k = 0; k < 50; k++) {
    ASSERT_NE(vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, 0), nullptr) << k;
    ASSERT_NE(vnReadJobInfo(nullptr), nullptr);
    // Opens over a stream that has been read only in part, and the error reply must not lose that
    // stream's descriptor. The service query that follows has to close what the error reply left
    // open in its turn.
    EXPECT_EQ(vnOpenJobInfoa(999, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
    ASSERT_NE(vnJobInfos(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
  }
  // After the last pass only the service's stream is open, in place of the scheduler's at the
  // start, so the count is the same.
  EXPECT_EQ(openDescriptors(), before);
  vnCloseJobInfo();
  EXPECT_EQ(openDescriptors(), before - 1);
}

TEST(JobStreams, TenThousandQueriesKeepTheDescriptorCountFlat) {
  Jobs t;
  // The first query opens what the library keeps for the process (its load information
  // client's socket); only what follows must leave the count as it found it.
  ASSERT_EQ(vnOpenJobInfo(0, nullptr, nullptr, nullptr, nullptr, 0), 3);
  vnCloseJobInfo();
  // The baseline is taken with no stream open, and the final count is taken in the same state.
  const int before = openDescriptors();
  int read = 0, refused = 0;
  for (int k = 0; k < 10000; k++) {
    // The four kinds of pass take turns: read to the end, left half-read, read to the end and
    // closed explicitly, and refused. Each is thus followed by a query that has to clean up after
    // it.
    if (k % 4 == 3) {
      // An error reply leaves its channel open until the next query or close.
      refused += vnOpenJobInfoa(999, nullptr, nullptr, nullptr, nullptr, 0) == nullptr;
      continue;
    }
    ASSERT_NE(vnOpenJobInfoa(0, nullptr, nullptr, nullptr, nullptr, 0), nullptr)
        << k << " " << vnserrno;
    if (k % 4 == 1) {
      read += vnReadJobInfo(nullptr) != nullptr; // left half-read
      continue;
    }
    read += int(readAll().size());
    if (k % 4 == 2) vnCloseJobInfo();
  }
  // The last pass, k = 9999, is a refused one that leaves its channel open, so this close is
  // needed before the descriptors are counted.
  vnCloseJobInfo();
  EXPECT_EQ(refused, 2500);
  // Two of the four kinds read all three of the caller's jobs, 2500 times each, and the half-read
  // kind reads one: 15000 + 2500 = 17500.
  EXPECT_EQ(read, 2500 * 3 * 2 + 2500);
  EXPECT_EQ(openDescriptors(), before);
}

} // namespace
