// Tests of connection acceptance against the real server: a library client as a test user
// gets a per-client server with that user's identity; every refusal gets its code and its
// log line. The server runs as root, as on an execution host, so these tests need root.
#include "exe.testserver.h"
#include "lib.h"
#include "lib.msg.h"
#include "lib.rexec.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using vorntest::ChildRun;
using vorntest::MiniCluster;
using vorntest::ScopedUser;
using vorntest::TempDir;
using namespace vnexetest;

namespace {

// ---- hand-built connect messages ----

// A connection to the server from the given loopback address; -1 when it fails.
int connectFrom(const char *source, int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, source, &src.sin_addr);
  sockaddr_in to = vorntest::loopbackAddr(uint16_t(port));
  timeval tv{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (bind(s, reinterpret_cast<sockaddr *>(&src), sizeof src) < 0 ||
      connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
    close(s);
    return -1;
  }
  return s;
}

// The token the vnauth stand-in makes for a user id.
std::string stubToken(int uid) {
  std::string token;
  while (token.size() < 32) token += "T" + std::to_string(uid) + ".";
  return token.substr(0, 32);
}

// A connect message whose block names user with uid and carries token.
std::vector<unsigned char> connectMessage(const std::string &user, uint16_t refCode,
                                          int32_t lengthOverride = -1, int uid = 0,
                                          const std::string &token = "") {
  vnAuth auth{};
  snprintf(auth.vnUserName, sizeof auth.vnUserName, "%s", user.c_str());
  auth.uid = uid;
  auth.k.vnauth.len = int(token.size());
  memcpy(auth.k.vnauth.data, token.data(), token.size());
  auth.kind = CLIENT_AUTH;
  auth.options = VN_AUTH_OPTIONS;
  exeConnect ec{};
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = EXE_CONNECT;
  hdr.refCode = refCode;
  std::vector<unsigned char> buf(8192);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(buf.data()), u_int(buf.size()), XDR_ENCODE);
  EXPECT_TRUE(xdr_encodeMsg(&xdrs, &ec, &hdr, xdr_exeConnect, 0, &auth));
  buf.resize(xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  if (lengthOverride >= 0) {
    const uint32_t n = htonl(uint32_t(lengthOverride));
    memcpy(buf.data() + 4, &n, 4);
  }
  return buf;
}

// The 16 bytes of the reply; empty when none came before the connection closed.
std::vector<unsigned char> readReply(int s) {
  std::vector<unsigned char> got(16);
  size_t have = 0;
  while (have < got.size()) {
    const ssize_t n = read(s, got.data() + have, got.size() - have);
    if (n <= 0) break;
    have += size_t(n);
  }
  got.resize(have);
  return got;
}

// The reply code of a header-only reply that echoes refCode (any with -1), or -1.
int replyCode(const std::vector<unsigned char> &reply, int refCode) {
  if (reply.size() != 16) return -1;
  const uint16_t ref = uint16_t(reply[0] << 8 | reply[1]);
  const uint32_t length = uint32_t(reply[4]) << 24 | reply[5] << 16 | reply[6] << 8 | reply[7];
  if ((refCode >= 0 && ref != refCode) || length != 0) return -1;
  return int16_t(reply[2] << 8 | reply[3]);
}

// True when the peer closed the connection after the reply.
bool closedAfter(int s) {
  pollfd p{s, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return false;
  char c;
  return read(s, &c, 1) <= 0;
}

// ---- library clients in a child process ----

struct ClientResult {
  int rc = -1;
  int vnerr = 0;
  std::string uid, gid, groups; // the per-client server's status lines
};

// vnConnect from a child process running as uid/gid (root stays root), optionally asking to
// act as mapUser; with the connection up it reads its per-client server's identity.
ChildRun libraryConnect(const Server &server, uid_t uid, gid_t gid, const std::string &mapUser) {
  const pid_t root = server.rootPid();
  const std::string confDir = server.confDir();
  return vorntest::runInChild([=]() {
    setenv("VN_ENVDIR", confDir.c_str(), 1);
    unsetenv("VN_CONFDIR");
    if (!mapUser.empty()) {
      char *hex = str2hex(encrypt_password(mapUser.c_str()));
      setenv(chEnvPre("VN_TOKEN2"), hex, 1);
    }
    if (uid != 0) {
      if (setgroups(0, nullptr) < 0 || setgid(gid) < 0 || setuid(uid) < 0) return 90;
    }
    if (vnInitRex(1, 0) < 0) return 91;
    const int s = vnConnect("localhost");
    if (s < 0) {
      printf("rc=-1 vnerrno=%d\n", vnerrno);
      return 0;
    }
    const int rc = lsConnWait_("localhost");
    printf("rc=%d vnerrno=%d\n", rc, rc < 0 ? vnerrno : 0);
    if (rc == 0) {
      for (int tries = 0; tries < 100; ++tries) {
        DIR *d = opendir("/proc");
        pid_t found = -1;
        while (dirent *e = d ? readdir(d) : nullptr)
          if (atoi(e->d_name) > 0 && parentOf(atoi(e->d_name)) == root) found = atoi(e->d_name);
        if (d) closedir(d);
        if (found > 0) {
          printf("Uid=%s\nGid=%s\nGroups=%s\n", statusLine(found, "Uid:").c_str(),
                 statusLine(found, "Gid:").c_str(), statusLine(found, "Groups:").c_str());
          printf("server=%d\n", int(found));
          break;
        }
        usleep(20000);
      }
    }
    if (rc == 0) {
      // A request the server does not serve gets the unknown request's code.
      const unsigned char unknown[16] = {0, 77, 0, 42, 0, 0, 0, 0, 0x28, 0x14, 0, 0, 0, 0, 0, 0};
      if (write(s, unknown, sizeof unknown) == ssize_t(sizeof unknown)) {
        timeval tv{10, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        printf("unknown=%d\n", replyCode(readReply(s), 77));
      }
    }
    return 0;
  });
}

std::string field(const std::string &out, const std::string &key) {
  size_t at = out.find(key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 1;
  return out.substr(at, out.find_first_of(" \n", at) == std::string::npos
                            ? std::string::npos
                            : out.find('\n', at) - at);
}

TEST(VnexeConnect, TestUserGetsAServerWithItsOwnIdentity) {
  NEED_ROOT();
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  Server server;
  ChildRun run = libraryConnect(server, user.uid(), user.gid(), "");
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(has(run.out, "rc=0 ")) << run.out << run.err << server.log();
  const std::string u = std::to_string(user.uid()), g = std::to_string(user.gid());
  // Root stays the real (and saved) user, so the server can start tasks; everything that
  // decides access is the user's.
  EXPECT_EQ(field(run.out, "Uid"), "0 " + u + " 0 " + u) << run.out;
  EXPECT_EQ(field(run.out, "Gid"), g + " " + g + " " + g + " " + g) << run.out;
  const std::string groups = " " + field(run.out, "Groups") + " ";
  EXPECT_TRUE(has(groups, " " + g + " ")) << groups;
  EXPECT_TRUE(has(groups, " " + std::to_string(user.extraGid()) + " ")) << groups;
  EXPECT_FALSE(has(groups, " 0 ")) << groups;
  EXPECT_EQ(field(run.out, "unknown"), std::to_string(EXEE_REQUEST)) << run.out;
  EXPECT_TRUE(server.logged("doclient: Unrecognized service request 42")) << server.log();

  // Its client gone, the per-client server ends; the root goes on.
  const pid_t perClient = atoi(field(run.out, "server").c_str());
  ASSERT_GT(perClient, 0);
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end && kill(perClient, 0) == 0 && parentOf(perClient) == server.rootPid())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(parentOf(perClient), server.rootPid()) << "the per-client server is still there";
  EXPECT_EQ(kill(server.rootPid(), 0), 0);
}

TEST(VnexeConnect, RootMayActAsAnotherUser) {
  NEED_ROOT();
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  Server server;
  ChildRun run = libraryConnect(server, 0, 0, user.name());
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(has(run.out, "rc=0 ")) << run.out << server.log();
  const std::string u = std::to_string(user.uid());
  EXPECT_EQ(field(run.out, "Uid"), "0 " + u + " 0 " + u) << run.out;
}

TEST(VnexeConnect, MapsThatAreNotTheClientsRightAreRefused) {
  NEED_ROOT();
  ScopedUser user, other;
  ASSERT_TRUE(user.ok() && other.ok());
  const struct {
    std::string name;
    std::string map;
    std::map<std::string, std::string> conf;
    bool asRoot;
    int code;
    std::string logLine;
  } cases[] = {
      {"to another user",
       other.name(),
       {},
       false,
       EXEE_DENIED,
       "doacceptconn: user " + user.name() + " may not act as " + other.name() + "; denied"},
      {"to root",
       "root",
       {},
       false,
       EXEE_DENIED,
       "doacceptconn: user " + user.name() + " may not act as root; denied"},
      {"root with VN_ROOT_REX=n",
       "",
       {{"VN_ROOT_REX", "n"}},
       true,
       EXEE_ROOTSECURE,
       "root is not allowed to run tasks on this host (VN_ROOT_REX); denied"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Server server({c.conf});
    ChildRun run = c.asRoot ? libraryConnect(server, 0, 0, c.map)
                            : libraryConnect(server, user.uid(), user.gid(), c.map);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.out, "rc=-1 vnerrno=" + std::to_string(resRC2LSErr_(c.code)) + "\n"))
        << run.out;
    EXPECT_TRUE(server.logged(c.logLine)) << server.log();
  }
}

TEST(VnexeConnect, RootClientIsServedByDefault) {
  NEED_ROOT();
  Server server;
  ChildRun run = libraryConnect(server, 0, 0, "");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out, "rc=0 ")) << run.out << server.log();

