// Task eligibility lists: the file format and its errors, the three files in order, the
// separator, and the answers of vnIsEligible and vnResReq.
#include "lib.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using vorntest::ClusterClient;
using vorntest::MiniCluster;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// The cluster name mini returns below as the suffix of vn.task.mini, so renaming it here means
// renaming that file in the tests too.
const char *const fixture = R"(
cluster: mini
master: hosta
serverHosts: false
conf: {VN_API_CONNTIMEOUT: "1"}
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true}
)";

// Four task tables with the lifetime of one scope. The constructor sets up each one before use and
// the destructor frees it, so an ASSERT that leaves a test early still releases them.
struct Tables {
  hTab local{}, remote{}, negLocal{}, negRemote{};
  Tables() {
    for (hTab *t : {&local, &remote, &negLocal, &negRemote}) h_initTab_(t, 11);
  }
  ~Tables() {
    for (hTab *t : {&local, &remote, &negLocal, &negRemote}) h_freeTab_(t, nullptr);
  }
  // Copies the entries into strings so that a whole table can be compared with one expectation.
  // The expectations are in alphabetical order, whatever the order of insertion. An empty table
  // gives an empty vector.
  std::vector<std::string> entries(hTab *t) {
    char **list = nullptr;
    int n = listtask_(&list, t, 1);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.emplace_back(list[i]);
    return out;
  }
};

// One file covers the accepted forms: section keywords in any letter case, entries with or without
// a plus sign, blanks after a sign or none, and quotes that keep an entry with spaces in one
// piece.
TEST(TaskFile, SectionsSignsQuotesAndRemovals) {
  TempDir dir;
  std::string file = dir.write("vn.task", "# tasks\n"
                                          "begin remotetasks\n"
                                          "myjob/select[mem>100]\n"
                                          "\"big/select[mem>1 && swp>2]\" rest of line ignored\n"
                                          "+ plain\n"
                                          "-gone\n"
                                          "- \"never\"\n"
                                          "END RemoteTasks\n"
                                          "Begin LocalTasks\n"
                                          "ls\n"
                                          "+vi\n"
                                          "- ls\n"
                                          "- nothere\n"
                                          "End LocalTasks\n");
  Tables t;
  ASSERT_EQ(readtaskfile_(file.c_str(), &t.negLocal, &t.negRemote, &t.local, &t.remote, 1), 0)
      << vnSysMsg();
  EXPECT_EQ(t.entries(&t.remote), (std::vector<std::string>{"big/select[mem>1 && swp>2]",
                                                            "myjob/select[mem>100]", "plain"}));
  EXPECT_EQ(t.entries(&t.local), (std::vector<std::string>{"vi"}));
  // A minus entry that matches nothing read so far is kept in the negative table, so it can still
  // be applied to lists that come from elsewhere.
  EXPECT_EQ(t.entries(&t.negRemote), (std::vector<std::string>{"gone", "never"}));
  // "- ls" found the earlier ls and removed it, so it leaves no negative entry. Only nothere,
  // which had nothing to remove, is recorded.
  EXPECT_EQ(t.entries(&t.negLocal), (std::vector<std::string>{"nothere"}));
}

// A section that is never closed, an unknown section name and an entry outside a section give
// VNE_TASK_FILE. A wrong or incomplete End line and a sign with no task give VNE_BAD_RESREQ.
// Reading stops at the error, so b in the second case is not stored.
TEST(TaskFile, FormatErrorsKeepTheEntriesBeforeThem) {
  const struct {
    const char *text;
    int error;
    std::vector<std::string> remote;
  } cases[] = {
      {"Begin RemoteTasks\na\n", VNE_TASK_FILE, {"a"}},
      {"Begin RemoteTasks\na\nEnd LocalTasks\nb\n", VNE_BAD_RESREQ, {"a"}},
      {"Begin RemoteTasks\na\nEnd\n", VNE_BAD_RESREQ, {"a"}},
      {"Begin RemoteTasks\na\n+\nEnd RemoteTasks\n", VNE_BAD_RESREQ, {"a"}},
      {"Begin Tasks\n", VNE_TASK_FILE, {}},
      {"a\n", VNE_TASK_FILE, {}},
  };
  for (const auto &c : cases) {
    TempDir dir;
    std::string file = dir.write("t", c.text);
    // New tables for each case, so entries left by the case before cannot satisfy the comparison.
    Tables t;
    vnerrno = 0;
    EXPECT_EQ(readtaskfile_(file.c_str(), nullptr, nullptr, &t.local, &t.remote, 0), -1) << c.text;
    EXPECT_EQ(vnerrno, c.error) << c.text;
    EXPECT_EQ(t.entries(&t.remote), c.remote) << c.text;
  }
  Tables t;
  // A file that cannot be opened has its own error code, which tells it apart from a file with bad
  // contents.
  EXPECT_EQ(readtaskfile_("/nonexistent/vn.task", nullptr, nullptr, &t.local, &t.remote, 0), -1);
  EXPECT_EQ(vnerrno, VNE_FILE);
}

