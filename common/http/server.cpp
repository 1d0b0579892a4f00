// The connection loop. Poller threads, each holding a share of the connections, wait for
// readiness on every connection that has no request in hand: idle and kept-alive
// connections, TLS handshakes, heads still arriving, and connections closing. A worker is
// handed a connection only with a whole request head in its buffer, serves that one request
// with reads and writes that wait only until the deadlines of the request, and hands the
// connection back. Quick requests (plain GET and HEAD without a body, to the paths the server
// is told answer at once) are served by the poller itself, which never waits on the socket
// for them: the rest of a reply the socket did not take is written as it drains.
#include "http/server.h"

#include "http/head.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zel::http {
namespace {

using Clock = std::chrono::steady_clock;

// A closing connection's input is read and dropped this long at most, so that the reply sent
// before the close is not lost to a reset.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr size_t kLingerBytes = size_t{1} << 20;
// Output is gathered up to this size and sent in one call.
constexpr size_t kOutBuffer = 65536;
constexpr size_t kReadChunk = 16384;
// How long a worker waits for the next request of the connection it has just served.
constexpr auto kHotWait = std::chrono::milliseconds(20);

std::string tlsErrorText(const char *what) {
  std::string text = what;
  unsigned long e = ERR_get_error();
  if (e != 0) {
    std::array<char, 256> buf{};
    ERR_error_string_n(e, buf.data(), buf.size());
    text += ": ";
    text += buf.data();
  }
  ERR_clear_error();
  return text;
}

// Waits until the descriptor is ready or the deadline passes; false on the deadline.
bool waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

void addressOf(const sockaddr_storage &addr, std::string &ip, int &port) {
  std::array<char, NI_MAXHOST> host{};
  port = 0;
  if (addr.ss_family == AF_INET) {
    auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, host.data(), host.size());
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host.data(), host.size());
    port = ntohs(in6->sin6_port);
  }
  ip = host.data();
}

