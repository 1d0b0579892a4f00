// Job queries, reply heads and job records: hand-written bytes, every version gate, the
// storage the decoders keep or hand over, and hostile counts.
#include "codectest.h"
#include "lib.h"
#include "libs.xdr.h"
#include "testenv.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vorntest::AllocWatch;
using vorntest::Bytes;
using vorntest::decodeRecord;
using vorntest::encodeRecord;
using vorntest::readHexFile;
using vorntest::releaseRecord;
using vorntest::Wire;

namespace {

constexpr unsigned V = 10260;

// ---- job queries ---------------------------------------------------------------------

TEST(JobInfoReq, Version33SendsNoAuthUserAndDecodesItAsNobody) {
  jobInfoReq req{};
  char user[] = "alice", auth[] = "root", q[] = "normal";
  req.userName = user;
  req.auth_user = auth;
  req.queue = q;
  req.options = 0x10;
  req.jobId = 9 | (VN_LONG_INT(4) << 32);
  Bytes old = encodeRecord(xdr_jobInfoReq, &req, 33);
  EXPECT_EQ(old, Wire().s("alice").i(9).i(0x10).s("normal").s("").s("").i(4).b);
  Bytes now = encodeRecord(xdr_jobInfoReq, &req, 34);
  EXPECT_EQ(now, Wire().s("alice").s("root").i(9).i(0x10).s("normal").s("").s("").i(4).b);

  EXPECT_EQ(encodeRecord(xdr_jobInfoReq, &req, 32), now) << "only version 33 drops the word";
  jobInfoReq back{};
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReq, old, &back, 33));
  ASSERT_NE(back.auth_user, nullptr);
  EXPECT_STREQ(back.auth_user, "") << "an old peer's query names no privileged user";
  EXPECT_EQ(back.jobId, req.jobId);
  EXPECT_STREQ(back.queue, "normal");
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReq, now, &back, 34));
  EXPECT_STREQ(back.auth_user, "root");
  releaseRecord(xdr_jobInfoReq, &back);
  EXPECT_EQ(back.userName, nullptr);
}

TEST(JobInfoReq2, IdsTravelAsNumberThenIndexAfterTheOptions) {
  jobInfoReq2 req{};
  VN_LONG_INT ids[] = {11 | (VN_LONG_INT(1) << 32), 12};
  char auth[] = "bob";
  req.auth_user = auth;
  req.options = 3;
  req.njobids = 2;
  req.jobIds = ids;
  Bytes want = Wire().s("bob").s("").s("").s("").s("").s("").i(2).i(3).i(11).i(1).i(12).i(0).b;
  EXPECT_EQ(encodeRecord(xdr_jobInfoReq2, &req, V), want);
  jobInfoReq2 back{};
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReq2, want, &back, V));
  ASSERT_EQ(back.njobids, 2);
  EXPECT_EQ(back.jobIds[0], ids[0]);
  EXPECT_EQ(back.jobIds[1], ids[1]);
  EXPECT_STREQ(back.auth_user, "bob");
  Bytes none = Wire().s("bob").s("").s("").s("").s("").s("").i(0).i(3).b;
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReq2, none, &back, V)) << "a second decode releases";
  EXPECT_EQ(back.njobids, 0);
  EXPECT_EQ(back.jobIds, nullptr);
  releaseRecord(xdr_jobInfoReq2, &back);
  EXPECT_EQ(back.auth_user, nullptr);

  AllocWatch watch;
  Bytes huge = Wire().s("").s("").s("").s("").s("").s("").i(0x20000000).i(0).i(1).i(0).b;
  EXPECT_FALSE(decodeRecord(xdr_jobInfoReq2, huge, &back, V));
  if (AllocWatch::available()) {
    EXPECT_LT(watch.largest(), 4096u);
  }
  releaseRecord(xdr_jobInfoReq2, &back);
}

// ---- reply heads ----------------------------------------------------------------------

TEST(JobInfoHead, CountsThenNumbersThenHostsThenIndexes) {
  Bytes bytes = Wire().i(3).i(2).i(101).i(102).i(103).s("ha").s("hb").i(0).i(7).i(0).b;
  jobInfoHead head{};
  ASSERT_TRUE(decodeRecord(xdr_jobInfoHead, bytes, &head, V));
  ASSERT_EQ(head.numJobs, 3);
  EXPECT_EQ(head.jobIds[0], 101);
  EXPECT_EQ(head.jobIds[1], 102 | (VN_LONG_INT(7) << 32));
  EXPECT_EQ(head.jobIds[2], 103);
  ASSERT_EQ(head.numHosts, 2);
  EXPECT_STREQ(head.hostNames[1], "hb");
  EXPECT_EQ(encodeRecord(xdr_jobInfoHead, &head, V), bytes);

  VN_LONG_INT *ids = head.jobIds;
  char **hosts = head.hostNames;
  jobInfoHead fewer{};
  ASSERT_TRUE(decodeRecord(xdr_jobInfoHead, Wire().i(1).i(1).i(5).s("hc").i(0).b, &fewer, V));
  EXPECT_EQ(fewer.jobIds, ids) << "a smaller head reuses the codec's arrays";
  EXPECT_EQ(fewer.hostNames, hosts);
  EXPECT_STREQ(fewer.hostNames[0], "hc");
  Wire more;
  more.i(5).i(0);
  for (int k = 0; k < 5; k++) more.i(200 + k);
  for (int k = 0; k < 5; k++) more.i(0);
  ASSERT_TRUE(decodeRecord(xdr_jobInfoHead, more.b, &fewer, V));
  EXPECT_EQ(fewer.numJobs, 5);
  EXPECT_EQ(fewer.jobIds[4], 204);
}

TEST(JobInfoHead, HostileCountsFailWithoutAllocation) {
  for (Bytes b : {Wire().i(0x10000000).i(0).b, Wire().i(0).i(0x7fffffff).b, Wire().i(-1).i(0).b,
                  Wire().i(0x3fffffff).i(0x3fffffff).i(0).b}) {
    jobInfoHead head{};
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_jobInfoHead, b, &head, V));
    if (AllocWatch::available()) {
      EXPECT_LT(watch.largest(), 4096u);
    }
  }
  jobInfoHead head{};
  EXPECT_FALSE(decodeRecord(xdr_jobInfoHead, Wire().i(0).i(1).s(std::string(65, 'h')).b, &head, V))
      << "a host name of 65 characters";
}

TEST(JobInfos, HeadThatEndsAfterTheJobCountHasNoHosts) {
  jobInfos head{};
  ASSERT_TRUE(decodeRecord(xdr_jobInfos, Wire().i(4).b, &head, V));
  EXPECT_EQ(head.numjobs, 4);
  EXPECT_EQ(head.numHosts, 0);
  EXPECT_EQ(head.hostNames, nullptr);
  Bytes two = Wire().i(2).i(2).s("x1").s("x2").b;
  ASSERT_TRUE(decodeRecord(xdr_jobInfos, two, &head, V));
  ASSERT_EQ(head.numHosts, 2);
  EXPECT_STREQ(head.hostNames[1], "x2");
  EXPECT_EQ(encodeRecord(xdr_jobInfos, &head, V), two);
  EXPECT_FALSE(decodeRecord(xdr_jobInfos, Wire().i(2).i(3).s("x1").b, &head, V));
  releaseRecord(xdr_jobInfos, &head);
  EXPECT_EQ(head.hostNames, nullptr);
}

// ---- the scheduler's job record ---------------------------------------------------------

// A job reply with the reader's submitReq and user name buffer.
struct Reply {
  submitReq bill{};
  char user[VN_JOB_USER_LEN + 1] = {};
  jobInfoReply job{};
  Reply() {
    EXPECT_TRUE(allocSubmitReqBufs_(&bill));
    job.jobBill = &bill;
    job.userName = user;
  }
  ~Reply() {
    freeJobInfoReply_(&job);
    freeSubmitReqBufs_(&bill);
  }
  void clear() { freeJobInfoReply_(&job); }
};

