// The batch daemons of the minicluster: framing, the handshake, authentication blocks and
// trailing job files read from the wire, canned answers and reply streams from the fixture,
// connection faults (closed port, connects that never complete, close after accept) and
// snapshot files written in the same framing as the replies.
#include "batchd.h"
#include "batchwire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace mc {

namespace {

constexpr int PORT_ATTEMPTS = 100;
// A request or job file announced beyond this closes the connection.
constexpr uint32_t MAX_REQUEST = 64u << 20;
// The body length an "oversize" fault announces unless it names one.
constexpr uint32_t OVERSIZE_DEFAULT = 0x10000001;
// Any reply code the client must not take for an answer.
constexpr int REFUSAL = 1;

// Requests that open with the authentication block; the job information service's job
// query carries one too, which the scheduler's keeps its older form without.
bool authenticated(const std::string &role, int code) {
  static const int codes[] = {1,  3,  4,  27,  37,  41,  92,  93,  95, 96,
                              97, 98, 99, 100, 101, 102, 103, 121, 122};
  if (role == "jobwatchd" && code == BATCH_JOB_INFO) return true;
  for (int c : codes)
    if (c == code) return true;
  return false;
}

uint32_t word(const std::string &s, size_t at) {
  uint32_t v;
  memcpy(&v, s.data() + at, 4);
  return ntohl(v);
}

// "uid=N user=NAME" of the block at the start of body, or "auth=bad".
std::string authText(const std::string &body) {
  if (body.size() < 12) return " auth=bad";
  const uint32_t uid = word(body, 0), nameLen = word(body, 8);
  if (nameLen > 1024 || body.size() < 12 + size_t(nameLen)) return " auth=bad";
  return " uid=" + std::to_string(int32_t(uid)) + " user=" + body.substr(12, nameLen);
}

std::string fromHex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string streamMessage(uint16_t ref, const std::string &body, unsigned remaining,
                          unsigned version) {
  Header h;
  h.refCode = ref;
  h.length = uint32_t(body.size());
  h.version = uint16_t(version);
  h.reserved = uint16_t(remaining);
  return encodeHeader(h) + body;
}

struct HandlerKey {
  std::string role;
  int code;
  bool operator<(const HandlerKey &o) const {
    return role != o.role ? role < o.role : code < o.code;
  }
};

std::map<HandlerKey, BatchHandler> &handlers() {
  static std::map<HandlerKey, BatchHandler> table;
  return table;
}

BatchAnswer readAnswer(const YAML::Node &n) {
  BatchAnswer a;
  a.code = n["reply"] ? n["reply"].as<int>() : 0;
  if (n["body"]) a.body = fromHex(n["body"].as<std::string>());
  if (n["stream"])
    for (const auto &r : n["stream"]) a.stream.push_back(fromHex(r.as<std::string>()));
  return a;
}

} // namespace

BatchHandlerRegistration::BatchHandlerRegistration(const char *role, int code,
                                                   BatchHandler handler) {
  handlers()[{role, code}] = handler;
}

BatchDaemon::BatchDaemon(Core &core, Spec spec) : Role(core), spec_(spec) {}

BatchDaemon::~BatchDaemon() {
  for (auto &c : conns_) close(c.fd);
  for (auto &l : listeners_) {
    if (l.fd >= 0) close(l.fd);
    for (int s : l.stuck) close(s);
  }
}

