// The channel table: one slot per socket of the library, the blocking request/reply
// exchange, datagrams, and the queued channels that chanPoll drives for the services.
#include "lib.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <rpc/xdr.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// Keeps a process-wide table of sockets that callers address by a small integer index. Creators
// pick a free slot, open or adopt a socket and store its descriptor only once that has worked; a
// slot whose handle is still -1 counts as free. Data then moves in one of two ways: blocking calls
// act on the descriptor at once, while queued channels hand whole Buffers over through
// chanEnqueue_ and chanDequeue_ and leave the reading and writing to chanPoll. Failures are
// reported in vnerrno or cherrno, depending on the operation. The table, the poll arrays and the
// reply deadline are shared variables without a lock, so calls must not run concurrently.
chanData *channels = nullptr;
int chanMaxSize = 0;
// High-water mark: slots from here up have not been handed out yet. Closing a channel does not
// lower it; the slot below it is reused instead.
int chanIndex = 0;
int cherrno = 0;

namespace {

// Applies only when getrlimit fails; otherwise the open-file limit decides the size.
constexpr int kDefaultTableSize = 32;
// Descriptors cannot outnumber the open-file limit, so neither can channels; the cap
// only guards against a limit that is unlimited or absurd.
constexpr long kMaxTableSize = 1L << 24;
// 16 + body must stay a valid buffer length.
constexpr unsigned kMaxRecvLimit = INT_MAX - VN_HDR_LEN;

// Largest body chanPoll accepts in a message. Replies read by chanRPC are held to VN_MAX_MSG_BODY
// instead, whatever is set here.
unsigned recvLimit = VN_MAX_MSG_BODY;
pollfd *pollSet = nullptr;
// Parallel to pollSet: entry j holds the table index of the channel polled in pollSet[j], because
// channels that are not pollable leave gaps between the two numberings.
int *pollOwner = nullptr;

// Zero-filled address space whose pages become memory only when a slot on them is first
// used: a table sized for a million descriptors costs what the channels in use cost, and
// its address never moves under a caller that holds it.
template <class T> T *reserveZeroed(size_t count) {
  void *p = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<T *>(p);
}

bool inTable(int ch) {
  return ch >= 0 && ch < chanMaxSize;
}

// Slots above the high-water mark are zero-filled, so their handle 0 is no socket.
bool hasSocket(int ch) {
  return ch >= 0 && ch < chanIndex && channels[ch].handle >= 0;
}

void resetSlot(chanData &c) {
  c.handle = -1;
  c.state = CH_FREE;
  c.send = nullptr;
  c.recv = nullptr;
  c.chanerr = 0;
  c.revents = 0;
}

// The lowest slot whose handle is -1, else the next one above the high-water mark.
int takeSlot() {
  if (!channels && chanInit_() < 0) return -1;
  // The slot is not reserved by being returned: until the caller stores a descriptor its handle
  // stays -1, and another takeSlot would return it again. That is why creators can simply return
  // on failure, and why they must not take two slots before filling the first.
  for (int i = 0; i < chanIndex; i++)
    if (channels[i].handle == -1) {
      resetSlot(channels[i]);
      return i;
    }
  if (chanIndex >= chanMaxSize) return -1;
  int i = chanIndex++;
  resetSlot(channels[i]);
  return i;
}

Buffer *newQueueHead() {
  Buffer *b = static_cast<Buffer *>(calloc(1, sizeof(Buffer)));
  // A queue is a circular list around a head that carries no data. An empty queue is a head linked
  // to itself, so adding and removing need no null checks.
  if (b) b->forw = b->back = b;
  return b;
}

bool ensureQueues(chanData &c) {
  // Creates only what is missing, so it can be called again on a channel that has its queues. If
  // just one allocation succeeds, that head stays in the slot for dropQueues or a later call.
  if (!c.send) c.send = newQueueHead();
  if (!c.recv) c.recv = newQueueHead();
  return c.send && c.recv;
}

void appendBuf(Buffer *head, Buffer *b) {
  // Links b in just before the head, which is the tail of the ring; readers take head->forw, so
  // the order is first in, first out.
  b->forw = head;
  b->back = head->back;
  head->back->forw = b;
  head->back = b;
}

// A buffer outside a queue has no links, so that chanRPC finds no second block on it.
void unlinkBuf(Buffer *b) {
  b->back->forw = b->forw;
  b->forw->back = b->back;
  b->forw = b->back = nullptr;
}

void freeBufAndData(Buffer *b) {
  free(b->data);
  free(b);
}

void freeQueue(Buffer *&head) {
  if (!head) return;
  for (Buffer *b = head->forw; b != head;) {
    // The successor is fetched before b is freed, as its links go with it.
    Buffer *next = b->forw;
    freeBufAndData(b);
    b = next;
  }
  free(head);
  head = nullptr;
}

void dropQueues(chanData &c) {
  freeQueue(c.send);
  freeQueue(c.recv);
}

timeval msToTimeval(int ms) {
  timeval tv;
  // 2500 ms becomes 2 s and 500000 us.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

// A copy, so that two addresses can go into one log line.
std::string addrText(const sockaddr_in *a) {
  return sockAdd2Str_(a);
}

// Stores an existing socket in a new slot. closeWhenFull: the socket is the library's
// own (accepted), so it must not outlive a failure to store it.
int wrapSocket(int s, int options, bool closeWhenFull) {
  int ch = takeSlot();
  if (ch < 0) {
    if (closeWhenFull) close(s);
    vnerrno = VNE_NO_CHANNEL;
    return -1;
  }
  chanData &c = channels[ch];
  if ((options & CHAN_OP_NONBLOCK) && io_nonblock_(s) < 0) {
    close(s);
    vnerrno = VNE_SOCKET;
    return -1;
  }
  if (!(options & CHAN_OP_NOQUEUE) && !ensureQueues(c)) {
    dropQueues(c);
    close(s);
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  // Stored only after the mode and the queues are in place; each failure above leaves the handle
  // at -1 and so the slot free.
  c.handle = s;
  c.type = CH_TYPE_TCP;
  c.state = CH_CONN;
  return ch;
}

} // namespace

int chanInit_() {
  // Later calls keep the existing table, so a limit raised after the first use does not enlarge
  // it. The poll arrays rely on this, being sized once from chanMaxSize.
  if (channels) return 0;
  long size = kDefaultTableSize;
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0)
    size = rl.rlim_cur == RLIM_INFINITY
               ? kMaxTableSize
               : std::min<long>(static_cast<long>(rl.rlim_cur), kMaxTableSize);
  // A limit of 0 would ask mmap for an empty mapping, which fails.
  size = std::max(size, 1L);
  chanData *table = reserveZeroed<chanData>(static_cast<size_t>(size));
  if (!table) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  channels = table;
  chanMaxSize = static_cast<int>(size);
  chanIndex = 0;
  return 0;
}

unsigned chanSetRecvLimit_(unsigned bytes) {
  unsigned previous = recvLimit;
  // Clamped so that header plus body still fits the int in Buffer::len. The old value is returned
  // so that a caller can restore it; a message whose header was already accepted is not checked
  // again.
  recvLimit = std::min(bytes, kMaxRecvLimit);
  return previous;
}

// ---- creators

int chanServSocket_(int type, unsigned short port, int backlog, int options) {
  int ch = takeSlot();
  if (ch < 0) {
    vnerrno = VNE_NO_CHANNEL;
    return -1;
  }
  int s = Socket_(AF_INET, type, 0);
  if (s < 0) {
    vnerrno = VNE_SOCKET;
    return -1;
  }
  // A listening socket inherited by a program the service starts would keep the port.
  fcntl(s, F_SETFD, FD_CLOEXEC);
  if (options & CHAN_OP_SOREUSE) {
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
    // The return value tells the failing step: -1 for no slot or no socket, -2 for bind, -3 for
    // listen.
    close(s);
    vnerrno = VNE_SOCKET;
    return -2;
  }
  // A backlog of 0 skips listen, as a datagram socket needs.
  if (backlog > 0 && listen(s, backlog) < 0) {
    close(s);
    vnerrno = VNE_SOCKET;
    return -3;
  }
  chanData &c = channels[ch];
  c.handle = s;
  c.type = type == SOCK_DGRAM ? CH_TYPE_UDP : CH_TYPE_PASSIVE;
  c.state = CH_WAIT;
  return ch;
}

int chanClientSocket_(int domain, int type, int) {
  if (domain != AF_INET) {
    vnerrno = VNE_INTERNAL;
    return -1;
  }
  int ch = takeSlot();
  if (ch < 0) {
    vnerrno = VNE_NO_CHANNEL;
    return -1;
  }
  int s = CreateSock_(type);
  if (s < 0) return -1;
  chanData &c = channels[ch];
  c.handle = s;
  c.type = type == SOCK_STREAM ? CH_TYPE_TCP : CH_TYPE_UDP;
  // Not connected yet: chanConnect accepts only this state. No queues are made, so chanPoll passes
  // over a TCP channel created here until chanSetMode_ gives it queues.
  c.state = CH_DISC;
  return ch;
}

int chanOpenSock_(int s, int options) {
  return wrapSocket(s, options, false);
}

int chanAccept_(int chfd, struct sockaddr_in *from) {
  if (!hasSocket(chfd) || channels[chfd].type != CH_TYPE_PASSIVE) {
    vnerrno = VNE_INTERNAL;
    return -1;
  }
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int s;
  // A signal arriving during the wait is no failure, so accept is simply repeated.
  do s = accept(channels[chfd].handle, reinterpret_cast<sockaddr *>(&peer), &len);
  while (s < 0 && errno == EINTR);
  if (s < 0) {
    vnerrno = VNE_SOCKET;
    return -1;
  }
  // A daemon without standard descriptors would otherwise hand 0, 1 or 2 to a client.
  s = get_nonstd_desc_(s);
  if (s < 0) {
    vnerrno = VNE_SOCKET;
    return -1;
  }
  if (from) *from = peer;
  // Nonblocking and with queues, so the new channel takes part in the next chanPoll without
  // further setup.
  return wrapSocket(s, CHAN_OP_NONBLOCK, true);
}

int chanOpen_(in_addr_t iaddr, in_port_t port, int) {
  int ch = takeSlot();
  if (ch < 0) {
    cherrno = CHANE_NO_CHANNEL;
    return -1;
  }
  chanData &c = channels[ch];
  c.type = CH_TYPE_TCP;
  // Undoes a half-made channel. The handle goes back to -1 together with the close; a stale number
  // could later belong to an unrelated descriptor.
  auto fail = [&](int s) {
    if (s >= 0) close(s);
    dropQueues(c);
    c.state = CH_DISC;
    c.handle = -1;
    cherrno = CHANE_CONN_FAILED;
    return -1;
  };
  int s = Socket_(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return fail(-1);
  fcntl(s, F_SETFD, FD_CLOEXEC);
  if (io_nonblock_(s) < 0) return fail(s);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = iaddr;
  // Address and port are stored as given, so both must already be in network byte order, unlike
  // the port of chanServSocket_, which is converted there.
  addr.sin_port = port;
  int cc = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  if (cc == 0) {
    c.handle = s;
    if (!ensureQueues(c)) {
      fail(s);
      // fail() has set cherrno to a connection failure; vnerrno adds that memory was the cause.
      vnerrno = VNE_NO_MEM;
      return -1;
    }
    c.state = CH_CONN;
    return ch;
  }
  // An interrupted connect goes on in the background just like one in progress. The slot stays in
  // CH_PRECONN without queues until chanPoll sees the outcome and connectEnded creates them.
  if (errno == EINPROGRESS || errno == EINTR) {
    c.handle = s;
    c.state = CH_PRECONN;
    return ch;
  }
  // Saved first, because the logging calls may change errno.
  int err = errno;
  vnSysLog(LOG_ERR, "chanOpen: connect() failed, cc=%d, errno=%d", cc, err);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr *>(&local), &len) == 0) {
    std::string laddr = addrText(&local);
    vnSysLog(LOG_ERR, "chanOpen: connect() failed, laddr=%s, addr=%s", laddr.c_str(),
             addrText(&addr).c_str());
  }
  return fail(s);
}

