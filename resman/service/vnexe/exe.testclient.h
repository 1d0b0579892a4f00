// A client of the real server for tests, with the test's own end of the task terminal link:
// requests on the client connection and the link's messages read back.
#pragma once

#include "exe.testserver.h"
#include "lib.h"
#include "lib.msg.h"
#include "lib.rexec.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vnexetest {

using vorntest::ChildRun;
using vorntest::ScopedUser;

// ---- the terminal end, in the client process ----

struct Msg {
  int op = -1;
  int tag = -1;
  std::string body;
};

inline int be32(const std::string &b, size_t at) {
  if (b.size() < at + 4) return -1;
  return int(uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
             uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]));
}

inline bool readFull(int fd, char *buf, size_t n, int ms) {
  size_t have = 0;
  while (have < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    const ssize_t r = read(fd, buf + have, n - have);
    if (r <= 0) return false;
    have += size_t(r);
  }
  return true;
}

inline bool readMsg(int fd, Msg *m, int ms = 10000) {
  char h[16];
  if (!readFull(fd, h, 16, ms)) return false;
  const std::string hs(h, 16);
  m->op = int16_t(uint16_t(uint8_t(h[2]) << 8 | uint8_t(h[3])));
  m->tag = uint8_t(h[10]) << 8 | uint8_t(h[11]);
  const int len = be32(hs, 4);
  m->body.assign(size_t(len), '\0');
  return len == 0 || readFull(fd, m->body.data(), size_t(len), ms);
}

inline void sendHeader(int fd, int op, const std::string &body) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(op);
  hdr.length = uint32_t(body.size());
  char h[16];
  xdr_packVNHeader(h, &hdr);
  std::string all(h, 16);
  all += body;
  (void)!write(fd, all.data(), all.size());
}

inline std::string sigBody(int sigval) {
  std::string b(8, '\0');
  const uint32_t v = htonl(uint32_t(sigval));
  memcpy(b.data() + 4, &v, 4);
  return b;
}

inline int ttListen(uint16_t *port) {
  const int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = vorntest::loopbackAddr(0);
  bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  listen(ls, 4);
  *port = uint16_t(vorntest::boundPort(ls));
  return ls;
}

inline int ttAccept(int ls) {
  pollfd p{ls, POLLIN, 0};
  if (poll(&p, 1, 15000) != 1) return -1;
  return accept(ls, nullptr, nullptr);
}

inline bool sendBill(int s, int rpid, int options, const std::vector<std::string> &args,
                     uint16_t port) {
  exeBill bill{};
  bill.retport = htons(port);
  bill.rpid = rpid;
  bill.options = options;
  snprintf(bill.cwd, sizeof bill.cwd, "/tmp");
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  bill.argv = argv.data();
  getLimits(bill.vnLimits);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = EXE_EXEC;
  std::vector<char> buf(65536);
  return writeEncodeMsg_(s, buf.data(), int(buf.size()), &hdr, &bill, b_write_fix, xdr_exeBill,
                         0) >= 0;
}

// The terminal settings of a fresh terminal as the client's: canonical input with echo.
inline int sendTty(int s) {
  const int m = posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0 || grantpt(m) < 0 || unlockpt(m) < 0) return -1;
  const int sl = open(ptsname(m), O_RDWR | O_NOCTTY);
  struct exeStty st {};
  tcgetattr(sl, &st.termattr);
  st.ws.ws_row = 24;
  st.ws.ws_col = 80;
  close(sl);
  close(m);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = EXE_INITTTY;
  char buf[1024];
  if (writeEncodeMsg_(s, buf, sizeof buf, &hdr, &st, b_write_fix, xdr_exeStty, 0) < 0) return -1;
  char h[16];
  if (!readFull(s, h, 16, 10000)) return -1;
  return int16_t(uint16_t(uint8_t(h[2]) << 8 | uint8_t(h[3])));
}

