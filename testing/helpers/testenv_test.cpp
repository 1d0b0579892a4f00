// The port helpers the tests' own servers rely on: leases that two test programs never share,
// taken below the kernel's range of the ports it chooses itself, and a port that refuses
// connections while nobody else can take it; and the guard of signal dispositions.
#include "testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using vorntest::PortLease;
using vorntest::RefusingPort;

int kernelRangeStart() {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  return low;
}

bool bindable(int type, uint16_t port) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a = vorntest::loopbackAddr(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Enough leases at once that ports chosen at random without a claim would meet: two sets of
// 400 pairs out of some 22,000 ports share a port with a chance of 1 - e^-28.
constexpr int kLeases = 400;

std::vector<std::unique_ptr<PortLease>> leasePairs() {
  std::vector<std::unique_ptr<PortLease>> held;
  for (int i = 0; i < kLeases; i++) held.push_back(std::make_unique<PortLease>(2));
  return held;
}

TEST(PortLease, LeasesHeldAtOnceNeverShareAPortWithinOrAcrossPrograms) {
  auto mine = leasePairs();
  std::set<int> taken;
  const int low = kernelRangeStart();
  for (const auto &l : mine) {
    ASSERT_NE(l->port(), 0);
    if (low >= 11000) {
      EXPECT_LT(l->port() + 1, low) << "inside the kernel's range";
    }
    EXPECT_TRUE(taken.insert(l->port()).second) << l->port();
    EXPECT_TRUE(taken.insert(l->port() + 1).second) << l->port() + 1;
    EXPECT_TRUE(bindable(SOCK_STREAM, l->port() + 1) && bindable(SOCK_DGRAM, l->port()))
        << l->port();
  }
  // Another program (a child here) leasing meanwhile gets none of them.
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFd[0]);
    auto theirs = leasePairs();
    for (const auto &l : theirs) {
      const uint16_t p = l->port();
      (void)!write(pipeFd[1], &p, sizeof p);
    }
    _exit(0);
  }
  close(pipeFd[1]);
  int shared = 0, got = 0;
  uint16_t p;
  while (read(pipeFd[0], &p, sizeof p) == sizeof p) {
    got++;
    shared += taken.count(p) + taken.count(p + 1);
  }
  close(pipeFd[0]);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got, kLeases);
  EXPECT_EQ(shared, 0);
}

TEST(RefusingPort, ConnectionsAreRefusedAndNobodyElseBindsIt) {
  RefusingPort r;
  ASSERT_NE(r.port(), 0);
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = vorntest::loopbackAddr(r.port());
  EXPECT_NE(connect(c, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(c);
  // Not even a server that asks to reuse the address takes it.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  EXPECT_NE(bind(s, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  close(s);
}

void countSignal(int) {}

TEST(ScopedSignals, DispositionsSetInTheScopeAreUndoneAndOthersKept) {
  struct sigaction mine {};
  mine.sa_handler = countSignal;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &mine, nullptr), 0);
  signal(SIGUSR2, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  {
    vorntest::ScopedSignals guard({SIGUSR1, SIGUSR2});
    signal(SIGUSR1, SIG_IGN);
    signal(SIGUSR2, countSignal);
    signal(SIGPIPE, SIG_IGN);
  }
  struct sigaction now {};
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, countSignal);
  sigaction(SIGUSR2, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN) << "a signal not named is not the guard's";
  signal(SIGUSR1, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
}

} // namespace
