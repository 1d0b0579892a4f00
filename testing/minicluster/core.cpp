// The minicluster's core and its main: header framing, sockets, faults, timers, the
// control commands (on standard input, or on a Unix socket in the foreground mode), the
// configuration directory and the poll loop that drives every registered role.
#include "core.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace mc {

namespace {

// Set by the signal handler and by "quit", and read through Core::stopping(). The type is one that
// a handler may write while the main code reads it.
volatile sig_atomic_t stopFlag = 0;

const char *usageText =
    "usage: minicluster --fixture FILE --confdir DIR [--foreground]\n"
    "       minicluster --confdir DIR --send LINE\n"
    "Writes DIR/vn.conf and DIR/hosts, prints \"ready port=N\" and serves. It takes command\n"
    "lines on standard input and stops when that ends or on a \"quit\" line; with\n"
    "--foreground it ignores standard input, takes command lines on the Unix socket\n"
    "DIR/control and runs until SIGTERM, SIGINT or \"quit\". --send runs one command line\n"
    "through that socket and prints its answer. Every command line is answered by output\n"
    "lines and a line holding only \".\".\n"
    "commands:\n"
    "  master HOST|none             the master changes (none: no daemon knows one)\n"
    "  believe HOST MASTER|none|default   the master that HOST's daemon announces\n"
    "  fault HOST|* CODE|* KIND [ARG...] [xN|x*] [udp|tcp]\n"
    "      KIND: drop; delay MS; stale [only]; wrongaddr [only]; code N; raw CODE HEX;\n"
    "      drip MS (one byte every MS ms); cut N [close] (the first N bytes, then keep\n"
    "      the connection open or close it); reset N (the first N bytes, then a reset);\n"
    "      announce LEN (the header announces LEN body bytes); stalestream MS (a\n"
    "      reply for another request every MS ms, never the answer)\n"
    "      applies to the next N matching requests (default 1, x* for all)\n"
    "  refuse HOST / accept HOST    close or reopen HOST's TCP port\n"
    "  clear                        forget every fault\n"
    "  version N                    header version of the replies\n"
    "  log                          the requests received since the last log\n"
    "  quit\n";

struct Registered {
  const char *name;
  RoleFactory make;
};

// A static inside the function is built at its first use, so a RoleRegistration that is
// constructed during static initialization finds the list ready, whatever the order of the source
// files.
std::vector<Registered> &registry() {
  static std::vector<Registered> roles;
  return roles;
}

// tolower is undefined for negative values, hence the cast to unsigned char.
std::string lower(std::string s) {
  for (auto &ch : s) ch = char(tolower((unsigned char)ch));
  return s;
}

// -1 is the value that matchFault takes as any code. Text that is no number makes stoi throw,
// which answerOf turns into an error line.
int codeArg(const std::string &s) {
  return s == "*" ? -1 : std::stoi(s);
}

// Takes two digits at a time and ignores an odd last one: "0a1" gives the single byte 0x0a.
std::string fromHex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Lets the free function message() find the current reply version. Until main sets it, message()
// uses CURRENT_VERSION.
Core *theCore = nullptr;

void putWord(std::string &out, uint32_t v) {
  v = htonl(v);
  out.append(reinterpret_cast<const char *>(&v), 4);
}

uint32_t getWord(const char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return ntohl(v);
}

} // namespace

// ---- message header ----

std::string encodeHeader(const Header &h) {
  std::string out;
  // The code is narrowed to 16 bits first, since a negative one would otherwise extend its sign
  // over the reference number. Reference 5 with code -1 gives 0x0005ffff.
  putWord(out, uint32_t(h.refCode) << 16 | uint16_t(h.opCode));
  putWord(out, h.length);
  putWord(out, uint32_t(h.version) << 16 | h.reserved);
  putWord(out, h.reserved0);
  return out;
}

