// minicluster: a stand-in for the cluster's load information daemons on loopback
// addresses. One process plays one daemon per server host of its YAML fixture, each on
// UDP (the shared daemon port) and TCP (a port of its own, announced as the master's),
// writes vn.conf and a hosts file into a configuration directory, answers the load
// information requests from the fixture, and takes commands on standard input: master
// changes, scripted faults and the log of requests received. See usage() for both.
#include "fixture.h"
#include "lswire.h"

#include "lib.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Request and reply codes of the load information protocol.
enum : int {
  LS_PLACEMENT = 1,
  LS_LOAD_REQ = 2,
  LS_LOAD_ADJ = 3,
  LS_GET_CLUSNAME = 4,
  LS_GET_MASTINFO = 5,
  LS_GET_HOSTINFO = 6,
  LS_GET_CPUF = 7,
  LS_GET_INFO = 8,
  LS_GET_CLUSINFO = 9,
  LS_DEBUGREQ = 12,
  LS_GET_RESOUINFO = 13,
  LS_ADD_HOST = 14,
  LS_RM_HOST = 15,
  LS_GET_MASTINFO2 = 16,
  LS_GET_SFS = 18,
  LS_GET_HOSTBYNAME = 19,
  LS_GET_HOSTBYADDR = 20,
  LS_REBOOT = 50,
  LS_LOCK_HOST = 51,
  LS_SERV_AVAIL = 52,
  LS_SHUTDOWN = 53,
};

// Reply codes, sent in the opCode field of the reply header. Success is 1 here, while takeFilter
// and selectHosts return 0 for success, so their result must be tested before it is used as a code
// to send.
enum : int {
  OK = 1,
  WRONG_MASTER = 2,
  INVALID_RESREQ = 3,
  NO_OKHOST = 4,
  NO_ELHOST = 5,
  INVALID_DATA = 6,
  INVALID_REQ_CODE = 7,
  MASTER_UNKNW = 8,
  DENIED = 9,
  UNKWN_HOST = 11,
  UNKWN_MODEL = 12,
  NO_ELCLUST = 20,
  INVALID_FILTER = 22,
  INVALID_RESOURCE = 23,
  NO_RESOURCE = 24,
};

// Room for one encoded body, 64 * 2^20 = 67108864 bytes. XDR calls that would run past it fail,
// which encodeBody passes on as false.
constexpr size_t REPLY_BUF = 64u << 20;
constexpr in_addr_t IMPOSTOR_ADDR = 0xfa00007f; // 127.0.0.250 in network order

const char *usageText =
    "usage: minicluster --fixture FILE --confdir DIR\n"
    "Writes DIR/vn.conf and DIR/hosts, prints \"ready port=N\" and serves until standard\n"
    "input ends or a \"quit\" line. Every command line is answered by output lines and\n"
    "a line holding only \".\".\n"
    "commands:\n"
    "  master HOST|none             the master changes (none: no daemon knows one)\n"
    "  believe HOST MASTER|none|default   the master that HOST's daemon announces\n"
    "  fault HOST|* CODE|* KIND [ARG...] [xN|x*] [udp|tcp]\n"
    "      KIND: drop; delay MS; stale [only]; wrongaddr [only]; code N; raw CODE HEX\n"
    "      applies to the next N matching requests (default 1, x* for all)\n"
    "  refuse HOST / accept HOST    close or reopen HOST's TCP port\n"
    "  clear                        forget every fault\n"
    "  version N                    header version of the replies\n"
    "  log                          the requests received since the last log\n"
    "  quit\n";

// One daemon. The host pointer refers into cluster.hosts and connections hold pointers to the
// Instance, so neither vector may grow or be replaced once main has filled it.
struct Instance {
  const mc::Host *host = nullptr;
  int udp = -1;
  int tcp = -1;
  uint16_t tcpPort = 0;              // host order
  // An engaged but empty string is a third state: the daemon says that it knows no master,
  // whatever the real one is.
  std::optional<std::string> belief; // the master this daemon announces; unset: the real one
};

// One accepted TCP connection. Bytes read gather in `in` until a whole request is there; replies
// wait in `out` until the socket takes them.
struct Conn {
  int fd = -1;
  Instance *inst = nullptr;
  std::string in;
  std::string out;
  // Set at end of input or on an unusable header. The main loop closes the socket once `out` is
  // empty, so replies already queued still go out.
  bool closing = false;
};

// A scripted fault, with "*" and -1 as the wildcards for host, protocol and code. A fault whose
// count has come down to 0 stays in the list and is passed over until "clear".
struct Fault {
  std::string host = "*";
  int code = -1;
  std::string proto = "*";
  std::string kind;
  std::vector<std::string> args;
  int count = 1; // -1: every matching request
};

// Work put off to a later pass of the main loop. The callback runs after deliver has returned, so
// it must own copies of what it uses.
struct Timer {
  Clock::time_point due;
  std::function<void()> run;
};

// What a request handler returns: the header and reference number are added later by message, so
// that a fault can still replace the reply.
struct Reply {
  int code = OK;
  std::string body;
};