TEST(JobInfoReply, HandWrittenRecordDecodesEveryField) {
  Bytes bytes = readHexFile("testdata/batch_jobinforeply_v10260.hex");
  Reply r;
  unsigned used = 0;
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, bytes, &r.job, V, &used));
  EXPECT_EQ(used, bytes.size());
  const jobInfoReply &j = r.job;
  EXPECT_EQ(j.jType, 0);
  EXPECT_STREQ(j.jName, "build");
  EXPECT_EQ(j.counter[JGRP_COUNT_NRUN], 1);
  EXPECT_EQ(j.jobId, 1234 | (VN_LONG_INT(3) << 32));
  EXPECT_EQ(j.status, 4);
  EXPECT_EQ(j.startTime, 1700000100);
  EXPECT_FLOAT_EQ(j.cpuTime, 1.5f);
  EXPECT_EQ(j.userId, 1000);
  EXPECT_STREQ(j.userName, "alice");
  ASSERT_EQ(j.nIdx, 2);
  EXPECT_FLOAT_EQ(j.loadSched[1], 1.0f);
  EXPECT_FLOAT_EQ(j.loadStop[1], 3.0f);
  ASSERT_EQ(j.numReasons, 1);
  EXPECT_EQ(j.reasonTb[0], 1001);
  ASSERT_EQ(j.numToHosts, 2);
  EXPECT_STREQ(j.toHosts[1], "h2");
  EXPECT_STREQ(r.bill.queue, "normal");
  EXPECT_STREQ(r.bill.cwd, "/tmp");
  EXPECT_STREQ(j.execCwd, "/home/alice/src");
  EXPECT_EQ(j.jobPid, 4242);
  EXPECT_EQ(j.runRusage.mem, 2048);
  EXPECT_EQ(j.avgRusage.mem, 1024);
  EXPECT_EQ(j.port, 8080);
  EXPECT_EQ(j.jobPriority, 50);
  EXPECT_EQ(j.numTaskInfo, 0);
  EXPECT_EQ(j.taskInfos, nullptr) << "no task, no allocation";
  EXPECT_STREQ(j.allocation, "h1*2");
  ASSERT_EQ(j.numRessUsage, 1);
  EXPECT_EQ(j.ressUsages[0]->taskno, 1);
  EXPECT_FLOAT_EQ(j.ressUsages[0]->value, 2.0f);
  EXPECT_STREQ(j.ressUsages[0]->device, "gpu0");
  EXPECT_STREQ(j.msg, "hello");
  EXPECT_EQ(j.runTime, 100);
  EXPECT_EQ(j.max_ngpus, 2);
  EXPECT_FLOAT_EQ(j.gpu_ut, 0.25f);
  EXPECT_EQ(j.actual_runlimit, 3600);
  EXPECT_FLOAT_EQ(j.last_cpu_ut, 0.75f);
  EXPECT_STREQ(j.combined_resreq, "select[mem>100]");
}

// A filled job with a task, so that every gated field has something to carry.
void fill(jobInfoReply &j, taskInfo &task, taskInfo *&taskPtr) {
  static char host[] = "h1", name[] = "alice", msg[] = "note", comb[] = "select[x]", alloc[] = "h1",
              cmd[] = "a.out";
  static char *hosts[] = {host};
  static float sched[] = {1.0f}, stop[] = {2.0f};
  static int reasons[] = {7, 8};
  j.jobId = 42;
  j.numToHosts = 1;
  j.toHosts = hosts;
  j.nIdx = 1;
  j.loadSched = sched;
  j.loadStop = stop;
  j.numReasons = 2;
  j.reasonTb = reasons;
  strcpy(j.userName, name);
  j.avgRusage.mem = 5;
  task = taskInfo{};
  task.jobId = 42 | (VN_LONG_INT(3) << 32);
  task.tSeqNo = 1;
  task.command = cmd;
  task.vnRusage.ru_utime = 1.25;
  task.endTime = 99;
  taskPtr = &task;
  j.numTaskInfo = 1;
  j.taskInfos = &taskPtr;
  j.allocation = alloc;
  j.msgTime = 1000;
  j.msg = msg;
  j.endReason = 3;
  j.gpu_reserved = 1;
  j.actual_runlimit = 60;
  j.last_cpu_ut = 0.5f;
  j.combined_resreq = comb;
  j.effective_ptime_limit = 77;
}

TEST(JobInfoReply, EachVersionGateAroundItsThreshold) {
  struct Case {
    unsigned version;
    bool avg, tasks, msg, gpu, runlimit, cpuUt, combined, ptime;
  } cases[] = {
      {19, false, false, false, false, false, false, false, false},
      {20, true, false, false, false, false, false, false, false},
      {21, false, false, false, false, false, false, false, false},
      {40, false, false, false, false, false, false, false, false},
      {41, true, false, false, false, false, false, false, false},
      {79, true, false, false, false, false, false, false, false},
      {80, true, true, false, false, false, false, false, false},
      {89, true, true, false, false, false, false, false, false},
      {90, true, true, true, false, false, false, false, false},
      {9210, true, true, true, false, false, false, false, false},
      {9211, true, true, true, true, false, false, false, false},
      {9212, true, true, true, true, true, false, false, false},
      {9220, true, true, true, true, true, false, false, false},
      {9221, true, true, true, true, true, true, false, false},
      {9230, true, true, true, true, true, true, false, false},
      {9231, true, true, true, true, true, true, true, false},
      {10252, true, true, true, true, true, true, true, false},
      {10253, true, true, true, true, true, true, true, true},
  };
  for (const Case &c : cases) {
    Reply out;
    taskInfo task;
    taskInfo *taskPtr;
    fill(out.job, task, taskPtr);
    Bytes bytes = encodeRecord(xdr_jobInfoReply, &out.job, c.version);
    out.job = jobInfoReply{}; // the borrowed arrays are not the record's to release
    out.job.jobBill = &out.bill;
    out.job.userName = out.user;
    ASSERT_FALSE(bytes.empty()) << c.version;
    Reply in;
    in.job.avgRusage.mem = -1;
    unsigned used = 0;
    ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, bytes, &in.job, c.version, &used)) << c.version;
    EXPECT_EQ(used, bytes.size()) << c.version;
    const jobInfoReply &j = in.job;
    EXPECT_EQ(j.jobId, 42);
    EXPECT_EQ(j.reasonTb[1], 8);
    EXPECT_EQ(j.avgRusage.mem, c.avg ? 5 : 0) << c.version << ": an unsent average is cleared";
    EXPECT_EQ(j.numTaskInfo, c.tasks ? 1 : 0) << c.version;
    EXPECT_EQ(j.allocation != nullptr, c.tasks) << c.version;
    if (c.tasks) {
      EXPECT_STREQ(j.taskInfos[0]->command, "a.out");
      EXPECT_EQ(j.taskInfos[0]->jobId, 42 | (VN_LONG_INT(3) << 32))
          << c.version << ": a task keeps its array element";
      EXPECT_DOUBLE_EQ(j.taskInfos[0]->vnRusage.ru_utime, 1.25);
      EXPECT_EQ(j.taskInfos[0]->endTime, 99);
    }
    EXPECT_EQ(j.msg != nullptr, c.msg) << c.version;
    EXPECT_EQ(j.endReason, c.msg ? 3 : 0) << c.version;
    EXPECT_EQ(j.gpu_reserved, c.gpu ? 1 : 0) << c.version;
    EXPECT_EQ(j.actual_runlimit, c.runlimit ? 60 : 0) << c.version;
    EXPECT_FLOAT_EQ(j.last_cpu_ut, c.cpuUt ? 0.5f : 0.0f) << c.version;
    EXPECT_EQ(j.combined_resreq != nullptr, c.combined) << c.version;
    EXPECT_EQ(j.effective_ptime_limit, c.ptime ? 77 : 0) << c.version;
    EXPECT_EQ(encodeRecord(xdr_jobInfoReply, &in.job, c.version), bytes) << c.version;
  }
}

TEST(JobInfoReply, MessageTravelsOnlyWithAPositiveTime) {
  Reply out;
  taskInfo task;
  taskInfo *taskPtr;
  fill(out.job, task, taskPtr);
  Bytes with = encodeRecord(xdr_jobInfoReply, &out.job, V);
  out.job.msgTime = 0;
  Bytes without = encodeRecord(xdr_jobInfoReply, &out.job, V);
  EXPECT_EQ(with.size(), without.size() + 8) << "\"note\": a length word and one word";
  out.job = jobInfoReply{};
  out.job.jobBill = &out.bill;
  Reply in;
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, without, &in.job, V));
  EXPECT_EQ(in.job.msg, nullptr);
}

