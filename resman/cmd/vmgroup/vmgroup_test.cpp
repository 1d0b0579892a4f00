// vmgroup and vugroup against a minicluster: every listing compared with its golden output
// under testdata/ (VORN_UPDATE_GOLDEN=1 rewrites them), the exporter's custom form read
// back, names the scheduler does not know, and the command line's refusals with their
// exact texts and statuses.
#include "cmdtest.h"
#include "vmgroup.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vorntest::ChildRun;
using vorntest::expectFailure;
using vorntest::MiniCluster;

// Shares one cluster among the listing tests. Each run goes through vmgroupMain, and the name
// passed as argv[0] chooses between host and user groups.
class Groups : public vorntest::ClusterSuite<Groups> {
protected:
  static ChildRun run(std::vector<std::string> args, std::string name = "vmgroup") {
    return runMain(vmgroupMain, std::move(args), std::move(name));
  }
  // The option words of the group queries since the last call.
  static std::vector<std::string> groupQueries() {
    return cluster->requestsWith("VNSCHED hosta code=7 ");
  }
};

TEST_F(Groups, HostGroupListing) {
  expectGolden(run({}), "hostgroups.txt");
}
// Asks for the same group twice, so the golden file also pins what a repeated name gives.
TEST_F(Groups, NamedHostGroups) {
  expectGolden(run({"computes", "everything", "computes"}), "named.txt");
}
TEST_F(Groups, SlotListing) {
  expectGolden(run({"-s"}), "slots.txt");
}
TEST_F(Groups, UserGroupListing) {
  expectGolden(run({}, "vugroup"), "usergroups.txt");
}
TEST_F(Groups, UserGroupMembersStandApartFromALongAdministratorName) {
  auto r = run({}, "vugroup");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string header = r.out.substr(0, r.out.find('\n'));
  const size_t physics = r.out.find("physics");
  // Checked first, because substr with npos as its start would throw instead of failing the test
  // with the output shown.
  ASSERT_NE(physics, std::string::npos) << r.out;
  const std::string line = r.out.substr(physics, r.out.find('\n', physics) - physics);
  // The name is padded to 12 and followed by a blank, so the administrator starts at column 13. It
  // is cut to six letters, "vnadmi", and one more blank puts the first member at column 20.
  EXPECT_EQ(line.find("vnadmi alice"), 13u) << line;
  // The header reaches column 20 too: 12 for GROUP_NAME, then a blank, the five letters of ADMIN
  // and two blanks.
  EXPECT_EQ(line.find("alice"), header.find("USERS")) << line;
}
// Compares with the same golden files as vugroup and vmgroup, so the output must not depend on
// which name of a kind was used.
TEST_F(Groups, LsfNamesListTheirKind) {
  expectGolden(run({}, "bugroup"), "usergroups.txt");
  expectGolden(run({}, "bmgroup"), "hostgroups.txt");
}
TEST_F(Groups, CustomColumnsListEveryGroupWithTheImplicitOne) {
  expectGolden(run({"-o", "name members maxavail_slots used_slots maxavail_memgb used_memgb ut"}),
               "custom.txt");
}