// ---- blocking operations

int chanConnect(int chfd, struct sockaddr_in *peer, int timeout, int) {
  if (!hasSocket(chfd)) {
    vnerrno = VNE_BAD_CHANNEL;
    return -1;
  }
  chanData &c = channels[chfd];
  if (c.state != CH_DISC) {
    vnerrno = VNE_INTERNAL;
    return -1;
  }
  if (logclass & (LC_TRACE | LC_COMM))
    vnSysLog(LOG_DEBUG2, "chanConnect: Connecting chan=%d to peer %s timeout %d", chfd,
             addrText(peer).c_str(), timeout);
  if (c.type == CH_TYPE_UDP) {
    // For a datagram socket this sends nothing; it fixes the peer, so that later sends need no
    // address and a refusal by the peer can show up as an error on receive.
    if (connect(c.handle, reinterpret_cast<sockaddr *>(peer), sizeof *peer) < 0) {
      vnerrno = VNE_CONNECT;
      return -1;
    }
  } else {
    // Whole seconds only, rounded down: 2500 ms is passed on as 2. On failure the state stays
    // CH_DISC.
    int seconds = timeout > 0 ? timeout / 1000 : 0;
    if (b_connect_(c.handle, reinterpret_cast<sockaddr *>(peer), sizeof *peer, seconds) < 0) {
      vnerrno = errno == ETIMEDOUT ? VNE_TIMEOUT : VNE_CONNECT;
      return -1;
    }
  }
  c.state = CH_CONN;
  return 0;
}

