// Pending and suspending reason texts: the message tables, the merge of a job's reason
// table over its hosts and the suspending reason bits in their order.
#include "lib.h"
#include "testenv.h"
#include "vnsched.h"

#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Checks the reason texts by exact comparison, blanks included, since callers see them as they
// are. Table entries are built by packing a host number above the 16 bits of a reason, and two
// small fixtures supply host names and load index names in the pointer form the library takes. The
// cases go from the plain message tables through the merge over hosts to the suspending bits, and
// end with the debug log lines.
int onHost(int reason, int host) {
  return reason | (host << 16);
}

// Keeps the strings, the pointers to them and the head together. The head points into this object,
// so the object has to outlive each call that is given &h.head.
struct HostHead {
  std::vector<std::string> names;
  std::vector<char *> ptrs;
  jobInfoHead head{};
  explicit HostHead(std::vector<std::string> n) : names(std::move(n)) {
    // Pointers are taken only after names has its final content, because a later change to the
    // vector could move the strings.
    for (auto &s : names) ptrs.push_back(s.data());
    head.numHosts = (int)ptrs.size();
    head.hostNames = ptrs.data();
  }
};

// The count n includes the 11 built-in indices: IndexNames(13) leaves idx11 and idx12 as the
// external ones.
struct IndexNames {
  std::vector<std::string> names;
  std::vector<char *> ptrs;
  loadIndexLog log{};
  explicit IndexNames(int n) {
    for (int i = 0; i < n; i++) names.push_back("idx" + std::to_string(i));
    // A second loop on purpose: push_back in the first may reallocate and move strings whose
    // addresses were already taken.
    for (auto &s : names) ptrs.push_back(s.data());
    log.nIdx = n;
    log.name = ptrs.data();
  }
};

TEST(PendingMessageTable, HoldsNinetyTwoRowsEndedByNullAndExactTexts) {
  int rows = 0;
  while (pendMsg[rows].message) rows++;
  EXPECT_EQ(rows, 92);
  // Fixed positions catch a moved row, which look-ups by number alone would not notice.
  EXPECT_EQ(pendMsg[20].number, 301);
  EXPECT_EQ(pendMsg[23].number, 314) << "314 stands before 304 in the table";
  EXPECT_EQ(pendMsg[91].number, 41);
  // Numbers 2001, 2301 and 2601 are looked up in the table directly here and give its own texts,
  // while vnPendReason turns the same numbers into load index texts. The last three cases have no
  // text: 16 is a gap, 0 belongs to the closing row and 9999 is above every number.
  struct Case {
    int number;
    const char *text;
  } cases[] = {
      {1, "New job is waiting for scheduling"},
      {15, "Event is rejected by eeventd due to syntax error"},
      {43, "Limited by the specified app job dispatch rate"},
      {611, "Host exausted mapped user accounts"},
      {610, "The job was stopped by ZEL admin or root while in stopped state"},
      {1008, "Can't run jobs submitted by root"},
      {1316, "VNLS is unreachable now"},
      {1324, "User group's per-CPU job slot limit reached"},
      {2001, "Load threshold reached"},
      {2301, "Queue's requirements for resource reservation not satisfied"},
      {2601, "Job's requirements for resource reservation not satisfied"},
      {1608, "Slave batch server failed to accept job"},
      {23, "The job has been requeued"},
      {16, ""},
      {0, ""},
      {9999, ""},
  };
  for (const Case &c : cases) EXPECT_STREQ(getMsg(pendMsg, c.number), c.text) << c.number;
}

TEST(LoadThresholdTexts, KeepTrailingBlanksAndNameExternalIndicesOnlyInRange) {
  // Thirteen indices make 12 the last valid one, so the case with 13 checks the upper bound itself
  // and -1 the lower side.
  IndexNames ld(13);
  struct Case {
    int resource, form;
    loadIndexLog *ld;
    const char *text;
  } cases[] = {
      {0, 2001, nullptr, "The 15s effective CPU queue length (r15s) is beyond threshold"},
      {2, 2301, nullptr, "Queue 15 min run queue length (r15m) requirement is not satisfied "},
      {3, 2301, nullptr, "Queue CPU utilization (ut) requirement is not satisfied "},
      {3, 2601, nullptr, "Job CPU utilization (ut) requirement is not satisfied"},
      {6, 2001, nullptr, "Host uptime is too long (up)"},
      {10, 2601, nullptr, "Job memory (mem) requirement is not satisfied"},
      {11, 2001, &ld.log, "External load index (idx11) is beyond threshold"},
      {12, 2301, &ld.log, "Queue requirements for needed resource (idx12) is not satisfied"},
      {12, 2601, &ld.log, "Job's requirements for needed resource (idx12) is not satisfied"},
      {13, 2001, &ld.log, "External load index is beyond threshold"},
      {11, 2601, nullptr, "External load index is beyond threshold"},
      {-1, 2001, &ld.log, "External load index is beyond threshold"},
  };
  // Each text is compared before the next look-up, as all of them come back in the same buffer.
  for (const Case &c : cases) {
    char *text = nullptr;
    getMsgByRes(c.resource, c.form, &text, c.ld);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text) << c.resource << " form " << c.form;
  }
}