mc::Cluster cluster;
std::vector<Instance> instances;
std::vector<Conn> conns;
std::vector<Fault> faults;
std::vector<Timer> timers;
std::vector<std::string> requestLog;
// Full name of the real master as the fixture or the "master" command gives it; empty when there
// is none.
std::string master;
uint16_t udpPort = 0; // host order
// UDP socket on the impostor address, or -1 when it could not be bound; in that case "wrongaddr"
// leaves out its false datagram and the rest still works.
int impostor = -1;
// Used for the version field of the header and also passed to the host information encoder. main
// overwrites it from the fixture, and the "version" command changes it while running.
unsigned replyVersion = 10260;
volatile sig_atomic_t stopping = 0;

std::string lower(std::string s) {
  for (auto &ch : s) ch = char(tolower((unsigned char)ch));
  return s;
}

// Compares the part before the first dot, ignoring case, so "HostA.example" and "hosta" are the
// same host. A name without a dot is compared whole, since substr accepts npos as its length.
bool sameHost(const std::string &a, const std::string &b) {
  return lower(a.substr(0, a.find('.'))) == lower(b.substr(0, b.find('.')));
}

Instance *instanceOf(const std::string &name) {
  for (auto &i : instances)
    if (sameHost(i.host->name, name)) return &i;
  return nullptr;
}

// ---- sockets ----