bool decodeHeader(const char *data, size_t len, Header &h) {
  // On short input h keeps its old contents, so the caller must look at the result before using
  // it.
  if (len < HEADER_LEN) return false;
  uint32_t w0 = getWord(data), w2 = getWord(data + 8);
  h.refCode = uint16_t(w0 >> 16);
  h.opCode = int16_t(w0 & 0xffff);
  h.length = getWord(data + 4);
  h.version = uint16_t(w2 >> 16);
  h.reserved = uint16_t(w2 & 0xffff);
  h.reserved0 = getWord(data + 12);
  return true;
}

// The length here is always the true one; the "announce" fault overwrites it afterwards in
// deliver().
std::string message(uint16_t refCode, int code, const std::string &body) {
  Header h;
  h.refCode = refCode;
  h.opCode = int16_t(code);
  h.length = uint32_t(body.size());
  h.version = uint16_t(theCore ? theCore->replyVersion : CURRENT_VERSION);
  return encodeHeader(h) + body;
}

// ---- sockets ----

namespace {

// The address comes in network byte order and the port in host order. Without listens a TCP port
// is bound but takes no connections, so it stays reserved while clients are refused.
int bindSocket(int type, in_addr_t addr, uint16_t port, bool reuse, bool listens = true) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = addr;
  sin.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0 ||
      (type == SOCK_STREAM && listens && listen(fd, 64) < 0)) {
    // close() may change errno, so the cause of the failure is kept for the caller.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

} // namespace

int bindUdp(in_addr_t addr, uint16_t port) {
  return bindSocket(SOCK_DGRAM, addr, port, false);
}

int listenTcp(in_addr_t addr, uint16_t port) {
  return bindSocket(SOCK_STREAM, addr, port, true);
}

int holdTcp(in_addr_t addr, uint16_t port) {
  return bindSocket(SOCK_STREAM, addr, port, true, false);
}

// Tells which port the kernel chose when the socket was bound to port 0. If the query fails the
// zeroed address gives 0.
uint16_t boundPort(int fd) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
  return ntohs(sin.sin_port);
}

// Compares only the part before the first dot and ignores case, so "NodeA.lan" and "nodea" are the
// same host.
bool sameHost(const std::string &a, const std::string &b) {
  return lower(a.substr(0, a.find('.'))) == lower(b.substr(0, b.find('.')));
}

// ---- framed TCP ----

TcpService::Conn *TcpService::find(int fd) {
  for (auto &c : conns_)
    if (c.fd == fd) return &c;
  return nullptr;
}

// Registers the listener in the core's epoll set and returns its ticket, or 0 for a negative
// descriptor. Each event accepts one connection; if more are waiting, the listener is reported
// again. The handler holds this object, which must outlive the registration.
unsigned long TcpService::keep(Core &core, int listener) {
  if (listener < 0) return 0;
  return core.keep(listener, POLLIN, [this, listener](short) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      Conn c;
      c.fd = fd;
      c.listener = listener;
      // The kernel reuses descriptor numbers, so the serial is what tells this connection from a
      // later one with the same number.
      c.serial = nextSerial_++;
      conns_.push_back(std::move(c));
    }
  });
}

void TcpService::watchConnections(std::vector<Watch> &out) {
  for (auto &c : conns_) {
    int fd = c.fd;
    // POLLOUT is asked for only while output waits; an idle socket is nearly always writable and
    // would keep poll from sleeping. The handler keeps the number and looks the connection up
    // before each step, as it may be gone by then.
    out.push_back({fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), [this, fd](short ev) {
                     if (Conn *c = find(fd); c && (ev & (POLLIN | POLLHUP | POLLERR))) read(*c);
                     if (Conn *c = find(fd); c && (ev & POLLOUT)) write(*c);
                   }});
  }
}

