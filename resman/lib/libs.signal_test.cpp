// Job control by signal: the pseudo-signal tables and translations, the words of each
// operation's request and the scheduler's reply codes, against the minicluster's VNSCHED.
#include "libs.batchtest.h"
#include "libs.comm.h"
#include "libs.signal.h"
#include "minicluster.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using batchtest::BatchCluster;
using vorntest::ClusterClient;
using vorntest::MiniCluster;

namespace {

// The last words of an encoded request: the signal, the job number, (period and flags
// when the signal carries them) and the array index.
std::vector<int> tailWords(signalReq req, size_t n) {
  // The credentials are fixed, so the words that vary between calls come from req alone. Since
  // only the tail is read back, the tests need not know how long the auth part in front of it is.
  vnAuth auth{};
  auth.uid = 1000;
  auth.gid = 100;
  strcpy(auth.vnUserName, "alice");
  auth.kind = CLIENT_SETUID;
  char buf[512];
  const int len = encodeSignalReq_(&req, &auth, buf, sizeof buf);
  EXPECT_GT(len, int(4 * n));
  std::vector<int> words;
  for (size_t i = 0; i < n; i++) {
    uint32_t w;
    // Counts back from the end of the record: with n = 5, word 0 sits at len - 20 and word 4 at
    // len - 4. memcpy is used because that offset need not be aligned for a uint32_t, and ntohl
    // because the words travel in network byte order.
    memcpy(&w, buf + len - 4 * (n - i), 4);
    words.push_back(int(ntohl(w)));
  }
  return words;
}

TEST(SignalWire, PeriodAndFlagsTravelOnlyForCheckpointDeleteAndRequeue) {
  // The id packs two numbers: the low 32 bits are job 7 and the high 32 bits are array index 5. On
  // the wire they part, with 7 right after the signal and 5 as the last word.
  const VN_LONG_INT id = 0x500000007LL;
  EXPECT_EQ(tailWords({SIG_CHKPNT, id, 600, 0x3}, 5), (std::vector<int>{-1, 7, 600, 3, 5}));
  EXPECT_EQ(tailWords({SIG_DELETE_JOB, id, 2, 0x1}, 5), (std::vector<int>{-3, 7, 2, 1, 5}));
  EXPECT_EQ(tailWords({SIG_ARRAY_REQUEUE, id, 1, 7}, 5), (std::vector<int>{-23, 7, 1, 7, 5}));
  // A signal without period: the record ends "sig num idx" behind the auth options word.
  EXPECT_EQ(tailWords({SIG_KILL_REQUEUE, id, 99, 99}, 3), (std::vector<int>{-20, 7, 5}));
  // An ordinary signal has the same short tail as SIG_KILL_REQUEUE above, whose 99s must not show
  // up.
  EXPECT_EQ(tailWords({15, id, 0, 0}, 3), (std::vector<int>{15, 7, 5}));
}

TEST(PseudoSignals, TablesAgreeOnValueNameAndDefaultSignal) {
  // Starts at 1 because slot 0 breaks the rule that slot i holds -i; it holds -65535 and is
  // checked after the loop.
  for (int i = 1; i < VN_NUM_PSEUDO_SIGNALS; i++) {
    EXPECT_EQ(vnSignalMap[i], -i);
    EXPECT_EQ(sigNameToValue_(vnSignalSymbol[i]), -i) << vnSignalSymbol[i];
    EXPECT_STREQ(getVnSigSymbol(-i), vnSignalSymbol[i]);
  }
  EXPECT_EQ(vnSignalMap[0], -65535);
  EXPECT_EQ(sigNameToValue_("SIG_NULL"), -65535);
  EXPECT_STREQ(vnSignalSymbol[20], "SIG_KILL_REQUEUE");
}

TEST(PseudoSignals, NamesAndNumbersTranslateBothWays) {
  // INT_MAX is the answer for a name that does not translate. Real signals are accepted with or
  // without the SIG prefix or as digits, while pseudo-signal names are case sensitive.
  // SIG_ARRAY_REQUEUE has a value, -23, but no entry that can be found by name.
  struct Case {
    const char *name;
    int value;
  } cases[] = {{"SIGTERM", SIGTERM},
               {"TERM", SIGTERM},
               {"9", 9},
               {"SIG_TERM_USER", -12},
               {"sig_term_user", INT_MAX},
               {"", INT_MAX},
               {"NOSUCH", INT_MAX},
               {"SIG_ARRAY_REQUEUE", INT_MAX}};
  for (const Case &c : cases) EXPECT_EQ(sigNameToValue_(c.name), c.value) << c.name;
  EXPECT_EQ(sigNameToValue_(nullptr), INT_MAX);
  EXPECT_STREQ(getVnSigSymbol(-23), "UNKNOWN");
  EXPECT_STREQ(getVnSigSymbol(-65535), "UNKNOWN");
  // A real signal comes back without its prefix, so SIGKILL reads KILL.
  EXPECT_STREQ(getVnSigSymbol(sig_encode(SIGKILL)), "KILL");
}

TEST(PseudoSignals, DefaultSignalFollowsTheQueueActionUnlessItIsNoSignal) {
  // A null or empty action gives the built-in default, so -5 becomes 19. A usable action replaces
  // it, but an unknown name or a checkpoint action leaves -5 as it was. Signals such as -20, -3
  // and 15 ignore the action altogether.
  struct Case {
    int sig;
    const char *act;
    int value;
  } cases[] = {
      {-5, nullptr, 19},         {-5, "", 19},
      {-5, "SIGTERM", SIGTERM},  {-5, "SIG_CHKPNT", -5},
      {-5, "bogus", -5},         {-5, "SIG_CHKPNT_COPY", -5},
      {-9, nullptr, 18},         {-12, nullptr, 9},
      {-19, nullptr, 9},         {-21, nullptr, 9},
      {-22, "SIGUSR1", SIGUSR1}, {-20, nullptr, -20},
      {-20, "SIGTERM", -20},     {-3, "SIGTERM", -3},
      {-1, nullptr, -1},         {15, "SIGKILL", 15},
      {-23, nullptr, -23},       {-4, "SIG_TERM_USER", -12},
  };
  for (const Case &c : cases)
    EXPECT_EQ(getDefSigValue_(c.sig, c.act), c.value) << c.sig << " " << (c.act ? c.act : "null");
}

TEST(PseudoSignals, TerminateAndSuspendClassesAndQueueMap) {
  // The range runs past both ends of the two classes, so a bound that is off by one shows up. -3
  // is the one terminating value outside -22 to -12.
  for (int s = -25; s <= 2; s++) {
    EXPECT_EQ(isSigTerm(s), (s <= -12 && s >= -22) || s == -3) << s;
    EXPECT_EQ(isSigSusp(s), s <= -4 && s >= -7) << s;
  }
  // Slots 4, 5 and 6 answer for USER, LOAD and WINDOW. A slot left at 0 does not terminate, which
  // is why USER is 0 until slot 4 is filled.
  int sigMap[VN_NUM_PSEUDO_SIGNALS] = {};
  sigMap[6] = -14;
  EXPECT_EQ(terminateWhen_(sigMap, "WINDOW"), 1);
  EXPECT_EQ(terminateWhen_(sigMap, "USER"), 0);
  sigMap[4] = -12;
  sigMap[5] = -13;
  EXPECT_EQ(terminateWhen_(sigMap, "USER"), 1);
  EXPECT_EQ(terminateWhen_(sigMap, "LOAD"), 1);
  EXPECT_EQ(terminateWhen_(sigMap, "OTHER"), 0);
}

// reply is the code the scheduler gives to each request with code 4, so one number decides how a
// whole test is answered.
std::string cluster(int reply) {
  return "cluster: mini\n"
         "master: hosta\n"
         "conf: {VN_AUTH: setuid}\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "vnsched:\n"
         "  answers: [{code: 4, reply: " +
         std::to_string(reply) + "}]\n";
}

size_t signalRequests(MiniCluster &mc) {
  size_t n = 0;
  // The prefix must match at position 0, and the line must also carry a user field; other logged
  // lines are not counted.
  for (const std::string &line : mc.requests())
    if (line.find("VNSCHED hosta code=4 ") == 0 && line.find(" user=") != std::string::npos) n++;
  return n;
}

TEST(SignalRequests, DependentJobsReplyIsSuccessThatKeepsItsCode) {
  BatchCluster mc(cluster(91));
  // Cleared first, so that the code seen afterwards must come from the call, which returns 0 and
  // still sets vnserrno.
  vnserrno = 0;
  EXPECT_EQ(vnSignalJob(7, SIGTERM), 0);
  EXPECT_EQ(vnserrno, VNSE_JOB_DEP);
  EXPECT_EQ(vnForceKillJob(7), 0);
  EXPECT_EQ(signalRequests(mc), 2u);
}

TEST(SignalRequests, SchedulerRefusalIsAFailureWithItsCode) {
  BatchCluster mc(cluster(1));
  EXPECT_EQ(vnDeleteJob(7, 0, 0), -1);
  EXPECT_EQ(vnserrno, 1);
  // Exactly one request: a refusal is not retried.
  EXPECT_EQ(signalRequests(mc), 1u);
}

TEST(SignalRequests, BadArgumentsFailBeforeAnyRequest) {
  // The scheduler would accept anything here, so each failure below must come from the library's
  // own argument checks. The final count of 0 proves that nothing was sent.
  BatchCluster mc(cluster(0));
  struct Case {
    std::function<int()> call;
    int err;
  } cases[] = {
      {[] { return vnSignalJob(7, 65); }, VNSE_BAD_SIGNAL},
      {[] { return vnSignalJob(7, -1); }, VNSE_BAD_SIGNAL},
      {[] { return vnChkpntJob(7, -2, 0); }, VNSE_BAD_ARG},
      {[] { return vnDeleteJob(7, -1, 0); }, VNSE_BAD_ARG},
      {[] { return vnRequeueJob(nullptr); }, VNSE_BAD_ARG},
      {[] {
         // Job id 0 is refused even though the status and options are acceptable.
         jobrequeue zero{0, 1, 1};
         return vnRequeueJob(&zero);
       },
       VNSE_BAD_ARG},
  };
  for (const Case &c : cases) {
    vnserrno = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(vnserrno, c.err);
  }
  EXPECT_EQ(signalRequests(mc), 0u);
}

TEST(SignalRequests, RequeueCorrectsTheCallersStatusAndOptions) {
  BatchCluster mc(cluster(0));
  struct Case {
    // Status 0 or 3 becomes 1, while 1 and 2 stay. Options 0 becomes 7 and 8 becomes 15 (8 | 7),
    // while 2 and 4 stay. The corrections are written into the caller's own structure.
    int status, options, wantStatus, wantOptions;
  } cases[] = {{0, 0, 1, 7}, {2, 4, 2, 4}, {3, 8, 1, 15}, {1, 2, 1, 2}};
  for (const Case &c : cases) {
    jobrequeue rq{42, c.status, c.options};
    EXPECT_EQ(vnRequeueJob(&rq), 0);
    EXPECT_EQ(rq.status, c.wantStatus);
    EXPECT_EQ(rq.options, c.wantOptions);
  }
  // A period of -1 is accepted here, whereas -2 is refused in the test above.
  EXPECT_EQ(vnChkpntJob(42, -1, 0xff), 0);
  EXPECT_EQ(vnDeleteJob(42, 0, 0x10 | 0x1), 0);
  // Four requeues, one checkpoint and one delete make six.
  EXPECT_EQ(signalRequests(mc), 6u);
}

} // namespace
