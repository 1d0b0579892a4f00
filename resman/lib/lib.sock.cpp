// Sockets and their fixed-length, time-limited reads, writes, connects and waits.
// Time limits are kept with poll on the descriptor itself, never with process-wide timers,
// so that threaded callers can use them too.
#include "lib.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The nonblocking fixed-length transfers give up after this, waiting at most a nap
// between two passes.
constexpr milliseconds NB_BUDGET{2000};
constexpr milliseconds NB_NAP{100};

// Limits on the number of read or write calls in one blocking transfer, interrupted calls
// included. The larger one applies only to reads of more than FIX_LARGE_LEN bytes; at exactly that
// length 3000 calls still suffice if they average 1024 bytes each.
constexpr int FIX_MAX_CALLS = 3000;
constexpr int FIX_MAX_CALLS_LARGE = 300000;
constexpr int FIX_LARGE_LEN = 3072000;

// Signals left deliverable while the library blocks the others.
constexpr int keptSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL,  SIGTRAP,
                               SIGFPE, SIGBUS, SIGSEGV, SIGPIPE, SIGTERM};

// Fits a time span into poll's int argument. A span already over must become 0, because poll takes
// a negative value as no limit.
int pollTimeout(milliseconds ms) {
  if (ms.count() <= 0) return 0;
  return ms.count() > INT_MAX ? INT_MAX : int(ms.count());
}

