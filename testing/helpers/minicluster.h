// Runs a minicluster (the stand-in load information daemons) for one test: started from a
// YAML fixture into a fresh configuration directory, driven by command lines, stopped at
// destruction.
#pragma once

#include "testenv.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace vorntest {

class MiniCluster {
public:
  // Starts the program on the fixture text; throws std::runtime_error when it cannot start.
  explicit MiniCluster(const std::string &fixtureYaml);
  ~MiniCluster();
  MiniCluster(const MiniCluster &) = delete;
  MiniCluster &operator=(const MiniCluster &) = delete;

  // The directory holding its vn.conf and hosts file: VN_ENVDIR for the client.
  const std::string &confDir() const { return dir_.path(); }
  // The UDP port that every daemon of it shares.
  int port() const { return port_; }
  // Runs one command line and returns its output lines; throws when it answers an error.
  std::vector<std::string> command(const std::string &line);
  // The requests received since the last call, one line each.
  std::vector<std::string> requests() { return command("log"); }
  // The requests received since the last call that contain text.
  std::vector<std::string> requestsWith(const std::string &text);
  // The requests received since the last call, waiting (a bounded while) until one of
  // them contains text, for requests that no reply tells about.
  std::vector<std::string> waitForRequest(const std::string &text);
  // Stops the program and waits for it; called by the destructor.
  void stop();

private:
  // The next line of its output; throws when none comes before the deadline.
  std::string readLine();

  TempDir dir_;
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_; // output read past the last line taken
  int port_ = 0;
};

// Points the library of the test process at a minicluster for its lifetime: VN_ENVDIR,
// a freshly loaded environment, empty host caches, the local host's name (the system's
// resolver is never asked), and a load information client that starts anew.
class ClusterClient {
public:
  explicit ClusterClient(const MiniCluster &cluster, const std::string &localHost = "hosta");
  ~ClusterClient();
  ClusterClient(const ClusterClient &) = delete;
  ClusterClient &operator=(const ClusterClient &) = delete;

private:
  ScopedEnv envdir_;
  ScopedEnv confdir_;
};

// Runs a command's main in a child process whose library talks to the cluster, as the
// given local host.
ChildRun runOn(const MiniCluster &cluster, CommandMain main, std::vector<std::string> words,
               const std::string &localHost = "hosta");

} // namespace vorntest
