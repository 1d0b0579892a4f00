// Tests of the event file replay and the stream tailing: files written with the library's
// writer replayed into the table, damaged lines, half-written lines and stream switches.
#include "jobwatchd_testlib.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace jwtest;
using vorntest::CaptureFd;
using vorntest::ScopedEnv;
using vorntest::TempDir;

// Events are stamped as small offsets from one fixed time, so expectations such as an
// event_update_time of T0 + 1 are exact and do not depend on the clock.
constexpr time_t T0 = 1700000000;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The text after the last "/" is replaced by "work/data". For "/vorntop/etc" that drops "etc";
// with a trailing slash nothing follows the last "/", so "etc" stays in the result. A text without
// a slash is refused.
TEST(EventFiles, DataDirectoryComesFromTheEnvironmentDirectory) {
  struct Case {
    const char *envDir;
    const char *dataDir; // null: refused
  } cases[] = {
      {"/vorntop/etc", "/vorntop/work/data"},
      {"/vorntop/etc/", "/vorntop/etc/work/data"},
      {"/etc", "/work/data"},
      {"relative/conf", "relative/work/data"},
      {"noslash", nullptr},
  };
  for (const Case &c : cases) {
    char out[4096];
    // The return value is settled before out is looked at, since a refused directory may leave the
    // buffer unwritten.
    ASSERT_EQ(dataDirFromEnvDir_(c.envDir, out, sizeof out), c.dataDir != nullptr) << c.envDir;
    if (c.dataDir) {
      EXPECT_STREQ(out, c.dataDir);
    }
  }
}

// Gives each test a directory tree of its own. VN_ENVDIR names its "etc", from which the service
// works out the same "work/data" that the data member holds. The member order matters: the paths
// and the environment value are built from tmp, so tmp must be declared before them.
class EventFileTest : public ::testing::Test {
protected:
  TempDir tmp;
  std::string data = tmp.path() + "/work/data";
  std::string stream0 = data + "/stream/vn.stream.0";
  std::string stream1 = data + "/stream/vn.stream.1";
  ScopedEnv env{"VN_ENVDIR", tmp.path() + "/etc"};
  TableReset reset;

  void SetUp() override {
    tmp.write("etc/vn.conf", "");
    // Puts the stream directory in place before a test creates event files in it.
    tmp.write("work/data/stream/.keep", "");
    // The level must let LOG_INFO through, because several tests look for messages of that level,
    // such as the line counts and the stream switch.
    vnOpenLog("jobwatchd", nullptr, 1, "LOG_DEBUG");
  }
  // The open stream is a static of the reader and outlives the fixture. Left open, it would make
  // the next test's readStream go on in this test's file instead of opening its own.
  void TearDown() override { close_streamf(); }
};

// Every followed type, an array and modifications, and types the service does not follow.
std::vector<std::unique_ptr<eventRec>> history() {
  std::vector<std::unique_ptr<eventRec>> recs;
  recs.push_back(newJobRec(1, "plain", T0));
  recs.push_back(newJobRec(2, "arr[1-3]", T0 + 1, "carol"));
  recs.push_back(switchRec(1, 0, "short", T0 + 2));
  recs.push_back(startRec(1, 0, T0 + 3));
  recs.push_back(acceptRec(1, 0, T0 + 4));
  recs.push_back(executeRec(1, 0, T0 + 5));
  recs.push_back(startRec(2, 2, T0 + 6, "hostC"));
  recs.push_back(msgRec(2, 2, "half way", T0 + 7));
  recs.push_back(statusRec(2, 2, JOB_STAT_EXIT, T0 + 8, T0 + 8));
  recs.push_back(requeueRec(1, 0, T0 + 9));
  auto mod = modRec("2[3]", T0 + 10);
  mod->eventLog.jobModLog.options = 0x1 | 0x40000;
  mod->eventLog.jobModLog.jobName = S("renamed");
  mod->eventLog.jobModLog.resReq = S("rusage[mem=4]");
  mod->eventLog.jobModLog.rLimits[3] = 512;
  recs.push_back(std::move(mod));
  // The clean record is of a type the replay does not follow, so job 1 stays in the table and the
  // JOB_STAT_DONE record after it still finds it.
  auto clean = record(EVENT_JOB_CLEAN, T0 + 11);
  clean->eventLog.jobCleanLog.jobId = 1;
  recs.push_back(std::move(clean));
  recs.push_back(statusRec(1, 0, JOB_STAT_DONE, T0 + 12, T0 + 12));
  return recs;
}

