// Tests of the remote task table, the matching of asynchronous replies and the filing of
// task messages, over socket pairs that stand for a server connection.
#include "lib.rexec.h"

#include "codectest.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using vorntest::Wire;

// Code under test reads from fd[0]; the test plays the peer by writing to fd[1]. The destructor
// closes whatever is not -1, so a test that closes an end itself must also set it to -1, or the
// descriptor is closed twice.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd)); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // Nothing reads while the test writes, so records have to fit in the socket buffer. A failed
  // ASSERT leaves only this function, not the calling test.
  void send(const Wire &w) { ASSERT_EQ(ssize_t(w.b.size()), write(fd[1], w.b.data(), w.b.size())); }
};

// The first word carries the reference in its upper half and the operation in its lower half. The
// cast to uint16_t keeps a negative operation from spreading its sign bits over the reference.
Wire header(uint16_t ref, int16_t op, uint32_t len, uint16_t reserved = 0) {
  Wire w;
  w.u(uint32_t(ref) << 16 | uint16_t(op)).u(len).u(10260u << 16 | reserved).u(0);
  return w;
}

// The task table and requestQ outlive a single test. The table is emptied before and after each
// one, but the queue is created once and kept, so a test that appends a request must see it taken
// out again.
class TaskTable : public ::testing::Test {
protected:
  void SetUp() override {
    tidReset_();
    if (!requestQ) {
      ASSERT_EQ(0, lsQueueInit_(&requestQ, lsReqCmp_, nullptr));
    }
  }
  void TearDown() override { tidReset_(); }
};

TEST_F(TaskTable, ReferencesOfTasksWithMessagesOutliveTheFirstRemoval) {
  ASSERT_EQ(0, tid_register(3, 10, 0, "hosta", true));
  ASSERT_EQ(0, tid_register(26, 10, 0, "hosta", false)); // same bucket as 3
  ASSERT_EQ(0, tid_register(4, 11, htons(5000), "hostb", false));
  EXPECT_EQ(htons(5000), tid_find(4)->taskPort);
  EXPECT_STREQ("hosta", tid_find(3)->host);
  // Task 26 was registered without messages and holds one reference, so one removal deletes it.
  // Task 3 shares its bucket and must stay reachable.
  EXPECT_EQ(0, tid_remove(26));
  EXPECT_EQ(nullptr, tidFindIgnoreConn_(26));
  EXPECT_EQ(VNE_NO_SUCH_CHILD, vnerrno);
  EXPECT_EQ(0, tid_remove(3));
  EXPECT_NE(nullptr, tid_find(3)) << "a task with messages holds two references";
  EXPECT_EQ(0, tid_remove(3));
  EXPECT_EQ(nullptr, tid_find(3));
  EXPECT_EQ(-1, tid_remove(3));
}

TEST_F(TaskTable, LostConnectionHidesTasksFromFindButNotFromIgnoreConn) {
  ASSERT_EQ(0, tid_register(1, 10, 0, "hosta", true));
  ASSERT_EQ(0, tid_register(2, 10, 0, "hosta", false));
  ASSERT_EQ(0, tid_register(3, 12, 0, "hostb", false));
  int n = 0;
  int *ids = nullptr;
  ASSERT_EQ(0, tidSameConnection_(10, &n, &ids));
  ASSERT_EQ(2, n);
  // The order of the ids is left open: 1 + 2 gives 3 either way round.
  EXPECT_EQ(3, ids[0] + ids[1]);
  free(ids);
  tid_lostconnection(10);
  EXPECT_EQ(nullptr, tid_find(1));
  EXPECT_EQ(VNE_LOST, vnerrno);
  EXPECT_NE(nullptr, tidFindIgnoreConn_(2));
  EXPECT_NE(nullptr, tid_find(3));
  // The lost tasks stay in the table but no longer belong to connection 10, so the same query now
  // counts none.
  ASSERT_EQ(0, tidSameConnection_(10, &n, &ids));
  EXPECT_EQ(0, n);
  free(ids);
}

