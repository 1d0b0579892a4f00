// The batch request layer against the minicluster's batch daemons: wire bytes, retries and
// their sleeps, connection faults, reply streams, master moves, ports and snapshot files.
#include "libs.batchtest.h"
#include "libs.comm.h"
#include "minicluster.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using batchtest::SnapshotDir;
using vorntest::CaptureFd;
using vorntest::ClusterClient;
using vorntest::MiniCluster;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// The administrator's id is the uid running the tests, so a snapshot file the test process writes
// passes trustedOwner without the tests running as root. The text in extra lands at the top level,
// after the host list, so it must start a key of its own.
std::string cluster(const std::string &extra = "") {
  return "cluster: mini\n"
         "manager: vnadmin\n"
         "managerId: " +
         std::to_string(getuid()) +
         "\n"
         "admins: [vnadmin]\n"
         "master: hosta\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "  - {name: hostb, addr: 127.0.0.2, server: true}\n"
         "  - {name: hostc, addr: 127.0.0.3}\n" +
         extra;
}

// Canned answers: the parameter query answers 0 with a 4-byte body, the job query a head
// and three records.
const char *answers = "vnsched:\n"
                      "  answers:\n"
                      "    - {code: 20, reply: 0, body: \"0000002a\"}\n"
                      "    - {code: 2, reply: 0, body: \"00000003\",\n"
                      "       stream: [\"00000001\", \"00000002\", \"00000003\"]}\n"
                      "    - {code: 4, reply: 0}\n"
                      "vnjm:\n"
                      "  answers:\n"
                      "    - {code: 500, reply: 0}\n";

std::vector<int> sleeps;
std::function<void()> onSleep;
// The length is recorded before the hook runs, so a hook that reads sleeps.size() already sees the
// current sleep counted.
void countSleep(int seconds) {
  sleeps.push_back(seconds);
  if (onSleep) onSleep();
}

// The batch keys of the cluster's vn.conf, read anew as a fresh process would.
void loadBatchKeys() {
  // The library keeps these values for the life of the process, so an earlier test's settings
  // would leak into this one. Nulling each pointer after the free keeps a key that the new file
  // leaves out from pointing at released memory.
  for (config_param *p = vnParams; p->paramName; p++) {
    free(p->paramValue);
    p->paramValue = nullptr;
  }
  ASSERT_EQ(initenv_(vnParams, nullptr), 0);
  // The retry loops sleep for _vnConnTimeout seconds, so the expected sleeps of 1 further down
  // hold only while the loaded configuration sets this key to 1. Both keys must have a value,
  // since atoi cannot take null.
  _vnConnTimeout = atoi(vnParams[VNB_API_CONNTIMEOUT].paramValue);
  _vnRecvTimeout = atoi(vnParams[VNB_API_RECVTIMEOUT].paramValue);
}