TEST(JobInfoReply, GroupFormCarriesNoHostNames) {
  Bytes bytes = Wire()
                    .i(JGRP_NODE_GROUP)
                    .s("/")
                    .s("grp")
                    .i(5)
                    .i(1)
                    .i(0)
                    .i(4)
                    .i(0)
                    .i(0)
                    .i(0)
                    .i(0)
                    .i(0)
                    .i(0)
                    .i(0)
                    .i(0) // number, status, reasons, subreasons
                    .u(0)
                    .u(0)
                    .u(0)
                    .f(0.0f) // start, predicted, end, cpu
                    .i(3)    // numToHosts, no names follow
                    .i(0)
                    .s("carol") // userId, userName
                    .s("done(1)")
                    .u(1700000000)
                    .s("g")
                    .i(0)
                    .b;
  Reply r;
  r.bill.dependCond = strdup("stale");
  unsigned used = 0;
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, bytes, &r.job, V, &used));
  EXPECT_EQ(used, bytes.size());
  EXPECT_EQ(r.job.numToHosts, 3);
  EXPECT_EQ(r.job.toHosts, nullptr);
  EXPECT_EQ(r.job.counter[JGRP_COUNT_NDONE], 0);
  EXPECT_EQ(r.job.counter[JGRP_COUNT_NRUN], 4);
  EXPECT_STREQ(r.job.userName, "carol");
  EXPECT_STREQ(r.bill.dependCond, "done(1)") << "the old condition was released (ASan)";
  EXPECT_STREQ(r.bill.jobName, "g");
  EXPECT_EQ(r.bill.submitTime, 1700000000);
  EXPECT_EQ(encodeRecord(xdr_jobInfoReply, &r.job, V), bytes);
}

TEST(JobInfoReply, ThresholdStorageGrowsAndIsReused) {
  auto withIndices = [](int n) {
    Reply out;
    taskInfo task;
    taskInfo *taskPtr;
    fill(out.job, task, taskPtr);
    std::vector<float> s(size_t(n), 1.0f), t(size_t(n), 2.0f);
    out.job.nIdx = n;
    out.job.loadSched = s.data();
    out.job.loadStop = t.data();
    Bytes b = encodeRecord(xdr_jobInfoReply, &out.job, V);
    out.job = jobInfoReply{};
    out.job.jobBill = &out.bill;
    return b;
  };
  Reply r;
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, withIndices(5), &r.job, V));
  float *first = r.job.loadSched;
  r.clear();
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, withIndices(3), &r.job, V));
  EXPECT_EQ(r.job.loadSched, first) << "three indices fit the arrays of five";
  r.clear();
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, withIndices(7), &r.job, V));
  EXPECT_EQ(r.job.nIdx, 7);
  EXPECT_FLOAT_EQ(r.job.loadStop[6], 2.0f);
}

TEST(JobInfoReply, HostileCountsFailWithoutAllocation) {
  Bytes good = readHexFile("testdata/batch_jobinforeply_v10260.hex");
  // The three counts follow the prefix (jType, "", "build", counters) and the seven
  // words from the job number to cpuTime.
  const size_t counts = 4 + 4 + 12 + 32 + 4 * 7;
  struct Case {
    const char *what;
    size_t at;
    int value;
  } cases[] = {
      {"host count", counts, 0x7fffffff},       {"index count", counts + 4, 0x10000000},
      {"reason count", counts + 8, 0x20000000}, {"negative index count", counts + 4, -3},
      {"negative host count", counts, -1},
  };
  for (const Case &c : cases) {
    Bytes b = good;
    Bytes word = Wire().i(c.value).b;
    std::copy(word.begin(), word.end(), b.begin() + long(c.at));
    Reply r;
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_jobInfoReply, b, &r.job, V)) << c.what;
    if (AllocWatch::available()) {
      EXPECT_LT(watch.largest(), 1u << 16) << c.what;
    }
    EXPECT_EQ(r.job.toHosts, nullptr) << c.what;
  }
}

TEST(JobInfoReply, FailedNestedSubmissionReleasesTheHostList) {
  Bytes b = readHexFile("testdata/batch_jobinforeply_v10260.hex");
  // The jobBill's size word follows the prefix, the fixed words, "alice", two threshold
  // pairs, one reason and the two host names.
  const size_t billAt = 52 + 28 + 16 + 12 + 16 + 4 + 16;
  ASSERT_EQ(Bytes(b.begin() + long(billAt) - 8, b.begin() + long(billAt)), Wire().s("h2").b);
  Bytes word = Wire().u(0xfffffff0).b;
  std::copy(word.begin(), word.end(), b.begin() + long(billAt));
  Reply r;
  EXPECT_FALSE(decodeRecord(xdr_jobInfoReply, b, &r.job, V));
  EXPECT_EQ(r.job.numToHosts, 0);
  EXPECT_EQ(r.job.toHosts, nullptr);
}

TEST(JobInfoReply, HostileTaskAndAssignmentCountsFailWithoutAllocation) {
  Reply out;
  taskInfo task;
  taskInfo *taskPtr;
  fill(out.job, task, taskPtr);
  out.job.numTaskInfo = 0;
  out.job.msgTime = 0;
  Bytes good = encodeRecord(xdr_jobInfoReply, &out.job, V);
  out.job = jobInfoReply{};
  out.job.jobBill = &out.bill;
  // The tail from the task count: 0, "h1", 0, "", msgTime 0, three ints, four gpu words,
  // runlimit, cpu ut, "select[x]", ptime.
  size_t tail = 4 + 8 + 4 + 4 + 4 + 12 + 16 + 4 + 4 + 16 + 4;
  size_t taskAt = good.size() - tail;
  size_t ressAt = taskAt + 4 + 8;
  Bytes alloc = Wire().s("h1").b;
  ASSERT_EQ(Bytes(good.begin() + long(taskAt + 4), good.begin() + long(ressAt)), alloc)
      << "the offsets point at the task count and the assignment count";
  for (size_t at : {taskAt, ressAt}) {
    Bytes b = good;
    Bytes word = Wire().i(0x01000000).b;
    std::copy(word.begin(), word.end(), b.begin() + long(at));
    Reply r;
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_jobInfoReply, b, &r.job, V)) << at;
    if (AllocWatch::available()) {
      EXPECT_LT(watch.largest(), 1u << 16) << at;
    }
  }
}

// ---- the record's arena -----------------------------------------------------------------

// The fill() record with a task and a submission naming an array, encoded.
Bytes recordWithATask() {
  Reply out;
  taskInfo task;
  taskInfo *taskPtr;
  fill(out.job, task, taskPtr);
  strcpy(out.bill.cwd, "/tmp");
  char queue[] = "normal", name[] = "sim[1-100]";
  out.bill.queue = queue;
  out.bill.jobName = name;
  out.bill.options = SUB_JOB_NAME;
  Bytes b = encodeRecord(xdr_jobInfoReply, &out.job, V);
  out.job = jobInfoReply{}; // the borrowed arrays are not the record's to release
  out.bill.queue = out.bill.jobName = nullptr;
  return b;
}