TEST_F(TaskTable, SequenceNumbersSkipZeroToNineAfterTheirTop) {
  requestSN = 65533;
  EXPECT_EQ(65533, nextRequestSN_());
  EXPECT_EQ(65534, nextRequestSN_());
  // 65534 is the last number before the wrap: 65535 and 0 to 9 are passed over and counting
  // resumes at 10.
  EXPECT_EQ(10, nextRequestSN_());
  EXPECT_EQ(11, nextRequestSN_());
  // The skip happens at the wrap, not on each call, so a counter set to 0 by hand does hand out 0.
  requestSN = 0;
  EXPECT_EQ(0, nextRequestSN_());
}

// Named codes have their own error or one above 10000; the unnamed 77 comes out as 10000 + 77. The
// result is also left in vnerrno.
TEST_F(TaskTable, ReplyCodesMapOntoBaseErrors) {
  struct Case {
    int code;
    int err;
  } cases[] = {{EXEE_OK, 0},        {EXEE_SIGCHLD, 10001},  {EXEE_INVALIDUSER, 29},
               {EXEE_PTYSLAVE, 37}, {EXEE_REUID, 10014},    {EXEE_INVCHILD, 43},
               {EXEE_DIRW, 55},     {EXEE_NOCLIENT, 10021}, {EXEE_EXE_PARENT, 87},
               {EXEE_FILE, 10024},  {EXEE_EXEC, 10029},     {77, 10077}};
  for (const Case &c : cases) {
    EXPECT_EQ(c.err, resRC2LSErr_(c.code)) << c.code;
    EXPECT_EQ(c.err, vnerrno) << c.code;
  }
}

TEST_F(TaskTable, RequestComparisonOrdersBySequenceNumber) {
  LS_REQUEST_T *req = lsReqHandCreate_(1, 300, 5, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, req);
  int key = 300;
  EXPECT_EQ(0, lsReqCmp_(&key, req, 0));
  key = 301;
  EXPECT_EQ(-1, lsReqCmp_(&key, req, 0));
  // The key comes first: a key above the request's number gives -1, one below gives 1. 44 is 300 -
  // 256, so a comparison of the low bytes alone would wrongly call them equal.
  key = 44;
  EXPECT_EQ(1, lsReqCmp_(&key, req, 0));
  EXPECT_FALSE(lsReqTest_(req));
  EXPECT_FALSE(lsReqTest_(nullptr));
  EXPECT_EQ(-1, lsReqWait_(nullptr, 0));
  lsReqFree_(req);
}