void BatchDaemon::configure(const YAML::Node &root) {
  std::string section = spec_.name;
  for (auto &ch : section) ch = char(tolower((unsigned char)ch));
  for (const auto &h : core.cluster.hosts)
    if (h.server || !spec_.serversOnly) listeners_.push_back({&h});
  const YAML::Node mine = root[section];
  if (!mine) return;
  if (mine["answers"])
    for (const auto &n : mine["answers"]) {
      if (!n["code"]) throw std::runtime_error(section + ": an answer without a code");
      fixture_.answers[n["code"].as<int>()] = readAnswer(n);
    }
  // Nodes are references: reset() keeps a section, assignment would overwrite the target.
  const std::pair<const char *, YAML::Node *> sections[] = {{"jobs", &fixture_.jobs},
                                                            {"queues", &fixture_.queues},
                                                            {"users", &fixture_.users},
                                                            {"groups", &fixture_.groups},
                                                            {"limits", &fixture_.limits},
                                                            {"profiles", &fixture_.profiles},
                                                            {"parameters", &fixture_.parameters},
                                                            {"hosts", &fixture_.hosts},
                                                            {"jobgroups", &fixture_.jobgroups},
                                                            {"submit", &fixture_.submit}};
  for (const auto &[key, node] : sections)
    if (mine[key]) node->reset(mine[key]);
}

bool BatchDaemon::listenOn(Listener &l) {
  if (l.held >= 0) close(l.held), l.held = -1;
  l.fd = listenTcp(l.host->addr, port_);
  return l.fd >= 0;
}

bool BatchDaemon::open(std::string &error) {
  // One port on every host played, as clients know only one port per daemon.
  for (int attempt = 0; attempt < PORT_ATTEMPTS; attempt++) {
    port_ = 0;
    bool ok = true;
    for (auto &l : listeners_) {
      if (!listenOn(l)) {
        ok = false;
        break;
      }
      if (port_ == 0) port_ = boundPort(l.fd);
    }
    for (auto &l : listeners_)
      if (ok && !rewatch(l)) {
        error = std::string("cannot watch a TCP port: ") + strerror(errno);
        return false;
      }
    if (ok) return true;
    const int err = errno;
    for (auto &l : listeners_)
      if (l.fd >= 0) close(l.fd), l.fd = -1;
    if (err != EADDRINUSE) {
      error = std::string("cannot open a TCP port: ") + strerror(err);
      return false;
    }
  }
  error = "no free TCP port shared by every host";
  return false;
}

void BatchDaemon::confKeys(std::ostream &conf) const {
  conf << spec_.confKey << "=" << port_ << "\n";
}

BatchDaemon::Listener *BatchDaemon::listenerOf(const std::string &host) {
  for (auto &l : listeners_)
    if (sameHost(l.host->name, host)) return &l;
  return nullptr;
}

// A listener whose queue is full and never served: the kernel drops further handshakes,
// so a client's connect runs into its own time-out.
void BatchDaemon::blackhole(Listener &l) {
  if (l.fd < 0 && !listenOn(l)) return;
  unwatch(l, false);
  listen(l.fd, 0);
  for (int k = 0; k < 2; k++) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = l.host->addr;
    to.sin_port = htons(port_);
    connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
    l.stuck.push_back(s);
  }
}

void BatchDaemon::unwatch(Listener &l, bool close) {
  core.drop(l.kept);
  l.kept = 0;
  if (close && l.fd >= 0) {
    ::close(l.fd);
    l.fd = -1;
  }
}

bool BatchDaemon::rewatch(Listener &l) {
  unwatch(l, false);
  if (l.fd < 0 || !l.stuck.empty()) return true;
  Listener *lp = &l;
  l.kept = core.keep(l.fd, POLLIN, [this, lp](short) { accept(*lp); });
  return l.kept != 0;
}

void BatchDaemon::accept(Listener &l) {
  int fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  if (l.closeAfterAccept > 0) {
    l.closeAfterAccept--;
    core.logRequest(std::string(spec_.name) + " " + l.host->name + " closed after accept");
    close(fd);
    return;
  }
  conns_.push_back({fd, l.host, {}, {}, false, nextSerial_++});
}

// The listeners, idle but for a few requests, are kept with the core (rewatch); each round
// watches the connections.
void BatchDaemon::watch(std::vector<Watch> &out) {
  for (auto &c : conns_) {
    const int fd = c.fd;
    out.push_back({fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), [this, fd](short ev) {
                     for (auto &cc : conns_) {
                       if (cc.fd != fd) continue;
                       if (ev & (POLLIN | POLLHUP | POLLERR)) read(cc);
                       break;
                     }
                   }});
  }
}

