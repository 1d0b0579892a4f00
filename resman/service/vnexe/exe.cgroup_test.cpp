// Control groups of tasks started through the real server, on a control-group root that is
// a plain directory laid out as the first hierarchy version: the selector of the client's
// environment decides which groups a task joins. The server runs as root: these need root.
#include "exe.testclient.h"
#include "exe.testserver.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

using vorntest::ChildRun;
using vorntest::ScopedUser;
using vorntest::TempDir;
using namespace vnexetest;

namespace {

bool isDir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(VnexeCgroup, TheClientsSelectorPlacesTheTask) {
  NEED_ROOT();
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  TempDir root;
  // The controllers' mount points, as a host of the first version has them.
  mkdir((root.path() + "/memory").c_str(), 0755);
  mkdir((root.path() + "/cpu,cpuacct").c_str(), 0755);
  // The hierarchy's root is the environment's: the server inherits this process's.
  vorntest::ScopedEnv cgroupRoot("CGROUP_ROOT", root.path());
  Server server;
  const struct {
    std::string selector;
    bool memory;
    bool cpu;
  } cases[] = {
      {"", false, false}, {"VN_CGROUP=mem", true, false}, {"VN_CGROUP=cpu mem", true, true}};
  int rpid = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.selector);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (!c.selector.empty()) env.push_back(c.selector);
    ChildRun run = oneTask(server, user, 0, ++rpid, {"/bin/sh", "-c", "echo pid=$$"}, env);
    ASSERT_EQ(run.status, 0) << run.err << server.log();
    const size_t at = run.out.find("pid=");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string pid = std::to_string(atoi(run.out.c_str() + at + 4));
    EXPECT_EQ(isDir(root.path() + "/memory/vorn/vnexe/" + pid), c.memory) << server.log();
    EXPECT_EQ(isDir(root.path() + "/cpu,cpuacct/vorn/vnexe/" + pid), c.cpu) << server.log();
  }
}

} // namespace
