// Tests of the event file walk: the switched-file list, the period walk, the job walk and
// its job filter, and the first event time of a file, over real event directories.
#include "libs.evwalk_testlib.h"

#include "lib.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace evwalktest;
using vorntest::TempDir;

namespace {

// Builds the request that vnOpenELog takes. The directory name is cut off if it is longer than
// eventDir, so the test directories must fit it.
eventLogFile period(const std::string &dir, time_t begin, time_t end) {
  eventLogFile f{};
  snprintf(f.eventDir, sizeof f.eventDir, "%s", dir.c_str());
  f.beginTime = begin;
  f.endTime = end;
  return f;
}

// The event times of a walk until it returns null.
std::vector<time_t> periodTimes(eventLogHandle *h, int *lineNum) {
  // vnGetELogRec returns null for a bad line as well as at the end, so this helper also stops at
  // the first bad line. A test with bad lines in its files needs a loop of its own that looks at
  // vnserrno.
  std::vector<time_t> times;
  while (eventRec *rec = vnGetELogRec(h, lineNum)) times.push_back(rec->eventTime);
  return times;
}

// An empty id list gives a job count of 0, which turns the job filter off, so every job event is
// returned.
std::vector<time_t> jobTimes(eventLogHandle *h, std::vector<int64_t> ids,
                             jobIdIndexS *index = nullptr) {
  std::vector<time_t> times;
  int lineNum = 0;
  while (eventRec *rec = vnGetNextJobEvent(h, &lineNum, int(ids.size()), ids.data(), index))
    times.push_back(rec->eventTime);
  // The job walk returns null for failures too; the error code proves that the loop ended at the
  // end of the walk and not at a bad line or an unopened file.
  EXPECT_EQ(vnserrno, VNSE_EOF);
  return times;
}

// Three switched files starting at 1000, 2000 and 3000 (file numbers 3, 2, 1) and the
// current file; each event's time says where it is (1001 is the first of file 3).
struct ThreeFiles {
  TempDir tmp;
  ThreeFiles() {
    writeSwitched(tmp.path(), 1000, 1000, cleanLine(1, 1001) + cleanLine(2, 1002));
    writeSwitched(tmp.path(), 2000, 2000, cleanLine(1, 2001) + schedStartLine(2002));
    writeSwitched(tmp.path(), 3000, 3000, cleanLine(3, 3001));
    // The event at 3500 lies before the offset that the current file's header names. Expected
    // lists therefore go from 3001 straight to 4001, and a 3500 in a result would mean that the
    // header was ignored.
    writeCurrent(tmp.path(), cleanLine(9, 3500), cleanLine(1, 4001) + cleanLine(2, 4002));
  }
  const std::string &dir() const { return tmp.path(); }
};

// ---- switched-file list ----------------------------------------------------------------------

TEST(SwitchedFiles, ListedNewestFirstBy64BitStampWithTrailingTextAndDuplicatesFolded) {
  // Three stamps survive: 3000000000, 200 and 100. "200x" and "200.bak" both list 200 and fold
  // into one. A sign after the prefix is refused because a digit must follow directly, and
  // "xvn.data.7" fails because the digits are looked for at the ninth character of the name, which
  // is a dot there. Stamp 0 is dropped as not positive.
  TempDir tmp;
  for (const char *name :
       {"vn.data.100", "vn.data.3000000000", "vn.data.200x", "vn.data.200.bak", "vn.data.",
        "vn.data.0", "vn.data.-5", "vn.data.+7", "xvn.data.7", "vn.data", "other"})
    writeFile(tmp.path() + "/" + name, "#1\n");
  const char *dir = tmp.path().c_str();
  // A 32-bit difference of 3000000000 and 100 is negative and would sort them backwards.
  EXPECT_EQ(getEventFileByIndex(dir, 1), 3000000000L);
  EXPECT_EQ(getEventFileByIndex(dir, 2), 200);
  EXPECT_EQ(getEventFileByIndex(dir, 3), 100);
  // A number inside the table but past the end of the list gives 0, unlike the -1 for a number
  // that can't be valid.
  EXPECT_EQ(getEventFileByIndex(dir, 4), 0);
}

TEST(SwitchedFiles, NumbersOutsideTheTableAndBadDirectoriesGiveMinusOne) {
  TempDir tmp;
  writeFile(tmp.path() + "/vn.data.5", "#5\n");
  // File numbers run from 1 to 10240; 0 stands for the current file, which the list doesn't hold,
  // so it gives -1 here. With one file listed, 10240 is still a valid number and gives 0.
  const struct {
    const char *dir;
    int num;
    time_t want;
  } cases[] = {
      {tmp.path().c_str(), 0, -1},       {tmp.path().c_str(), 10241, -1},
      {tmp.path().c_str(), -3, -1},      {nullptr, 1, -1},
      {"/nonexistent.invalid/x", 1, -1}, {tmp.path().c_str(), 10240, 0},
      {tmp.path().c_str(), 1, 5},
  };
  for (const auto &c : cases)
    EXPECT_EQ(getEventFileByIndex(c.dir, c.num), c.want)
        << (c.dir ? c.dir : "null") << " " << c.num;
}

TEST(SwitchedFiles, EachDirectoryKeepsItsOwnList) {
  TempDir a, b;
  writeFile(a.path() + "/vn.data.11", "#11\n");
  writeFile(b.path() + "/vn.data.22", "#22\n");
  writeFile(b.path() + "/vn.data.21", "#21\n");
  // Lists are kept under the directory name. The last lookup goes back to the first directory
  // after the second was listed, and would give 21 if they shared one list.
  EXPECT_EQ(getEventFileByIndex(a.path().c_str(), 1), 11);
  EXPECT_EQ(getEventFileByIndex(b.path().c_str(), 1), 22);
  EXPECT_EQ(getEventFileByIndex(b.path().c_str(), 2), 21);
  EXPECT_EQ(getEventFileByIndex(a.path().c_str(), 2), 0);
}

TEST(SwitchedFiles, FilesSwitchedAfterTheListingAreSeenOnlyAfterARescan) {
  TempDir tmp;
  writeFile(tmp.path() + "/vn.data.10", "#10\n");
  EXPECT_EQ(getEventFileByIndex(tmp.path().c_str(), 1), 10);
  writeFile(tmp.path() + "/vn.data.20", "#20\n");
  // A list that isn't empty is reused without reading the directory again, so number 1 still means
  // stamp 10. This keeps file numbers steady during a walk; sortEventFiles renumbers them.
  EXPECT_EQ(getEventFileByIndex(tmp.path().c_str(), 1), 10);
  ASSERT_EQ(sortEventFiles(tmp.path().c_str()), 0);
  EXPECT_EQ(getEventFileByIndex(tmp.path().c_str(), 1), 20);
  EXPECT_EQ(sortEventFiles("/nonexistent.invalid"), -1);
}

TEST(SwitchedFiles, ADirectoryWithMoreThanTheTableKeepsTheNewest) {
  TempDir tmp;
  for (int i = 1; i <= VN_MAX_EVENT_FILES + 5; i++)
    writeFile(tmp.path() + "/vn.data." + std::to_string(i), "");
  const char *dir = tmp.path().c_str();
  EXPECT_EQ(getEventFileByIndex(dir, 1), VN_MAX_EVENT_FILES + 5);
  // The names are 1 to 10245. Sorted newest first and cut to 10240 entries, the list drops 5 to 1,
  // so its last entry is 10245 - 10239 = 6.
  EXPECT_EQ(getEventFileByIndex(dir, VN_MAX_EVENT_FILES), 6);
}

// ---- period walk ---------------------------------------------------------------------------

TEST(PeriodWalk, WithoutSwitchedFilesReadsTheCurrentFileFromItsHeaderOffset) {
  TempDir tmp;
  writeCurrent(tmp.path(), cleanLine(1, 10) + cleanLine(2, 11), cleanLine(3, 12));
  eventLogFile f = period(tmp.path(), 0, 100);
  int lineNum = 0;
  eventLogHandle *h = vnOpenELog(&f, &lineNum);
  ASSERT_NE(h, nullptr);
  // With no switched file the scan ends at number 1 with both first and last file 0. Equal numbers
  // are stored as last file -1, meaning that there is no further file to go to.
  EXPECT_EQ(h->curOpenFile, 0);
  EXPECT_EQ(h->lastOpenFile, -1);
  // The header line and the two lines passed over.
  EXPECT_EQ(lineNum, 3);
  EXPECT_EQ(periodTimes(h, &lineNum), (std::vector<time_t>{12}));
  EXPECT_EQ(vnserrno, VNSE_EOF);
  vnCloseELog(h);
}

TEST(PeriodWalk, CurrentFileWithoutHeaderIsReadFromItsStart) {
  TempDir tmp;
  writeFile(tmp.path() + "/vn.data", cleanLine(1, 10) + cleanLine(2, 11));
  eventLogFile f = period(tmp.path(), 0, 100);
  int lineNum = 0;
  eventLogHandle *h = vnOpenELog(&f, &lineNum);
  ASSERT_NE(h, nullptr);
  // The header scan has already consumed input when it fails, and the seek back to offset 0
  // restores it. Without that seek the event at 10 would be damaged or lost.
  EXPECT_EQ(periodTimes(h, &lineNum), (std::vector<time_t>{10, 11}));
}

// One period with the file numbers that the open must choose and the event times that the walk
// must return. Numbers count back in time: 0 is the current file and 3 the oldest, so a walk goes
// from cur down to last.
struct PeriodCase {
  const char *name;
  time_t begin, end;
  int cur, last;
  std::vector<time_t> times;
};

// The period picks whole files, not single events, so times outside it are expected. For 2500 to
// 2600, file 1 starts at 3000, after the end; file 2 starts at 2000, before the end, which sets
// last to 1, and before the begin, which sets cur to 2. The walk then returns 2001, before the
// period, and 3001, after it.
const PeriodCase periodCases[] = {
    // Older than every file: from the oldest switched file to the current one.
    {"BeginOlderThanAll", 0, 99999, 3, 0, {1001, 1002, 2001, 2002, 3001, 4001, 4002}},
    // In file 2 and ending before file 1 starts: file 1 is the last file read.
    {"InsideFileTwo", 2500, 2600, 2, 1, {2001, 2002, 3001}},
    {"FromFileTwoToTheCurrentFile", 2500, 99999, 2, 0, {2001, 2002, 3001, 4001, 4002}},
    {"NewerThanAllSwitchedFiles", 3500, 99999, 1, 0, {3001, 4001, 4002}},
};

class PeriodWalkCases : public testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodWalkCases, ReadsExactlyTheFilesOfThePeriodOldestFirst) {
  const PeriodCase &c = GetParam();
  ThreeFiles files;
  eventLogFile f = period(files.dir(), c.begin, c.end);
  int lineNum = 0;
  eventLogHandle *h = vnOpenELog(&f, &lineNum);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->curOpenFile, c.cur);
  EXPECT_EQ(h->lastOpenFile, c.last);
  EXPECT_EQ(periodTimes(h, &lineNum), c.times);
  vnCloseELog(h);
  // Closing resets the handle but the library keeps its storage, so h may still be looked at, and
  // a further read returns null instead of touching the closed file.
  EXPECT_EQ(h->fp, nullptr);
  EXPECT_EQ(vnGetELogRec(h, &lineNum), nullptr);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Periods, PeriodWalkCases, testing::ValuesIn(periodCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PeriodWalk, ASwitchedFileWithoutHeaderEndsTheScanAtTheFileNewerThanIt) {
  ThreeFiles files;
  // The scan goes from new to old and can't tell when this file starts, so it settles for file 1.
  // File 3 has a good header but lies beyond the stop, and its events are left out too.
  writeFile(files.dir() + "/vn.data.2000", cleanLine(1, 2001));
  eventLogFile f = period(files.dir(), 0, 99999);
  int lineNum = 0;
  eventLogHandle *h = vnOpenELog(&f, &lineNum);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->curOpenFile, 1);
  EXPECT_EQ(periodTimes(h, &lineNum), (std::vector<time_t>{3001, 4001, 4002}));
}