template <typename F> void socketAddress(int fd, F get, std::string &ip, int &port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ip.clear();
  port = 0;
  if (get(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) addressOf(addr, ip, port);
}

std::string refusal(int status) {
  char text[160];
  std::snprintf(text, sizeof text,
                "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
                StatusText(status));
  return text;
}

// Runs each job at once in the calling thread: handing a new connection to the poller is
// quick, and must not wait for a worker.
class InlineQueue : public httplib::TaskQueue {
public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

} // namespace

// One connection with the bytes read from it and not yet consumed.
struct Conn {
  // Writing: the poller sends the rest of a reply it served itself.
  enum class State { Handshake, Head, Busy, Writing, Linger };
  int fd = -1;
  SSL *ssl = nullptr;
  State state = State::Head;
  std::string in;
  size_t pos = 0;     // consumed bytes of `in`
  size_t scanned = 0; // bytes of the head in progress looked at for its end
  Clock::time_point start, deadline;
  bool first = true;    // the first request counts from the accept
  bool started = false; // the current request's first byte has come
  bool eof = false;
  bool wantWrite = false;
  bool watched = false;
  bool keepAfter = false; // after the reply being written, whether the connection goes on
  uint32_t events = 0;    // what the poller waits for, when watched
  size_t left = 0;        // requests the connection may still carry
  size_t dropped = 0;
  std::string peer, local;
  int peerPort = 0, localPort = 0;
  std::string out; // the rest of a reply the poller is writing
  size_t outPos = 0;

  size_t pending() const { return in.size() - pos; }
  void compact() {
    if (pos == 0) return;
    in.erase(0, pos);
    scanned = scanned > pos ? scanned - pos : 0;
    pos = 0;
  }
};

// How the body of a dispatched request is framed.
struct Framing {
  size_t headSize = 0;
  bool chunked = false;
  uint64_t length = 0;
  bool closeAfter = false;
  size_t bodyLimit = 0;
  // Served by the poller itself: a plain connection's GET or HEAD without a body, to a path
  // whose handlers neither wait nor block.
  bool quick = false;
};

namespace {

// A connection's bytes for one request, plain or through TLS, with the request's deadlines.
class ConnStream : public httplib::Stream {
public:
  // `out` gathers the reply: the serving thread's own buffer, kept from request to request.
  // A quick request's stream never waits: it has its head in hand and no body, and its reply
  // is gathered whole for the poller to send as the socket takes it.
  ConnStream(Conn &c, const ServerLimits &limits, const Framing &f, std::string &out)
      : c_(c), limits_(limits), headEnd_(c.pos + f.headSize), bodyLeft_(f.length),
        chunked_(f.chunked), bodyLimit_(f.bodyLimit), quick_(f.quick), out_(out) {
    out_.clear();
  }

  bool Broken() const { return broken_; }
  // Body bytes of a length-framed request that the handling left unread.
  uint64_t BodyLeft() const { return bodyLeft_; }
  void MarkHeaderDone() {
    headerDone_ = true;
    headerEnd_ = Clock::now();
  }
  bool Flush() {
    if (out_.empty()) return !broken_;
    bool ok = send(out_.data(), out_.size());
    out_.clear();
    return ok;
  }

  bool is_readable() const override {
    return c_.pending() > 0 || (c_.ssl && SSL_pending(c_.ssl) > 0) ||
           (!quick_ && waitReady(c_.fd, POLLIN, readDeadline()));
  }
  bool is_writable() const override { return !broken_ && Clock::now() < writeDeadline(); }

  ssize_t read(char *ptr, size_t size) override {
    if (broken_) return -1;
    if (c_.pending() == 0) {
      if (quick_) return -1;
      ssize_t n = fill();
      if (n <= 0) return n;
    }
    size_t n = std::min(size, c_.pending());
    if (c_.pos >= headEnd_) {
      if (chunked_) {
        // The chunked body with its framing, which small chunks can double: held to twice
        // the body's bound.
        bodyRead_ += n;
        if (bodyRead_ > 2 * bodyLimit_ + 4096) {
          broken_ = true;
          return -1;
        }
      } else {
        n = static_cast<size_t>(std::min<uint64_t>(n, bodyLeft_));
        if (n == 0) return 0;
        bodyLeft_ -= n;
      }
    } else {
      n = std::min(n, headEnd_ - c_.pos);
    }
    std::copy_n(c_.in.data() + c_.pos, n, ptr);
    c_.pos += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char *ptr, size_t size) override {
    if (broken_) return -1;
    // A reply finished after its deadline is lost, even when the socket would take it.
    if (Clock::now() >= writeDeadline()) {
      broken_ = true;
      return -1;
    }
    if (quick_ || out_.size() + size <= kOutBuffer) {
      out_.append(ptr, size);
      return static_cast<ssize_t>(size);
    }
    if (!c_.ssl && !out_.empty()) {
      bool ok = sendTwo(ptr, size);
      out_.clear();
      return ok ? static_cast<ssize_t>(size) : -1;
    }
    if (!Flush() || !send(ptr, size)) return -1;
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    ip = c_.peer;
    port = c_.peerPort;
  }
  void get_local_ip_and_port(std::string &ip, int &port) const override {
    ip = c_.local;
    port = c_.localPort;
  }
  socket_t socket() const override { return c_.fd; }

private:
  Clock::time_point readDeadline() const { return c_.start + limits_.readTimeout; }
  Clock::time_point writeDeadline() const {
    return (headerDone_ ? headerEnd_ : c_.start) + limits_.writeTimeout;
  }

  ssize_t fill() {
    // Output still gathered goes first: the peer may wait for it (100 Continue) to go on.
    if (!Flush()) return -1;
    auto deadline = readDeadline();
    // Called with everything consumed, the head included: the head now ends before the buffer.
    c_.compact();
    headEnd_ = 0;
    // Bytes that arrive after the deadline are not read, however fast they come then.
    if (Clock::now() >= deadline) return -1;
    char buf[kReadChunk];
    for (;;) {
      if (c_.ssl) {
        int n = SSL_read(c_.ssl, buf, sizeof buf);
        if (n > 0) {
          c_.in.append(buf, static_cast<size_t>(n));
          return n;
        }
        int e = SSL_get_error(c_.ssl, n);
        ERR_clear_error();
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        short ev = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (ev == 0 || !waitReady(c_.fd, ev, deadline)) return -1;
        continue;
      }
      ssize_t n = ::recv(c_.fd, buf, sizeof buf, 0);
      if (n >= 0) {
        c_.in.append(buf, static_cast<size_t>(n));
        if (n == 0) c_.eof = true;
        return n;
      }
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitReady(c_.fd, POLLIN, deadline))
        return -1;
    }
  }

  // Sends all of the bytes before the write deadline.
  bool send(const char *ptr, size_t size) {
    auto deadline = writeDeadline();
    while (size > 0) {
      if (c_.ssl) {
        int n = SSL_write(c_.ssl, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (n > 0) {
          ptr += n;
          size -= static_cast<size_t>(n);
          continue;
        }
        int e = SSL_get_error(c_.ssl, n);
        short ev = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        ERR_clear_error();
        if (ev == 0 || !waitReady(c_.fd, ev, deadline)) return fail();
        continue;
      }
      ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) {
        ptr += n;
        size -= static_cast<size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitReady(c_.fd, POLLOUT, deadline))
        return fail();
    }
    return true;
  }

  // The gathered output and more bytes in one call where the socket takes them.
  bool sendTwo(const char *ptr, size_t size) {
    iovec iov[2] = {{out_.data(), out_.size()}, {const_cast<char *>(ptr), size}};
    ssize_t n;
    do {
      n = ::writev(c_.fd, iov, 2);
    } while (n < 0 && errno == EINTR);
    size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
    if (sent < out_.size()) {
      if (!send(out_.data() + sent, out_.size() - sent)) return false;
      return send(ptr, size);
    }
    sent -= out_.size();
    return send(ptr + sent, size - sent);
  }

  bool fail() {
    broken_ = true;
    return false;
  }

  Conn &c_;
  const ServerLimits &limits_;
  size_t headEnd_;
  uint64_t bodyLeft_;
  bool chunked_;
  size_t bodyLimit_;
  size_t bodyRead_ = 0;
  bool quick_;
  std::string &out_;
  Clock::time_point headerEnd_ = Clock::now();
  bool headerDone_ = false, broken_ = false;
};

} // namespace