int bindSocket(int type, in_addr_t addr, uint16_t port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Lets a restarted process bind a fixed port again while old TCP connections on it are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = addr;
  sin.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0 ||
      (type == SOCK_STREAM && listen(fd, 64) < 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Asks the kernel which port a socket got, needed after binding to port 0; the result is in host
// order.
uint16_t boundPort(int fd) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
  return ntohs(sin.sin_port);
}

// Every daemon shares the UDP port, as the client asks each host on the same one.
bool openUdp() {
  // With port 0 in the fixture the first daemon takes whatever port the kernel picks, and the
  // others must get that same number on their own addresses. If one finds it taken, all sockets
  // are closed and a new number is tried, up to 100 times.
  for (int attempt = 0; attempt < 100; attempt++) {
    uint16_t port = uint16_t(cluster.port);
    bool ok = true;
    for (auto &i : instances) {
      i.udp = bindSocket(SOCK_DGRAM, i.host->addr, port);
      if (i.udp < 0) {
        ok = false;
        break;
      }
      if (port == 0) port = boundPort(i.udp);
    }
    if (ok) {
      udpPort = port;
      // Bound to the daemons' own port, so that a false reply differs from a real one by its
      // source address alone. Failure here is tolerated.
      impostor = bindSocket(SOCK_DGRAM, IMPOSTOR_ADDR, port);
      return true;
    }
    for (auto &i : instances) {
      if (i.udp >= 0) close(i.udp);
      i.udp = -1;
    }
    // A fixed port would fail the same way again, so it gets a single attempt.
    if (cluster.port != 0) return false;
  }
  return false;
}

bool openTcp(Instance &i) {
  // tcpPort is 0 at startup, which lets the kernel choose. It is kept when "refuse" closes the
  // listener, so "accept" reopens the same port and the master information already given to
  // clients stays right.
  i.tcp = bindSocket(SOCK_STREAM, i.host->addr, i.tcpPort);
  if (i.tcp < 0) return false;
  i.tcpPort = boundPort(i.tcp);
  return true;
}

void writeConfDir(const std::string &dir) {
  // Needs udpPort, so openUdp must have succeeded before this is called.
  std::ofstream conf(dir + "/vn.conf", std::ios::trunc);
  conf << "# written by minicluster\n";
  conf << "VN_LS_PORT=" << udpPort << "\n";
  if (cluster.writeServerHosts) {
    std::string list;
    for (const auto &i : instances) list += (list.empty() ? "" : " ") + i.host->name;
    // An explicit list in the fixture replaces the one built from the running daemons, so the file
    // can name hosts that differ from those being served.
    if (!cluster.serverHostList.empty()) {
      list.clear();
      for (const auto &h : cluster.serverHostList) list += (list.empty() ? "" : " ") + h;
    }
    conf << "VN_SERVER_HOSTS=\"" << list << "\"\n";
  }
  // Extra settings from the fixture come last, after the port and the server list.
  for (const auto &[key, value] : cluster.conf) conf << key << "=" << value << "\n";
  std::ofstream hosts(dir + "/hosts", std::ios::trunc);
  for (const auto &h : cluster.hosts)
    if (h.hostsFile) hosts << mc::addrText(h.addr) << " " << h.name << "\n";
}

// ---- replies ----

// Encodes a body with fn into a string; false when the encoder fails.
template <class F> bool encodeBody(std::string &out, F &&fn) {
  // The buffer is static per instantiation, and every lambda has its own type, so each call site
  // has its own buffer. That is what allows hostQuery to encode an element while its outer body is
  // half written. Passing one shared function type such as std::function would make nested calls
  // overwrite each other.
  static std::vector<char> buf(REPLY_BUF);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  bool ok = fn(&x);
  // Copies just the bytes written; on failure `out` keeps its former content.
  if (ok) out.assign(buf.data(), xdr_getpos(&x));
  xdr_destroy(&x);
  return ok;
}

// Builds a complete message: a header of VN_HDR_LEN bytes whose length field counts the body
// alone, then the body. The reference number must be the request's own for a client to match the
// reply to it.
std::string message(uint16_t refCode, int code, const std::string &body) {
  VNHeader hdr{};
  hdr.refCode = refCode;
  hdr.opCode = int16_t(code);
  hdr.length = uint32_t(body.size());
  hdr.version = uint16_t(replyVersion);
  char head[VN_HDR_LEN];
  XDR x;
  xdrmem_create(&x, head, VN_HDR_LEN, XDR_ENCODE);
  xdr_VNHeader(&x, &hdr);
  xdr_destroy(&x);
  return std::string(head, VN_HDR_LEN) + body;
}

// Body of the replies that name a master. A name on which no daemon runs gives MASTER_UNKNW, as
// there is no TCP port to announce. The port is given even while "refuse" has it closed, which
// lets a client run into the refused connection.
Reply masterInfoOf(const std::string &name) {
  Reply r;
  const Instance *m = instanceOf(name);
  if (!m) return {MASTER_UNKNW, ""};
  encodeBody(r.body, [&](XDR *x) {
    return mc::encodeMasterInfo(x, m->host->name, m->host->addr, htons(m->tcpPort));
  });
  return r;
}

// An empty result means that this daemon knows no master, either by its own belief or because
// there is none.
std::string announcedMaster(const Instance &inst) {
  return inst.belief ? *inst.belief : master;
}

// Applies a requirement of the forms the stand-in knows: nothing, "-", "type==T",
// "model==M" or one of the cluster's resource names.
bool matches(const mc::Host &h, const std::string &req, bool &valid) {
  // `valid` is only ever cleared here, so the caller sets it to true once and can test it after a
  // whole series of hosts.
  std::string r;
  for (char ch : req)
    if (ch != ' ') r += ch;
  // Spaces are already gone, so "type == any" is caught here as well.
  if (r.empty() || r == "-" || r == "type==any") return true;
  auto eq = r.find("==");
  if (eq != std::string::npos) {
    std::string key = r.substr(0, eq), value = r.substr(eq + 2);
    if (key == "type") return h.type == value;
    if (key == "model") return h.model == value;
  }
  // A bare resource name selects the hosts that list it; a name the cluster doesn't define goes on
  // to the character check below.
  for (const auto &res : cluster.userRes)
    if (res == r) return std::find(h.resources.begin(), h.resources.end(), r) != h.resources.end();
  // What is left is not evaluated. Text made of letters, digits, '_', '=' and '.' matches every
  // host, while another character, such as the '>' in "mem>5", marks the requirement as invalid.
  for (char ch : r)
    if (!isalnum((unsigned char)ch) && ch != '_' && ch != '=' && ch != '.') valid = false;
  return true;
}

// Cuts "filter[a:b:]" out of a requirement into index positions. 0 or a reply code.
int takeFilter(std::string &req, std::vector<int> &indices) {
  // On success req has lost its filter part, leaving what matches can read. Without a filter all
  // load indices are selected, in cluster order.
  indices.clear();
  auto at = req.find("filter[");
  if (at == std::string::npos) {
    for (size_t i = 0; i < cluster.indices.size(); i++) indices.push_back(int(i));
    return 0;
  }
  auto end = req.find(']', at);
  if (end == std::string::npos) return INVALID_RESREQ;
  // "filter[" is 7 characters long. For "filter[a:b:]" at position 0, end is 11 and the names are
  // the 4 characters "a:b:", which split into "a" and "b"; the final colon adds nothing.
  std::string names = req.substr(at + 7, end - at - 7);
  req.erase(at, end - at + 1);
  std::stringstream ss(names);
  std::string name;
  while (std::getline(ss, name, ':')) {
    if (name.empty()) continue;
    auto it = std::find(cluster.indices.begin(), cluster.indices.end(), name);
    if (it == cluster.indices.end()) return INVALID_FILTER;
    // Positions follow the order of the request, not that of the cluster, and a name given twice
    // is listed twice.
    indices.push_back(int(it - cluster.indices.begin()));
  }
  // A filter that names nothing, such as "filter[]" or "filter[:]", is an error and does not mean
  // all indices.
  return indices.empty() ? INVALID_FILTER : 0;
}

// The hosts a host selection request names. 0 or a reply code.
int selectHosts(const mc::DecisionReq &q, bool cut, std::vector<const mc::Host *> &out,
                std::vector<int> &indices) {
  std::string req = q.resReq;
  // Runs first, so a bad filter is reported ahead of an unknown host, and the requirement reaches
  // matches without its filter.
  if (int rc = takeFilter(req, indices)) return rc;
  std::vector<const mc::Host *> pool;
  if (q.ofWhat == 1) {
    // The first entry of prefs is not treated as a name to select. The others are host names or
    // the cluster's name, which stands for all its hosts; one unknown name fails the whole
    // request.
    for (size_t i = 1; i < q.prefs.size(); i++) {
      if (q.prefs[i] == cluster.name) {
        for (const auto &h : cluster.hosts) pool.push_back(&h);
        continue;
      }
      const mc::Host *h = mc::findHost(cluster, q.prefs[i]);
      if (!h) return UNKWN_HOST;
      pool.push_back(h);
    }
  } else {
    for (const auto &h : cluster.hosts)
      if (q.ofWhat != 2 || h.type == q.hostType) pool.push_back(&h);
  }
  bool valid = true;
  // The search in `out` drops duplicates, which arise when a host is named twice or both by itself
  // and through the cluster name. The order of first appearance is kept.
  for (const mc::Host *h : pool)
    if (matches(*h, req, valid) && std::find(out.begin(), out.end(), h) == out.end())
      out.push_back(h);
  if (!valid) return INVALID_RESREQ;
  // Bit 0x1 demands the full number: with numHosts 3 and two matches the answer is NO_OKHOST. This
  // has to be tested before the list is cut.
  if ((q.options & 0x1) && int(out.size()) < q.numHosts) return NO_OKHOST;
  if (out.empty()) return NO_ELHOST;
  // numHosts 0 sets no limit. Host information requests pass cut as false and get all matching
  // hosts.
  if (cut && q.numHosts > 0 && int(out.size()) > q.numHosts) out.resize(q.numHosts);
  return 0;
}

std::string quoted(const std::vector<std::string> &v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) s += (i ? "," : "") + v[i];
  return s + "]";
}