void BatchDaemon::read(Conn &c) {
  char buf[65536];
  ssize_t n = ::read(c.fd, buf, sizeof buf);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    c.closing = true;
    return;
  }
  c.in.append(buf, size_t(n));
  while (!c.closing && takeRequest(c)) {
  }
}

bool BatchDaemon::takeRequest(Conn &c) {
  Header req;
  if (!decodeHeader(c.in.data(), c.in.size(), req)) return false;
  if (req.length > MAX_REQUEST) {
    c.closing = true;
    return false;
  }
  size_t need = HEADER_LEN + req.length;
  long jobFile = -1;
  if (req.opCode == BATCH_JOB_SUB && spec_.jobFiles) {
    if (c.in.size() < need + 4) return false;
    const uint32_t jfLen = word(c.in, need);
    if (jfLen > MAX_REQUEST) {
      c.closing = true;
      return false;
    }
    jobFile = long(jfLen);
    need += 4 + jfLen;
  }
  if (c.in.size() < need) return false;
  const std::string body = c.in.substr(HEADER_LEN, req.length);
  jobFile_ = jobFile >= 0 ? c.in.substr(HEADER_LEN + req.length + 4, size_t(jobFile)) : "";
  c.in.erase(0, need);
  answer(c, req, body, jobFile);
  return true;
}

void BatchDaemon::answer(Conn &c, const Header &req, const std::string &body, long jobFile) {
  BatchAnswer a;
  if (req.opCode == PREPARE_FOR_OP)
    a.code = READY_FOR_OP;
  else if (auto it = fixture_.answers.find(req.opCode); it != fixture_.answers.end())
    a = it->second;
  else if (auto h = handlers().find({spec_.name, req.opCode}); h != handlers().end())
    h->second(*this, req, body, a);
  // The parameter record goes with whatever code the fixture answers the query with.
  if (req.opCode == BATCH_PARAM_INFO && fixture_.parameters && a.body.empty())
    a.body = encodeParameterInfo(fixture_.parameters, core.replyVersion);
  std::ostringstream line;
  line << spec_.name << " " << c.host->name << " code=" << req.opCode << " ref=" << req.refCode
       << " version=" << req.version << " len=" << req.length;
  if (authenticated(spec_.name, req.opCode)) line << authText(body);
  if (req.opCode == BATCH_PARAM_INFO)
    line << describeInfoReq(body);
  else
    line << describeObjectRequest(req.opCode, body);
  if (jobFile >= 0) line << " jobfile=" << jobFile;
  line << " reply=" << a.code;
  // The fields of job requests come last, so that lines read for the fields before stay.
  line << describeJobRequest(spec_.name, req.opCode, body);
  // The connection a submission came over, and the header mark of a packed one.
  if (req.opCode == BATCH_JOB_SUB) line << " conn=" << c.serial << " reserved=" << req.reserved;
  core.logRequest(line.str());

  const Fault *f = core.matchFault(c.host->name, req.opCode, "tcp");
  // Delayed and dripped bytes go to this connection only, never to a later one that
  // took its descriptor number after it closed.
  const int fd = c.fd;
  const unsigned long serial = c.serial;
  auto send = [this, fd, serial](std::string m) {
    for (auto &cc : conns_)
      if (cc.fd == fd && cc.serial == serial) cc.out += m;
  };
  if (f && f->kind == "close") {
    c.closing = true;
    return;
  }
  if (f && f->kind == "oversize") {
    Header h;
    h.refCode = req.refCode;
    h.length = f->args.empty() ? OVERSIZE_DEFAULT : uint32_t(std::stoul(f->args[0]));
    h.version = uint16_t(core.replyVersion);
    c.out += encodeHeader(h);
    c.closing = true;
    return;
  }
  if (f && f->kind == "cutstream") {
    // The head and the first N records of a stream, then the connection closes: a
    // reply that announces more than it carries.
    const size_t keep =
        std::min(a.stream.size(), size_t(f->args.empty() ? 0 : std::stoul(f->args[0])));
    send(streamMessage(req.refCode, a.body, 0, core.replyVersion));
    for (size_t k = 0; k < keep; k++)
      send(streamMessage(req.refCode, a.stream[k], unsigned(a.stream.size() - k - 1),
                         core.replyVersion));
    c.closing = true;
    return;
  }
  core.deliver(f, req.refCode, {a.code, a.body}, REFUSAL, send, send);
  if (f || a.stream.empty()) return;
  for (size_t k = 0; k < a.stream.size(); k++)
    c.out += streamMessage(req.refCode, a.stream[k], unsigned(a.stream.size() - k - 1),
                           core.replyVersion);
  c.out += streamMessage(req.refCode, "", 0, core.replyVersion);
}