// The connections are shared among poller threads, each with its own epoll; the bounds on
// open connections hold across all of them.
struct DeadlineServer::Loop {
  struct Poller;

  // Defined after Poller: the table of pollers needs the whole type.
  Loop(DeadlineServer &server, const ServerLimits &limits);
  ~Loop();

  void Start();
  void Stop();
  // In the accepting thread: the connections go to the pollers in turn.
  void Accepted(int fd);
  size_t Open() const { return open_.load(); }

  // Counts a new connection from `peer`; false when it would pass a bound.
  bool Admit(const std::string &peer) {
    std::lock_guard lock(countMu_);
    size_t &fromPeer = perAddress_[peer];
    if (open_ >= maxConns_ || fromPeer >= limits_.maxConnectionsPerAddress) {
      if (fromPeer == 0) perAddress_.erase(peer);
      return false;
    }
    ++fromPeer;
    ++open_;
    return true;
  }
  void Forget(const std::string &peer) {
    std::lock_guard lock(countMu_);
    if (auto it = perAddress_.find(peer); it != perAddress_.end() && --it->second == 0)
      perAddress_.erase(it);
    --open_;
  }

  static constexpr size_t kMaxPollers = 16;
  DeadlineServer &server_;
  const ServerLimits &limits_;
  ElasticPool pool_;
  size_t maxConns_ = 0;
  std::mutex mu_;
  bool running_ = false;
  std::atomic<bool> stopping_{false};
  std::vector<std::unique_ptr<Poller>> pollers_;
  std::atomic<size_t> next_{0};
  std::mutex countMu_;
  std::unordered_map<std::string, size_t> perAddress_;
  std::atomic<size_t> open_{0};
};

// One poller thread and the connections it holds. It serves quick requests itself and hands
// the others to the workers, which give the connection back when done.
struct DeadlineServer::Loop::Poller {
  explicit Poller(Loop &loop)
      : loop_(loop), server_(loop.server_), limits_(loop.limits_), pool_(loop.pool_) {}