TEST(PeriodWalk, NullPeriodAndMissingCurrentFileGiveNull) {
  int lineNum = 0;
  EXPECT_EQ(vnOpenELog(nullptr, &lineNum), nullptr);
  TempDir tmp;
  eventLogFile f = period(tmp.path(), 0, 10);
  // An empty directory leads the scan to file 0, and opening that file fails before a handle is
  // made.
  EXPECT_EQ(vnOpenELog(&f, &lineNum), nullptr);
}

TEST(PeriodWalk, ABadLineDoesNotLoseTheRestOfItsFile) {
  ThreeFiles files;
  writeSwitched(files.dir(), 1000, 1000,
                cleanLine(1, 1001) + "\"JCLEAN\" \"10260\" x\n" + cleanLine(2, 1002));
  eventLogFile f = period(files.dir(), 0, 99999);
  int lineNum = 0;
  eventLogHandle *h = vnOpenELog(&f, &lineNum);
  ASSERT_NE(h, nullptr);
  std::vector<time_t> times;
  // The walk goes on after a null unless the code is VNSE_EOF. The limit of 50 reads ends the test
  // if the walk gets stuck on the bad line; the seven events need far fewer.
  for (int reads = 0; reads < 50; reads++) {
    eventRec *rec = vnGetELogRec(h, &lineNum);
    if (rec)
      times.push_back(rec->eventTime);
    else if (vnserrno == VNSE_EOF)
      break;
  }
  EXPECT_EQ(times, (std::vector<time_t>{1001, 1002, 2001, 2002, 3001, 4001, 4002}));
}

