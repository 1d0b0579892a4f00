// Tests of the start and allocation events: the version gates of "JSTART", its unsigned
// lists, elastic slot ranges and placement, acceptance flags and reduce requests.
#include "libs.events_testlib.h"

#include "lib.h"
#include "testenv.h"

#include <cstring>
#include <string>

using namespace evtest;

namespace {

// The fields from the event time up to idx: job 101 on the two hosts hA and hB, with jFlags 0 and
// idx 3. Each test supplies only what follows, which is where the version gates begin.
const char startHead[] = " 1700000000 101 2 4000 4000 1.0 2 \"hA\" \"hB\" \"pre\" \"post\" 0 3";

std::string startLine(const char *version, const char *tail) {
  return std::string("\"JSTART\" \"") + version + "\"" + startHead + tail + "\n";
}

// The line carries one more text after the user group, which version 79 must ignore. The list
// arrays stay null, yet numa_ids is allocated and preset.
TEST(JobStart, Version79HasNoEffectiveRequirementsOrLists) {
  eventRec *rec = readOne(startLine("79", " \"ug\" \"mapped-is-not-read\""));
  ASSERT_NE(rec, nullptr) << vnserrno;
  const jobStartLog &s = rec->eventLog.jobStartLog;
  EXPECT_EQ(s.numExHosts, 2);
  EXPECT_STREQ(s.execHosts[1], "hB");
  EXPECT_STREQ(s.userGroup, "ug");
  EXPECT_EQ(s.nEffectRes, 0);
  EXPECT_EQ(s.effectRes, nullptr);
  EXPECT_EQ(s.execHostsERIdx, nullptr);
  EXPECT_EQ(s.ports, nullptr);
  EXPECT_EQ(s.assignedRes, nullptr);
  // mappedUser is empty and not null because evTextIf_ handles a closed gate, whereas assignedRes
  // above is null because its whole block is skipped.
  EXPECT_STREQ(s.mappedUser, "");
  ASSERT_NE(s.numa_ids, nullptr);
  EXPECT_EQ(s.numa_ids[0], 255);
  EXPECT_EQ(s.numa_ids[1], 255);
}

// A line that ends right after idx must be accepted below the user group gate.
TEST(JobStart, Version29HasNoUserGroup) {
  eventRec *rec = readOne(startLine("29", ""));
  ASSERT_NE(rec, nullptr) << vnserrno;
  EXPECT_STREQ(rec->eventLog.jobStartLog.userGroup, "");
}

// The versions form pairs around two gates: 9212 and 9213 for the mapped user, 10259 and 10260 for
// the NUMA ids. The 10259 line does carry the ids 1 0, so 255 shows that they were ignored.
TEST(JobStart, GatesOfMappedUserAndNumaIds) {
  struct Case {
    const char *version;
    const char *mapped;
    int numa0, numa1;
  } cases[] = {{"9212", "", 255, 255},
               {"9213", "mu", 255, 255},
               {"10259", "mu", 255, 255},
               {"10260", "mu", 1, 0}};
  for (const Case &c : cases) {
    const char *tail = strcmp(c.version, "9212") == 0
                           ? " \"ug\" 1 \"r1\" 0 0 6001 6002 \"ar\""
                           : " \"ug\" 1 \"r1\" 0 0 6001 6002 \"ar\" \"mu\" 1 0";
    eventRec *rec = readOne(startLine(c.version, tail));
    ASSERT_NE(rec, nullptr) << c.version << " " << vnserrno;
    const jobStartLog &s = rec->eventLog.jobStartLog;
    EXPECT_STREQ(s.mappedUser, c.mapped) << c.version;
    EXPECT_EQ(s.numa_ids[0], c.numa0) << c.version;
    EXPECT_EQ(s.numa_ids[1], c.numa1) << c.version;
    // The port and the assigned text come after the index list, so they also prove that the reader
    // kept its place in the line.
    EXPECT_EQ(s.ports[1], 6002) << c.version;
    EXPECT_STREQ(s.assignedRes, "ar") << c.version;
  }
}

// The index list takes 4, stops at -1 and leaves the second index at 0. The line as a whole is
// still accepted.
TEST(JobStart, NegativeIndexEndsTheIndexList) {
  eventRec *rec = readOne(startLine("10260", " \"ug\" 0 4 -1 7 8 \"ar\" \"mu\" 0 0"));
  ASSERT_NE(rec, nullptr) << vnserrno;
  const jobStartLog &s = rec->eventLog.jobStartLog;
  EXPECT_EQ(s.execHostsERIdx[0], 4);
  EXPECT_EQ(s.execHostsERIdx[1], 0);
}

TEST(JobStart, ZeroExecutionHostsIsRefusedAndLogged) {
  // The refusal has two effects to check, the format error and a log message that names job 101,
  // so the capture is set up before the line is read.
  vorntest::CaptureFd err;
  vnOpenLog("evtest", nullptr, 1, "LOG_ERR");
  eventRec *rec = readOne("\"JSTART\" \"10260\" 1 101 2 4000 4000 1.0 0 \"p\" \"q\" 0 0\n");
  std::string logged = err.take();
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
  EXPECT_NE(logged.find("The number of execution hosts is zero for job <101>"), std::string::npos)
      << logged;
}

// The trailing 77 is ignored at version 32 and taken at 33. At 33 a line without it is refused.
TEST(JobStartAccept, FlagsAreReadFromVersion33) {
  eventRec *rec = readOne("\"JSTART_ACPT\" \"32\" 1 101 4000 4000 3 77\n");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->eventLog.jobStartAcceptLog.jflags, 0);
  rec = readOne("\"JSTART_ACPT\" \"33\" 1 101 4000 4000 3 77\n");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->eventLog.jobStartAcceptLog.jflags, 77);
  EXPECT_EQ(readOne("\"JSTART_ACPT\" \"33\" 1 101 4000 4000 3\n"), nullptr);
}