  void Start() {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev);
    std::lock_guard lock(mu_);
    started_ = true;
    thread_ = std::thread([this] { run(); });
  }

  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // After the thread and the workers have ended.
  void Release() {
    std::lock_guard lock(mu_);
    for (auto &[fd, accepted] : incoming_) ::close(fd);
    incoming_.clear();
    ::close(ep_);
    ::close(wake_);
    ep_ = wake_ = -1;
    started_ = false;
  }

  void Accepted(int fd) {
    {
      std::lock_guard lock(mu_);
      if (!started_ || loop_.stopping_) {
        ::close(fd);
        return;
      }
      incoming_.emplace_back(fd, Clock::now());
    }
    signal();
  }

  void signal() {
    uint64_t one = 1;
    ssize_t r = ::write(wake_, &one, sizeof one);
    (void)r;
  }

  void run() {
    std::vector<epoll_event> events(512);
    for (;;) {
      int timeout = nextTimeout();
      int n = ::epoll_wait(ep_, events.data(), static_cast<int>(events.size()), timeout);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        if (!events[i].data.ptr) {
          uint64_t count;
          while (::read(wake_, &count, sizeof count) > 0) {
          }
          continue;
        }
        auto *c = static_cast<Conn *>(events[i].data.ptr);
        if (conns_.count(c) && c->state != Conn::State::Busy) ready(*c, events[i].events);
      }
      takeQueues();
      sweep();
      if (stoppingNow()) {
        for (Conn *c : std::vector<Conn *>(conns_.begin(), conns_.end()))
          if (c->state != Conn::State::Busy) close(*c);
        if (busy_ == 0) break;
      }
    }
    for (Conn *c : std::vector<Conn *>(conns_.begin(), conns_.end())) close(*c);
  }

  bool stoppingNow() const { return loop_.stopping_; }

  int nextTimeout() {
    auto now = Clock::now();
    if (nextSweep_ <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextSweep_ - now).count());
  }

  // Ends the connections past their deadline, and finds the next deadline to wake for.
  void sweep() {
    auto now = Clock::now();
    if (now < nextSweep_) return;
    auto next = now + std::chrono::seconds(1);
    std::vector<Conn *> late;
    for (Conn *c : conns_) {
      if (c->state == Conn::State::Busy) continue;
      if (c->deadline <= now)
        late.push_back(c);
      else
        next = std::min(next, c->deadline);
    }
    for (Conn *c : late) close(*c);
    nextSweep_ = std::max(next, now + std::chrono::milliseconds(5));
  }

  void takeQueues() {
    std::vector<std::pair<int, Clock::time_point>> incoming;
    std::vector<std::pair<Conn *, bool>> back;
    {
      std::lock_guard lock(mu_);
      incoming.swap(incoming_);
      back.swap(back_);
    }
    for (auto &[fd, accepted] : incoming) admit(fd, accepted);
    for (auto &[c, keep] : back) {
      --busy_;
      returned(*c, keep);
    }
  }

  void admit(int fd, Clock::time_point accepted) {
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    socketAddress(fd, ::getpeername, c->peer, c->peerPort);
    socketAddress(fd, ::getsockname, c->local, c->localPort);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (!loop_.Admit(c->peer)) {
      // A TLS client would not read a plain reply: it only sees the close.
      if (!server_.tls_) {
        std::string text = refusal(503);
        ssize_t r = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)r;
      }
      ::close(fd);
      return;
    }
    c->start = accepted;
    c->deadline = accepted + limits_.headerTimeout;
    nextSweep_ = std::min(nextSweep_, c->deadline);
    c->left = std::max<size_t>(limits_.keepAliveMaxCount, 1);
    Conn *conn = c.release();
    conns_.insert(conn);
    if (server_.tls_) {
      conn->ssl = SSL_new(server_.tls_);
      if (!conn->ssl) return close(*conn);
      SSL_set_fd(conn->ssl, fd);
      conn->state = Conn::State::Handshake;
    }
    watch(*conn);
    if (conn->state == Conn::State::Handshake) ready(*conn, EPOLLIN);
  }

  void watch(Conn &c) {
    uint32_t events = c.wantWrite ? EPOLLOUT : EPOLLIN;
    if (c.watched && c.events == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = &c;
    ::epoll_ctl(ep_, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev);
    c.watched = true;
    c.events = events;
  }

  void unwatch(Conn &c) {
    if (c.watched) ::epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
    c.watched = false;
  }

  void close(Conn &c) {
    unwatch(c);
    if (c.ssl) SSL_free(c.ssl);
    ::close(c.fd);
    loop_.Forget(c.peer);
    conns_.erase(&c);
    delete &c;
  }

  // Sends a refusal (best effort) and lingers.
  void refuse(Conn &c, int status) {
    std::string text = refusal(status);
    if (c.ssl) {
      int r = SSL_write(c.ssl, text.data(), static_cast<int>(text.size()));
      (void)r;
      ERR_clear_error();
    } else {
      ssize_t r = ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)r;
    }
    linger(c);
  }

  // Closes the sending side and drops what still comes for a moment, then closes.
  void linger(Conn &c) {
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      ERR_clear_error();
    }
    ::shutdown(c.fd, SHUT_WR);
    if (c.eof) return close(c);
    c.state = Conn::State::Linger;
    c.wantWrite = false;
    c.in.clear();
    c.pos = 0;
    c.deadline = Clock::now() + kLinger;
    nextSweep_ = std::min(nextSweep_, c.deadline);
    watch(c);
  }

  // A kept connection waits for its next request; true when its first bytes are there.
  bool rearm(Conn &c) {
    c.state = Conn::State::Head;
    c.first = false;
    c.scanned = 0;
    c.compact();
    if (c.in.capacity() > 4 * kReadChunk) c.in.shrink_to_fit();
    c.started = c.pending() > 0;
    c.start = Clock::now();
    c.deadline = c.start + (c.started ? limits_.headerTimeout : limits_.idleTimeout);
    nextSweep_ = std::min(nextSweep_, c.deadline);
    c.wantWrite = false;
    watch(c);
    return c.started;
  }

  void returned(Conn &c, bool keep) {
    if (!keep || stoppingNow()) return linger(c);
    if (rearm(c) || (c.ssl && SSL_pending(c.ssl) > 0)) ready(c, EPOLLIN);
  }

  void ready(Conn &c, uint32_t events) {
    if (c.state == Conn::State::Handshake) {
      int r = SSL_accept(c.ssl);
      if (r != 1) {
        int e = SSL_get_error(c.ssl, r);
        ERR_clear_error();
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return close(c);
        bool wantWrite = e == SSL_ERROR_WANT_WRITE;
        if (wantWrite != c.wantWrite) {
          c.wantWrite = wantWrite;
          watch(c);
        }
        return;
      }
      c.state = Conn::State::Head;
      if (c.wantWrite) {
        c.wantWrite = false;
        watch(c);
      }
    }
    if (c.state == Conn::State::Linger) return drain(c);
    if (c.state == Conn::State::Writing) return writeMore(c);
    (void)events;
    if (!readSome(c)) return close(c);
    dispatch(c);
  }

  void drain(Conn &c) {
    char buf[kReadChunk];
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        c.dropped += static_cast<size_t>(n);
        if (c.dropped > kLingerBytes) return close(c);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      return close(c);
    }
  }

  // Reads what has come, up to a little past the largest head; false when the connection
  // failed or ended with nothing left to serve.
  bool readSome(Conn &c) {
    size_t before = c.pending();
    while (!c.eof && c.pending() <= limits_.maxHeaderBytes + kReadChunk) {
      if (!c.ssl) {
        // Into a buffer of its own: a head is far shorter than the chunk, which would
        // otherwise be cleared in the connection's buffer at every read.
        char buf[kReadChunk];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
          c.in.append(buf, static_cast<size_t>(n));
          if (static_cast<size_t>(n) < kReadChunk) break;
          continue;
        }
        if (n == 0) {
          c.eof = true;
          break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return false;
      }
      size_t had = c.in.size();
      c.in.resize(had + kReadChunk);
      {
        int n = SSL_read(c.ssl, c.in.data() + had, static_cast<int>(kReadChunk));
        if (n > 0) {
          c.in.resize(had + static_cast<size_t>(n));
          continue;
        }
        c.in.resize(had);
        int e = SSL_get_error(c.ssl, n);
        ERR_clear_error();
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          bool wantWrite = e == SSL_ERROR_WANT_WRITE;
          if (wantWrite != c.wantWrite) {
            c.wantWrite = wantWrite;
            watch(c);
          }
          break;
        }
        if (e != SSL_ERROR_ZERO_RETURN) return false;
        c.eof = true;
        break;
      }
    }
    if (c.pending() > before && !c.started) {
      c.started = true;
      if (!c.first) {
        c.start = Clock::now();
        c.deadline = c.start + limits_.headerTimeout;
        nextSweep_ = std::min(nextSweep_, c.deadline);
      }
    }
    return !(c.eof && c.pending() == 0);
  }

  // What to do with a connection's bytes: serve its request (the framing filled in and the
  // head made ready for the handling), wait for more, close it, or refuse it with a status.
  static constexpr int kServe = 0, kWait = -1, kClose = -2;
  int prepare(Conn &c, Framing &f) const {
    if (c.pending() == 0) return kWait;
    // A head complete only after its deadline is not served, even before the sweep sees it.
    if (Clock::now() >= c.deadline) return kClose;
    // The head is scanned once its end may be there: a client sending it a byte at a time
    // must not make the poller go over it again and again.
    std::string_view bytes(c.in.data() + c.pos, c.pending());
    size_t from = c.scanned > 2 ? c.scanned - 2 : 0;
    bool mayEnd = false;
    for (size_t i = bytes.find('\n', from); i != std::string_view::npos;
         i = bytes.find('\n', i + 1)) {
      if ((i + 1 < bytes.size() && bytes[i + 1] == '\n') || bytes.substr(i + 1, 2) == "\r\n" ||
          (i == 1 && bytes[0] == '\r') || i == 0) {
        mayEnd = true;
        break;
      }
    }
    c.scanned = bytes.size();
    RequestHead head;
    if (mayEnd || bytes.size() > limits_.maxHeaderBytes)
      head = ScanHead(bytes, limits_.maxHeaderBytes);
    if (head.state == RequestHead::State::Incomplete) {
      if (bytes.size() > limits_.maxHeaderBytes) return 431;
      return c.eof ? kClose : kWait;
    }
    if (head.state == RequestHead::State::Bad) return head.status;

    f = Framing{};
    f.headSize = head.size;
    f.chunked = head.chunked;
    f.length = head.contentLength.value_or(0);
    std::string_view path = head.target.substr(0, head.target.find('?'));
    f.bodyLimit = limits_.BodyLimit(path);
    if (f.length > f.bodyLimit) return 413;
    bool takesBody = MethodTakesBody(head.method);
    // A body the handling will not read, a chunked one whose end only the handling sees, and
    // the last request of a connection end it.
    f.closeAfter = c.left <= 1 || f.chunked || (f.length > 0 && !takesBody) || c.eof ||
                   stoppingNow() ||
                   (head.http10 && !keepAlive10(bytes.substr(head.lead, head.size)));
    f.quick = !c.ssl && !f.chunked && f.length == 0 &&
              (head.method == "GET" || head.method == "HEAD") && quickPath(path);
    c.pos += head.lead;
    c.scanned = 0;
    if (takesBody && !head.contentLength && !head.chunked) {
      // Without a length or chunked coding a request's body is empty: said so for the handling,
      // which would otherwise read until the client closes.
      static constexpr std::string_view zero = "Content-Length: 0\r\n";
      c.in.insert(c.pos + head.size - 2, zero);
      f.headSize += zero.size();
    }
    return kServe;
  }

  bool quickPath(std::string_view path) const {
    for (const auto &prefix : limits_.quickPaths)
      if (path.starts_with(prefix)) return true;
    return false;
  }

  // Serves the connection's requests that are whole and sound: quick ones here, one after
  // the other, the first of the others in a worker.
  void dispatch(Conn &c) {
    for (;;) {
      Framing f;
      int verdict = prepare(c, f);
      if (verdict == kWait) return;
      if (verdict == kClose) return close(c);
      if (verdict > 0) return refuse(c, verdict);
      if (f.quick) {
        if (!serveHere(c, f)) return;
        continue;
      }
      unwatch(c);
      c.state = Conn::State::Busy;
      ++busy_;
      Conn *conn = &c;
      pool_.enqueue([this, conn, f] { serve(*conn, f); });
      return;
    }
  }

  // A quick request served on the poller. Its reply goes out as far as the socket takes it
  // now; the rest is written as the socket drains, within the write deadline. True when the
  // connection has the bytes of its next request in hand.
  bool serveHere(Conn &c, const Framing &f) {
    bool keep = false;
    {
      ConnStream strm(c, limits_, f, out_);
      bool closed = false;
      bool served = server_.process_request(strm, f.closeAfter, closed,
                                            [&](httplib::Request &) { strm.MarkHeaderDone(); });
      --c.left;
      keep = served && !closed && !f.closeAfter && !strm.Broken() && !c.eof && c.left > 0 &&
             !stoppingNow();
    }
    size_t sent = 0;
    bool ok = sendSome(c, out_.data(), out_.size(), sent);
    if (ok && sent < out_.size()) {
      c.out.assign(out_, sent);
      c.outPos = 0;
      c.keepAfter = keep;
      c.state = Conn::State::Writing;
      c.deadline = Clock::now() + limits_.writeTimeout;
      nextSweep_ = std::min(nextSweep_, c.deadline);
      c.wantWrite = true;
      watch(c);
    }
    bool whole = ok && sent == out_.size();
    out_.clear();
    if (out_.capacity() > 4 * kOutBuffer) out_.shrink_to_fit();
    if (!ok) {
      close(c);
      return false;
    }
    return whole && next(c, keep);
  }

  // The rest of a reply the poller served, as far as the socket takes it.
  void writeMore(Conn &c) {
    size_t sent = 0;
    if (!sendSome(c, c.out.data() + c.outPos, c.out.size() - c.outPos, sent)) return close(c);
    c.outPos += sent;
    if (c.outPos < c.out.size()) return;
    std::string().swap(c.out);
    c.outPos = 0;
    if (next(c, c.keepAfter)) dispatch(c);
  }

  // Sends what the socket takes at once; false when the connection failed.
  static bool sendSome(Conn &c, const char *ptr, size_t size, size_t &sent) {
    sent = 0;
    while (sent < size) {
      ssize_t n = ::send(c.fd, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
  }

  // After a reply the poller served: the connection waits for its next request, or ends.
  // True when the next request's first bytes are already there.
  bool next(Conn &c, bool keep) {
    if (!keep || stoppingNow()) {
      linger(c);
      return false;
    }
    return rearm(c);
  }

  static bool keepAlive10(std::string_view head) {
    for (size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1)) {
      std::string_view line = head.substr(at + 1, head.find('\r', at + 1) - at - 1);
      if (line.size() >= 11 && strncasecmp(line.data(), "connection:", 11) == 0) {
        std::string_view v = line.substr(11);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        return v.size() >= 10 && strncasecmp(v.data(), "keep-alive", 10) == 0;
      }
    }
    return false;
  }

  // In a worker: the request, and the next ones of the connection that follow at once; then
  // the connection goes back to the poller.
  void serve(Conn &c, Framing f) {
    for (;;) {
      bool keep = serveOne(c, f);
      if (!keep) return giveBack(c, false);
      c.first = false;
      c.scanned = 0;
      c.compact();
      if (c.pending() == 0 && !(c.ssl && SSL_pending(c.ssl) > 0)) {
        // A client going on at once keeps its worker: handing the connection over costs more
        // than this short wait.
        if (!waitReady(c.fd, POLLIN, Clock::now() + kHotWait)) return giveBack(c, true);
        if (!readNow(c)) return giveBack(c, false);
      }
      c.started = true;
      c.start = Clock::now();
      c.deadline = c.start + limits_.headerTimeout;
      // Anything but a request ready to serve is the poller's to wait for or refuse.
      if (prepare(c, f) != kServe) return giveBack(c, true);
    }
  }

  // One read of what is there; false when the connection failed or ended with nothing.
  static bool readNow(Conn &c) {
    size_t had = c.in.size();
    c.in.resize(had + kReadChunk);
    ssize_t n;
    if (c.ssl) {
      int r = SSL_read(c.ssl, c.in.data() + had, static_cast<int>(kReadChunk));
      if (r <= 0) {
        int e = SSL_get_error(c.ssl, r);
        ERR_clear_error();
        c.in.resize(had);
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
      }
      n = r;
    } else {
      do {
        n = ::recv(c.fd, c.in.data() + had, kReadChunk, 0);
      } while (n < 0 && errno == EINTR);
    }
    c.in.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n == 0) c.eof = true;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    return c.pending() > 0;
  }

  bool serveOne(Conn &c, const Framing &f) {
    thread_local std::string out;
    ConnStream strm(c, limits_, f, out);
    bool closed = false;
    bool served = server_.process_request(strm, f.closeAfter, closed,
                                          [&](httplib::Request &) { strm.MarkHeaderDone(); });
    bool flushed = strm.Flush();
    --c.left;
    return served && flushed && !closed && !f.closeAfter && !strm.Broken() &&
           strm.BodyLeft() == 0 && !c.eof && c.left > 0 && !stoppingNow();
  }

  void giveBack(Conn &c, bool keep) {
    {
      std::lock_guard lock(mu_);
      back_.emplace_back(&c, keep);
    }
    signal();
  }

  Loop &loop_;
  DeadlineServer &server_;
  const ServerLimits &limits_;
  ElasticPool &pool_;
  int ep_ = -1, wake_ = -1;
  std::thread thread_;
  std::mutex mu_;
  bool started_ = false;
  std::vector<std::pair<int, Clock::time_point>> incoming_;
  std::vector<std::pair<Conn *, bool>> back_;
  // The poller thread's own.
  std::unordered_set<Conn *> conns_;
  size_t busy_ = 0;
  Clock::time_point nextSweep_ = Clock::now();
  std::string out_; // the reply being made by the poller
};