// Texts of every length of the decoder's copy classes (none, one to three bytes, four to
// seven, eight to fifteen, sixteen to thirty-two, longer) read back whole, each byte in its
// place: an arena string and a bounded buffer of the submission, a host buffer, an
// execution string and a task's.
TEST(JobInfoReply, TextsOfEveryLengthReadBackWhole) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; n++) lengths.push_back(n);
  lengths.insert(lengths.end(), {63, 64, 100, 4096});
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    std::string text(n, ' ');
    for (size_t i = 0; i < n; i++) text[i] = char('a' + (i * 7 + n) % 26);
    const std::string host = text.substr(0, VN_SUB_HOST_LEN);
    Reply in;
    taskInfo task;
    taskInfo *taskPtr;
    fill(in.job, task, taskPtr);
    std::string command = text, cwd = text, execCwd = text, taskCommand = text, hostName = host;
    char *hosts[] = {hostName.data()};
    in.job.toHosts = hosts;
    in.bill.command = command.data();
    strcpy(in.bill.cwd, cwd.c_str());
    in.job.execCwd = execCwd.data();
    task.command = taskCommand.data();
    const Bytes bytes = encodeRecord(xdr_jobInfoReply, &in.job, V);
    in.job = jobInfoReply{}; // the borrowed fields are not the record's to release
    in.bill.command = nullptr;
    Reply out;
    ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, bytes, &out.job, V));
    EXPECT_EQ(out.bill.command, text);
    EXPECT_EQ(out.bill.cwd, text);
    EXPECT_EQ(out.job.execCwd, text);
    ASSERT_EQ(out.job.numTaskInfo, 1);
    EXPECT_EQ(out.job.taskInfos[0]->command, text);
    ASSERT_EQ(out.job.numToHosts, 1);
    EXPECT_EQ(out.job.toHosts[0], host);
  }
}

// A record whose texts outgrow the arena's first block part-way through the fields after
// the submission (a long allocation text in a block of its own, then hundreds of
// assignments' texts that fill block after block): every text reads back as written, none
// overlapping another, and a second decode into the same record gives the same.
TEST(JobInfoReply, TextsThatOutgrowTheFirstBlockReadBackWhole) {
  constexpr int N = 300;
  std::vector<std::string> texts;
  for (int i = 0; i < 3 * N; i++)
    texts.push_back("text-" + std::to_string(i) + "-" +
                    std::string(size_t(i % 29), char('a' + i % 26)));
  std::vector<jRessUsage> ress(N);
  std::vector<jRessUsage *> ressPtrs;
  for (int i = 0; i < N; i++) {
    ress[i].index = i;
    ress[i].host = texts[size_t(3 * i)].data();
    ress[i].device = texts[size_t(3 * i + 1)].data();
    ress[i].resource = texts[size_t(3 * i + 2)].data();
    ressPtrs.push_back(&ress[i]);
  }
  std::string allocation(3000, 'x'), unscheduled = "after-the-assignments";
  Reply in;
  taskInfo task;
  taskInfo *taskPtr;
  fill(in.job, task, taskPtr);
  in.job.allocation = allocation.data();
  in.job.numRessUsage = N;
  in.job.ressUsages = ressPtrs.data();
  in.job.unscheduled = unscheduled.data();
  const Bytes bytes = encodeRecord(xdr_jobInfoReply, &in.job, V);
  in.job = jobInfoReply{}; // the borrowed fields are not the record's to release
  Reply out;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, bytes, &out.job, V));
    EXPECT_EQ(out.job.allocation, allocation);
    EXPECT_EQ(out.job.unscheduled, unscheduled);
    ASSERT_EQ(out.job.numRessUsage, N);
    for (int i = 0; i < N; i++) {
      const jRessUsage *u = out.job.ressUsages[i];
      ASSERT_EQ(u->index, i);
      ASSERT_EQ(u->host, texts[size_t(3 * i)]);
      ASSERT_EQ(u->device, texts[size_t(3 * i + 1)]);
      ASSERT_EQ(u->resource, texts[size_t(3 * i + 2)]);
    }
    ASSERT_EQ(out.job.numTaskInfo, 1);
    EXPECT_STREQ(out.job.taskInfos[0]->command, "a.out");
  }
}

// One decode, the caller's own fields put in place of some of the arena's (as the job
// reader names an array element), and the release. The sanitizer build reports a double
// free or a free of the arena's memory; the bytes held after the cycles show a leak.
TEST(JobInfoReply, FieldsACallerPutsInPlaceAreFreedAndTheArenasGoAtOnce) {
  const Bytes bytes = recordWithATask();
  Reply r;
  auto cycle = [&r, &bytes](bool replace) {
    jobInfoReply &j = r.job;
    ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, bytes, &j, V));
    ASSERT_NE(j.arena, nullptr);
    ASSERT_EQ(j.numTaskInfo, 1);
    for (const void *p :
         {static_cast<const void *>(j.execCwd), static_cast<const void *>(j.msg),
          static_cast<const void *>(j.toHosts[0]), static_cast<const void *>(j.taskInfos[0]),
          static_cast<const void *>(j.taskInfos[0]->command),
          static_cast<const void *>(r.bill.queue)})
      EXPECT_TRUE(xdrArenaHolds_(j.arena, p));
    EXPECT_STREQ(r.bill.jobName, "sim[1-100]");
    EXPECT_STREQ(j.taskInfos[0]->command, "a.out");
    if (replace) {
      xdrArenaRelease_(j.arena, r.bill.jobName);
      r.bill.jobName = strdup("sim[7]");
      j.execHome = strdup("/elsewhere"); // the arena's string stays the arena's
      j.taskInfos[0]->command = strdup("b.out");
      j.toHosts[0] = static_cast<char *>(calloc(VN_SUB_HOST_LEN + 1, 1));
      EXPECT_FALSE(xdrArenaHolds_(j.arena, r.bill.jobName));
    }
    freeJobInfoReply_(&j);
    EXPECT_EQ(j.arena, nullptr);
    EXPECT_EQ(r.bill.jobName, nullptr);
    EXPECT_EQ(j.execHome, nullptr);
    EXPECT_EQ(j.taskInfos, nullptr);
    EXPECT_EQ(j.toHosts, nullptr);
  };
  cycle(false); // the thread keeps the first arena block for the next record
  const size_t held = AllocWatch::heldBytes();
  for (int i = 0; i < 3; i++) cycle(true);
  EXPECT_EQ(AllocWatch::heldBytes(), held);
}

// A record decoded again before its release gives its first arena back; a record built
// by hand (no arena) has every field freed on its own.
TEST(JobInfoReply, DecodeOverADecodedRecordAndAHandBuiltOneLeakNothing) {
  const Bytes bytes = recordWithATask();
  Reply r;
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, bytes, &r.job, V));
  freeJobInfoReply_(&r.job);
  const size_t held = AllocWatch::heldBytes();
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, bytes, &r.job, V));
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, bytes, &r.job, V));
  EXPECT_STREQ(r.job.taskInfos[0]->command, "a.out");
  freeJobInfoReply_(&r.job);
  EXPECT_EQ(AllocWatch::heldBytes(), held);

  jobInfoReply &j = r.job;
  j.numToHosts = 1;
  j.toHosts = static_cast<char **>(calloc(1, sizeof(char *)));
  j.toHosts[0] = strdup("h1");
  j.execCwd = strdup("/tmp");
  j.numTaskInfo = 1;
  j.taskInfos = static_cast<taskInfo **>(calloc(1, sizeof(taskInfo *)));
  j.taskInfos[0] = static_cast<taskInfo *>(calloc(1, sizeof(taskInfo)));
  j.taskInfos[0]->command = strdup("a.out");
  j.numRessUsage = 1;
  j.ressUsages = static_cast<jRessUsage **>(calloc(1, sizeof(jRessUsage *)));
  j.ressUsages[0] = static_cast<jRessUsage *>(calloc(1, sizeof(jRessUsage)));
  j.ressUsages[0]->device = strdup("gpu0");
  r.bill.queue = strdup("normal");
  freeJobInfoReply_(&j);
  EXPECT_EQ(AllocWatch::heldBytes(), held);
  EXPECT_EQ(j.toHosts, nullptr);
  EXPECT_EQ(r.bill.queue, nullptr);
}

// A record cut at every word: the failed decode leaves no arena, no list and no string
// (what it took is released before it returns), and the held bytes do not grow.
TEST(JobInfoReply, DecodeFailingHalfWayReleasesWhatItTook) {
  const Bytes bytes = recordWithATask();
  Reply r;
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, bytes, &r.job, V));
  freeJobInfoReply_(&r.job);
  const size_t held = AllocWatch::heldBytes();
  for (size_t cut = 0; cut < bytes.size(); cut += 4) {
    const Bytes part(bytes.begin(), bytes.begin() + long(cut));
    ASSERT_FALSE(decodeRecord(xdr_jobInfoReply, part, &r.job, V)) << cut;
    const jobInfoReply &j = r.job;
    EXPECT_EQ(j.arena, nullptr) << cut;
    EXPECT_EQ(j.toHosts, nullptr) << cut;
    EXPECT_EQ(j.taskInfos, nullptr) << cut;
    EXPECT_EQ(j.ressUsages, nullptr) << cut;
    EXPECT_EQ(j.execHome, nullptr) << cut;
    EXPECT_EQ(j.msg, nullptr) << cut;
    EXPECT_EQ(r.bill.queue, nullptr) << cut;
    EXPECT_EQ(r.bill.askedHosts, nullptr) << cut;
    EXPECT_EQ(j.runRusage.pidInfo, nullptr) << cut;
  }
  EXPECT_EQ(AllocWatch::heldBytes(), held);
}

