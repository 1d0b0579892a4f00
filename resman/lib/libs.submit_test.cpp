// Job submission: the record's checks with their errors, the request the scheduler
// receives (decoded from the bytes the minicluster kept), the job script run by sh, the
// account map file's rules, the start of interactive jobs, and the time parser.
#include "libs.batchtest.h"
#include "libs.comm.h"
#include "libs.submit.h"
#include "libs.xdr.h"
#include "testenv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using batchtest::BatchCluster;

// Most tests submit through vnSubmit to a minicluster that writes the request and job script of a
// job to a scratch directory, then decode or read those files and compare them with the record
// they started from. The others call one helper directly, such as createJobInfoFile, acctMapGet or
// gettimefor. The job script reads process-wide state: the environment, the selection lists, the
// account map. Scoped guards or manual restores therefore keep one test from leaking into the
// next. The same program also serves as the set-uid driver that one of its tests copies and
// executes.
extern char **environ;

namespace {

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A cluster that keeps each submission's request and job file in a scratch directory.
struct SubmitCluster {
  // Must stay declared before mc: members are built in declaration order and the cluster's
  // configuration text uses dir.path(). Destruction runs the other way, so the cluster goes before
  // its directory.
  vorntest::TempDir dir;
  BatchCluster mc;
  // The submit text is spliced in behind the dir entry of a braced mapping, so it has to begin
  // with a comma. The parameters text follows that line and needs a two-space indent to belong to
  // vnsched.
  explicit SubmitCluster(const std::string &submit = ", nextJobId: 41",
                         const std::string &parameters = "")
      : mc("cluster: mini\nmaster: hosta\nconf: {VN_AUTH: setuid}\nhosts:\n"
           "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
           "vnsched:\n  submit: {dir: " +
           dir.path() + submit + "}\n" + parameters) {}
  ~SubmitCluster() { release(); }
  // The request of job id, decoded by the library's codec behind its block; valid until
  // the next call.
  submitReq &request(int id) {
    // The previous request's strings have to be freed before decoded is overwritten below, or
    // their pointers would be lost.
    release();
    std::string body = readFile(dir.path() + "/" + std::to_string(id) + ".req");
    EXPECT_FALSE(body.empty()) << id;
    XDR x;
    xdrmem_create(&x, body.data(), u_int(body.size()), XDR_DECODE);
    vnAuth auth{};
    VNHeader hdr{};
    // The kept bytes begin with the credential block, not a message header, so the version that
    // the codecs are handed is filled in by hand. The block is decoded first only to move the
    // stream on to the request.
    hdr.version = VORN_XDR_VERSION;
    EXPECT_TRUE(xdr_vnAuth(&x, &auth, &hdr));
    // Eleven fields are decoded into storage that the caller provides. The buffers are static so
    // that the returned request can still point into them; the next call, on whichever cluster
    // object, replaces them.
    static std::vector<std::vector<char>> buffers;
    buffers.assign(11, std::vector<char>(4097));
    submitReq &r = decoded;
    r = submitReq{};
    char **fixed[] = {&r.fromHost, &r.hostSpec,    &r.inFile,       &r.outFile,
                      &r.errFile,  &r.inFileSpool, &r.commandSpool, &r.chkpntDir,
                      &r.jobFile,  &r.subHomeDir,  &r.cwd};
    for (size_t i = 0; i < 11; i++) *fixed[i] = buffers[i].data();
    held = xdr_submitReq(&x, &r, &hdr);
    EXPECT_TRUE(held);
    xdr_destroy(&x);
    return r;
  }
  // Clearing held makes a second call do nothing, so both request and the destructor can call this
  // without freeing twice.
  void release() {
    if (held) xdr_vnfree(xdr_submitReq, &decoded, nullptr);
    held = false;
  }
  submitReq decoded{};
  bool held = false;
  std::string jobFile(int id) { return readFile(dir.path() + "/" + std::to_string(id) + ".job"); }
};

// A record of a batch job running command, with no limits.
submit record(const char *command) {
  submit s{};
  // The initialiser leaves zeros, but -1 is the value that stands for no limit.
  for (int &l : s.rLimits) l = -1;
  // The record keeps the pointer and makes no copy, so the text must outlive the record.
  s.command = const_cast<char *>(command);
  return s;
}

// vnSubmit with the submission message captured.
struct Submitted {
  VN_LONG_INT id;
  int err;
  std::string out;
};
// The first flush keeps earlier buffered output out of the capture, and the second pushes the
// library's message into it. vnserrno is saved right after the call, before other code can change
// it. The reply's queue and invalidJobName are left for the caller to free.
Submitted submitCaptured(submit &s, submitReply &reply) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  Submitted r{};
  r.id = vnSubmit(&s, &reply);
  r.err = vnserrno;
  fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// Each case spoils an otherwise valid record through its fill function. The fill functions are
// plain function pointers and cannot capture, so the long texts are passed to them as arguments.
TEST(SubmitChecks, RefusalsBeforeAnythingIsSent) {
  SubmitCluster c;
  // These two lengths sit on either side of the host name limit: 63 characters are refused and 62
  // are accepted.
  char longHost[64], okHost[63];
  memset(longHost, 'h', 63);
  longHost[63] = '\0';
  memset(okHost, 'h', 62);
  okHost[62] = '\0';
  const std::string longPre(4095, 'p');
  struct Case {
    const char *name;
    void (*fill)(submit &, char *, char *, const char *);
    int err;
    int index;
  } cases[] = {
      {"queue bit without a queue",
       [](submit &s, char *, char *, const char *) { s.options |= SUB_QUEUE; }, VNSE_BAD_QUEUE, -1},
      {"63-character asked host",
       [](submit &s, char *bad, char *good, const char *) {
         // Static because the record keeps a pointer to this array and vnSubmit reads it after the
         // function has returned. The acceptable name comes first, so an index of 1 shows that it
         // passed and the second did not.
         static char *hosts[2];
         hosts[0] = good;
         hosts[1] = bad;
         s.options |= SUB_HOST;
         s.numAskedHosts = 2;
         s.askedHosts = hosts;
       },
       VNSE_BAD_HOST, 1},
      {"4095-character pre-execution command",
       [](submit &s, char *, char *, const char *pre) {
         s.options |= SUB_PRE_EXEC;
         s.preExecCmd = const_cast<char *>(pre);
       },
       VNSE_SYS_CALL, -1},
      {"termination before begin",
       [](submit &s, char *, char *, const char *) {
         s.beginTime = 2000;
         s.termTime = 1000;
       },
       VNSE_START_TIME, -1},
      {"empty command",
       [](submit &s, char *, char *, const char *) { s.command = const_cast<char *>(""); },
       VNSE_BAD_CMD, -1},
      {"no command", [](submit &s, char *, char *, const char *) { s.command = nullptr; },
       VNSE_BAD_CMD, -1},
      {"more processors than the maximum",
       [](submit &s, char *, char *, const char *) {
         s.numProcessors = 4;
         s.maxNumProcessors = 2;
       },
       VNSE_BAD_ARG, -1},
      {"window signal beyond 31",
       [](submit &s, char *, char *, const char *) {
         s.options |= SUB_WINDOW_SIG;
         s.sigValue = 40;
       },
       VNSE_BAD_SIGNAL, -1},
  };
  for (const Case &k : cases) {
    submit s = record("true");
    k.fill(s, longHost, okHost, longPre.c_str());
    submitReply reply{};
    // Preset to a value that is no index, so that the expected 1 must have been written by the
    // library.
    reply.invalidReqIndx = -1;
    EXPECT_EQ(vnSubmit(&s, &reply), -1) << k.name;
    EXPECT_EQ(vnserrno, k.err) << k.name;
    if (k.index >= 0) {
      EXPECT_EQ(reply.invalidReqIndx, k.index) << k.name;
    }
  }
  // Checked once after the loop, so a message sent by any of the eight cases would fail here.
  EXPECT_TRUE(c.mc.sent(1).empty());
}

TEST(SubmitRequest, FieldsAsTheSchedulerReceivesThem) {
  SubmitCluster c;
  // Cleared so that the queue named in the expected message cannot come from the tester's own
  // environment.
  vorntest::ScopedEnv queue("VN_DEFAULTQUEUE", std::nullopt);
  submit s = record("echo a\necho b &\nsleep 1;");
  s.options = SUB_JOB_NAME | SUB_OUT_FILE;
  // The library takes newlines out of these fields in place.
  char jobName[] = "nightly", outFile[] = "out.%J", group[] = "proj/a";
  s.jobName = jobName;
  s.outFile = outFile;
  s.rLimits[1] = 1024; // file size in KB: travels in bytes
  s.rLimits[6] = 100;  // open files: never sent
  s.rLimits[0] = 60;
  s.options2 = SUB2_JOB_GROUP;
  s.job_group = group;
  submitReply reply{};
  const Submitted r = submitCaptured(s, reply);
  ASSERT_EQ(r.id, 41) << r.err;
  EXPECT_EQ(r.out, "Job 41 has been submitted to the default queue [normal].\n");
  EXPECT_STREQ(reply.queue, "normal");
  free(reply.queue);
  free(reply.invalidJobName);

  const submitReq &q = c.request(41);
  // The command becomes one line. The newline after "echo a" turns into a semicolon, the one after
  // "&" into a space because "&" already ends a command, and the trailing semicolon is dropped.
  EXPECT_STREQ(q.command, "echo a;echo b & sleep 1");
  EXPECT_STREQ(q.jobName, "nightly");
  EXPECT_STREQ(q.outFile, "out.%J");
  // 1024 KB shifted left by 10 is 1048576 bytes. That fits, so the flag for limits in kilobytes
  // stays clear below.
  EXPECT_EQ(q.rLimits[1], 1024 << 10);
  EXPECT_EQ(q.rLimits[6], -1);
  EXPECT_EQ(q.rLimits[0], 60);
  EXPECT_EQ(q.rLimits[5], -1);
  EXPECT_EQ(q.options & unsigned(SUB_RLIMIT_KB), 0u);
  // The record left both counts at 0. They are sent as 1, and the SUB2_DEFAULT_PROCS bit tells the
  // scheduler that the user did not ask for them.
  EXPECT_EQ(q.numProcessors, 1);
  EXPECT_EQ(q.maxNumProcessors, 1);
  EXPECT_NE(q.options2 & SUB2_DEFAULT_PROCS, 0);
  // The group was given without a leading slash and gains one.
  EXPECT_STREQ(q.job_group, "/proj/a");
  EXPECT_EQ(q.userPriority, -1);
  EXPECT_GT(q.submitTime, 0);
  // The home directory is expected from the real user's password entry, not from the HOME
  // variable.
  const passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_STREQ(q.subHomeDir, pw->pw_dir);

  // The job script carries the command as given, behind the user-input marker.
  const std::string jf = c.jobFile(41);
  EXPECT_EQ(jf.rfind("#! /bin/sh\n\n", 0), 0u);
  // The exit status is taken on the line right after the command, before another command can
  // replace it.
  EXPECT_NE(jf.find("# VN: User input\necho a\necho b &\nsleep 1;\nExitStat=$?\n"),
            std::string::npos);
  // The last 15 bytes are the marker line (12), the data length "0" with its newline (2) and a
  // null byte (1). No data follows, because no hook supplied any.
  EXPECT_EQ(jf.substr(jf.size() - 15), "# VN: edata\n0\n" + std::string(1, '\0'));
}

TEST(SubmitRequest, LargeLimitsAllTravelInKilobytes) {
  SubmitCluster c;
  submit s = record("true");
  // 0x200000 KB is 2^21 times 2^10, or 2^31 bytes, one more than a signed 32-bit integer can hold.
  s.rLimits[2] = 0x200000; // data: 2 GiB in KB does not fit in bytes
  s.rLimits[1] = 10;
  submitReply reply{};
  ASSERT_EQ(submitCaptured(s, reply).id, 41);
  free(reply.queue);
  free(reply.invalidJobName);
  const submitReq &q = c.request(41);
  // One flag covers the whole set of limits, so a single large value switches them all. The file
  // size limit of 10 therefore stays 10 and is not sent as 10240.
  EXPECT_NE(q.options & unsigned(SUB_RLIMIT_KB), 0u);
  EXPECT_EQ(q.rLimits[2], 0x200000);
  EXPECT_EQ(q.rLimits[1], 10);
}

TEST(SubmitRequest, WorkingDirectoryRelativeToHome) {
  SubmitCluster c;
  const passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string home = pw->pw_dir;
  struct Case {
    std::string given, sent;
  } cases[] = {{home, ""}, {home + "/x", "x"}, {"/elsewhere/y", "/elsewhere/y"}};
  // One cluster serves all three cases and hands out consecutive job ids, so the expected id rises
  // with each submission.
  int id = 41;
  for (const Case &k : cases) {
    submit s = record("true");
    s.options2 = SUB2_CWD;
    // The record needs a writable character pointer, so each case works on its own copy of the
    // text.
    std::string cwd = k.given;
    s.cwd = cwd.data();
    submitReply reply{};
    ASSERT_EQ(submitCaptured(s, reply).id, id) << k.given;
    free(reply.queue);
    free(reply.invalidJobName);
    EXPECT_STREQ(c.request(id).cwd, k.sent.c_str()) << k.given;
    id++;
  }
}

TEST(SubmitReply, RefusalAndAJobIdOfZero) {
  {
    // The scheduler is told to answer with code 18, which the library has to turn into
    // VNSE_BAD_QUEUE. The queue name in the reply is filled in even though the submission failed.
    SubmitCluster c(", nextJobId: 41, reply: 18, invalidReqIndx: 0, queue: nosuch");
    submit s = record("true");
    submitReply reply{};
    EXPECT_EQ(submitCaptured(s, reply).id, -1);
    EXPECT_EQ(vnserrno, VNSE_BAD_QUEUE);
    EXPECT_STREQ(reply.queue, "nosuch");
    free(reply.queue);
    free(reply.invalidJobName);
  }
  {
    // An accepted request without a job id gives 0, not -1, together with an error number and no
    // submission message. Callers thus have to tell three results apart.
    SubmitCluster c(", nextJobId: 0");
    submit s = record("true");
    submitReply reply{};
    const Submitted r = submitCaptured(s, reply);
    EXPECT_EQ(r.id, 0);
    EXPECT_EQ(r.err, VNSE_PROTOCOL);
    EXPECT_EQ(r.out, "");
    free(reply.queue);
    free(reply.invalidJobName);
  }
}

TEST(SubmitSpool, CommandAndInputFilesAreCopiedAndRemovedWhenTheSubmissionFails) {
  // The spool directory is created outside both clusters, so what the first submission copied is
  // still there when the second one is checked.
  vorntest::TempDir spoolRoot, files;
  const std::string spoolDir = spoolRoot.path() + "/spool";
  mkdir(spoolDir.c_str(), 0755);
  const std::string params = "  parameters: {pjobSpoolDir: \"" + spoolDir + "\"}\n";
  const std::string script = files.write("myjob.sh", "echo spooled\n");
  const std::string input = files.write("data.in", "input\n");
  // Only the first word names the file to copy. The argument has to survive behind the copy's path
  // in the job script.
  std::string command = script + " arg";
  {
    SubmitCluster c(", nextJobId: 41", params);
    submit s = record(command.c_str());
    std::vector<char> cmd(command.begin(), command.end());
    cmd.push_back('\0');
    s.command = cmd.data();
    std::vector<char> in(input.begin(), input.end());
    in.push_back('\0');
    s.inFile = in.data();
    s.options2 = SUB2_JOB_CMD_SPOOL | SUB2_IN_FILE_SPOOL;
    submitReply reply{};
    ASSERT_EQ(submitCaptured(s, reply).id, 41) << vnserrno;
    free(reply.queue);
    free(reply.invalidJobName);
    const submitReq &q = c.request(41);
    // The request keeps the command as given and names the copies beside it.
    EXPECT_EQ(std::string(q.command), command);
    const std::string cmdCopy = q.commandSpool, inCopy = q.inFileSpool;
    EXPECT_EQ(cmdCopy.rfind(spoolDir + "/vn_cmddir/", 0), 0u) << cmdCopy;
    EXPECT_EQ(inCopy.rfind(spoolDir + "/vn_indir/", 0), 0u) << inCopy;
    EXPECT_STREQ(q.inFile, input.c_str());
    EXPECT_EQ(readFile(cmdCopy), "echo spooled\n");
    EXPECT_EQ(readFile(inCopy), "input\n");
    // The job runs the copy.
    EXPECT_NE(c.jobFile(41).find("# VN: User input\n" + cmdCopy + " arg\n"), std::string::npos);
  }
  {
    // The same command is spooled again, but this time the scheduler refuses the job after the
    // copy has been made.
    SubmitCluster c(", nextJobId: 41, reply: 18", params);
    submit s = record(command.c_str());
    std::vector<char> cmd(command.begin(), command.end());
    cmd.push_back('\0');
    s.command = cmd.data();
    s.options2 = SUB2_JOB_CMD_SPOOL;
    submitReply reply{};
    EXPECT_EQ(submitCaptured(s, reply).id, -1);
    EXPECT_EQ(vnserrno, VNSE_BAD_QUEUE);
    free(reply.queue);
    free(reply.invalidJobName);
    // Only the first copy's kind directory stays; the refused submission's own is gone.
    size_t left = 0;
    // If the directory cannot be opened the count stays 0 and the check below fails, so a missing
    // directory is not mistaken for a clean-up.
    if (DIR *d = opendir((spoolDir + "/vn_cmddir").c_str())) {
      while (dirent *e = readdir(d)) left += e->d_name[0] != '.';
      closedir(d);
    }
    // The one entry belongs to the first, accepted job. Two would mean the refused job's copy was
    // left behind, and zero that the clean-up removed the accepted job's copy as well.
    EXPECT_EQ(left, 1u);
  }
}

TEST(SubmitSize, BoundHoldsForEveryStringLength) {
  // Strings of every length modulo four, and asked hosts: the bound must never be short.
  std::vector<std::string> texts;
  // The lengths run 1, 8, 15 and so on up to 78, whose remainders modulo four cycle through 1, 0,
  // 3, 2. XDR pads strings to four bytes, so every amount of padding occurs.
  for (int n = 0; n < 12; n++) texts.push_back(std::string(size_t(n) * 7 + 1, 'x'));
  std::vector<char *> hosts;
  // Pointers are taken only once texts is complete, since a later push_back could move the strings
  // and leave them dangling.
  for (auto &t : texts) hosts.push_back(t.data());
  submitReq r{};
  char **fields[] = {&r.jobName,       &r.queue,       &r.resReq,      &r.hostSpec,
                     &r.dependCond,    &r.subHomeDir,  &r.inFile,      &r.outFile,
                     &r.errFile,       &r.command,     &r.inFileSpool, &r.commandSpool,
                     &r.chkpntDir,     &r.jobFile,     &r.fromHost,    &r.cwd,
                     &r.preExecCmd,    &r.mailUser,    &r.projectName, &r.loginShell,
                     &r.schedHostType, &r.userGroup,   &r.job_group,   &r.job_description,
                     &r.app,           &r.elNotifyCmd, &r.rerunExit,   &r.postExecCmd};
  for (size_t i = 0; i < std::size(fields); i++) *fields[i] = texts[i % texts.size()].data();
  r.numAskedHosts = int(hosts.size());
  r.askedHosts = hosts.data();
  std::vector<char> buf(65536);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  VNHeader hdr{};
  hdr.version = VORN_XDR_VERSION;
  ASSERT_TRUE(xdr_submitReq(&x, &r, &hdr));
  // The encoder's position is the true size of the request. A bound below it would let a buffer
  // sized by xdrSubReqSize be too small.
  EXPECT_GE(xdrSubReqSize(&r), size_t(xdr_getpos(&x)));
  xdr_destroy(&x);
}

// The job script's text with the command replaced, run by sh in a scratch directory.
std::string runScript(const std::string &jf, const std::string &dir) {
  // Everything from the marker on is a length, a null byte and raw data rather than shell text, so
  // it is cut off before the script runs.
  const std::string text = jf.substr(0, jf.find("# VN: edata"));
  const std::string path = dir + "/job.sh";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the shell opens it.
  std::ofstream(path) << text;
  // The shell starts with an empty environment, so a value the job prints can only have been set
  // by the script itself.
  const std::string cmd = "cd " + dir + " && env -i /bin/sh " + path + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

TEST(JobScript, HostileValuesReachTheJobUnchanged) {
  vorntest::TempDir dir;
  // Holds both kinds of quotes, expansions, a backslash, a semicolon and a newline, each of which
  // the shell would act on if the script did not quote the value properly.
  const std::string hostile = "a b 'c' \"d\" $HOME `id` $(id) \\ ;x\nsecond line";
  vorntest::ScopedEnv v("VORN_TEST_VALUE", hostile);
  vorntest::ScopedEnv jobid("VN_JOBID", "12");
  vorntest::ScopedEnv sub("VN_SUB_MODIFY_FILE", "/tmp/x");
  vorntest::ScopedEnv notSub("VN_SUBX", "kept");
  vorntest::ScopedEnv term("TERM", "xterm");
  submit s = record("printf '%s|' \"$VORN_TEST_VALUE\" \"$VN_JOBID\" \"$VN_SUB_MODIFY_FILE\" "
                    "\"$VN_SUBX\" \"$TERM\"; exit 3");
  lenData jf{};
  ASSERT_EQ(createJobInfoFile(&s, &jf), 0);
  const std::string script(jf.data, size_t(jf.len));
  free(jf.data);
  EXPECT_EQ(script.size(), script.find("# VN: edata\n0\n") + 15);
  // VN_SUBX is not a hook parameter: it is kept.
  EXPECT_EQ(runScript(script, dir.path()), hostile + "|||kept||");
  EXPECT_EQ(script.find("\nVN_JOBID="), std::string::npos);
  EXPECT_EQ(script.find("\nTERM="), std::string::npos);

  // The same record made interactive: TERM, left out of the batch script above, is now exported.
  s.options |= SUB_INTERACTIVE;
  ASSERT_EQ(createJobInfoFile(&s, &jf), 0);
  const std::string interactive(jf.data, size_t(jf.len));
  free(jf.data);
  EXPECT_NE(interactive.find("\nTERM='xterm'; export TERM\n"), std::string::npos);
}

TEST(JobScript, SelectionNoneKeepsPathAndTheAddedOnes) {
  vorntest::ScopedEnv other("VORN_TEST_OTHER", "gone");
  // "all" removes the inherited variables except PATH, while pairs in the add list are still
  // exported. VORN_XDR_VERSION is also written despite the removal.
  subRmEnv_().push_back("all");
  subAddEnv_().push_back({"VORN_TEST_ADDED", "here"});
  submit s = record("true");
  lenData jf{};
  ASSERT_EQ(createJobInfoFile(&s, &jf), 0);
  const std::string script(jf.data, size_t(jf.len));
  free(jf.data);
  EXPECT_EQ(script.find("VORN_TEST_OTHER"), std::string::npos);
  EXPECT_NE(script.find("\nVORN_TEST_ADDED='here'; export VORN_TEST_ADDED\n"), std::string::npos);
  EXPECT_NE(script.find("\nPATH='"), std::string::npos);
  EXPECT_NE(script.find("\nVORN_XDR_VERSION='10260'; export VORN_XDR_VERSION\n"),
            std::string::npos);
  // Building the script consumes both lists. Entries left here would change the next job of the
  // same process.
  EXPECT_TRUE(subRmEnv_().empty());
  EXPECT_TRUE(subAddEnv_().empty());
}

TEST(JobScript, EntriesWithoutEqualsOrAShellNameAndTheAccountMap) {
  // The environment array is swapped by hand because setenv cannot create an entry without an
  // equals sign.
  char **saved = environ;
  char noEquals[] = "VORN_BARE", badName[] = "BAD-NAME=$(id)", path[] = "PATH=/bin";
  char *entries[] = {noEquals, badName, path, nullptr};
  environ = entries;
  subAcctMap_() = "hostA alice's ";
  subAcctMapFound_() = true;
  submit s = record("true");
  lenData jf{};
  const int rc = createJobInfoFile(&s, &jf);
  // Restored before the first assertion: a failing ASSERT returns from the test and would leave
  // environ pointing at a dead local array.
  environ = saved;
  ASSERT_EQ(rc, 0);
  const std::string script(jf.data, size_t(jf.len));
  free(jf.data);
  EXPECT_NE(script.find("\nVORN_BARE=''; export VORN_BARE\n"), std::string::npos);
  // A hyphen cannot appear in a shell variable name, so the entry is left out altogether instead
  // of producing a broken assignment.
  EXPECT_EQ(script.find("BAD-NAME"), std::string::npos);
  // Inside single quotes an apostrophe is written by closing the quote, adding an escaped
  // apostrophe and opening the quote again.
  EXPECT_NE(script.find("\nVN_ACCT_MAP='hostA alice'\\''s '; export VN_ACCT_MAP\n"),
            std::string::npos);
  EXPECT_TRUE(subAcctMap_().empty());
}

TEST(AccountMap, OwnerModeAndLineRules) {
  vorntest::TempDir home;
  vorntest::ScopedUser user(home.path());
  if (!user.ok()) GTEST_SKIP() << "needs root to make a test user with a home";
  const std::string file = home.path() + "/.vnhost";
  std::ofstream(file)
      << "# mapping\nhostA alice\nhostB bob send\nhostC carol recv\nhostD +\nlonely\n";
  ASSERT_EQ(chown(file.c_str(), user.uid(), user.gid()), 0);
  // Starts at -1 so that the 0 expected below shows the function sets it. A refused file gives
  // null with fail at 0, which keeps it apart from running out of memory.
  int fail = -1;
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(acctMapGet(&fail, user.name().c_str()), nullptr);
  EXPECT_EQ(fail, 0);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  char *map = acctMapGet(&fail, user.name().c_str());
  ASSERT_NE(map, nullptr);
  // Only the first two mappings remain. The word "send" is dropped from its line, while the
  // comment, the "recv" line, the "+" line and the line with a single word give nothing.
  EXPECT_STREQ(map, "hostA alice hostB bob ");
  free(map);
  // Another user's file is refused; root's is read.
  ASSERT_EQ(chown(file.c_str(), user.uid() + 1, user.gid()), 0);
  EXPECT_EQ(acctMapGet(&fail, user.name().c_str()), nullptr);
  ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
  map = acctMapGet(&fail, user.name().c_str());
  ASSERT_NE(map, nullptr);
  free(map);
  // Rewriting the file keeps its owner and mode, so it is still accepted. With no usable line the
  // result is an empty string, not null, which tells callers that a file was found.
  std::ofstream(file) << "# nothing usable\n";
  map = acctMapGet(&fail, user.name().c_str());
  ASSERT_NE(map, nullptr);
  EXPECT_STREQ(map, "");
  free(map);
}

TEST(InteractiveStart, ExecsTheTaskTerminalProgramWithItsSocketAndMode) {
  vorntest::TempDir dir;
  const std::string argsFile = dir.path() + "/vntt.args";
  const std::string vntt = dir.path() + "/vntt";
  std::ofstream(vntt) << "#!/bin/sh\n{ echo \"$@\"; echo \"$VSUB_INTERACTIVE|$VSUB_BLOCK|$VN_JOBID|"
                         "$VN_TT_DIE_CMD\"; [ -e /proc/self/fd/$2 ] && echo open; } > "
                      << argsFile << "\n";
  chmod(vntt.c_str(), 0755);
  SubmitCluster c;
  vorntest::ScopedEnv serverDir("VN_SERVERDIR", dir.path());
  // Flushed before the fork so that the child does not hold, and perhaps print again, the parent's
  // buffered output.
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A pending alarm survives exec, so it also ends a task terminal program that hangs.
    alarm(20);
    // No terminal on either stream: the pty bit is dropped and the mode is 0.
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    submit s = record("hostname");
    s.options = SUB_INTERACTIVE | SUB_PTY;
    submitReply reply{};
    vnSubmit(&s, &reply);
    // Reached only if vnSubmit returns. On success the process has become the task terminal
    // program, so 99 means the start failed.
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string args = readFile(argsFile);
  EXPECT_EQ(args.substr(0, 3), "-N ") << args;
  EXPECT_NE(args.find(" 0\ny||41|vkill 41\nopen\n"), std::string::npos) << args;
  const submitReq &q = c.request(41);
  EXPECT_EQ(q.options & unsigned(SUB_PTY), 0u);
  EXPECT_GT(q.ttPort, 0);
}

TEST(SubmitTime, NextMomentOfEachForm) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // Gives the parser a writable, null-terminated copy and folds a refusal into -1, so each form
  // can be checked with one comparison.
  auto at = [](const std::string &text) {
    std::vector<char> t(text.begin(), text.end());
    t.push_back('\0');
    time_t when = 0;
    return gettimefor(t.data(), &when) == 0 ? when : time_t(-1);
  };
  // Fields are counted from the right: minute, hour, day, month. The list covers too few and too
  // many fields, a non-digit, and values just outside the range of each field.
  for (const char *bad : {"10", "1:2:3:4:5", "a:10", "24:00", "10:60", "0:10:30", "13:1:10:30",
                          "0:1:10:30", "32:10:30"})
    EXPECT_EQ(at(bad), -1) << bad;
  // Hour and minute: the next such moment within a day.
  for (const char *hm : {"0:0", "23:59", "12:30"}) {
    const time_t when = at(hm);
    ASSERT_NE(when, -1) << hm;
    EXPECT_GT(when, now) << hm;
    // The extra hour allows for a day that is 25 hours long when the clocks are set back.
    EXPECT_LE(when, now + 86400 + 3600) << hm;
    tm w{};
    localtime_r(&when, &w);
    EXPECT_EQ(std::to_string(w.tm_hour) + ":" + std::to_string(w.tm_min),
              std::string(hm) == "0:0" ? "0:0" : hm);
  }
  // Today's day with a time already past names that day of the next month.
  if (local.tm_hour > 0 || local.tm_min > 0) {
    const time_t when = at(std::to_string(local.tm_mday) + ":0:0");
    ASSERT_NE(when, -1);
    tm w{};
    localtime_r(&when, &w);
    // The remainder carries December (11) over to January (0).
    EXPECT_EQ(w.tm_mon, (local.tm_mon + 1) % 12);
  }
}

TEST(SubmitTime, InvalidSpanSectionsAreCut) {
  // Must be an array because the text is edited in place. The three span sections go, and the
  // blank between the first two stays in front of "select[a]".
  char text[] = "span[hosts=-1] span[hosts=-1]select[a]span[hosts=-1]";
  strip_invalidspan(text);
  EXPECT_STREQ(text, " select[a]");
}

} // namespace