// The fields the events set, as text, for comparing two tables.
std::string describe(const jobInfoEnt *j) {
  if (!j) return "absent";
  std::string s = std::string(j->user) + "|" + j->jName + "|" + j->submit.queue + "|" +
                  j->submit.jobName + "|" + j->submit.resReq + "|" +
                  (j->execCwd ? j->execCwd : "-") + "|" + (j->msg ? j->msg : "-") + "|";
  for (int i = 0; i < j->numExHosts; i++) s += std::string(j->exHosts[i]) + ",";
  // The fields have different integer types; the casts to long let one initializer list hold them
  // all.
  for (long v : {long(j->status), long(j->jType), long(j->startTime), long(j->endTime),
                 long(j->pend_time), long(j->event_update_time), long(j->jobPid),
                 long(j->runRusage.npids), long(j->runRusage.mem), long(j->exitStatus),
                 long(j->submit.rLimits[3]), long(j->msgTime), long(j->jRusageUpdateTime)})
    s += "|" + std::to_string(v);
  return s + "|" + j->endReason;
}

// Walks the circular list from the sentinel until it comes round to it again. The texts come in
// list order, so comparing two results also compares the order of insertion.
std::vector<std::string> describeTable() {
  std::vector<std::string> all;
  for (jobData *n = joblist->forw; n != joblist; n = n->forw)
    all.push_back(std::to_string(n->job->jobId) + ":" + describe(n->job));
  return all;
}

// The expected table comes from applying the records directly. The same records then go through
// the writer, the files and the replay, and must give the same texts.
TEST_F(EventFileTest, ReplayGivesTheTableThatTheEventsMake) {
  std::vector<std::unique_ptr<eventRec>> recs = history();
  for (auto &r : recs) ASSERT_EQ(applyEvent_(r.get()), 0);
  const std::vector<std::string> expected = describeTable();
  // Job 1, the head of array 2 and its elements 1 to 3 make five entries.
  ASSERT_EQ(expected.size(), 5u);
  destroyJobTable_();

  {
    // The first half in vn.data, the rest in the previous stream file.
    EventWriter dataFile(data + "/vn.data", "w"), previous(stream1, "w");
    // Of the 13 records the first seven go to vn.data and the other six to the stream file, so job
    // 2[2] starts in one file and exits in the other. The enclosing block ends the writers before
    // the replay opens the files.
    for (size_t i = 0; i < recs.size(); i++)
      ASSERT_TRUE((i < 7 ? dataFile : previous).put(recs[i]));
  }
  ASSERT_EQ(readVnDataFile("vn.data"), 0);
  EXPECT_EQ(lastReplayStats_.lines, 7);
  EXPECT_EQ(readVnDataFile("stream/vn.stream.1"), 0);
  // The statistics start from zero at each replay, so this speaks of the stream file only.
  EXPECT_EQ(lastReplayStats_.skipped, 0);
  EXPECT_EQ(describeTable(), expected);
  const jobInfoEnt *e3 = getJobInfoEnt(id(2, 3));
  ASSERT_NE(e3, nullptr);
  EXPECT_STREQ(e3->submit.jobName, "renamed");
  EXPECT_EQ(e3->submit.rLimits[3], 512);
  EXPECT_EQ(getJobInfoEnt(id(1))->status, JOB_STAT_DONE);
}

