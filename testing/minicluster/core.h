// The minicluster's core, shared by every daemon role: the message header, sockets bound
// without address reuse, framed TCP connections, scripted faults, the request log,
// timers, the control commands and the configuration directory.
//
// Adding a daemon role (VNSCHED, jobwatchd, VNJM, vnexe, ...) is adding one file:
//  - derive from mc::Role and register it with a file-scope `mc::RoleRegistration`
//    object (see vnls.cpp); list the file in CMakeLists.txt;
//  - configure() reads the role's own section of the fixture (for example `queues:` or
//    `jobs:`) beside the shared host list that fixture.h models;
//  - open() binds its sockets on the hosts it plays (bindUdp/listenTcp take port 0: the
//    kernel's choice, announced through confKeys() as the vn.conf keys that name it);
//  - descriptors that stay open for long and are mostly idle (datagram sockets,
//    listeners) go to core.keep() once and to core.drop() before they close; watch()
//    adds the few short-lived ones (connections) to each round of the poll loop, so that
//    a round costs what is busy, not what is open; a framed TCP service can hand its
//    sockets to mc::TcpService, which reads whole messages;
//  - command() takes the control lines that are its own and returns nullopt for others;
//  - every request goes to core.logRequest() and every reply through core.deliver(), so
//    the `fault`, `log` and `version` commands work for the new role unchanged.
// The role's codecs live in a file of their own, written from the record tables and
// never from the library's, so that the two check each other.
#pragma once

#include "fixture.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace mc {

using Clock = std::chrono::steady_clock;

// ---- message header ----

inline constexpr size_t HEADER_LEN = 16;
inline constexpr unsigned CURRENT_VERSION = 10260;

struct Header {
  uint16_t refCode = 0;
  int16_t opCode = 0;
  uint32_t length = 0;
  uint16_t version = 0;
  uint16_t reserved = 0;
  uint32_t reserved0 = 0;
};

// Four XDR words: reference and operation code, body length, version and reserved.
std::string encodeHeader(const Header &h);
bool decodeHeader(const char *data, size_t len, Header &h);
// A whole message: header (with the core's reply version) and body.
std::string message(uint16_t refCode, int code, const std::string &body);

struct Reply {
  int code = 0;
  std::string body;
};

// ---- sockets ----

// Bound on addr:port (host order, 0: the kernel's choice) without address reuse, so that
// no other process shares the address; -1 with errno set when the bind fails.
int bindUdp(in_addr_t addr, uint16_t port);
// A listening TCP socket; reuse only lets a refused port open again at once.
int listenTcp(in_addr_t addr, uint16_t port);
// A TCP socket bound to a refused port in its listener's place, listening not: connections
// are refused, and the port stays taken until it opens again, since the kernel gives a bound
// port to no socket binding port 0 and to no outgoing connection. It reuses the address, as
// the listener did, so that the listener's connections still ending do not stand in its way.
int holdTcp(in_addr_t addr, uint16_t port);
uint16_t boundPort(int fd);

// ---- poll loop ----

struct Watch {
  int fd;
  short events;
  std::function<void(short revents)> run;
};

class Core;

// Framed connections of one TCP service: each complete message (header and body) goes
// to onMessage with a sender that queues bytes for the same connection.
class TcpService {
public:
  using Sender = std::function<void(std::string)>;
  // Ends the connection once what is queued has been written; reset: with a reset
  // instead of an orderly close.
  using Ender = std::function<void(bool reset)>;
  using Handler =
      std::function<void(int listener, const Header &, const std::string &, Sender, Ender)>;
  explicit TcpService(Handler onMessage) : onMessage_(std::move(onMessage)) {}
  // Accepts on the listener from now on; the ticket of core.keep() for core.drop(), 0
  // when it cannot be watched.
  unsigned long keep(Core &core, int listener);
  void watchConnections(std::vector<Watch> &out);
  // Writes what is queued and closes what has ended; run after every poll round.
  void flush();

private:
  struct Conn {
    int fd = -1;
    int listener = -1;
    std::string in;
    std::string out;
    bool closing = false;
    bool ending = false; // close once out is written, reading nothing more
    bool reset = false;
    unsigned long serial = 0; // tells a connection from a later one on the same descriptor
  };
  Conn *find(int fd);
  void read(Conn &c);
  static void write(Conn &c);
  Handler onMessage_;
  std::vector<Conn> conns_;
  unsigned long nextSerial_ = 1;
};

