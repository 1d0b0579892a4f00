// The vntt stand-in in its submission mode: it takes the server's callback on the socket
// it was given, relays the task's output and ends with the task's exit code.
#include "testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

void word(std::string &out, uint32_t v) {
  v = htonl(v);
  out.append(reinterpret_cast<const char *>(&v), 4);
}

// One message of the server to the task terminal: header words, then the body.
std::string message(int opCode, int rpid, const std::string &body) {
  std::string out;
  word(out, uint32_t(opCode) & 0xffff);
  word(out, uint32_t(body.size()));
  word(out, 10260u << 16 | uint32_t(rpid));
  word(out, 0);
  return out + body;
}

TEST(VnttSubmission, RelaysOutputAndEndsWithTheTasksExitCode) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(lfd, 4), 0);
  socklen_t len = sizeof sa;
  getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len);
  // The whole callback waits in the socket before the stand-in accepts it.
  int server = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(server, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  std::string connect, status;
  word(connect, 1);
  word(connect, 0);
  word(connect, 0);
  word(status, 1);      // a status change
  word(status, 3 << 8); // exited with 3
  std::string bytes = message(0, 1, connect) + message(2, 1, "hello\n") + message(1, 1, status);
  ASSERT_EQ(write(server, bytes.data(), bytes.size()), ssize_t(bytes.size()));

  TempDir dir;
  std::string log = dir.path() + "/log";
  ScopedEnv control("VNTT_STANDIN_CONTROL", dir.write("control", "log " + log + "\n"));
  ScopedEnv job("VN_JOBID", "7");
  ScopedEnv die("VN_TT_DIE_CMD", "vkill 7");
  ScopedEnv interactive("VSUB_INTERACTIVE", "y");
  ScopedEnv block("VSUB_BLOCK", std::nullopt);
  auto run = vorntest::runInChild([lfd] {
    std::string fd = std::to_string(lfd);
    execl(VORN_VNTT_PATH, "vntt", "-N", fd.c_str(), "1", nullptr);
    return 127;
  });
  close(server);
  close(lfd);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "hello\n");
  std::string text = vorntest::readFile(log);
  EXPECT_NE(text.find("submission mode=1 port=" + std::to_string(ntohs(sa.sin_port)) +
                      " job=7 die=vkill 7 interactive=y block=-"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("server status tid=1 ack=1 ss=768"), std::string::npos) << text;
}

TEST(VnttRexec, RelaysOutputAndInputAndEndsWithTheTasksExitCode) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::string status;
  word(status, 1);      // a status change
  word(status, 5 << 8); // exited with 5
  std::string bytes =
      message(2, 0, "out\n") + message(6, 0, "err\n") + message(3, 0, "") + message(1, 0, status);
  ASSERT_EQ(write(pair[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  TempDir dir;
  std::string input = dir.write("input", "typed\n");
  auto run = vorntest::runInChild([&] {
    int in = open(input.c_str(), O_RDONLY);
    dup2(in, 0);
    std::string fd = std::to_string(pair[0]);
    execl(VORN_VNTT_PATH, "vntt", "-n", fd.c_str(), "0", nullptr);
    return 127;
  });
  close(pair[0]);
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, "out\n");
  EXPECT_EQ(run.err, "err\n");
  // What it sent: the input as one message (its end may follow, as the race goes).
  std::string sent;
  char got[64];
  for (ssize_t n; (n = read(pair[1], got, sizeof got)) > 0;) sent.append(got, size_t(n));
  close(pair[1]);
  ASSERT_GE(sent.size(), 22u);
  EXPECT_EQ(sent[3], 1) << "standard input";
  EXPECT_EQ(sent.substr(4, 4), std::string("\0\0\0\6", 4));
  EXPECT_EQ(sent.substr(16, 6), "typed\n");
}

TEST(VnttSubmission, WrongArgumentsAreAUsageError) {
  auto run = vorntest::runInChild([] {
    execl(VORN_VNTT_PATH, "vntt", nullptr);
    return 127;
  });
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "usage: vntt FD MODE | vntt -N SOCKET MODE | vntt -n FD MODE\n");
}

} // namespace
