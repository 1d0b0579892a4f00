// The submission hook's parameter file (its lines, their escaping, a shell hook sourcing
// it), the run of the hook with its abort value and data, and the files it leaves behind.
#include "libs.esub.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using vorntest::installStub;
using vorntest::readFile;
using vorntest::ScopedEnv;
using vorntest::ScopedParam;
using vorntest::TempDir;

namespace {

// A record that asks for nothing. The limits start at -1 and not 0 because -1 is the value for
// which no VN_SUB_RLIMIT line is expected; setting rLimits[9] to 3600 on such a record has to give
// the VN_SUB_RLIMIT_RUN line alone.
submit blank() {
  submit s{};
  for (int &l : s.rLimits) l = -1;
  return s;
}

// A configuration directory whose vn.conf sets VN_SUB_COMMANDNAME as given (or not).
struct CommandNameConf {
  // Declared ahead of envDir because members are built in this order: the initializer of envDir
  // writes into dir and takes its path.
  TempDir dir;
  ScopedEnv envDir;
  // The comma expression writes vn.conf first and then yields the directory, so VN_ENVDIR does not
  // point at it before the file is there. A null value gives a file with one empty line, which
  // leaves the setting at its default.
  explicit CommandNameConf(const char *value)
      : envDir("VN_ENVDIR",
               (dir.write("vn.conf", value ? std::string("VN_SUB_COMMANDNAME=") + value + "\n"
                                           : std::string("\n")),
                dir.path())) {}
};

// Each case fills a fresh record and compares the whole text, so an extra line fails as surely as
// a missing one. The fill functions capture nothing, since they are plain function pointers; the
// strings, hosts and transfers they need come in as arguments.
TEST(EsubParamFile, LinesOfEachFormAndTheirResets) {
  CommandNameConf conf("n");
  char name[] = "a\"b", hostA[] = "hostA", hostB[] = "hostB";
  char *hosts[] = {hostA, hostB};
  xFile xf[2]{};
  strcpy(xf[0].subFn, "in.dat");
  strcpy(xf[0].execFn, "remote.dat");
  xf[0].options = XF_TO_EXEC;
  strcpy(xf[1].subFn, "log");
  strcpy(xf[1].execFn, "out.log");
  // Three bits at once: the expected operator joins ">>" for the append and "<" for the way back,
  // giving "log >>< out.log", while XF_TO_EXEC alone gives ">" in the first transfer.
  xf[1].options = XF_TO_EXEC_APPEND | XF_TO_EXEC | XF_FROM_EXEC;
  struct Case {
    const char *what;
    void (*fill)(submit &, char *, char **, xFile *);
    const char *text;
  } cases[] = {
      {"a name with a double quote",
       [](submit &s, char *n, char **, xFile *) {
         s.options = SUB_JOB_NAME;
         s.jobName = n;
       },
       "VN_SUB_JOB_NAME=\"a\\\"b\"\n"},
      {"a string bit without its string",
       [](submit &s, char *, char **, xFile *) { s.options = SUB_JOB_NAME; }, ""},
      {"asked hosts each followed by a blank",
       [](submit &s, char *, char **h, xFile *) {
         s.options = SUB_HOST;
         s.numAskedHosts = 2;
         s.askedHosts = h;
       },
       "VN_SUB_HOSTS=\"hostA hostB \"\n"},
      {"hosts reset", [](submit &s, char *, char **, xFile *) { s.delOptions = SUB_HOST; },
       "VN_SUB_HOSTS=SUB_RESET\n"},
      {"a run limit in seconds", [](submit &s, char *, char **, xFile *) { s.rLimits[9] = 3600; },
       "VN_SUB_RLIMIT_RUN=3600\n"},
      {"a reset limit", [](submit &s, char *, char **, xFile *) { s.rLimits[4] = -2; },
       "VN_SUB_RLIMIT_CORE=SUB_RESET\n"},
      {"processors",
       [](submit &s, char *, char **, xFile *) { s.numProcessors = s.maxNumProcessors = 4; },
       "VN_SUB_NUM_PROCESSORS=4\nVN_SUB_MAX_NUM_PROCESSORS=4\n"},
      {"processors left to the default or reset",
       [](submit &s, char *, char **, xFile *) {
         // Two neighbouring values with different results: 0x7ffffffe in numProcessors writes no
         // line, while 0x7fffffff in maxNumProcessors is written as SUB_RESET.
         s.numProcessors = 0x7ffffffe;
         s.maxNumProcessors = 0x7fffffff;
       },
       "VN_SUB_MAX_NUM_PROCESSORS=SUB_RESET\n"},
      {"times",
       [](submit &s, char *, char **, xFile *) {
         // A real time is written as its number of seconds and -2 as SUB_RESET.
         s.beginTime = 1700000000;
         s.termTime = -2;
       },
       "VN_SUB_BEGIN_TIME=1700000000\nVN_SUB_TERM_TIME=SUB_RESET\n"},
      {"transfers",
       [](submit &s, char *, char **, xFile *x) {
         s.options = SUB_OTHER_FILES;
         s.nxf = 2;
         s.xf = x;
       },
       "VN_SUB_OTHER_FILES=2\n"
       "VN_SUB_OTHER_FILES_0=\"in.dat > remote.dat\"\n"
       "VN_SUB_OTHER_FILES_1=\"log >>< out.log\"\n"},
      {"transfers reset before they are given",
       [](submit &s, char *, char **, xFile *x) {
         // With the bit in both words the reset wins for transfers: neither the count nor the
         // numbered lines appear, though nxf is 1.
         s.options = SUB_OTHER_FILES;
         s.delOptions = SUB_OTHER_FILES;
         s.nxf = 1;
         s.xf = x;
       },
       "VN_SUB_OTHER_FILES=SUB_RESET\n"},
      {"flags of both words and a queue reset",
       [](submit &s, char *, char **, xFile *) {
         // SUB_EXCLUSIVE stands in both options and delOptions and is expected as Y, so for a flag
         // the set bit wins over the reset. SUB_QUEUE is in delOptions alone and comes out as
         // SUB_RESET.
         s.options = SUB_EXCLUSIVE | SUB_NOTIFY_BEGIN;
         s.options2 = SUB2_HOLD | SUB2_JOB_PRIORITY;
         s.userPriority = 7;
         s.delOptions = SUB_QUEUE | SUB_EXCLUSIVE;
       },
       "VN_SUB_QUEUE=SUB_RESET\nVN_SUB_EXCLUSIVE=Y\nVN_SUB_NOTIFY_BEGIN=Y\nVN_SUB_HOLD=Y\n"
       "VN_SUB2_JOB_PRIORITY=7\n"},
  };
  for (const Case &c : cases) {
    submit s = blank();
    c.fill(s, name, hosts, xf);
    EXPECT_EQ(esubParamText_(&s), c.text) << c.what;
  }
}

// Fills fields from several groups in an order unlike the expected one, so the text can match only
// if the writer follows its own key order: option strings and flags, the command, limits,
// processors, then the additional text. A hook may read the file line by line, so a changed order
// shows here.
TEST(EsubParamFile, KeysComeInTheirFixedOrder) {
  CommandNameConf conf(nullptr); // the default asks for the command's name
  char queue[] = "night", dir[] = "/ck", group[] = "/g", cmd[] = "sleep 10", res[] = "mem>1";
  submit s = blank();
  s.options = SUB_QUEUE | SUB_CHKPNT_DIR | SUB_CHKPNT_PERIOD | SUB_RES_REQ | SUB_RESTART;
  s.options2 = SUB2_JOB_GROUP;
  s.queue = queue;
  s.chkpntDir = dir;
  s.chkpntPeriod = 600;
  s.resReq = res;
  s.job_group = group;
  s.command = cmd;
  s.rLimits[0] = 60;
  s.numProcessors = s.maxNumProcessors = 2;
  char extra[] = "site=$HOME";
  // additionEsubInfo is a global of the library. It is put back straight after the text is built
  // and before the check, so the local array does not stay reachable through it in later tests.
  char *saved = additionEsubInfo;
  additionEsubInfo = extra;
  const std::string text = esubParamText_(&s);
  additionEsubInfo = saved;
  EXPECT_EQ(text, "VN_SUB_QUEUE=\"night\"\n"
                  "VN_SUB_CHKPNT_PERIOD=600\n"
                  "VN_SUB_CHKPNT_DIR=\"/ck\"\n"
                  "VN_SUB_RESTART=Y\n"
                  "VN_SUB_RES_REQ=\"mem>1\"\n"
                  "VN_SUB2_JOB_GROUP=\"/g\"\n"
                  "VN_SUB_COMMANDNAME=\"sleep\"\n"
                  "VN_SUB_COMMAND_LINE=\"sleep 10\"\n"
                  "VN_SUB_RLIMIT_CPU=60\n"
                  "VN_SUB_NUM_PROCESSORS=2\n"
                  "VN_SUB_MAX_NUM_PROCESSORS=2\n"
                  "VN_SUB_ADDITIONAL=\"site=\\$HOME\"\n");
}

// The command name is the first word of the first script line that is neither blank nor a comment,
// while the command line keeps the comment. In the first case the empty first line leaves the
// leading ";", and "make all" supplies the name "make". A script of comments alone gives an empty
// name, not a missing line.
TEST(EsubParamFile, CommandNameOfAWrappedScriptSkipsBlankAndCommentLines) {
  CommandNameConf conf("yes");
  struct Case {
    const char *command, *lines;
  } cases[] = {
      {"(cat <<_USER_\\SCRIPT_\n\n# a comment\nmake all\nmake test\n\n_USER_SCRIPT_\n) > x\n",
       "VN_SUB_COMMANDNAME=\"make\"\nVN_SUB_COMMAND_LINE=\";# a comment;make all;make test\"\n"},
      {"(cat <<_USER_\\SCRIPT_\n# only a comment\n_USER_SCRIPT_\n) > x\n",
       "VN_SUB_COMMANDNAME=\"\"\nVN_SUB_COMMAND_LINE=\"# only a comment\"\n"},
      {"echo \"$(id)\" `id` end\\",
       "VN_SUB_COMMANDNAME=\"echo\"\n"
       "VN_SUB_COMMAND_LINE=\"echo \\\"\\$(id)\\\" \\`id\\` end\\\\\"\n"},
  };
  for (const Case &c : cases) {
    submit s = blank();
    // The field is a plain char pointer, but esubParamText_ takes a const record, so the cast lets
    // literals be used without copying them.
    s.command = const_cast<char *>(c.command);
    EXPECT_EQ(esubParamText_(&s), c.lines) << c.command;
  }
}

// Round trip through both functions: "a\nb" becomes the here-document script, and unwrapping takes
// out its body and joins the lines with ";". A command without a newline passes through and has
// just its special characters escaped.
TEST(EsubParamFile, WrappedCommandComesBackAsItsOneLineScript) {
  EXPECT_STREQ(unwrapCommandLine(wrapCommandLine("a\nb")), "a;b");
  EXPECT_STREQ(unwrapCommandLine("plain $x"), "plain \\$x");
}

// A hook with its environment cleared of the stand-in's switches.
class EsubRun : public ::testing::Test {
protected:
  void SetUp() override {
    // Opens the directory to other users for search and reading, since the set-uid test runs the
    // hook from here under a different user id.
    chmod(dir.path().c_str(), 0755);
    // The modification files carry the process id in their names, and the tests share one process,
    // so leftovers of an earlier test are cleared before the next one runs a hook.
    makeCleanToRunEsub();
  }
  void install(const char *stub = "esub") { installStub(dir.path(), stub, "esub"); }
  // Uses lstat so that a symbolic link counts as present even when its target is gone; stat would
  // report such a leftover as absent.
  static bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  TempDir dir;
  // Needs dir to be built already, so it has to stay below it in the class.
  ScopedParam serverDir{VN_SERVERDIR, dir.path()};
  ScopedParam prefix{VN_ENV_PREFIX, std::nullopt};
  ScopedEnv output{"STUB_HOOK_OUTPUT", std::nullopt};
  ScopedEnv exitStatus{"STUB_HOOK_EXIT", std::nullopt};
  ScopedEnv signal{"STUB_HOOK_SIGNAL", std::nullopt};
  ScopedEnv copyParm{"STUB_HOOK_COPY_PARM", std::nullopt};
  ScopedEnv modify{"STUB_HOOK_MODIFY", std::nullopt};
  ScopedEnv modifyEnv{"STUB_HOOK_MODIFY_ENV", std::nullopt};
  ScopedEnv seen{"STUB_ESUB_SEEN", std::nullopt};
  CommandNameConf conf{"n"};
};

// Without a hook the call succeeds and must leave the caller's buffer as it was; comparing the
// pointer shows that it was neither replaced nor cleared.
TEST_F(EsubRun, NoHookLeavesTheDataAlone) {
  char keep[] = "kept";
  lenData ed{4, keep};
  submit s = blank();
  EXPECT_EQ(runBatchEsub(&ed, &s), 0);
  EXPECT_EQ(ed.data, keep);
}

TEST_F(EsubRun, HookGetsItsParameterFileAndEnvironmentAndItsOutputIsTheData) {
  install();
  const std::string copy = dir.path() + "/parm.copy";
  ScopedEnv c("STUB_HOOK_COPY_PARM", copy);
  ScopedEnv o("STUB_HOOK_OUTPUT", "policy=ok\n");
  ScopedEnv e("STUB_HOOK_EXIT", "1"); // not the abort value: the submission goes on
  char queue[] = "night";
  submit s = blank();
  s.options = SUB_QUEUE;
  s.queue = queue;
  lenData ed{};
  ASSERT_EQ(runBatchEsub(&ed, &s), 0) << vnserrno;
  // Built from the pointer and len, so the test does not depend on a terminating zero in the data.
  // The buffer then belongs to the caller, which is why it is freed here.
  EXPECT_EQ(std::string(ed.data, size_t(ed.len)), "policy=ok\n");
  free(ed.data);
  // The copy is taken by the hook while it runs, because the parameter file itself is gone by the
  // time runBatchEsub returns.
  EXPECT_EQ(readFile(copy), "VN_SUB_QUEUE=\"night\"\n");
  EXPECT_STREQ(getenv("VN_SUB_ABORT_VALUE"), "97");
  EXPECT_EQ(std::string(getenv("VN_SUB_PARM_FILE")), esubParmFile_(getpid()));
  EXPECT_FALSE(exists(esubParmFile_(getpid()))) << "the parameter file outlives the run";
}

// Exit value 97 and death by a signal must have the same effect. The hook writes both modification
// files before it ends, so the checks below prove that a rejection removes them and does not leave
// them for the next submission of this process.
TEST_F(EsubRun, AbortValueOrSignalRejectsAndLeavesNoFileBehind) {
  install();
  ScopedEnv m("STUB_HOOK_MODIFY", "VN_SUB_QUEUE=\"other\"\n");
  ScopedEnv me("STUB_HOOK_MODIFY_ENV", "X=1\n");
  for (const char *how : {"exit", "signal"}) {
    ScopedEnv e("STUB_HOOK_EXIT",
                strcmp(how, "exit") == 0 ? std::optional<std::string>("97") : std::nullopt);
    ScopedEnv k("STUB_HOOK_SIGNAL", strcmp(how, "signal") == 0
                                        ? std::optional<std::string>(std::to_string(SIGKILL))
                                        : std::nullopt);
    // Output is produced on purpose: after a rejection ed.data has to be null still, so none of it
    // reaches the caller.
    ScopedEnv o("STUB_HOOK_OUTPUT", "dropped");
    submit s = blank();
    lenData ed{};
    EXPECT_EQ(runBatchEsub(&ed, &s), -1) << how;
    EXPECT_EQ(vnserrno, VNSE_ESUB_ABORT) << how;
    EXPECT_EQ(ed.data, nullptr) << how;
    for (const std::string &f : {esubParmFile_(getpid()), esubModifyFile_(), esubModifyEnvFile_()})
      EXPECT_FALSE(exists(f)) << how << " left " << f;
  }
}

TEST_F(EsubRun, PlantedLinkAtTheParameterFileIsReplacedNotFollowed) {
  install();
  const std::string victim = dir.write("victim", "precious\n");
  const std::string parm = esubParmFile_(getpid());
  // Clears the name first, as symlink fails when something already exists there.
  unlink(parm.c_str());
  ASSERT_EQ(symlink(victim.c_str(), parm.c_str()), 0);
  const std::string copy = dir.path() + "/parm.copy";
  ScopedEnv c("STUB_HOOK_COPY_PARM", copy);
  char name[] = "job";
  submit s = blank();
  s.options = SUB_JOB_NAME;
  s.jobName = name;
  lenData ed{};
  ASSERT_EQ(runBatchEsub(&ed, &s), 0);
  // Two halves of the same rule: the target of the link keeps its text, and the hook still gets a
  // proper parameter file under that name.
  EXPECT_EQ(readFile(victim), "precious\n");
  EXPECT_EQ(readFile(copy), "VN_SUB_JOB_NAME=\"job\"\n");
  EXPECT_FALSE(exists(parm));
}

TEST_F(EsubRun, ParameterFileThatCannotBeCreatedFailsWith51) {
  install();
  // A directory under the name cannot be removed by unlink nor opened as a file.
  const std::string parm = esubParmFile_(getpid());
  unlink(parm.c_str());
  ASSERT_EQ(mkdir(parm.c_str(), 0700), 0);
  submit s = blank();
  lenData ed{};
  EXPECT_EQ(runBatchEsub(&ed, &s), -1);
  EXPECT_EQ(vnserrno, VNSE_SYS_CALL);
  // The temporary file's name is shared with the other tests of this process, so the directory is
  // removed again; left in place it would make their runs fail too.
  rmdir(parm.c_str());
}

TEST_F(EsubRun, ShellHookSourcingTheFileSeesHostileValuesLiterally) {
  install("esub-source");
  const std::string seenFile = dir.path() + "/seen";
  const std::string marker = dir.path() + "/ran";
  ScopedEnv v("STUB_ESUB_SEEN", seenFile);
  // Each value tries another way out of the double quotes: a command substitution, backquotes, a
  // final backslash that would escape the closing quote, and a quote that closes the string early.
  // If one of them worked, touch would create the marker file.
  const std::string name = "$(touch " + marker + ")", out = "`touch " + marker + "`x",
                    err = "tail\\", mail = "a\"; touch " + marker + "; \"";
  std::string host = "h$(touch " + marker + ")";
  char *hosts[] = {host.data()};
  submit s = blank();
  s.options = SUB_JOB_NAME | SUB_OUT_FILE | SUB_ERR_FILE | SUB_MAIL_USER | SUB_HOST;
  s.jobName = const_cast<char *>(name.c_str());
  s.outFile = const_cast<char *>(out.c_str());
  s.errFile = const_cast<char *>(err.c_str());
  s.mailUser = const_cast<char *>(mail.c_str());
  s.numAskedHosts = 1;
  s.askedHosts = hosts;
  lenData ed{};
  ASSERT_EQ(runBatchEsub(&ed, &s), 0) << vnserrno;
  EXPECT_FALSE(exists(marker)) << "a value ran as a command";
  // The expected lines are in alphabetical order of their keys, not in the order of the parameter
  // file. The blank after the host is the one written after each asked host.
  EXPECT_EQ(readFile(seenFile), "VN_SUB_ERR_FILE=" + err + "\n" + "VN_SUB_HOSTS=" + host + " \n" +
                                    "VN_SUB_JOB_NAME=" + name + "\n" + "VN_SUB_MAIL_USER=" + mail +
                                    "\n" + "VN_SUB_OUT_FILE=" + out + "\n");
}

TEST_F(EsubRun, SetUidCallerRunsTheHookAndWritesItsFileAsTheRealUser) {
  if (geteuid() != 0) GTEST_SKIP() << "a set-uid caller needs root to stage";
  vorntest::ScopedUser user;
  ASSERT_TRUE(user.ok());
  install();
  const std::string report = dir.path() + "/report", copy = dir.path() + "/parm";
  // The hook will run as a user who may not create files in this directory, so both files are made
  // beforehand. The chmod is needed because the umask may take write bits away from the mode given
  // to open.
  for (const std::string &f : {report, copy}) {
    const int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0666);
    close(fd);
    chmod(f.c_str(), 0666);
  }
  ScopedEnv r("STUB_HOOK_REPORT", report);
  ScopedEnv c("STUB_HOOK_COPY_PARM", copy);
  ScopedEnv o("STUB_HOOK_OUTPUT", "seen");
  // Done in a child because the change of user ids cannot be undone for the rest of the tests. The
  // exit values tell the failing step: 90 for the ids, 91 for the run, 92 for wrong data.
  const vorntest::ChildRun run = vorntest::runInChild([&] {
    // Real user id the user's, effective root: a set-uid program started by the user.
    if (setregid(user.gid(), 0) != 0 || setreuid(user.uid(), 0) != 0) return 90;
    // The names hold the process id and the real user id, both of which differ from those at
    // SetUp, so the child has to name its modification files anew.
    makeCleanToRunEsub();
    char queue[] = "q";
    submit s = blank();
    s.options = SUB_QUEUE;
    s.queue = queue;
    lenData ed{};
    if (runEsubAsUser_(&ed, &s) != 0) return 91;
    const bool data = ed.len == 4 && memcmp(ed.data, "seen", 4) == 0;
    free(ed.data);
    return data ? 0 : 92;
  });
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string line = readFile(report);
  const std::string uid = std::to_string(user.uid());
  // Both ids must be the user's: an effective id of 0 would mean that the hook ran with the
  // caller's privilege.
  EXPECT_NE(line.find(" uid=" + uid + " euid=" + uid + " "), std::string::npos) << line;
  EXPECT_EQ(readFile(copy), "VN_SUB_QUEUE=\"q\"\n");
}

TEST_F(EsubRun, CleaningNamesTheModificationFilesAndRemovesOldOnes) {
  const std::string parm = esubModifyFile_(), env = esubModifyEnvFile_();
  dir.write("unused", "");
  for (const std::string &f : {parm, env}) {
    const int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  makeCleanToRunEsub();
  EXPECT_FALSE(exists(parm));
  EXPECT_FALSE(exists(env));
  EXPECT_EQ(std::string(getenv("VN_SUB_MODIFY_FILE")), parm);
  EXPECT_EQ(std::string(getenv("VN_SUB_MODIFY_ENVFILE")), env);
  // The name ends in process id and real user id: process 4321 of user 1000 uses
  // ".vndeltaparm.4321.1000". That keeps submissions running side by side apart.
  EXPECT_NE(parm.find("/.vndeltaparm." + std::to_string(getpid()) + "." + std::to_string(getuid())),
            std::string::npos);
}

} // namespace
