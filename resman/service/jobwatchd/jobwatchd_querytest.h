// jobwatchd_querytest.h: helpers of the job query and sync tests and benchmarks: a table
// built from events, a cluster configuration with managers, replies read over a socket
// pair, a minicluster with the vnauth stand-in, and a query server in a forked child.
#pragma once

#include "jobwatchd_testlib.h"
#include "libs.comm.h"
#include "libs.xdr.h"
#include "minicluster.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace jwtest {

constexpr time_t QT0 = 1700000000;

inline VN_LONG_INT elem(int job, int idx) {
  return VN_LONG_INT((uint64_t(idx) << 32) | uint32_t(job));
}

// The cluster configuration that decides who is a manager, set for the scope.
class QueryConf {
public:
  QueryConf() : saved_(jobwatchdVornConf_) { jobwatchdVornConf_ = &conf_; }
  ~QueryConf() { jobwatchdVornConf_ = saved_; }
  QueryConf(const QueryConf &) = delete;
  QueryConf &operator=(const QueryConf &) = delete;
  void set(const char *viewAll, const std::vector<const char *> &admins) {
    jobwatchdVornConf_ = &conf_;
    view_ = viewAll ? viewAll : "";
    conf_.params.user_view_alljobs = viewAll ? view_.data() : nullptr;
    names_.assign(admins.begin(), admins.end());
    ptrs_.clear();
    for (auto &n : names_) ptrs_.push_back(n.data());
    conf_.cluster.admins_count = int(ptrs_.size());
    conf_.cluster.admins = ptrs_.empty() ? nullptr : ptrs_.data();
  }
  void unload() { jobwatchdVornConf_ = nullptr; }

private:
  vornConf conf_{};
  vornConf *saved_;
  std::string view_;
  std::vector<std::string> names_;
  std::vector<char *> ptrs_;
};

// The events of the query tests' table: owner's jobs 1 (running on hostB), 3 "abc" and
// 4 "abcd" (queue short) pending, 5 "abcx" done, 6 without a name (command "abc run",
// project other), and carol's array 2 "abc[1-3]" with one element pending, one running
// on hostC and one that exited.
inline std::vector<std::unique_ptr<eventRec>> queryEvents(const std::string &owner = "alice") {
  static std::string user;
  user = owner;
  std::vector<std::unique_ptr<eventRec>> recs;
  auto job = [&](int id, const char *name, const char *who, time_t t) {
    auto r = newJobRec(id, name, t, who);
    if (*name) r->eventLog.jobNewLog.options |= 0x1;
    return r;
  };
  recs.push_back(job(1, "plain", user.c_str(), QT0));
  recs.push_back(job(2, "abc[1-3]", "carol", QT0 + 1));
  recs.push_back(job(3, "abc", user.c_str(), QT0 + 2));
  recs.push_back(job(4, "abcd", user.c_str(), QT0 + 3));
  recs.push_back(job(5, "abcx", user.c_str(), QT0 + 4));
  auto unnamed = job(6, "", user.c_str(), QT0 + 5);
  put(unnamed->eventLog.jobNewLog.command, "abc run");
  unnamed->eventLog.jobNewLog.projectName = S("other");
  recs.push_back(std::move(unnamed));
  recs.push_back(startRec(1, 0, QT0 + 10));
  auto sw = switchRec(4, 0, "short", QT0 + 11);
  put(sw->eventLog.jobSwitchLog.userName, user);
  recs.push_back(std::move(sw));
  recs.push_back(startRec(5, 0, QT0 + 12));
  recs.push_back(statusRec(5, 0, JOB_STAT_DONE, QT0 + 13, QT0 + 13));
  // The start records share one host list: this one gets its own.
  static char *onC[1] = {S("hostC")};
  auto st = startRec(2, 2, QT0 + 14);
  st->eventLog.jobStartLog.execHosts = onC;
  st->eventLog.jobStartLog.numExHosts = 1;
  recs.push_back(std::move(st));
  recs.push_back(startRec(2, 3, QT0 + 15));
  recs.push_back(statusRec(2, 3, JOB_STAT_EXIT, QT0 + 16, QT0 + 16));
  return recs;
}

inline void buildQueryTable(const std::string &owner = "alice") {
  for (auto &r : queryEvents(owner)) applyEvent_(r.get());
}