TEST(TaskFile, WrittenFileReadsBackTheSameLists) {
  Tables t;
  inserttask_("ls", &t.local);
  inserttask_("b/select[mem > 1]", &t.remote);
  inserttask_("a", &t.remote);
  int isNew;
  h_addEnt_(&t.negLocal, "neg1", &isNew);
  h_addEnt_(&t.negRemote, "neg2", &isNew);
  TempDir dir;
  std::string file = dir.path() + "/out";
  ASSERT_EQ(writetaskfile_(file.c_str(), &t.negLocal, &t.negRemote, &t.local, &t.remote), 0);
  // Remote entries are written in quotes because a requirement may contain blanks. Without them
  // "b/select[mem > 1]" would be cut at its first blank when read back.
  EXPECT_EQ(vorntest::readFile(file), "Begin LocalTasks\n+ ls\n- neg1\nEnd LocalTasks\n\n"
                                      "Begin RemoteTasks\n+ \"a\"\n+ \"b/select[mem > 1]\"\n"
                                      "- neg2\nEnd RemoteTasks\n\n");
  Tables back;
  ASSERT_EQ(
      readtaskfile_(file.c_str(), &back.negLocal, &back.negRemote, &back.local, &back.remote, 1),
      0);
  EXPECT_EQ(back.entries(&back.remote), t.entries(&t.remote));
  EXPECT_EQ(back.entries(&back.negRemote), (std::vector<std::string>{"neg2"}));
  EXPECT_EQ(writetaskfile_("/nonexistent/dir/out", nullptr, nullptr, &t.local, &t.remote), -1);
  EXPECT_EQ(vnerrno, VNE_FILE);
}