std::string describe(const mc::DecisionReq &q) {
  std::ostringstream s;
  s << " ofWhat=" << q.ofWhat << " options=" << q.options << " hostType=[" << q.hostType
    << "] numHosts=" << q.numHosts << " resReq=[" << q.resReq << "] prefs=" << quoted(q.prefs);
  return s.str();
}

// Handles placement, load and host information requests, which share one request record and one
// way of selecting hosts and differ in the reply body. The decoded fields are added to note before
// selection, so refused requests are logged in full too.
Reply hostQuery(int code, XDR *x, std::string &note) {
  mc::DecisionReq q;
  if (!mc::decodeDecisionReq(x, q)) return {INVALID_DATA, ""};
  note += describe(q);
  std::vector<const mc::Host *> hosts;
  std::vector<int> indices;
  int rc = selectHosts(q, code != LS_GET_HOSTINFO, hosts, indices);
  if (rc) return {rc, ""};
  Reply r;
  bool ok = encodeBody(r.body, [&](XDR *out) {
    if (code == LS_GET_HOSTINFO) return mc::encodeHostInfoReply(out, cluster, hosts, replyVersion);
    if (code == LS_LOAD_REQ) return mc::encodeLoadReply(out, cluster, hosts, indices);
    // The placement reply: a count, then for each host a size word and a separately encoded
    // element with its name and the number 1.
    int n = int(hosts.size());
    if (!xdr_int(out, &n)) return false;
    for (const mc::Host *h : hosts) {
      std::string element;
      bool fine = encodeBody(element, [&](XDR *e) {
        int one = 1;
        return mc::putString(e, h->name, 64) && xdr_int(e, &one);
      });
      // The size counts its own 4 bytes, so an element of 16 bytes is announced as 20. Encoding
      // the element apart first is what makes its length known before it is written.
      u_int size = u_int(element.size()) + 4;
      if (!fine || !xdr_u_int(out, &size) ||
          !xdr_opaque(out, const_cast<char *>(element.data()), u_int(element.size())))
        return false;
    }
    return true;
  });
  return ok ? r : Reply{INVALID_DATA, ""};
}

Reply clusterInfo(XDR *x, std::string &note) {
  mc::ClusterInfoReq q;
  if (!mc::decodeClusterInfoReq(x, q)) return {INVALID_DATA, ""};
  note += " resReq=[" + q.resReq + "] listsize=" + std::to_string(q.listsize) +
          " options=" + std::to_string(q.options) + " clusters=" + quoted(q.clusters);
  // Names must match exactly, case included, and one that isn't this cluster's fails the request.
  // An empty list passes. The other fields are logged but don't affect the answer.
  for (const auto &c : q.clusters)
    if (c != cluster.name) return {NO_ELCLUST, ""};
  Reply r;
  encodeBody(r.body, [&](XDR *out) {
    return mc::encodeClusterInfoReply(out, cluster, master, int(instances.size()));
  });
  return r;
}

Reply sharedResources(XDR *x, std::string &note) {
  mc::ResourceInfoReq q;
  if (!mc::decodeResourceInfoReq(x, q)) return {INVALID_DATA, ""};
  note += " options=" + std::to_string(q.options) + " names=" + quoted(q.names) + " host=[" +
          q.hostName + "]";
  // Comes before the names are looked at, so a cluster without shared resources answers
  // NO_RESOURCE even to an unknown name.
  if (cluster.shared.empty()) return {NO_RESOURCE, ""};
  std::vector<const mc::SharedRes *> out;
  // No names, or a single empty one, asks for all shared resources.
  bool all = q.names.empty() || (q.names.size() == 1 && q.names[0].empty());
  for (const auto &s : cluster.shared)
    if (all) out.push_back(&s);
  if (!all)
    for (const auto &name : q.names) {
      auto it = std::find_if(cluster.shared.begin(), cluster.shared.end(),
                             [&](const mc::SharedRes &s) { return s.name == name; });
      if (it == cluster.shared.end()) return {INVALID_RESOURCE, ""};
      // Results keep the order of the request. The pointers refer into cluster.shared, which
      // doesn't change while serving.
      out.push_back(&*it);
    }
  Reply r;
  encodeBody(r.body, [&](XDR *o) { return mc::encodeResourceInfoReply(o, out); });
  return r;
}