DeadlineServer::Loop::Loop(DeadlineServer &server, const ServerLimits &limits)
    : server_(server), limits_(limits), pool_(limits.maxWorkers) {
  maxConns_ = limits.maxConnections;
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY) {
    // Room for the listening socket, log files, the store and the commands' pipes.
    size_t room = nofile.rlim_cur > 128 ? nofile.rlim_cur - 128 : nofile.rlim_cur / 2;
    maxConns_ = std::min(maxConns_, room);
  }
  size_t n = limits.pollers;
  if (n == 0) n = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxPollers);
  for (size_t i = 0; i < n; ++i) pollers_.push_back(std::make_unique<Poller>(*this));
}

DeadlineServer::Loop::~Loop() {
  Stop();
}

void DeadlineServer::Loop::Start() {
  std::lock_guard lock(mu_);
  if (running_) return;
  stopping_ = false;
  for (auto &p : pollers_) p->Start();
  running_ = true;
}

void DeadlineServer::Loop::Stop() {
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    stopping_ = true;
  }
  for (auto &p : pollers_) p->signal();
  for (auto &p : pollers_) p->Join();
  pool_.shutdown();
  std::lock_guard lock(mu_);
  for (auto &p : pollers_) p->Release();
  running_ = false;
}

void DeadlineServer::Loop::Accepted(int fd) {
  pollers_[next_.fetch_add(1, std::memory_order_relaxed) % pollers_.size()]->Accepted(fd);
}