// ---- faults ----

struct Fault {
  std::string host = "*";
  int code = -1;
  std::string proto = "*";
  std::string kind;
  std::vector<std::string> args;
  int count = 1; // -1: every matching request
};

class Role;

class Core {
public:
  Cluster cluster;
  unsigned replyVersion = CURRENT_VERSION;

  // The first fault that matches a request (and uses one of its repeats), or null.
  Fault *matchFault(const std::string &host, int code, const char *proto);
  // Sends the reply (or what the fault makes of it) through send; fakeFrom sends a
  // datagram from another address for "wrongaddr". refusal is the role's reply code
  // that a client must never take as an answer.
  // end ends a TCP connection (null for datagrams) for the faults that cut one.
  void deliver(const Fault *f, uint16_t ref, const Reply &r, int refusal,
               const std::function<void(std::string)> &send,
               const std::function<void(std::string)> &fakeFrom,
               const std::function<void(bool reset)> &end = {});
  void after(int ms, std::function<void()> fn);
  void logRequest(std::string line) { requestLog_.push_back(std::move(line)); }

  // One control line; its output lines (the first starting "error:" on failure).
  std::vector<std::string> command(const std::string &line);
  bool stopping() const;

  std::vector<std::unique_ptr<Role>> roles;

  // A descriptor watched for events from now until drop(ticket), however many rounds
  // it stays idle: a round costs nothing for it until it has something to read. The
  // ticket tells this registration from a later one of the same descriptor number, so
  // dropping an old ticket never drops a newer registration. Drop before closing.
  // 0 (errno set) when the descriptor cannot be watched.
  unsigned long keep(int fd, short events, std::function<void(short revents)> run);
  void drop(unsigned long ticket);
  // The descriptor that becomes readable when a kept descriptor has events (-1 while
  // none is kept), and the round that runs what they call for.
  int keptEvents() const { return epoll_; }
  void runKept();

  Core() = default;
  Core(const Core &) = delete;
  Core &operator=(const Core &) = delete;
  ~Core();

  void runTimers();
  int pollTimeout() const;

private:
  struct Kept {
    unsigned long ticket;
    std::function<void(short)> run;
  };
  int epoll_ = -1;
  unsigned long nextKept_ = 1;
  std::unordered_map<int, Kept> kept_;
  struct Timer {
    Clock::time_point due;
    std::function<void()> run;
  };
  std::vector<Fault> faults_;
  std::vector<Timer> timers_;
  std::vector<std::string> requestLog_;
};

// One daemon the minicluster plays.
class Role {
public:
  explicit Role(Core &core) : core(core) {}
  virtual ~Role() = default;
  virtual const char *name() const = 0;
  // Reads the role's own fixture section; throws std::runtime_error on a bad one.
  virtual void configure(const YAML::Node &) {}
  // Binds the role's sockets; false with a reason.
  virtual bool open(std::string &error) = 0;
  // The vn.conf lines that point clients at the role.
  virtual void confKeys(std::ostream &) const {}
  // The line printed once every role is open, as "ready <announce>...".
  virtual std::string announce() const { return ""; }
  virtual void watch(std::vector<Watch> &out) = 0;
  virtual void afterPoll() {}
  // A control line of this role (words split on blanks), or nullopt when not its own.
  virtual std::optional<std::vector<std::string>> command(const std::vector<std::string> &) {
    return std::nullopt;
  }

protected:
  Core &core;
};

using RoleFactory = std::unique_ptr<Role> (*)(Core &);
// Registers a role at start-up; the core makes one of each, in registration order.
struct RoleRegistration {
  RoleRegistration(const char *name, RoleFactory make);
};

// Host names compared as the daemons do: any case, domain ignored.
bool sameHost(const std::string &a, const std::string &b);

} // namespace mc