// Writes the events into root/work/data/vn.data and replays them as the service does.
inline void replayQueryEvents(const std::string &root, const std::string &owner = "alice") {
  {
    EventWriter w(root + "/work/data/vn.data", "w");
    w.raw("#0\n");
    for (auto &r : queryEvents(owner)) w.put(r);
  }
  vorntest::ScopedEnv env("VN_ENVDIR", root + "/etc");
  readVnDataFile("vn.data");
}

// One job of a reply, as the tests compare it.
struct ReplyJob {
  VN_LONG_INT id;
  std::string combined;
};
struct ReplyRead {
  int headCode = -1;
  int numjobs = -1;
  std::vector<ReplyJob> jobs;
  std::vector<int> reserved;
  bool closed = false;
};

inline bool readFull(int fd, char *buf, size_t len) {
  while (len > 0) {
    const ssize_t n = read(fd, buf, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    len -= size_t(n);
  }
  return true;
}

// Reads one message: its header and body; false at the end or on a short read.
inline bool readMessage(int fd, VNHeader &hdr, std::vector<char> &body) {
  char head[VN_HDR_LEN];
  if (!readFull(fd, head, sizeof head)) return false;
  XDR x;
  xdrmem_create(&x, head, sizeof head, XDR_DECODE);
  const bool ok = xdr_VNHeader(&x, &hdr);
  xdr_destroy(&x);
  if (!ok || hdr.length > (64u << 20)) return false;
  body.resize(hdr.length);
  return readFull(fd, body.data(), body.size());
}

// Reads a whole reply stream with the library's decoders.
inline ReplyRead readReply(int fd) {
  ReplyRead out;
  VNHeader hdr{};
  std::vector<char> body;
  if (!readMessage(fd, hdr, body)) return out;
  out.headCode = hdr.opCode;
  jobInfos head{};
  XDR x;
  xdrmem_create(&x, body.data(), u_int(body.size()), XDR_DECODE);
  if (xdr_jobInfos(&x, &head, &hdr)) out.numjobs = head.numjobs;
  xdr_destroy(&x);
  xdr_vnfree(xdr_jobInfos, &head, &hdr);
  for (int k = 0; k < out.numjobs; k++) {
    if (!readMessage(fd, hdr, body)) break;
    jobInfoEnt j{};
    xdrmem_create(&x, body.data(), u_int(body.size()), XDR_DECODE);
    if (xdr_jobInfoEnt(&x, &j, &hdr))
      out.jobs.push_back({j.jobId, j.combined_resreq ? j.combined_resreq : ""});
    xdr_destroy(&x);
    xdr_vnfree(xdr_jobInfoEnt, &j, &hdr);
    out.reserved.push_back(hdr.reserved);
  }
  char byte;
  out.closed = read(fd, &byte, 1) == 0;
  return out;
}

inline std::string encodeRequest(jobInfoReq2 req) {
  std::vector<char> buf(1 << 16);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  VNHeader hdr;
  initVNHeader_(&hdr);
  const bool ok = xdr_jobInfoReq2(&x, &req, &hdr);
  const size_t len = xdr_getpos(&x);
  xdr_destroy(&x);
  return ok ? std::string(buf.data(), len) : std::string();
}

// Answers the body (a request without its header) through do_jobInfoReq over a socket
// pair and reads the reply.
inline ReplyRead queryOverPair(const std::string &body, const char *requester) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return {};
  std::thread server([&] {
    std::string copy = body;
    XDR x;
    xdrmem_create(&x, copy.data(), u_int(copy.size()), XDR_DECODE);
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = 2;
    hdr.length = uint32_t(copy.size());
    sockaddr_in from{};
    do_jobInfoReq(&x, sv[0], &from, &hdr, requester);
    xdr_destroy(&x);
    shutdown(sv[0], SHUT_WR);
  });
  ReplyRead r = readReply(sv[1]);
  server.join();
  close(sv[0]);
  close(sv[1]);
  return r;
}
inline ReplyRead queryOverPair(const jobInfoReq2 &req, const char *requester) {
  return queryOverPair(encodeRequest(req), requester);
}