TEST(TaskFile, TableOperations) {
  Tables t;
  ASSERT_EQ(inserttask_("job/old", &t.remote), 0);
  ASSERT_EQ(inserttask_("job/new", &t.remote), 0);
  // The task name before the separator is the key, so job/new replaces job/old instead of standing
  // beside it. Deletion likewise needs just the name.
  EXPECT_EQ(t.entries(&t.remote), (std::vector<std::string>{"job/new"}));
  EXPECT_EQ(deletetask_("job", &t.remote), 0);
  EXPECT_EQ(deletetask_("job", &t.remote), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  // An arbitrary non-null address serves as a marker and is never dereferenced. A null pointer
  // could not show whether the call had overwritten it.
  char **list = reinterpret_cast<char **>(&t);
  EXPECT_EQ(listtask_(&list, &t.remote, 1), 0);
  EXPECT_EQ(list, reinterpret_cast<char **>(&t)); // an empty table leaves the list alone
  // An entry that cannot pass through the 4096-byte buffers is refused.
  EXPECT_EQ(inserttask_(("x/" + std::string(4094, 'r')).c_str(), &t.remote), -1);
  // The prefix and 4093 characters make 4095, and the terminating null fills the 4096 bytes. The
  // refused entry above is one character longer.
  EXPECT_EQ(inserttask_(("x/" + std::string(4093, 'r')).c_str(), &t.remote), 0);
}

// HOME points at a temporary directory so that the .vntask of whoever runs the tests plays no
// part, and VN_TRS is unset so that the default separator applies. The directory is declared
// before homeEnv, which takes its path from it.
class Eligibility : public ::testing::Test {
protected:
  MiniCluster mc{fixture};
  ClusterClient client{mc};
  TempDir home;
  ScopedEnv homeEnv{"HOME", home.path()};
  ScopedEnv trs{"VN_TRS", std::nullopt};
  void conf(const std::string &name, const std::string &text) {
    std::string path = mc.confDir() + "/" + name;
    FILE *fp = fopen(path.c_str(), "w");
    fputs(text.c_str(), fp);
    fclose(fp);
  }
};

TEST_F(Eligibility, RemoteRequirementLocalTasksAndTheFilesInOrder) {
  // The files must be in place before the first question, because the lists are loaded once and
  // then kept.
  conf("vn.task", "Begin RemoteTasks\nmyjob/select[mem>100]\nother\nboth\nEnd RemoteTasks\n"
                  "Begin LocalTasks\nboth\nEnd LocalTasks\n");
  conf("vn.task.mini", "Begin RemoteTasks\ncl/select[cpu]\nEnd RemoteTasks\n");
  home.write(".vntask", "Begin RemoteTasks\n- other\nEnd RemoteTasks\n");
  // The old text shows that the call really fills the buffer with the requirement.
  char req[4096] = "stale";
  EXPECT_EQ(vnIsEligible("/usr/bin/myjob", req, 1), 1);
  EXPECT_STREQ(req, "select[mem>100]");
  ASSERT_NE(vnResReq("/usr/bin/myjob"), nullptr);
  EXPECT_STREQ(vnResReq("/usr/bin/myjob"), "select[mem>100]");
  EXPECT_STREQ(vnResReq("cl"), "select[cpu]");
  // Removed by the user's own file, so not a remote task; still runnable remotely.
  EXPECT_EQ(vnResReq("other"), nullptr);
  EXPECT_EQ(vnIsEligible("other", req, 2), 1);
  // A local task is never eligible in mode 2, even when it is also a remote task.
  EXPECT_EQ(vnIsEligible("both", req, 2), 0);
  EXPECT_EQ(vnIsEligible("both", req, 1), 1);
  // In neither table: eligible in mode 2 with no requirement.
  strcpy(req, "stale");
  EXPECT_EQ(vnIsEligible("unlisted", req, 2), 1);
  EXPECT_STREQ(req, "");
  EXPECT_EQ(vnIsEligible(nullptr, req, 2), 0);
}

// With a colon as separator a slash is an ordinary part of the name. The full path and the bare
// name are then two different tasks, and /opt/myjob matches neither.
TEST_F(Eligibility, SeparatorFromTheEnvironmentKeepsThePathWhole) {
  ScopedEnv sep("VN_TRS", ":");
  conf("vn.task", "Begin RemoteTasks\nmyjob:select[mem>100]\n/usr/bin/myjob:select[x]\n"
                  "End RemoteTasks\n");
  EXPECT_STREQ(vnResReq("myjob"), "select[mem>100]");
  EXPECT_STREQ(vnResReq("/usr/bin/myjob"), "select[x]");
  EXPECT_EQ(vnResReq("/opt/myjob"), nullptr);
}

TEST_F(Eligibility, NoReadableFileAnswersNoAndTriesAgainLater) {
  char req[4096];
  // The failed load is not remembered: once the file exists, the same question below gets a yes.
  EXPECT_EQ(vnIsEligible("myjob", req, 2), 0);
  EXPECT_EQ(vnerrno, VNE_TASK_FILE);
  conf("vn.task", "Begin RemoteTasks\nmyjob\nEnd RemoteTasks\n");
  EXPECT_EQ(vnIsEligible("myjob", req, 1), 1);
  // Loaded once: a later change of the file is not seen.
  conf("vn.task", "Begin RemoteTasks\nEnd RemoteTasks\n");
  EXPECT_EQ(vnIsEligible("myjob", req, 1), 1);
}

TEST_F(Eligibility, FileWithAnErrorStillGivesItsEarlierEntriesAndTheOtherFiles) {
  // The missing End line makes this file an error, yet first stays loaded and the user's file is
  // still read after it.
  conf("vn.task", "Begin RemoteTasks\nfirst\n");
  home.write(".vntask", "Begin RemoteTasks\nsecond\nEnd RemoteTasks\n");
  char req[4096];
  EXPECT_EQ(vnIsEligible("first", req, 1), 1);
  EXPECT_EQ(vnIsEligible("second", req, 1), 1);
}

} // namespace