// Splits each line from the right, since only the first column, the name, may contain the
// delimiter.
TEST_F(Groups, ExporterFormReadsBackFieldByField) {
  auto r = run({"-r", "-a", "-noheader", "-o",
                "name maxavail_slots used_slots maxavail_memgb used_memgb ut members "
                "delimiter='|'"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // A name may hold the delimiter itself: the six figures and members come last.
    std::vector<std::string> cells;
    size_t end = line.size();
    // Takes the six columns after the name, last one first. From
    // "odd|name\xc3\xa9|64|64|2.500000|2.500000|1.000000|hostb" the first pass cuts "hostb" and
    // the sixth the first 64, which leaves the bar inside the name alone.
    for (int k = 0; k < 6; k++) {
      const size_t bar = line.rfind('|', end - 1);
      ASSERT_NE(bar, std::string::npos) << line;
      // Inserting at the front restores the printed order, so cell 0 is maxavail_slots and cell 5
      // the members.
      cells.insert(cells.begin(), line.substr(bar + 1, end - bar - 1));
      end = bar;
    }
    rows[line.substr(0, end)] = cells;
  }
  // The size has to be checked before the lookups below, because operator[] on a map adds a row
  // for a key it does not find.
  ASSERT_EQ(rows.size(), 6u) << r.out;
  EXPECT_EQ(rows["computes"], (std::vector<std::string>{"48", "12", "187.500000", "31.250000",
                                                        "0.375000", "node1 node2 node3"}));
  // The bytes c3 a9 are a UTF-8 letter, which must come through the output unchanged.
  EXPECT_EQ(rows["odd|name\xc3\xa9"],
            (std::vector<std::string>{"64", "64", "2.500000", "2.500000", "1.000000", "hostb"}));
  EXPECT_EQ(rows["everything"][0], "176");
  // The custom form gives the member list as sent, not the phrase that the group listing puts in
  // place of "all".
  EXPECT_EQ(rows["everything"][5], "all");
  // count is used here because it does not create the row it looks for.
  EXPECT_TRUE(rows.count("_allhosts"));
  const auto queries = groupQueries();
  // The figures and the members must all come from a single group query.
  ASSERT_EQ(queries.size(), 1u);
}

// The unknown name is tried in second place and as the only one, so the reported index is once 1
// and once 0. The good name before it must not be blamed, and no listing may be taken for success.
TEST_F(Groups, UnknownGroupNamesAreReportedByName) {
  auto r = run({"computes", "nosuch"});
  expectFailure(r, "nosuch: No such user group or host group\n");
  expectFailure(run({"nosuch"}), "nosuch: No such user group or host group\n");
  // A user group is not a host group.
  expectFailure(run({"physics"}), "physics: No such user group or host group\n");
  // The same holds the other way round: a host group is unknown to vugroup.
  expectFailure(run({"computes"}, "vugroup"), "computes: No such user group or host group\n");
}

TEST_F(Groups, RefusalsAndUsage) {
  const std::string hostUsage =
      "Usage: vmgroup [-h] [-V] [-r] [-s] [[-o format [-a]] [group_name ...]\n";
  const std::string userUsage = "Usage: vugroup [-h] [-V] [-r] [group_name ...]\n";
  expectFailure(run({"-h"}), hostUsage);
  expectFailure(run({"-x"}), hostUsage);
  // Here -o lacks its argument, which getopt reports like an unknown letter, so the usage appears.
  expectFailure(run({"-o"}), hostUsage);
  expectFailure(run({"-h"}, "vugroup"), userUsage);
  expectFailure(run({"-s"}, "vugroup"), "vugroup: -s option applies only to vmgroup\n");
  expectFailure(run({"-s"}, "bugroup"), "bugroup: -s option applies only to vmgroup\n");
  // getopt takes the x as the argument of -n, and only "oheader" would make it the header option.
  expectFailure(run({"-nx"}), "Invalid option: -nx\n");
  expectFailure(run({"-o", "name", "computes"}),
                "Option not supported when specifying group name(s)\n");
  expectFailure(run({"-a", "computes"}), "Option not supported when specifying group name(s)\n");
  // Under a name of neither kind nothing is asked.
  expectFailure(run({}, "groups"), "No matching group found\n");
  // Covers all the runs above: each refusal must come before a query is sent.
  EXPECT_TRUE(groupQueries().empty());
  auto version = run({"-V"});
  // The version ends with 255 in this command, unlike in vparams, where it ends with 0.
  EXPECT_EQ(version.status, 255);
  EXPECT_NE(version.err, "");
}

// The only group here is a host group, so vugroup finds none of its kind. That must be a failure
// with a message and not an empty listing with status 0.
TEST(GroupsCluster, NoGroupOfTheKindMeansNoMatchingGroup) {
  MiniCluster cluster("cluster: bare\nmaster: hosta\nadmins: [vnadmin]\ntypes: [X86_64]\n"
                      "models: [{name: m, cpuFactor: 1}]\n"
                      "hosts:\n  - {name: hosta, addr: 127.0.0.11, server: true, type: X86_64, "
                      "model: m, maxCpus: 4}\n"
                      "vnsched:\n  groups:\n    - {name: hg, type: host, members: hosta}\n");
  auto r = vorntest::runOn(cluster, vmgroupMain, {"vugroup"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "No matching group found\n");
  EXPECT_EQ(r.out, "");
}

// A reply with one group, the implicit one, is a failure for the plain listing although the query
// itself succeeded.
TEST(GroupsCluster, OnlyTheImplicitGroupMeansNoHostGroupIsDefined) {
  MiniCluster cluster("cluster: bare\nmaster: hosta\nadmins: [vnadmin]\ntypes: [X86_64]\n"
                      "models: [{name: m, cpuFactor: 1}]\n"
                      "hosts:\n  - {name: hosta, addr: 127.0.0.11, server: true, type: X86_64, "
                      "model: m, maxCpus: 4}\n"
                      "vnsched:\n  groups:\n    - {name: _allhosts, type: host, members: hosta}\n");
  auto r = vorntest::runOn(cluster, vmgroupMain, {"vmgroup"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "host group: No host group is defined in the system\n");
  // The custom listing shows it all the same.
  r = vorntest::runOn(cluster, vmgroupMain, {"vmgroup", "-o", "name members", "-noheader"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Without a delimiter in the format the columns are separated by one blank.
  EXPECT_EQ(r.out, "_allhosts hosta\n");
}

} // namespace