// Counts lines that contain the text, not occurrences, so a line that holds it twice adds one.
size_t count(const std::vector<std::string> &lines, const std::string &text) {
  size_t n = 0;
  for (const auto &l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// A test's cluster with the library pointed at it, the sleeps of the retry loops counted
// instead of slept, and the layer's caches empty.
struct Batch {
  // The cluster is declared before the client built on it, and members are destroyed in reverse
  // order, so the client goes first.
  MiniCluster mc;
  ClusterClient client;
  vnSleepFn previousSleep = nullptr;
  explicit Batch(const std::string &extra = answers) : mc(cluster(extra)), client(mc) {
    // Runs after the client has been built, because the keys must come from this cluster's
    // configuration and not from the one of the previous test.
    loadBatchKeys();
    commResetCaches_();
    sleeps.clear();
    onSleep = nullptr;
    previousSleep = vnSetSleep_(countSleep);
    // Taking the request log also empties it, so whatever was logged during set-up cannot disturb
    // the counts a test makes.
    mc.requests();
  }
  ~Batch() {
    // Members are destroyed only after this body, so the real sleep is back and the hook, which
    // may hold a reference to this object, is gone while the cluster still exists.
    vnSetSleep_(previousSleep);
    onSleep = nullptr;
    commResetCaches_();
  }
};

// A header-only request of code.
std::string headerOnly(int code) {
  VNHeader h;
  initVNHeader_(&h);
  h.opCode = int16_t(code);
  char buf[VN_HDR_LEN];
  EXPECT_TRUE(xdr_packVNHeader(buf, &h));
  return std::string(buf, sizeof buf);
}

// Keeps vnserrno next to the return value, so later library calls cannot change the error a test
// checks.
struct Result {
  int cc;
  int err;
  VNHeader hdr;
  std::string body;
};

// Names a trailing-block writer; the layer writes the block itself.
int sendNothing(int, lenData *) {
  return 0;
}

// Runs callSched against the current master and gathers its results. The request is taken by value
// because the call layer wants a writable buffer. With sock given, the channel stays open and
// belongs to the caller; without it, call_server closes the channel after the reply.
Result sched(std::string req, int *sock = nullptr, lenData *jf = nullptr) {
  Result r{};
  // Must start as null: when the master lookup fails, callSched returns before call_server clears
  // the pointer, and the free below still runs.
  char *reply = nullptr;
  // A writer has to be named for the block to travel at all, since call_server looks at the block
  // only when the function pointer is set.
  r.cc = callSched(nullptr, req.data(), int(req.size()), &reply, &r.hdr, sock,
                   jf ? sendNothing : nullptr, jf);
  r.err = vnserrno;
  if (reply && r.cc > 0) r.body.assign(reply, size_t(r.cc));
  free(reply);
  return r;
}

const unsigned char handshakeBytes[] = {
    0x00, 0x00, 0x04, 0x00, // refCode 0, opCode 1024
    0x00, 0x00, 0x00, 0x00, // length 0
    0x28, 0x14, 0x00, 0x00, // version 10260, reserved 0
    0x00, 0x00, 0x00, 0x00, // reserved0
};

// Pins the byte layout: the first word carries refCode in its high half and opCode in its low
// half, so 1024 shows as 04 00, and version 10260 is 0x2814 in the high half of the third word.
TEST(BatchWire, HandshakeIsOneHeaderWithPrepareForOp) {
  EXPECT_EQ(headerOnly(PREPARE_FOR_OP),
            std::string(reinterpret_cast<const char *>(handshakeBytes), sizeof handshakeBytes));
}

// Signal request: auth block (setuid kind) then one int record.
const unsigned char authRequestBytes[] = {
    0x00, 0x00, 0x00, 0x04, // refCode 0, opCode 4
    0x00, 0x00, 0x00, 0x28, // length 40
    0x28, 0x14, 0x00, 0x00, // version 10260
    0x00, 0x00, 0x00, 0x00, //
    0x00, 0x00, 0x03, 0xe8, // uid 1000
    0x00, 0x00, 0x00, 0x64, // gid 100
    0x00, 0x00, 0x00, 0x05, // user name length 5
    'a',  'l',  'i',  'c',  //
    'e',  0x00, 0x00, 0x00, // padded to a word
    0x00, 0x00, 0x00, 0x00, // kind CLIENT_SETUID
    0x00, 0x00, 0x00, 0x08, // element size, counting itself
    0x00, 0x00, 0x00, 0x00, // filler
    0x00, 0x00, 0x00, 0x02, // options
    0x00, 0x00, 0x00, 0x07, // the record: one int
};

// Has the shape xdr_encodeMsg expects of a record coder; the header argument is not needed for a
// plain int.
bool_t codeInt(XDR *x, int *v, VNHeader *) {
  return xdr_int(x, v);
}

std::string authRequest() {
  vnAuth auth{};
  auth.uid = 1000;
  auth.gid = 100;
  strcpy(auth.vnUserName, "alice");
  auth.kind = CLIENT_SETUID;
  VNHeader h;
  initVNHeader_(&h);
  h.opCode = BATCH_JOB_SIG;
  char buf[256];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  int rec = 7;
  EXPECT_TRUE(xdr_encodeMsg(&x, &rec, &h, codeInt, 0, &auth));
  // Cuts the buffer at the encoder's position: 16 header bytes plus 40 that follow, so 56 of the
  // 256.
  std::string out(buf, xdr_getpos(&x));
  xdr_destroy(&x);
  return out;
}

// The length word covers the credential as well as the record: uid, gid and name length take 12
// bytes, the padded name 8, kind, size, filler and options 16, and the int 4, which makes 40
// (0x28).
TEST(BatchWire, AuthenticatedRequestPutsTheBlockBeforeTheRecord) {
  EXPECT_EQ(authRequest(),
            std::string(reinterpret_cast<const char *>(authRequestBytes), sizeof authRequestBytes));
}

TEST(BatchRequests, AuthenticatedRequestReachesTheSchedulerWithItsUser) {
  Batch b;
  Result r = sched(authRequest());
  ASSERT_EQ(r.cc, 0) << r.err;
  EXPECT_EQ(r.hdr.opCode, 0);
  // The user name in the daemon's log shows that the credential was decoded at the far end, not
  // merely sent.
  EXPECT_EQ(count(b.mc.requests(), "VNSCHED hosta code=4 ref=0 version=10260 len=40 uid=1000 "
                                   "user=alice reply=0"),
            1u);
}

TEST(BatchRequests, ReplyBodyComesBackAndNoHandshakePrecedesIt) {
  Batch b;
  Result r = sched(headerOnly(BATCH_PARAM_INFO));
  ASSERT_EQ(r.cc, 4) << r.err;
  // The explicit length is needed because the body starts with zero bytes, at which a plain C
  // string would end.
  EXPECT_EQ(r.body, std::string("\0\0\0\x2a", 4));
  auto log = b.mc.requests();
  // callMaster passes CALL_SERVER_NO_HANDSHAKE, so the request is the first thing on the
  // connection.
  EXPECT_EQ(count(log, "code=1024"), 0u);
  EXPECT_EQ(count(log, "code=20"), 1u);
}

// The call layer judges only the transport. An error code from the scheduler arrives in the reply
// header's opCode, while the return value is still the body length, here 0, so callers have to
// check both.
TEST(BatchRequests, ChosenBatchErrorCodeIsTheCallersNotAFailure) {
  Batch b;
  b.mc.command("fault * 20 code 16");
  Result r = sched(headerOnly(BATCH_PARAM_INFO));
  EXPECT_EQ(r.cc, 0);
  EXPECT_EQ(r.hdr.opCode, 16);
}

TEST(BatchRequests, JobFileTravelsBehindTheMessageOutsideItsLength) {
  Batch b;
  char script[] = "#!/bin/sh\necho hi\n";
  lenData jf{int(strlen(script)), script};
  Result r = sched(headerOnly(BATCH_JOB_SUB), nullptr, &jf);
  auto log = b.mc.requests();
  EXPECT_EQ(r.cc, 0) << r.err;
  // The script is 10 + 8 = 18 bytes. The header still says len=0, because exchange chains the
  // block behind the message as a second buffer and leaves the header as the caller packed it. A
  // request of a bare header has no credential, hence auth=bad.
  EXPECT_EQ(count(log, "code=1 ref=0 version=10260 len=0 auth=bad jobfile=18"), 1u)
      << (log.empty() ? "" : log.back());
}

// With three tries the loop sleeps after the first and second refusal and returns on the third
// before sleeping, which gives two sleeps. The message stays out because it is printed only when
// the tries are unbounded.
TEST(BatchRequests, RefusedPortSleepsBetweenTriesAndStopsAtTheBound) {
  Batch b;
  ScopedEnv tries("VN_NTRIES", "3");
  // schedTries keeps its first answer, so the reset has to follow the change of the environment
  // for the new value to count.
  commResetCaches_();
  b.mc.command("refuse hosta VNSCHED");
  CaptureFd err;
  Result r = sched(headerOnly(BATCH_PARAM_INFO));
  EXPECT_EQ(r.cc, -1);
  EXPECT_EQ(r.err, VNSE_CONN_REFUSED);
  EXPECT_EQ(sleeps, (std::vector<int>{1, 1}));
  EXPECT_EQ(err.take(), "");
}

TEST(BatchRequests, UnboundedRetriesSayKeepTryingUntilTheSchedulerComesBack) {
  Batch b;
  // Without a variable in the environment schedTries falls back on this value, so both have to be
  // absent before it answers INT_MAX.
  free(vnParams[VNB_NTRIES].paramValue);
  vnParams[VNB_NTRIES].paramValue = nullptr;
  ScopedEnv tries("VN_NTRIES", std::nullopt);
  commResetCaches_();
  ASSERT_EQ(schedTries(), INT_MAX);
  b.mc.command("refuse hosta VNSCHED");
  // The port opens again during the third sleep, so tries one to three fail, each printing the
  // message before it sleeps, and the fourth gets the reply.
  onSleep = [&b] {
    if (sleeps.size() == 3) b.mc.command("accept hosta VNSCHED");
    // A loop that never ends fails here instead of hanging the test.
    ASSERT_LT(sleeps.size(), 10u);
  };
  CaptureFd err;
  Result r = sched(headerOnly(BATCH_PARAM_INFO));
  EXPECT_EQ(r.cc, 4) << r.err;
  std::string line =
      "Underlying network connection issue, or VNSCHED is restarting. Keep trying...\n";
  EXPECT_EQ(err.take(), line + line + line);
}

// The loop compares the bound only after a try has failed, so even a bound of 0 allows one
// attempt. A negative value is clamped to 0, and atoi turns a word without digits into 0.
TEST(BatchRequests, OneTryMeansNoSleepNoMessage) {
  const char *values[] = {"1", "0", "-4", "many"};
  for (const char *v : values) {
    Batch b;
    ScopedEnv tries("VN_NTRIES", v);
    commResetCaches_();
    b.mc.command("refuse hosta VNSCHED");
    CaptureFd err;
    Result r = sched(headerOnly(BATCH_PARAM_INFO));
    EXPECT_EQ(r.cc, -1) << v;
    EXPECT_EQ(r.err, VNSE_CONN_REFUSED) << v;
    EXPECT_TRUE(sleeps.empty()) << v;
    EXPECT_EQ(err.take(), "") << v;
  }
}

// A timed-out connect has already used up the waiting time, so callMaster goes straight to the
// next try; it sleeps only after a refusal, which comes back at once.
TEST(BatchRequests, ConnectThatNeverCompletesIsRetriedAtOnce) {
  Batch b;
  ScopedEnv tries("VN_NTRIES", "2");
  commResetCaches_();
  b.mc.command("blackhole hosta VNSCHED");
  Result r = sched(headerOnly(BATCH_PARAM_INFO));
  EXPECT_EQ(r.cc, -1);
  EXPECT_EQ(r.err, VNSE_CONN_TIMEOUT);
  EXPECT_TRUE(sleeps.empty());
}

// Once a channel is open, a failed exchange makes call_server return -1, and callMaster passes
// that on without another try: the daemon may already have acted on the request, and sending it
// again could carry it out twice. Failures before the request goes out return -2 and may be
// retried.
TEST(BatchRequests, FailureAfterConnectingIsNeverRetried) {
  struct Case {
    const char *command;
    const char *logged;
  } cases[] = {
      {"closeafter hosta VNSCHED 5", "closed after accept"},
      {"fault * 20 close x*", "code=20"},
      {"fault * 20 drop x*", "code=20"},
      {"fault * 20 oversize x*", "code=20"},
  };
  for (const auto &c : cases) {
    Batch b;
    b.mc.command(c.command);
    Result r = sched(headerOnly(BATCH_PARAM_INFO));
    EXPECT_EQ(r.cc, -1) << c.command;
    EXPECT_EQ(r.err, VNSE_LIB_CALL) << c.command;
    // The empty sleep list alone would not prove a single attempt, since some retries do not
    // sleep; the one logged event does.
    EXPECT_EQ(count(b.mc.requests(), c.logged), 1u) << c.command;
    EXPECT_TRUE(sleeps.empty()) << c.command;
  }
}

// callMaster asks for the master's name again on each try and each call, so nothing here has to be
// reset after the move.
TEST(BatchRequests, MasterMovingBetweenCallsIsFollowed) {
  Batch b;
  ASSERT_EQ(sched(headerOnly(BATCH_PARAM_INFO)).cc, 4);
  b.mc.command("master hostb");
  ASSERT_EQ(sched(headerOnly(BATCH_PARAM_INFO)).cc, 4);
  auto log = b.mc.requests();
  EXPECT_EQ(count(log, "VNSCHED hosta code=20"), 1u);
  EXPECT_EQ(count(log, "VNSCHED hostb code=20"), 1u);
}

// The lookup has a retry loop of its own inside getMasterName. With two tries it prints and sleeps
// once, then gives up, and callMaster returns without adding tries of its own. Unlike the refusal
// message, this one is printed with a bounded count too.
TEST(BatchRequests, MasterLookupRetriesWhileNoDaemonKnowsTheMaster) {
  Batch b;
  ScopedEnv tries("VN_NTRIES", "2");
  commResetCaches_();
  b.mc.command("master none");
  CaptureFd err;
  Result r = sched(headerOnly(BATCH_PARAM_INFO));
  EXPECT_EQ(r.cc, -1);
  EXPECT_EQ(r.err, VNSE_LIB_CALL);
  EXPECT_EQ(err.take(), "VNLS not responding ... still trying\n");
  EXPECT_EQ(sleeps, (std::vector<int>{1}));
  EXPECT_EQ(count(b.mc.requests(), "VNSCHED"), 0u);
}

TEST(BatchRequests, NamedClusterReachesItsMasterAndAnUnknownOneFails) {
  Batch b;
  struct Case {
    const char *cluster;
    int cc;
    int err;
  } cases[] = {{"mini", 4, VNSE_NO_ERROR}, {"elsewhere", -1, VNSE_BAD_CLUSTER}};
  for (const auto &c : cases) {
    std::string req = headerOnly(BATCH_PARAM_INFO);
    // An unknown cluster is refused before call_server sets this pointer, so it must be null for
    // the free below.
    char *reply = nullptr;
    VNHeader h;
    EXPECT_EQ(
        callSched(c.cluster, req.data(), int(req.size()), &reply, &h, nullptr, nullptr, nullptr),
        c.cc)
        << c.cluster;
    EXPECT_EQ(vnserrno, c.err) << c.cluster;
    free(reply);
  }
  EXPECT_EQ(count(b.mc.requests(), "VNSCHED hosta code=20"), 1u);
}

// getCpuFactor shares the bound of schedTries but loops by itself: the first failure prints and
// sleeps, the second reaches the bound and returns null.
TEST(BatchRequests, CpuFactorRetriesStopAtTheConfiguredTries) {
  Batch b;
  ScopedEnv tries("VN_NTRIES", "2");
  commResetCaches_();
  b.mc.command("master none");
  CaptureFd err;
  EXPECT_EQ(getCpuFactor("hosta", 1), nullptr);
  EXPECT_EQ(vnserrno, VNSE_LIB_CALL);
  EXPECT_EQ(err.take(), "VNLS not responding ... still trying\n");
  EXPECT_EQ(sleeps, (std::vector<int>{1}));
}

// callSchedChan neither opens nor closes the channel on success, so three submissions run over one
// connection and vnSchedClose ends it. The block length of 5 covers the newline but not the
// terminating zero.
TEST(BatchRequests, PersistentChannelCarriesSeveralSubmissions) {
  Batch b;
  int ch = vnSchedConnect();
  ASSERT_GE(ch, 0) << vnserrno;
  std::string req = headerOnly(BATCH_JOB_SUB);
  char script[] = "true\n";
  lenData jf{5, script};
  for (int k = 0; k < 3; k++) {
    char *reply = nullptr;
    VNHeader h;
    EXPECT_EQ(callSchedChan(ch, req.data(), int(req.size()), &reply, &h, &jf), 0) << k;
    free(reply);
  }
  vnSchedClose(ch);
  EXPECT_EQ(count(b.mc.requests(), "jobfile=5"), 3u);
}

TEST(BatchStreams, RecordsCountDownAndTheEmptyMessageEndsTheStream) {
  Batch b;
  int sock = -1;
  Result head = sched(headerOnly(BATCH_JOB_INFO), &sock);
  ASSERT_EQ(head.cc, 4) << head.err;
  ASSERT_GE(sock, 0);
  // Each packet's reserved field, which readNextPacket returns, tells how many records are still
  // to come. The bodies hold 1, 2 and 3 as big-endian ints, so the last byte is 3 - left: 1 when
  // two remain.
  for (int left = 2; left >= 0; left--) {
    char *msg = nullptr;
    VNHeader h;
    EXPECT_EQ(readNextPacket(&msg, 2, &h, sock), left);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg[3], char(3 - left));
    free(msg);
  }
  char *msg = nullptr;
  VNHeader h;
  // On the empty message readNextPacket closes the channel itself, so sock must not be used or
  // closed after this call.
  EXPECT_EQ(readNextPacket(&msg, 2, &h, sock), -1);
  EXPECT_EQ(vnserrno, VNSE_EOF);
  EXPECT_EQ(msg, nullptr);
  EXPECT_EQ(readNextPacket(&msg, 2, &h, -1), -1);
  EXPECT_EQ(vnserrno, VNSE_CONN_NONEXIST);
}

TEST(BatchDaemons, PingAnswersForEachDaemonAndRefusesAnUnknownOne) {
  Batch b;
  EXPECT_EQ(pingDaemon("hosta", 2), 0);
  EXPECT_EQ(pingDaemon("hosta", 3), 0);
  EXPECT_EQ(pingDaemon("hostc", 1), 0);
  // Each ping is one handshake. Reading the log here also empties it, so the check after the
  // unknown daemon number shows that it was refused before any connection.
  EXPECT_EQ(count(b.mc.requests(), "code=1024"), 3u);
  EXPECT_EQ(pingDaemon("hosta", 4), -1);
  EXPECT_EQ(vnserrno, VNSE_BAD_CMD);
  EXPECT_TRUE(b.mc.requests().empty());
  // handShake_ accepts only READY_FOR_OP as the answer; another code counts as a failed ping
  // although the daemon replied.
  b.mc.command("fault hosta 1024 code 16");
  EXPECT_EQ(pingDaemon("hosta", 2), -1);
}

TEST(BatchDaemons, JobManagerGetsOneRequestWithoutHandshake) {
  Batch b;
  std::string req = headerOnly(JM_VLAUNCH_TASKINFO);
  char *reply = nullptr;
  VNHeader h;
  EXPECT_EQ(cmdCallJM_("hostc", req.data(), int(req.size()), &reply, &h, nullptr), 0);
  EXPECT_EQ(ackJMReturnCode(&h), 0);
  auto log = b.mc.requests();
  // A single logged request means that no handshake was sent ahead of it.
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(count(log, "VNJM hostc code=500"), 1u);
}

// callService shares callMaster with callSched and differs in the port function and the message,
// so the log must name the other daemon on the same master.
TEST(BatchDaemons, ServiceCallGoesToJobwatchdOnTheMaster) {
  Batch b;
  std::string req = headerOnly(BATCH_JOB_INFO);
  char *reply = nullptr;
  VNHeader h;
  EXPECT_EQ(
      callService(nullptr, req.data(), int(req.size()), &reply, &h, nullptr, nullptr, nullptr), 0);
  free(reply);
  EXPECT_EQ(count(b.mc.requests(), "jobwatchd hosta code=2"), 1u);
}

TEST(BatchPorts, KeysServicesAndDebugPortFollowTheirRules) {
  struct Case {
    const char *name;
    const char *value;
    unsigned short (*fn)();
    int port; // host order; 0: fails with 53
  } cases[] = {
      {"VN_SCHED_PORT", "0", getSchedPort, 0},     {"VN_SCHED_PORT", "4711", getSchedPort, 4711},
      {"VN_JM_PORT", "-1", getJmPort, 0},          {"VN_JM_PORT", "0", getJmPort, 0},
      {"VN_SERVICE_PORT", "0", getServicePort, 0}, {"VN_SERVICE_PORT", "99", getServicePort, 99},
  };
  // The reset belongs inside the loop because getSchedPort caches a port it has found: without it
  // 4711 would outlive its case. The functions return network byte order, hence the ntohs. A value
  // of 0 is still an integer, so it fails with VNSE_SERVICE and does not fall back on the services
  // database.
  for (const auto &c : cases) {
    ScopedEnv env(c.name, c.value);
    commResetCaches_();
    vnserrno = 0;
    EXPECT_EQ(ntohs(c.fn()), c.port) << c.name << "=" << c.value;
    if (c.port == 0) {
      EXPECT_EQ(vnserrno, VNSE_SERVICE) << c.name << "=" << c.value;
    }
  }
  ScopedEnv noPort("VN_SCHED_PORT", std::nullopt);
  // Only the presence of this key matters, not its text. It is consulted after the port key turns
  // out not to hold an integer, which is why the port is removed from both the environment and
  // vnParams.
  ScopedEnv debug("VN_DEBUG", "");
  // The pointer is set aside and put back, not freed, because loadBatchKeys frees whatever it
  // finds there later.
  char *saved = vnParams[VNB_SCHED_PORT].paramValue;
  vnParams[VNB_SCHED_PORT].paramValue = nullptr;
  commResetCaches_();
  EXPECT_EQ(ntohs(getSchedPort()), 40000);
  vnParams[VNB_SCHED_PORT].paramValue = saved;
  // Drops the cached 40000, which would otherwise be used by later tests.
  commResetCaches_();
}

// ---- server messages on a plain socket

struct Pair {
  // The library reads from fd[0] and the test writes to fd[1]. A test sets fd[0] to -1 once the
  // library has closed it, so that the destructor does not close the number a second time.
  int fd[2];
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    close(fd[1]);
    if (fd[0] >= 0) close(fd[0]);
  }
};