Reply dnsQuery(int code, XDR *x, std::string &note) {
  mc::Dns q;
  if (!mc::decodeDns(x, q)) return {INVALID_DATA, ""};
  note += " name=[" + q.name + "] addr=" + mc::addrText(q.addr);
  // The reply starts as a copy of the question and has one half filled in, so the name or address
  // asked about goes back as it was sent.
  mc::Dns a = q;
  // Looks among the hosts written to the hosts file first, then in the fixture's extra dns
  // entries; the first match wins.
  auto known = [&](auto &&match) {
    for (const auto &h : cluster.hosts)
      if (h.hostsFile && match(h.name, h.addr)) return std::make_pair(h.name, h.addr);
    for (const auto &[name, addr] : cluster.dns)
      if (match(name, addr)) return std::make_pair(name, addr);
    // A miss is not an error code: the client gets OK with an empty name or a zero address. The
    // explicit types are needed because all returns of the lambda must have the same pair type.
    return std::make_pair(std::string(), in_addr_t(0));
  };
  if (code == LS_GET_HOSTBYNAME) {
    a.addr = known([&](const std::string &n, in_addr_t) { return sameHost(n, q.name); }).second;
  } else {
    a.name = known([&](const std::string &, in_addr_t ad) { return ad == q.addr; }).first;
  }
  Reply r;
  encodeBody(r.body, [&](XDR *o) { return mc::encodeDns(o, a); });
  return r;
}

Reply answer(Instance &inst, const VNHeader &hdr, XDR *x, std::string &note) {
  const int code = hdr.opCode;
  // Answered by any daemon, master or not, and so placed before the master check.
  if (code == LS_GET_CLUSNAME) {
    Reply r;
    encodeBody(r.body, [&](XDR *o) { return mc::putString(o, cluster.name, 1024); });
    return r;
  }
  const std::string known = announcedMaster(inst);
  // A daemon under a "believe" override never counts as the master, even when the name it believes
  // in is its own.
  const bool isMaster = !master.empty() && sameHost(inst.host->name, master) && !inst.belief;
  if (code == LS_GET_MASTINFO || code == LS_GET_MASTINFO2)
    return known.empty() ? Reply{MASTER_UNKNW, ""} : masterInfoOf(known);
  // Everything below is for the master alone. Another daemon sends WRONG_MASTER with the master's
  // name, address and port as the body, so the client can go there; if that name has no daemon,
  // MASTER_UNKNW stays.
  if (!isMaster) {
    if (known.empty()) return {MASTER_UNKNW, ""};
    Reply r = masterInfoOf(known);
    if (r.code == OK) r.code = WRONG_MASTER;
    return r;
  }
  switch (code) {
  case LS_PLACEMENT:
  case LS_LOAD_REQ:
  case LS_GET_HOSTINFO:
    return hostQuery(code, x, note);
  // The adjustment is decoded and logged, but the load values served later don't change.
  case LS_LOAD_ADJ: {
    mc::JobXfer q;
    if (!mc::decodeJobXfer(x, q)) return {INVALID_DATA, ""};
    note += " resReq=[" + q.resReq + "] places=[";
    for (size_t i = 0; i < q.places.size(); i++)
      note += (i ? "," : "") + q.places[i].first + ":" + std::to_string(q.places[i].second);
    note += "]";
    return {OK, ""};
  }
  case LS_GET_CPUF: {
    std::string model;
    if (!mc::getString(x, model, 1024)) return {INVALID_DATA, ""};
    note += " model=[" + model + "]";
    for (const auto &m : cluster.models)
      if (m.name == model) {
        Reply r;
        float f = m.cpuFactor;
        encodeBody(r.body, [&](XDR *o) { return xdr_float(o, &f); });
        return r;
      }
    return {UNKWN_MODEL, ""};
  }
  case LS_GET_INFO: {
    Reply r;
    encodeBody(r.body, [&](XDR *o) { return mc::encodeVnInfo(o, cluster); });
    return r;
  }
  case LS_GET_CLUSINFO:
    return clusterInfo(x, note);
  case LS_GET_RESOUINFO:
    return sharedResources(x, note);
  case LS_GET_SFS: {
    Reply r;
    encodeBody(r.body, [&](XDR *o) { return mc::encodeSharedFS(o, cluster); });
    return r;
  }
  case LS_GET_HOSTBYNAME:
  case LS_GET_HOSTBYADDR:
    return dnsQuery(code, x, note);
  // Control requests are acknowledged without any effect; they can be seen in the log.
  case LS_DEBUGREQ:
  case LS_ADD_HOST:
  case LS_RM_HOST:
  case LS_REBOOT:
  case LS_LOCK_HOST:
  case LS_SERV_AVAIL:
  case LS_SHUTDOWN:
    return {OK, ""};
  default:
    return {INVALID_REQ_CODE, ""};
  }
}

// ---- faults ----