// ---- the job information service's job record -------------------------------------

TEST(JobInfoEnt, EachVersionGateAndTheRepeatedTimesKeepTheLater) {
  for (unsigned version : {19u, 20u, 40u, 41u, 10250u, 10251u, 10252u, 10253u}) {
    jobInfoEnt j{};
    char user[] = "dave", host[] = "e1", msg[] = "m";
    char *hosts[] = {host};
    float sched[] = {0.5f, 1.5f}, stop[] = {2.5f, 3.5f};
    int reasons[] = {3};
    j.jobId = 77 | (VN_LONG_INT(2) << 32);
    j.user = user;
    j.numExHosts = 1;
    j.exHosts = hosts;
    j.nIdx = 2;
    j.loadSched = sched;
    j.loadStop = stop;
    j.numReasons = 1;
    j.reasonTb = reasons;
    j.reserveTime = 100;
    j.predictedStartTime = 200;
    j.avgRusage.mem = 9;
    j.msgTime = 5;
    j.msg = msg;
    strcpy(j.endReason, "exited");
    j.req_gpus = 1.5f;
    j.pend_time = 30;
    j.effective_ptime_limit = 8;
    j.submit.options2 = SUB2_JOB_DESC;
    j.submit.job_description = user;
    Bytes bytes = encodeRecord(xdr_jobInfoEnt, &j, version);
    ASSERT_FALSE(bytes.empty()) << version;
    jobInfoEnt back{};
    unsigned used = 0;
    ASSERT_TRUE(decodeRecord(xdr_jobInfoEnt, bytes, &back, version, &used)) << version;
    EXPECT_EQ(used, bytes.size());
    EXPECT_EQ(back.jobId, j.jobId);
    EXPECT_STREQ(back.user, "dave");
    EXPECT_STREQ(back.exHosts[0], "e1");
    EXPECT_FLOAT_EQ(back.loadStop[1], 3.5f);
    EXPECT_EQ(back.reasonTb[0], 3);
    EXPECT_STREQ(back.submit.job_description, "dave");
    EXPECT_STREQ(back.msg, "m");
    EXPECT_STREQ(back.endReason, "exited");
    bool avg = version == 20 || version > 40;
    EXPECT_EQ(back.avgRusage.mem, avg ? 9 : 0) << version;
    EXPECT_FLOAT_EQ(back.req_gpus, version > 10250 ? 1.5f : 0.0f) << version;
    EXPECT_EQ(back.pend_time, version > 10250 ? 30 : 0) << version;
    EXPECT_EQ(back.effective_ptime_limit, version > 10252 ? 8 : 0) << version;
    EXPECT_EQ(encodeRecord(xdr_jobInfoEnt, &back, version), bytes);
    releaseRecord(xdr_jobInfoEnt, &back, version);
    EXPECT_EQ(back.exHosts, nullptr);
    EXPECT_EQ(back.loadSched, nullptr);

    // The times travel twice; the decoder ends with the second copies.
    size_t firstReserve = 4 + 4 + 4 + 32 + 4; // jType, "", "", counters, submitTime
    Bytes patched = bytes;
    Bytes word = Wire().u(1).b;
    std::copy(word.begin(), word.end(), patched.begin() + long(firstReserve));
    std::copy(word.begin(), word.end(), patched.begin() + long(firstReserve + 4));
    jobInfoEnt later{};
    ASSERT_TRUE(decodeRecord(xdr_jobInfoEnt, patched, &later, version));
    EXPECT_EQ(later.reserveTime, 100);
    EXPECT_EQ(later.predictedStartTime, 200);
    releaseRecord(xdr_jobInfoEnt, &later, version);
  }
}

TEST(JobInfoEnt, TaskOfAnArrayElementKeepsItsIndex) {
  jobInfoEnt j{};
  char cmd[] = "a.out";
  taskInfo task{};
  task.jobId = 1234 | (VN_LONG_INT(7) << 32);
  task.command = cmd;
  taskInfo *taskPtr = &task;
  j.jobId = task.jobId;
  j.numTaskInfo = 1;
  j.taskInfos = &taskPtr;
  Bytes bytes = encodeRecord(xdr_jobInfoEnt, &j, V);
  ASSERT_FALSE(bytes.empty());
  jobInfoEnt back{};
  ASSERT_TRUE(decodeRecord(xdr_jobInfoEnt, bytes, &back, V));
  ASSERT_EQ(back.numTaskInfo, 1);
  EXPECT_EQ(back.taskInfos[0]->jobId, 1234 | (VN_LONG_INT(7) << 32));
  EXPECT_STREQ(back.taskInfos[0]->command, "a.out");
  releaseRecord(xdr_jobInfoEnt, &back, V);
}

TEST(JobInfoEnt, EndReasonLongerThan128Fails) {
  jobInfoEnt j{};
  memset(j.endReason, 'r', VN_END_REASON_LEN);
  EXPECT_FALSE(encodeRecord(xdr_jobInfoEnt, &j, V).empty()) << "128 characters fit";
  Bytes bytes = encodeRecord(xdr_jobInfoEnt, &j, V);
  jobInfoEnt back{};
  ASSERT_TRUE(decodeRecord(xdr_jobInfoEnt, bytes, &back, V));
  EXPECT_EQ(strlen(back.endReason), size_t(VN_END_REASON_LEN));
  releaseRecord(xdr_jobInfoEnt, &back);
}

TEST(JobInfoEnt, HostileCountsFailWithoutAllocation) {
  jobInfoEnt j{};
  Bytes good = encodeRecord(xdr_jobInfoEnt, &j, V);
  const size_t counts = 4 + 4 + 4 + 32 + 16 + 4 * 7 + 4; // up to numExHosts
  for (size_t at : {counts, counts + 4, counts + 8}) {
    Bytes b = good;
    Bytes word = Wire().i(0x0fffffff).b;
    std::copy(word.begin(), word.end(), b.begin() + long(at));
    jobInfoEnt back{};
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_jobInfoEnt, b, &back, V)) << at;
    if (AllocWatch::available()) {
      EXPECT_LT(watch.largest(), 4096u) << at;
    }
    releaseRecord(xdr_jobInfoEnt, &back);
  }
}

// ---- the job information service's record and its arena -----------------------------

// A record with a task, an assignment, hosts, thresholds, reasons, a message and a
// submission with asked hosts and a transfer, encoded; every pointer borrowed.
Bytes entWithATask() {
  char user[] = "dave", cwd[] = "/home/dave", from[] = "login1", h1[] = "e1", h2[] = "e2";
  char *hosts[] = {h1, h2};
  float sched[2] = {1.0f, 2.0f}, stop[2] = {3.0f, 4.0f};
  int reasons[2] = {3, 4};
  char cmd[] = "a.out", dev[] = "gpu0", msg[] = "m", alloc[] = "e1*2";
  taskInfo task{};
  task.command = cmd;
  task.execHost = h1;
  taskInfo *taskPtr = &task;
  jRessUsage ress{};
  ress.host = h1;
  ress.device = dev;
  jRessUsage *ressPtr = &ress;
  char queue[] = "normal", name[] = "sim[1-100]", asked[] = "e2";
  char *askedHosts[] = {asked};
  xFile xf{};
  strcpy(xf.subFn, "in.dat");
  jobInfoEnt j{};
  j.jobId = 88;
  j.user = user;
  j.cwd = cwd;
  j.fromHost = from;
  j.numExHosts = 2;
  j.exHosts = hosts;
  j.nIdx = 2;
  j.loadSched = sched;
  j.loadStop = stop;
  j.numReasons = 2;
  j.reasonTb = reasons;
  j.execCwd = cwd;
  j.numTaskInfo = 1;
  j.taskInfos = &taskPtr;
  j.numRessUsage = 1;
  j.ressUsages = &ressPtr;
  j.allocation = alloc;
  j.msgTime = 5;
  j.msg = msg;
  j.submit.options = SUB_JOB_NAME | SUB_QUEUE;
  j.submit.queue = queue;
  j.submit.jobName = name;
  j.submit.cwd = cwd;
  j.submit.numAskedHosts = 1;
  j.submit.askedHosts = askedHosts;
  j.submit.nxf = 1;
  j.submit.xf = &xf;
  return encodeRecord(xdr_jobInfoEnt, &j, V);
}