// A switched file without header right behind the newest one makes first and last file
// the same, so no last file is set: the period walk stops after it, the job walk does not.
TEST(PeriodWalk, StopsAtItsOnlyFileWhereTheJobWalkGoesOnToTheCurrentFile) {
  ThreeFiles files;
  writeFile(files.dir() + "/vn.data.2000", cleanLine(1, 2001));
  eventLogFile f = period(files.dir(), 0, 2500);
  int lineNum = 0;
  eventLogHandle *h = vnOpenELog(&f, &lineNum);
  ASSERT_NE(h, nullptr);
  // File 1 starts at 3000, after the end 2500, so it doesn't set last. The file behind it has no
  // header, which sets both numbers to 1, and equal numbers turn last into -1. The period walk
  // takes a negative last as its end, while the job walk goes on until it has read file 0.
  EXPECT_EQ(h->curOpenFile, 1);
  EXPECT_EQ(h->lastOpenFile, -1);
  EXPECT_EQ(periodTimes(h, &lineNum), (std::vector<time_t>{3001}));
  eventLogHandle *j = vnOpenELog(&f, &lineNum);
  ASSERT_NE(j, nullptr);
  // The first handle is still open here; a second open gives another handle with its own file
  // position.
  EXPECT_NE(j, h);
  EXPECT_EQ(jobTimes(j, {}), (std::vector<time_t>{3001, 4001, 4002}));
}

