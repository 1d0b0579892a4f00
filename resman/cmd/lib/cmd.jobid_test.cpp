// Job operands of the commands: one operand's checks and messages, expansions in order
// without duplicates and with a bound, one-job operands, and jobs selected by a query to a
// minicluster's scheduler or job information service.
#include "cmd.jobid.h"

#include "cmdtest.h"
#include "jidx.h"
#include "minicluster.h"
#include "testenv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

using vorntest::CaptureFd;
using vorntest::ChildRun;
using vorntest::MiniCluster;
using vorntest::runInChild;

namespace {

using Ranges = std::vector<std::tuple<int, int, int>>;

// Packs an array element the way the expected ids need it: the index in the upper 32 bits, the job
// number in the lower. id(8, 3) is 3 * 4294967296 + 8 = 12884901896. The cast to uint32_t keeps a
// negative number from spreading its sign bits over the index.
VN_LONG_INT id(int number, int index) {
  return (VN_LONG_INT(index) << 32) | uint32_t(number);
}

// Each row gives one operand with the return code, number, ranges and exact error text it must
// produce. The largest index is 1073741823, which is also what an open end such as 5[1-] becomes;
// this is why 5[1073741824-] is told as a range that runs backwards.
TEST(JobOperand, NumbersListsAndTheMessagesOfWhatIsRefused) {
  struct Case {
    const char *operand;
    int rc;
    int number;
    Ranges ranges;
    const char *err;
  } cases[] = {
      {"123", 0, 123, {}, ""},
      {"+7", 0, 7, {}, ""},
      {"0", 0, 0, {}, ""},
      {"123[5]", 0, 123, {{5, 5, 1}}, ""},
      {"8[1-5:2,9]", 0, 8, {{1, 5, 2}, {9, 9, 1}}, ""},
      // A bare number past the 32-bit range is a whole id: job 1, element 1.
      {"4294967297", 0, 1, {{1, 1, 1}}, ""},
      {"5[1-]", 0, 5, {{1, 1073741823, 1}}, ""},
      {"0[1]", -1, 0, {}, "0[1]: Job ID out of valid range.\n"},
      {"-5", -1, 0, {}, "-5: Illegal job ID.\n"},
      {"abc", -1, 0, {}, "abc: Illegal job ID.\n"},
      {"", -1, 0, {}, ": Illegal job ID.\n"},
      {"2147483648x", -1, 0, {}, "2147483648x: Illegal job ID.\n"},
      {"[1]", -1, 0, {}, "[1]: Illegal job ID.\n"},
      {"99999999999[1]", -1, 0, {}, "99999999999[1]: Illegal job ID.\n"},
      {"1234567890123456[1]", -1, 0, {}, "Job Id (1234567890123456[1]) is too long.\n"},
      {"5[x]", -1, 0, {}, "5[x]: Invalid job array index list.\n"},
      {"5[1073741824]", -1, 0, {}, "1073741824: Job Array index out of valid range.\n"},
      {"5[1073741824-]", -1, 0, {}, "1073741824-1073741823: Job Array index invalid range.\n"},
      {"5[1:1073741824]", -1, 0, {}, "1073741824: Job Array index step out of valid range.\n"},
  };
  for (const Case &c : cases) {
    // The function takes a writable char pointer, so each operand is copied out of its literal
    // first.
    std::string operand = c.operand;
    int number = -1;
    // The list starts as a bogus non-null pointer. The call has to overwrite it on every path,
    // refusals included, or the walk over the list below would dereference address 1.
    idxList *list = reinterpret_cast<idxList *>(1);
    CaptureFd err;
    const int rc = getJobIdIndexList(operand.data(), &number, &list, 0);
    EXPECT_EQ(err.take(), c.err) << c.operand;
    EXPECT_EQ(rc, c.rc) << c.operand;
    // The number is compared only on success; a refused operand promises nothing about it.
    if (rc == 0) {
      EXPECT_EQ(number, c.number) << c.operand;
    }
    // The ranges are compared for refused operands too, where the list must come back empty.
    Ranges got;
    for (idxList *r = list; r; r = r->next) got.emplace_back(r->start, r->end, r->step);
    EXPECT_EQ(got, c.ranges) << c.operand;
    // Rows without ranges end here with a null list, so freeing one has to accept null.
    freeIdxList(list);
  }
}

// An element is accepted only when the index list names exactly one. 123[4:2] is refused although
// it has a single start, and 0 is out of range here while getJobIdIndexList takes it.
TEST(JobOperand, OneJobTakesASingleElementOnly) {
  struct Case {
    const char *operand;
    int rc;
    VN_LONG_INT id;
    const char *err;
  } cases[] = {
      {"123", 0, 123, ""},
      {"123[4]", 0, id(123, 4), ""},
      {"123[4-5]", -1, 0, "123[4-5]: Illegal job array index. One element only.\n"},
      {"123[4,6]", -1, 0, "123[4,6]: Illegal job array index. One element only.\n"},
      {"123[4:2]", -1, 0, "123[4:2]: Illegal job array index. One element only.\n"},
      {"0", -1, 0, "Job Id = 0 is out of valid range.\n"},
      {"x", -1, 0, "x: Illegal job ID.\n"},
  };
  for (const Case &c : cases) {
    std::string operand = c.operand;
    // The value -7 is no id from the table, so finding it again after a refusal shows that the
    // output was left alone.
    VN_LONG_INT got = -7;
    CaptureFd err;
    EXPECT_EQ(getOneJobId(operand.data(), &got, 0), c.rc) << c.operand;
    EXPECT_EQ(err.take(), c.err) << c.operand;
    EXPECT_EQ(got, c.rc == 0 ? c.id : -7) << c.operand;
  }
}

// The ids the operands name, printed one a line, from a child (bad operands exit).
ChildRun specIds(std::vector<std::string> operands) {
  // The operands are captured by value in a mutable lambda, which gives the child its own writable
  // strings for argv to point into.
  return runInChild([operands]() mutable {
    std::vector<char *> argv{const_cast<char *>("cmd")};
    for (std::string &o : operands) argv.push_back(o.data());
    // The operands are read from optind on, so it is set past argv[0] as if option parsing had
    // just ended.
    optind = 1;
    int options = 0x20;
    VN_LONG_INT *ids = nullptr;
    const int n = getSpecJobIds(int(argv.size()), argv.data(), &ids, &options);
    for (int k = 0; k < n; k++) printf("%s\n", vnJobId2Str(ids[k]));
    // Printed last to show both side effects: the option bits as changed by the operands, and how
    // far optind moved. For 5 0 7 it stays at 2, the position of the 0 itself. The line is missing
    // when the call exits instead of returning.
    printf("options=%#x optind=%d\n", options, optind);
    return 0;
  });
}

// Duplicates are dropped at their later appearance: 8[3,1-3] gives 3, 1, 2, and a following 8[2]
// adds nothing, while a plain 8 is an id of its own. The bound counts elements before duplicates
// go, so 1[1-40000,1-40000] is refused for its 80000 although only 40000 differ.
TEST(SpecJobIds, OperandsExpandInOrderOfFirstAppearance) {
  struct Case {
    std::vector<std::string> operands;
    int status;
    const char *out;
    const char *err;
  } cases[] = {
      {{"123", "123[5]", "7[1-5:2]"},
       0,
       "123\n123[5]\n7[1]\n7[3]\n7[5]\noptions=0x20 optind=4\n",
       ""},
      {{"8[3,1-3]", "8[2]", "8"}, 0, "8[3]\n8[1]\n8[2]\n8\noptions=0x20 optind=4\n", ""},
      // A 0 drops what came before it and asks for unfinished jobs.
      {{"5", "0", "7"}, 0, "options=0x10 optind=2\n", ""},
      {{}, 0, "options=0x20 optind=1\n", ""},
      {{"5", "abc"}, 255, "", "abc: Illegal job ID.\n"},
      // An open end would name a billion ids: more than any array holds is refused.
      {{"1[1-]"}, 255, "", "1[1-]: Job array index list names more than 65534 elements.\n"},
      {{"1[1-40000,1-40000]"},
       255,
       "",
       "1[1-40000,1-40000]: Job array index list names more than 65534 elements.\n"},
  };
  for (const Case &c : cases) {
    ChildRun r = specIds(c.operands);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // The largest array expands whole.
  ChildRun r = specIds({"3[1-65534]", "3[65534]"});
  // 65534 id lines and the options line are expected; the second operand repeats the last element
  // and adds none.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 65534 + 1);
  // The tail must sit exactly at the end of the output, which shows that nothing follows element
  // 65534 but the options line.
  EXPECT_EQ(r.out.rfind("3[65533]\n3[65534]\noptions=0x20 optind=3\n"),
            r.out.size() - strlen("3[65533]\n3[65534]\noptions=0x20 optind=3\n"));
}

// Unlike getSpecJobIds, which ends the process on a bad operand, these functions report by return
// value, so they can run inside the test process. The arrays they hand out belong to the caller
// and are released with free.
TEST(SpecJobIds, ListAndIndexExpansionsIntoCallerArrays) {
  std::string operand = "8[3,1-3]";
  VN_LONG_INT *ids = nullptr;
  ASSERT_EQ(getJobIdList(operand.data(), &ids), 3);
  EXPECT_EQ(std::vector<VN_LONG_INT>(ids, ids + 3),
            (std::vector<VN_LONG_INT>{id(8, 3), id(8, 1), id(8, 2)}));
  free(ids);
  for (const char *bad : {"0", "x", "1[1-]"}) {
    std::string text = bad;
    CaptureFd err;
    EXPECT_EQ(getJobIdList(text.data(), &ids), -1) << bad;
    // The message is taken only to keep it out of the test's own output; its text is not compared
    // here.
    err.take();
  }
  std::string name = "sim[5,1-9:4]";
  int *idxs = nullptr;
  // 1-9:4 names 1, 5 and 9, and the 5 is already there, so the order is 5, 1, 9.
  ASSERT_EQ(getSpecIdxs(name.data(), &idxs), 3);
  EXPECT_EQ(std::vector<int>(idxs, idxs + 3), (std::vector<int>{5, 1, 9}));
  free(idxs);
  std::string plain = "sim";
  EXPECT_EQ(getSpecIdxs(plain.data(), &idxs), 0);
  // The pointer still held the freed array before the call, so null shows that a name without an
  // index list clears it.
  EXPECT_EQ(idxs, nullptr);
}

// ---- jobs selected by a query ------------------------------------------------------------------

std::string me() {
  // A user id without a passwd entry, as in some containers, falls back to root. The fixture gives
  // this name to each of its jobs.
  const passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

// The three jobs differ in queue, group and project so that each selection picks its own subset:
// /g1 gives 101 and 200[7], p2 gives 102 and 200[7], and both together only 200[7]. The YAML
// anchor makes the scheduler and the job information service hold the same jobs, so their answers
// can be compared.
std::string jobsFixture() {
  const std::string u = me();
  return "cluster: idcluster\n"
         "master: hosta\n"
         "admins: [vnadmin]\n"
         "conf: {VN_AUTH: setuid, VN_API_CONNTIMEOUT: \"1\", VN_API_RECVTIMEOUT: \"2\"}\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "vnsched:\n"
         "  jobs: &jobs\n"
         "    - {id: 101, user: " +
         u +
         ", status: 4, queue: normal, jobGroup: /g1, project: p1, hosts: [hosta]}\n"
         "    - {id: 102, user: " +
         u +
         ", status: 1, queue: short, jobGroup: /g2, project: p2}\n"
         "    - {id: 200, index: 7, user: " +
         u +
         ", status: 1, queue: normal, jobGroup: /g1, project: p2}\n"
         "jobwatchd:\n"
         "  jobs: *jobs\n";
}

// argv[0] is the invocation name, the rest operands; the selection comes from TEST_QUEUE,
// TEST_JGRP, TEST_PROJECT and TEST_EXTOPT. Prints the ids one a line.
int jobIdsMain(int argc, char **argv) {
  // Status 2 tells a failed initialisation apart from the 255 that the cases expect of a failed
  // selection.
  if (vnInit("cmdjobid") < 0) return 2;
  optind = 1;
  VN_LONG_INT *ids = nullptr;
  const char *ext = getenv("TEST_EXTOPT");
  // Unset variables arrive as null pointers, meaning no selection by that field. Base 0 lets
  // strtol read TEST_EXTOPT as hexadecimal when it starts with 0x.
  const int n = getJobIds(argc, argv, nullptr, nullptr, getenv("TEST_QUEUE"), nullptr, &ids,
                          ext ? int(strtol(ext, nullptr, 0)) : 0, getenv("TEST_JGRP"),
                          getenv("TEST_PROJECT"));
  for (int k = 0; k < n; k++) printf("%s\n", vnJobId2Str(ids[k]));
  return 0;
}

// Runs jobIdsMain in a child against one minicluster shared by the tests of the suite, then
// compares status, both output streams and the query that reached a service. As the cluster is
// shared, a test that changes its configuration must undo that.
class JobIdQuery : public vorntest::ClusterSuite<JobIdQuery> {
protected:
  static void SetUpTestSuite() { cluster = new MiniCluster(jobsFixture()); }

  struct Case {
    std::vector<std::string> env; // NAME=VALUE
    std::string name;             // invoked as
    std::vector<std::string> operands;
    int status;
    std::string out, err;
    std::string request; // what the job query carried, "" for no query
  };

  void check(const Case &c) {
    // The variables stay set until check returns, so the child started below inherits them.
    std::vector<std::unique_ptr<vorntest::ScopedEnv>> env;
    for (const std::string &e : c.env) {
      const auto eq = e.find('=');
      env.push_back(std::make_unique<vorntest::ScopedEnv>(e.substr(0, eq), e.substr(eq + 1)));
    }
    // Called for its effect on the request log: the count of exactly one query below needs the
    // requests of earlier cases gone.
    cluster->requests();
    ChildRun r = runMain(vorntest::withinDeadline<jobIdsMain>, c.operands, c.name);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    std::vector<std::string> queries;
    // Both services are looked at whichever is expected, so a query sent to the wrong one, or to
    // both, makes the case fail.
    for (const std::string &line : cluster->requestsWith(" code=2 "))
      if (line.rfind("VNSCHED ", 0) == 0 || line.rfind("jobwatchd ", 0) == 0)
        queries.push_back(line);
    if (c.request.empty()) {
      // The streamed text is evaluated only when the expectation fails, so queries[0] is not read
      // from an empty vector.
      EXPECT_TRUE(queries.empty()) << c.name << ": " << queries[0];
    } else {
      // ASSERT leaves check here, before queries[0] is read, when no query was made.
      ASSERT_EQ(queries.size(), 1u) << c.name;
      EXPECT_NE(queries[0].find(c.request), std::string::npos) << c.name << ": " << queries[0];
    }
  }
};

// The option numbers are sums of bits. No operand gives 160 = 0x80 + 0x20; an operand 0 swaps 0x20
// for 0x10, giving 144. TEST_EXTOPT=0x4002 adds only its 0x4000, hence 16528, and vmig adds 0x48
// to 160, hence 232. vrequeue with 0x4 gives 132 = 0x80 + 0x4, also when invoked by its full path.
TEST_F(JobIdQuery, OperandsNameJobsWithoutAQueryAndAZeroQueriesUnfinishedOnes) {
  const Case cases[] = {
      {{}, "vrequeue", {"101", "200[7]"}, 0, "101\n200[7]\n", "", ""},
      {{}, "vkill", {"0"}, 0, "101\n102\n200[7]\n", "", "VNSCHED hosta code=2"},
      {{}, "vkill", {}, 0, "101\n102\n200[7]\n", "", " options=160 "},
      {{}, "vkill", {"5", "0", "7"}, 0, "101\n102\n200[7]\n", "", " options=144 "},
      {{"TEST_EXTOPT=0x4002"}, "vkill", {"0"}, 0, "101\n102\n200[7]\n", "", " options=16528 "},
      {{}, "vmig", {}, 0, "101\n102\n200[7]\n", "", " options=232 "},
      {{"TEST_EXTOPT=0x4"}, "/usr/bin/vrequeue", {}, 0, "101\n102\n200[7]\n", "", " options=132 "},
      {{"TEST_QUEUE=short"}, "vkill", {}, 0, "102\n", "", " queue=short "},
      {{"TEST_QUEUE=night"},
       "vkill",
       {},
       255,
       "",
       "No unfinished job found in queue <night>\n",
       " queue=night "},
  };
  for (const Case &c : cases) check(c);
}

// A group changes the query to options=1, with or without a project, while a project alone leaves
// it at 160. An empty group is told on standard output with status 0, unlike an empty queue, which
// is an error with status 255.
TEST_F(JobIdQuery, JobGroupAndProjectKeepOnlyTheirJobs) {
  const Case cases[] = {
      {{"TEST_JGRP=/g1"}, "vkill", {}, 0, "101\n200[7]\n", "", " options=1 "},
      {{"TEST_PROJECT=p2"}, "vkill", {}, 0, "102\n200[7]\n", "", " options=160 "},
      {{"TEST_JGRP=/g1", "TEST_PROJECT=p2"}, "vkill", {}, 0, "200[7]\n", "", " options=1 "},
      {{"TEST_JGRP=/none"}, "vkill", {}, 0, "Found no jobs for group /none.\n", "", " options=1 "},
  };
  for (const Case &c : cases) check(c);
}

TEST_F(JobIdQuery, TheJobInformationServiceAnswersWhenEnabled) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the first child reads the configuration.
  std::ofstream(cluster->confDir() + "/jobwatchd.yaml") << "jobwatchd_enabled: y\n";
  const Case cases[] = {
      {{}, "vkill", {}, 0, "101\n102\n200[7]\n", "", "jobwatchd hosta code=2"},
      {{"TEST_JGRP=/g2"}, "vkill", {}, 0, "102\n", "", "jobwatchd hosta code=2"},
  };
  for (const Case &c : cases) check(c);
  // The cluster outlives this test; with the file left behind, later cases would find the job
  // information service enabled. A failed ASSERT inside check returns only from check, so this
  // line is still reached.
  unlink((cluster->confDir() + "/jobwatchd.yaml").c_str());
}

} // namespace
