// The real vnexe started by a benchmark that runs tasks through it, under the benchmark's
// guard (childguard.h), so that it does not outlive the benchmark.
#pragma once

#include "../zelrestd/bench/childguard.h"
#include "benchutil.h"
#include "testenv.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace benchutil {

// Starts vnexe (VNEXE_PROGRAM) with env and waits for its "Daemon started" in logDir. Its
// port comes from lease: the lease keeps the ports from the machine's other tests, and a
// program outside them that takes one first sends the server to others (the lease
// renewed, VN_EXE_PORT of confDir's vn.conf rewritten). The server joins what the
// benchmark puts away at its end; the guard's lock holds a stop signal back until it has.
// 0 when it did not start, or the benchmark is ending.
inline pid_t startGuardedVnexe(const std::vector<std::string> &env, const std::string &logDir,
                               const std::string &confDir, vorntest::PortLease &lease) {
  auto moveAway = [&] {
    lease.renew();
    setConf(confDir + "/vn.conf", "VN_EXE_PORT", std::to_string(lease.port()));
  };
  zelbench::Leftovers &l = zelbench::leftovers();
  std::lock_guard lock(l.mu);
  if (l.ending) return 0;
  const pid_t pid = startDetached(VNEXE_PROGRAM, "vnexe", env, logDir, "Daemon started", moveAway);
  if (pid > 0) l.groups.push_back(pid);
  return pid;
}

// Ends the server that startGuardedVnexe started, and every other vnexe of confDir's
// configuration with it: the per-client servers too.
inline void endGuardedVnexe(pid_t daemon, const std::string &confDir) {
  if (daemon > 0) zelbench::endChild(daemon);
  const auto slurp = [](const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  DIR *d = opendir("/proc");
  while (dirent *e = d ? readdir(d) : nullptr) {
    const std::string env = slurp("/proc/" + std::string(e->d_name) + "/environ");
    if (atoi(e->d_name) > 0 && env.find("VN_ENVDIR=" + confDir) != std::string::npos &&
        slurp("/proc/" + std::string(e->d_name) + "/comm").rfind("vnexe", 0) == 0)
      kill(atoi(e->d_name), SIGKILL);
  }
  if (d) closedir(d);
}

} // namespace benchutil