// A kill request on the client connection; its reply code.
inline int rkill(int s, int rid, int whatid, int sigval) {
  struct exeRKill rk {
    rid, whatid, sigval
  };
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = EXE_RKILL;
  hdr.refCode = 33;
  char buf[256];
  if (writeEncodeMsg_(s, buf, sizeof buf, &hdr, &rk, b_write_fix, xdr_exeRKill, 0) < 0) return -1;
  char h[16];
  if (!readFull(s, h, 16, 10000)) return -1;
  return int16_t(uint16_t(uint8_t(h[2]) << 8 | uint8_t(h[3])));
}

// The messages of the link as lines: "CONNECT rpid", "STDOUT tag <bytes>", "EOF tag",
// "STATUS tag ack ss", until every named task has both its end of output and its status.
inline std::string transcript(int tt, int tasks,
                              const std::function<void(const Msg &)> &onMsg = {}) {
  std::string out;
  int ends = 0, statuses = 0;
  Msg m;
  while ((ends < tasks || statuses < tasks) && readMsg(tt, &m)) {
    if (onMsg) onMsg(m);
    switch (m.op) {
    case EXE2TT_CONNECT:
      out += "CONNECT " + std::to_string(be32(m.body, 0)) + "\n";
      break;
    case EXE2TT_STDOUT:
    case EXE2TT_STDERR:
      out += std::string(m.op == EXE2TT_STDOUT ? "STDOUT " : "STDERR ") + std::to_string(m.tag) +
             " <" + m.body + ">\n";
      break;
    case EXE2TT_EOF:
      out += "EOF " + std::to_string(m.tag) + "\n";
      ++ends;
      break;
    case EXE2TT_STATUS: {
      const int ss = be32(m.body, 4);
      out += "STATUS " + std::to_string(m.tag) + " " + std::to_string(be32(m.body, 0)) + " " +
             std::to_string(ss) + "\n";
      // A stop is not the task's last status.
      if ((ss & 0xff) != 0x7f) ++statuses;
      break;
    }
    default:
      out += "OP " + std::to_string(m.op) + "\n";
    }
  }
  return out;
}

// A client as the test user: connected, its environment set when env is not empty, then
// body with the connection; what body prints is the run's output.
inline ChildRun asUser(const Server &server, const ScopedUser &user,
                       const std::vector<std::string> &env, const std::function<int(int)> &body) {
  const std::string confDir = server.confDir();
  const uid_t uid = user.uid();
  const gid_t gid = user.gid();
  return vorntest::runInChild([=]() {
    setenv("VN_ENVDIR", confDir.c_str(), 1);
    unsetenv("VN_CONFDIR");
    if (setgroups(0, nullptr) < 0 || setgid(gid) < 0 || setuid(uid) < 0) return 90;
    if (vnInitRex(1, 0) < 0) return 91;
    const int s = vnConnect("localhost");
    if (s < 0 || lsConnWait_("localhost") < 0) return 92;
    if (!env.empty()) {
      std::vector<char *> e;
      for (const std::string &v : env) e.push_back(const_cast<char *>(v.c_str()));
      e.push_back(nullptr);
      if (vnRsetenv("localhost", e.data()) < 0) return 93;
    }
    return body(s);
  });
}

// Runs one task and prints its transcript.
inline ChildRun oneTask(const Server &server, const ScopedUser &user, int options, int rpid,
                        const std::vector<std::string> &args,
                        const std::vector<std::string> &env = {}) {
  return asUser(server, user, env, [=](int s) {
    uint16_t port;
    const int ls = ttListen(&port);
    if (!sendBill(s, rpid, options, args, port)) return 94;
    const int tt = ttAccept(ls);
    if (tt < 0) return 95;
    fputs(transcript(tt, 1).c_str(), stdout);
    // The status delivered, the task's record is gone.
    printf("after=%d\n", rkill(s, rpid, 1, 0));
    return 0;
  });
}

} // namespace vnexetest
