// The runner of child programs with pipes, and the deadline-bound reads, writes and
// waits that its users share.
#include "lib.child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

// Runs child programs over pipes, with waits bounded by a deadline. A deadline is one absolute
// monotonic time, so a loop that retries after a partial transfer or a signal doesn't start its
// time afresh. The free functions do exact-length writes and reads and timed reaping; the class
// adds ownership of one process and our pipe ends. After start(), a caller feeds the input, closes
// it so the child sees its end, captures the output and waits.
long long childDeadline_(int seconds) {
  if (seconds <= 0) return -1;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // At a clock of 100.25 s, 5 seconds give 100250 + 5000 = 105250.
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000 + (long long)seconds * 1000;
}

int childMsLeft_(long long deadline) {
  if (deadline < 0) return -1;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  long long left = deadline - ((long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
  // A passed deadline must give 0, since poll() takes a negative timeout as no limit.
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : int(left);
}

ssize_t childWriteAll_(int fd, const void *buf, size_t len, long long deadline) {
  // Writing to a program that has gone must fail with EPIPE, not end this process.
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigpending(&pending);
  // A SIGPIPE already pending before our write isn't ours to consume below.
  bool wasPending = sigismember(&pending, SIGPIPE);

  const char *p = static_cast<const char *>(buf);
  size_t done = 0;
  int saved = 0;
  while (done < len) {
    ssize_t w = write(fd, p + done, len - done);
    if (w > 0) {
      done += size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      struct pollfd pfd = {fd, POLLOUT, 0};
      int left = childMsLeft_(deadline);
      if (left == 0 || poll(&pfd, 1, left) == 0) {
        saved = ETIMEDOUT;
        break;
      }
      continue;
    }
    saved = w < 0 ? errno : EIO;
    break;
  }
  // Takes back the SIGPIPE our write raised while it is still blocked; restoring the mask first
  // would deliver it.
  if (saved == EPIPE && !wasPending) {
    struct timespec zero = {0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (done < len) {
    errno = saved;
    return -1;
  }
  return ssize_t(len);
}

ssize_t childReadAll_(int fd, void *buf, size_t len, long long deadline) {
  char *p = static_cast<char *>(buf);
  size_t done = 0;
  while (done < len) {
    if (deadline >= 0) {
      struct pollfd pfd = {fd, POLLIN, 0};
      int left = childMsLeft_(deadline);
      int rc = left == 0 ? 0 : poll(&pfd, 1, left);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) {
        errno = ETIMEDOUT;
        return -1;
      }
    }
    ssize_t r = read(fd, p + done, len - done);
    if (r > 0) {
      done += size_t(r);
      continue;
    }
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // read() leaves errno alone at end of input, so it is set here.
    if (r == 0) errno = ECONNRESET;
    return -1;
  }
  return ssize_t(len);
}

int childWait_(pid_t pid, int *status, long long deadline) {
  for (;;) {
    // waitpid() has no timeout, so a deadline means polling every 10 ms. The check comes after the
    // call, so a child that has already exited is reaped even past the deadline.
    pid_t r = waitpid(pid, status, deadline < 0 ? 0 : WNOHANG);
    if (r == pid) return 0;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (childMsLeft_(deadline) == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    struct timespec nap = {0, 10 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
}

namespace {

// Resetting to -1 makes a second close harmless, as the number may by then belong to another file.
void closeFd(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

} // namespace

vnChild_::~vnChild_() {
  if (pid_ > 0) kill();
  closeIn();
  closeOut();
}

bool vnChild_::start(unsigned pipes, bool ownGroup, const std::function<int(Ends)> &body) {
  failure_ = NONE;
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if ((pipes & PIPE_IN) && pipe2(in, O_CLOEXEC) < 0) {
    failure_ = PIPE_IN_FAILED;
    return false;
  }
  if ((pipes & PIPE_OUT) && pipe2(out, O_CLOEXEC) < 0) {
    int saved = errno;
    closeFd(in[0]);
    closeFd(in[1]);
    errno = saved;
    failure_ = PIPE_OUT_FAILED;
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Holding its own copy of the write end would keep the child from seeing the end of its input.
    closeFd(in[1]);
    closeFd(out[0]);
    if (ownGroup) setpgid(0, 0);
    // _exit() skips the exit handlers and stdio buffers copied from the parent.
    _exit(body(Ends{in[0], out[1]}));
  }
  int saved = errno;
  closeFd(in[0]);
  // While our copy of the write end stayed open, capture() would never reach end of file.
  closeFd(out[1]);
  if (pid < 0) {
    closeFd(in[1]);
    closeFd(out[0]);
    errno = saved;
    failure_ = FORK_FAILED;
    return false;
  }
  // Set on both sides, so that a kill right after the start reaches the whole group.
  if (ownGroup) setpgid(pid, pid);
  pid_ = pid;
  group_ = ownGroup;
  in_ = in[1];
  out_ = out[0];
  return true;
}

void vnChild_::closeIn() {
  closeFd(in_);
}

void vnChild_::closeOut() {
  closeFd(out_);
}

int vnChild_::capture(std::string &text, long long deadline, size_t limit) {
  char buf[16 * 1024];
  for (;;) {
    // Text already in the string counts towards the limit.
    if (text.size() >= limit) return 0;
    if (deadline >= 0) {
      struct pollfd pfd = {out_, POLLIN, 0};
      int left = childMsLeft_(deadline);
      int rc = left == 0 ? 0 : poll(&pfd, 1, left);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) {
        errno = ETIMEDOUT;
        return -1;
      }
    }
    ssize_t r = read(out_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 1;
    text.append(buf, size_t(r));
  }
}

int vnChild_::wait(int *status, long long deadline) {
  int rc = childWait_(pid_, status, deadline);
  // After a timeout the child stays owned, so the caller can wait again or kill it.
  if (rc == 0 || errno == ECHILD) pid_ = -1;
  return rc;
}

void vnChild_::kill() {
  if (pid_ <= 0) return;
  // A negative pid signals the whole group.
  if (group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void vnChild_::release() {
  pid_ = -1;
  in_ = -1;
  out_ = -1;
}
