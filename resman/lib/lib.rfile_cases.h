// The remote file client's cases that any file server must pass, the stand-in's and the real
// one's alike: a large file there and back, the host limit and its eviction, the descriptor
// table, remote errors and listings. The test programs give each case hosts that reach their
// server and a directory it may write.
#pragma once

#include "lib.rexec.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace rfcases {

struct Target {
  // Six names, each reaching a file server of its own.
  std::vector<std::string> hosts;
  // A directory of the test, writable by the servers' user.
  std::string dir;
};

inline void tenMebibytesGoThereAndComeBackWhole(const Target &t) {
  const char *host = t.hosts[0].c_str();
  std::string data(10 << 20, '\0');
  std::mt19937 gen(7);
  for (char &c : data) c = char(gen());
  std::string path = t.dir + "/big";
  int fd = vnRopen(host, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << vnSysMsg();
  for (size_t off = 0; off < data.size(); off += 65536)
    ASSERT_EQ(vnRwrite(fd, data.data() + off, 65536), 65536) << off;
  struct stat st {};
  ASSERT_EQ(vnRfstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, off_t(data.size()));
  EXPECT_EQ(vnRclose(fd), 0);

  fd = vnRopen(host, path.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  std::string back;
  std::vector<char> buf(1 << 20);
  for (int n; (n = vnRread(fd, buf.data(), int(buf.size()))) > 0;)
    back.append(buf.data(), size_t(n));
  EXPECT_TRUE(back == data) << "read " << back.size() << " bytes";
  EXPECT_EQ(vnRlseek(fd, 100, SEEK_SET), 100);
  char ten[10];
  EXPECT_EQ(vnRread(fd, ten, 10), 10);
  EXPECT_EQ(std::string(ten, 10), data.substr(100, 10));
  EXPECT_EQ(vnRclose(fd), 0);
  EXPECT_EQ(rfHostCount_(), 1) << "one server for the host";
}

// The clock is the test's; hosts[1] is the one given up.
inline void sixthHostReplacesTheLeastRecentlyUsedIdleOne(const Target &t,
                                                         vorntest::FakeClock &clock) {
  struct stat st;
  for (int k = 0; k < 5; k++) {
    ASSERT_EQ(vnRstat(t.hosts[size_t(k)].c_str(), t.dir.c_str(), &st), 0)
        << t.hosts[size_t(k)] << ": " << vnSysMsg();
    clock.advance(10);
  }
  // The first is used again: the second is the oldest now.
  ASSERT_EQ(vnRstat(t.hosts[0].c_str(), t.dir.c_str(), &st), 0);
  clock.advance(10);
  EXPECT_EQ(rfHostCount_(), 5);
  ASSERT_EQ(vnRstat(t.hosts[5].c_str(), t.dir.c_str(), &st), 0);
  EXPECT_EQ(rfHostCount_(), 5);
  EXPECT_EQ(vnRfTerminate(t.hosts[1].c_str()), -1) << "the second host was given up";
  EXPECT_EQ(vnerrno, VNE_BAD_HOST);
  EXPECT_EQ(vnRfTerminate(t.hosts[0].c_str()), 0) << "the first one stays";
}

inline void hostsWithOpenFilesStayAndTheLastCloseEndsTheExtraOne(const Target &t,
                                                                 vorntest::FakeClock &clock) {
  std::string path = t.dir + "/f";
  { std::ofstream(path) << "x"; }
  std::vector<int> fds;
  for (const std::string &h : t.hosts) {
    int fd = vnRopen(h.c_str(), path.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0) << h << ": " << vnSysMsg();
    fds.push_back(fd);
    clock.advance(1);
  }
  EXPECT_EQ(rfHostCount_(), 6);
  EXPECT_EQ(vnRclose(fds[2]), 0);
  EXPECT_EQ(rfHostCount_(), 5) << "a host without open files over the limit is ended";
  EXPECT_EQ(vnRclose(fds[2]), -1) << "the descriptor is free";
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
}

inline void the257thOpenFileGrowsTheTable(const Target &t) {
  const char *host = t.hosts[0].c_str();
  std::string path = t.dir + "/f";
  { std::ofstream(path) << "x"; }
  for (int k = 0; k < 256; k++) ASSERT_EQ(vnRopen(host, path.c_str(), O_RDONLY, 0), k);
  EXPECT_EQ(rfTableSize_(), 256);
  EXPECT_EQ(vnRopen(host, path.c_str(), O_RDONLY, 0), 256);
  EXPECT_EQ(rfTableSize_(), 512);
  EXPECT_EQ(vnRclose(7), 0);
  EXPECT_EQ(vnRopen(host, path.c_str(), O_RDONLY, 0), 7) << "the lowest free descriptor";
}

inline void remoteFailuresSetErrnoAndFileOperationFailed(const Target &t) {
  const char *host = t.hosts[0].c_str();
  std::string missing = t.dir + "/none";
  errno = 0;
  EXPECT_EQ(vnRopen(host, missing.c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(vnerrno, VNE_FILE);
  EXPECT_EQ(errno, ENOENT);
  struct stat st;
  EXPECT_EQ(vnRstat(host, missing.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(vnRunLink(host, missing.c_str()), -1);
  std::string made = t.dir + "/made";
  EXPECT_EQ(vnRmkdir(host, made.c_str(), 0700), 0);
  EXPECT_EQ(vnRmkdir(host, made.c_str(), 0700), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(vnRfControl(0, 0), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  EXPECT_EQ(vnRfControl(1, 5), -1);
  EXPECT_EQ(vnRread(3, nullptr, 0), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
}

// The listings, then termination; the mount host is each server's own matter.
inline void listingsAndTermination(const Target &t) {
  const char *host = t.hosts[0].c_str();
  std::string tree = t.dir + "/tree";
  mkdir(tree.c_str(), 0755);
  mkdir((tree + "/sub").c_str(), 0755);
  std::ofstream(tree + "/a.txt") << "1";
  std::ofstream(tree + "/sub/b.txt") << "2";
  rfiles *files = vnRfiles(host, tree.c_str());
  ASSERT_NE(files, nullptr) << vnSysMsg();
  ASSERT_EQ(files->nfiles, 2);
  EXPECT_EQ(std::string(files->files[0]), tree + "/a.txt");
  EXPECT_EQ(std::string(files->files[1]), tree + "/sub/b.txt");
  rfiles *dirs = vnRdirs(host, tree.c_str());
  ASSERT_NE(dirs, nullptr);
  ASSERT_EQ(dirs->nfiles, 1);
  EXPECT_EQ(std::string(dirs->files[0]), tree + "/sub");
  EXPECT_EQ(files->nfiles, 2) << "each listing keeps its own record";
  EXPECT_EQ(vnRfTerminate(host), 0);
  EXPECT_EQ(rfHostCount_(), 0);
  EXPECT_EQ(vnRfTerminate(host), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_HOST);
}

} // namespace rfcases
