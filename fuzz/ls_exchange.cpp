// Fuzz target: the load information client's UDP and TCP exchanges against a peer in this
// process that answers with the input. The first byte picks the query (cluster name or
// master over UDP; load index names or hosts over TCP, after the master's address came
// over UDP); the rest is the peer's reply, header included, with the request's reference
// number put in so that it is taken as the answer. Redirections are turned into plain
// successes, so that no input sends anything beyond 127.0.0.1.
#include "lib.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

hostent *loopbackByName(const char *) {
  static in_addr_t addr = htonl(INADDR_LOOPBACK);
  static char name[] = "fuzzhost";
  static char *aliases[] = {nullptr};
  static char *addrs[] = {reinterpret_cast<char *>(&addr), nullptr};
  static hostent he = {name, aliases, AF_INET, 4, addrs};
  return &he;
}
hostent *noneByAddr(const void *, socklen_t, int) {
  return nullptr;
}
int fuzzHostName(char *buf, size_t len) {
  snprintf(buf, len, "fuzzhost");
  return 0;
}
const vnResolverOps_ loopbackOnly = {loopbackByName, noneByAddr, fuzzHostName};

// The peer: one UDP socket and one TCP listener on 127.0.0.1, served by a thread.
struct Peer {
  int udp = -1, tcp = -1;
  uint16_t udpPort = 0, tcpPort = 0;
  std::mutex lock;
  Bytes reply;         // what the peer answers with
  bool viaTcp = false; // the UDP side then only tells the master's address

  Peer() {
    udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(udp, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) abort();
    if (bind(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(tcp, 8) < 0) abort();
    udpPort = portOf(udp);
    tcpPort = portOf(tcp);
    std::thread([this] { serve(); }).detach();
  }
  static uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
  }
  // The input as an answer to a request with reference number ref: redirections become
  // successes so that the client never goes anywhere else.
  Bytes answer(const unsigned char *request) {
    std::lock_guard<std::mutex> g(lock);
    Bytes out = reply;
    if (out.size() >= 2) memcpy(out.data(), request, 2);
    if (out.size() >= 4 && out[2] == 0 && out[3] == 2) out[3] = 1;
    return out;
  }
  Bytes masterAnswer(const unsigned char *request) {
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.refCode = uint16_t(request[0] << 8 | request[1]);
    hdr.opCode = 1;
    masterInfo mi{};
    snprintf(mi.hostName, sizeof mi.hostName, "fuzzhost");
    mi.addr = htonl(INADDR_LOOPBACK);
    mi.portno = htons(tcpPort);
    char buf[256];
    XDR xdrs;
    xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
    xdr_encodeMsg(&xdrs, &mi, &hdr, xdr_masterInfo, 0, nullptr);
    Bytes out(buf, buf + xdr_getpos(&xdrs));
    xdr_destroy(&xdrs);
    return out;
  }
  void serveUdp() {
    unsigned char buf[65536];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &flen);
    if (n < 16) return;
    bool tcpMode;
    {
      std::lock_guard<std::mutex> g(lock);
      tcpMode = viaTcp;
    }
    Bytes out = tcpMode ? masterAnswer(buf) : answer(buf);
    sendto(udp, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), flen);
  }
  void serveTcp() {
    int c = accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    timeval tv{2, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    unsigned char hdr[16];
    size_t got = 0;
    while (got < sizeof hdr) {
      ssize_t n = read(c, hdr + got, sizeof hdr - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got == sizeof hdr) {
      Bytes out = answer(hdr);
      size_t at = 0;
      while (at < out.size()) {
        ssize_t n = send(c, out.data() + at, out.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += size_t(n);
      }
    }
    close(c);
  }
  void serve() {
    for (;;) {
      pollfd p[2] = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[0].revents) serveUdp();
      if (p[1].revents) serveTcp();
    }
  }
};

Peer &peer() {
  static Peer *p = [] {
    auto *created = new Peer;
    char tmpl[] = "/tmp/fuzz_lsexchange.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    std::string dir = tmpl;
    FILE *fp = fopen((dir + "/vn.conf").c_str(), "w");
    if (!fp) abort();
    fprintf(fp, "VN_LS_PORT=%u\nVN_API_CONNTIMEOUT=1\nVN_API_RECVTIMEOUT=1\n", created->udpPort);
    fclose(fp);
    setenv("VN_ENVDIR", dir.c_str(), 1);
    unsetenv("VN_CONFDIR");
    unsetenv("VN_SERVER_HOSTS");
    vnSetResolver_(&loopbackOnly);
    return created;
  }();
  return *p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  Peer &p = peer();
  const int query = data[0] % 4;
  {
    std::lock_guard<std::mutex> g(p.lock);
    p.reply.assign(data + 1, data + size);
    p.viaTcp = query >= 2;
  }
  vnLsReset_();
  switch (query) {
  case 0:
    vnGetClusterName();
    break;
  case 1:
    vnGetMasterName();
    break;
  case 2:
    vnGetInfo();
    break;
  default: {
    int n = 0;
    vnGetHostInfo(nullptr, &n, nullptr, 0, 0);
    break;
  }
  }
  vnLsReset_();
  return 0;
}