TEST(GlobalReasons, CoverTheWholeJobRangesOnly) {
  // Takes both ends of the ranges, together with the single numbers 41, 43 and 310.
  for (int r : {1, 5, 13, 38, 41, 43, 301, 305, 310, 315, 318, 610})
    EXPECT_EQ(isGlobalReason(r), 1) << r;
  // Neighbours just outside the ranges, such as 12 before 13, 39 after 38, 314 before 315 and 611
  // after 610.
  for (int r : {6, 12, 39, 40, 42, 306, 311, 314, 611, 1303, 2001})
    EXPECT_EQ(isGlobalReason(r), 0) << r;
}

TEST(PendReason, MergesHostsByNameInOrderOfFirstAppearance) {
  HostHead h({"A", "B", "C"});
  // Two entries share reason 1303 on hosts 1 and 3, and a plain 1 is a job-wide reason with host
  // number 0. The result is therefore two lines, the first with A and C, the second without a
  // host.
  int tb[] = {onHost(1303, 1), onHost(1303, 3), 1};
  EXPECT_STREQ(vnPendReason(3, tb, &h.head, nullptr),
               " Not enough job slot(s): A, C;\n New job is waiting for scheduling;\n");
  // The second entry is the one the merge sets to 0 in its copy, so it shows whether the caller's
  // table was touched.
  EXPECT_EQ(tb[1], onHost(1303, 3)) << "the caller's table is not cleared";
}

TEST(PendReason, CountsHostsWithoutAHeadOrWithoutNames) {
  int tb[] = {onHost(1303, 1), onHost(1303, 3), 1};
  const char *expect = " Not enough job slot(s): 2 hosts;\n New job is waiting for scheduling;\n";
  EXPECT_STREQ(vnPendReason(3, tb, nullptr, nullptr), expect);
  // Says there are three hosts but has a null name list, which must lead to counting just as a
  // null head does.
  jobInfoHead noNames{};
  noNames.numHosts = 3;
  EXPECT_STREQ(vnPendReason(3, tb, &noNames, nullptr), expect);
  // A single entry takes the singular "1 host".
  int one[] = {onHost(1302, 2)};
  EXPECT_STREQ(vnPendReason(1, one, nullptr, nullptr), " Host is locked: 1 host;\n");
}

TEST(PendReason, LoadReasonsUseTheirFormAndUnknownReasonsAnEmptyText) {
  // 2005 - 2001 = 4, the paging rate row in its host form.
  int load[] = {onHost(2005, 1), onHost(2005, 2)};
  EXPECT_STREQ(vnPendReason(2, load, nullptr, nullptr),
               " The paging rate (pg) is beyond threshold: 2 hosts;\n");
  // 2304 - 2301 = 3 picks the queue's CPU utilization text, whose trailing blank shows up before
  // the colon. 2612 - 2601 = 11 is the first external index, named by the twelfth entry of ld.
  int queueJob[] = {onHost(2304, 1), onHost(2612, 1)};
  IndexNames ld(12);
  EXPECT_STREQ(vnPendReason(2, queueJob, nullptr, &ld.log),
               " Queue CPU utilization (ut) requirement is not satisfied : 1 host;\n"
               " Job's requirements for needed resource (idx11) is not satisfied: 1 host;\n");
  // Reason 318 is job-wide, so host B is left out although the head could name it.
  int limit[] = {onHost(318, 2)};
  HostHead h({"A", "B"});
  EXPECT_STREQ(vnPendReason(1, limit, &h.head, nullptr),
               " Not allowed due to non-host related resource limit;\n");
  // Reason 1399 has no row in the table. Its text is empty, but the line and its host are still
  // printed.
  int unknown[] = {onHost(1399, 2)};
  EXPECT_STREQ(vnPendReason(1, unknown, &h.head, nullptr), " : B;\n");
}

TEST(PendReason, HostNumbersBeyondTheHeadAreNotReadPastTheList) {
  HostHead h({"A"});
  // Host numbers 0 and 1 both name A, and the entries are not made unique, so A appears twice.
  // Number 7 lies beyond the one name, and -2 keeps its sign through packing and unpacking.
  int tb[] = {onHost(1303, 0), onHost(1303, 1), onHost(1303, 7), onHost(1303, -2)};
  EXPECT_STREQ(vnPendReason(4, tb, &h.head, nullptr),
               " Not enough job slot(s): A, A, unknown host 7, unknown host -2;\n");
}