// Gathers the bytes in c.in and cuts complete requests off its front, so one read may bring
// several requests or only a piece of one.
void TcpService::read(Conn &c) {
  char buf[65536];
  ssize_t n = ::read(c.fd, buf, sizeof buf);
  // Zero is the peer's end of stream. The connection is only marked here; flush() closes and
  // removes it once its output is empty.
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    c.closing = true;
    return;
  }
  c.in.append(buf, size_t(n));
  while (c.in.size() >= HEADER_LEN) {
    Header req;
    decodeHeader(c.in.data(), c.in.size(), req);
    // A length above 64 MiB ends the connection before that much input is collected.
    if (req.length > (64u << 20)) {
      c.closing = true;
      return;
    }
    // The incomplete request stays in c.in, and the next read goes on from there.
    if (c.in.size() < HEADER_LEN + size_t(req.length)) return;
    std::string msg = c.in.substr(0, HEADER_LEN + req.length);
    c.in.erase(0, msg.size());
    // The callbacks may run much later, from a timer, so they capture these values and not the
    // connection itself.
    const int fd = c.fd, listener = c.listener;
    const unsigned long serial = c.serial;
    // The first callback queues reply bytes unless the connection is ending or has been replaced.
    // The second only marks the end, so bytes queued before it, such as those of a "cut", still go
    // out before the close.
    onMessage_(
        listener, req, msg,
        [this, fd, serial](std::string m) {
          if (Conn *cc = find(fd); cc && cc->serial == serial && !cc->ending) cc->out += m;
        },
        [this, fd, serial](bool reset) {
          if (Conn *cc = find(fd); cc && cc->serial == serial) {
            cc->ending = true;
            cc->reset = reset;
          }
        });
  }
}

// Sends until the buffer is empty or the socket takes no more; the rest waits for POLLOUT.
// MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE.
void TcpService::write(Conn &c) {
  while (!c.out.empty()) {
    ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) c.closing = true;
      return;
    }
    c.out.erase(0, size_t(n));
  }
}

