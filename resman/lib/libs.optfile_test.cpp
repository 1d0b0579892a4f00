// Option files: which lines are directives, how they join and split, that the command
// line wins, the LSF key, and that the file is read with the real user id.
#include "libs.submit.h"
#include "libs.subopt.h"
#include "testenv.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks option files at three depths: joined() runs readOptFile to get the directive line,
// words() runs parseLine_ to split such a line, and parseOptFile_ does the whole job into a
// submit. Record owns that submit for a test and hands it to freeSubmit at the end, so texts
// stored in it must come from malloc. The job files are written into a temporary directory. The
// global flag bsub picks the key, and a test that sets it must set it back.
struct Record {
  submit req{};
  Record() {
    // Value initialisation leaves the limits at 0; they start at -1 here so that a limit a test
    // sets beforehand stands out as given.
    for (int &l : req.rLimits) l = -1;
  }
  ~Record() { freeSubmit(&req); }
  // A copy would hold the same pointers, and both destructors would free them.
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
};

std::string joined(const std::string &path) {
  // readOptFile writes into a buffer of the caller's, which must have VN_OPTFILE_LINE_LEN bytes.
  // Returning c_str() cuts the string at the first null byte, so the padding does not spoil
  // comparisons.
  std::string line(VN_OPTFILE_LINE_LEN, '\0');
  EXPECT_EQ(readOptFile(path.c_str(), line.data()), 0);
  return line.c_str();
}

std::vector<std::string> words(const std::string &text) {
  // parseLine_ takes a writable text, so it gets a copy; the words are copied out before that copy
  // goes away.
  std::string copy = text;
  int argc = 0;
  char **argv = nullptr;
  if (parseLine_(copy.data(), &argc, &argv, nullptr) != 0) return {"(not a directive)"};
  std::vector<std::string> out;
  for (int i = 0; i < argc; i++) out.emplace_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr);
  return out;
}

using Words = std::vector<std::string>;

TEST(OptFile, DirectiveLinesAndTheirJoin) {
  vorntest::TempDir dir;
  const std::string f = dir.write("job.sh", "#!/bin/sh\n"
                                            "#VSUB -q short\n"
                                            "echo #VSUB -x\n"
                                            "  #  VSUB -n 4 # four slots\n"
                                            "#VSUB\n"
                                            "#VSUBx -q a\n"
                                            "# VSUB -J a\\nb -B\n"
                                            "#VSUB no dash\n");
  // The echo line, the bare key, "#VSUBx" and the line without a dash add nothing. "# four slots"
  // is cut but the blank before it stays, hence two blanks after the 4. The -J line ends at its
  // literal backslash and n, so -B is lost.
  EXPECT_EQ(joined(f), "#VSUB -q short -n 4  -J a") << "later lines are appended unchanged";
  EXPECT_EQ(words(joined(f)), (Words{"vsub", "-q", "short", "-n", "4", "-J", "a"}));
  // No directive at all is a success with an empty line, not an error.
  EXPECT_EQ(joined(dir.write("none", "#!/bin/sh\necho hi\n# a comment\n")), "");
}

TEST(OptFile, WordsHonourQuotes) {
  EXPECT_EQ(words("#VSUB -J 'my job' -q \"a b\""), (Words{"vsub", "-J", "my job", "-q", "a b"}));
  EXPECT_EQ(words("#VSUB -J \"it's\" -o x"), (Words{"vsub", "-J", "it's", "-o", "x"}));
  EXPECT_EQ(words("#VSUB -q a #rest -B"), (Words{"vsub", "-q", "a"}));
  // A directive needs both the leading # and an option with a dash; these two lines each lack one.
  EXPECT_EQ(words("# VSUB q"), Words{"(not a directive)"});
  EXPECT_EQ(words("VSUB -q"), Words{"(not a directive)"});
  std::string many = "#VSUB";
  for (int i = 0; i < 100; i++) many += " -B";
  // 100 options and the command name in front make 101 words.
  EXPECT_EQ(words(many).size(), 101u) << "the vector grows past its first block";
}