// Decode, the caller's own fields put in place of some of the arena's (and of one the wire
// does not fill), and the release through the codec's free mode and through
// freeJobInfoEnt. The sanitizer build reports a double free or a free of the arena's
// memory; the bytes held after the cycles show a leak.
TEST(JobInfoEnt, FieldsACallerPutsInPlaceAreFreedAndTheArenaGoesAtOnce) {
  const Bytes bytes = entWithATask();
  ASSERT_FALSE(bytes.empty());
  jobInfoEnt j{};
  auto cycle = [&j, &bytes](bool replace, bool publicFree) {
    ASSERT_TRUE(decodeRecord(xdr_jobInfoEnt, bytes, &j, V));
    ASSERT_NE(j.arena, nullptr);
    ASSERT_EQ(j.numTaskInfo, 1);
    ASSERT_EQ(j.numRessUsage, 1);
    ASSERT_EQ(j.submit.numAskedHosts, 1);
    for (const void *p :
         {static_cast<const void *>(j.user), static_cast<const void *>(j.msg),
          static_cast<const void *>(j.exHosts), static_cast<const void *>(j.exHosts[1]),
          static_cast<const void *>(j.loadStop), static_cast<const void *>(j.reasonTb),
          static_cast<const void *>(j.taskInfos[0]),
          static_cast<const void *>(j.taskInfos[0]->command),
          static_cast<const void *>(j.ressUsages[0]->device),
          static_cast<const void *>(j.submit.queue), static_cast<const void *>(j.submit.cwd)})
      EXPECT_TRUE(xdrArenaHolds_(j.arena, p));
    EXPECT_FALSE(xdrArenaHolds_(j.arena, j.submit.askedHosts)) << "the asked hosts are their own";
    EXPECT_STREQ(j.submit.jobName, "sim[1-100]");
    EXPECT_STREQ(j.exHosts[1], "e2");
    EXPECT_STREQ(j.ressUsages[0]->device, "gpu0");
    EXPECT_STREQ(j.submit.xf[0].subFn, "in.dat");
    EXPECT_EQ(j.reasonTb[1], 4);
    if (replace) {
      xdrArenaRelease_(j.arena, j.submit.jobName);
      j.submit.jobName = strdup("sim[7]");
      j.user = strdup("erin"); // the arena's string stays the arena's
      j.taskInfos[0]->command = strdup("b.out");
      j.exHosts[0] = static_cast<char *>(calloc(VN_SUB_HOST_LEN + 1, 1));
      j.ressUsages[0]->resource = strdup("ngpus");
      if (publicFree) j.userGroup = strdup("staff");
      EXPECT_FALSE(xdrArenaHolds_(j.arena, j.submit.jobName));
    }
    if (publicFree) {
      freeJobInfoEnt(&j);
    } else {
      releaseRecord(xdr_jobInfoEnt, &j);
      EXPECT_EQ(j.user, nullptr);
      EXPECT_EQ(j.submit.jobName, nullptr);
      EXPECT_EQ(j.submit.askedHosts, nullptr);
      EXPECT_EQ(j.taskInfos, nullptr);
      EXPECT_EQ(j.exHosts, nullptr);
      EXPECT_EQ(j.reasonTb, nullptr);
    }
    EXPECT_EQ(j.arena, nullptr);
  };
  cycle(false, false); // the thread keeps the first arena block for the next record
  const size_t held = AllocWatch::heldBytes();
  for (bool publicFree : {false, true, false, true}) cycle(true, publicFree);
  EXPECT_EQ(AllocWatch::heldBytes(), held);
}

// A record decoded again before its release gives its first arena back; a record built
// by hand (no arena) has every field freed on its own, by either release.
TEST(JobInfoEnt, DecodeOverADecodedRecordAndAHandBuiltOneLeakNothing) {
  const Bytes bytes = entWithATask();
  jobInfoEnt j{};
  ASSERT_TRUE(decodeRecord(xdr_jobInfoEnt, bytes, &j, V));
  releaseRecord(xdr_jobInfoEnt, &j);
  const size_t held = AllocWatch::heldBytes();
  ASSERT_TRUE(decodeRecord(xdr_jobInfoEnt, bytes, &j, V));
  ASSERT_TRUE(decodeRecord(xdr_jobInfoEnt, bytes, &j, V));
  EXPECT_STREQ(j.taskInfos[0]->command, "a.out");
  EXPECT_STREQ(j.submit.askedHosts[0], "e2");
  releaseRecord(xdr_jobInfoEnt, &j);
  EXPECT_EQ(AllocWatch::heldBytes(), held);

  for (bool publicFree : {false, true}) {
    jobInfoEnt h{};
    h.user = strdup("dave");
    h.numExHosts = 1;
    h.exHosts = static_cast<char **>(calloc(1, sizeof(char *)));
    h.exHosts[0] = strdup("e1");
    h.nIdx = 1;
    h.loadSched = static_cast<float *>(calloc(1, sizeof(float)));
    h.loadStop = static_cast<float *>(calloc(1, sizeof(float)));
    h.numReasons = 1;
    h.reasonTb = static_cast<int *>(calloc(1, sizeof(int)));
    h.numTaskInfo = 1;
    h.taskInfos = static_cast<taskInfo **>(calloc(1, sizeof(taskInfo *)));
    h.taskInfos[0] = static_cast<taskInfo *>(calloc(1, sizeof(taskInfo)));
    h.taskInfos[0]->command = strdup("a.out");
    h.numRessUsage = 1;
    h.ressUsages = static_cast<jRessUsage **>(calloc(1, sizeof(jRessUsage *)));
    h.ressUsages[0] = static_cast<jRessUsage *>(calloc(1, sizeof(jRessUsage)));
    h.ressUsages[0]->device = strdup("gpu0");
    h.submit.queue = strdup("normal");
    h.submit.numAskedHosts = 1;
    h.submit.askedHosts = static_cast<char **>(calloc(1, sizeof(char *)));
    h.submit.askedHosts[0] = strdup("e2");
    h.submit.nxf = 1;
    h.submit.xf = static_cast<xFile *>(calloc(1, sizeof(xFile)));
    if (publicFree) {
      h.userGroup = strdup("staff");
      freeJobInfoEnt(&h);
    } else {
      releaseRecord(xdr_jobInfoEnt, &h);
    }
    EXPECT_EQ(AllocWatch::heldBytes(), held) << publicFree;
    EXPECT_EQ(h.exHosts, nullptr);
    EXPECT_EQ(h.submit.queue, nullptr);
  }
}

// Read through a stream's own operations the record decodes as from memory, its submission
// framed alike.
TEST(JobInfoEnt, FromAStreamDecodesAsFromMemory) {
  const Bytes bytes = entWithATask();
  jobInfoEnt j{};
  ASSERT_TRUE(vorntest::decodeFromFile(xdr_jobInfoEnt, bytes, &j, V));
  EXPECT_NE(j.arena, nullptr);
  EXPECT_STREQ(j.submit.jobName, "sim[1-100]");
  EXPECT_EQ(encodeRecord(xdr_jobInfoEnt, &j, V), bytes);
  freeJobInfoEnt(&j);
}