Fault *matchFault(const Instance &inst, int code, const char *proto) {
  // The first fault in order of entry that fits is used, and a limited one is counted down at
  // once. With "x1 drop" entered before "x1 delay", the first matching request is dropped and the
  // second delayed. The pointer is good until the list changes, so deliver uses it straight away.
  for (auto &f : faults) {
    if (f.count == 0) continue;
    if (f.host != "*" && !sameHost(f.host, inst.host->name)) continue;
    if (f.code != -1 && f.code != code) continue;
    if (f.proto != "*" && f.proto != proto) continue;
    if (f.count > 0) f.count--;
    return &f;
  }
  return nullptr;
}

std::string fromHex(const std::string &hex) {
  std::string out;
  // Takes two digits at a time and ignores a last odd one: "0a1b2" gives the two bytes 0x0a and
  // 0x1b.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

void after(int ms, std::function<void()> fn) {
  timers.push_back({Clock::now() + std::chrono::milliseconds(ms), std::move(fn)});
}

void sendUdp(int fd, const sockaddr_in &to, const std::string &msg) {
  sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

// Sends the reply (or what the fault makes of it) through send; fakeFrom sends the
// impostor's datagram for "wrongaddr".
void deliver(const Fault *f, uint16_t ref, const Reply &r,
             const std::function<void(std::string)> &send,
             const std::function<void(std::string)> &fakeFrom) {
  const std::string real = message(ref, r.code, r.body);
  // A reply that the client must never take: "denied", and another reference number.
  const std::string bogusStale = message(uint16_t(ref == 32759 ? 1000 : ref + 1), DENIED, "");
  const std::string bogusSame = message(ref, DENIED, "");
  if (!f) return send(real);
  const bool only = !f->args.empty() && f->args[0] == "only";
  if (f->kind == "drop") return;
  if (f->kind == "delay") {
    int ms = f->args.empty() ? 1000 : std::stoi(f->args[0]);
    // Both are captured by value: the references deliver was given are gone when the timer runs.
    return after(ms, [send, real] { send(real); });
  }
  if (f->kind == "stale") {
    send(bogusStale);
    if (!only) send(real);
    return;
  }
  if (f->kind == "wrongaddr") {
    // Carries the right reference number, so over UDP the source address is the one thing that
    // gives it away. Over TCP it goes down the same connection, as serveTcp passes one function
    // for both.
    fakeFrom(bogusSame);
    // The pause of 50 ms makes the false reply arrive before the real one.
    if (!only) after(50, [send, real] { send(real); });
    return;
  }
  if (f->kind == "code" && !f->args.empty()) return send(message(ref, std::stoi(f->args[0]), ""));
  if (f->kind == "raw" && f->args.size() >= 2)
    return send(message(ref, std::stoi(f->args[0]), fromHex(f->args[1])));
  // An unknown kind, or "code" or "raw" without enough arguments, ends here and sends the reply
  // unchanged.
  send(real);
}

// ---- request handling ----

// Decodes one request, answers it and logs it; false when its header is unusable.
bool handle(Instance &inst, const char *proto, const char *data, size_t len, VNHeader &req,
            Reply &r) {
  XDR x;
  xdrmem_create(&x, const_cast<char *>(data), u_int(len), XDR_DECODE);
  // len must be at least VN_HDR_LEN, which both callers check, as the unsigned subtraction would
  // otherwise wrap round.
  bool ok = xdr_VNHeader(&x, &req) && req.length <= len - VN_HDR_LEN;
  xdr_destroy(&x);
  if (!ok) return false;
  std::string note;
  XDR body;
  // The body stream ends at the length in the header, so a decoder can't read into bytes that
  // follow the request.
  xdrmem_create(&body, const_cast<char *>(data) + VN_HDR_LEN, req.length, XDR_DECODE);
  r = answer(inst, req, &body, note);
  xdr_destroy(&body);
  std::ostringstream line;
  // Logs the code the daemon decided on. Faults are matched afterwards, so a dropped or altered
  // reply appears here as if it had been sent.
  line << proto << " " << inst.host->name << " code=" << req.opCode << " ref=" << req.refCode
       << " version=" << req.version << note << " reply=" << r.code;
  requestLog.push_back(line.str());
  return true;
}

void serveUdp(Instance &inst) {
  // Larger than the greatest UDP payload, so a datagram is never cut short.
  static std::vector<char> buf(65536);
  sockaddr_in from{};
  socklen_t flen = sizeof from;
  ssize_t n =
      recvfrom(inst.udp, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &flen);
  VNHeader req{};
  Reply r;
  // Covers a failed receive (n is -1) as well as a short datagram; neither is answered or logged.
  if (n < VN_HDR_LEN || !handle(inst, "udp", buf.data(), size_t(n), req, r)) return;
  const Fault *f = matchFault(inst, req.opCode, "udp");
  int fd = inst.udp;
  deliver(
      f, req.refCode, r, [fd, from](std::string m) { sendUdp(fd, from, m); },
      [from](std::string m) {
        if (impostor >= 0) sendUdp(impostor, from, m);
      });
}

void acceptTcp(Instance &inst) {
  // Non-blocking, so that a client that stops reading can't hold up the loop that serves all
  // daemons.
  int fd = accept4(inst.tcp, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) conns.push_back({fd, &inst, {}, {}, false});
}

// Connections are found by descriptor because conns moves its elements as it grows and shrinks,
// which would leave a stored pointer dangling.
Conn *connOf(int fd) {
  for (auto &c : conns)
    if (c.fd == fd) return &c;
  return nullptr;
}

void serveTcp(Conn &c) {
  char buf[65536];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    c.closing = true;
    return;
  }
  c.in.append(buf, size_t(n));
  // TCP keeps no message borders: one read may bring several requests or part of one. Whole
  // requests are taken off the front in order, and a rest stays for the next read.
  while (c.in.size() >= size_t(VN_HDR_LEN)) {
    VNHeader req{};
    XDR x;
    xdrmem_create(&x, c.in.data(), VN_HDR_LEN, XDR_DECODE);
    bool ok = xdr_VNHeader(&x, &req);
    xdr_destroy(&x);
    // Limits how much a single request can make `in` grow while the loop waits for the rest of it.
    if (!ok || req.length > (64u << 20)) {
      c.closing = true;
      return;
    }
    if (c.in.size() < VN_HDR_LEN + size_t(req.length)) return;
    std::string msg = c.in.substr(0, VN_HDR_LEN + req.length);
    c.in.erase(0, msg.size());
    Reply r;
    handle(*c.inst, "tcp", msg.data(), msg.size(), req, r);
    const Fault *f = matchFault(*c.inst, req.opCode, "tcp");
    int fd = c.fd;
    // Replies are queued, not written here; the main loop flushes them in the same pass. The
    // lookup is done when the function runs, since that may be in a timer.
    auto send = [fd](std::string m) {
      if (Conn *cc = connOf(fd)) cc->out += m;
    };
    deliver(f, req.refCode, r, send, send);
  }
}

void flushTcp(Conn &c) {
  while (!c.out.empty()) {
    ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) c.closing = true;
      return;
    }
    // A send may take part of the data. What remains stays queued, and serve asks poll for POLLOUT
    // while there is any.
    c.out.erase(0, size_t(n));
  }
}

