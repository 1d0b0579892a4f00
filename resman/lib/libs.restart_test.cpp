// Restart from a checkpoint: finding the job's checkpoint directory, the request rebuilt
// from the checkpoint log as the scheduler receives it, and the logs that are refused.
#include "libs.batchtest.h"
#include "libs.submit.h"
#include "libs.xdr.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using batchtest::BatchCluster;
using vorntest::readFile;
using vorntest::TempDir;

namespace {

// The fixture: job 312 of alice, submitted and started on hostb and hostc.
const char kFixtureDir[] = "testdata/restart";
// Read during static initialisation by a path relative to the working directory, so the tests must
// run where testdata lies. The later tests edit copies of this text rather than keep further
// fixture files.
const std::string kChklog = readFile("testdata/restart/312/chklog");

// A cluster keeping each submission's request.
struct RestartCluster {
  // Must stay declared before mc. Members are built in declaration order, and mc's configuration
  // text already needs dir.path(); on destruction mc goes first, while its submit directory still
  // exists.
  TempDir dir;
  BatchCluster mc;
  RestartCluster()
      : mc("cluster: mini\nmaster: hosta\nconf: {VN_AUTH: setuid}\nhosts:\n"
           "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
           "vnsched:\n  submit: {dir: " +
           dir.path() + ", nextJobId: 41}\n") {}
  ~RestartCluster() {
    // Releases what the codec allocated while decoding. held is true only after a successful
    // decode, so a cluster whose request was never read, or failed to decode, skips this.
    if (held) xdr_vnfree(xdr_submitReq, &decoded, nullptr);
  }
  // The request of job id as the library's codec decodes it.
  submitReq &request(int id) {
    std::string body = readFile(dir.path() + "/" + std::to_string(id) + ".req");
    EXPECT_FALSE(body.empty()) << id;
    XDR x;
    xdrmem_create(&x, body.data(), u_int(body.size()), XDR_DECODE);
    // The stored request begins with the auth block, so it is decoded first just to move the
    // stream on to the submitReq. The header is filled in by hand because none is read from the
    // file.
    vnAuth auth{};
    VNHeader hdr{};
    hdr.version = VORN_XDR_VERSION;
    EXPECT_TRUE(xdr_vnAuth(&x, &auth, &hdr));
    // The codec writes these eleven strings into storage the caller provides, so each pointer is
    // set to a buffer before decoding. The buffers are a member because the returned reference
    // points into them after this method ends.
    buffers.assign(11, std::vector<char>(4097));
    decoded = submitReq{};
    char **fixed[] = {&decoded.fromHost,     &decoded.hostSpec,  &decoded.inFile,
                      &decoded.outFile,      &decoded.errFile,   &decoded.inFileSpool,
                      &decoded.commandSpool, &decoded.chkpntDir, &decoded.jobFile,
                      &decoded.subHomeDir,   &decoded.cwd};
    for (size_t i = 0; i < 11; i++) *fixed[i] = buffers[i].data();
    held = xdr_submitReq(&x, &decoded, &hdr);
    EXPECT_TRUE(held);
    xdr_destroy(&x);
    return decoded;
  }
  std::vector<std::vector<char>> buffers;
  submitReq decoded{};
  bool held = false;
};

// The directory is kept in a static string so that s.command stays valid after the return. A
// second call changes the text that an earlier record points to, so use one record before building
// the next.
submit restartRecord(const std::string &dir) {
  static std::string command;
  command = dir;
  submit s{};
  // The braces above leave each limit at 0, which would be a real value; -1 marks it as not given.
  for (int &l : s.rLimits) l = -1;
  // With this option the command field carries the checkpoint directory instead of a command line
  // to run.
  s.options = SUB_RESTART;
  s.command = command.data();
  return s;
}

struct Restarted {
  VN_LONG_INT id;
  int err;
  std::string out;
};
// Runs one submission and gathers its id, its error and what it printed. stdout is flushed before
// the capture so that older buffered text stays out, and again before the capture ends so that no
// text of the submission is missed.
Restarted restart(submit &s) {
  submitReply reply{};
  fflush(stdout);
  testing::internal::CaptureStdout();
  Restarted r{};
  r.id = vnSubmit(&s, &reply);
  // Copied straight after the call, before the flush and the capture calls can change it.
  r.err = vnserrno;
  fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  // The reply started zeroed, so after a refused submission these pointers may still be null,
  // which free accepts.
  free(reply.queue);
  free(reply.invalidJobName);
  return r;
}

// A checkpoint directory of job 312 holding the given log.
std::string writeLog(const TempDir &dir, const std::string &log) {
  dir.write("312/chklog", log);
  return dir.path() + "/312";
}

// The entries are chosen so that a wrong comparison shows: 12 must beat 7 although it sorts before
// it as text, 99x must not count as 99, and 500 would win if plain files were considered. Given as
// the argument itself, 99x is no number and has no job directory below it, hence -1.
TEST(CheckpointDirectory, NumberedArgumentOrTheHighestJobDirectoryBelowIt) {
  TempDir dir;
  dir.write("7/chklog", "");
  dir.write("12/chklog", "");
  dir.write("99x/chklog", "");
  dir.write("500", ""); // a file, not a job directory
  char out[4096];
  struct Case {
    std::string arg, dir;
    int rc;
  } cases[] = {{dir.path() + "/7", dir.path() + "/7", 0},
               {dir.path() + "/7/", dir.path() + "/7", 0},
               {dir.path() + "/31", dir.path() + "/31", 0}, // named by number: taken as given
               {dir.path(), dir.path() + "/12", 0},
               {dir.path() + "/99x", "", -1},
               {"", "", -1}};
  for (const Case &c : cases) {
    out[0] = '\0';
    EXPECT_EQ(getChkDir(c.arg.c_str(), out), c.rc) << c.arg;
    if (c.rc == 0) {
      EXPECT_EQ(std::string(out), c.dir) << c.arg;
    }
  }
  // The last component is a number, so only the length can refuse this path: 4103 characters do
  // not fit the 4096 bytes of out.
  const std::string tooLong = "/" + std::string(4100, 'd') + "/5";
  EXPECT_EQ(getChkDir(tooLong.c_str(), out), -1);
}

TEST(Restart, RequestIsRebuiltFromTheCheckpointLog) {
  RestartCluster c;
  // The parent directory is passed, not 312 itself, so this also covers the search; the chkpntDir
  // expected below shows which directory was found.
  submit s = restartRecord(std::string(kFixtureDir));
  const Restarted r = restart(s);
  // 41 is the nextJobId in the cluster's configuration. The test stops here on failure, since
  // without a job there is no request file to decode.
  ASSERT_EQ(r.id, 41) << r.err;
  EXPECT_EQ(r.out, "Job 41 has been submitted to the queue [normal].\n");
  const submitReq &q = c.request(41);
  EXPECT_STREQ(q.jobName, "sim") << "a name below one directory comes back as the name alone";
  // The request asks for the queue from the log, although the message printed above names normal.
  EXPECT_STREQ(q.queue, "night");
  EXPECT_STREQ(q.resReq, "select[mem>100]");
  EXPECT_EQ(q.numProcessors, 2);
  EXPECT_EQ(q.maxNumProcessors, 4);
  EXPECT_STREQ(q.outFile, "out.%J");
  EXPECT_STREQ(q.command, "./sim --steps 100");
  EXPECT_STREQ(q.chkpntDir, "testdata/restart/312");
  EXPECT_EQ(q.chkpntPeriod, 600);
  EXPECT_STREQ(q.jobFile, "1700000000.312");
  EXPECT_STREQ(q.cwd, "work/sim");
  EXPECT_STREQ(q.subHomeDir, "/home/alice");
  // 18 is octal 022.
  EXPECT_EQ(q.umask, 18);
  EXPECT_EQ(q.sigValue, sig_encode(10));
  EXPECT_STREQ(q.mailUser, "alice@site");
  EXPECT_EQ(q.userPriority, 20);
  // Stops the test on a wrong count, because xf[0] is read next.
  ASSERT_EQ(q.nxf, 1);
  EXPECT_STREQ(q.xf[0].subFn, "in.dat");
  EXPECT_STREQ(q.app, "fluent");
  EXPECT_STREQ(q.schedHostType, "LINUX64");
  EXPECT_EQ(q.restartPid, 4000);
  // One of the hosts the job ran on, not hosta, the only host of the cluster that takes the
  // restart.
  EXPECT_STREQ(q.fromHost, "hostb");
  // The bits that must all be set. Comparing under this mask lets the request carry further
  // options without failing; the next check names two that must be clear.
  const unsigned want = unsigned(SUB_RESTART | SUB_JOB_NAME | SUB_QUEUE | SUB_RES_REQ |
                                 SUB_OUT_FILE | SUB_CHKPNT_DIR | SUB_CHKPNT_PERIOD | SUB_MAIL_USER |
                                 SUB_RERUNNABLE | SUB_WINDOW_SIG | SUB_OTHER_FILES);
  EXPECT_EQ(q.options & want, want);
  EXPECT_EQ(q.options & unsigned(SUB_IN_FILE | SUB_PROJECT_NAME), 0u);
  EXPECT_EQ(q.options2 & (SUB2_APP | SUB2_HOLD), SUB2_APP | SUB2_HOLD);
  // The job script is the caller's, with the esub trailer.
  EXPECT_NE(readFile(c.dir.path() + "/41.job").find("# VN: User input\ntestdata/restart\n"),
            std::string::npos);
}

TEST(Restart, CallersQueueAndNamesWithTwoSlashesStay) {
  RestartCluster c;
  TempDir dir;
  std::string log = kChklog;
  // The length 10 is runs/sim with its two quotes. The unedited name comes back as sim in the test
  // above, while one with two slashes must come back whole.
  log.replace(log.find("\"runs/sim\""), 10, "\"a/b/sim\"");
  submit s = restartRecord(writeLog(dir, log));
  char queue[] = "short";
  // The option bit marks the queue as the caller's choice, which then wins over night from the
  // log.
  s.options |= SUB_QUEUE;
  s.queue = queue;
  ASSERT_EQ(restart(s).id, 41) << vnserrno;
  const submitReq &q = c.request(41);
  EXPECT_STREQ(q.queue, "short");
  EXPECT_STREQ(q.jobName, "a/b/sim");
}

TEST(Restart, MissingOrBrokenLogsAreRefused) {
  RestartCluster c;
  // The log is split at the start event: newLine is all that comes before it and startLine the
  // rest. Swapping, dropping or cutting the halves gives the broken logs below.
  const std::string startLine = kChklog.substr(kChklog.find("\"JSTART\""));
  const std::string newLine = kChklog.substr(0, kChklog.find("\"JSTART\""));
  struct Case {
    const char *what;
    std::string log;
    bool makeLog;
    int err;
  } cases[] = {
      {"no log", "", false, VNSE_BAD_CHKLOG},
      {"first event is no submission", startLine + newLine, true, VNSE_BAD_CHKLOG},
      {"no start event after the submission", newLine, true, VNSE_SYS_CALL},
      {"a cut submission line", newLine.substr(0, 80) + "\n" + startLine, true, VNSE_BAD_CHKLOG},
  };
  for (const Case &k : cases) {
    TempDir dir;
    std::string path = dir.path() + "/312";
    // Made even when no log is written, so that the first case fails for the missing chklog and
    // not for a missing directory.
    mkdir(path.c_str(), 0755);
    if (k.makeLog) path = writeLog(dir, k.log);
    submit s = restartRecord(path);
    const Restarted r = restart(s);
    EXPECT_EQ(r.id, -1) << k.what;
    EXPECT_EQ(r.err, k.err) << k.what;
  }
  TempDir empty;
  submit s = restartRecord(empty.path());
  EXPECT_EQ(restart(s).err, VNSE_BAD_CHKLOG) << "a directory without a job directory";
  // The cases share one cluster, so a single look at the end covers them all: a refused restart
  // must leave nothing sent.
  EXPECT_TRUE(c.mc.sent(1).empty());
}

} // namespace