// The eight numbers form four pairs, so the last range is 7 to 8. The refused lines have a count
// of 0, and two ranges with only three numbers.
TEST(ElasticJob, AllSlotRangesAreRead) {
  eventRec *rec = readOne("\"ELJOB_NEW\" \"10260\" 1 101 0 4 1 2 3 4 5 6 7 8\n");
  ASSERT_NE(rec, nullptr);
  const elJobNewLog &e = rec->eventLog.elJobNewLog;
  ASSERT_EQ(e.numResReqs, 4);
  EXPECT_EQ(e.minSlots[3], 7);
  EXPECT_EQ(e.maxSlots[3], 8);
  for (const char *bad :
       {"\"ELJOB_NEW\" \"10260\" 1 101 0 0\n", "\"ELJOB_NEW\" \"10260\" 1 101 0 2 1 2 3\n"}) {
    EXPECT_EQ(readOne(bad), nullptr) << bad;
    EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
  }
}

// After the hosts come 0 requirements, the indexes -1 2 and the ports 70000 5. Version 10259 lies
// just below the NUMA gate, so the trailing 1 1 must not reach numa_ids.
TEST(ElasticJob, SchedListsAreSignedAndNumaGated) {
  eventRec *rec =
      readOne("\"ELJOB_SCHED\" \"10259\" 1 101 0 2 \"a\" \"b\" 0 -1 2 70000 5 \"ar\" 1 1\n");
  ASSERT_NE(rec, nullptr) << vnserrno;
  const elJobSchedLog &e = rec->eventLog.elJobSchedLog;
  EXPECT_EQ(e.execHostsERIdx[0], -1);
  EXPECT_EQ(e.ports[0], uint16_t(70000));
  EXPECT_EQ(e.numa_ids[0], 255);
  // An elastic placement without hosts is refused, as a job start is.
  EXPECT_EQ(readOne("\"ELJOB_SCHED\" \"10260\" 1 101 0 0 0 \"ar\"\n"), nullptr);
}

// With redTrail 3 the user name follows at once, with no section count between them.
TEST(JobReduce, TrailCarriesNoSectionsAndFormatsAsTrail) {
  eventRec *rec = readOne("\"JOB_REDUCE\" \"10260\" 1 101 0 3 \"alice\"\n");
  ASSERT_NE(rec, nullptr);
  const jobReduceLog &r = rec->eventLog.jobReduceLog;
  EXPECT_EQ(r.req->nRedSects, 0);
  EXPECT_STREQ(r.userName, "alice");
  EXPECT_STREQ(reduceReq2Str(r.req), "Trail: 3");
  EXPECT_STREQ(reduceReq2Str(nullptr), "");
}

// After redTrail 0 the line has 2 sections: 2 slots, 1 and 2, then 1 slot, 4. The section id is
// not on the line, so both print as 0.
TEST(JobReduce, SectionsFormatWithCommasAndSemicolon) {
  eventRec *rec = readOne("\"JOB_REDUCE\" \"10260\" 1 101 0 0 2 2 1 2 1 4 \"alice\"\n");
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(reduceReq2Str(rec->eventLog.jobReduceLog.req), "Sect 0:1,2;Sect 0:4");
}

TEST(JobReduce, SectionBeyondItsSlotsOrMissingUserFails) {
  std::string slots;
  for (int i = 0; i < 513; i++) slots += " 1";
  // The refused lines have, in order, more slots than a section holds, no user name after the
  // slots, a section of 0 slots, and a word where redTrail must be a number.
  for (std::string bad : {"\"JOB_REDUCE\" \"10260\" 1 101 0 0 1 513" + slots + " \"u\"\n",
                          std::string("\"JOB_REDUCE\" \"10260\" 1 101 0 0 1 2 1 2\n"),
                          std::string("\"JOB_REDUCE\" \"10260\" 1 101 0 0 1 0 \"u\"\n"),
                          std::string("\"JOB_REDUCE\" \"10260\" 1 101 0 x \"u\"\n")}) {
    EXPECT_EQ(readOne(bad), nullptr) << bad.substr(0, 60);
    EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
  }
}

TEST(JobReduce, LongTextIsCutAtItsStorage) {
  // Every slot prints as at least six digits, so the full text far exceeds the buffer. The
  // expected length is the buffer size less one byte for the terminator.
  static redSect sects[64];
  for (redSect &s : sects) {
    s.nSlots = VN_EV_MAX_SLOTS;
    for (int i = 0; i < VN_EV_MAX_SLOTS; i++) s.slot[i] = 100000 + i;
  }
  reduceReq req{0, 0, 64, sects};
  EXPECT_EQ(strlen(reduceReq2Str(&req)), 16383u);
}

// Sixty characters do not fit the name field, so it stays empty while resReq and the event itself
// are still read.
TEST(JobExpand, UserNameMustFit) {
  eventRec *rec =
      readOne("\"JOB_EXPAND\" \"10260\" 1 101 0 \"2*{mem>1}\" \"" + std::string(60, 'u') + "\"\n");
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->eventLog.jobExpandLog.resReq, "2*{mem>1}");
  EXPECT_STREQ(rec->eventLog.jobExpandLog.userName, "");
}

} // namespace