namespace {
// The channel of a datagram call, or null with the reason in vnerrno.
chanData *datagramChannel(int chfd) {
  if (!hasSocket(chfd)) {
    vnerrno = VNE_BAD_CHANNEL;
    return nullptr;
  }
  if (channels[chfd].type != CH_TYPE_UDP) {
    vnerrno = VNE_INTERNAL;
    return nullptr;
  }
  return &channels[chfd];
}
} // namespace

int chanSendData(int chfd, const char *buf, int len, struct sockaddr_in *peer) {
  chanData *cp = datagramChannel(chfd);
  if (!cp) return -1;
  chanData &c = *cp;
  ssize_t n;
  // A connected channel ignores peer. An unconnected one takes its destination from it on each
  // call, so peer must be given.
  if (c.state == CH_CONN)
    n = send(c.handle, buf, len, 0);
  else
    n = sendto(c.handle, buf, len, 0, reinterpret_cast<sockaddr *>(peer), sizeof *peer);
  // A datagram goes out whole or not at all, so there is no remainder to send again.
  if (n != len) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  return 0;
}

int chanReceiveData(int chfd, char *buf, int len, struct sockaddr_in *peer, int timeout) {
  // Drops the datagram's size; callers that need it use chanReceiveDatagram_, which returns it.
  return chanReceiveDatagram_(chfd, buf, len, peer, timeout) < 0 ? -1 : 0;
}