// The header is handed over directly, so only the four body bytes travel through the socket.
// Reference 700 in it selects the queued request.
TEST_F(TaskTable, AsyncReplyKeepsItsBodyWithoutAHandlerAndUnknownOnesAreProtocolErrors) {
  SocketPair sp;
  LS_REQUEST_T *req = lsReqHandCreate_(1, 700, sp.fd[0], nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(0, lsQueueDataAppend_(req, requestQ));
  sp.send(Wire().u(42));
  VNHeader hdr{700, EXEE_OK, 4, 10260, 0, 0};
  ASSERT_EQ(0, ackAsyncReturnCode_(sp.fd[0], &hdr));
  EXPECT_TRUE(lsReqTest_(req));
  ASSERT_EQ(4, req->replyBufLen);
  // The word arrives with its high byte first, so 42 sits in the last of the four bytes.
  EXPECT_EQ(42, static_cast<unsigned char *>(req->replyBuf)[3]);
  EXPECT_EQ(0, lsReqWait_(req, 0)) << "already completed";
  lsReqFree_(req);
  // No second body was sent: the error comes from the lookup of 700, which finds no request any
  // more.
  EXPECT_EQ(-1, ackAsyncReturnCode_(sp.fd[0], &hdr)) << "taken out of the queue";
  EXPECT_EQ(VNE_EXE_PROTOCOL, vnerrno);
}

TEST_F(TaskTable, FilingDataEndOfFileAndIoErrorRecords) {
  SocketPair sp;
  ASSERT_EQ(0, tid_register(5, sp.fd[0], 0, "hosta", true));
  ASSERT_EQ(0, tid_register(6, sp.fd[0], 0, "hosta", false));
  // A message for a task without a queue is read and dropped: the next one is in place.
  // Bodies travel as they are, without padding.
  sp.send(header(6, EXE_NONEXE, 3, 6).raw({'x', 'y', 'z'}));
  sp.send(header(5, EXE_NONEXE, 2, 5).raw({'h', 'i'}));
  // A record of length zero marks the end of task 5's messages.
  sp.send(header(5, EXE_NONEXE, 0, 0));
  VNHeader hdr;
  // A reply with reference 20 ends the read, as the awaited one would.
  sp.send(header(20, EXEE_OK, 0));
  ASSERT_EQ(0, expectReturnCode_(sp.fd[0], 20, &hdr));
  int len = -1;
  ASSERT_EQ(1, lsMsgRdy_(5, &len));
  EXPECT_EQ(2, len);
  EXPECT_EQ(0, lsMsgRdy_(6, &len));
  // With no connection and no header there is nothing to read; the record goes into the queue of
  // task 5, behind the end already filed there.
  ASSERT_EQ(0, enqueueTaskMsg_(-1, 5, nullptr));
  char buf[8];
  // The reads follow filing order: two bytes of data, then 0 for the end, then -1, because the end
  // closes the task's messages whatever was filed after it.
  EXPECT_EQ(2, lsMsgRcv_(5, buf, sizeof buf, 0));
  EXPECT_EQ(0, lsMsgRcv_(5, buf, sizeof buf, 0));
  EXPECT_EQ(-1, lsMsgRcv_(5, buf, sizeof buf, 0)) << "nothing after the end";
  EXPECT_EQ(VNE_NO_SUCH_CHILD, vnerrno);
  EXPECT_EQ(-1, lsMsgRcv_(6, buf, sizeof buf, 0)) << "a task without messages";
  EXPECT_EQ(-1, lsMsgRdy_(99, &len));
}

// Records a peer files after the end of a task's messages are not the task's: the failed
// read drops them, so that a loop reading while a message is ready comes to an end.
TEST_F(TaskTable, WhatFollowsTheEndIsDroppedSoTheReadLoopEnds) {
  SocketPair sp;
  ASSERT_EQ(0, tid_register(5, sp.fd[0], 0, "hosta", true));
  sp.send(header(5, EXE_NONEXE, 0, 0));
  sp.send(header(5, EXE_NONEXE, 2, 5).raw({'h', 'i'}));
  sp.send(header(5, EXE_NONEXE, 0, 0));
  sp.send(header(20, EXEE_OK, 0));
  VNHeader hdr;
  ASSERT_EQ(0, expectReturnCode_(sp.fd[0], 20, &hdr));
  char buf[8];
  // The limit of 8 protects results and turns a loop that would not end into a failed count below.
  int len, reads = 0, results[8];
  while (lsMsgRdy_(5, &len) == 1 && reads < 8) results[reads++] = lsMsgRcv_(5, buf, sizeof buf, 0);
  ASSERT_EQ(2, reads);
  EXPECT_EQ(0, results[0]);
  // The "hi" filed after the end is not delivered: this read fails instead of returning 2, and it
  // also clears the queue.
  EXPECT_EQ(-1, results[1]);
  EXPECT_EQ(VNE_NO_SUCH_CHILD, vnerrno);
  EXPECT_EQ(0, lsMsgRdy_(5, &len));
}

TEST_F(TaskTable, TruncatedMessageBodyIsAnIoError) {
  SocketPair sp;
  ASSERT_EQ(0, tid_register(5, sp.fd[0], 0, "hosta", true));
  // The header announces 100 bytes but only 4 follow. Closing the peer's end then makes the reader
  // meet end of file inside the body instead of waiting for the rest.
  sp.send(header(5, EXE_NONEXE, 100, 5).raw({'a', 'b', 'c', 'd'}));
  close(sp.fd[1]);
  sp.fd[1] = -1;
  VNHeader hdr;
  EXPECT_EQ(-1, expectReturnCode_(sp.fd[0], 20, &hdr));
  EXPECT_EQ(VNE_MSG_IO, vnerrno);
  // The partial body was not filed as a message. The length pointer may be null when only
  // readiness matters.
  EXPECT_EQ(0, lsMsgRdy_(5, nullptr));
}

} // namespace