// The fields of a job that a reply must carry as the table holds them.
inline std::string describeJob(const jobInfoEnt *j) {
  auto t = [](const char *s) { return std::string(s ? s : "-"); };
  std::string s = std::to_string(j->jobId) + "|" + t(j->user) + "|" + std::to_string(j->status) +
                  "|" + t(j->jName) + "|" + t(j->submit.queue) + "|" + t(j->submit.projectName) +
                  "|" + t(j->submit.command) + "|" + t(j->cwd) + "|";
  for (int i = 0; i < j->numExHosts; i++) s += t(j->exHosts[i]) + ",";
  for (long v : {long(j->submitTime), long(j->startTime), long(j->endTime), long(j->exitStatus),
                 long(j->submit.options), long(j->jobPid), long(j->numReasons)})
    s += "|" + std::to_string(v);
  return s;
}

// The token the vnauth stand-in makes for a user id.
inline std::string stubToken(int uid) {
  std::string token;
  while (token.size() < 32) token += "T" + std::to_string(uid) + ".";
  return token.substr(0, 32);
}

// A minicluster whose master is hosta (127.0.0.1), with the vnauth stand-in as the
// verifier, the library pointed at it, the service port at a socket of the test's own,
// and a directory for event files.
class QueryCluster {
public:
  explicit QueryCluster(const std::string &schedJobs = "") {
    chmod(serverDir_.path().c_str(), 0755);
    vorntest::installStub(serverDir_.path(), "vnauth");
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = vorntest::loopbackAddr(0);
    socklen_t len = sizeof a;
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listenFd_, 512) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      throw std::runtime_error("cannot listen for the service");
    port_ = ntohs(a.sin_port);
    portEnv_ = std::make_unique<vorntest::ScopedEnv>("VN_SERVICE_PORT", std::to_string(port_));
    std::string fx = "cluster: mini\nmanager: root\nmanagerId: 0\nmaster: hosta\n"
                     "conf: {VN_AUTH: vnauth, VN_API_CONNTIMEOUT: \"2\", "
                     "VN_API_RECVTIMEOUT: \"10\", VN_SERVERDIR: \"" +
                     serverDir_.path() +
                     "\"}\n"
                     "hosts:\n  - {name: hosta, addr: 127.0.0.1, server: true}\n";
    if (!schedJobs.empty()) fx += "vnsched:\n  jobs:\n" + schedJobs;
    mc_ = std::make_unique<vorntest::MiniCluster>(fx);
    client_ = std::make_unique<vorntest::ClusterClient>(*mc_);
    for (config_param *p = vnParams; p->paramName; p++) {
      free(p->paramValue);
      p->paramValue = nullptr;
    }
    initenv_(vnParams, nullptr);
    _vnConnTimeout = 2;
    _vnRecvTimeout = 10;
    commResetCaches_();
    events_.write("etc/vn.conf", "");
    events_.write("work/data/stream/.keep", "");
  }
  ~QueryCluster() {
    vnCloseJobInfo();
    commResetCaches_();
    client_.reset();
    mc_.reset();
    close(listenFd_);
  }
  QueryCluster(const QueryCluster &) = delete;
  QueryCluster &operator=(const QueryCluster &) = delete;

  static std::string me() {
    const passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "root";
  }
  int listenFd() const { return listenFd_; }
  int port() const { return port_; }
  const std::string &eventRoot() const { return events_.path(); }
  vorntest::MiniCluster &cluster() { return *mc_; }

private:
  vorntest::TempDir serverDir_, events_;
  int listenFd_ = -1;
  int port_ = 0;
  std::unique_ptr<vorntest::ScopedEnv> portEnv_;
  std::unique_ptr<vorntest::MiniCluster> mc_;
  std::unique_ptr<vorntest::ClusterClient> client_;
};

// Reads a request from an accepted connection and runs the authentication step, as the
// service does before it hands a query to a thread: 0 and the proved user, else the
// error number (already answered). The stream x is over body.
inline int takeRequest(int fd, const sockaddr_in &peer, VNHeader &hdr, std::vector<char> &body,
                       std::string &user) {
  if (!readMessage(fd, hdr, body)) return VNSE_PROTOCOL;
  XDR x;
  xdrmem_create(&x, body.data(), u_int(body.size()), XDR_DECODE);
  sockaddr_in from = peer, local{};
  socklen_t len = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len);
  vnAuth auth{};
  const int rc = authRequest(&auth, &x, &hdr, &from, &local, "hosta", fd);
  const u_int at = xdr_getpos(&x);
  xdr_destroy(&x);
  if (rc != 0) {
    VNHeader reply;
    initVNHeader_(&reply);
    reply.refCode = hdr.refCode;
    reply.opCode = int16_t(rc);
    reply.length = 0;
    char out[VN_HDR_LEN];
    xdr_packVNHeader(out, &reply);
    if (write(fd, out, sizeof out) < 0) {
    }
    return rc;
  }
  body.erase(body.begin(), body.begin() + at);
  user.assign(auth.vnUserName, strnlen(auth.vnUserName, sizeof auth.vnUserName));
  return 0;
}