// Tries to send everything first and then removes the finished connections, so a short reply and
// its close can happen in the same round.
void TcpService::flush() {
  for (auto &c : conns_) write(c);
  for (auto it = conns_.begin(); it != conns_.end();) {
    if ((it->closing || it->ending) && it->out.empty()) {
      if (it->reset) {
        // Lingering with a zero time makes close() send a reset instead of the normal end of
        // stream.
        linger l{1, 0};
        setsockopt(it->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      close(it->fd);
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- faults and timers ----

Fault *Core::matchFault(const std::string &host, int code, const char *proto) {
  // The oldest matching fault wins, and later ones wait until it is used up. The pointer returned
  // leads into the list and is good only until the list changes.
  for (auto &f : faults_) {
    if (f.count == 0) continue;
    if (f.host != "*" && !sameHost(f.host, host)) continue;
    if (f.code != -1 && f.code != code) continue;
    if (f.proto != "*" && f.proto != proto) continue;
    // A count of -1 stays as it is and so never runs out. With x2 the count goes 2, 1, 0, after
    // which the fault is skipped. The last use returns a fault whose count is already 0, so the
    // caller must not test it.
    if (f.count > 0) f.count--;
    return &f;
  }
  return nullptr;
}

// The work runs from runTimers() in the main loop, no earlier than the given delay.
void Core::after(int ms, std::function<void()> fn) {
  timers_.push_back({Clock::now() + std::chrono::milliseconds(ms), std::move(fn)});
}

// Sends the reply as the fault bends it. Delayed sends capture copies of the callback and the
// bytes and never f, since a "clear" may delete the fault before they run.
void Core::deliver(const Fault *f, uint16_t ref, const Reply &r, int refusal,
                   const std::function<void(std::string)> &send,
                   const std::function<void(std::string)> &fakeFrom,
                   const std::function<void(bool reset)> &end) {
  const std::string real = message(ref, r.code, r.body);
  // Replies that the client must never take: a refusal under another reference number
  // ("stale") or under the request's own from another address ("wrongaddr").
  const std::string bogusStale = message(uint16_t(ref == 32759 ? 1000 : ref + 1), refusal, "");
  const std::string bogusSame = message(ref, refusal, "");
  if (!f) return send(real);
  const bool only = !f->args.empty() && f->args[0] == "only";
  if (f->kind == "drop") return;
  if (f->kind == "delay") {
    int ms = f->args.empty() ? 1000 : std::stoi(f->args[0]);
    return after(ms, [send, real] { send(real); });
  }
  if (f->kind == "stale") {
    send(bogusStale);
    if (!only) send(real);
    return;
  }
  if (f->kind == "wrongaddr") {
    fakeFrom(bogusSame);
    // The false reply goes out at once and the real one 50 ms later, so the client meets the false
    // one first.
    if (!only) after(50, [send, real] { send(real); });
    return;
  }
  if (f->kind == "code" && !f->args.empty()) return send(message(ref, std::stoi(f->args[0]), ""));
  if (f->kind == "raw" && f->args.size() >= 2)
    return send(message(ref, std::stoi(f->args[0]), fromHex(f->args[1])));
  // Read only here because "stale" and "wrongaddr", whose argument may be the word "only", have
  // already returned.
  const int arg = f->args.empty() ? 0 : std::stoi(f->args[0]);
  if (f->kind == "drip") {
    // Sets one timer per byte: with 10 ms the first byte leaves after 10 ms and the second after
    // 20. If the loop runs late, runTimers() keeps the order in which the timers were added, so
    // the bytes cannot swap.
    for (size_t i = 0; i < real.size(); i++)
      after(int(i + 1) * std::max(arg, 1), [send, b = real.substr(i, 1)] { send(b); });
    return;
  }
  if (f->kind == "cut" || f->kind == "reset") {
    // A count beyond the reply sends all of it, and a negative one sends nothing.
    send(real.substr(0, size_t(std::max(arg, 0))));
    const bool closeIt = f->kind == "reset" || (f->args.size() > 1 && f->args[1] == "close");
    // The caller may pass an empty end function; then nothing is closed.
    if (closeIt && end) end(f->kind == "reset");
    return;
  }
  if (f->kind == "announce") {
    std::string m = real;
    const uint32_t len = uint32_t(std::stoul(f->args.empty() ? "0" : f->args[0]));
    // Overwrites bytes 4 to 7, the header's length word, high byte first, and leaves the body
    // alone. A length of 300 becomes 0, 0, 1, 44.
    for (int k = 0; k < 4; k++) m[4 + k] = char(len >> (24 - 8 * k));
    return send(m);
  }
  // With 100 ms between them, the last of the 200 replies leaves after 20 seconds.
  if (f->kind == "stalestream") {
    // Bounded, so that a client that never gives up still sees the stream end.
    for (int i = 1; i <= 200; i++)
      after(i * std::max(arg, 1), [send, bogusStale] { send(bogusStale); });
    return;
  }
  // A kind that no branch above handled gets the plain reply.
  send(real);
}

// ---- kept descriptors ----

namespace {

// Errors and hang-ups need no request, as epoll reports them anyway; pollEvents() passes them
// back.
uint32_t epollEvents(short events) {
  uint32_t out = 0;
  if (events & POLLIN) out |= EPOLLIN;
  if (events & POLLOUT) out |= EPOLLOUT;
  return out;
}

short pollEvents(uint32_t events) {
  short out = 0;
  if (events & EPOLLIN) out |= POLLIN;
  if (events & EPOLLOUT) out |= POLLOUT;
  if (events & EPOLLERR) out |= POLLERR;
  if (events & EPOLLHUP) out |= POLLHUP;
  return out;
}

// A ticket holds the descriptor in its low 32 bits and a running number above them: number 3 with
// descriptor 7 is 0x300000007.
int ticketFd(unsigned long ticket) {
  return int(ticket & 0xffffffffu);
}

} // namespace

Core::~Core() {
  if (epoll_ >= 0) close(epoll_);
}

// Adds a descriptor to the epoll set, which is created at the first use, and returns the ticket
// that drop() needs, or 0 on failure. The descriptor itself stays the caller's to close.
unsigned long Core::keep(int fd, short events, std::function<void(short)> run) {
  if (fd < 0) return 0;
  if (epoll_ < 0) epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return 0;
  const unsigned long ticket = (nextKept_++ << 32) | unsigned(fd);
  epoll_event ev{};
  ev.events = epollEvents(events);
  ev.data.u64 = ticket;
  // A descriptor closed without drop() left the kernel's set on its own, but a number
  // still registered (kept twice) is changed in place.
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) < 0 &&
      (errno != EEXIST || epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) < 0))
    return 0;
  // Replaces any entry left for this number, which makes its old ticket worthless.
  kept_[fd] = {ticket, std::move(run)};
  return ticket;
}

void Core::drop(unsigned long ticket) {
  auto it = kept_.find(ticketFd(ticket));
  // The ticket must match, not just the descriptor, so a late drop cannot remove a newer
  // registration that got the same number.
  if (ticket == 0 || it == kept_.end() || it->second.ticket != ticket) return;
  // The result is ignored because a descriptor that was closed earlier has already left the set.
  epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
  kept_.erase(it);
}

void Core::runKept() {
  if (epoll_ < 0) return;
  epoll_event events[256];
  // The main loop calls this when the epoll descriptor is readable, so it does not wait. Events
  // beyond 256 stay ready and come up in the next round.
  const int n = epoll_wait(epoll_, events, 256, 0);
  for (int k = 0; k < n && !stopping(); k++) {
    // What an earlier event's work dropped (or replaced) in this round is not run.
    auto it = kept_.find(ticketFd(events[k].data.u64));
    if (it == kept_.end() || it->second.ticket != events[k].data.u64) continue;
    // A copy, as the work may drop its own registration.
    auto run = it->second.run;
    run(pollEvents(events[k].events));
  }
}

void Core::runTimers() {
  auto now = Clock::now();
  // The due timers are moved out before any runs, because their work may call after() and change
  // the list. A timer added that way waits for a later round, even with a delay of 0.
  std::vector<Timer> due;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->due <= now) {
      due.push_back(std::move(*it));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto &t : due) t.run();
}

int Core::pollTimeout() const {
  if (timers_.empty()) return 1000;
  auto next = timers_.front().due;
  for (const auto &t : timers_) next = std::min(next, t.due);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
  // The cast drops fractions, so one is added: 4.6 ms left becomes 5, where 4 would wake the loop
  // too early to find the timer due. An overdue timer gives 0 or 1.
  return ms < 0 ? 0 : int(ms) + 1;
}

bool Core::stopping() const {
  return stopFlag != 0;
}

// ---- commands ----

std::vector<std::string> Core::command(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  if (w.empty()) return {};
  // The roles are asked first, in order, so a verb that a role answers never reaches the built-in
  // ones below.
  for (auto &role : roles)
    if (auto out = role->command(w)) return *out;
  const std::string &verb = w[0];
  if (verb == "fault" && w.size() >= 4) {
    Fault f;
    f.host = w[1];
    f.code = codeArg(w[2]);
    f.kind = w[3];
    // Protocol and count may stand anywhere after the kind, and every other word is an argument.
    // "fault hostA * delay 500 x3 tcp" gives count 3, protocol tcp and the argument 500.
    for (size_t k = 4; k < w.size(); k++) {
      if (w[k] == "udp" || w[k] == "tcp")
        f.proto = w[k];
      else if (w[k].size() > 1 && w[k][0] == 'x' &&
               (w[k] == "x*" || isdigit((unsigned char)w[k][1])))
        f.count = w[k] == "x*" ? -1 : std::stoi(w[k].substr(1));
      else
        f.args.push_back(w[k]);
    }
    faults_.push_back(f);
    return {};
  }
  if (verb == "clear") {
    // Replies already scheduled by a fault still go out, as their timers hold their own copies.
    faults_.clear();
    return {};
  }
  if (verb == "version" && w.size() == 2) {
    replyVersion = unsigned(std::stoul(w[1]));
    return {};
  }
  if (verb == "log") {
    std::vector<std::string> out;
    // The swap empties the log as it hands it over, so each entry is reported once.
    out.swap(requestLog_);
    return out;
  }
  if (verb == "quit") {
    // The main loop ends after the current handler, and runLines still writes the answer to this
    // line.
    stopFlag = 1;
    return {};
  }
  return {"error: unknown command: " + line};
}

// Only the pointer to the name is stored, so the text must outlive the registry, as a string
// literal does.
RoleRegistration::RoleRegistration(const char *name, RoleFactory make) {
  registry().push_back({name, make});
}

namespace {

// An exception, such as stoi's on a bad number, becomes an error line instead of ending the
// program. The closing "." is written in either case, as sendLine() waits for it.
std::string answerOf(Core &core, const std::string &line) {
  std::vector<std::string> out;
  try {
    out = core.command(line);
  } catch (const std::exception &e) {
    out = {std::string("error: ") + e.what()};
  }
  std::string text;
  for (const auto &l : out) text += l + "\n";
  return text + ".\n";
}

// Runs every complete line of buf and hands each answer to reply.
void runLines(Core &core, std::string &buf, const std::function<void(const std::string &)> &reply) {
  // An unfinished line stays in buf until more input completes it.
  for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
    std::string line = buf.substr(0, nl);
    buf.erase(0, nl + 1);
    reply(answerOf(core, line));
  }
}

// A write may take only part of the text, so it goes on from there. Main ignores SIGPIPE while
// serving, so a client that has left shows up as a failed write, and the rest is dropped.
void writeAll(int fd, const std::string &text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Where control lines come from: standard input (its end stops the program), or the
// Unix socket of the foreground mode, one client at a time or several.
class Control {
public:
  virtual ~Control() = default;
  virtual void watch(Core &core, std::vector<mc::Watch> &out) = 0;
};

class StdinControl : public Control {
public:
  void watch(Core &core, std::vector<mc::Watch> &out) override {
    out.push_back({0, POLLIN, [this, &core](short) {
                     char buf[4096];
                     ssize_t n = read(0, buf, sizeof buf);
                     // End of input and a read error both act as "quit", so the program does not
                     // outlive the one that feeds it.
                     if (n <= 0) {
                       core.command("quit");
                       return;
                     }
                     input_.append(buf, size_t(n));
                     runLines(core, input_,
                              [](const std::string &text) { std::cout << text << std::flush; });
                   }});
  }

private:
  std::string input_;
};

sockaddr_un controlAddress(const std::string &dir, bool &fits) {
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  const std::string path = dir + "/control";
  // The strict comparison leaves room for the final NUL. When the path does not fit, the address
  // has no path and must not be used.
  fits = path.size() < sizeof sun.sun_path;
  if (fits) memcpy(sun.sun_path, path.c_str(), path.size() + 1);
  return sun;
}

class SocketControl : public Control {
public:
  ~SocketControl() override {
    for (auto &c : clients_) close(c.fd);
    // The file is removed only if this object got a listener. When open() finds another
    // minicluster, listener_ is still -1 and that one's socket file stays.
    if (listener_ >= 0) {
      close(listener_);
      unlink(path_.c_str());
    }
  }
  bool open(const std::string &dir, std::string &error) {
    bool fits;
    sockaddr_un sun = controlAddress(dir, fits);
    if (!fits) {
      error = "the control socket path is too long: " + dir + "/control";
      return false;
    }
    path_ = sun.sun_path;
    // A socket that still answers belongs to a minicluster serving this directory.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool taken =
        probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&sun), sizeof sun) == 0;
    if (probe >= 0) close(probe);
    if (taken) {
      error = "a minicluster already serves " + dir;
      return false;
    }
    // Nobody answered, so a file here is a leftover, and bind() would fail while it exists.
    unlink(path_.c_str());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&sun), sizeof sun) < 0 ||
        listen(listener_, 8) < 0) {
      error = "cannot open the control socket " + path_ + ": " + strerror(errno);
      return false;
    }
    return true;
  }
  void watch(Core &core, std::vector<mc::Watch> &out) override {
    out.push_back({listener_, POLLIN, [this](short) {
                     int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                     if (fd >= 0) clients_.push_back({fd, {}});
                   }});
    for (auto &c : clients_) {
      // The handler keeps the number, as clients_ may change before it runs.
      int fd = c.fd;
      out.push_back({fd, POLLIN, [this, fd, &core](short) { serve(core, fd); }});
    }
  }