// ---- commands ----

int codeArg(const std::string &s) {
  return s == "*" ? -1 : std::stoi(s);
}

std::vector<std::string> command(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  if (w.empty()) return {};
  const std::string &verb = w[0];
  if (verb == "master" && w.size() == 2) {
    if (w[1] == "none") {
      master.clear();
      return {};
    }
    if (!instanceOf(w[1])) return {"error: no daemon on " + w[1]};
    // Stores the full name from the fixture, even when the command gave a short one.
    master = instanceOf(w[1])->host->name;
    return {};
  }
  if (verb == "believe" && w.size() == 3) {
    Instance *i = instanceOf(w[1]);
    if (!i) return {"error: no daemon on " + w[1]};
    if (w[2] == "default")
      i->belief.reset();
    else
      i->belief = w[2] == "none" ? std::string() : w[2];
    return {};
  }
  if (verb == "fault" && w.size() >= 4) {
    Fault f;
    f.host = w[1];
    f.code = codeArg(w[2]);
    f.kind = w[3];
    // Words after the kind may come in any order. "fault * 4 delay 200 x3 udp" gives code 4, args
    // {"200"}, count 3 and proto "udp".
    for (size_t k = 4; k < w.size(); k++) {
      if (w[k] == "udp" || w[k] == "tcp")
        f.proto = w[k];
      else if (w[k].size() > 1 && w[k][0] == 'x' &&
               (w[k] == "x*" || isdigit((unsigned char)w[k][1])))
        f.count = w[k] == "x*" ? -1 : std::stoi(w[k].substr(1));
      else
        f.args.push_back(w[k]);
    }
    faults.push_back(f);
    return {};
  }
  if ((verb == "refuse" || verb == "accept") && w.size() == 2) {
    Instance *i = instanceOf(w[1]);
    if (!i) return {"error: no daemon on " + w[1]};
    // Closes the listener alone; connections already accepted are still served. Repeating "refuse"
    // or "accept" changes nothing.
    if (verb == "refuse" && i->tcp >= 0) {
      close(i->tcp);
      i->tcp = -1;
    } else if (verb == "accept" && i->tcp < 0 && !openTcp(*i)) {
      return {"error: cannot reopen the TCP port"};
    }
    return {};
  }
  if (verb == "clear") {
    faults.clear();
    return {};
  }
  if (verb == "version" && w.size() == 2) {
    replyVersion = unsigned(std::stoul(w[1]));
    return {};
  }
  if (verb == "log") {
    std::vector<std::string> out;
    // Hands over the log and leaves it empty in one step.
    out.swap(requestLog);
    return out;
  }
  if (verb == "quit") {
    stopping = 1;
    return {};
  }
  return {"error: unknown command: " + line};
}

void runCommand(const std::string &line) {
  std::vector<std::string> out;
  // Numbers in commands are read with stoi and stoul, which throw on bad text. Catching that here
  // turns a typing error into an answer line and keeps the process running.
  try {
    out = command(line);
  } catch (const std::exception &e) {
    out = {std::string("error: ") + e.what()};
  }
  for (const auto &l : out) std::cout << l << "\n";
  // The lone dot also follows errors and empty answers, and the flush is needed because a driver
  // on a pipe waits for it before going on.
  std::cout << ".\n" << std::flush;
}