TEST(PendReason, ManyHostsFitWholeInTheText) {
  std::vector<std::string> names;
  for (int i = 0; i < 3000; i++) names.push_back("host" + std::to_string(i) + ".example.invalid");
  HostHead h(names);
  std::vector<int> tb;
  // Host numbers start at 1, so number 3000 names host2999, the last one.
  for (int i = 1; i <= 3000; i++) tb.push_back(onHost(1303, i));
  std::string text = vnPendReason((int)tb.size(), tb.data(), &h.head, nullptr);
  // The closing piece is 28 characters long: 2 for the comma and blank, 24 for the name, 2 for the
  // semicolon and newline. Finding it at the very end shows that the list was not cut.
  EXPECT_EQ(text.rfind(", host2999.example.invalid;\n"), text.size() - 28);
  // Makes sure the list is longer than the 16 KB reserved when there is no head, so the case does
  // test a long text.
  EXPECT_GT(text.size(), 16u * 1024);
}

TEST(PendReason, EmptyTableOrNullReportsBadArgument) {
  int tb[] = {1};
  // Reset before each call, so the code checked afterwards was set by that call and not left over
  // from an earlier one.
  vnserrno = 0;
  EXPECT_STREQ(vnPendReason(0, tb, nullptr, nullptr),
               "System is unable to set pending reason for job;\n");
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
  vnserrno = 0;
  EXPECT_STREQ(vnPendReason(1, nullptr, nullptr, nullptr),
               "System is unable to set pending reason for job;\n");
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
}

TEST(SuspReason, FirstBitInOrderWinsAndLoadDetailKeepsItsBlanks) {
  // Fourteen indices make index 12 a named one; the same index with a null log gets the general
  // text.
  IndexNames ld(14);
  // Most rows set two bits to pin the order, such as 0x40 with 0x20000, where load comes before
  // limits. A limit suspension with subreason 0x1 or 0 matches no limit and must give an empty
  // text, not the one left by the row before.
  struct Case {
    int reasons, subreasons;
    loadIndexLog *ld;
    const char *text;
  } cases[] = {
      {0x2 | 0x40, 3, nullptr, " The job was suspended by user;\n"},
      {0x4000 | 0x8, 0, nullptr, " The job was suspended by ZEL administrator or root;\n"},
      {0x8 | 0x20, 0, nullptr, " The run windows of the queue are closed;\n"},
      {0x80000 | 0x1, 0, nullptr, " The execution host is locked by master VNLS now;\n"},
      {0x1 | 0x200, 0, nullptr, " Waiting for re-scheduling after being resumed by user;\n"},
      {0x400, 0, nullptr, " RESUME_COND is false with current host load;\n"},
      {0x800 | 0x40, 0, nullptr,
       " Job was suspended due to paging rate (pg) and the host is not idle yet\n"},
      {0x2000, 0, nullptr, " Load information on execution host(s) is unavailable\n"},
      {0x40, 3, nullptr, " Host load exceeded threshold:  1-minute CPU utilization (ut)\n"},
      {0x40, 10, nullptr, " Host load exceeded threshold:  Available memory (mem)\n"},
      {0x40, 12, nullptr,
       " Host load exceeded threshold:   External load index is beyond threshold\n"},
      {0x40, 12, &ld.log,
       " Host load exceeded threshold:   External load index (idx12) is beyond threshold\n"},
      {0x40 | 0x20000, 0, nullptr,
       " Host load exceeded threshold:  15-second CPU run queue length (r15s)\n"},
      {0x20000, 0x800 | 0x1000, nullptr, " CPULIMIT was reached;\n"},
      {0x20000, 0x400 | 0x100, nullptr, " RUNLIMIT was reached;\n"},
      {0x20000, 0x1, nullptr, ""},
      {0x80 | 0x20000, 0, nullptr, ""},
      {0x80, 0, nullptr, "Preempted by the scheduler;\n"},
      {0, 0, nullptr, " Unknown suspending reason code: 0\n"},
      {0x10000, 0, nullptr, " Unknown suspending reason code: 65536\n"},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(vnSuspReason(c.reasons, c.subreasons, c.ld), c.text)
        << std::hex << c.reasons << " " << c.subreasons;
}

TEST(ReasonDebugLog, NamesTheFunctionAndCountsUnderSchedulingClasses) {
  int saved = logclass;
  // One class of the three that reasonDebug accepts, without the other two.
  logclass = LC_EXEC;
  vnOpenLog("reasontest", nullptr, 1, "LOG_DEBUG2");
  std::string out;
  {
    vorntest::CaptureFd err;
    int tb[] = {onHost(1303, 1), onHost(1303, 2)};
    vnPendReason(2, tb, nullptr, nullptr);
    vnSuspReason(0x40, 3, nullptr);
    out = err.take();
  }
  // Restored before the checks, so later tests run with the log classes they had.
  logclass = saved;
  // The logged entries are the packed values: 65536 + 1303 = 66839 and 131072 + 1303 = 132375. The
  // suspending reasons are logged in hexadecimal, so 0x40 reads 40, while subreasons is decimal.
  for (const char *line :
       {"vnPendReason: numReasons=2", "vnPendReason: hostId=1, reason=1303 reasonTb[0]=66839",
        "vnPendReason: reasonJ=1303 reasonTb[j]=132375", "vnPendReason: j=1, hostIdJ=2",
        "vnSuspReason: reasons=40, subreasons=3"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

} // namespace
