// Job-not-found messages, after real queries to a minicluster scheduler that finds no job or
// refuses the user, queue or host it was asked about.
#include "cmd.err.h"

#include "cmdtest.h"
#include "minicluster.h"
#include "testenv.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using vorntest::ChildRun;
using vorntest::MiniCluster;
using vorntest::runOn;

namespace {

// A scheduler whose job queries answer with reply (0: from its one job).
std::string fixture(int reply) {
  // With reply 0 the answers section is left out altogether; any other number is written into it
  // as the reply.
  std::string answers =
      reply ? "  answers:\n    - {code: 2, reply: " + std::to_string(reply) + "}\n" : "";
  // The one job has id 5, user someone, queue normal and host hosta, and the queries of the first
  // test ask for something else. The cluster name matters too: "errcluster" given as host must
  // read as a cluster, while "hostb" reads as a host.
  return "cluster: errcluster\n"
         "master: hosta\n"
         "admins: [vnadmin]\n"
         "conf: {VN_API_CONNTIMEOUT: \"1\", VN_API_RECVTIMEOUT: \"2\"}\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "  - {name: hostb, addr: 127.0.0.2}\n"
         "vnsched:\n" +
         answers +
         "  jobs:\n"
         "    - {id: 5, user: someone, status: 4, queue: normal, hosts: [hosta]}\n";
}

// Null cannot be passed as a command word, so "-" stands for it.
const char *arg(char *s) {
  return strcmp(s, "-") == 0 ? nullptr : s;
}

// argv: name, job id, job name, user, queue, host, options ("-" for null): the query, then
// what jobInfoErr tells of its failure.
int queryMain(int argc, char **argv) {
  // Six query words follow the program name. The exit status tells the failures apart: 2 for a
  // wrong word count or a failed vnInit, 3 for a query that succeeded against expectation.
  if (argc != 7 || vnInit("cmderr") < 0) return 2;
  const VN_LONG_INT id = strtoll(argv[1], nullptr, 10);
  // Base 0 accepts the "0x" prefix in which the cases write their options.
  const int options = int(strtol(argv[6], nullptr, 0));
  // jobInfoErr reads the vnserrno that this call leaves, so no other library call may come between
  // the two.
  if (vnOpenJobInfoa(id, arg(argv[2]), arg(argv[3]), arg(argv[4]), arg(argv[5]), options)) return 3;
  jobInfoErr(id, arg(argv[2]), arg(argv[3]), arg(argv[4]), arg(argv[5]), options);
  return 0;
}

// query must hold exactly six words: queryMain refuses another number, and the failure text below
// indexes them up to words[6].
struct Case {
  std::vector<std::string> query; // job id, job name, user, queue, host, options
  const char *err;
};

// Runs each query in a child of its own against the same cluster. The whole of standard error is
// compared, so an extra line fails a case, and standard output must stay empty.
void expectMessages(MiniCluster &mc, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    std::vector<std::string> words{"cmderr"};
    words.insert(words.end(), c.query.begin(), c.query.end());
    ChildRun r = runOn(mc, vorntest::withinDeadline<queryMain>, words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err) << words[1] << " " << words[2] << " " << words[3] << " " << words[4]
                            << " " << words[5] << " " << words[6];
    EXPECT_EQ(r.out, "");
  }
}

// The cases follow the branches of notFoundMessage: by id, by name, then by selection bit, with
// and without the array bit 0x1000. Option 0x100 matches none of the bits, so its message lacks
// the queue although "night" was given.
TEST(JobInfoErr, NoMatchingJobNamesWhatTheQueryAskedFor) {
  MiniCluster mc(fixture(0));
  // Element 7 of array 9: the index sits above the lower 32 bits, and the id prints as 9[7].
  const std::string arrayId = std::to_string((7LL << 32) | 9);
  expectMessages(
      mc, {
              {{"77", "-", "all", "-", "-", "0x1"}, "Job <77> is not found\n"},
              {{"77", "-", "all", "night", "-", "0x1"}, "Job <77> is not found in queue <night>\n"},
              {{arrayId, "-", "all", "-", "-", "0x1001"}, "Job <9[7]> is not a job array\n"},
              {{"9", "-", "all", "-", "-", "0x1001"}, "Job array <9> is not found\n"},
              {{"0", "/", "all", "-", "-", "0x1001"}, "Job array is not found\n"},
              {{"0", "sim", "all", "-", "-", "0x1"}, "Job <sim> is not found\n"},
              {{"0", "sim[1]", "all", "-", "-", "0x1001"}, "Job <sim[1]> is not a job array\n"},
              {{"0", "sim", "all", "-", "-", "0x1001"}, "Job array <sim> is not found\n"},
              {{"0", "-", "all", "-", "hostb", "0x1"}, "No job found on host/group <hostb>\n"},
              // The default option word, a queue and the cluster's own name.
              {{"0", "-", "all", "night", "errcluster", "0x20"},
               "No unfinished job found in queue <night> and in cluster <errcluster>\n"},
              {{"0", "-", "all", "night", "hostb", "0x10"},
               "No unfinished job found in queue <night> and on host/group <hostb>\n"},
              {{"0", "-", "all", "night", "-", "0x2"}, "No DONE/EXIT job found in queue <night>\n"},
              {{"0", "-", "all", "night", "-", "0x4"}, "No pending job found in queue <night>\n"},
              {{"0", "-", "all", "night", "-", "0x8"}, "No suspended job found in queue <night>\n"},
              {{"0", "-", "all", "night", "-", "0x40"}, "No running job found in queue <night>\n"},
              {{"0", "-", "all", "night", "-", "0x100"}, "No job found\n"},
          });
}

// Each reply number is paired with one query that gives the refused name and one that does not.
// With reply 18, queue "night" yields "night: No such queue", while a query with only host "hostb"
// yields the bare error, as a host is not put before a queue error.
TEST(JobInfoErr, RefusedUserQueueOrHostIsNamedWithTheBatchError) {
  struct Scheduler {
    int reply;
    std::vector<Case> cases;
  } schedulers[] = {
      {16,
       {{{"0", "-", "ghost", "-", "-", "0x20"}, "ghost: User is unknown\n"},
        // Without a user the error is told alone.
        {{"0", "-", "-", "night", "-", "0x20"}, "User is unknown\n"}}},
      {18,
       {{{"0", "-", "all", "night", "-", "0x20"}, "night: No such queue\n"},
        {{"0", "-", "all", "-", "hostb", "0x20"}, "No such queue\n"}}},
      {23,
       {{{"0", "-", "all", "-", "nohost", "0x20"},
         "nohost: Invalid host name, host group name or cluster name\n"},
        {{"0", "-", "all", "night", "-", "0x20"},
         "Invalid host name, host group name or cluster name\n"}}},
  };
  for (const Scheduler &s : schedulers) {
    // The reply is fixed in the cluster's description, so each number needs a cluster of its own.
    MiniCluster mc(fixture(s.reply));
    expectMessages(mc, s.cases);
  }
}

} // namespace