// ---- main loop ----

void runTimers() {
  auto now = Clock::now();
  // Due timers are moved out before any runs, so that a callback may add a new timer without
  // upsetting the iteration.
  std::vector<Timer> due;
  for (auto it = timers.begin(); it != timers.end();) {
    if (it->due <= now) {
      due.push_back(std::move(*it));
      it = timers.erase(it);
    } else {
      ++it;
    }
  }
  for (auto &t : due) t.run();
}

int pollTimeout() {
  if (timers.empty()) return 1000;
  auto next = timers.front().due;
  for (const auto &t : timers) next = std::min(next, t.due);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
  // The cast rounds towards zero, so 3.7 ms becomes 3; adding 1 waits until the timer is really
  // due and avoids a burst of empty passes just before it.
  return ms < 0 ? 0 : int(ms) + 1;
}

void serve() {
  std::string input;
  while (!stopping) {
    std::vector<pollfd> fds;
    // Runs parallel to fds: actions[k] handles fds[k], so the two must be extended together. Both
    // are rebuilt on each pass because listeners and connections come and go.
    std::vector<std::function<void(short)>> actions;
    fds.push_back({0, POLLIN, 0});
    actions.push_back([&input](short) {
      char buf[4096];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) {
        // End of standard input stops the program, so it doesn't outlive its driver.
        stopping = 1;
        return;
      }
      input.append(buf, size_t(n));
      // One read may hold several commands or part of one; an unfinished line waits in input.
      // Lines that follow "quit" in the same read are still run.
      for (size_t nl; (nl = input.find('\n')) != std::string::npos;) {
        std::string line = input.substr(0, nl);
        input.erase(0, nl + 1);
        runCommand(line);
      }
    });
    for (auto &i : instances) {
      fds.push_back({i.udp, POLLIN, 0});
      actions.push_back([&i](short) { serveUdp(i); });
      if (i.tcp >= 0) {
        fds.push_back({i.tcp, POLLIN, 0});
        actions.push_back([&i](short) { acceptTcp(i); });
      }
    }
    for (auto &c : conns) {
      fds.push_back({c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      // Captures the descriptor and not the Conn, because an accept handled earlier in the same
      // pass can move the elements of conns.
      int fd = c.fd;
      actions.push_back([fd](short ev) {
        Conn *cc = connOf(fd);
        if (!cc) return;
        if (ev & (POLLIN | POLLHUP | POLLERR)) serveTcp(*cc);
        if (Conn *again = connOf(fd); again && (ev & POLLOUT)) flushTcp(*again);
      });
    }
    int n = poll(fds.data(), fds.size(), pollTimeout());
    if (n < 0 && errno != EINTR) break;
    // After an interrupted poll n is -1 and the revents fields mean nothing, so no action runs.
    for (size_t k = 0; n > 0 && k < fds.size() && !stopping; k++)
      if (fds[k].revents) actions[k](fds[k].revents);
    // Timers come before the flush because they may queue TCP replies, and the flush before the
    // cleanup so that a closing connection can still empty its queue.
    runTimers();
    for (auto &c : conns) flushTcp(c);
    for (auto it = conns.begin(); it != conns.end();) {
      if (it->closing && it->out.empty()) {
        close(it->fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Sets a flag and nothing else, as little more is allowed in a signal handler. The signal also
// interrupts poll, so the loop notices it without waiting for the timeout.
void onSignal(int) {
  stopping = 1;
}

} // namespace

int main(int argc, char **argv) {
  std::string fixture, confdir;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--fixture" && i + 1 < argc)
      fixture = argv[++i];
    else if (a == "--confdir" && i + 1 < argc)
      confdir = argv[++i];
    else {
      std::cerr << usageText;
      return a == "-h" || a == "--help" ? 0 : 2;
    }
  }
  if (fixture.empty() || confdir.empty()) {
    std::cerr << usageText;
    return 2;
  }
  // A write to a closed pipe then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  try {
    cluster = mc::loadFixture(fixture);
  } catch (const std::exception &e) {
    std::cerr << "minicluster: " << e.what() << "\n";
    return 1;
  }
  master = cluster.master;
  replyVersion = cluster.version;
  // Takes pointers into cluster.hosts, so the fixture must be fully loaded by now and stay in
  // place afterwards.
  for (const auto &h : cluster.hosts)
    if (h.server) instances.push_back({&h});
  if (instances.empty()) {
    std::cerr << "minicluster: the fixture names no server host\n";
    return 1;
  }
  if (!openUdp()) {
    std::cerr << "minicluster: cannot bind the daemon port: " << strerror(errno) << "\n";
    return 1;
  }
  for (auto &i : instances)
    if (!openTcp(i)) {
      std::cerr << "minicluster: cannot open a TCP port on " << i.host->name << "\n";
      return 1;
    }
  writeConfDir(confdir);
  // Calls command directly, so no answer lines or dots come out ahead of the "ready" line.
  for (const auto &line : cluster.faults) command(line);
  // Printed once the sockets are bound and the files have been written, so a driver that waits for
  // this line can start its clients at once.
  std::cout << "ready port=" << udpPort << std::endl;
  serve();
  return 0;
}
