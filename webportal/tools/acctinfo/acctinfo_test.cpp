// acctinfo against the minicluster's scheduler: the JSON objects with their "Unlimited"
// cases and escaped names, the plain list, the options and the failures.
#include "acctinfo.h"
#include "cmdtest.h"
#include "testenv.h"
#include "vnsched.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vorntest::ChildRun;

namespace {

// The text is compared byte for byte, including the blank that follows the colon from NUM_JOBS on
// but not in the first two members.
const std::string ALICE =
    "{\"USER\":\"alice\",\"JOB_URL\":\"jobs.php?user=alice\",\"NUM_JOBS\": \"9\","
    "\"NUM_PENDING_JOBS\": \"3\",\"NUM_RUNNING_JOBS\": \"2\",\"NUM_SUSP_JOBS\": \"4\","
    "\"NUM_RESERVED_SLOTS\": \"1\",\"MAX_JOB_SLOTS\": \"10\",\"ISGROUP\": \"n\","
    "\"MAX_SLOTS_PER_PROCESSOR\": \"2.0\",\"MAX_PEND_JOBS\": \"50\"}";
// A slot or pending limit reads "Unlimited" when it equals INT_MAX, the limit per processor when
// it is 2^31 or more.
const std::string BOB =
    "{\"USER\":\"bob\",\"JOB_URL\":\"jobs.php?user=bob\",\"NUM_JOBS\": \"1\","
    "\"NUM_PENDING_JOBS\": \"0\",\"NUM_RUNNING_JOBS\": \"1\",\"NUM_SUSP_JOBS\": \"0\","
    "\"NUM_RESERVED_SLOTS\": \"0\",\"MAX_JOB_SLOTS\": \"Unlimited\",\"ISGROUP\": \"n\","
    "\"MAX_SLOTS_PER_PROCESSOR\": \"Unlimited\",\"MAX_PEND_JOBS\": \"Unlimited\"}";
// This entry is no group, so the JSON array shows it like a user; the plain list drops it by its
// name.
const std::string DEFAULT =
    "{\"USER\":\"default\",\"JOB_URL\":\"jobs.php?user=default\",\"NUM_JOBS\": \"0\","
    "\"NUM_PENDING_JOBS\": \"0\",\"NUM_RUNNING_JOBS\": \"0\",\"NUM_SUSP_JOBS\": \"0\","
    "\"NUM_RESERVED_SLOTS\": \"0\",\"MAX_JOB_SLOTS\": \"5\",\"ISGROUP\": \"n\","
    "\"MAX_SLOTS_PER_PROCESSOR\": \"Unlimited\",\"MAX_PEND_JOBS\": \"Unlimited\"}";
const std::string STAFF =
    "{\"USER\":\"staff\",\"JOB_URL\":\"jobs.php?user=staff\",\"NUM_JOBS\": \"0\","
    "\"NUM_PENDING_JOBS\": \"0\",\"NUM_RUNNING_JOBS\": \"0\",\"NUM_SUSP_JOBS\": \"0\","
    "\"NUM_RESERVED_SLOTS\": \"0\",\"MAX_JOB_SLOTS\": \"Unlimited\",\"ISGROUP\": \"y\","
    "\"MAX_SLOTS_PER_PROCESSOR\": \"Unlimited\",\"MAX_PEND_JOBS\": \"7\"}";
// The name o"b\c&d: escaped in the JSON string, percent-encoded in the link.
const std::string ODD =
    "{\"USER\":\"o\\\"b\\\\c&d\",\"JOB_URL\":\"jobs.php?user=o%22b%5Cc%26d\",\"NUM_JOBS\": \"0\","
    "\"NUM_PENDING_JOBS\": \"0\",\"NUM_RUNNING_JOBS\": \"0\",\"NUM_SUSP_JOBS\": \"0\","
    "\"NUM_RESERVED_SLOTS\": \"0\",\"MAX_JOB_SLOTS\": \"Unlimited\",\"ISGROUP\": \"n\","
    "\"MAX_SLOTS_PER_PROCESSOR\": \"0.2\",\"MAX_PEND_JOBS\": \"Unlimited\"}";

class Acctinfo : public vorntest::ClusterSuite<Acctinfo> {
protected:
  // The last argument serves as the program name, which the usage text repeats. The arguments
  // given by the tests therefore hold the options alone.
  static ChildRun acctinfo(std::vector<std::string> args) {
    return runMain(vorntest::withinDeadline<acctinfoMain>, std::move(args), "acctinfo");
  }
};

TEST_F(Acctinfo, AllUsersAndGroupsPrintAsOneJsonArray) {
  ChildRun r = acctinfo({});
  EXPECT_EQ(r.status, 0) << r.err;
  // The objects keep the order of the scheduler's answer, since acctinfo does not sort them, and
  // are joined by a comma without a blank.
  EXPECT_EQ(r.out, "[" + ALICE + "," + BOB + "," + DEFAULT + "," + STAFF + "," + ODD + "]\n");
  EXPECT_EQ(cluster->requestsWith("code=17 ").size(), 1u);
}

TEST_F(Acctinfo, OneNamedUserOrGroup) {
  // A group can be asked for by name just like a user, because the JSON form filters nothing. The
  // third name is passed as it is; escaping happens on output only.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-u", "alice"}, "[" + ALICE + "]\n"},
      {{"-u", "staff"}, "[" + STAFF + "]\n"},
      {{"-u", "o\"b\\c&d"}, "[" + ODD + "]\n"},
  };
  for (const auto &c : cases) {
    ChildRun r = acctinfo(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
}

TEST_F(Acctinfo, PlainListLeavesOutGroupsAndTheDefaultEntry) {
  // The order of the options makes no difference. A group or "default" asked for by name still
  // fails the filter, which leaves the output empty with status 0. Names are printed raw here,
  // without JSON escapes.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-l"}, "alice\nbob\no\"b\\c&d\n"},
      {{"-u", "bob", "-l"}, "bob\n"},
      {{"-l", "-u", "staff"}, ""},
      {{"-u", "default", "-l"}, ""},
  };
  for (const auto &c : cases) {
    ChildRun r = acctinfo(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Acctinfo, HelpAndBadOptionsPrintTheUsageWith246) {
  // All three reach the same branch: -h as itself, the unknown option and the missing argument as
  // the question mark that getopt returns for them.
  const std::vector<std::vector<std::string>> cases = {{"-h"}, {"-x"}, {"-u"}};
  for (const auto &args : cases) {
    ChildRun r = acctinfo(args);
    EXPECT_EQ(r.status, 246) << args[0];
    EXPECT_EQ(r.out, "Usage: acctinfo [-u user] [-h]\n") << args[0];
    // getopt writes its own message to the error stream for the two mistakes, while -h leaves that
    // stream empty. The usage text itself goes to standard output.
    EXPECT_EQ(r.err.empty(), args[0] == "-h") << r.err;
  }
  // The usage returns before vnInit is called, so the scheduler must not see a request.
  EXPECT_TRUE(cluster->requests().empty()) << "no query after a usage";
}

TEST_F(Acctinfo, UnknownUserOrADownSchedulerPrintsAnEmptyArray) {
  ChildRun r = acctinfo({"-u", "nobody-here"});
  EXPECT_EQ(r.status, 0);
  // A failed query prints the brackets without a newline, unlike the array of a successful one.
  EXPECT_EQ(r.out, "[]");
  // Called for its effect alone: it takes out the requests of the first run, so that the count of
  // 0 at the end concerns the second.
  cluster->requests();
  cluster->command("refuse hosta VNSCHED");
  r = acctinfo({});
  // Undone right after the run and before the checks, so the scheduler is reachable again for
  // whatever follows.
  cluster->command("accept hosta VNSCHED");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[]");
  EXPECT_EQ(cluster->requestsWith("code=17 ").size(), 0u) << "refused before it was read";
}

TEST_F(Acctinfo, BatchLibraryThatCannotStartEndsWith246AndItsMessage) {
  // An empty server directory makes the library's environment invalid.
  vorntest::TempDir conf;
  conf.write("vn.conf", "VN_LOG_MASK=LOG_WARNING\n");
  vorntest::ScopedEnv envdir("VN_ENVDIR", conf.path());
  vorntest::ScopedEnv serverdir("VN_SERVERDIR", "");
  // Runs without the suite's helper, so the program name has to be given as the first word.
  ChildRun r = vorntest::runCommand(acctinfoMain, {"acctinfo"});
  // The status is the same as after a usage error; the empty standard output and the message tell
  // the two apart.
  EXPECT_EQ(r.status, 246);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(std::string("vnInit: ") + vnSErrMsg[VNSE_LIB_CALL], 0), 0u) << r.err;
}

TEST(AcctinfoObject, LimitsAtTheirBoundsAndSuspendedJobsOfBothKinds) {
  userInfoEnt u{};
  char name[] = "u1";
  u.user = name;
  // One below INT_MAX is still an ordinary number and is printed as 2147483646.
  u.maxJobs = INT_MAX - 1;
  u.maxPEND = INT_MAX;
  // Floats of this size lie 128 apart: 2147483648 - 128 = 2147483520. The comparison with 2^31
  // fails by one step, so the value is printed with one decimal.
  u.procJobLimit = 2147483520.0f; // the float just below 2^31
  u.numSSUSP = 2;
  u.numUSUSP = 2;
  std::string o = acctinfoObject(u);
  EXPECT_NE(o.find("\"MAX_JOB_SLOTS\": \"2147483646\","), std::string::npos) << o;
  EXPECT_NE(o.find("\"MAX_SLOTS_PER_PROCESSOR\": \"2147483520.0\","), std::string::npos) << o;
  // The closing brace is part of the search text, because this member is the last and must not be
  // followed by a comma.
  EXPECT_NE(o.find("\"MAX_PEND_JOBS\": \"Unlimited\"}"), std::string::npos) << o;
  EXPECT_NE(o.find("\"NUM_SUSP_JOBS\": \"4\","), std::string::npos) << o;
}

} // namespace