TEST_F(EventFileTest, DamagedLinesAreSkippedAndEveryLaterJobIsKept) {
  {
    EventWriter w(data + "/vn.data", "w");
    w.put(newJobRec(1, "a", T0));
    w.raw("\"JNEW\" \"10260\" 1700000001 garbage that is no submission\n");
    w.raw("\"NOSUCHTYPE\" \"10260\" 1700000002 1 2 3\n");
    w.raw("not even a head\n");
    for (int j = 2; j <= 50; j++) w.put(newJobRec(j, "b", T0 + j));
    w.raw("\"JSTART\" \"10260\" 1700000099\n");
    w.put(startRec(50, 0, T0 + 100));
  }
  CaptureFd err;
  ASSERT_EQ(readVnDataFile("vn.data"), 0);
  const std::string log = err.take();
  EXPECT_EQ(total_jobs(), 50);
  EXPECT_EQ(getJobInfoEnt(id(50))->status, JOB_STAT_RUN) << "events after the damage apply";
  EXPECT_EQ(lastReplayStats_.skipped, 4);
  // Skipped lines count as read: 1 submission, 3 damaged lines, 49 submissions, 1 damaged start
  // and 1 good start make 55.
  EXPECT_EQ(lastReplayStats_.lines, 55);
  // The replay logs no line of its own for each damaged one, only the summary at the end.
  EXPECT_EQ(count(log, "unreadable"), 1u) << log;
  EXPECT_NE(log.find("skipped 4 unreadable event lines"), std::string::npos) << log;
  EXPECT_NE(log.find("processed 55 lines from vn.data"), std::string::npos) << log;
}

