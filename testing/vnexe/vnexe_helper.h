// Runs the vnexe stand-in for one test: its hosts on loopback addresses and one
// kernel-given port written into a fresh configuration directory, driven by command lines.
#pragma once

#include "testenv.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vorntest {

class VnexeStandIn {
public:
  // hosts: name and 127.0.0.x address of each; throws std::runtime_error when it cannot start.
  explicit VnexeStandIn(const std::vector<std::pair<std::string, std::string>> &hosts);
  ~VnexeStandIn();
  VnexeStandIn(const VnexeStandIn &) = delete;
  VnexeStandIn &operator=(const VnexeStandIn &) = delete;

  const std::string &confDir() const { return dir_.path(); }
  int port() const { return port_; }
  // Runs one command line and returns its answer lines; throws on an error answer.
  std::vector<std::string> command(const std::string &line);
  // The requests received since the last call, one line each.
  std::vector<std::string> requests() { return command("log"); }
  // Waits (at most a few seconds) until a request line containing text has arrived and
  // returns every line seen meanwhile; for requests that get no reply.
  std::vector<std::string> waitForRequest(const std::string &text);
  void stop();

private:
  TempDir dir_;
  pid_t pid_ = -1;
  int toChild_ = -1;
  FILE *fromChild_ = nullptr;
  int port_ = 0;
};

// Points the test process's library at a stand-in for its lifetime: VN_ENVDIR, a freshly
// loaded environment, host caches that read its hosts file, a resolver that knows
// nothing else, and no connections or tasks left from before. localHost is the name the
// process takes for its own host.
class VnexeClient {
public:
  explicit VnexeClient(const VnexeStandIn &standIn, const std::string &localHost = "hosta");
  // The same for any server whose configuration directory is confDir (the real one).
  explicit VnexeClient(const std::string &confDir, const std::string &localHost);
  ~VnexeClient();
  VnexeClient(const VnexeClient &) = delete;
  VnexeClient &operator=(const VnexeClient &) = delete;

private:
  ScopedEnv envdir_;
  ScopedEnv confdir_;
};

// The directory holding the task terminal process stand-in (vntt), for VN_SERVERDIR.
std::string vnttStandInDir();

} // namespace vorntest
