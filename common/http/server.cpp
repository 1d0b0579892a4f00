// The connection loop: one stream per connection whose reads and writes wait only until the
// deadlines of the request in progress, so that a client trickling bytes is cut off in time.
#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <thread>

namespace zel::http {
namespace {

using Clock = std::chrono::steady_clock;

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

// A connection's bytes, plain or through TLS, with the current request's deadlines.
class ConnStream : public httplib::Stream {
public:
  ConnStream(int fd, SSL *ssl, const ServerLimits &limits) : fd_(fd), ssl_(ssl), limits_(limits) {}

  // Waits until `deadline` for the first byte of the next request. The request's clock starts
  // at `began` when given (the first request of a connection counts from the accept), else at
  // that byte.
  bool WaitForRequest(Clock::time_point deadline, std::optional<Clock::time_point> began,
                      const std::function<bool()> &running) {
    while (pos_ == len_ && !(ssl_ && SSL_pending(ssl_) > 0)) {
      if (!running()) return false;
      auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(200));
      if (waitReady(fd_, POLLIN, slice)) break;
      if (Clock::now() >= deadline) return false;
    }
    start_ = began.value_or(Clock::now());
    headerDone_ = false;
    headerBytes_ = 0;
    return true;
  }
  bool Broken() const { return broken_; }
  void MarkHeaderDone() {
    headerDone_ = true;
    headerEnd_ = Clock::now();
  }

  bool is_readable() const override {
    return pos_ < len_ || (ssl_ && SSL_pending(ssl_) > 0) || waitReady(fd_, POLLIN, readDeadline());
  }
  bool is_writable() const override { return waitReady(fd_, POLLOUT, writeDeadline()); }

  ssize_t read(char *ptr, size_t size) override {
    if (broken_) return -1;
    if (pos_ == len_) {
      ssize_t n = fill();
      if (n <= 0) return n;
    }
    size_t n = std::min(size, len_ - pos_);
    if (!headerDone_) {
      headerBytes_ += n;
      if (headerBytes_ > limits_.maxHeaderBytes) {
        // The rest of such a header must never be read as a request of its own.
        broken_ = true;
        return -1;
      }
    }
    std::copy_n(buf_.data() + pos_, n, ptr);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char *ptr, size_t size) override {
    auto deadline = writeDeadline();
    // A reply finished after its deadline is lost, even when the socket would take it.
    if (Clock::now() >= deadline) return -1;
    for (;;) {
      if (ssl_) {
        int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (n > 0) return n;
        int e = SSL_get_error(ssl_, n);
        short ev = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        ERR_clear_error();
        if (ev == 0 || !waitReady(fd_, ev, deadline)) return -1;
        continue;
      }
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitReady(fd_, POLLOUT, deadline))
        return -1;
    }
  }

  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string &ip, int &port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

private:
  Clock::time_point readDeadline() const {
    return start_ + (headerDone_ ? limits_.readTimeout : limits_.headerTimeout);
  }
  Clock::time_point writeDeadline() const {
    return (headerDone_ ? headerEnd_ : start_) + limits_.writeTimeout;
  }

  ssize_t fill() {
    auto deadline = readDeadline();
    pos_ = len_ = 0;
    // Bytes that arrive after the deadline are not read, however fast they come then.
    if (Clock::now() >= deadline) return -1;
    for (;;) {
      if (ssl_) {
        int n = SSL_read(ssl_, buf_.data(), static_cast<int>(buf_.size()));
        if (n > 0) {
          len_ = static_cast<size_t>(n);
          return n;
        }
        int e = SSL_get_error(ssl_, n);
        ERR_clear_error();
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        short ev = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (ev == 0 || !waitReady(fd_, ev, deadline)) return -1;
        continue;
      }
      ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (n >= 0) {
        len_ = static_cast<size_t>(n);
        return n;
      }
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitReady(fd_, POLLIN, deadline)) return -1;
    }
  }

  template <typename F> void address(F get, std::string &ip, int &port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = 0;
    if (get(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return;
    std::array<char, NI_MAXHOST> host{};
    if (addr.ss_family == AF_INET) {
      auto *in = reinterpret_cast<sockaddr_in *>(&addr);
      ::inet_ntop(AF_INET, &in->sin_addr, host.data(), host.size());
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto *in6 = reinterpret_cast<sockaddr_in6 *>(&addr);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, host.data(), host.size());
      port = ntohs(in6->sin6_port);
    }
    ip = host.data();
  }

  int fd_;
  SSL *ssl_;
  const ServerLimits &limits_;
  std::array<char, 16384> buf_{};
  size_t pos_ = 0, len_ = 0;
  Clock::time_point start_ = Clock::now(), headerEnd_ = Clock::now();
  bool headerDone_ = false, broken_ = false;
  size_t headerBytes_ = 0;
};

// The TLS handshake counts against the header deadline of the first request.
SSL *acceptTls(SSL_CTX *ctx, int fd, Clock::time_point deadline) {
  SSL *ssl = SSL_new(ctx);
  if (!ssl) return nullptr;
  SSL_set_fd(ssl, fd);
  for (;;) {
    int r = SSL_accept(ssl);
    if (r == 1) return ssl;
    int e = SSL_get_error(ssl, r);
    ERR_clear_error();
    short ev = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (ev == 0 || !waitReady(fd, ev, deadline)) {
      SSL_free(ssl);
      return nullptr;
    }
  }
}

} // namespace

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
}

DeadlineServer::DeadlineServer(ServerLimits limits) : limits_(limits) {
  set_tcp_nodelay(true);
  set_payload_max_length(static_cast<size_t>(-1));
  new_task_queue = [max = limits_.maxWorkers] { return new ElasticPool(max); };
}

DeadlineServer::~DeadlineServer() {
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

bool DeadlineServer::process_and_close_socket(socket_t sock) {
  const auto accepted = Clock::now();
  int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
  SSL *ssl = nullptr;
  bool ok = true;
  if (tls_) {
    ssl = acceptTls(tls_, sock, accepted + limits_.headerTimeout);
    ok = ssl != nullptr;
  }
  if (ok) {
    ConnStream strm(sock, ssl, limits_);
    auto running = [this] { return is_running(); };
    // The first request's header is due within the header limit of the accept (the TLS
    // handshake included); later ones may be preceded by the idle limit.
    bool first = true;
    for (size_t left = limits_.keepAliveMaxCount; left > 0; --left) {
      bool waited =
          first ? strm.WaitForRequest(accepted + limits_.headerTimeout, accepted, running)
                : strm.WaitForRequest(Clock::now() + limits_.idleTimeout, std::nullopt, running);
      if (!waited) break;
      first = false;
      bool closed = false;
      bool served = process_request(strm, left == 1, closed,
                                    [&](httplib::Request &) { strm.MarkHeaderDone(); });
      if (!served || closed || strm.Broken()) break;
    }
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

} // namespace zel::http