private:
  struct Client {
    int fd;
    std::string input;
  };
  void serve(Core &core, int fd) {
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      if (it->fd != fd) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        close(fd);
        clients_.erase(it);
        // Erasing made the iterator invalid, so the loop must not go on.
        return;
      }
      it->input.append(buf, size_t(n));
      runLines(core, it->input, [fd](const std::string &text) { writeAll(fd, text); });
      return;
    }
  }
  int listener_ = -1;
  std::string path_;
  std::vector<Client> clients_;
};

// --send: one control line through the socket of a minicluster in the foreground mode.
int sendLine(const std::string &dir, const std::string &line) {
  bool fits;
  sockaddr_un sun = controlAddress(dir, fits);
  int fd = fits ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&sun), sizeof sun) < 0) {
    std::cerr << "minicluster: no minicluster answers on " << dir << "/control: " << strerror(errno)
              << "\n";
    if (fd >= 0) close(fd);
    return 1;
  }
  // A read that gets nothing for 10 seconds fails, so a silent minicluster cannot hang the
  // command.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  writeAll(fd, line + "\n");
  std::string in;
  char buf[4096];
  // An answer without output is just ".\n"; otherwise the dot must stand on a line of its own. The
  // size test keeps compare() from starting before the string.
  while (in != ".\n" && (in.size() < 3 || in.compare(in.size() - 3, 3, "\n.\n") != 0)) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      std::cerr << "minicluster: no answer to \"" << line << "\"\n";
      close(fd);
      return 1;
    }
    in.append(buf, size_t(n));
  }
  close(fd);
  // Cuts off the closing ".\n" so that only the output lines are printed.
  in.erase(in.size() - 2);
  std::cout << in;
  return in.rfind("error:", 0) == 0 ? 1 : 0;
}

