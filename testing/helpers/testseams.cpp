// The test seams of a program that holds the library: host look-ups kept on this
// machine and no real sleeps from the start, and the settable clock and parameters of
// testenv.h.
#include "testenv.h"

#include "lib.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vorntest {

namespace {

// ---- the offline resolver every test program starts with ----
// The library reads the site hosts file itself; what it leaves to the resolver must not
// leave the machine. Known here: "localhost", this machine's own name and dotted
// addresses, all on the loopback network, and the loopback lines of the hosts file in
// the configuration directory (the library's reading skips 127.0.0.1). Everything else
// is unknown.
struct OfflineAnswer {
  hostent he{};
  char name[256]{};
  char *aliases[1] = {nullptr};
  in_addr_t addr = 0;
  char *addrs[2] = {nullptr, nullptr};
  hostent *fill(const char *n, in_addr_t a) {
    snprintf(name, sizeof name, "%s", n);
    addr = a;
    addrs[0] = reinterpret_cast<char *>(&addr);
    he = {name, aliases, AF_INET, 4, addrs};
    return &he;
  }
};

bool loopback(in_addr_t a) {
  return (ntohl(a) >> 24) == 127;
}

// The loopback address the configuration directory's hosts file gives name, or 0.
in_addr_t hostsFileLoopback(const std::string &name) {
  const char *dir = genParams_[VN_CONFDIR].paramValue;
  if (!dir) return 0;
  std::ifstream in(std::string(dir) + "/hosts");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string addr, word;
    if (!(words >> addr)) continue;
    in_addr a{};
    if (inet_pton(AF_INET, addr.c_str(), &a) != 1 || !loopback(a.s_addr)) continue;
    while (words >> word)
      if (word == name || word.substr(0, word.find('.')) == name) return a.s_addr;
  }
  return 0;
}

// Once the library has asked the resolver, the load information client has installed its
// look-ups (its start-up may run after ours): an unknown name of a test that set up no
// daemon would go to the daemon's default port, so they are taken away.
void noDaemonFallback() {
  vnSetLsResolver_(nullptr);
}

hostent *offlineByName(const char *name) {
  noDaemonFallback();
  static OfflineAnswer answer;
  if (!name || !*name) return nullptr;
  in_addr a{};
  if (inet_pton(AF_INET, name, &a) == 1)
    return loopback(a.s_addr) ? answer.fill(name, a.s_addr) : nullptr;
  char own[256] = "";
  gethostname(own, sizeof own - 1);
  const std::string key(name);
  if (key == "localhost" ||
      (own[0] && key == std::string(own).substr(0, std::string(own).find('.'))))
    return answer.fill(name, htonl(INADDR_LOOPBACK));
  if (in_addr_t fromFile = hostsFileLoopback(key)) return answer.fill(name, fromFile);
  return nullptr;
}

hostent *offlineByAddr(const void *, socklen_t, int) {
  noDaemonFallback();
  return nullptr;
}

const vnResolverOps_ offlineResolver = {offlineByName, offlineByAddr, nullptr};

void noSleep(int) {}

// Runs before any test: keeps host look-ups on this machine and waits between tries
// out of the run time.
[[maybe_unused]] const bool offline = [] {
  vnSetResolver_(&offlineResolver);
  vnSetSleep_(noSleep);
  return true;
}();

} // namespace

namespace {
time_t fakeNow = 0;
time_t fakeClock() {
  return fakeNow;
}
} // namespace

FakeClock::FakeClock(time_t start) {
  fakeNow = start;
  vnSetClock_(fakeClock);
}
FakeClock::~FakeClock() {
  vnSetClock_(nullptr);
}
void FakeClock::set(time_t t) {
  fakeNow = t;
}
void FakeClock::advance(time_t seconds) {
  fakeNow += seconds;
}

ScopedParam::ScopedParam(int index, std::optional<std::string> value)
    : index_(index), old_(genParams_[index].paramValue) {
  genParams_[index].paramValue = value ? strdup(value->c_str()) : nullptr;
}

ScopedParam::~ScopedParam() {
  free(genParams_[index_].paramValue);
  genParams_[index_].paramValue = old_;
}

} // namespace vorntest