namespace {

// A set-uid root copy of this program run as an unprivileged user (the test below) is a
// driver: before any test it submits one job to the cluster its environment names, and
// ends with 0 when the job was accepted.
class SubmitDriver : public ::testing::Environment {
public:
  void SetUp() override {
    // An ordinary test run leaves here. With the variable set, the process submits its job and
    // ends in this method, so no test runs in the driver.
    if (!getenv("VORN_SUBMIT_DRIVER")) return;
    batchtest::loadBatchKeys();
    submit s = record("true");
    submitReply reply{};
    const VN_LONG_INT id = vnSubmit(&s, &reply);
    free(reply.queue);
    free(reply.invalidJobName);
    fflush(nullptr);
    // An id of 0 counts as a failure too, since it means the reply carried no job id.
    _exit(id > 0 ? 0 : 1);
  }
};
// Registered while globals are initialised, which is before the tests start. The test framework
// takes ownership of the object, and the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment *const driver =
    ::testing::AddGlobalTestEnvironment(new SubmitDriver);

// The user child drops to the real user: an account map file that only root may read
// (and that the rules would accept) stays unread, while one of the user's own is read.
TEST(SubmitUserChild, RunsWithTheRealUserId) {
  vorntest::TempDir home, bin;
  vorntest::ScopedUser user(home.path());
  if (!user.ok()) GTEST_SKIP() << "needs root to make a test user and a set-uid program";
  // The test user must be able to pass through both directories to reach the map file and the
  // program.
  chmod(home.path().c_str(), 0755);
  chmod(bin.path().c_str(), 0755);
  const std::string program = bin.path() + "/submitdriver";
  {
    // The inner block closes both streams before the copy is executed; Linux refuses to run a file
    // that is still open for writing.
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::ofstream copy(program, std::ios::binary);
    copy << self.rdbuf();
  }
  ASSERT_EQ(chown(program.c_str(), 0, 0), 0);
  // Has to follow the chown, which may clear the set-uid bit.
  ASSERT_EQ(chmod(program.c_str(), 04755), 0);
  SubmitCluster c;
  chmod(c.dir.path().c_str(), 0777);
  const std::string map = home.path() + "/.vnhost";

  auto submitAsUser = [&]() {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(30);
      setenv("VORN_SUBMIT_DRIVER", "1", 1);
      const gid_t groups[] = {user.gid()};
      // The groups are changed while the process is still root; once setuid has succeeded it could
      // no longer do so. Exit codes 90 and 91 keep setup failures apart from the driver's own 0
      // and 1.
      if (setgroups(1, groups) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0)
        _exit(90);
      execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
      _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  };

  std::ofstream(map) << "hostA mapped\n";
  ASSERT_EQ(chmod(map.c_str(), 0600), 0);
  // Root's own file with mode 0600 would satisfy the rules of acctMapGet. The map can then be
  // absent from job 41 only because the child reading it no longer has root's rights.
  ASSERT_EQ(chown(map.c_str(), 0, 0), 0);
  ASSERT_EQ(submitAsUser(), 0);
  EXPECT_EQ(c.jobFile(41).find("VN_ACCT_MAP"), std::string::npos);

  // Only the owner changes, so the map that appears in job 42 shows that the earlier absence was a
  // matter of access and not of content.
  ASSERT_EQ(chown(map.c_str(), user.uid(), user.gid()), 0);
  ASSERT_EQ(submitAsUser(), 0);
  EXPECT_NE(c.jobFile(42).find("\nVN_ACCT_MAP='hostA mapped '; export VN_ACCT_MAP\n"),
            std::string::npos);
}

// The site hook installed in the server directory, its switches cleared.
struct InstalledEsub {
  vorntest::TempDir dir;
  // Depends on dir being declared above it, because its value is the path of that directory.
  vorntest::ScopedParam serverDir{VN_SERVERDIR, dir.path()};
  // The switches are cleared so that nothing in the tester's environment steers the hook. A test
  // then sets those it needs, and its guards are undone first.
  vorntest::ScopedEnv exitStatus{"STUB_HOOK_EXIT", std::nullopt};
  vorntest::ScopedEnv output{"STUB_HOOK_OUTPUT", std::nullopt};
  vorntest::ScopedEnv modify{"STUB_HOOK_MODIFY", std::nullopt};
  vorntest::ScopedEnv modifyEnv{"STUB_HOOK_MODIFY_ENV", std::nullopt};
  vorntest::ScopedEnv copyParm{"STUB_HOOK_COPY_PARM", std::nullopt};
  InstalledEsub() {
    chmod(dir.path().c_str(), 0755);
    vorntest::installStub(dir.path(), "esub");
  }
};

TEST(SubmitEsub, HookThatAbortsStopsTheSubmissionBeforeAnythingIsSent) {
  SubmitCluster c;
  InstalledEsub esub;
  vorntest::ScopedEnv e("STUB_HOOK_EXIT", "97");
  // The hook asks for another queue as well as aborting, so the null queue checked at the end
  // shows that an aborted hook's changes are not applied to the record.
  vorntest::ScopedEnv m("STUB_HOOK_MODIFY", "VN_SUB_QUEUE=\"night\"\n");
  submit s = record("true");
  submitReply reply{};
  EXPECT_EQ(vnSubmit(&s, &reply), -1);
  EXPECT_EQ(vnserrno, VNSE_ESUB_ABORT);
  EXPECT_STREQ(vnSSysMsg(), "Request is aborted by esub");
  EXPECT_TRUE(c.mc.sent(1).empty());
  EXPECT_EQ(s.queue, nullptr);
}

TEST(SubmitEsub, HookRewritesTheRequestAndItsDataTravelsBehindTheScript) {
  SubmitCluster c;
  InstalledEsub esub;
  // Removed first, so that the value found in the job script can only have come from the hook.
  vorntest::ScopedEnv var("ESUB_SET_VAR", std::nullopt);
  const std::string parm = esub.dir.path() + "/parm";
  vorntest::ScopedEnv p("STUB_HOOK_COPY_PARM", parm);
  vorntest::ScopedEnv o("STUB_HOOK_OUTPUT", "site-data");
  vorntest::ScopedEnv m("STUB_HOOK_MODIFY", "VN_SUB_QUEUE=\"night\"\nVN_SUB_RLIMIT_RUN=3600\n"
                                            "VN_SUB_COMMAND_LINE=\"sleep 5\"\n");
  vorntest::ScopedEnv me("STUB_HOOK_MODIFY_ENV", "ESUB_SET_VAR=\"from hook\"\n");
  char name[] = "j$(x)";
  submit s = record("true");
  s.options = SUB_JOB_NAME;
  s.jobName = name;
  submitReply reply{};
  const Submitted r = submitCaptured(s, reply);
  ASSERT_EQ(r.id, 41) << r.err;
  free(reply.queue);
  free(reply.invalidJobName);
  // The dollar sign is escaped in the parameter file, so a hook that reads the file as shell code
  // gets the name as text and does not run x.
  EXPECT_NE(readFile(parm).find("VN_SUB_JOB_NAME=\"j\\$(x)\"\n"), std::string::npos)
      << readFile(parm);
  const submitReq &q = c.request(41);
  EXPECT_STREQ(q.queue, "night");
  // The record never set this bit; it comes with the queue name the hook supplied.
  EXPECT_NE(q.options & unsigned(SUB_QUEUE), 0u);
  EXPECT_EQ(q.rLimits[9], 3600);
  EXPECT_STREQ(q.command, "sleep 5");
  const std::string jf = c.jobFile(41);
  EXPECT_NE(jf.find("\nESUB_SET_VAR='from hook'; export ESUB_SET_VAR\n"), std::string::npos);
  // The length 9 counts "site-data" alone, not the null byte in front of it. The tail is thus 12 +
  // 2 + 1 + 9 = 24 bytes.
  EXPECT_EQ(jf.substr(jf.size() - 24), "# VN: edata\n9\n" + std::string(1, '\0') + "site-data");
  // The hook's values replaced these two fields with heap strings that the caller has to free.
  // Without the replacement, command would still point at a literal, which must not be freed.
  free(s.queue);
  free(s.command);
}

} // namespace