void writeConfDir(const Core &core, const std::string &dir) {
  std::ofstream conf(dir + "/vn.conf", std::ios::trunc);
  conf << "# written by minicluster\n";
  for (const auto &role : core.roles) role->confKeys(conf);
  // Short time-outs and a bounded number of batch retries unless the fixture says
  // otherwise: a client waiting on a daemon that stays silent on purpose learns it in
  // seconds, and one that is refused gives up.
  std::map<std::string, std::string> keys = {
      {"VN_API_CONNTIMEOUT", "1"}, {"VN_API_RECVTIMEOUT", "2"}, {"VN_NTRIES", "3"}};
  // The fixture's values come second and so replace the defaults above.
  for (const auto &[key, value] : core.cluster.conf) keys[key] = value;
  for (const auto &[key, value] : keys) conf << key << "=" << value << "\n";
  std::ofstream hosts(dir + "/hosts", std::ios::trunc);
  for (const auto &h : core.cluster.hosts)
    if (h.hostsFile) hosts << mc::addrText(h.addr) << " " << h.name << "\n";
}

void serve(Core &core, Control &control) {
  while (!core.stopping()) {
    // The list is built anew each round because connections come and go. Entry k of fds belongs to
    // entry k of watches.
    std::vector<mc::Watch> watches;
    control.watch(core, watches);
    // The whole epoll set takes one entry here, however many descriptors it holds.
    if (core.keptEvents() >= 0)
      watches.push_back({core.keptEvents(), POLLIN, [&core](short) { core.runKept(); }});
    for (auto &role : core.roles) role->watch(watches);
    std::vector<pollfd> fds;
    for (const auto &w : watches) fds.push_back({w.fd, w.events, 0});
    int n = poll(fds.data(), fds.size(), core.pollTimeout());
    // A signal interrupts poll with EINTR; the loop condition then sees the stop flag.
    if (n < 0 && errno != EINTR) break;
    for (size_t k = 0; n > 0 && k < fds.size() && !core.stopping(); k++)
      if (fds[k].revents) watches[k].run(fds[k].revents);
    // Timers run before afterPoll(), so what they queue is already there when the roles do their
    // closing work of the round.
    core.runTimers();
    for (auto &role : core.roles) role->afterPoll();
  }
}

