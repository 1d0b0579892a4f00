// The minicluster's own encoding, checked against bytes written by hand: a request sent
// as raw bytes must be answered with exactly the reply bytes that the tables give.
#include "minicluster.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using vorntest::MiniCluster;

namespace {

const char *const fixture = R"(
cluster: wire
master: ha
serverHosts: false
builtins: false
types: [linux]
models: [{name: x86, cpuFactor: 60}]
resources: [{name: ldx, valueType: 1, flags: 6}, {name: cs}]
hosts:
  - {name: ha, addr: 127.0.0.5, server: true, type: linux, model: x86, maxCpus: 4, maxMem: 100,
     maxSwap: 300, maxTmp: 400, nDisks: 2, resources: [cs], busyThreshold: [2.5], sockets: 1,
     coresPerSocket: 4, ext: false}
)";

using Bytes = std::vector<unsigned char>;

Bytes fromHex(const std::string &text) {
  Bytes out;
  std::string digits;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    for (char ch : line.substr(0, line.find('#')))
      if (isxdigit((unsigned char)ch)) digits += ch;
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back((unsigned char)std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

Bytes exchange(int port, const Bytes &request) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.5", &to.sin_addr);
  to.sin_port = htons(uint16_t(port));
  sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  unsigned char buf[65536];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  close(fd);
  return n > 0 ? Bytes(buf, buf + n) : Bytes();
}

TEST(MiniclusterWire, ClusterNameReplyMatchesItsBytes) {
  MiniCluster mc(fixture);
  Bytes reply = exchange(mc.port(), fromHex("03e90004 00000000 28140000 00000000"));
  EXPECT_EQ(reply, fromHex("03e90001 00000008 28140000 00000000 00000004 77697265"));
}

TEST(MiniclusterWire, HostReplyMatchesTheHandWrittenRecord) {
  MiniCluster mc(fixture);
  // A host query for all hosts from "ha": ofWhat 0, options 0, host type " ", no count,
  // requirement " ", one preferred host.
  Bytes request = fromHex("03ea0006 00000028 28140000 00000000"
                          "00000000 00000000 00000001 20000000 00000000"
                          "00000001 20000000 00000001 00000002 68610000");
  Bytes reply = exchange(mc.port(), request);
  // Tests run in this directory; the record is shared with the library's own tests.
  Bytes body = fromHex(vorntest::readFile("../../resman/lib/testdata/ls_hostinfo_reply.hex"));
  ASSERT_EQ(body.size(), 136u);
  Bytes header = fromHex("03ea0001 00000088 28140000 00000000");
  header.insert(header.end(), body.begin(), body.end());
  EXPECT_EQ(reply, header);
}

} // namespace
