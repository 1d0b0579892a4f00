// The behaviour shared by the stand-ins for the site hooks esub, eexec and egroup (and
// the process description that the vnauth stand-in logs too).
// What a stand-in does is chosen by environment variables, so that one test can ask
// for output of a given size, an exit status, a death by signal or a hang:
//   STUB_HOOK_REPORT=file     append one line describing the process (ids, groups,
//                             process group, open descriptors, ignored and blocked
//                             signals, arguments, input size)
//   STUB_HOOK_STDIN=read      read standard input to its end first (else it is left unread)
//   STUB_HOOK_STDIN_COPY=file write what was read from standard input to a file
//   STUB_HOOK_OUTPUT=text     print the text
//   STUB_HOOK_OUTPUT_SIZE=n   print n bytes of the pattern abc...z repeated
//   STUB_HOOK_HANG=1          after printing, wait forever with standard output open
//   STUB_HOOK_SIGNAL=n        end by the signal n
//   STUB_HOOK_EXIT=n          exit with status n (default 0)
//   STUB_HOOK_COPY_PARM=file  (esub) copy the file named by VN_SUB_PARM_FILE
//   STUB_HOOK_MODIFY=text     (esub) write the text to the file named by VN_SUB_MODIFY_FILE
//   STUB_HOOK_MODIFY_ENV=text (esub) write the text to the file named by VN_SUB_MODIFY_ENVFILE
#pragma once

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace hookstub {

inline const char *env(const char *name) {
  return std::getenv(name);
}

// Appends a number to a comma-separated list. Built in place: a literal joined to a
// temporary string makes GCC 12 warn about overlapping copies that cannot happen.
inline void appendItem(std::string &out, long value) {
  if (!out.empty()) out += ',';
  out += std::to_string(value);
}

inline std::string openDescriptors() {
  std::string out;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return "?";
  int self = dirfd(d);
  std::vector<int> fds;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd >= 3 && fd != self) fds.push_back(fd);
  }
  closedir(d);
  for (size_t i = 0; i < fds.size(); ++i) appendItem(out, fds[i]);
  return out.empty() ? "none" : out;
}

inline std::string groupList() {
  gid_t groups[256];
  int n = getgroups(256, groups);
  std::string out;
  for (int i = 0; i < n; ++i) appendItem(out, int(groups[i]));
  return out.empty() ? "none" : out;
}

// The signals below 32 that are ignored (how=0) or blocked (how=1), or "none".
inline std::string signalList(int how) {
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, nullptr, &blocked);
  std::string out;
  for (int sig = 1; sig < 32; ++sig) {
    struct sigaction sa;
    bool hit = how == 0 ? sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN
                        : sigismember(&blocked, sig) == 1;
    if (hit) appendItem(out, sig);
  }
  return out.empty() ? "none" : out;
}

inline bool writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

inline void copyFile(const char *from, const char *to) {
  if (!from || !to) return;
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

inline int run(const char *name, int argc, char **argv) {
  std::string input;
  bool readInput = env("STUB_HOOK_STDIN") && std::strcmp(env("STUB_HOOK_STDIN"), "read") == 0;
  if (readInput) {
    char buf[65536];
    for (;;) {
      ssize_t r = read(0, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      input.append(buf, size_t(r));
    }
    if (const char *copy = env("STUB_HOOK_STDIN_COPY")) {
      std::ofstream(copy, std::ios::binary) << input;
    }
  }
  if (const char *report = env("STUB_HOOK_REPORT")) {
    std::ostringstream line;
    line << "hook=" << name << " uid=" << getuid() << " euid=" << geteuid() << " gid=" << getgid()
         << " egid=" << getegid() << " groups=" << groupList() << " pid=" << getpid()
         << " pgid=" << getpgrp() << " fds=" << openDescriptors() << " ignored=" << signalList(0)
         << " blocked=" << signalList(1) << " stdin=";
    if (readInput)
      line << input.size();
    else
      line << "unread";
    line << " args=";
    for (int i = 1; i < argc; ++i) line << (i > 1 ? "|" : "") << argv[i];
    line << "\n";
    std::ofstream(report, std::ios::app) << line.str();
  }
  copyFile(env("VN_SUB_PARM_FILE"), env("STUB_HOOK_COPY_PARM"));
  if (const char *modify = env("STUB_HOOK_MODIFY")) {
    if (const char *file = env("VN_SUB_MODIFY_FILE")) std::ofstream(file) << modify;
  }
  if (const char *modify = env("STUB_HOOK_MODIFY_ENV")) {
    if (const char *file = env("VN_SUB_MODIFY_ENVFILE")) std::ofstream(file) << modify;
  }
  if (const char *text = env("STUB_HOOK_OUTPUT")) writeAll(1, text, std::strlen(text));
  if (const char *size = env("STUB_HOOK_OUTPUT_SIZE")) {
    std::string out(size_t(std::strtoul(size, nullptr, 10)), '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = char('a' + i % 26);
    writeAll(1, out.data(), out.size());
  }
  if (env("STUB_HOOK_HANG")) {
    for (;;) pause();
  }
  if (const char *sig = env("STUB_HOOK_SIGNAL")) {
    int s = std::atoi(sig);
    signal(s, SIG_DFL);
    raise(s);
  }
  const char *status = env("STUB_HOOK_EXIT");
  return status ? std::atoi(status) : 0;
}

} // namespace hookstub