void onSignal(int) {
  stopFlag = 1;
}

} // namespace

} // namespace mc

int main(int argc, char **argv) {
  using mc::Core;
  std::string fixture, confdir, sendText;
  bool foreground = false, send = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--fixture" && i + 1 < argc) {
      fixture = argv[++i];
    } else if (a == "--confdir" && i + 1 < argc) {
      confdir = argv[++i];
    } else if (a == "--foreground") {
      foreground = true;
    } else if (a == "--send" && i + 1 < argc) {
      send = true;
      sendText = argv[++i];
    } else {
      std::cerr << mc::usageText;
      // An option without its value also ends up here. Only a request for help exits with 0.
      return a == "-h" || a == "--help" ? 0 : 2;
    }
  }
  if (send && !confdir.empty()) return mc::sendLine(confdir, sendText);
  if (fixture.empty() || confdir.empty()) {
    std::cerr << mc::usageText;
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, mc::onSignal);
  signal(SIGINT, mc::onSignal);
  Core core;
  mc::theCore = &core;
  std::unique_ptr<mc::Control> control;
  try {
    const YAML::Node root = mc::loadFixtureFile(fixture);
    core.cluster = mc::readFixture(root, fixture);
    core.replyVersion = core.cluster.version;
    // Every role is made and configured before any is opened, so a fixture that is rejected ends
    // the program before a role's open() runs.
    for (const auto &r : mc::registry()) {
      core.roles.push_back(r.make(core));
      core.roles.back()->configure(root);
    }
  } catch (const std::exception &e) {
    std::cerr << "minicluster: " << e.what() << "\n";
    return 1;
  }
  std::string error;
  for (auto &role : core.roles)
    if (!role->open(error)) {
      std::cerr << "minicluster: " << role->name() << ": " << error << "\n";
      return 1;
    }
  if (foreground) {
    auto socketControl = std::make_unique<mc::SocketControl>();
    // This must come before writeConfDir(): a second start on the same directory stops here,
    // before it could overwrite the files of the running one.
    if (!socketControl->open(confdir, error)) {
      std::cerr << "minicluster: " << error << "\n";
      return 1;
    }
    control = std::move(socketControl);
  } else {
    control = std::make_unique<mc::StdinControl>();
  }
  mc::writeConfDir(core, confdir);
  // The fixture's faults are ordinary command lines, run before the ready line so that they
  // already apply when a waiting client starts.
  for (const auto &line : core.cluster.faults) core.command(line);
  std::string ready = "ready";
  for (const auto &role : core.roles)
    if (std::string a = role->announce(); !a.empty()) ready += " " + a;
  // Printed last and flushed, so whoever waits for it finds the roles open and both files written.
  std::cout << ready << std::endl;
  mc::serve(core, *control);
  return 0;
}