// ---- job walk ------------------------------------------------------------------------------

TEST(JobWalk, WithoutJobIdsEveryJobEventOfEveryFile) {
  ThreeFiles files;
  eventLogFile f = period(files.dir(), 0, 99999);
  int lineNum = 0;
  eventLogHandle *h = vnOpenELog(&f, &lineNum);
  ASSERT_NE(h, nullptr);
  // The cluster event at 2002 is not a job event.
  EXPECT_EQ(jobTimes(h, {}), (std::vector<time_t>{1001, 1002, 2001, 3001, 4001, 4002}));
}

TEST(JobWalk, ListedJobsByTheirJobNumberAndEverySubmission) {
  TempDir tmp;
  // The low 32 bits of a job id hold the job number and the high bits the array element. The
  // filter compares the low half, so element 3 of job 42 matches every event of job 42.
  const int64_t arrayElem = (int64_t(3) << 32) | 42;
  writeSwitched(tmp.path(), 100, 100,
                cleanLine(42, 101) + cleanLine(7, 102) + newLine(8, 103) + switchLine(42, 104) +
                    switchLine(5, 105, 42) + mod2Line("42[3]", 106) + mod2Line("7", 107));
  // The new-job events at 103 and 203 belong to jobs 8 and 9, yet are expected: the filter lets
  // every submission through.
  writeCurrent(tmp.path(), "", cleanLine(42, 201) + schedStartLine(202) + newLine(9, 203));
  eventLogFile f = period(tmp.path(), 0, 99999);
  int lineNum = 0;
  eventLogHandle *h = vnOpenELog(&f, &lineNum);
  ASSERT_NE(h, nullptr);
  // 105 names user 42 and job 5: only the second integer of a switch is its job.
  EXPECT_EQ(jobTimes(h, {arrayElem}), (std::vector<time_t>{101, 103, 104, 106, 201, 203}));
}

