// The VNLS role of the minicluster: one load information daemon per server host of the
// fixture, each on UDP (the daemon port, shared by all of them as clients expect) and TCP
// (a port of its own, announced as the master's), answering from the fixture's hosts.
#include "core.h"
#include "lswire.h"
#include "resreq_eval.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <rpc/xdr.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace mc {

namespace {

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

// Reply codes are numbered apart from the request codes: 1 is OK here and a placement request
// above. Helpers that return "0 or a reply code" can use 0 for success because no reply code has
// that value.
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

// 64 MiB for each nesting level. The memory is allocated without being cleared, so the size mostly
// costs address space; an encoder that runs past it fails, and encodeBody returns false.
constexpr size_t REPLY_BUF = 64u << 20;
// On a little-endian machine this number lies in memory as the bytes 7f 00 00 fa, the order the
// socket calls expect.
constexpr in_addr_t IMPOSTOR_ADDR = 0xfa00007f; // 127.0.0.250 in network order
constexpr int PORT_ATTEMPTS = 100;

// One daemon. The host pointer leads into the cluster's host list, which must stay in place as
// long as the instances do. A descriptor of -1 means closed, and tcpPort outlives the listening
// socket so that a refused daemon can come back on the port already announced for it.
struct Instance {
  const Host *host = nullptr;
  int udp = -1;
  int tcp = -1;
  int tcpHeld = -1;                       // while refused: the port, bound but not listening
  uint16_t tcpPort = 0;                   // host order
  unsigned long udpKept = 0, tcpKept = 0; // their tickets with the core's watch
  // Three states: unset follows the shared master, an empty string means that this daemon knows no
  // master, and a name is announced even when it differs from the real one.
  std::optional<std::string> belief;      // the master this daemon announces; unset: the real one
};

// Set by the role's constructor. The free functions below reach the cluster, the log and the
// faults through it, so none of them may run before a Vnls exists.
Core *theCore = nullptr;
std::unique_ptr<ReqJudge> judge; // owned by the role, which outlives every request
// Filled once in configure. The poll callbacks registered in open hold pointers to the elements,
// so the vector must not grow or be reordered afterwards.
std::vector<Instance> instances;
// The real master's name; empty when the cluster has none, as after the command "master none".
std::string master;
uint16_t udpPort = 0; // host order
// A UDP socket on an address of its own but on the daemons' port, so that a reply can be made to
// come from a host the client did not ask.
int impostor = -1;

Core &core() {
  return *theCore;
}
const Cluster &cluster() {
  return theCore->cluster;
}

// Null for an unknown name and also for a fixture host that is no server, since only servers get
// an instance.
Instance *instanceOf(const std::string &name) {
  for (auto &i : instances)
    if (sameHost(i.host->name, name)) return &i;
  return nullptr;
}

// The buffers replies are encoded in: one per nesting level (an element is encoded inside
// its reply), shared by every kind of reply and never cleared, so that only the bytes a
// reply writes are ever touched.
struct EncodeBuffers {
  // Held by pointer, so that adding a level while an outer encoding is under way moves the
  // pointers but not the buffer the outer XDR stream is writing to.
  std::vector<std::unique_ptr<char[]>> levels;
  size_t depth = 0;
};
EncodeBuffers &encodeBuffers() {
  static EncodeBuffers buffers;
  return buffers;
}

// Encodes a body with fn into a string; false when the encoder fails.
template <class F> bool encodeBody(std::string &out, F &&fn) {
  // The depth picks the buffer. In hostQuery the reply is encoded in level 0 and each placed host
  // in level 1, so the inner call does not overwrite the half-written reply.
  EncodeBuffers &b = encodeBuffers();
  if (b.levels.size() <= b.depth)
    b.levels.push_back(std::make_unique_for_overwrite<char[]>(REPLY_BUF));
  char *buf = b.levels[b.depth].get();
  // Raises the depth for the time fn runs and lowers it on every way out, including an exception;
  // otherwise later calls would keep climbing to new 64 MiB levels.
  struct Level {
    EncodeBuffers &b;
    explicit Level(EncodeBuffers &buffers) : b(buffers) { b.depth++; }
    ~Level() { b.depth--; }
  } level(b);
  XDR x;
  xdrmem_create(&x, buf, u_int(REPLY_BUF), XDR_ENCODE);
  bool ok = fn(&x);
  // The position after encoding is the number of bytes written. On failure out keeps what it held
  // before.
  if (ok) out.assign(buf, xdr_getpos(&x));
  xdr_destroy(&x);
  return ok;
}

// A name without a daemon gives MASTER_UNKNW, which can happen when a daemon was told to believe
// in such a host. The port is kept in host order and turned to network order here.
Reply masterInfoOf(const std::string &name) {
  Reply r{OK, ""};
  const Instance *m = instanceOf(name);
  if (!m) return {MASTER_UNKNW, ""};
  encodeBody(r.body, [&](XDR *x) {
    return encodeMasterInfo(x, m->host->name, m->host->addr, htons(m->tcpPort));
  });
  return r;
}

// An empty belief is returned as it is and does not fall back to the real master; answer then
// replies MASTER_UNKNW.
std::string announcedMaster(const Instance &inst) {
  return inst.belief ? *inst.belief : master;
}

// Cuts "filter[a:b:]" out of a requirement into index positions. 0 or a reply code.
int takeFilter(std::string &req, std::vector<int> &indices) {
  indices.clear();
  auto at = req.find("filter[");
  if (at == std::string::npos) {
    // Without a filter every load index is reported, in the cluster's order.
    for (size_t i = 0; i < cluster().indices.size(); i++) indices.push_back(int(i));
    return 0;
  }
  auto end = req.find(']', at);
  if (end == std::string::npos) return INVALID_RESREQ;
  std::string names = req.substr(at + 7, end - at - 7);
  // The filter is cut out before the judge sees the requirement: "select[cs] filter[r15s:mem:]"
  // leaves "select[cs] " and the positions of r15s and mem, in the order asked.
  req.erase(at, end - at + 1);
  std::stringstream ss(names);
  std::string name;
  while (std::getline(ss, name, ':')) {
    // The piece between two adjacent colons is empty and is passed over.
    if (name.empty()) continue;
    auto it = std::find(cluster().indices.begin(), cluster().indices.end(), name);
    if (it == cluster().indices.end()) return INVALID_FILTER;
    indices.push_back(int(it - cluster().indices.begin()));
  }
  // A filter that names nothing, such as "filter[]" or "filter[:]", is refused and does not mean
  // all indices.
  return indices.empty() ? INVALID_FILTER : 0;
}

// A host name longer than the wire's host field cannot be carried in any reply, so the daemon
// speaks of such a host to nobody rather than failing every reply that would list it.
bool speakable(const Host &h) {
  return h.name.size() <= 64;
}

// The hosts a host selection request names. 0 or a reply code.
int selectHosts(const DecisionReq &q, bool cut, std::vector<const Host *> &out,
                std::vector<int> &indices) {
  // A copy, because takeFilter cuts the filter out of it while the caller's request stays whole.
  std::string req = q.resReq;
  if (int rc = takeFilter(req, indices)) return rc;
  std::vector<const Host *> pool;
  // Kind 1 names its hosts in prefs, from the second entry on; the first is not read as a host.
  // The cluster's own name stands for all its hosts, and one unknown host fails the whole request.
  if (q.ofWhat == 1) {
    for (size_t i = 1; i < q.prefs.size(); i++) {
      if (q.prefs[i] == cluster().name) {
        for (const auto &h : cluster().hosts)
          if (speakable(h)) pool.push_back(&h);
        continue;
      }
      const Host *h = findHost(cluster(), q.prefs[i]);
      if (!h || !speakable(*h)) return UNKWN_HOST;
      pool.push_back(h);
    }
  } else {
    // Kind 2 narrows the pool to one host type; any other kind takes the whole cluster.
    for (const auto &h : cluster().hosts)
      if (speakable(h) && (q.ofWhat != 2 || h.type == q.hostType)) pool.push_back(&h);
  }
  // A host can be named twice, or once by itself and again through the cluster name. The first
  // mention keeps its place: h2 followed by a cluster of h1, h2, h3 gives h2, h1, h3. This order
  // is the result's when the requirement has no order section.
  std::vector<const Host *> distinct;
  for (const Host *h : pool)
    if (std::find(distinct.begin(), distinct.end(), h) == distinct.end()) distinct.push_back(h);
  // The parser's different negative codes all become the one code the client gets for a bad
  // requirement.
  if (judge->select(req, distinct, out) != 0) return INVALID_RESREQ;
  // Option bit 0x1 asks for the full number of hosts. It is tested before the empty result, so a
  // request for 2 hosts that finds none gets NO_OKHOST with the bit and NO_ELHOST without it.
  if ((q.options & 0x1) && int(out.size()) < q.numHosts) return NO_OKHOST;
  if (out.empty()) return NO_ELHOST;
  // Cutting after the judge has sorted keeps the best hosts. A count of 0 or less sets no limit.
  if (cut && q.numHosts > 0 && int(out.size()) > q.numHosts) out.resize(q.numHosts);
  return 0;
}

// Joins the strings for the log, {a, b} becoming "[a,b]"; nothing inside them is escaped.
std::string quoted(const std::vector<std::string> &v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) s += (i ? "," : "") + v[i];
  return s + "]";
}