TEST(OptFile, FileFillsOnlyWhatTheCommandLineLeftUnset) {
  vorntest::TempDir dir;
  const std::string f = dir.write("job.sh", "#VSUB -q short -M 5 -J 'my job'\n#VSUB -n 4\n");
  Record r;
  // The option bit marks the queue as given on the command line; the text is from strdup because
  // Record frees it.
  r.req.options = SUB_QUEUE;
  r.req.queue = strdup("cmdline");
  r.req.rLimits[5] = 100;
  ASSERT_EQ(parseOptFile_(f.c_str(), &r.req, nullptr), &r.req);
  EXPECT_STREQ(r.req.queue, "cmdline");
  EXPECT_EQ(r.req.rLimits[5], 100);
  EXPECT_STREQ(r.req.jobName, "my job");
  EXPECT_EQ(r.req.numProcessors, 4);

  // A file without directives still returns the record, with no option bit set.
  Record empty;
  const std::string none = dir.write("plain.sh", "echo hi\n");
  ASSERT_EQ(parseOptFile_(none.c_str(), &empty.req, nullptr), &empty.req);
  EXPECT_EQ(empty.req.options, 0);
  EXPECT_EQ(empty.req.options2, 0);
}

TEST(OptFile, FailuresAndTheirMessages) {
  vorntest::TempDir dir;
  char buf[VN_SUBOPT_MSG_LEN] = "";
  // Messages go to the caller's buffer through this pointer. The calls below that pass null have
  // their stderr captured instead.
  char *bufp = buf;
  Record r;
  const std::string missing = dir.path() + "/nosuch";
  EXPECT_EQ(parseOptFile_(missing.c_str(), &r.req, &bufp), nullptr);
  EXPECT_EQ(std::string(buf), "parseOptFile_: access(" + missing + ") failed.");
  const std::string bad = dir.write("bad.sh", "#VSUB -M 0\n");
  EXPECT_EQ(parseOptFile_(bad.c_str(), &r.req, &bufp), nullptr);
  EXPECT_EQ(std::string(buf), "0: MEMLIMT value should be a positive integer");
  // Directives that do not fit are refused whole, not cut.
  std::string big;
  // Every line adds " -B -N", six characters, so 3000 lines ask for about 18000, more than the
  // buffer holds.
  for (int i = 0; i < 3000; i++) big += "#VSUB -B -N\n";
  const std::string huge = dir.write("huge.sh", big);
  std::string line(VN_OPTFILE_LINE_LEN, '\0');
  EXPECT_EQ(readOptFile(huge.c_str(), line.data()), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(parseOptFile_(huge.c_str(), &r.req, nullptr), nullptr);
  testing::internal::GetCapturedStderr();
  // The same record went through all three failures, and none of them left an option behind.
  EXPECT_EQ(r.req.options, 0);
}

TEST(OptFile, LsfKeyWhenRunningAsBsub) {
  vorntest::TempDir dir;
  const std::string f = dir.write("job.sh", "#VSUB -q v\n#BSUB -q b\n");
  bsub = true;
  EXPECT_EQ(joined(f), "#BSUB -q b");
  EXPECT_EQ(words(joined(f))[0], "bsub");
  // The flag is global: left on, it would make later tests look for the other key. The second read
  // also shows that the key is chosen anew on each call.
  bsub = false;
  EXPECT_EQ(joined(f), "#VSUB -q v");
}

TEST(OptFile, ReadWithTheRealUserId) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run with a real user id of another user";
  vorntest::ScopedUser user;
  ASSERT_TRUE(user.ok());
  vorntest::TempDir dir;
  // Others may now enter the directory, so the file's own mode 0600 is what keeps the test user
  // out.
  chmod(dir.path().c_str(), 0755);
  const std::string f = dir.write("job.sh", "#VSUB -q secret\n");
  ASSERT_EQ(chmod(f.c_str(), 0600), 0);
  // A set-uid command: the real user is the test user, the effective one root.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The ids are changed in a child because they belong to the whole process. Status 3 means the
  // ids could not be set, 1 that the file was read, 0 that it was refused.
  if (pid == 0) {
    if (setresuid(user.uid(), 0, 0) != 0) _exit(3);
    Record r;
    testing::internal::CaptureStderr();
    submit *got = parseOptFile_(f.c_str(), &r.req, nullptr);
    testing::internal::GetCapturedStderr();
    // _exit leaves out the exit handlers and buffered output the child inherited from the test
    // program.
    _exit(got == nullptr && r.req.queue == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the file was read with the effective user id";
  Record r;
  // The parent's real user is root, so the same call succeeds: the child failed because of its
  // user, not because of the file.
  ASSERT_EQ(parseOptFile_(f.c_str(), &r.req, nullptr), &r.req) << "root reads it";
  EXPECT_STREQ(r.req.queue, "secret");
}

} // namespace