int chanReceiveDatagram_(int chfd, char *buf, int len, struct sockaddr_in *peer, int timeout) {
  chanData *cp = datagramChannel(chfd);
  if (!cp) return -1;
  chanData &c = *cp;
  if (logclass & (LC_TRACE | LC_COMM))
    vnSysLog(LOG_DEBUG2, "chanReceiveData: Receive on chan %d timeout=%d", chfd, timeout);
  // A negative timeout skips the wait and goes straight to the receive; 0 waits with no time limit
  // passed, and a positive value is in milliseconds.
  bool waited = timeout >= 0;
  if (waited) {
    timeval tv = msToTimeval(timeout);
    int r = rd_select_(c.handle, timeout > 0 ? &tv : nullptr);
    if (r < 0) {
      vnerrno = VNE_SELECT;
      return -1;
    }
    if (r == 0) {
      vnerrno = VNE_TIMEOUT;
      return -1;
    }
  }
  ssize_t n;
  if (c.state == CH_CONN) {
    n = recv(c.handle, buf, len, 0);
  } else {
    socklen_t plen = sizeof *peer;
    n = recvfrom(c.handle, buf, len, 0, reinterpret_cast<sockaddr *>(peer), peer ? &plen : nullptr);
  }
  if (n < 0) {
    // ECONNREFUSED on a connected datagram socket means that an earlier datagram found nobody
    // listening on the peer's port, hence the separate error for a server that is down.
    vnerrno = waited && c.state == CH_CONN && errno == ECONNREFUSED ? VNE_LS_DOWN : VNE_MSG_IO;
    return -1;
  }
  return static_cast<int>(std::min<ssize_t>(n, len));
}

int chanRead_(int chfd, char *buf, int len) {
  if (!hasSocket(chfd)) {
    vnerrno = VNE_BAD_CHANNEL;
    return -1;
  }
  return b_read_fix(channels[chfd].handle, buf, len);
}

int chanWrite_(int chfd, char *buf, int len) {
  if (!hasSocket(chfd)) {
    vnerrno = VNE_BAD_CHANNEL;
    return -1;
  }
  return b_write_fix(channels[chfd].handle, buf, len);
}

int chanReadNonBlock_(int chfd, char *buf, int len, int timeout) {
  if (!hasSocket(chfd)) {
    vnerrno = VNE_BAD_CHANNEL;
    return -1;
  }
  int s = channels[chfd].handle;
  // The socket stays nonblocking after the call; chanSetMode_ can switch it back.
  if (io_nonblock_(s) < 0) {
    vnerrno = VNE_FILE;
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "chanReadNonBlock_", "io_nonblock_");
    return -1;
  }
  return nb_read_timeout(s, buf, len, timeout);
}