// A write that reports a closed peer as EPIPE instead of raising SIGPIPE; descriptors
// that are not sockets (pipes) are written as they are.
ssize_t writeSome(int fd, const char *buf, size_t len) {
  ssize_t n = send(fd, buf, len, MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(fd, buf, len);
  return n;
}

// Errors after which nothing was transferred and the same call may simply be repeated.
bool tryAgain(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// Waits until a started connect has ended: 0 when connected, else -1 with errno
// (ETIMEDOUT once timeout has passed; a negative timeout waits without limit).
int waitConnected(int s, milliseconds timeout) {
  // The deadline is fixed once, so a wait restarted after EINTR gets only the time that is left.
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int wait = timeout.count() < 0
                   ? -1
                   : pollTimeout(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    pollfd p{s, POLLOUT, 0};
    int n = poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // poll also reports the socket when the connect has failed, so the outcome has to be fetched
    // from SO_ERROR.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return -1;
    if (err == 0) return 0;
    errno = err;
    return -1;
  }
}

// Polls for one event within what is left of a transfer's budget, at most one nap.
void napFor(int s, short events, Clock::time_point start) {
  auto left = NB_BUDGET - std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  pollfd p{s, events, 0};
  // The extra millisecond makes up for the rounding to whole milliseconds and keeps the caller
  // from spinning near the end. With 1950 ms gone the wait is 51 ms, after which budgetSpent
  // holds. The result is ignored because the caller tries its transfer again anyway.
  poll(&p, 1, pollTimeout(std::min(left, NB_NAP)) + 1);
}

bool budgetSpent(Clock::time_point start) {
  return Clock::now() - start > NB_BUDGET;
}

} // namespace

// Moves a descriptor out of the range 0 to 2, where it would pass for a standard stream. F_DUPFD
// picks the lowest free number from 3 up. The original is closed even when the copy fails, so the
// caller must not use desc afterwards; errno is that of the copy, not of close.
int get_nonstd_desc_(int desc) {
  if (desc < 0) return -1;
  if (desc > 2) return desc;
  int copy = fcntl(desc, F_DUPFD, 3);
  int saved = errno;
  close(desc);
  errno = saved;
  return copy < 0 ? -1 : copy;
}

int Socket_(int domain, int type, int protocol) {
  int s = socket(domain, type, protocol);
  return s < 0 ? -1 : get_nonstd_desc_(s);
}

int CreateSock_(int type) {
  int s = Socket_(AF_INET, type, 0);
  if (s < 0) {
    vnerrno = VNE_SOCKET;
    return -1;
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // The port was left 0 by the initialization, which lets the system choose one.
  if (bind(s, reinterpret_cast<sockaddr *>(&any), sizeof any) < 0) {
    close(s);
    return -1;
  }
  // Set on the final descriptor, because a copy made by F_DUPFD does not inherit close-on-exec.
  fcntl(s, F_SETFD, FD_CLOEXEC);
  return s;
}

int CreateAuthSock(int type) {
  return CreateSock_(type);
}

// The return value tells the failed step, and a socket already made is closed before each failure
// return. Port 0 is accepted, and the system then picks the port.
int TcpCreate_(int service, int port) {
  if (port < 0) {
    vnerrno = VNE_NO_PRIV_PORT;
    return -1;
  }
  int s = Socket_(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    vnerrno = VNE_SOCKET;
    return -1;
  }
  if (!service) return s;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(u_short(port));
  if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
    close(s);
    vnerrno = VNE_SOCKET;
    return -2;
  }
  if (listen(s, 1024) < 0) {
    close(s);
    vnerrno = VNE_SOCKET;
    return -3;
  }
  return s;
}

// Replaces the whole set of status flags, so others such as O_APPEND are dropped. io_block_ in
// contrast clears O_NONBLOCK alone.
int io_nonblock_(int desc) {
  return fcntl(desc, F_SETFL, O_NONBLOCK);
}

int io_block_(int desc) {
  int flags = fcntl(desc, F_GETFL);
  if (flags < 0) return -1;
  return fcntl(desc, F_SETFL, flags & ~O_NONBLOCK);
}

int free_port(const char *range) {
  int low, high;
  if (!range || sscanf(range, "%d-%d", &low, &high) != 2 || low == 0 || high == 0) return 0;
  // The range is cut to 1 to 65535, and an inverted one such as "10-5" runs no pass and ends in
  // -1. With 7000 taken, "7000-7002" yields 7001.
  for (long port = std::max(low, 1); port <= std::min(high, 65535); port++) {
    int s = Socket_(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(u_short(port));
    int rc = bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // The probe socket is closed again, so the port returned is not reserved for the caller.
    close(s);
    if (rc == 0) return int(port);
  }
  return -1;
}

// Loops until len bytes have arrived, since one read may return fewer. An end of stream before
// that is reported as ECONNRESET, and running out of calls as EIO. On failure the bytes read so
// far are in buf, but their count is not returned.
int b_read_fix(int s, char *buf, int len) {
  if (len < 0) {
    errno = EINVAL;
    return -1;
  }
  int maxCalls = len > FIX_LARGE_LEN ? FIX_MAX_CALLS_LARGE : FIX_MAX_CALLS;
  int done = 0;
  for (int calls = 0; done < len && calls < maxCalls; calls++) {
    ssize_t n = read(s, buf + done, size_t(len - done));
    if (n > 0) {
      done += int(n);
    } else if (n == 0) {
      errno = ECONNRESET;
      return -1;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  if (done < len) {
    errno = EIO;
    return -1;
  }
  return len;
}

// Counterpart of b_read_fix that reports through vnerrno, while errno keeps the cause of a failed
// write. The limit is FIX_MAX_CALLS whatever the length.
int b_write_fix(int s, char *buf, int len) {
  if (len < 0) {
    vnerrno = VNE_SOCKET;
    return -1;
  }
  int done = 0;
  for (int calls = 0; done < len && calls < FIX_MAX_CALLS; calls++) {
    ssize_t n = writeSome(s, buf + done, size_t(len - done));
    if (n >= 0) {
      done += int(n);
    } else if (errno != EINTR) {
      vnerrno = VNE_SOCKET;
      return -1;
    }
  }
  if (done < len) {
    vnerrno = VNE_SOCKET;
    return -1;
  }
  return len;
}

// Repeats partial writes until len bytes are out or NB_BUDGET is used up. The budget covers the
// whole transfer and is not renewed by progress. A closed peer is singled out as VNE_LOST; other
// errors leave vnerrno alone and are found in errno.
int nb_write_fix(int s, char *buf, int len) {
  auto start = Clock::now();
  int done = 0;
  while (done < len) {
    ssize_t n = writeSome(s, buf + done, size_t(len - done));
    if (n > 0) {
      done += int(n);
      if (done == len) break;
    } else if (n < 0 && errno == EPIPE) {
      vnerrno = VNE_LOST;
      return -1;
    } else if (n < 0 && !tryAgain(errno)) {
      return -1;
    }
    if (budgetSpent(start)) {
      errno = ETIMEDOUT;
      return -1;
    }
    // Waits for room in the socket instead of retrying in a busy loop.
    napFor(s, POLLOUT, start);
  }
  return len;
}

// Like nb_write_fix in its budget and naps. After ETIMEDOUT part of the message has been consumed,
// so a new read would begin in the middle of it.
int nb_read_fix(int s, char *buf, int len) {
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG, "nb_read_fix: Entering...");
  auto start = Clock::now();
  int done = 0;
  while (done < len) {
    ssize_t n = read(s, buf + done, size_t(len - done));
    if (n > 0) {
      done += int(n);
      if (done == len) break;
    } else if (n == 0) {
      errno = ECONNRESET;
      return -1;
    } else if (!tryAgain(errno)) {
      return -1;
    }
    if (budgetSpent(start)) {
      // Nothing read at all leaves the stream in step, so the caller may come back.
      errno = done == 0 ? EAGAIN : ETIMEDOUT;
      return -1;
    }
    napFor(s, POLLIN, start);
  }
  return len;
}

int nb_read_timeout(int s, char *buf, int len, int seconds) {
  int done = 0;
  while (done < len) {
    // A fresh limit for each wait: seconds bounds the silence between two pieces, not the whole
    // transfer. Four pieces with a limit of 5 may thus take almost 20 seconds.
    timeval tv{seconds, 0};
    int ready = rd_select_(s, &tv);
    if (ready < 0) {
      vnerrno = VNE_SELECT;
      return -1;
    }
    if (ready == 0) {
      vnerrno = VNE_TIMEOUT;
      return -1;
    }
    ssize_t n = read(s, buf + done, size_t(len - done));
    if (n > 0) {
      done += int(n);
    } else if (n == 0) {
      errno = ECONNRESET;
      // The stream ended early; this goes to errno, whereas the failures of the wait above go to
      // vnerrno.
      return -1;
    } else if (!tryAgain(errno)) {
      return -1;
    }
  }
  return len;
}

int rd_select_(int s, struct timeval *timeout) {
  // poll skips negative descriptors and would just wait, so they are refused here.
  if (s < 0) {
    errno = EBADF;
    return -1;
  }
  int wait = -1;
  if (timeout) {
    // Converted to whole milliseconds: {0, 20000} waits 20 ms, and anything below 1 ms becomes a
    // plain check without waiting. The caller's timeval is not modified, so it can be reused.
    int64_t ms = int64_t(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
    wait = ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : int(ms);
  }
  for (;;) {
    pollfd p{s, POLLIN, 0};
    int n = poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n;
    // poll counts an invalid descriptor as an event, so it has to be told apart from readiness.
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    return 1;
  }
}

// Turns the three results of rd_select_ into 0 or -1 with vnerrno. Zero or negative seconds wait
// without limit.
int detectTimeout_(int s, int seconds) {
  timeval tv{seconds, 0};
  int ready = rd_select_(s, seconds > 0 ? &tv : nullptr);
  if (ready < 0) {
    vnerrno = VNE_SELECT;
    return -1;
  }
  if (ready == 0) {
    vnerrno = VNE_TIMEOUT;
    return -1;
  }
  return 0;
}

int b_connect_(int s, const struct sockaddr *name, socklen_t namelen, int seconds) {
  sigset_t blockMask, oldMask;
  // SIGALRM stays deliverable, so a caller's own alarm still reaches its handler during the
  // connect.
  if (blockSigs_(SIGALRM, &blockMask, &oldMask) < 0) return -1;
  int rc;
  if (seconds <= 0) {
    rc = connect(s, name, namelen);
    // An interrupted blocking connect goes on by itself; wait for its end.
    if (rc < 0 && errno == EINTR) rc = waitConnected(s, milliseconds(-1));
  } else {
    int flags = fcntl(s, F_GETFL);
    rc = flags < 0 ? -1 : 0;
    // A time limit needs a connect that returns at once, so the socket is nonblocking for its
    // duration. A socket that was nonblocking already is left alone here and below.
    if (rc == 0 && !(flags & O_NONBLOCK)) rc = fcntl(s, F_SETFL, flags | O_NONBLOCK);
    if (rc == 0) {
      rc = connect(s, name, namelen);
      if (rc < 0 && (errno == EINPROGRESS || errno == EINTR))
        rc = waitConnected(s, milliseconds(int64_t(seconds) * 1000));
      int saved = errno;
      if (!(flags & O_NONBLOCK)) fcntl(s, F_SETFL, flags);
      // The fcntl above may change errno, which callers read to learn why the connect failed.
      errno = saved;
    }
  }
  int saved = errno;
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  errno = saved;
  return rc;
}

// Accepts with most signals blocked for the calling thread. The old mask is restored on success
// and failure alike, and errno is that of accept.
int b_accept_(int s, struct sockaddr *addr, socklen_t *addrlen) {
  sigset_t blockMask, oldMask;
  if (blockSigs_(0, &blockMask, &oldMask) < 0) return -1;
  int fd = accept(s, addr, addrlen);
  int saved = errno;
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  errno = saved;
  return fd;
}

// Blocks all signals but keptSignals and, when positive, sig. oldMask receives the previous mask,
// which the caller must put back with SIG_SETMASK. pthread_sigmask returns an error number rather
// than -1, hence the conversion.
int blockSigs_(int sig, sigset_t *blockMask, sigset_t *oldMask) {
  sigfillset(blockMask);
  for (int kept : keptSignals) sigdelset(blockMask, kept);
  if (sig > 0) sigdelset(blockMask, sig);
  return pthread_sigmask(SIG_BLOCK, blockMask, oldMask) == 0 ? 0 : -1;
}

int unblocksig(int sig) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  return pthread_sigmask(SIG_UNBLOCK, &one, nullptr) == 0 ? 0 : -1;
}

// ---- the connection table of the remote execution client ----

namespace {

// Entry data: [0] the connection's socket, [1] a second socket, [2] the request sequence
// number; -1 until set.
constexpr int CONN_SOCK = 0, CONN_SOCK2 = 1, CONN_SEQNO = 2, CONN_FIELDS = 3;

// One mapping from a socket to a host name. Several nodes may share a hostname, because each
// connection recorded for a host adds its own.
struct HostSock {
  int socket;
  char *hostname; // the table entry's key: it lives as long as the entry
  HostSock *next;
};

// Maps a host name to its CONN_FIELDS integers. A null slotPtr means that the table has not been
// set up yet.
hTab conn_table;
HostSock *hostSock; // newest first
connectEnt connlist[VN_MAX_CONNLIST];
// One element more than connlist, for the null that ends the list.
char *connnamelist[VN_MAX_CONNLIST + 1];

// Frees the nodes only; the names belong to conn_table.
void clearHostSocks() {
  while (hostSock) {
    HostSock *next = hostSock->next;
    free(hostSock);
    hostSock = next;
  }
}

int *connData(hEnt *e) {
  return e ? reinterpret_cast<int *>(e->hData) : nullptr;
}

} // namespace

void initconntbl_() {
  if (conn_table.slotPtr) {
    // The index goes first, since its names point into the entries that the next call frees.
    clearHostSocks();
    h_freeTab_(&conn_table, free);
  }
  h_initTab_(&conn_table, 3);
}

void inithostsock_() {
  clearHostSocks();
}

// Puts a mapping at the head, so look-ups meet the newest first. The pointer is stored, not the
// text: hostName must outlive the node, which is why connected_ passes the key of the table entry.
int hostIndex_(char *hostName, int sock) {
  HostSock *hs = static_cast<HostSock *>(malloc(sizeof *hs));
  if (!hs) {
    vnSysLog(LOG_ERR, "hostIndex_ : malloc HostSock failed");
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  *hs = {sock, hostName, hostSock};
  hostSock = hs;
  return 0;
}

// Creates or updates the entry of a host; negative arguments leave the stored values as they are.
// After ("hostA", 5, -1, 3) and then ("hostA", -1, -1, 12) the entry holds 5, -1 and 12.
int connected_(const char *hostName, int sock1, int sock2, int seqno) {
  if (!conn_table.slotPtr) initconntbl_();
  int isNew;
  hEnt *e = h_addEnt_(&conn_table, hostName, &isNew);
  if (!e) return -1;
  if (!e->hData) {
    int *data = static_cast<int *>(malloc(CONN_FIELDS * sizeof(int)));
    if (!data) {
      // An entry must not stay without data, because _findmyconnections_ reads the data of each
      // entry without a check.
      h_rmEnt_(&conn_table, e);
      vnerrno = VNE_NO_MEM;
      return -1;
    }
    data[CONN_SOCK] = data[CONN_SOCK2] = data[CONN_SEQNO] = -1;
    e->hData = data;
  }
  int *data = connData(e);
  if (sock2 >= 0) data[CONN_SOCK2] = sock2;
  if (seqno >= 0) data[CONN_SEQNO] = seqno;
  if (sock1 >= 0) {
    data[CONN_SOCK] = sock1;
    if (hostIndex_(e->keyname, sock1) < 0) return -1;
  }
  return 0;
}

// Removes the newest mapping of sock and leaves the table entry alone. Walking by the address of
// the link lets the head be removed like any other node.
int delhostbysock_(int sock) {
  for (HostSock **p = &hostSock; *p; p = &(*p)->next) {
    if ((*p)->socket != sock) continue;
    HostSock *gone = *p;
    *p = gone->next;
    free(gone);
    return 0;
  }
  return -1;
}

int gethostbysock_(int sock, char *hostName) {
  if (!hostName) return -1;
  for (HostSock *hs = hostSock; hs; hs = hs->next)
    if (hs->socket == sock) {
      // Names of 64 characters or more are cut to 63 and the terminating null.
      snprintf(hostName, 64, "%s", hs->hostname);
      return 0;
    }
  strcpy(hostName, "VN_HOST_NULL");
  return -1;
}

// Fills the static connlist from the table. The hostname pointers are the table's own keys, so
// they hold only as long as the entries do.
int _findmyconnections_(struct connectEnt **connPtr) {
  int n = 0;
  sTab walk;
  if (conn_table.slotPtr)
    for (hEnt *e = h_firstEnt_(&conn_table, &walk); e && n < VN_MAX_CONNLIST;
         e = h_nextEnt_(&walk)) {
      int *data = connData(e);
      connlist[n++] = {e->keyname, {data[CONN_SOCK], data[CONN_SOCK2]}};
    }
  if (connPtr) *connPtr = connlist;
  return n;
}

char **vnFindConnections() {
  int n = 0;
  sTab walk;
  if (conn_table.slotPtr)
    for (hEnt *e = h_firstEnt_(&conn_table, &walk); e && n < VN_MAX_CONNLIST; e = h_nextEnt_(&walk))
      connnamelist[n++] = e->keyname;
  connnamelist[n] = nullptr;
  return connnamelist;
}