void BatchDaemon::afterPoll() {
  for (auto &c : conns_)
    while (!c.out.empty()) {
      ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) {
          c.out.clear();
          c.closing = true;
        }
        break;
      }
      c.out.erase(0, size_t(n));
    }
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (it->closing && it->out.empty()) {
      close(it->fd);
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

// "snapshot VNSCHED DIR FILE CODE": the answer to CODE, stream records included, as the
// scheduler leaves it in a snapshot file.
std::vector<std::string> BatchDaemon::writeSnapshot(const std::vector<std::string> &w) {
  if (w.size() != 5)
    return {"error: usage: snapshot " + std::string(spec_.name) + " DIR FILE CODE"};
  auto it = fixture_.answers.find(std::stoi(w[4]));
  if (it == fixture_.answers.end()) return {"error: no answer for code " + w[4]};
  const BatchAnswer &a = it->second;
  std::string bytes = streamMessage(0, a.body, unsigned(a.stream.size()), core.replyVersion);
  Header head;
  decodeHeader(bytes.data(), bytes.size(), head);
  head.opCode = int16_t(a.code);
  head.reserved = 0;
  bytes.replace(0, HEADER_LEN, encodeHeader(head));
  for (size_t k = 0; k < a.stream.size(); k++)
    bytes += streamMessage(0, a.stream[k], unsigned(a.stream.size() - k - 1), core.replyVersion);
  std::ofstream out(w[2] + "/" + w[3], std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) return {"error: cannot write " + w[2] + "/" + w[3]};
  return {};
}

std::optional<std::vector<std::string>> BatchDaemon::command(const std::vector<std::string> &w) {
  const std::string &verb = w[0];
  if (verb == "snapshot" && w.size() >= 2 && w[1] == spec_.name) return writeSnapshot(w);
  if ((verb == "addjob" || verb == "dropjob") && w.size() >= 2 && w[1] == spec_.name)
    return jobCommand(*this, w);
  // HOST ROLE after the verb: the VNLS role takes the two-word forms.
  if (w.size() < 3 || w[2] != spec_.name) return std::nullopt;
  Listener *l = listenerOf(w[1]);
  if (!l) return std::vector<std::string>{"error: no " + std::string(spec_.name) + " on " + w[1]};
  if (verb == "refuse") {
    unwatch(*l, true);
    // The port stays this daemon's: a port merely closed could become another test's server,
    // which would answer in its place.
    if (l->held < 0) l->held = holdTcp(l->host->addr, port_);
    return std::vector<std::string>{};
  }
  if (verb == "accept") {
    for (int s : l->stuck) close(s);
    l->stuck.clear();
    unwatch(*l, true);
    if (!listenOn(*l)) return std::vector<std::string>{"error: cannot reopen the TCP port"};
    if (!rewatch(*l)) return std::vector<std::string>{"error: cannot watch the reopened TCP port"};
    return std::vector<std::string>{};
  }
  if (verb == "blackhole") {
    blackhole(*l);
    return std::vector<std::string>{};
  }
  if (verb == "closeafter") {
    l->closeAfterAccept = w.size() > 3 ? std::stoi(w[3]) : 1;
    return std::vector<std::string>{};
  }
  return std::nullopt;
}

} // namespace mc