size_t ServerLimits::BodyLimit(std::string_view path) const {
  for (const auto &bound : bodyLimits)
    if (bound.path == path) return bound.bytes;
  return maxBodyBytes;
}

ElasticPool::ElasticPool(size_t maxWorkers) : max_(std::max<size_t>(maxWorkers, 1)) {}

ElasticPool::~ElasticPool() {
  shutdown();
}

void ElasticPool::enqueue(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(fn));
  if (idle_ < jobs_.size() && workers_ < max_) {
    ++workers_;
    std::thread([this] { work(); }).detach();
  } else {
    cv_.notify_one();
  }
}

void ElasticPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    bool woke = cv_.wait_for(lock, std::chrono::seconds(30),
                             [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty() && (stopping_ || !woke)) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  if (--workers_ == 0) done_.notify_all();
}

void ElasticPool::shutdown() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  done_.wait(lock, [this] { return workers_ == 0; });
  stopping_ = false;
}

DeadlineServer::DeadlineServer(ServerLimits limits) : limits_(std::move(limits)) {
  set_tcp_nodelay(true);
  // Address reuse for a restart while old connections linger, but not the framework's port
  // sharing: another process of the same user could otherwise bind the daemon's port beside
  // it and take a share of its connections.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Bodies are bounded by the loop, per route where `bodyLimit` says so.
  set_payload_max_length(static_cast<size_t>(-1));
  // The keep-alive the replies advertise is the one the loop keeps.
  auto idle = std::chrono::ceil<std::chrono::seconds>(limits_.idleTimeout).count();
  set_keep_alive_timeout(static_cast<time_t>(std::max<long long>(idle, 1)));
  set_keep_alive_max_count(std::max<size_t>(limits_.keepAliveMaxCount, 1));
  new_task_queue = [] { return new InlineQueue; };
  loop_ = std::make_unique<Loop>(*this, limits_);
}