// A record cut at every word: the failed decode leaves no arena, no list and no string
// (what it took is released before it returns), and the held bytes do not grow.
TEST(JobInfoEnt, DecodeFailingHalfWayReleasesWhatItTook) {
  const Bytes bytes = entWithATask();
  jobInfoEnt j{};
  ASSERT_TRUE(decodeRecord(xdr_jobInfoEnt, bytes, &j, V));
  releaseRecord(xdr_jobInfoEnt, &j);
  const size_t held = AllocWatch::heldBytes();
  for (size_t cut = 0; cut < bytes.size(); cut += 4) {
    const Bytes part(bytes.begin(), bytes.begin() + long(cut));
    ASSERT_FALSE(decodeRecord(xdr_jobInfoEnt, part, &j, V)) << cut;
    EXPECT_EQ(j.arena, nullptr) << cut;
    EXPECT_EQ(j.user, nullptr) << cut;
    EXPECT_EQ(j.exHosts, nullptr) << cut;
    EXPECT_EQ(j.loadSched, nullptr) << cut;
    EXPECT_EQ(j.reasonTb, nullptr) << cut;
    EXPECT_EQ(j.taskInfos, nullptr) << cut;
    EXPECT_EQ(j.ressUsages, nullptr) << cut;
    EXPECT_EQ(j.execCwd, nullptr) << cut;
    EXPECT_EQ(j.msg, nullptr) << cut;
    EXPECT_EQ(j.submit.queue, nullptr) << cut;
    EXPECT_EQ(j.submit.askedHosts, nullptr) << cut;
    EXPECT_EQ(j.submit.xf, nullptr) << cut;
    EXPECT_EQ(j.runRusage.pidInfo, nullptr) << cut;
  }
  EXPECT_EQ(AllocWatch::heldBytes(), held);
}

// ---- tasks ---------------------------------------------------------------------------

TEST(TaskInfo, WireOrderAndFreeMode) {
  taskInfo t{};
  char cmd[] = "run", comp[] = "c", uuid[] = "u-1", host[] = "x", why[] = "ok";
  t.jobId = 1234 | (VN_LONG_INT(7) << 32);
  t.tSeqNo = 2;
  t.pid = 10;
  t.tid = 11;
  t.command = cmd;
  t.componentName = comp;
  t.tUUID = uuid;
  t.status = 4;
  t.execHost = host;
  t.statusReason = why;
  t.exitCode = 1;
  t.lastUpdateTime = 12;
  Bytes bytes = encodeRecord(xdr_taskInfo, &t, V);
  Bytes head = Wire().i(1234).i(2).i(10).i(11).s("run").s("c").s("u-1").i(4).s("x").b;
  ASSERT_GT(bytes.size(), head.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + long(head.size())), head);
  EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), Wire().u(12).i(7).b)
      << "lastUpdateTime, then the array index";
  taskInfo back{};
  ASSERT_TRUE(decodeRecord(xdr_taskInfo, bytes, &back, V));
  EXPECT_EQ(back.jobId, 1234 | (VN_LONG_INT(7) << 32));
  EXPECT_STREQ(back.tUUID, "u-1");
  EXPECT_EQ(back.exitCode, 1);
  releaseRecord(xdr_taskInfo, &back);
  EXPECT_EQ(back.command, nullptr);
  EXPECT_EQ(back.statusReason, nullptr);
}

TEST(TaskInfo, JobIdTravelsAsItsTwoWordsAndIsRebuiltFromBoth) {
  struct Case {
    VN_LONG_INT id;
    int number, index;
  } cases[] = {
      {1234 | (VN_LONG_INT(7) << 32), 1234, 7},
      {-1, -1, 0},
      {5 | (VN_LONG_INT(0x3fffffff) << 32), 5, 0x3fffffff},
      {77, 77, 0},
  };
  for (const Case &c : cases) {
    taskInfo t{};
    t.jobId = c.id;
    Bytes bytes = encodeRecord(xdr_taskInfo, &t, V);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), Wire().i(c.number).b) << c.id;
    EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), Wire().i(c.index).b) << c.id;
    taskInfo back{};
    back.jobId = 99;
    ASSERT_TRUE(decodeRecord(xdr_taskInfo, bytes, &back, V)) << c.id;
    EXPECT_EQ(back.jobId, c.id);
    releaseRecord(xdr_taskInfo, &back);
  }
  // A record cut before the index word leaves the id it had: no half-read id reaches it.
  taskInfo t{};
  t.jobId = 1234 | (VN_LONG_INT(7) << 32);
  Bytes bytes = encodeRecord(xdr_taskInfo, &t, V);
  bytes.resize(bytes.size() - 4);
  taskInfo back{};
  back.jobId = 99;
  EXPECT_FALSE(decodeRecord(xdr_taskInfo, bytes, &back, V));
  EXPECT_EQ(back.jobId, 99);
  releaseRecord(xdr_taskInfo, &back);
}

// ---- the decoders' text copy and release ---------------------------------------------

// Every length of each size class and its edges: the bytes land where they belong and
// not one byte before or after the destination's range is touched.
TEST(TextCopy, EveryLengthCopiesExactlyItsBytes) {
  for (size_t n = 0; n <= 140; n++) {
    SCOPED_TRACE(n);
    std::string src(n + 16, '\0');
    for (size_t i = 0; i < src.size(); i++) src[i] = char('A' + (i * 11 + n) % 50);
    std::string dst(n + 32, '#');
    vnCopyBytes_(dst.data() + 16, src.data() + 8, n);
    EXPECT_EQ(dst.substr(0, 16), std::string(16, '#'));
    EXPECT_EQ(dst.substr(16, n), src.substr(8, n));
    EXPECT_EQ(dst.substr(16 + n), std::string(16, '#'));
  }
}