TEST(JobWalk, JobFilterTable) {
  // The filter answers 1 to keep a line. A line whose job number can't be read, such as "x" or
  // 99999999999, which doesn't fit an int, is kept so that the record reader can judge it. A type
  // that carries no job number, such as EVENT_SCHED_START, gives 0 whatever its text holds.
  const struct {
    const char *rest;
    int type;
    int want;
  } cases[] = {
      {" 42 0", EVENT_JOB_CLEAN, 1},
      {" 43 0", EVENT_JOB_CLEAN, 0},
      {" 43 0", EVENT_JOB_NEW, 1},
      {" x", EVENT_JOB_CLEAN, 1},
      {" 1 42 \"q\"", EVENT_JOB_SWITCH, 1},
      {" 42 1 \"q\"", EVENT_JOB_SWITCH, 0},
      {" 1 42 0 0 0", EVENT_JOB_MOVE, 1},
      {" \"42[3]\" 0", EVENT_JOB_MODIFY2, 1},
      {" \"43\" 0", EVENT_JOB_MODIFY2, 0},
      {" 42 0", EVENT_SCHED_START, 0},
      {" 42", EVENT_JOB_REDUCE, 1},
      {" 42", EVENT_JOB_ATTR_SET, 1},
      {" 99999999999 0", EVENT_JOB_CLEAN, 1},
  };
  // The filter just reads its line, so casting away const from the literals above does no harm.
  int64_t ids[] = {(int64_t(3) << 32) | 42};
  for (const auto &c : cases)
    EXPECT_EQ(checkJobEventAndJobId(const_cast<char *>(c.rest), c.type, 1, ids), c.want)
        << c.type << c.rest;
  // With a count of 0 the id array isn't looked at, and job 43 passes.
  EXPECT_EQ(checkJobEventAndJobId(const_cast<char *>(" 43 0"), EVENT_JOB_CLEAN, 0, ids), 1);
}

TEST(JobWalk, BadHeaderFieldsFailTheReadAndTheNextReadGoesOn) {
  // In turn: a type word that is too long, a version that is too long, version zero, a time that
  // isn't a number, and a line without quoted fields.
  const std::string lines[] = {
      "\"" + std::string(60, 'J') + "\" \"10260\" 5 1 0\n",
      "\"JCLEAN\" \"102600000000\" 5 1 0\n",
      "\"JCLEAN\" \"0\" 5 1 0\n",
      "\"JCLEAN\" \"10260\" x 1 0\n",
      "no quotes at all\n",
  };
  for (const std::string &bad : lines) {
    // The comment, the unknown type, the cluster event and the blank lines must be passed over
    // without an error. If one of them failed the first read, the second read would meet the bad
    // line instead of the event at 6.
    std::string text =
        "#hdr\n\"NOTATYPE\" \"10260\" 1 1\n" + schedStartLine(2) + "\n\t\n" + bad + cleanLine(1, 6);
    FILE *fp = fmemopen(text.data(), text.size(), "r");
    int lineNum = 0;
    EXPECT_EQ(vnGetNextJobRecFromFile(fp, &lineNum, 0, nullptr), nullptr) << bad;
    EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT) << bad;
    eventRec *rec = vnGetNextJobRecFromFile(fp, &lineNum, 0, nullptr);
    ASSERT_NE(rec, nullptr) << bad;
    EXPECT_EQ(rec->eventTime, 6);
    EXPECT_EQ(vnGetNextJobRecFromFile(fp, &lineNum, 0, nullptr), nullptr);
    EXPECT_EQ(vnserrno, VNSE_EOF);
    fclose(fp);
  }
}

