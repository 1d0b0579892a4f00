// Tests of the job-id index file: its rows and header, append and rebuild, removal of a
// file that is not an index, the row walk, and the job walk through the index.
#include "libs.evwalk_testlib.h"

#include "lib.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

using namespace evwalktest;
using vorntest::FakeClock;
using vorntest::readFile;
using vorntest::TempDir;

namespace {

// Builds the expected first line: 79 characters padded with spaces plus the newline, so exactly 80
// bytes. Tests rely on that width when they cut the header off with substr(80) or compare only the
// first 80 bytes.
std::string header(const std::string &version, int rows, long when) {
  std::string h =
      "#VN_JOBID_INDEX_FILE " + version + " " + std::to_string(rows) + " " + std::to_string(when);
  h.resize(79, ' ');
  return h + "\n";
}

// An event directory and an index file beside it.
struct IndexedDir {
  TempDir tmp;
  std::string index = tmp.path() + "/jobid.idx";
  std::string current = tmp.path() + "/vn.data";

  // total is the number of switched files the index must cover, so tests pass the count they
  // wrote, without the current file. The cast is there because the function takes the directory as
  // a plain char pointer.
  int update(int total) {
    return updateJobIdIndexFile(index.data(), current.data(),
                                const_cast<char *>(tmp.path().c_str()), total);
  }
  const char *dir() const { return tmp.path().c_str(); }
};

// Counts down from the first number to the second, both included: numbersLine(3, 1) gives "3 2 1"
// and a newline. If from is below to, the result is empty, without even the newline.
std::string numbersLine(int from, int to) {
  std::string s;
  for (int n = from; n >= to; n--) s += std::to_string(n) + (n == to ? "\n" : " ");
  return s;
}

TEST(JobIdIndex, RowsHoldDistinctJobNumbersDecreasingTenPerLineUnderAn80ByteHeader) {
  FakeClock clock(1700000123);
  IndexedDir d;
  std::string many;
  for (int j = 1; j <= 23; j++) many += cleanLine(j, 300 + j);
  // Job 12 appears twice but is listed once, and neither the scheduler start nor job number 0 is
  // listed. That leaves 12, 7 and 3, hence "#100 3 3 12": stamp, count, smallest, largest.
  writeSwitched(d.dir(), 100, 100,
                cleanLine(7, 101) + cleanLine(3, 102) + newLine(12, 103) + cleanLine(12, 104) +
                    schedStartLine(105) + cleanLine(0, 106));
  // Written without a leading "#" stamp line, unlike its neighbours, so its row carries stamp 0
  // although the file name says 200.
  writeFile(d.tmp.path() + "/vn.data.200", switchLine(5, 201, 99));
  writeSwitched(d.dir(), 300, 300, many);
  ASSERT_EQ(sortEventFiles(d.dir()), 0);
  // A umask of 077 would reduce a newly created file to owner access. The 0644 checked below
  // therefore shows that the mode does not depend on the caller's umask.
  mode_t old = umask(077);
  EXPECT_EQ(d.update(3), 0) << vnserrno;
  umask(old);
  // Rows run from the oldest file to the newest. The 23 jobs of the last file break into lines of
  // ten, ten and three numbers.
  EXPECT_EQ(readFile(d.index), header("10260", 3, 1700000123) + "#100 3 3 12\n12 7 3\n" +
                                   "#0 1 5 5\n5\n" + "#300 23 1 23\n" + numbersLine(23, 14) +
                                   numbersLine(13, 4) + numbersLine(3, 1));
  struct stat st {};
  ASSERT_EQ(stat(d.index.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(JobIdIndex, ARowIsWrittenInTheOrderOfTheCallersList) {
  TempDir tmp;
  const std::string events = tmp.path() + "/vn.data.1";
  writeFile(events,
            "#77\n" + cleanLine(4, 10) + cleanLine(9, 11) + cleanLine(4, 12) + cleanLine(2, 13));
  // The argument 1 gives an increasing list, the opposite of the order in index files. The numbers
  // then come out as "2 4 9", while the row head still gives 2 as smallest and 9 as largest.
  sortIntList *increasing = initSortIntList(1);
  ASSERT_NE(increasing, nullptr);
  time_t stamp = 0;
  ASSERT_EQ(getJobIdIndexFromEventFile(events.c_str(), increasing, &stamp), 0);
  EXPECT_EQ(stamp, 77);
  const std::string row = tmp.path() + "/row";
  FILE *fp = fopen(row.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(writeJobIdIndexToIndexFile(fp, increasing, stamp), 0);
  fclose(fp);
  freeSortIntList(increasing);
  EXPECT_EQ(readFile(row), "#77 3 2 9\n2 4 9\n");
}

TEST(JobIdIndex, AFileNamingNoJobGivesAnEmptyRow) {
  FakeClock clock(5);
  IndexedDir d;
  writeSwitched(d.dir(), 100, 100, schedStartLine(101));
  ASSERT_EQ(sortEventFiles(d.dir()), 0);
  EXPECT_EQ(d.update(1), 0);
  // With a count of 0, smallest and largest are 0 too, and no line of numbers follows the row
  // head.
  EXPECT_EQ(readFile(d.index), header("10260", 1, 5) + "#100 0 0 0\n");
}

TEST(JobIdIndex, JobNumberOfEachEventKind) {
  // An array element such as "42[3]" yields its job number 42 without the index. Events that
  // belong to no job yield 0.
  const struct {
    std::string line;
    int want;
  } cases[] = {
      {cleanLine(42, 1), 42},  {switchLine(42, 1, 7), 42}, {mod2Line("42[3]", 1), 42},
      {mod2Line("43", 1), 43}, {cleanLine(0, 1), 0},       {schedStartLine(1), 0},
      {newLine(77, 1), 77},
  };
  for (const auto &c : cases) {
    // The parser takes a pointer into writable text and moves it past the line's head, so each
    // case works on its own copy.
    std::string line = c.line;
    char *p = line.data();
    int type = 0;
    time_t t;
    char version[12];
    int head = evJobLineHead_(&p, &type, version, &t);
    // The job number is read from where the head parser stopped. A head that fails gives 0, so the
    // cases that expect another number also prove that their head was parsed.
    int got = head == 0 ? getJobIdFromEvent(p, type) : 0;
    EXPECT_EQ(got, c.want) << c.line;
  }
}

// Five switched files (file numbers 5 to 1), each naming the job of its own number.
void fiveFiles(IndexedDir &d) {
  // Number 1 gets stamp 900 and is the newest; number 5 gets stamp 500 and is the oldest. The
  // index rows therefore name jobs 5, 4, 3, 2, 1 in that order.
  for (int i = 1; i <= 5; i++)
    writeSwitched(d.dir(), 1000 - 100 * i, 1000 - 100 * i, cleanLine(i, 1));
  // A failed ASSERT returns from this helper only, which is why it returns void; the calling test
  // goes on.
  ASSERT_EQ(sortEventFiles(d.dir()), 0);
}

TEST(JobIdIndex, AnIndexOfAllButTheNewestFileGetsOneRowAppended) {
  FakeClock clock(1000);
  IndexedDir d;
  fiveFiles(d);
  ASSERT_EQ(d.update(5), 0);
  std::string before = readFile(d.index);
  // An appended index keeps the version text it had.
  before.replace(21, 5, "10255");
  // The version starts at offset 21, behind the tag and its space, and five digits replace five,
  // so the header keeps its 80 bytes. A rebuild would write 10260 again, so finding 10255
  // afterwards proves that a row was appended.
  writeFile(d.index, before);
  writeSwitched(d.dir(), 2000, 2000, cleanLine(66, 1) + cleanLine(65, 2));
  ASSERT_EQ(sortEventFiles(d.dir()), 0);
  clock.set(2000);
  ASSERT_EQ(d.update(6), 0);
  // Only the row count and time change in the header. The old rows stay byte for byte, and the new
  // file's row follows them.
  EXPECT_EQ(readFile(d.index),
            header("10255", 6, 2000) + before.substr(80) + "#2000 2 65 66\n66 65\n");
}

TEST(JobIdIndex, AnIndexThatCannotBeAppendedIsRebuiltWhole) {
  FakeClock clock(1000);
  IndexedDir d;
  fiveFiles(d);
  ASSERT_EQ(d.update(5), 0);
  const std::string fresh = readFile(d.index);
  // Complete already, with damaged rows: the update starts again from the files.
  writeFile(d.index, header("10255", 5, 1) + "#junk\n");
  ASSERT_EQ(d.update(5), 0);
  EXPECT_EQ(readFile(d.index), fresh);
  // Two rows of five leave three files missing. Appending covers exactly one missing row, so this
  // index is rebuilt as well.
  writeFile(d.index, header("10260", 2, 1) + "#junk\n");
  ASSERT_EQ(d.update(5), 0);
  EXPECT_EQ(readFile(d.index), fresh);
}

TEST(JobIdIndex, AFileThatIsNotAnIndexIsRemovedWith108AndTheNextUpdateRebuildsIt) {
  // In order: no tag at all, an empty file, a tag with an extra letter, a header without its time,
  // and a version of 40 digits.
  const std::string bad[] = {
      "garbage\n",
      "",
      "#VN_JOBID_INDEX_FILEX 10260 1 1\n",
      "#VN_JOBID_INDEX_FILE 10260 1\n",
      "#VN_JOBID_INDEX_FILE " + std::string(40, '1') + " 1 1\n",
  };
  for (const std::string &text : bad) {
    FakeClock clock(1000);
    IndexedDir d;
    fiveFiles(d);
    writeFile(d.index, text);
    EXPECT_EQ(d.update(5), -1) << text;
    EXPECT_EQ(vnserrno, VNSE_INDEX_FORMAT);
    struct stat st {};
    EXPECT_NE(stat(d.index.c_str(), &st), 0) << text;
    // The failed update removed the file, so this one finds no index and builds all five rows from
    // the event files.
    EXPECT_EQ(d.update(5), 0);
    EXPECT_EQ(readFile(d.index).substr(0, 80), header("10260", 5, 1000));
  }
}

TEST(JobIdIndex, AMissingSwitchedFileStopsTheUpdateWithTheRowsReached) {
  FakeClock clock(1000);
  IndexedDir d;
  fiveFiles(d);
  // Stamp 700 is file number 3, the third oldest. Rows for 500 and 600 are done before it is
  // needed, which is why the header below counts 2.
  ASSERT_EQ(unlink((d.tmp.path() + "/vn.data.700").c_str()), 0);
  EXPECT_EQ(d.update(5), -1);
  EXPECT_EQ(vnserrno, VNSE_SYS_CALL);
  EXPECT_EQ(readFile(d.index).substr(0, 80), header("10260", 2, 1000));
}

// ---- the row walk --------------------------------------------------------------------------

TEST(JobIdIndexRows, FindsEveryRowThatHoldsAJobTheNewestFileIncluded) {
  IndexedDir d;
  fiveFiles(d);
  // Stamps 700 and 900 are file numbers 3 and 1. After this they are the only files naming job 9.
  writeSwitched(d.dir(), 700, 700, cleanLine(3, 1) + cleanLine(9, 2));
  writeSwitched(d.dir(), 900, 900, cleanLine(1, 1) + cleanLine(9, 2));
  ASSERT_EQ(d.update(5), 0);
  jobIdIndexS idx;
  ASSERT_EQ(vnOpenJobIdIndex(d.index.c_str(), &idx), 0);
  EXPECT_EQ(idx.totalRows, 5);
  EXPECT_FLOAT_EQ(idx.version, 10260.0f);
  // The upper 32 bits hold array index 2 and the lower 32 bits job number 9. Index rows hold job
  // numbers only, so the element must be found by its number.
  int64_t nine[] = {(int64_t(2) << 32) | 9};
  // Rows count from the oldest file but file numbers from the newest: a match in row 3 of 5 is
  // file 5 - 3 + 1 = 3. The next call continues behind that row and finds row 5, file 1.
  EXPECT_EQ(getNextFileNumFromIndexS(&idx, 1, nine), 3);
  EXPECT_EQ(idx.timeStamp, 700);
  EXPECT_EQ(idx.totalJobIds, 2);
  EXPECT_EQ(idx.minJobId, 3);
  EXPECT_EQ(idx.maxJobId, 9);
  EXPECT_EQ(getNextFileNumFromIndexS(&idx, 1, nine), 1);
  // Reaching the end returns 0, closes the file and frees the numbers, so no separate close is
  // needed here.
  EXPECT_EQ(getNextFileNumFromIndexS(&idx, 1, nine), 0);
  EXPECT_EQ(idx.fp, nullptr);
  EXPECT_EQ(idx.jobIds, nullptr);
}

TEST(JobIdIndexRows, AJobLargerThanEveryNumberReadsAllRowsAndGivesZero) {
  IndexedDir d;
  fiveFiles(d);
  ASSERT_EQ(d.update(5), 0);
  jobIdIndexS idx;
  ASSERT_EQ(vnOpenJobIdIndex(d.index.c_str(), &idx), 0);
  int64_t big[] = {1000};
  EXPECT_EQ(getNextFileNumFromIndexS(&idx, 1, big), 0);
  // One past the fifth row: the walk went through the whole index before giving up.
  EXPECT_EQ(idx.curRow, 6);
  EXPECT_EQ(idx.fp, nullptr);
}

TEST(JobIdIndexRows, DamagedRowsFailWith51WithoutAllocatingTheirCount) {
  // The rows are, in order: a huge count, a count above the numbers present, a negative count, a
  // head without its largest number, a head without "#", and a number that is not one. Job 1 is
  // present in "#1 3 1 9", yet the row fails because it promises three numbers and holds two.
  const struct {
    const char *rows;
    int want;
  } cases[] = {
      {"#1 2000000000 1 9\n9 1\n", VNSE_SYS_CALL},
      {"#1 3 1 9\n9 1\n", VNSE_SYS_CALL},
      {"#1 -1 1 9\n", VNSE_SYS_CALL},
      {"#1 2 1\n", VNSE_SYS_CALL},
      {"1 2 1 9\n9 1\n", VNSE_SYS_CALL},
      {"#1 2 1 9\n9 x\n", VNSE_SYS_CALL},
  };
  for (const auto &c : cases) {
    TempDir tmp;
    std::string path = tmp.write("idx", header("10260", 1, 1) + c.rows);
    jobIdIndexS idx;
    ASSERT_EQ(vnOpenJobIdIndex(path.c_str(), &idx), 0);
    int64_t one[] = {1};
    EXPECT_EQ(getNextFileNumFromIndexS(&idx, 1, one), -1) << c.rows;
    EXPECT_EQ(vnserrno, c.want);
    vnCloseJobIdIndex(&idx);
  }
}

TEST(JobIdIndexRows, OpeningRefusesMissingFilesAndOtherFormats) {
  TempDir tmp;
  jobIdIndexS idx;
  EXPECT_EQ(vnOpenJobIdIndex((tmp.path() + "/none").c_str(), &idx), -1);
  EXPECT_EQ(vnserrno, VNSE_SYS_CALL);
  std::string path = tmp.write("idx", "#VN_JOBID_INDEX_FILE 10260 -2 1\n");
  EXPECT_EQ(vnOpenJobIdIndex(path.c_str(), &idx), -1);
  EXPECT_EQ(vnserrno, VNSE_INDEX_FORMAT);
}

// ---- the job walk through the index --------------------------------------------------------

struct Walked {
  std::vector<std::pair<time_t, int>> events; // time and type
  int files = 0;                              // distinct files the events came from
  int errors = 0;
};

// Runs one complete walk and collects what it returns. A null index gives the plain walk over all
// files, and an empty id list asks for every job.
Walked walkJobs(const char *dir, std::vector<int64_t> ids, jobIdIndexS *index) {
  eventLogFile f{};
  snprintf(f.eventDir, sizeof f.eventDir, "%s", dir);
  f.beginTime = 0;
  f.endTime = 1L << 40;
  Walked w;
  int lineNum = 0;
  eventLogHandle *h = vnOpenELog(&f, &lineNum);
  // EXPECT with an explicit return, because ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_NE(h, nullptr);
  if (!h) return w;
  int lastFile = -1;
  // The bound ends the test if the end of the files is never reported. Any other failure is
  // counted, and reading goes on behind it.
  for (int reads = 0; reads < 100000; reads++) {
    eventRec *rec = vnGetNextJobEvent(h, &lineNum, int(ids.size()), ids.data(), index);
    if (!rec) {
      if (vnserrno == VNSE_EOF) break;
      w.errors++;
      continue;
    }
    // Counts changes of file, which equals distinct files as long as the walk never returns to an
    // earlier one. A file that yields no event is not counted.
    if (h->curOpenFile != lastFile) w.files++;
    lastFile = h->curOpenFile;
    w.events.emplace_back(rec->eventTime, rec->type);
  }
  vnCloseELog(h);
  return w;
}

// Events of the listed jobs only: the plain walk also gives every submission.
std::vector<std::pair<time_t, int>> ofJobs(const Walked &w, int skipType) {
  std::vector<std::pair<time_t, int>> out;
  for (const auto &e : w.events)
    if (e.second != skipType) out.push_back(e);
  return out;
}

TEST(JobIdIndexWalk, GivesTheSameJobEventsAsThePlainWalkAndSkipsTheOtherFiles) {
  IndexedDir d;
  const int files = 300;
  // File number n (stamp 100000 - n) holds job 1000 + n; job 7 is in files 250, 120 and
  // the newest switched file, and in the current file.
  for (int n = files; n >= 1; n--) {
    const long stamp = 100000 - n;
    std::string body = newLine(1000 + n, stamp + 1) + cleanLine(1000 + n, stamp + 2);
    // Three files with two events of job 7 each, plus the one in the current file, make the seven
    // events expected below.
    if (n == 250 || n == 120 || n == 1) body += switchLine(7, stamp + 3) + cleanLine(7, stamp + 4);
    writeSwitched(d.dir(), stamp, stamp, body);
  }
  writeCurrent(d.dir(), "", cleanLine(7, 200000) + cleanLine(8, 200001));
  ASSERT_EQ(sortEventFiles(d.dir()), 0);
  ASSERT_EQ(d.update(files), 0);
  // A file that holds none of the job is never read through the index.
  writeSwitched(d.dir(), 100000 - 200, 100000 - 200,
                newLine(1200, 1) + "\"JCLEAN\" \"10260\" bad\n");

  Walked plain = walkJobs(d.dir(), {7}, nullptr);
  jobIdIndexS idx;
  ASSERT_EQ(vnOpenJobIdIndex(d.index.c_str(), &idx), 0);
  Walked indexed = walkJobs(d.dir(), {7}, &idx);
  vnCloseJobIdIndex(&idx);

  // The plain walk reads the damaged line in file 200, which was put there after the index was
  // built. The indexed walk passes over that file and meets no error.
  EXPECT_EQ(plain.errors, 1);
  EXPECT_EQ(indexed.errors, 0);
  auto wanted = ofJobs(plain, EVENT_JOB_NEW);
  ASSERT_EQ(wanted.size(), 7u);
  EXPECT_EQ(wanted.back().first, 200000);
  EXPECT_EQ(ofJobs(indexed, EVENT_JOB_NEW), wanted);
  // The oldest file (where the walk starts), the three files of job 7, the current file.
  EXPECT_EQ(plain.files, files + 1);
  // The oldest file holds nothing of job 7 but still counts, because its submission of job 1300 is
  // returned.
  EXPECT_EQ(indexed.files, 5);
}

TEST(JobIdIndexWalk, AWalkOverEveryJobDoesNotSkipFiles) {
  IndexedDir d;
  fiveFiles(d);
  writeCurrent(d.dir(), "", cleanLine(8, 2));
  ASSERT_EQ(d.update(5), 0);
  jobIdIndexS idx;
  ASSERT_EQ(vnOpenJobIdIndex(d.index.c_str(), &idx), 0);
  // Five switched files and the current one hold one event each. With no ids there is nothing to
  // look up in the index, so all six must appear.
  EXPECT_EQ(walkJobs(d.dir(), {}, &idx).events.size(), 6u);
  vnCloseJobIdIndex(&idx);
}

TEST(JobIdIndexWalk, ADamagedIndexIsLeftAndTheWalkReadsEveryFile) {
  IndexedDir d;
  fiveFiles(d);
  writeCurrent(d.dir(), "", cleanLine(4, 2));
  // The first row is sound but lists only job 1, so the search for job 4 moves on to the second
  // row and fails there.
  writeFile(d.index, header("10260", 5, 1) + "#1 1 1 1\n1\n#garbage\n");
  jobIdIndexS idx;
  ASSERT_EQ(vnOpenJobIdIndex(d.index.c_str(), &idx), 0);
  Walked w = walkJobs(d.dir(), {4}, &idx);
  // One event comes from the switched file of job 4 and one from the current file, so losing the
  // index costs no events. The walk has also closed the index by itself.
  EXPECT_EQ(w.events.size(), 2u);
  EXPECT_EQ(idx.fp, nullptr);
}

} // namespace