// Unlike headerOnly, the length is free to disagree with the bytes that follow, which is what the
// damaged-input tests need.
std::string header(uint32_t length, uint16_t version = 10260) {
  VNHeader h{};
  h.length = length;
  h.version = version;
  char buf[VN_HDR_LEN];
  xdr_packVNHeader(buf, &h);
  return std::string(buf, sizeof buf);
}

// The limit is 0x1000000, so 0x1000001 is the first length refused, and 0xffffffff would be -1 as
// an int if it were converted before the check. Both are refused without reading a body. A header
// or body that ends early is a system call error instead.
TEST(BatchServerMsg, LengthsAndShortReadsMapToTheirErrors) {
  struct Case {
    std::string bytes;
    int cc;
    int err;
  } cases[] = {
      {header(3, 10249) + "abc", 3, 0},       {header(0), 0, 0},
      {header(0x1000001), -1, VNSE_PROTOCOL}, {header(0xffffffff), -1, VNSE_PROTOCOL},
      {header(8) + "abc", -1, VNSE_SYS_CALL}, {std::string("\0\0\0", 3), -1, VNSE_SYS_CALL},
  };
  for (const auto &c : cases) {
    Pair p;
    ASSERT_EQ(write(p.fd[1], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
    // Ends the stream after the prepared bytes, so a read that wants more sees the end instead of
    // waiting.
    shutdown(p.fd[1], SHUT_WR);
    vnserrno = 0;
    VNHeader h{};
    char *body = nullptr;
    int cc = getServerMsg(p.fd[0], &h, &body);
    EXPECT_EQ(cc, c.cc) << c.bytes.size();
    if (cc < 0) {
      EXPECT_EQ(vnserrno, c.err);
      p.fd[0] = -1; // closed by the call
    }
    if (cc == 3) {
      EXPECT_EQ(std::string(body, 3), "abc");
      // The version 10249 differs from the 10260 this library sends, so the value can only come
      // from the header just read.
      EXPECT_EQ(vnSchedVersion, 10249);
    }
    free(body);
  }
}

// ---- snapshot files

TEST(BatchSnapshots, JobsFileFromTheSchedulerReadsAsItsReplyStream) {
  Batch b;
  SnapshotDir s;
  b.mc.command("snapshot VNSCHED " + s.sub + " jobs.bin 2");
  char *buf = nullptr;
  VNHeader h;
  int fd = -1;
  ASSERT_EQ(readEstream("jobs.bin", &buf, &h, &fd), 4) << vnserrno;
  EXPECT_EQ(h.reserved, 0);
  free(buf);
  for (int left = 2; left >= 0; left--) {
    ASSERT_EQ(readEstreamNext(&buf, &h, &fd), 4);
    EXPECT_EQ(h.reserved, left);
    EXPECT_EQ(buf[3], char(3 - left));
    free(buf);
  }
  // A snapshot file has no closing empty message as a live stream has; its end shows as a header
  // that cannot be read in full, and so as VNSE_XDR.
  EXPECT_EQ(readEstreamNext(&buf, &h, &fd), -1);
  EXPECT_EQ(vnserrno, VNSE_XDR);
  // readEstreamNext never closes the descriptor, not even at the end or on an error, so that is
  // left to the caller.
  close(fd);
}

// A record's room grows with the bytes that arrive: a length word of a gigabyte followed by
// a few bytes takes no gigabyte, and records past the first room read whole.
TEST(BatchSnapshots, RecordRoomFollowsTheBytesNotTheLengthWord) {
  Batch b;
  SnapshotDir s;
  // Three MiB makes the buffer grow twice: the first room is 1 MiB, then 2 MiB, then the smaller
  // of 4 MiB and the record's length.
  const std::string big(3 << 20, 'q');
  s.write("big.bin", header(uint32_t(big.size())) + big + header(4) + "next");
  s.write("liar.bin", header(1u << 30) + "only a few bytes");
  char *buf = nullptr;
  VNHeader h;
  int fd = -1;
  ASSERT_EQ(readEstream("big.bin", &buf, &h, &fd), int(big.size())) << vnserrno;
  EXPECT_EQ(std::string(buf, big.size()), big);
  EXPECT_EQ(buf[big.size()], '\0');
  free(buf);
  ASSERT_EQ(readEstreamNext(&buf, &h, &fd), 4);
  // Relies on the zero byte that readEstreamNext adds after the body, which is not part of the
  // returned length.
  EXPECT_EQ(std::string(buf), "next");
  free(buf);
  close(fd);

  fd = -1;
  // A pointer that is not null shows that the call itself clears it on failure.
  buf = reinterpret_cast<char *>(1);
  // Starts after the large record has been read, so its buffers do not count. The false length may
  // cost only the first room of 1 MiB and a byte, which lies below the 2 MiB limit.
  vorntest::AllocWatch watch;
  EXPECT_EQ(readEstream("liar.bin", &buf, &h, &fd), -1);
  EXPECT_EQ(vnserrno, VNSE_XDR);
  EXPECT_EQ(buf, nullptr);
  if (vorntest::AllocWatch::available()) {
    EXPECT_LT(watch.largest(), size_t(2) << 20);
  }
  if (fd >= 0) close(fd);
}

TEST(BatchSnapshots, MissingShortCutAndEmptyRecords) {
  Batch b;
  SnapshotDir s;
  s.write("short.bin", "abc");
  s.write("cut.bin", header(10) + "abc");
  s.write("empty.bin", header(0));
  struct Case {
    const char *file;
    int cc;
    int err;
  } cases[] = {
      {"missing.bin", -1, VNSE_CONN_NONEXIST},
      {"short.bin", -1, VNSE_XDR},
      {"cut.bin", -1, VNSE_XDR},
      {"empty.bin", 0, VNSE_NO_ERROR},
  };
  // An empty record succeeds with 0 and a null body, so callers must tell it from a failure by the
  // return value and not by the pointer. After VNSE_XDR the descriptor is still open; after a
  // failed open it is -1.
  for (const auto &c : cases) {
    char *buf = reinterpret_cast<char *>(1);
    VNHeader h;
    int fd = -1;
    EXPECT_EQ(readEstream(c.file, &buf, &h, &fd), c.cc) << c.file;
    EXPECT_EQ(vnserrno, c.err) << c.file;
    EXPECT_EQ(buf, nullptr) << c.file;
    if (fd >= 0) close(fd);
  }
}

// The block reader hands out each record in place: small ones across the edges of its
// blocks, one larger than a block, an empty one; then a cut record and a length past the
// end of the file fail as readEstreamNext fails, before any room is made for them.
TEST(BatchSnapshots, BlockReaderHandsOutRecordsAcrossBlocksAndRefusesCutOnes) {
  Batch b;
  SnapshotDir s;
  std::vector<std::string> bodies;
  // Bodies run from 4 to 52 bytes, 28 on average. With 16 header bytes each, the 30000 records
  // take about 1.32 million bytes, more than one block of 1048576, so reading has to carry a
  // partly loaded record over to the next fill.
  for (int i = 0; i < 30000; i++)
    bodies.push_back(std::string(4 + 4 * (i % 13), char('a' + i % 26)));
  bodies.push_back(std::string(3 << 20, 'z'));
  bodies.push_back("");
  bodies.push_back("tail");
  std::string file;
  for (const auto &body : bodies) file += header(uint32_t(body.size())) + body;
  // The last two lengths stop at different checks. INT_MAX - 1 is the largest that next lets
  // through, and fill then refuses it because the file is shorter; INT_MAX is refused by the range
  // check itself.
  const struct {
    const char *name;
    std::string tail;
  } ends[] = {
      {"whole.bin", ""},
      {"cutheader.bin", header(4).substr(0, 7)},
      {"cutbody.bin", header(8) + "abcd"},
      {"pastend.bin", header(uint32_t(INT_MAX) - 1)},
      {"nointlength.bin", header(uint32_t(INT_MAX))},
  };
  // One reader serves all the files, which also checks that open resets the positions while the
  // enlarged buffer stays.
  snapshotReader_ reader;
  for (const auto &e : ends) {
    s.write(e.name, file + e.tail);
    ASSERT_TRUE(reader.open(e.name)) << e.name;
    for (size_t i = 0; i < bodies.size(); i++) {
      const char *body = nullptr;
      VNHeader h;
      ASSERT_EQ(reader.next(&body, &h), int(bodies[i].size())) << e.name << " " << i;
      EXPECT_EQ(h.length, bodies[i].size());
      // The body is copied and compared before the next call, which may move or reallocate the
      // buffer it points into.
      ASSERT_EQ(std::string(body, bodies[i].size()), bodies[i]) << e.name << " " << i;
    }
    const char *body = reinterpret_cast<const char *>(1);
    VNHeader h;
    EXPECT_EQ(reader.next(&body, &h), -1) << e.name;
    EXPECT_EQ(vnserrno, VNSE_XDR) << e.name;
    EXPECT_EQ(body, nullptr) << e.name;
    reader.close();
  }
  EXPECT_FALSE(reader.open("missing.bin"));
  EXPECT_EQ(vnserrno, VNSE_CONN_NONEXIST);
  EXPECT_FALSE(reader.isOpen());
  const char *body;
  VNHeader h;
  EXPECT_EQ(reader.next(&body, &h), -1) << "a closed reader reads nothing";
  // The same trust as readEstream: a file anyone may rewrite is not opened.
  s.write("open.bin", header(0), 0666);
  EXPECT_FALSE(reader.open("open.bin"));
}

TEST(BatchSnapshots, PlantedFilesInTheSharedDirectoryAreRefused) {
  Batch b;
  SnapshotDir s;
  s.write("hosts.bin", header(0));
  char *buf = nullptr;
  VNHeader h;
  int fd = -1;
  // Proves that the file is accepted as it stands, so the refusals below come from the one thing
  // each step changes.
  ASSERT_EQ(readEstream("hosts.bin", &buf, &h, &fd), 0) << "a trusted file must be read";
  close(fd);
  // A file anyone may rewrite, and a directory anyone may fill.
  s.write("queues.bin", header(0), 0666);
  EXPECT_EQ(readEstream("queues.bin", &buf, &h, &fd), -1);
  EXPECT_EQ(vnserrno, VNSE_CONN_NONEXIST);
  // The file keeps its own mode; only the directory becomes writable for everyone, and that alone
  // must stop the open.
  chmod(s.sub.c_str(), 0777);
  EXPECT_EQ(readEstream("hosts.bin", &buf, &h, &fd), -1);
  chmod(s.sub.c_str(), 0755);
  // A path that leaves the directory is never opened.
  EXPECT_EQ(readEstream("../estream/hosts.bin", &buf, &h, &fd), -1);
  // Only root can give a directory away. The new owner, 65534, is neither root nor the
  // administrator named in the cluster file, so the ownership check fails while the mode is still
  // fine.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(s.sub.c_str(), 65534, 65534), 0);
    EXPECT_EQ(readEstream("hosts.bin", &buf, &h, &fd), -1) << "a foreign directory";
  }
}

TEST(BatchSnapshots, FileOfAUserWhoIsNotTheAdministratorIsRefused) {
  // Root hands the file to another user; anyone else sees another user named as the
  // cluster's administrator, so that the test user's own file is foreign.
  const bool root = geteuid() == 0;
  // Builds its own cluster instead of using Batch, whose administrator is the test user. For
  // another uid, say 1000, the administrator becomes 1001, so what the test writes belongs to
  // neither root nor him.
  MiniCluster other(
      "cluster: mini\nmanager: vnadmin\nmanagerId: " + std::to_string(root ? 0 : getuid() + 1) +
      "\nmaster: hosta\nhosts:\n  - {name: hosta, addr: 127.0.0.1, server: true}\n");
  ClusterClient client(other);
  SnapshotDir s;
  s.write("users.bin", header(0));
  if (root) {
    // As root only the file changes hands, so the refusal has to come from the check on the opened
    // file, not from the one on its directory.
    ASSERT_EQ(chown((s.sub + "/users.bin").c_str(), 65534, 65534), 0);
  }
  char *buf = nullptr;
  VNHeader h;
  int fd = -1;
  EXPECT_EQ(readEstream("users.bin", &buf, &h, &fd), -1);
  EXPECT_EQ(vnserrno, VNSE_CONN_NONEXIST);
}

} // namespace