TEST(JobWalk, KeepsItsRecordApartFromTheEventReader) {
  std::string a = cleanLine(5, 50), b = cleanLine(6, 60);
  FILE *fa = fmemopen(a.data(), a.size(), "r");
  FILE *fb = fmemopen(b.data(), b.size(), "r");
  int n = 0;
  eventRec *job = vnGetNextJobRecFromFile(fa, &n, 0, nullptr);
  eventRec *plain = vnGetEventRec(fb, &n);
  // Each reader reuses one record of its own, so a record holds until the next call of the same
  // reader. The job record must still show job 5 after the other reader has read job 6.
  ASSERT_TRUE(job && plain);
  EXPECT_NE(job, plain);
  EXPECT_EQ(job->eventLog.jobCleanLog.jobId, 5);
  EXPECT_EQ(plain->eventLog.jobCleanLog.jobId, 6);
  fclose(fa);
  fclose(fb);
}

TEST(JobWalk, AnUnreadableSwitchedFileFailsWith51AndTheWalkGoesOn) {
  ThreeFiles files;
  eventLogFile f = period(files.dir(), 0, 99999);
  int lineNum = 0;
  eventLogHandle *h = vnOpenELog(&f, &lineNum);
  ASSERT_NE(h, nullptr);
  // The directory was listed during the open, so the list still names the removed file and the
  // walk tries to open it.
  ASSERT_EQ(unlink((files.dir() + "/vn.data.2000").c_str()), 0);
  std::vector<time_t> times;
  int failures = 0;
  for (int reads = 0; reads < 50; reads++) {
    eventRec *rec = vnGetNextJobEvent(h, &lineNum, 0, nullptr, nullptr);
    if (rec)
      times.push_back(rec->eventTime);
    else if (vnserrno == VNSE_SYS_CALL)
      failures++;
    else
      break;
  }
  // The walk notes the new file number before it opens the file. The failed call therefore leaves
  // it at file 2 without a file, and the next call moves on to file 1 instead of trying file 2
  // again.
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(times, (std::vector<time_t>{1001, 1002, 3001, 4001, 4002}));
}

// ---- first event time ----------------------------------------------------------------------

TEST(AcctFileTime, FirstEventEmptyFileAndFilesWithoutEvents) {
  TempDir tmp;
  // The line with the bad time comes before the first good event, so the search must read past it
  // to reach 77.
  std::string events = tmp.write("events", "#1\n\"JCLEAN\" \"10260\" x\n" + cleanLine(1, 77));
  std::string empty = tmp.write("empty", "");
  std::string comments = tmp.write("comments", "#1\n#2\n");
  struct stat st {};
  ASSERT_EQ(stat(empty.c_str(), &st), 0);
  // An end-of-file code left over from an earlier read must be cleared by the call, as the check
  // after it shows.
  vnserrno = VNSE_EOF;
  EXPECT_EQ(vnGetAcctFileTime(events.data()), 77);
  EXPECT_EQ(vnserrno, VNSE_NO_ERROR);
  // An empty file has no event to take a time from, so its modification time stands in. A file
  // with nothing but comments isn't empty and gives -1.
  EXPECT_EQ(vnGetAcctFileTime(empty.data()), st.st_mtime);
  EXPECT_EQ(vnGetAcctFileTime(comments.data()), -1);
  std::string missing = tmp.path() + "/missing";
  EXPECT_EQ(vnGetAcctFileTime(missing.data()), -1);
  EXPECT_EQ(vnGetAcctFileTime(nullptr), -1);
}

} // namespace