std::string describe(const DecisionReq &q) {
  std::ostringstream s;
  s << " ofWhat=" << q.ofWhat << " options=" << q.options << " hostType=[" << q.hostType
    << "] numHosts=" << q.numHosts << " resReq=[" << q.resReq << "] prefs=" << quoted(q.prefs);
  return s.str();
}

// Three requests share the decoding and the selection and part ways only in the encoding. A host
// information request is not cut to numHosts, so it lists every host that qualifies.
Reply hostQuery(int code, XDR *x, std::string &note) {
  DecisionReq q;
  if (!decodeDecisionReq(x, q)) return {INVALID_DATA, ""};
  // Noted before the selection, so that the log shows the request even when it is turned down.
  note += describe(q);
  std::vector<const Host *> hosts;
  std::vector<int> indices;
  int rc = selectHosts(q, code != LS_GET_HOSTINFO, hosts, indices);
  if (rc) return {rc, ""};
  Reply r{OK, ""};
  bool ok = encodeBody(r.body, [&](XDR *out) {
    if (code == LS_GET_HOSTINFO)
      return encodeHostInfoReply(out, cluster(), hosts, core().replyVersion);
    if (code == LS_LOAD_REQ) return encodeLoadReply(out, cluster(), hosts, indices);
    // A placement fills each chosen host up to its processors before the next one.
    std::vector<int> tasks(hosts.size(), 1);
    // With 70 tasks and chosen hosts of 64, 8 and 16 processors, the hosts get 64, 6 and 0. A host
    // whose processor count is below 1 still counts as one.
    if (code == LS_PLACEMENT) {
      int left = q.numHosts;
      for (size_t i = 0; i < hosts.size(); i++) {
        tasks[i] = std::min(std::max(hosts[i]->maxCpus, 1), std::max(left, 0));
        left -= tasks[i];
      }
      // Once the tasks have run out each later host gets 0, so the hosts without work are all at
      // the end and trimming from the back removes them. Both lists must shrink together, as they
      // are read by the same position below.
      while (!tasks.empty() && tasks.back() == 0) {
        tasks.pop_back();
        hosts.pop_back();
      }
    }
    int n = int(hosts.size());
    if (!xdr_int(out, &n)) return false;
    for (size_t i = 0; i < hosts.size(); i++) {
      const Host *h = hosts[i];
      std::string element;
      bool fine = encodeBody(element, [&](XDR *e) {
        int numtask = tasks[i];
        return putString(e, h->name, 64) && xdr_int(e, &numtask);
      });
      // The size word counts its own 4 bytes: an element of 12 bytes is announced as 16. XDR data
      // comes in multiples of 4, so xdr_opaque adds no padding that the size would miss.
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
  ClusterInfoReq q;
  if (!decodeClusterInfoReq(x, q)) return {INVALID_DATA, ""};
  note += " resReq=[" + q.resReq + "] listsize=" + std::to_string(q.listsize) +
          " options=" + std::to_string(q.options) + " clusters=" + quoted(q.clusters);
  // One foreign cluster name fails the request; an empty list passes and means this cluster.
  for (const auto &c : q.clusters)
    if (c != cluster().name) return {NO_ELCLUST, ""};
  Reply r{OK, ""};
  encodeBody(r.body, [&](XDR *out) {
    return encodeClusterInfoReply(out, cluster(), master, int(instances.size()));
  });
  return r;
}

Reply sharedResources(XDR *x, std::string &note) {
  ResourceInfoReq q;
  if (!decodeResourceInfoReq(x, q)) return {INVALID_DATA, ""};
  note += " options=" + std::to_string(q.options) + " names=" + quoted(q.names) + " host=[" +
          q.hostName + "]";
  if (cluster().shared.empty()) return {NO_RESOURCE, ""};
  std::vector<const SharedRes *> out;
  // An empty list and a list holding one empty name both ask for all resources.
  bool all = q.names.empty() || (q.names.size() == 1 && q.names[0].empty());
  for (const auto &s : cluster().shared)
    if (all) out.push_back(&s);
  if (!all)
    for (const auto &name : q.names) {
      // Named resources are listed in the order asked, and a single unknown name fails the whole
      // request.
      auto it = std::find_if(cluster().shared.begin(), cluster().shared.end(),
                             [&](const SharedRes &s) { return s.name == name; });
      if (it == cluster().shared.end()) return {INVALID_RESOURCE, ""};
      out.push_back(&*it);
    }
  Reply r{OK, ""};
  encodeBody(r.body, [&](XDR *o) { return encodeResourceInfoReply(o, out); });
  return r;
}

Reply dnsQuery(int code, XDR *x, std::string &note) {
  Dns q;
  if (!decodeDns(x, q)) return {INVALID_DATA, ""};
  note += " name=[" + q.name + "] addr=" + addrText(q.addr);
  // The answer starts as a copy of the question, so the field the client asked by comes back
  // unchanged beside the one looked up.
  Dns a = q;
  // Hosts marked hostsFile are searched first, then the dns entries, and the first match wins.
  // Without a match the result is an empty name and address 0, which the client still receives
  // under OK.
  auto known = [&](auto &&match) {
    for (const auto &h : cluster().hosts)
      if (h.hostsFile && match(h.name, h.addr)) return std::make_pair(h.name, h.addr);
    for (const auto &[name, addr] : cluster().dns)
      if (match(name, addr)) return std::make_pair(name, addr);
    return std::make_pair(std::string(), in_addr_t(0));
  };
  if (code == LS_GET_HOSTBYNAME) {
    a.addr = known([&](const std::string &n, in_addr_t) { return sameHost(n, q.name); }).second;
  } else {
    a.name = known([&](const std::string &, in_addr_t ad) { return ad == q.addr; }).first;
  }
  Reply r{OK, ""};
  encodeBody(r.body, [&](XDR *o) { return encodeDns(o, a); });
  return r;
}

// The administrators' control requests: their bodies noted, each answered OK.
Reply controlRequest(int code, XDR *x, std::string &note) {
  // Plain slots for the wire's integers, whose meaning differs from case to case. Fields that are
  // not logged must still be read, as XDR has no other way here to reach the strings behind them.
  int a = 0, b = 0, c = 0, d = 0;
  std::string text, more;
  switch (code) {
  case LS_SERV_AVAIL:
    if (!xdr_int(x, &a)) return {INVALID_DATA, ""};
    note += " service=" + std::to_string(a);
    break;
  case LS_LOCK_HOST:
    // on, duration, uid, user name
    if (!xdr_int(x, &a) || !xdr_int(x, &b) || !xdr_int(x, &c) || !getString(x, text, 1024))
      return {INVALID_DATA, ""};
    // The duration is printed unsigned, so a word of all one bits shows as 4294967295 and not as
    // -1.
    note += " on=" + std::to_string(a) + " time=" + std::to_string(uint32_t(b)) +
            " uid=" + std::to_string(c) + " user=[" + text + "]";
    break;
  case LS_REBOOT:
  case LS_SHUTDOWN:
    // the authentication block: user id, group id, user name
    if (!xdr_int(x, &a) || !xdr_int(x, &b) || !getString(x, text, 1024)) return {INVALID_DATA, ""};
    note += " uid=" + std::to_string(a) + " user=[" + text + "]";
    break;
  case LS_DEBUGREQ:
    if (!xdr_int(x, &a) || !xdr_int(x, &b) || !xdr_int(x, &c) || !xdr_int(x, &d) ||
        !getString(x, text, 64) || !getString(x, more, 4096))
      return {INVALID_DATA, ""};
    note += " op=" + std::to_string(a) + " level=" + std::to_string(b) + " host=[" + text +
            "] file=[" + more + "]";
    break;
  }
  return {OK, ""};
}

Reply answer(Instance &inst, const Header &hdr, XDR *x, std::string &note) {
  const int code = hdr.opCode;
  // Any daemon tells the cluster's name, whether or not a master is known.
  if (code == LS_GET_CLUSNAME) {
    Reply r{OK, ""};
    encodeBody(r.body, [&](XDR *o) { return putString(o, cluster().name, 1024); });
    return r;
  }
  // A host's own control requests are its daemon's to answer, master or not.
  if (code == LS_DEBUGREQ || code == LS_REBOOT || code == LS_LOCK_HOST || code == LS_SERV_AVAIL ||
      code == LS_SHUTDOWN)
    return controlRequest(code, x, note);
  const std::string known = announcedMaster(inst);
  // A daemon with any belief does not act as master, even if the belief is its own name; until
  // "believe <host> default" clears it, it redirects clients.
  const bool isMaster = !master.empty() && sameHost(inst.host->name, master) && !inst.belief;
  if (code == LS_GET_MASTINFO || code == LS_GET_MASTINFO2)
    return known.empty() ? Reply{MASTER_UNKNW, ""} : masterInfoOf(known);
  // From here on only the master serves. Others reply WRONG_MASTER with the master's address and
  // port as the body, so that the client can go there; if that master has no daemon, the code
  // stays MASTER_UNKNW.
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
  case LS_LOAD_ADJ: {
    JobXfer q;
    if (!decodeJobXfer(x, q)) return {INVALID_DATA, ""};
    // The job transfer is logged for the tests to check; the fixture's load figures do not change.
    note += " resReq=[" + q.resReq + "] places=[";
    for (size_t i = 0; i < q.places.size(); i++)
      note += (i ? "," : "") + q.places[i].first + ":" + std::to_string(q.places[i].second);
    note += "]";
    return {OK, ""};
  }
  case LS_GET_CPUF: {
    std::string model;
    if (!getString(x, model, 1024)) return {INVALID_DATA, ""};
    note += " model=[" + model + "]";
    for (const auto &m : cluster().models)
      if (m.name == model) {
        Reply r{OK, ""};
        // A local copy, since xdr_float takes a pointer to a value it may write.
        float f = m.cpuFactor;
        encodeBody(r.body, [&](XDR *o) { return xdr_float(o, &f); });
        return r;
      }
    return {UNKWN_MODEL, ""};
  }
  case LS_GET_INFO: {
    Reply r{OK, ""};
    encodeBody(r.body, [&](XDR *o) { return encodeVnInfo(o, cluster()); });
    return r;
  }
  case LS_GET_CLUSINFO:
    return clusterInfo(x, note);
  case LS_GET_RESOUINFO:
    return sharedResources(x, note);
  case LS_GET_SFS: {
    Reply r{OK, ""};
    encodeBody(r.body, [&](XDR *o) { return encodeSharedFS(o, cluster()); });
    return r;
  }
  case LS_GET_HOSTBYNAME:
  case LS_GET_HOSTBYADDR:
    return dnsQuery(code, x, note);
  case LS_DEBUGREQ:
  case LS_REBOOT:
  case LS_LOCK_HOST:
  case LS_SERV_AVAIL:
  case LS_SHUTDOWN:
    return controlRequest(code, x, note);
  // Accepted without changing the cluster or its daemons.
  case LS_ADD_HOST:
  case LS_RM_HOST:
    return {OK, ""};
  default:
    return {INVALID_REQ_CODE, ""};
  }
}

// ---- sockets ----

void closeUdp() {
  // Marks each closed socket with -1, so it may run after a partly failed openUdp, whose later
  // instances were not bound yet.
  for (auto &i : instances) {
    if (i.udp >= 0) close(i.udp);
    i.udp = -1;
  }
  if (impostor >= 0) close(impostor);
  impostor = -1;
}

// Every daemon shares the UDP port, as the client asks each host on the same one: the
// kernel picks it on the first address, and when another process already holds it on one
// of the others the whole set starts again on a new port.
bool openUdp(std::string &error) {
  const bool fixed = cluster().port != 0;
  for (int attempt = 0; attempt < PORT_ATTEMPTS; attempt++) {
    // Each attempt starts again from the configured port. When that is 0 the kernel chooses at the
    // first bind, and the port found there is required of all the other addresses and the
    // impostor.
    uint16_t port = uint16_t(cluster().port);
    bool ok = true;
    for (auto &i : instances) {
      i.udp = bindUdp(i.host->addr, port);
      if (i.udp < 0) {
        error = "cannot bind UDP " + addrText(i.host->addr) + ":" + std::to_string(port) + ": " +
                strerror(errno);
        ok = false;
        break;
      }
      if (port == 0) port = boundPort(i.udp);
    }
    if (ok) {
      impostor = bindUdp(IMPOSTOR_ADDR, port);
      if (impostor < 0) {
        error = "cannot bind UDP " + addrText(IMPOSTOR_ADDR) + ":" + std::to_string(port) + ": " +
                strerror(errno);
        ok = false;
      }
    }
    if (ok) {
      udpPort = port;
      return true;
    }
    // Read before closeUdp, because close may overwrite errno.
    const bool taken = errno == EADDRINUSE;
    closeUdp();
    // Another try helps only when the kernel chose a port that was taken on a later address; a
    // fixed port or any other error would fail the same way again.
    if (fixed || !taken) return false;
  }
  error += " (no free port shared by every address)";
  return false;
}

bool openTcp(Instance &i) {
  // The held socket occupies the port, so it has to go before the daemon can listen there again.
  if (i.tcpHeld >= 0) close(i.tcpHeld), i.tcpHeld = -1;
  i.tcp = listenTcp(i.host->addr, i.tcpPort);
  if (i.tcp < 0) return false;
  // On the first call tcpPort is 0 and the kernel's choice is stored here; later calls ask for
  // that same port.
  i.tcpPort = boundPort(i.tcp);
  return true;
}

void sendUdp(int fd, const sockaddr_in &to, const std::string &msg) {
  // The result is ignored: a datagram that cannot be sent is simply lost, as UDP allows.
  sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

// ---- request handling ----

// Answers one request and logs it.
Reply handle(Instance &inst, const char *proto, const char *data, const Header &req) {
  // Each handler appends what it decoded to this text, which ends up between the version and the
  // reply code in the log line.
  std::string note;
  XDR body;
  // data points at the header, with req.length bytes of body behind it; the caller must have made
  // sure they are there. The cast is harmless since decoding only reads.
  xdrmem_create(&body, const_cast<char *>(data) + HEADER_LEN, req.length, XDR_DECODE);
  Reply r = answer(inst, req, &body, note);
  xdr_destroy(&body);
  std::ostringstream line;
  line << proto << " " << inst.host->name << " code=" << req.opCode << " ref=" << req.refCode
       << " version=" << req.version << note << " reply=" << r.code;
  // Logged before the callers look for a fault, so the line shows the code the daemon arrived at,
  // not what a fault makes of it.
  core().logRequest(line.str());
  return r;
}

void serveUdp(Instance &inst) {
  // One buffer for all daemons, as a request is handled to its end before the next is read. It is
  // larger than any UDP payload, so no datagram is cut.
  static std::vector<char> buf(65536);
  sockaddr_in from{};
  socklen_t flen = sizeof from;
  ssize_t n =
      recvfrom(inst.udp, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &flen);
  Header req;
  // The signed comparison also catches the -1 of a failed recvfrom, and it must come first: it
  // keeps the subtraction below from wrapping. Such datagrams get no reply and no log line.
  if (n < ssize_t(HEADER_LEN) || !decodeHeader(buf.data(), size_t(n), req) ||
      req.length > size_t(n) - HEADER_LEN)
    return;
  Reply r = handle(inst, "udp", buf.data(), req);
  const Fault *f = core().matchFault(inst.host->name, req.opCode, "udp");
  // The senders below hold the descriptor and the client's address by value, so they do not depend
  // on this call's variables.
  int fd = inst.udp;
  core().deliver(
      f, req.refCode, r, DENIED, [fd, from](std::string m) { sendUdp(fd, from, m); },
      [from](std::string m) {
        if (impostor >= 0) sendUdp(impostor, from, m);
      });
}

// While a daemon is refused its tcp is -1, so no listener leads to it and the handler drops the
// request unanswered.
Instance *instanceOfListener(int listener) {
  for (auto &i : instances)
    if (i.tcp == listener) return &i;
  return nullptr;
}

// ---- the role ----

class Vnls : public Role {
public:
  explicit Vnls(Core &c)
      : Role(c), tcp_([](int listener, const Header &req, const std::string &msg,
                         TcpService::Sender send, TcpService::Ender end) {
          Instance *inst = instanceOfListener(listener);
          if (!inst) return;
          Reply r = handle(*inst, "tcp", msg.data(), req);
          const Fault *f = theCore->matchFault(inst->host->name, req.opCode, "tcp");
          theCore->deliver(f, req.refCode, r, DENIED, send, send, end);
        }) {
    theCore = &c;
  }
  // The judge lives at namespace scope and would otherwise last until the program ends, beyond the
  // cluster it needs.
  ~Vnls() override { judge.reset(); }
  const char *name() const override { return "VNLS"; }

  void configure(const YAML::Node &) override {
    // A copy, as the "master" command changes it while the fixture stays as read.
    master = cluster().master;
    for (const auto &h : cluster().hosts)
      if (h.server) instances.push_back({&h});
    // Hosts that are no servers get no daemon but still appear in the replies.
    if (instances.empty()) throw std::runtime_error("the fixture names no server host");
    judge = std::make_unique<ReqJudge>(cluster());
  }

  bool open(std::string &error) override {
    if (!openUdp(error)) return false;
    for (auto &i : instances)
      if (!openTcp(i)) {
        error = "cannot open a TCP port on " + i.host->name + ": " + strerror(errno);
        return false;
      }
    // Thousands of daemons sit idle between requests: watched once, they cost the loop
    // nothing until one is asked.
    for (auto &i : instances) {
      Instance *inst = &i;
      // A ticket of 0 means that the watch was not set up.
      i.udpKept = core.keep(i.udp, POLLIN, [inst](short) { serveUdp(*inst); });
      i.tcpKept = tcp_.keep(core, i.tcp);
      if (!i.udpKept || !i.tcpKept) {
        error = "cannot watch the sockets of " + i.host->name + ": " + strerror(errno);
        return false;
      }
    }
    return true;
  }

  void confKeys(std::ostream &conf) const override {
    // The port is known only after open has succeeded, so the configuration must be written after
    // that.
    conf << "VN_LS_PORT=" << udpPort << "\n";
    if (!cluster().writeServerHosts) return;
    std::string list;
    for (const auto &i : instances) list += (list.empty() ? "" : " ") + i.host->name;
    // A list given in the fixture replaces the daemons' own names, so the clients' configuration
    // can differ from what really runs.
    if (!cluster().serverHostList.empty()) {
      list.clear();
      for (const auto &h : cluster().serverHostList) list += (list.empty() ? "" : " ") + h;
    }
    conf << "VN_SERVER_HOSTS=\"" << list << "\"\n";
  }

  std::string announce() const override { return "port=" + std::to_string(udpPort); }

  // Only accepted connections are listed for each poll; the UDP sockets and listeners are already
  // kept by the core.
  void watch(std::vector<Watch> &out) override { tcp_.watchConnections(out); }

  void afterPoll() override { tcp_.flush(); }

  // An empty list means done, a line starting with "error:" tells why not, and nullopt says that
  // the command is not one of this role's. The words must hold at least the verb.
  std::optional<std::vector<std::string>> command(const std::vector<std::string> &w) override {
    const std::string &verb = w[0];
    if (verb == "master" && w.size() == 2) {
      if (w[1] == "none") {
        master.clear();
        return std::vector<std::string>{};
      }
      if (!instanceOf(w[1])) return std::vector<std::string>{"error: no daemon on " + w[1]};
      // Takes the fixture's spelling of the name, not the one typed.
      master = instanceOf(w[1])->host->name;
      return std::vector<std::string>{};
    }
    if (verb == "believe" && w.size() == 3) {
      Instance *i = instanceOf(w[1]);
      if (!i) return std::vector<std::string>{"error: no daemon on " + w[1]};
      if (w[2] == "default")
        i->belief.reset();
      else
        i->belief = w[2] == "none" ? std::string() : w[2];
      return std::vector<std::string>{};
    }
    if ((verb == "refuse" || verb == "accept") && w.size() == 2) {
      Instance *i = instanceOf(w[1]);
      if (!i) return std::vector<std::string>{"error: no daemon on " + w[1]};
      if (verb == "refuse" && i->tcp >= 0) {
        // The watch is dropped while the descriptor is still open; once closed, its number could
        // be given to another socket.
        core.drop(i->tcpKept);
        i->tcpKept = 0;
        close(i->tcp);
        i->tcp = -1;
        // The port stays this daemon's, so that no other test's server answers in its place.
        i->tcpHeld = holdTcp(i->host->addr, i->tcpPort);
      } else if (verb == "accept" && i->tcp < 0) {
        if (!openTcp(*i)) return std::vector<std::string>{"error: cannot reopen the TCP port"};
        i->tcpKept = tcp_.keep(core, i->tcp);
        if (!i->tcpKept) {
          // Back to the closed state, so that a further "accept" tries again.
          close(i->tcp);
          i->tcp = -1;
          return std::vector<std::string>{"error: cannot watch the reopened TCP port"};
        }
      }
      return std::vector<std::string>{};
    }
    return std::nullopt;
  }

private:
  TcpService tcp_;
};

const RoleRegistration registration("VNLS", [](Core &c) -> std::unique_ptr<Role> {
  return std::make_unique<Vnls>(c);
});

} // namespace

} // namespace mc