namespace {
using RpcClock = std::chrono::steady_clock;

// The end of the reply being read, when the caller gave a time-out: the header and the body
// of one reply share it, so a peer that sends its reply in small pieces cannot stretch the
// wait beyond what the caller allowed.
std::optional<RpcClock::time_point> rpcDeadline;
// Why the last rpcRead failed, for the error number of the call.
int rpcFailure = VNE_MSG_IO;

// Reads exactly len bytes of the reply. Without a deadline the read blocks, with at most as
// many read calls as the blocking fixed-length read makes. A peer that ends the stream in
// mid-reply leaves "not connected" as the system error, not a reset it never sent.
int rpcRead(int chfd, char *buf, int len) {
  const int s = channels[chfd].handle;
  // A body of 3072000 bytes still gets 3000 calls, one byte more gets 300000. The count matters
  // only without a deadline, where it ends the loop on a socket that keeps returning EAGAIN.
  const int maxCalls = len > 3072000 ? 300000 : 3000;
  rpcFailure = VNE_MSG_IO;
  int done = 0;
  for (int calls = 0; done < len; calls++) {
    if (rpcDeadline) {
      // Rounded up, so that 0.3 ms left still waits 1 ms instead of counting as expired.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*rpcDeadline - RpcClock::now());
      if (left.count() <= 0) {
        rpcFailure = VNE_TIMEOUT;
        errno = ETIMEDOUT;
        return -1;
      }
      timeval tv = msToTimeval(static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
      int r = rd_select_(s, &tv);
      if (r < 0) {
        rpcFailure = VNE_SELECT;
        return -1;
      }
      // Not yet a time-out: the deadline check at the top of the loop decides, which also covers a
      // wait cut down to INT_MAX.
      if (r == 0) continue;
    } else if (calls >= maxCalls) {
      errno = EIO;
      return -1;
    }
    // Asks for no more than is missing, so bytes after this part of the reply stay in the socket.
    ssize_t n = read(s, buf + done, static_cast<size_t>(len - done));
    if (n > 0) {
      done += static_cast<int>(n);
    } else if (n == 0) {
      errno = ENOTCONN;
      return -1;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return -1;
    }
  }
  return len;
}
} // namespace

namespace {
// Room for a body of len bytes in the store: its storage when large enough, else fresh
// storage in its place (the old goes).
char *storeRoom(ReplyStore_ &store, size_t len) {
  // Tells the caller whether this reply caused an allocation. Bodies are overwritten or freed
  // here, so the data of an earlier reply in the same store is valid only until the next one.
  store.fresh = false;
  if (store.data && store.size >= len) return store.data;
  free(store.data);
  // Cleared before the allocation, so a failed malloc leaves an empty but consistent store.
  store.size = 0;
  store.data = static_cast<char *>(malloc(len));
  if (!store.data) return nullptr;
  store.size = len;
  store.fresh = true;
  return store.data;
}

int rpcExchange(int chfd, Buffer *in, Buffer *out, VNHeader *outhdr, int timeout,
                ReplyStore_ *store) {
  static const char fname[] = "chanRPC";
  const bool trace = logclass & LC_COMM;
  if (trace) vnSysLog(LOG_DEBUG1, "%s: Entering ... chfd=%d", fname, chfd);
  if (!hasSocket(chfd)) {
    vnerrno = VNE_BAD_CHANNEL;
    return -1;
  }
  if (in) {
    if (trace) vnSysLog(LOG_DEBUG1, "%s: sending %d bytes", fname, in->len);
    if (chanWrite_(chfd, in->data, in->len) != in->len) return -1;
    // A non-null forw means a second block, sent after its length as a 4-byte big-endian word: 10
    // extra bytes go out as 0, 0, 0, 10 and then the bytes. A buffer without one must therefore
    // have forw null.
    if (Buffer *extra = in->forw) {
      if (trace) vnSysLog(LOG_DEBUG1, "%s: sending %d extra bytes", fname, extra->len);
      uint32_t word = htonl(static_cast<uint32_t>(extra->len));
      if (chanWrite_(chfd, reinterpret_cast<char *>(&word), 4) != 4) return -1;
      if (chanWrite_(chfd, extra->data, extra->len) != extra->len) return -1;
    }
  }
  // With no out buffer the call is send-only and neither waits nor touches outhdr.
  if (!out) return 0;

  if (trace) vnSysLog(LOG_DEBUG2, "%s: waiting for reply timeout=%d ms", fname, timeout);
  // Set or cleared on each exchange, since rpcRead would otherwise apply the deadline of the
  // previous call. It starts after the request is written, so sending does not use up the time.
  if (timeout > 0)
    rpcDeadline = RpcClock::now() + std::chrono::milliseconds(timeout);
  else
    rpcDeadline.reset();
  timeval tv = msToTimeval(timeout);
  int r = rd_select_(channels[chfd].handle, timeout > 0 ? &tv : nullptr);
  if (r < 0) {
    vnerrno = VNE_SELECT;
    return -1;
  }
  if (r == 0) {
    vnerrno = VNE_TIMEOUT;
    return -1;
  }

  if (trace) vnSysLog(LOG_DEBUG2, "%s: reading reply header", fname);
  char hbuf[VN_HDR_LEN];
  XDR xdrs;
  xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
  int cc = readDecodeHdr_(chfd, hbuf, rpcRead, &xdrs, outhdr);
  xdr_destroy(&xdrs);
  if (cc < 0) {
    // A result of -1 leaves vnerrno as it stands; other negative results take the cause rpcRead
    // recorded.
    if (cc != -1) vnerrno = rpcFailure;
    return -1;
  }
  // Checked before the length is used, so a peer cannot ask for an unlimited allocation, and the
  // cast to int below keeps the value.
  if (outhdr->length > VN_MAX_MSG_BODY) {
    vnerrno = VNE_PROTOCOL;
    return -1;
  }

  int len = static_cast<int>(outhdr->length);
  if (trace) vnSysLog(LOG_DEBUG2, "%s: reading reply size=%d", fname, len);
  out->len = len;
  // An empty reply returns with data null and len 0. Otherwise the caller frees data after
  // chanRPC, but after chanRPCInto_ the storage belongs to the store and must not be freed through
  // out.
  out->data = nullptr;
  if (len > 0) {
    char *body = store ? storeRoom(*store, size_t(len))
                       : static_cast<char *>(calloc(static_cast<size_t>(len), 1));
    if (!body) {
      out->len = 0;
      vnerrno = VNE_NO_MEM;
      return -1;
    }
    int got = rpcRead(chfd, body, len);
    if (got != len) {
      // Storage from a store stays with it, ready for the next reply.
      if (!store) free(body);
      out->len = 0;
      if (trace) vnSysLog(LOG_DEBUG2, "%s: read only %d bytes", fname, got);
      vnerrno = rpcFailure;
      return -1;
    }
    out->data = body;
  }
  if (trace) vnSysLog(LOG_DEBUG1, "%s: Leaving...repy_size=%d", fname, len);
  return 0;
}
} // namespace

int chanRPC(int chfd, Buffer *in, Buffer *out, VNHeader *outhdr, int timeout) {
  return rpcExchange(chfd, in, out, outhdr, timeout, nullptr);
}

int chanRPCInto_(int chfd, Buffer *in, Buffer *out, VNHeader *outhdr, int timeout,
                 ReplyStore_ *store) {
  return rpcExchange(chfd, in, out, outhdr, timeout, store);
}

void releaseReplyStore_(ReplyStore_ *store) {
  free(store->data);
  *store = {};
}

// ---- slots, modes and queues

int chanClose_(int chfd) {
  if (!inTable(chfd)) {
    vnerrno = VNE_INTERNAL;
    return -1;
  }
  if (!hasSocket(chfd)) {
    cherrno = CHANE_NO_SOCKET;
    return -1;
  }
  chanData &c = channels[chfd];
  close(c.handle);
  // Messages still waiting to be sent or collected are freed with the queues, so a caller that
  // needs its last message delivered must poll until it is written before closing.
  dropQueues(c);
  resetSlot(c);
  return 0;
}

void chanCloseAllBut_(int chfd) {
  for (int i = 0; i < chanIndex; i++) {
    // A slot can be in use by state yet hold no socket, as after a failed chanOpen_; such slots
    // are only reset, because chanClose_ would refuse them.
    if (i == chfd || channels[i].state == CH_FREE) continue;
    if (channels[i].handle >= 0)
      chanClose_(i);
    else
      resetSlot(channels[i]);
  }
}

void chanCloseAll_() {
  chanCloseAllBut_(-1);
}

int chanSock_(int chfd) {
  if (!inTable(chfd)) {
    vnerrno = VNE_BAD_CHANNEL;
    return -1;
  }
  // Slots above the high-water mark hold 0, which would look like a real descriptor, so -1 is
  // returned for them.
  return chfd < chanIndex ? channels[chfd].handle : -1;
}

int chanSetMode_(int chfd, int mode) {
  if (!hasSocket(chfd)) {
    vnerrno = VNE_BAD_CHANNEL;
    return -1;
  }
  chanData &c = channels[chfd];
  if (mode == CHAN_MODE_NONBLOCK) {
    if (io_nonblock_(c.handle) < 0) {
      vnerrno = VNE_SOCKET;
      return -1;
    }
    // Queues come with nonblocking mode because chanPoll serves a connected TCP channel only when
    // it has both. Going back to blocking mode keeps them.
    if (!ensureQueues(c)) {
      vnerrno = VNE_NO_MEM;
      return -1;
    }
  } else if (io_block_(c.handle) < 0) {
    vnerrno = VNE_SOCKET;
    return -1;
  }
  return 0;
}

void chanInactivate_(int chfd) {
  if (chfd < 0 || chfd >= chanIndex) return;
  chanData &c = channels[chfd];
  // A second call must not save CH_INACTIVE as the previous state, or chanActivate_ could never
  // restore the real one.
  if (c.state == CH_INACTIVE) return;
  c.prestate = c.state;
  c.state = CH_INACTIVE;
}

void chanActivate_(int chfd) {
  if (chfd < 0 || chfd >= chanIndex) return;
  chanData &c = channels[chfd];
  if (c.state == CH_INACTIVE) c.state = c.prestate;
}

namespace {
// The queue operations share their checks: in the table, holding a socket, connected,
// with queues.
chanData *queuedChannel(int chfd) {
  if (!inTable(chfd)) {
    cherrno = CHANE_BAD_INDEX;
    return nullptr;
  }
  if (!hasSocket(chfd) || channels[chfd].state == CH_PRECONN || !channels[chfd].send ||
      !channels[chfd].recv) {
    cherrno = CHANE_NOT_CONNECTED;
    return nullptr;
  }
  return &channels[chfd];
}
} // namespace

int chanEnqueue_(int chfd, Buffer *msg) {
  chanData *c = queuedChannel(chfd);
  if (!c) return -1;
  // From here the queue owns msg: sendStep frees it once written, or chanClose_ with the rest.
  // When -1 is returned it is still the caller's.
  appendBuf(c->send, msg);
  return 0;
}

int chanDequeue_(int chfd, Buffer **buf) {
  chanData *c = queuedChannel(chfd);
  if (!c) return -1;
  if (c->recv->forw == c->recv) {
    cherrno = CHANE_QUEUE_EMPTY;
    return -1;
  }
  // Takes the first buffer without comparing pos and len, so callers go by CHAN_EV_READ, which
  // marks it as complete. The buffer then belongs to the caller.
  Buffer *b = c->recv->forw;
  unlinkBuf(b);
  *buf = b;
  return 0;
}

int chanAllocBuf_(Buffer **buf, int size) {
  if (size < 0) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  Buffer *b = static_cast<Buffer *>(calloc(1, sizeof(Buffer)));
  // One byte is allocated for size 0, so data is never null on success. len stays 0; the caller
  // sets it to the bytes filled in, since sendStep sends up to len, not up to size.
  char *data = static_cast<char *>(calloc(static_cast<size_t>(size ? size : 1), 1));
  if (!b || !data) {
    free(b);
    free(data);
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  b->data = data;
  *buf = b;
  return 0;
}

int chanFreeBuf_(Buffer *buf) {
  // A stashed buffer is left alone here and goes only through chanFreeStashedBuf_. The buffer must
  // be out of any queue, as it is not unlinked first.
  if (buf && !buf->stashed) freeBufAndData(buf);
  return 0;
}

int chanFreeStashedBuf_(Buffer *buf) {
  if (!buf) return -1;
  buf->stashed = 0;
  return chanFreeBuf_(buf);
}

// ---- polling

namespace {

bool transient(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

void except(chanData &c, int why) {
  // Replaces whatever events were set, so a channel that failed while reading is not also reported
  // as readable.
  c.revents = CHAN_EV_EXCEPT;
  c.chanerr = why;
}

// A header was taken from the stream but cannot be used: the stream is out of step, so
// the partial message goes and the peer is cut off. The owner still closes the channel.
void dropConnection(chanData &c, Buffer *b, int why) {
  unlinkBuf(b);
  freeBufAndData(b);
  // Ends the connection but keeps the descriptor open, so the slot cannot be given to another
  // channel before its owner has seen the event.
  shutdown(c.handle, SHUT_RDWR);
  except(c, why);
}

// Completes the header of b: decodes it and grows the buffer to hold the body.
void headerArrived(chanData &c, Buffer *b) {
  VNHeader hdr;
  XDR xdrs;
  xdrmem_create(&xdrs, b->data, VN_HDR_LEN, XDR_DECODE);
  bool ok = xdr_VNHeader(&xdrs, &hdr);
  xdr_destroy(&xdrs);
  if (!ok || hdr.length > recvLimit) {
    dropConnection(c, b, CHANERR_BAD_HEADER);
    return;
  }
  // The message is the bare header: pos already equals len, so receiveStep reports it as complete.
  if (hdr.length == 0) return;
  size_t total = VN_HDR_LEN + static_cast<size_t>(hdr.length);
  // The header stays at the front of the buffer. A body of 100 bytes makes len 116 with pos at 16,
  // and the following reads fill the other 100.
  char *grown = static_cast<char *>(realloc(b->data, total));
  if (!grown) {
    dropConnection(c, b, CHANERR_NO_MEM);
    return;
  }
  b->data = grown;
  b->len = static_cast<int>(total);
}

// One read into the first buffer of the receive queue, never past its message.
void receiveStep(chanData &c) {
  Buffer *b = c.recv->forw;
  if (b == c.recv) {
    b = static_cast<Buffer *>(calloc(1, sizeof(Buffer)));
    if (!b) return except(c, CHANERR_NO_MEM);
    appendBuf(c.recv, b);
  }
  if (!b->data) {
    b->data = static_cast<char *>(calloc(VN_HDR_LEN, 1));
    if (!b->data) return except(c, CHANERR_NO_MEM);
    b->len = VN_HDR_LEN;
    b->pos = 0;
  }
  // A finished message nobody has dequeued is reported again and nothing is read, so a slow owner
  // holds back its peer instead of filling memory.
  if (b->pos == b->len) {
    c.revents = CHAN_EV_READ;
    return;
  }
  // read leaves errno alone at end of stream; clearing it keeps an old EINTR from passing for an
  // interrupted read below.
  errno = 0;
  ssize_t n = read(c.handle, b->data + b->pos, static_cast<size_t>(b->len - b->pos));
  if (n > 0) {
    // True once per message. len is VN_HDR_LEN until the header is decoded, so no read can run
    // past the header into the body.
    bool headerDone = b->pos < VN_HDR_LEN && b->pos + n == VN_HDR_LEN;
    b->pos += static_cast<int>(n);
    if (headerDone) {
      headerArrived(c, b);
      // dropConnection has freed b by now, so it must not be touched again.
      if (c.revents & CHAN_EV_EXCEPT) return;
    }
    if (b->pos == b->len) c.revents |= CHAN_EV_READ;
    return;
  }
  if (n == 0 && errno == EINTR) {
    vnSysLog(LOG_ERR, "doread: Hmm... looks like read(2) has returned EOF when interrupted by a "
                      "signal, please report");
    return;
  }
  if (n < 0 && transient(errno)) return;
  // Reached at end of stream as well as on a real error; both are reported as CHANERR_READ.
  except(c, CHANERR_READ);
}

// One write of what is left of the first buffer of the send queue.
void sendStep(chanData &c) {
  Buffer *b = c.send->forw;
  size_t left = static_cast<size_t>(b->len - b->pos);
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that could end
  // the process. Descriptors that are not sockets refuse send with ENOTSOCK and get a plain write.
  ssize_t n = send(c.handle, b->data + b->pos, left, MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(c.handle, b->data + b->pos, left);
  if (n < 0) {
    if (!transient(errno)) {
      // Added to the events rather than replacing them, so a message completed in the same round
      // is still reported.
      c.revents |= CHAN_EV_EXCEPT;
      c.chanerr = CHANERR_WRITE;
    }
    return;
  }
  // After a partial write b stays first with pos moved on, and the next round continues there: 60
  // of 100 bytes sent leaves 40.
  b->pos += static_cast<int>(n);
  if (b->pos == b->len) {
    unlinkBuf(b);
    freeBufAndData(b);
  }
}

// The nonblocking connect has ended; a pending error means it failed.
void connectEnded(chanData &c, short re) {
  int err = 0;
  socklen_t len = sizeof err;
  if ((re & POLLERR) || getsockopt(c.handle, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0)
    return except(c, CHANERR_READ);
  c.state = CH_CONN;
  if (!ensureQueues(c)) except(c, CHANERR_NO_MEM);
}

bool pollable(const chanData &c) {
  if (c.state == CH_INACTIVE || c.handle < 0) return false;
  // Datagram channels are polled only in the state chanServSocket_ gives them; client ones are
  // received from directly.
  if (c.type == CH_TYPE_UDP) return c.state == CH_WAIT;
  if (c.type == CH_TYPE_TCP) return c.state == CH_PRECONN || (c.send && c.recv);
  return true;
}

bool sendPending(const chanData &c) {
  return c.send && c.send->forw != c.send;
}

} // namespace

int chanPoll(chanData **chans, struct timeval *timeout) {
  if (!channels && chanInit_() < 0) return -1;
  // Made on the first call and kept. With one entry per table slot, nfds cannot outgrow them.
  if (!pollSet) {
    pollfd *set = reserveZeroed<pollfd>(static_cast<size_t>(chanMaxSize));
    int *owner = reserveZeroed<int>(static_cast<size_t>(chanMaxSize));
    if (!set || !owner) {
      if (set) munmap(set, sizeof(pollfd) * static_cast<size_t>(chanMaxSize));
      if (owner) munmap(owner, sizeof(int) * static_cast<size_t>(chanMaxSize));
      vnerrno = VNE_ALLOC;
      return -1;
    }
    pollSet = set;
    pollOwner = owner;
  }

  nfds_t nfds = 0;
  for (int i = 0; i < chanIndex; i++) {
    chanData &c = channels[i];
    // Cleared even for channels that are not polled, so no event from an earlier round survives,
    // including when poll times out or fails.
    c.revents = 0;
    if (!pollable(c)) continue;
    pollfd &p = pollSet[nfds];
    p.fd = c.handle;
    p.revents = 0;
    if (c.state == CH_PRECONN)
      p.events = POLLOUT;
    else
      p.events = static_cast<short>(POLLIN | (sendPending(c) ? POLLOUT : 0));
    pollOwner[nfds++] = i;
  }

  int waitMs = -1;
  // The seconds are capped before multiplying, so the product fits an int: at most 2147483 s, or
  // 2147483000 ms.
  if (timeout) waitMs = static_cast<int>(std::min<long>(timeout->tv_sec, INT_MAX / 1000) * 1000);
  int nready = poll(pollSet, nfds, waitMs);
  if (nready <= 0) {
    *chans = channels;
    return nready;
  }

  for (nfds_t j = 0; j < nfds; j++) {
    int i = pollOwner[j];
    chanData &c = channels[i];
    short re = pollSet[j].revents;
    if (c.handle < 0) continue;
    if (re & POLLHUP) {
      c.revents = CHAN_EV_EXCEPT;
      continue;
    }
    if (re && (logclass & LC_COMM))
      vnSysLog(LOG_DEBUG, "%s: max %d nready %d chan %d j %d revents %d", "chanPoll", chanMaxSize,
               nready, i, static_cast<int>(j), re);
    if (c.state == CH_PRECONN) {
      if (re & (POLLOUT | POLLERR)) connectEnded(c, re);
      c.revents |= CHAN_EV_WRITE;
    } else if (c.send && c.recv) {
      if (re & (POLLIN | POLLERR)) {
        receiveStep(c);
        // A message still incomplete is nothing for the caller to act on, so the channel is taken
        // out of the count. If it was the only one ready, chanPoll returns 0 although data has
        // arrived.
        if (!(c.revents & (CHAN_EV_READ | CHAN_EV_EXCEPT))) nready--;
      }
      if (!(c.revents & CHAN_EV_EXCEPT) && sendPending(c) && (re & POLLOUT)) sendStep(c);
      // Set whether or not poll reported room, so it does not show that the socket itself can take
      // data; sendStep relies on POLLOUT for that.
      c.revents |= CHAN_EV_WRITE;
    } else {
      // Channels without queues, such as listening sockets, get the raw readiness; the owner does
      // the accept or receive itself.
      if (re & POLLIN) c.revents |= CHAN_EV_READ;
      if (re & POLLOUT) c.revents |= CHAN_EV_WRITE;
    }
  }
  *chans = channels;
  return nready;
}