// One release of a record's fields: those in the head block and in a later block stay the
// arena's (a free of either would be an invalid free under the sanitizers), a caller's own
// is freed (or it would leak), a null one is left alone, and every field ends null.
TEST(ArenaReleaser, ArenaFieldsStayCallersAreFreedAllEndNull) {
  vnRecordArena *arena = nullptr;
  char *head = static_cast<char *>(xdrArenaAlloc_(&arena, 16));
  ASSERT_NE(head, nullptr);
  // Larger than a block: one of its own behind the head.
  char *later = static_cast<char *>(xdrArenaAlloc_(&arena, 5000));
  ASSERT_NE(later, nullptr);
  ASSERT_NE(arena->next, nullptr);
  char *own = strdup("own");
  int *ownInts = static_cast<int *>(malloc(4 * sizeof(int)));
  char *none = nullptr;
  // The head block's last take, at the end of what it has handed out.
  char *last = static_cast<char *>(xdrArenaAlloc_(&arena, 8));
  ASSERT_NE(last, nullptr);
  const xdrArenaReleaser_ drop(arena);
  drop(head, later, own, ownInts, none, last);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(later, nullptr);
  EXPECT_EQ(own, nullptr);
  EXPECT_EQ(ownInts, nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(last, nullptr);
  // Without an arena every field is the caller's.
  char *a = strdup("a"), *b = nullptr;
  xdrArenaReleaser_(nullptr)(a, b);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  xdrArenaFree_(&arena);
  EXPECT_EQ(arena, nullptr);
}

// ---- the submission's texts, taken from one room of the arena for the whole element -------

// A text of n bytes of its own (k tells texts of one record apart).
std::string textOf(int k, size_t n) {
  std::string t(n, ' ');
  for (size_t i = 0; i < n; i++) t[i] = char('a' + (size_t(k) * 5 + i * 3) % 26);
  return t;
}

// nHosts host names of 1-60 bytes and n texts of 0-22 bytes, text commandAt of commandLen
// bytes: the lengths the room tests below walk.
struct RoomSample {
  std::vector<std::string> hostNames, texts;
  std::vector<char *> hosts;
  RoomSample(int nHosts, int n, int commandAt, size_t commandLen) {
    for (int i = 0; i < nHosts; i++) hostNames.push_back(textOf(i, size_t(1 + i % 60)));
    for (std::string &h : hostNames) hosts.push_back(h.data());
    for (int k = 0; k < n; k++) texts.push_back(textOf(k, size_t(k * 3 % 23)));
    texts[size_t(commandAt)] = textOf(commandAt, commandLen);
  }
  // The fields read back as the first texts, in order.
  template <size_t N> void expectFields(char **const (&got)[N]) const {
    for (size_t k = 0; k < N; k++) {
      if (!*got[k]) {
        ADD_FAILURE() << "field " << k << " is null";
        continue;
      }
      EXPECT_EQ(*got[k], texts[k]) << k;
    }
  }
};

// Every block of the arena hands out no more than it has.
void expectBlocksWithinTheirSize(const vnRecordArena *arena) {
  for (const vnRecordArena *b = arena; b; b = b->next) EXPECT_LE(b->used, b->size);
}

// The submission's texts read back whole wherever the element's room lies: in the head
// block, in a new block when the host buffers before the submission leave too little (the
// host counts walk the room across the block's end), or in a block of its own for a long
// command; the texts after it (execution fields, a task) take from the arena after the
// room without overlapping it, and a second decode into the same record gives the same.
TEST(JobInfoReply, SubmissionTextsReadBackWhereverTheirRoomLies) {
  for (size_t commandLen : {size_t(40), size_t(3000)}) {
    for (int nHosts = 36; nHosts <= 60; nHosts++) {
      SCOPED_TRACE(testing::Message() << "hosts " << nHosts << " command " << commandLen);
      RoomSample sample(nHosts, 21, 3, commandLen);
      std::vector<std::string> &t = sample.texts;
      const std::vector<std::string> &hostNames = sample.hostNames;
      std::vector<char *> &hosts = sample.hosts;
      Reply in;
      taskInfo task;
      taskInfo *taskPtr;
      fill(in.job, task, taskPtr);
      in.job.numToHosts = nHosts;
      in.job.toHosts = hosts.data();
      submitReq &b = in.bill;
      char **fields[] = {&b.queue,           &b.resReq,        &b.dependCond,  &b.command,
                         &b.jobName,         &b.preExecCmd,    &b.mailUser,    &b.projectName,
                         &b.loginShell,      &b.schedHostType, &b.userGroup,   &b.job_group,
                         &b.job_description, &b.app,           &b.elNotifyCmd, &b.rerunExit,
                         &b.postExecCmd};
      constexpr int N_FIELDS = 17;
      for (int k = 0; k < N_FIELDS; k++) *fields[k] = t[size_t(k)].data();
      b.options = unsigned(SUB_POST_EXEC);
      b.options2 = SUB2_JOB_DESC | SUB2_APP | SUB2_EL_NOTIFY_CMD | SUB2_RERUNEXIT;
      strcpy(b.outFile, t[17].c_str());
      in.job.execHome = t[18].data();
      in.job.execCwd = t[19].data();
      task.command = t[20].data();
      const Bytes bytes = encodeRecord(xdr_jobInfoReply, &in.job, V);
      in.job = jobInfoReply{}; // the borrowed fields are not the record's to release
      for (char **f : fields) *f = nullptr;
      Reply out;
      for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, bytes, &out.job, V));
        expectBlocksWithinTheirSize(out.job.arena);
        submitReq &o = out.bill;
        char **got[] = {&o.queue,           &o.resReq,        &o.dependCond,  &o.command,
                        &o.jobName,         &o.preExecCmd,    &o.mailUser,    &o.projectName,
                        &o.loginShell,      &o.schedHostType, &o.userGroup,   &o.job_group,
                        &o.job_description, &o.app,           &o.elNotifyCmd, &o.rerunExit,
                        &o.postExecCmd};
        sample.expectFields(got);
        EXPECT_EQ(o.outFile, t[17]);
        EXPECT_EQ(out.job.execHome, t[18]);
        EXPECT_EQ(out.job.execCwd, t[19]);
        ASSERT_EQ(out.job.numTaskInfo, 1);
        EXPECT_EQ(out.job.taskInfos[0]->command, t[20]);
        ASSERT_EQ(out.job.numToHosts, nHosts);
        for (int i = 0; i < nHosts; i++) ASSERT_EQ(out.job.toHosts[i], hostNames[size_t(i)]) << i;
      }
    }
  }
}

// A submission of long bounded buffers (not the arena's) and short texts: what its room
// did not take goes back to the block, so that the long execution text after it still
// fits in the one block.
TEST(JobInfoReply, SubmissionRoomNotTakenGoesBackToTheBlock) {
  const std::string outFile = textOf(1, 1800), execCwd = textOf(2, 1800);
  Reply in;
  taskInfo task;
  taskInfo *taskPtr;
  fill(in.job, task, taskPtr);
  strcpy(in.bill.outFile, outFile.c_str());
  std::string execCwdCopy = execCwd;
  in.job.execCwd = execCwdCopy.data();
  const Bytes bytes = encodeRecord(xdr_jobInfoReply, &in.job, V);
  in.job = jobInfoReply{};
  Reply out;
  ASSERT_TRUE(decodeRecord(xdr_jobInfoReply, bytes, &out.job, V));
  EXPECT_EQ(out.bill.outFile, outFile);
  EXPECT_EQ(out.job.execCwd, execCwd);
  ASSERT_NE(out.job.arena, nullptr);
  EXPECT_EQ(out.job.arena->next, nullptr) << "the record took a second block";
}

// The job information service's submission: every text read back wherever the element's
// room lies (the execution hosts before it walk it across the head block's end), the
// working directory by its bound, and the texts after the submission beside it.
TEST(JobInfoEnt, SubmissionTextsReadBackWhereverTheirRoomLies) {
  for (size_t commandLen : {size_t(40), size_t(3000)}) {
    for (int nHosts = 36; nHosts <= 60; nHosts++) {
      SCOPED_TRACE(testing::Message() << "hosts " << nHosts << " command " << commandLen);
      RoomSample sample(nHosts, 25, 2, commandLen);
      std::vector<std::string> &t = sample.texts;
      const std::vector<std::string> &hostNames = sample.hostNames;
      std::vector<char *> &hosts = sample.hosts;
      jobInfoEnt j{};
      j.numExHosts = nHosts;
      j.exHosts = hosts.data();
      submit &s = j.submit;
      char **fields[] = {&s.queue,      &s.resReq,          &s.command,    &s.dependCond,
                         &s.jobName,    &s.inFile,          &s.outFile,    &s.errFile,
                         &s.preExecCmd, &s.hostSpec,        &s.chkpntDir,  &s.cwd,
                         &s.mailUser,   &s.projectName,     &s.loginShell, &s.userGroup,
                         &s.job_group,  &s.job_description, &s.app,        &s.elNotifyCmd,
                         &s.rerunExit,  &s.postExecCmd};
      constexpr int N_FIELDS = 22;
      for (int k = 0; k < N_FIELDS; k++) *fields[k] = t[size_t(k)].data();
      s.options = SUB_POST_EXEC;
      s.options2 = SUB2_JOB_DESC | SUB2_APP | SUB2_EL_NOTIFY_CMD | SUB2_RERUNEXIT;
      j.execHome = t[22].data();
      j.execCwd = t[23].data();
      j.allocation = t[24].data();
      const Bytes bytes = encodeRecord(xdr_jobInfoEnt, &j, V);
      ASSERT_FALSE(bytes.empty());
      jobInfoEnt out{};
      for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(decodeRecord(xdr_jobInfoEnt, bytes, &out, V));
        expectBlocksWithinTheirSize(out.arena);
        submit &o = out.submit;
        char **got[] = {&o.queue,      &o.resReq,          &o.command,    &o.dependCond,
                        &o.jobName,    &o.inFile,          &o.outFile,    &o.errFile,
                        &o.preExecCmd, &o.hostSpec,        &o.chkpntDir,  &o.cwd,
                        &o.mailUser,   &o.projectName,     &o.loginShell, &o.userGroup,
                        &o.job_group,  &o.job_description, &o.app,        &o.elNotifyCmd,
                        &o.rerunExit,  &o.postExecCmd};
        sample.expectFields(got);
        EXPECT_EQ(out.execHome, t[22]);
        EXPECT_EQ(out.execCwd, t[23]);
        EXPECT_EQ(out.allocation, t[24]);
        ASSERT_EQ(out.numExHosts, nHosts);
        for (int i = 0; i < nHosts; i++) ASSERT_EQ(out.exHosts[i], hostNames[size_t(i)]) << i;
      }
      releaseRecord(xdr_jobInfoEnt, &out);
    }
  }
}

} // namespace
