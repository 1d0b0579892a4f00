// libs.batchtest.h: the set-up of the batch tests that run against the minicluster: the
// batch keys read afresh, a cluster with its client, the scheduler's request log by code,
// and a snapshot directory the library reads instead of asking.
#pragma once

#include "libs.comm.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace batchtest {

// Reads the batch keys anew from the client's environment, as a fresh process would, sets
// the request layer's waits (seconds) and empties its caches.
inline void loadBatchKeys(int connTimeout = 1, int recvTimeout = 2) {
  for (config_param *p = vnParams; p->paramName; p++) {
    free(p->paramValue);
    p->paramValue = nullptr;
  }
  ASSERT_EQ(initenv_(vnParams, nullptr), 0);
  _vnConnTimeout = connTimeout;
  _vnRecvTimeout = recvTimeout;
  commResetCaches_();
}

// The scheduler's requests of code logged since the log was last read.
inline std::vector<std::string> schedRequests(vorntest::MiniCluster &mc, int code) {
  return mc.requestsWith("VNSCHED hosta code=" + std::to_string(code) + " ");
}

// The one request line of code, after checking there is exactly one.
inline std::string onlyRequest(vorntest::MiniCluster &mc, int code) {
  auto lines = schedRequests(mc, code);
  EXPECT_EQ(lines.size(), 1u) << code;
  return lines.empty() ? "" : lines[0];
}

// A minicluster of the fixture with the library pointed at it and the batch keys loaded.
struct BatchCluster : vorntest::MiniCluster {
  vorntest::ClusterClient client{*this};
  explicit BatchCluster(const std::string &fixture) : MiniCluster(fixture) { loadBatchKeys(); }
  std::vector<std::string> sent(int code) { return schedRequests(*this, code); }
  std::string only(int code) { return onlyRequest(*this, code); }
};

// A snapshot directory the library reads while this lives; others may enter its parent, so
// that a test's child running as another user finds the files too.
struct SnapshotDir {
  vorntest::TempDir dir;
  std::string sub;
  SnapshotDir() : sub(dir.path() + "/estream") {
    EXPECT_EQ(mkdir(sub.c_str(), 0755), 0);
    chmod(dir.path().c_str(), 0755);
    vnSetSnapshotDefaultDir_(sub.c_str());
  }
  ~SnapshotDir() { vnSetSnapshotDefaultDir_(nullptr); }
  SnapshotDir(const SnapshotDir &) = delete;
  SnapshotDir &operator=(const SnapshotDir &) = delete;
  // Writes the file name afresh (a file of that name goes first) with mode.
  void write(const std::string &name, const std::string &bytes, mode_t mode = 0644) {
    const std::string path = sub + "/" + name;
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    chmod(path.c_str(), mode);
  }
};

} // namespace batchtest