  kill(server.rootPid(), SIGTERM);
  EXPECT_TRUE(server.logged("main: Received signal [SIGTERM]. Exiting.")) << server.log();
}

TEST(VnexeConnect, RefusalsCarryTheirCodeAndLogLine) {
  NEED_ROOT();
  ScopedUser user, other;
  ASSERT_TRUE(user.ok() && other.ok());
  Server server;
  const struct {
    std::string name;
    const char *source;
    std::string user;
    int32_t length; // -1: the true length; -2: send nothing
    int code;
    std::string logLine;
    int uid = 0;
    std::string token = "";
  } cases[] = {
      {"another user's proof", "127.0.0.1", user.name(), -1, EXEE_DENIED,
       "doacceptconn: user " + user.name() + " does not have uid " + std::to_string(other.uid()) +
           "; denied",
       int(other.uid()), stubToken(int(other.uid()))},
      {"unknown user", "127.0.0.1", "nosuchuser_vnexe", -1, EXEE_INVALIDUSER,
       "doacceptconn: getpwnam(nosuchuser_vnexe@127.0.0.1) failed"},
      {"host outside the cluster", "127.0.0.9", user.name(), -1, EXEE_NOVN_HOST,
       "doacceptconn: Received request from non ZEL host outsider"},
      {"oversized length", "127.0.0.1", user.name(), 1 << 24, EXEE_REQUEST,
       "recvConnect: connect message of 16777216 bytes exceeds 5280; dropped"},
      {"no proof of the user", "127.0.0.1", user.name(), -1, EXEE_DENIED,
       "doacceptconn: Permission denied " + user.name() + "(0)@localhost"},
      {"silent peer", "127.0.0.1", user.name(), -2, EXEE_REQUEST,
       "recvConnect: readDecodeHdr_() failed"},
  };
  uint16_t ref = 700;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ++ref;
    const int s = connectFrom(c.source, server.port());
    ASSERT_GE(s, 0);
    const auto started = Clock::now();
    if (c.length != -2) {
      const auto msg = connectMessage(c.user, ref, c.length, c.uid, c.token);
      ASSERT_EQ(write(s, msg.data(), msg.size()), ssize_t(msg.size()));
    }
    const auto reply = readReply(s);
    // A silent peer has no sequence number of its own: the reply carries the last one.
    EXPECT_EQ(replyCode(reply, c.length == -2 ? -1 : ref), c.code) << reply.size();
    if (c.length == -2) {
      EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1900));
    }
    EXPECT_TRUE(closedAfter(s));
    close(s);
    EXPECT_TRUE(server.logged(c.logLine)) << server.log();
  }
}

} // namespace
