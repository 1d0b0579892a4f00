// lib.child.h: the one runner of child programs with pipes: start (standard input and
// output on pipes, a process group of its own if asked), capture to the end, wait, and
// kill with its group, each within a deadline.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

// A monotonic deadline in milliseconds, seconds from now; -1 (none) for 0 or less.
long long childDeadline_(int seconds);
// Milliseconds left before a deadline, for poll(): -1 for none, 0 once it has passed.
int childMsLeft_(long long deadline);
// Writes or reads exactly len bytes before the deadline (-1: none). A reader that has
// gone gives -1 with EPIPE instead of SIGPIPE; the end of input gives ECONNRESET, the
// deadline ETIMEDOUT. A descriptor used with a deadline must be nonblocking.
ssize_t childWriteAll_(int fd, const void *buf, size_t len, long long deadline);
ssize_t childReadAll_(int fd, void *buf, size_t len, long long deadline);
// Waits for a child until the deadline: 0 with its status, or -1 (ETIMEDOUT, ECHILD).
int childWait_(pid_t pid, int *status, long long deadline);

// One child process. start() makes the pipes asked for and forks; the child runs body
// with its ends of them (to move onto its standard streams, then exec) and exits with
// what body returns. The parent keeps the other ends. A child still owned when the
// runner goes is killed (with its group when it has one) and reaped; release() hands it
// to the caller instead.
class vnChild_ {
public:
  enum : unsigned {
    PIPE_IN = 1,  // the child's standard input comes from us
    PIPE_OUT = 2, // the child's standard output comes to us
  };
  // The step that failed in start(), for the caller's message; errno tells why.
  enum Failure { NONE, PIPE_IN_FAILED, PIPE_OUT_FAILED, FORK_FAILED };
  // The child's ends of the pipes, -1 where none was asked for.
  struct Ends {
    int in = -1;
    int out = -1;
  };

  vnChild_() = default;
  ~vnChild_();
  vnChild_(const vnChild_ &) = delete;
  vnChild_ &operator=(const vnChild_ &) = delete;

  bool start(unsigned pipes, bool ownGroup, const std::function<int(Ends)> &body);
  Failure failure() const { return failure_; }
  pid_t pid() const { return pid_; }
  // Our ends: the child's input and output, -1 when not asked for or closed.
  int in() const { return in_; }
  int out() const { return out_; }
  void closeIn();
  void closeOut();

  // Appends the child's output up to its end of file, or up to limit bytes. 1 at the end,
  // 0 at the limit, -1 with errno ETIMEDOUT past the deadline or the read's error.
  int capture(std::string &text, long long deadline, size_t limit = std::string::npos);
  // Reaps the child: 0 with its status, or -1 (ETIMEDOUT past the deadline, ECHILD when
  // it was reaped elsewhere). A reaped child is no longer owned.
  int wait(int *status, long long deadline);
  // Kills the child (its group too when it has one) and reaps it.
  void kill();
  // Gives up the child and our ends without closing or killing: the caller owns them.
  void release();

private:
  pid_t pid_ = -1;
  bool group_ = false;
  int in_ = -1;
  int out_ = -1;
  Failure failure_ = NONE;
};