// Answers a taken request (body: the query after the block) and closes the connection.
inline void answerRequest(int fd, sockaddr_in peer, VNHeader hdr, std::vector<char> body,
                          std::string user) {
  XDR x;
  xdrmem_create(&x, body.data(), u_int(body.size()), XDR_DECODE);
  do_jobInfoReq(&x, fd, &peer, &hdr, user.c_str());
  xdr_destroy(&x);
  close(fd);
}

// The service's side in a forked child holding a copy of the table: accepts and checks
// count connections one at a time, and answers each (in a thread of its own when threads
// is set, as a batch's queries run).
class QueryServer {
public:
  QueryServer(QueryCluster &qc, int count, bool threads = false) {
    pid_ = fork();
    if (pid_ != 0) return;
    std::vector<std::thread> running;
    for (int k = 0; k < count; k++) {
      pollfd p{qc.listenFd(), POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) break;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const int fd = accept(qc.listenFd(), reinterpret_cast<sockaddr *>(&peer), &len);
      if (fd < 0) continue;
      timeval tv{20, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      VNHeader hdr{};
      std::vector<char> body;
      std::string user;
      if (takeRequest(fd, peer, hdr, body, user) != 0) {
        close(fd);
      } else if (threads) {
        running.emplace_back(answerRequest, fd, peer, hdr, std::move(body), user);
      } else {
        answerRequest(fd, peer, hdr, std::move(body), user);
      }
    }
    for (auto &t : running) t.join();
    _exit(0);
  }
  ~QueryServer() { finish(); }
  QueryServer(const QueryServer &) = delete;
  QueryServer &operator=(const QueryServer &) = delete;
  // Waits (20 s at most) for the child; its exit status, or -1 when it had to be killed.
  int finish() {
    if (pid_ <= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int st = 0;
    while (waitpid(pid_, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return status_ = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// What a hand-built query got back: refused with a code, or so many jobs.
struct RawAnswer {
  bool refused = false;
  int code = -1;
  size_t jobs = 0;
};

// Sends a job query with a block for user (uid, a stand-in token made for tokenUid) and
// the record's own auth_user claim, and reads the answer.
inline RawAnswer rawQuery(QueryCluster &qc, const std::string &user, int uid, int tokenUid,
                          const char *claimed, int options, const char *userName = "all",
                          std::string *bytes = nullptr) {
  RawAnswer out;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = vorntest::loopbackAddr(uint16_t(qc.port()));
  timeval tv{20, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    close(s);
    return out;
  }
  vnAuth auth{};
  snprintf(auth.vnUserName, sizeof auth.vnUserName, "%s", user.c_str());
  auth.uid = uid;
  auth.gid = 0;
  const std::string token = stubToken(tokenUid);
  auth.k.vnauth.len = int(token.size());
  memcpy(auth.k.vnauth.data, token.data(), token.size());
  auth.kind = CLIENT_AUTH;
  auth.options = VN_AUTH_OPTIONS;
  jobInfoReq2 req{};
  req.options = options;
  req.userName = S(userName);
  req.projectName = req.jobName = req.queue = req.host = S("");
  req.auth_user = S(claimed);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = 2;
  std::vector<char> buf(8192);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  const bool ok = xdr_encodeMsg(&x, &req, &hdr, xdr_jobInfoReq2, 0, &auth);
  const size_t len = xdr_getpos(&x);
  xdr_destroy(&x);
  const bool sent = ok && write(s, buf.data(), len) == ssize_t(len);
  if (sent && bytes) {
    // The reply as it travelled, to the end of the stream.
    char chunk[1 << 16];
    for (ssize_t n; (n = read(s, chunk, sizeof chunk)) > 0;) bytes->append(chunk, size_t(n));
  } else if (sent) {
    ReplyRead r = readReply(s);
    out.code = r.headCode;
    out.refused = r.headCode != 0;
    out.jobs = r.jobs.size();
  }
  close(s);
  return out;
}

} // namespace jwtest