TEST_F(EventFileTest, ReplayRefusesWhatItCannotRead) {
  CaptureFd err;
  EXPECT_EQ(readVnDataFile("vn.data"), -1) << "no such file";
  {
    ScopedEnv bad("VN_ENVDIR", std::string("noslash"));
    EXPECT_EQ(readVnDataFile("vn.data"), -1);
  }
  {
    ScopedEnv unset("VN_ENVDIR", std::nullopt);
    EXPECT_EQ(readVnDataFile("vn.data"), -1);
  }
  const std::string log = err.take();
  EXPECT_NE(log.find("readVnDataFile: Cannot read data file <" + data + "/vn.data>: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("readVnDataFile: Invalid VN_ENVDIR <noslash>"), std::string::npos);
  EXPECT_NE(log.find("readVnDataFile: Not an ZEL environment"), std::string::npos);
}

// The body holds 2 x 131072 copies of one requeue line for a job never submitted, so the volume
// tests the reading and not the growth of the table.
TEST_F(EventFileTest, ProgressIsLoggedEvery131072Lines) {
  std::string line;
  {
    EventWriter w(data + "/vn.data", "w");
    w.put(requeueRec(9, 0, T0));
  }
  line = vorntest::readFile(data + "/vn.data");
  std::string body;
  body.reserve(line.size() * 262144);
  for (int i = 0; i < 262144; i++) body += line;
  tmp.write("work/data/vn.data", body);
  CaptureFd err;
  ASSERT_EQ(readVnDataFile("vn.data"), 0);
  const std::string log = err.take();
  // The newline in the pattern tells a progress message from the closing one, which goes on with
  // "from vn.data".
  EXPECT_EQ(count(log, "readVnDataFile: processed 131072 lines\n"), 1u) << log;
  EXPECT_EQ(count(log, "readVnDataFile: processed 262144 lines\n"), 1u) << log;
  EXPECT_EQ(count(log, "readVnDataFile: processed 262144 lines from vn.data"), 1u);
}

TEST_F(EventFileTest, TailingAppliesAppendedLinesAndWaitsForAHalfWrittenOne) {
  EventWriter w(stream0, "w");
  w.put(newJobRec(1, "a", T0));
  w.flush();
  ASSERT_EQ(readStream(), 0);
  EXPECT_EQ(total_jobs(), 1);
  // The first pass met the end of the file and cleared that state, so another pass finds no new
  // line and still succeeds.
  EXPECT_EQ(readStream(), 0) << "nothing new";

  // The scheduler is half way through a line: it must not be taken as damaged.
  std::string whole;
  {
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    auto rec = newJobRec(2, "b", T0 + 1);
    vnPutEventRec(mem, rec.get());
    // The buffer and its length are only final once the memory stream is closed; the buffer is
    // then the caller's to free.
    fclose(mem);
    whole.assign(buf, len);
    free(buf);
  }
  // Half a line has no newline, so the reader meets the end of the file inside it and goes back to
  // where the line began. The next pass reads it whole.
  w.raw(whole.substr(0, whole.size() / 2));
  w.flush();
  ASSERT_EQ(readStream(), 0);
  EXPECT_EQ(getJobInfoEnt(id(2)), nullptr);
  w.raw(whole.substr(whole.size() / 2));
  w.put(startRec(2, 0, T0 + 2));
  w.flush();
  ASSERT_EQ(readStream(), 0);
  ASSERT_NE(getJobInfoEnt(id(2)), nullptr);
  EXPECT_STREQ(getJobInfoEnt(id(2))->jName, "b");
  EXPECT_EQ(getJobInfoEnt(id(2))->status, JOB_STAT_RUN);
}

TEST_F(EventFileTest, DamagedStreamLinesAreSkippedAndLoggedOnce) {
  EventWriter w(stream0, "w");
  w.put(newJobRec(1, "a", T0));
  w.raw("\"JNEW\" \"10260\" 1700000001 broken\n");
  w.raw("\"NOSUCHTYPE\" \"10260\" 1700000002\n");
  w.put(newJobRec(2, "b", T0 + 3));
  w.flush();
  CaptureFd err;
  ASSERT_EQ(readStream(), 0);
  EXPECT_EQ(total_jobs(), 2);
  w.raw("garbage\n");
  w.put(startRec(2, 0, T0 + 4));
  w.flush();
  ASSERT_EQ(readStream(), 0);
  EXPECT_EQ(getJobInfoEnt(id(2))->status, JOB_STAT_RUN);
  const std::string log = err.take();
  EXPECT_EQ(count(log, "readStream: skipping unreadable event line 2 of " + stream0), 1u) << log;
  EXPECT_EQ(count(log, "unreadable"), 1u) << log;
}

TEST_F(EventFileTest, StreamEndMovesToTheNewStreamFile) {
  {
    EventWriter w(stream0, "w");
    w.put(newJobRec(1, "a", T0));
    w.put(streamEndRec(T0 + 1));
    // Nothing behind the end mark may be applied: the reader closes the file as soon as it meets
    // the mark.
    w.put(newJobRec(99, "after the end", T0 + 2));
  }
  CaptureFd err;
  ASSERT_EQ(readStream(), 0);
  EXPECT_EQ(jobwatchdStream_(), nullptr) << "closed at the end mark";
  EXPECT_EQ(getJobInfoEnt(id(99)), nullptr);
  // The scheduler moves the file aside and starts a new one.
  ASSERT_EQ(rename(stream0.c_str(), stream1.c_str()), 0);
  {
    EventWriter w(stream0, "w");
    w.put(newJobRec(2, "b", T0 + 3));
  }
  ASSERT_EQ(readStream(), 0);
  EXPECT_NE(getJobInfoEnt(id(2)), nullptr);
  EXPECT_EQ(total_jobs(), 2);
  const std::string log = err.take();
  EXPECT_NE(log.find("readStream: switching vn.stream"), std::string::npos) << log;
  // Opened once at the first pass and once more after the switch, under the same name but as a
  // different file.
  EXPECT_EQ(count(log, "readStream: open file " + stream0 + " to read"), 2u) << log;
}

TEST_F(EventFileTest, ReopenAfterASwitchGoesOnInThePreviousFile) {
  {
    EventWriter w(stream0, "w");
    w.put(newJobRec(1, "a", T0));
  }
  ASSERT_EQ(readStream(), 0);
  // Unseen by the reader, the scheduler finishes the file, moves it and starts another.
  {
    EventWriter w(stream0, "a");
    w.put(newJobRec(2, "b", T0 + 1));
    w.put(streamEndRec(T0 + 2));
  }
  ASSERT_EQ(rename(stream0.c_str(), stream1.c_str()), 0);
  {
    EventWriter w(stream0, "w");
    w.put(newJobRec(3, "c", T0 + 3));
  }
  CaptureFd err;
  // The reader still holds the old file, whose inode no longer matches the one at vn.stream.0. It
  // therefore opens vn.stream.1 and seeks to the position it had reached, just behind job 1.
  reopen_streamf();
  ASSERT_NE(jobwatchdStream_(), nullptr);
  ASSERT_EQ(readStream(), 0);
  EXPECT_NE(getJobInfoEnt(id(2)), nullptr) << "the rest of the previous file";
  EXPECT_EQ(getJobInfoEnt(id(3)), nullptr) << "the new file only after the end mark";
  // The previous pass ended at the end mark and closed the file, so this one opens vn.stream.0 and
  // finds job 3.
  ASSERT_EQ(readStream(), 0);
  EXPECT_NE(getJobInfoEnt(id(3)), nullptr);
  EXPECT_EQ(total_jobs(), 3);
  const std::string log = err.take();
  EXPECT_NE(log.find("reopen_streamf: The stream file has been switched. Try to open vn.stream.1"),
            std::string::npos)
      << log;
}

TEST_F(EventFileTest, ReopenOfTheSameFileKeepsThePosition) {
  {
    EventWriter w(stream0, "w");
    w.put(newJobRec(1, "a", T0));
  }
  ASSERT_EQ(readStream(), 0);
  // The inode is unchanged and the size is not below the saved position, so the same file is
  // opened again and read on from there.
  reopen_streamf();
  {
    EventWriter w(stream0, "a");
    w.put(startRec(1, 0, T0 + 1));
  }
  ASSERT_EQ(readStream(), 0);
  EXPECT_EQ(getJobInfoEnt(id(1))->status, JOB_STAT_RUN);
  EXPECT_EQ(getJobInfoEnt(id(1))->event_update_time, T0 + 1);
  EXPECT_EQ(total_jobs(), 1);
}

TEST_F(EventFileTest, ReopenAfterAStreamEndReadsTheNewFileNotTheOldOneAgain) {
  {
    EventWriter w(stream0, "w");
    w.put(newJobRec(1, "a", T0));
    w.put(streamEndRec(T0 + 1));
  }
  ASSERT_EQ(readStream(), 0);
  ASSERT_EQ(jobwatchdStream_(), nullptr);
  // Applied straight to the table and written to no file. If the old file were read again, its
  // submission would refill job 1 and this running state would be lost.
  apply(startRec(1, 0, T0 + 2));
  ASSERT_EQ(rename(stream0.c_str(), stream1.c_str()), 0);
  {
    EventWriter w(stream0, "w");
    w.put(newJobRec(2, "b", T0 + 3));
  }
  // The stream was closed at the end mark, so there is no position to carry over and vn.stream.0
  // is opened at its start.
  reopen_streamf();
  ASSERT_EQ(readStream(), 0);
  EXPECT_EQ(getJobInfoEnt(id(1))->status, JOB_STAT_RUN) << "the old submission was not replayed";
  EXPECT_NE(getJobInfoEnt(id(2)), nullptr);
}

TEST_F(EventFileTest, AMissingStreamIsReportedAndRetried) {
  CaptureFd err;
  EXPECT_EQ(readStream(), -1);
  reopen_streamf();
  EXPECT_EQ(jobwatchdStream_(), nullptr);
  const std::string log = err.take();
  EXPECT_NE(log.find("readStream: open " + stream0 + " failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("reopen_streamf: cannot access file " + stream0), std::string::npos);
  {
    EventWriter w(stream0, "w");
    w.put(newJobRec(1, "a", T0));
  }
  // A failed open leaves no stream behind, so each call tries again and succeeds once the file
  // exists.
  EXPECT_EQ(readStream(), 0);
  EXPECT_EQ(total_jobs(), 1);
}

} // namespace
