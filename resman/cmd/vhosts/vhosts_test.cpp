// vhosts against a minicluster: the listings compared with their golden outputs under
// testdata/ (VORN_UPDATE_GOLDEN=1 rewrites them), host arguments and how the query is
// asked, and the command line's refusals with their exact texts and statuses.
#include "cmdtest.h"
#include "vhosts.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using vorntest::ChildRun;
using vorntest::expectFailure;

// The text is exact to the last blank, and the command name appears in both of its forms, so a run
// as bhosts must name itself bhosts.
const std::string usageOf(const std::string &cmd) {
  return "Usage:\n" + cmd +
         " [-h] [-V] [-R res_req] [-w | -l | -c | -S | -E] [-j] [-noheader] [-o custom_format] "
         "[host_name ... | cluster_name]\nor\n" +
         cmd + " [-h] [-V] -s [-noheader] [ resource_name ] \n";
}

class Hosts : public vorntest::ClusterSuite<Hosts> {
protected:
  // name becomes the command name of the run; "bhosts" gives the LSF variant.
  static ChildRun run(std::vector<std::string> args, std::string name = "vhosts") {
    return runMain(vhostsMain, std::move(args), std::move(name));
  }
  // The batch host queries since the last call.
  static std::vector<std::string> hostQueries() {
    // The blank after the 5 keeps longer codes that begin with 5 out of the match.
    return cluster->requestsWith("VNSCHED hosta code=5 ");
  }
};

TEST_F(Hosts, ShortListing) {
  expectGolden(run({}), "short.txt");
}
TEST_F(Hosts, WideListingWithoutHeader) {
  expectGolden(run({"-w", "-noheader"}), "wide.txt");
}
TEST_F(Hosts, LongListing) {
  expectGolden(run({"-l", "hosta", "hostb"}), "long.txt");
}
TEST_F(Hosts, ClosedUnavailableAndSummary) {
  expectGolden(run({"-c"}), "closed.txt");
  expectGolden(run({"-E"}), "unavail.txt");
  expectGolden(run({"-S"}), "summary.txt");
}
TEST_F(Hosts, CustomColumns) {
  expectGolden(run({"-o", "host_name status max njobs run hgroups queues delimiter=','"}),
               "custom.txt");
}
TEST_F(Hosts, SharedResources) {
  expectGolden(run({"-s"}), "shared.txt");
  expectGolden(run({"-s", "-noheader", "licA", "licA"}), "shared_named.txt");
}
TEST_F(Hosts, UnknownResourceNameGivesTheBatchErrorAlone) {
  expectFailure(run({"-s", "nosuchres"}), "Invalid resource name\n");
}

TEST_F(Hosts, NamesRangesAndTheLocalHost) {
  // The range stands for node1 and node2, so with hosta and the repeated node1 four names come
  // down to three hosts. The listing is sorted, which puts hosta first although it was named after
  // the range.
  auto r = run({"-noheader", "node[1-2]", "hosta", "node1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // node1 came twice from the range and the name: once asked, once shown.
  EXPECT_EQ(r.out.substr(0, 6) + "|" + r.out.substr(r.out.find('\n') + 1, 6), "hosta |node1 ");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  // The name myhostname is answered with the one line of hosta.
  r = run({"-noheader", "myhostname"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 6), "hosta ");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

TEST_F(Hosts, UnknownHostIsReportedByName) {
  // One unknown name fails the whole run, even though hosta is known, and the message gives the
  // name at fault.
  expectFailure(run({"hosta", "nosuch"}),
                "nosuch: Invalid host name, host group name or cluster name\n");
}

TEST_F(Hosts, JobsOptionAsksForTheJobsOfEachHost) {
  auto r = run({"-j", "hosta"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "HOST_NAME          STATUS         MAX   JOBS ");
  const auto queries = hostQueries();
  // The log is read before the next run, so it counts the first run's query alone: one is enough
  // for the job listing.
  ASSERT_EQ(queries.size(), 1u);
  // Each host lists the jobs started on it, finished and pending ones left out.
  auto all = run({"-j", "hosta", "hostb", "node1", "node2"});
  EXPECT_EQ(all.status, 0) << all.err;
  // The newline right after the last id shows that no further job follows on that host's line. An
  // array element appears with its index, as in 204[3].
  EXPECT_NE(all.out.find(" 201\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find(" 202 203\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find(" 204[3]\n"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find("205"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find("206"), std::string::npos) << all.out;
}

// The cases cover pairs of views that exclude each other, -s with a resource requirement, an
// unknown option, and -R and -o without their argument. -h goes the same way, with status 255.
TEST_F(Hosts, RefusedCombinationsAndBadOptionsPrintTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"-l", "-w"}, {"-l", "-c"}, {"-w", "-S"}, {"-c", "-E"}, {"-S", "-s"}, {"-s", "-R", "x"},
      {"-E", "-l"}, {"-h"},       {"-x"},       {"-R"},       {"-o"},
  };
  for (const auto &args : cases) {
    auto r = run(args);
    std::string words;
    for (const auto &a : args) words += a + " ";
    EXPECT_EQ(r.status, 255) << words;
    // Equality, not a search: a message from getopt ahead of the usage would fail the case.
    EXPECT_EQ(r.err, usageOf("vhosts")) << words;
    EXPECT_EQ(r.out, "") << words;
  }
  EXPECT_EQ(run({"-h"}, "bhosts").err, usageOf("bhosts"));
  // A word that starts like -noheader but is not it gets a message of its own instead of the
  // usage.
  expectFailure(run({"-nfoo"}), "Invalid option: -nfoo\n");
  // None of the runs above may have reached the scheduler, so the command line is judged before
  // the query.
  EXPECT_TRUE(hostQueries().empty());
}

// The version goes to standard error with status 0, while -h ends with 255.
TEST_F(Hosts, VersionEndsWithZero) {
  auto r = run({"-V"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "TrevaneZEL 10.25.0.260, Jun 28 2026\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Hosts, LsfNameListsTheSame) {
  expectGolden(run({}, "bhosts"), "short.txt");
}

} // namespace