DeadlineServer::~DeadlineServer() {
  loop_.reset();
  if (tls_) SSL_CTX_free(tls_);
}

std::expected<void, std::string> DeadlineServer::UseTls(const std::string &certFile,
                                                        const std::string &keyFile) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return std::unexpected(tlsErrorText("tls"));
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
    SSL_CTX_free(ctx);
    return std::unexpected(tlsErrorText(("open " + certFile).c_str()));
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    return std::unexpected(tlsErrorText(("open " + keyFile).c_str()));
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (tls_) SSL_CTX_free(tls_);
  tls_ = ctx;
  return {};
}

// The framework listens with a queue of five: a burst of connections would then wait for the
// client's SYN retransmission, a second or more.
bool DeadlineServer::Bind(const std::string &host, int port) {
  if (!bind_to_port(host, port)) return false;
  return ::listen(svr_sock_, SOMAXCONN) == 0;
}

int DeadlineServer::BindAny(const std::string &host) {
  int port = bind_to_any_port(host);
  if (port <= 0 || ::listen(svr_sock_, SOMAXCONN) != 0) return 0;
  return port;
}

bool DeadlineServer::listen_after_bind() {
  loop_->Start();
  bool ok = httplib::Server::listen_after_bind();
  loop_->Stop();
  return ok;
}

bool DeadlineServer::listen(const std::string &host, int port, int socketFlags) {
  (void)socketFlags;
  return Bind(host, port) && listen_after_bind();
}

void DeadlineServer::stop() {
  httplib::Server::stop();
}

size_t DeadlineServer::OpenConnections() const {
  return loop_->Open();
}

bool DeadlineServer::process_and_close_socket(socket_t sock) {
  loop_->Accepted(sock);
  return true;
}

} // namespace zel::http
