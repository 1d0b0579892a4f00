// The batch object queries: hosts, queues, users and their counters, a host's user map,
// user and host group membership, the scheduler's shared resources, the output file of a
// job and whether a user may use a host; with the client-side filters of snapshot replies.
#include "libs.comm.h"
#include "libs.schedreq.h"
#include "libs.xdr.h"
#include "libs.xdrobj.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Set by the snapshot filters in a host's attr or a queue's qAttrib. vnHostInfoEx and vnQueueInfo
// leave out the entries that carry it.
constexpr int HIDDEN = 0x40000000;
constexpr unsigned NUMA_VERSION = 10259; // the last version whose host records lack NUMA usage
constexpr int QUEUE_ALL = 0x1;
constexpr int QUEUE_DEFAULT = 0x2;
constexpr int HOST_RESREQ = 0x200;
constexpr int GROUP_USER = 0x1;
constexpr int GROUP_HOST = 0x2;
constexpr int GROUP_ALL = 0x10;
constexpr int MAX_GROUP_NAMES = 10240;
constexpr size_t NAME_LIMIT = 63;  // host, queue and user names, terminator included
constexpr size_t USER_LIMIT = 59;  // the user entry of a queue query
constexpr size_t RES_LIMIT = 1023; // resource names
constexpr size_t RESREQ_MAX = 4095;
constexpr int GROUP_BUF = 16 * 1024;
constexpr size_t UMAP_BUF = 164; // a host user map request with its header

// The test is strict: with limit 63 a name of 61 characters passes (61 + 1 < 63) and one of 62
// does not.
bool fits(const char *name, size_t limit) {
  return strlen(name) + 1 < limit;
}

// Whether vn.yaml lets every user see all hosts and queues, unless VN_LIMIT_VIEW is set.
bool everyoneSeesAll() {
  // This setting wins: vn.yaml is not even looked at when it is present.
  if (genParams_[VN_LIMIT_VIEW].paramValue) return false;
  const char *dir = getenv("VN_ENVDIR");
  if (!dir) dir = genParams_[VN_CONFDIR].paramValue;
  struct stat st;
  if (!dir || stat((std::string(dir) + "/vn.yaml").c_str(), &st) != 0) return false;
  vornConf *conf = vn_conf(dir, 1, nullptr);
  // Only the first letter counts and its case matters: y and yes switch it on, Y does not.
  return conf && conf->params.user_view_alljobs && conf->params.user_view_alljobs[0] == 'y';
}

// A caller who sees only the hosts and queues of the queues they may use.
bool restrictedCaller() {
  // Any answer but 1 from amIAdmin counts as not being an administrator.
  return amIAdmin() != 1 && !everyoneSeesAll();
}

// The names of one query request with the pointer array the codec reads.
struct Names {
  std::vector<std::string> text;
  std::vector<char *> ptrs;
  void clear() { text.clear(), ptrs.clear(); }
  // A null name is stored as an empty one, so an entry keeps its position in the request.
  void add(const char *s) { text.emplace_back(s ? s : ""); }
  // Adds the count names of list, each shorter than limit; false at the first one missing
  // or too long, with vnserrno err and its index in *at (when given).
  bool addAll(char **list, int count, size_t limit, int err, int *at) {
    // Names before the bad one stay added; callers give up the request at that point.
    for (int i = 0; i < count; i++) {
      if (!list[i] || !fits(list[i], limit)) {
        vnserrno = err;
        if (at) *at = i;
        return false;
      }
      add(list[i]);
    }
    return true;
  }
  // The pointers are rebuilt on each call because adding a name may move the strings. The result
  // holds until the next add, clear or array, and ends with a null.
  char **array() {
    ptrs.clear();
    for (auto &t : text) ptrs.push_back(t.data());
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
};

// What the snapshot filters read of the last request.
struct Request {
  // The order is fixed: the listed names, then the user entry, then the host entry. extra depends
  // on it.
  Names names;
  std::string user;
  char resReq[RESREQ_MAX + 1] = "";
  char authUser[VN_AUTH_USER_LEN] = "";
  // Its pointers lead into the other members, so it is valid only inside this object and must be
  // set up again after names change.
  infoReq req{};
  std::string cluster;
  // With two listed names and both bits set, the user is entry 2 and the host entry 3; without the
  // user bit the host is entry 2.
  const char *extra(int bit) const {
    // The user entry comes before the host entry behind the listed names.
    size_t at = size_t(req.numNames);
    if (bit == VN_INFO_EXTRA_HOST && (req.options & VN_INFO_EXTRA_USER)) at++;
    return at < names.text.size() ? names.text[at].c_str() : "";
  }
};

// Bytes the encoded request needs. r.names must already hold the pointer array, so sendInfoReq
// fills it first.
size_t infoReqSize(const infoReq &r, int entries) {
  size_t size = VN_HDR_LEN + 8 + size_t(getXdrStrlen(r.auth_user)) + size_t(getXdrStrlen(r.resReq));
  for (int i = 0; i < entries; i++) size += size_t(getXdrStrlen(r.names[i]));
  return size;
}

long msSince(std::chrono::steady_clock::time_point t) {
  return long(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
          .count());
}

void logTiming(const char *what, std::chrono::steady_clock::time_point t) {
  if (timinglevel >= 1) vnSysLog(LOG_INFO, "L%d %s %d ms", 0, what, int(msSince(t)));
}

// Sends req (entries names) as opCode, or reads the snapshot file. The reply length, or -1
// with vnserrno.
int sendInfoReq(int opCode, Request &r, int entries, size_t estimate, bool snapshot,
                const char *file, char **reply, VNHeader *replyHdr, const char *timing = nullptr) {
  *reply = nullptr;
  // A snapshot is returned as it was stored, with nothing encoded or sent, so the host and queue
  // queries filter the reply themselves.
  if (snapshot) return readSnapshotReply_(file, reply, replyHdr);
  // Whatever the option bits announce, the encoder finds an entry for it.
  while (int(r.names.text.size()) < entries) r.names.add("");
  // Taken only after the padding, which may move the strings. Two hosts with the host bit but no
  // host entry give entries 3 and an added empty name.
  r.req.names = r.names.array();
  std::vector<char> buf;
  const int len = encodeSchedReq_(buf, std::max(estimate, infoReqSize(r.req, entries)), opCode,
                                  &r.req, xdr_infoReq, nullptr);
  if (len < 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  const int cc = callSched(r.cluster.empty() ? nullptr : r.cluster.c_str(), buf.data(), len, reply,
                           replyHdr, nullptr, nullptr, nullptr);
  if (timing) logTiming(timing, start);
  return cc;
}

// A list (user or host list of a queue) that holds name: null, empty or blank-led lists
// and "all" hold everybody; otherwise an exact word of the expanded list.
bool listHolds(const char *list, const char *name) {
  if (!list || !list[0] || list[0] == ' ') return true;
  int n = 0;
  char **words = expandCompactHost(list, &n);
  for (int i = 0; i < n; i++)
    if (strcmp(words[i], name) == 0 || strcmp(words[i], "all") == 0) return true;
  return false;
}

// ---- hosts

Request hostReq;
// Copies of the entries that were not hidden; their strings and lists still belong to hostReply.
std::vector<hostInfoEnt> hostResult;
// Kept between calls and decoded into again, so a returned host array holds only until the next
// host query.
hostDataReply hostReply;

// The decoder reuses its entries: what an older peer does not send must not read as the
// previous reply's groups, queues and NUMA usage.
void clearUnsentHostFields(hostDataReply &reply, unsigned version) {
  for (int i = 0; i < reply.numHosts; i++) {
    hostInfoEnt &h = reply.hosts[i];
    // The pointer is cleared as it is freed, since the next decode or cleanup finds the same entry
    // again.
    if (version <= 10240) free(h.hgroups), h.hgroups = nullptr;
    if (version <= 10241) free(h.queues), h.queues = nullptr;
    if (version <= NUMA_VERSION) freeNumaInfo(h.numa);
  }
}

// Marks hidden the hosts a snapshot holds beyond what the request asked for.
void filterHReply(hostDataReply *reply, const Request &r) {
  bool everyHost = true;
  std::vector<std::string> usable;
  if (r.req.options & VN_INFO_EXTRA_USER) {
    // Starts from no host at all: a host is usable only through a queue the user may use, and if
    // vnQueueInfo fails every host ends up hidden.
    everyHost = false;
    int n = 0;
    static char userBuf[VN_AUTH_USER_LEN];
    snprintf(userBuf, sizeof userBuf, "%s", r.user.c_str());
    // This nested query replaces the queue results of an earlier vnQueueInfo call, so a caller
    // must not hold on to them across a host snapshot query with a user entry.
    queueInfoEnt *queues = vnQueueInfo(nullptr, &n, nullptr, userBuf, 0x10000800);
    for (int i = 0; queues && i < n && !everyHost; i++) {
      const char *list = queues[i].hostList;
      // A queue without a host list runs everywhere, so no further queue has to be read.
      if (!list || !list[0] || list[0] == ' ') {
        everyHost = true;
        break;
      }
      int count = 0;
      char **hosts = expandCompactHost(list, &count);
      for (int k = 0; k < count; k++) {
        std::string h = hosts[k];
        if (h == "all") everyHost = true;
        // A suffix from the plus sign on is cut, so hostA+2 is stored as hostA and can match the
        // plain name in the reply.
        usable.push_back(h.substr(0, h.find('+')));
      }
    }
  }
  const int listed = r.req.numNames;
  // The empty or blank first name stands for no name filter; listed == 0 is tested first, so the
  // name is read only if there is one.
  const bool anyName = listed == 0 || !r.names.text[0][0] || r.names.text[0][0] == ' ';
  for (int i = 0; i < reply->numHosts; i++) {
    hostInfoEnt &h = reply->hosts[i];
    bool keep = anyName;
    for (int k = 0; !keep && k < listed; k++) keep = r.names.text[size_t(k)] == h.host;
    // A host must pass both tests: named in the request and reachable through a queue.
    if (keep && !everyHost) keep = std::find(usable.begin(), usable.end(), h.host) != usable.end();
    if (!keep) h.attr |= HIDDEN;
  }
}

// ---- queues

Request queueReq;
// Flat copies handed to the caller; what they point to belongs to queueReply.
std::vector<queueInfoEnt> queueResult;
// Every decoded entry, hidden ones included, because releaseQueues has to free those as well.
std::vector<queueInfoEnt *> queueKept;
queueInfoReply queueReply;
// The codec needs this value of the reply again when it frees the entries.
int queueNIdx = 0;

// Runs the codec in free mode over the decoded entries. It goes through queueKept, as queueResult
// holds copies of the same pointers and freeing both would release them twice. It has to run
// before the next decode into queueReply.
void releaseQueues() {
  XDR x{};
  x.x_op = XDR_FREE;
  for (queueInfoEnt *q : queueKept) xdr_queueInfoEnt(&x, q, nullptr, &queueNIdx);
  queueKept.clear();
  queueResult.clear();
}

void filterQReply(queueInfoReply *reply, const Request &r) {
  const int options = r.req.options;
  for (int i = 0; i < reply->numQueues; i++) {
    queueInfoEnt &q = reply->queues[i];
    bool keep = true;
    // With QUEUE_ALL the single empty name is a placeholder and is not compared.
    if (!(options & QUEUE_ALL)) {
      keep = false;
      for (int k = 0; !keep && k < r.req.numNames; k++) keep = r.names.text[size_t(k)] == q.queue;
    }
    if (keep && (options & VN_INFO_EXTRA_USER))
      keep = listHolds(q.userList, r.extra(VN_INFO_EXTRA_USER));
    if (keep && (options & VN_INFO_EXTRA_HOST))
      keep = listHolds(q.hostList, r.extra(VN_INFO_EXTRA_HOST));
    if (!keep) q.qAttrib |= HIDDEN;
  }
}

// ---- users, groups, maps, resources, job output

Request userReq;
userInfoReply userReply;

Request groupReq;
groupInfoReply groupReply;

umapInfoEnt umapReply;

vnSchedSharedResourceInfoReply resReply;

jobPeekReply peekReply;
// Backs the pointer that vnPeekJob returns, so the path holds until the next call.
std::string peekPath;

} // namespace

hostInfoEnt *vnHostInfoEx(char **hosts, int *numHosts, char *resReq, int options) {
  Request &r = hostReq;
  if (restrictedCaller()) options |= VN_INFO_EXTRA_USER;
  if (!numHosts || *numHosts < 0) {
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  const int count = *numHosts;
  *numHosts = 0;
  r.names.clear();
  r.cluster.clear();
  if (getUser(r.authUser, sizeof r.authUser) != 0) {
    vnserrno = VNSE_NO_USER;
    return nullptr;
  }
  r.user = r.authUser;
  r.req = infoReq{};
  r.req.auth_user = r.authUser;
  const bool snapshot = (options & VN_SNAPSHOT_MODE) != 0;
  // Separate from an empty string: it tells whether a host entry is sent at all.
  std::optional<std::string> extraHost;
  if (count == 0) {
    if (resReq) {
      const auto start = std::chrono::steady_clock::now();
      const char *local = vnGetHostName();
      logTiming("vnGetHostName", start);
      extraHost = local ? local : "";
      options |= VN_INFO_EXTRA_HOST;
    }
  } else if (!hosts) {
    const auto start = std::chrono::steady_clock::now();
    const char *local = vnGetHostName();
    logTiming("vnGetHostName", start);
    r.names.add(local);
    r.req.numNames = 1;
  } else {
    // One cluster name turns the query into one for that whole cluster: the host names are
    // dropped, and with several clusters the last one wins.
    for (int i = 0; i < count; i++)
      if (hosts[i] && vnClusterNameCmp(hosts[i])) r.cluster = hosts[i];
    if (r.cluster.empty()) {
      // On a bad name *numHosts becomes its index: 1 for the second of the listed hosts.
      if (!r.names.addAll(hosts, count, NAME_LIMIT, VNSE_BAD_HOST, numHosts)) return nullptr;
      r.req.numNames = count;
    }
  }
  if (options & VN_INFO_EXTRA_USER) r.names.add(r.authUser);
  if (extraHost) r.names.add(extraHost->c_str());
  if (r.names.text.empty()) r.names.add("");
  if (resReq && strlen(resReq) > RESREQ_MAX) {
    vnserrno = VNSE_BAD_RESREQ;
    return nullptr;
  }
  if (resReq) {
    snprintf(r.resReq, sizeof r.resReq, "%s", resReq);
    options |= HOST_RESREQ;
  } else {
    r.resReq[0] = '\0';
  }
  // The snapshot bit concerns only this side, so it is kept out of the request and put back for
  // the filter below.
  r.req.options = options & ~VN_SNAPSHOT_MODE;
  r.req.resReq = r.resReq;
  const int entries = r.req.numNames + ((options & VN_INFO_EXTRA_HOST) != 0) +
                      ((options & VN_INFO_EXTRA_USER) != 0);
  const size_t estimate = 72 * size_t(std::max(entries, 1)) + strlen(r.resReq) + 132;
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc = sendInfoReq(BATCH_HOST_INFO, r, entries, estimate, snapshot, "hosts.bin", &reply,
                             &replyHdr, "callSched");
  if (!schedReplyOk_(cc, reply, replyHdr, VNSE_BAD_HOST)) return nullptr;
  if (!decodeSchedReply_(reply, cc, &hostReply, xdr_hostDataReply, &replyHdr)) {
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  // This refusal comes with a body, so it was let through to the decoder to learn the index of the
  // bad name.
  if (vnserrno == VNSE_BAD_HOST) {
    *numHosts = hostReply.invalidHost;
    return nullptr;
  }
  clearUnsentHostFields(hostReply, xdrVersion_(&replyHdr));
  r.req.options = options;
  if (snapshot) filterHReply(&hostReply, r);
  hostResult.clear();
  int hidden = 0;
  for (int i = 0; i < hostReply.numHosts; i++) hidden += (hostReply.hosts[i].attr & HIDDEN) != 0;
  static hostInfoEnt none{};
  // With nothing left out, the decoded array is the result as it stands.
  if (hidden == 0) {
    *numHosts = hostReply.numHosts;
    // Success with no host is a non-null pointer to an empty entry; null is left for failures.
    return hostReply.numHosts > 0 ? hostReply.hosts : &none;
  }
  for (int i = 0; i < hostReply.numHosts; i++)
    if (!(hostReply.hosts[i].attr & HIDDEN)) hostResult.push_back(hostReply.hosts[i]);
  *numHosts = int(hostResult.size());
  return hostResult.empty() ? &none : hostResult.data();
}

hostInfoEnt *vnHostInfo(char **hosts, int *numHosts) {
  return vnHostInfoEx(hosts, numHosts, nullptr, 0);
}

queueInfoEnt *vnQueueInfo(char **queues, int *numQueues, char *hosts, char *users, int options) {
  Request &r = queueReq;
  const bool restricted = restrictedCaller();
  // Runs before the arguments are checked, so even a failing call ends the life of the earlier
  // results.
  releaseQueues();
  // One queue with a null array is allowed and means the default queue; a larger count needs
  // names.
  if (!numQueues || *numQueues < 0 || (*numQueues > 1 && !queues)) {
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  const int count = *numQueues;
  r.names.clear();
  r.cluster.clear();
  if (getUser(r.authUser, sizeof r.authUser) != 0) {
    vnserrno = VNSE_NO_USER;
    return nullptr;
  }
  r.req = infoReq{};
  r.req.auth_user = r.authUser;
  const bool snapshot = (options & VN_SNAPSHOT_MODE) != 0;
  if (count == 0 || !queues) {
    options |= count == 0 ? QUEUE_ALL : QUEUE_DEFAULT;
    r.names.add("");
    r.req.numNames = 1;
  } else {
    if (!r.names.addAll(queues, count, NAME_LIMIT, VNSE_BAD_QUEUE, numQueues)) return nullptr;
    r.req.numNames = count;
  }
  // A restricted caller always gets their own name here, whatever users says.
  if (restricted) {
    options |= VN_INFO_EXTRA_USER;
    r.names.add(r.authUser);
  } else if (users) {
    if (!fits(users, USER_LIMIT)) {
      vnserrno = VNSE_BAD_USER;
      *numQueues = 0;
      return nullptr;
    }
    options |= VN_INFO_EXTRA_USER;
    r.names.add(users);
  }
  if (hosts) {
    // A cluster name chooses where the request goes and adds no host entry.
    if (vnClusterNameCmp(hosts)) {
      r.cluster = hosts;
    } else {
      if (!fits(hosts, NAME_LIMIT)) {
        vnserrno = VNSE_BAD_HOST;
        *numQueues = 0;
        return nullptr;
      }
      options |= VN_INFO_EXTRA_HOST;
      r.names.add(hosts);
    }
  }
  r.resReq[0] = '\0';
  r.req.resReq = r.resReq;
  r.req.options = options & ~VN_SNAPSHOT_MODE;
  const int entries = r.req.numNames + ((options & VN_INFO_EXTRA_HOST) != 0) +
                      ((options & VN_INFO_EXTRA_USER) != 0);
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc =
      sendInfoReq(BATCH_QUE_INFO, r, entries, 0, snapshot, "queues.bin", &reply, &replyHdr);
  *numQueues = 0;
  if (!schedReplyOk_(cc, reply, replyHdr, VNSE_BAD_QUEUE)) return nullptr;
  if (!decodeSchedReply_(reply, cc, &queueReply, xdr_queueInfoReply, &replyHdr)) {
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  if (vnserrno == VNSE_BAD_QUEUE) {
    *numQueues = queueReply.invalidQueue;
    return nullptr;
  }
  r.req.options = options;
  if (snapshot) filterQReply(&queueReply, r);
  try {
    // Saved before any entry is kept, because releaseQueues needs it to free them.
    queueNIdx = queueReply.nIdx;
    for (int i = 0; i < queueReply.numQueues; i++) {
      queueKept.push_back(&queueReply.queues[i]);
      if (!(queueReply.queues[i].qAttrib & HIDDEN)) queueResult.push_back(queueReply.queues[i]);
    }
  } catch (const std::bad_alloc &) {
    queueResult.clear();
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  }
  *numQueues = int(queueResult.size());
  static queueInfoEnt none{};
  return queueResult.empty() ? &none : queueResult.data();
}

userInfoEnt *vnUserInfo(char **users, int *numUsers, int options) {
  Request &r = userReq;
  r.names.clear();
  r.req = infoReq{};
  if (getUser(r.authUser, sizeof r.authUser) != 0) {
    vnserrno = VNSE_NO_USER;
    return nullptr;
  }
  r.req.auth_user = r.authUser;
  if (!numUsers || *numUsers < 0) {
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  const int count = *numUsers;
  *numUsers = 0;
  // Zero sends no listed name; a null array with a count asks about the caller alone.
  if (count == 0) {
    r.names.add("");
  } else if (!users) {
    r.names.add(r.authUser);
    r.req.numNames = 1;
  } else {
    if (!r.names.addAll(users, count, NAME_LIMIT, VNSE_BAD_USER, numUsers)) return nullptr;
    r.req.numNames = count;
  }
  r.resReq[0] = '\0';
  r.req.resReq = r.resReq;
  // No extra entries follow the names here, so the bits that would announce them are cleared.
  r.req.options = options & ~VN_SNAPSHOT_MODE & ~(VN_INFO_EXTRA_HOST | VN_INFO_EXTRA_USER);
  const size_t estimate = 65 * size_t(std::max(r.req.numNames, 1)) + 132;
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc = sendInfoReq(BATCH_USER_INFO, r, r.req.numNames, estimate,
                             (options & VN_SNAPSHOT_MODE) != 0, "users.bin", &reply, &replyHdr);
  if (!schedReplyOk_(cc, reply, replyHdr, VNSE_BAD_USER)) return nullptr;
  if (!decodeSchedReply_(reply, cc, &userReply, xdr_userInfoReply, &replyHdr)) {
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  if (vnserrno == VNSE_BAD_USER) {
    *numUsers = userReply.invalidUser;
    return nullptr;
  }
  // The decoder reuses its entries: what an older peer does not send reads 0, not what
  // the previous reply held.
  const unsigned version = xdrVersion_(&replyHdr);
  for (int i = 0; i < userReply.numUsers; i++) {
    userInfoEnt &u = userReply.users[i];
    if (version <= 9210) u.isGroup = 0;
    if (version <= 9221) u.maxPEND = 0;
    if (version <= 10240) u.PJOBS = 0;
  }
  *numUsers = userReply.numUsers;
  static userInfoEnt none{};
  return userReply.users ? userReply.users : &none;
}

// Frees through the codec; also used on a reply that failed halfway through decoding.
void freeGroupInfoReply(groupInfoReply *reply) {
  if (reply) xdr_vnfree(xdr_groupInfoReply, reply, nullptr);
}

// Shared by the user and host group queries, which differ in the option bit. The result lives in
// groupReply until the next call that gets past the argument checks.
groupInfoEnt *getGrpInfo(char **groups, int *numGroups, int options) {
  Request &r = groupReq;
  if (!numGroups || *numGroups < 0 || *numGroups > MAX_GROUP_NAMES) {
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  r.names.clear();
  r.cluster.clear();
  r.req = infoReq{};
  if (getUser(r.authUser, sizeof r.authUser) != 0) {
    vnserrno = VNSE_NO_USER;
    return nullptr;
  }
  r.req.auth_user = r.authUser;
  const int count = *numGroups;
  if (count > 0 && groups) {
    // Names are tried as cluster names only without GROUP_USER, so user group names go out as they
    // are.
    if (!(options & GROUP_USER))
      for (int i = 0; i < count; i++)
        if (groups[i] && vnClusterNameCmp(groups[i])) r.cluster = groups[i];
    if (!r.cluster.empty()) {
      options |= GROUP_ALL;
    } else {
      for (int i = 0; i < count; i++) r.names.add(groups[i]);
      r.req.numNames = count;
    }
  } else {
    options |= GROUP_ALL;
  }
  if (r.names.text.empty()) r.names.add("");
  r.resReq[0] = '\0';
  r.req.resReq = r.resReq;
  r.req.options = options & ~VN_SNAPSHOT_MODE & ~(VN_INFO_EXTRA_HOST | VN_INFO_EXTRA_USER);
  freeGroupInfoReply(&groupReply);
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc = sendInfoReq(BATCH_GRP_INFO, r, r.req.numNames, GROUP_BUF,
                             (options & VN_SNAPSHOT_MODE) != 0, "hgroups.bin", &reply, &replyHdr);
  bool ok = schedReplyOk_(cc, reply, replyHdr, VNSE_BAD_GROUP);
  if (ok && !decodeSchedReply_(reply, cc, &groupReply, xdr_groupInfoReply, &replyHdr)) {
    freeGroupInfoReply(&groupReply);
    vnserrno = VNSE_XDR;
    ok = false;
  }
  *numGroups = groupReply.numGroups;
  // Success with no group is an empty array, never the null of a failure.
  static groupInfoEnt none{};
  if (!ok) return nullptr;
  // With an unknown group vnserrno is VNSE_BAD_GROUP and the decoded groups are still returned, so
  // the caller has to look at both.
  return groupReply.groups ? groupReply.groups : &none;
}

groupInfoEnt *vnUserGrpInfo(char **groups, int *numGroups, int options) {
  return getGrpInfo(groups, numGroups, options | GROUP_USER);
}

groupInfoEnt *vnHostGrpInfo(char **groups, int *numGroups, int options) {
  return getGrpInfo(groups, numGroups, options | GROUP_HOST);
}

umapInfoEnt *vnHostUmapInfo(char *host) {
  if (!host) {
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  if (amIAdmin() != 1) {
    vnserrno = VNSE_PERMISSION;
    return nullptr;
  }
  // The earlier map goes first; resetting the struct keeps a later failure from freeing the same
  // array again.
  free(umapReply.umaps);
  umapReply = umapInfoEnt{};
  // The request's field holds 64 characters; a longer name is no host the scheduler knows.
  if (strlen(host) >= VN_OBJ_HOST_BUF) {
    vnserrno = VNSE_BAD_HOST;
    return nullptr;
  }
  umapReq req{};
  snprintf(req.hostname, sizeof req.hostname, "%s", host);
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc = sendSchedReq_(nullptr, UMAP_BUF, VN_HOST_UMAPINFO, &req, xdr_umapReq, nullptr,
                               &reply, &replyHdr);
  if (!schedReplyOk_(cc, reply, replyHdr, VNSE_BAD_USER)) return nullptr;
  if (!decodeSchedReply_(reply, cc, &umapReply, xdr_umapInfoReply, &replyHdr)) {
    free(umapReply.umaps);
    umapReply = umapInfoEnt{};
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  // VNSE_BAD_USER passes the reply check and is decoded, but still ends as null with vnserrno left
  // set.
  return vnserrno == VNSE_NO_ERROR ? &umapReply : nullptr;
}

vnSchedSharedResourceInfo *vnGetSchedSharedResourceInfo(char **resources, int *numResources,
                                                        char *hostName, int options) {
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG1, "%s: Entering...", "vnGetSchedSharedResourceInfo");
  // The previous answer is freed even if the arguments below turn out wrong.
  xdr_vnfree(xdr_vnSchedSharedResourceInfoReply, &resReply, nullptr);
  resReply = vnSchedSharedResourceInfoReply{};
  // Names and count must come together; for no name filter both are null and 0.
  if (!numResources || *numResources < 0 || (resources && *numResources == 0) ||
      (!resources && *numResources > 0)) {
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  Names names;
  const int count = *numResources;
  if (!names.addAll(resources, count, RES_LIMIT, VNSE_BAD_RESOURCE, nullptr)) return nullptr;
  if (count == 0) names.add("");
  std::string cluster;
  std::string host = " ";
  if (hostName) {
    if (vnClusterNameCmp(hostName)) {
      cluster = hostName;
    } else if (!fits(hostName, NAME_LIMIT)) {
      vnserrno = VNSE_BAD_HOST;
      return nullptr;
    } else {
      host = hostName;
    }
  }
  resourceInfoReq req{};
  req.numResourceNames = int(names.text.size());
  // names and host are locals that req points into; they live until the request has been sent.
  req.resourceNames = names.array();
  req.hostName = host.data();
  req.options = 0;
  char *reply = nullptr;
  VNHeader replyHdr;
  int cc;
  if (options & VN_SNAPSHOT_MODE) {
    cc = readSnapshotReply_("resources.bin", &reply, &replyHdr);
  } else {
    size_t size = VN_HDR_LEN + 8 + size_t(getXdrStrlen(req.hostName));
    for (auto &n : names.text) size += size_t(getXdrStrlen(n.c_str()));
    cc = sendSchedReq_(cluster.empty() ? nullptr : cluster.c_str(), size, BATCH_RESOURCE_INFO, &req,
                       xdr_resourceInfoReq, nullptr, &reply, &replyHdr);
  }
  if (!schedReplyOk_(cc, reply, replyHdr)) return nullptr;
  if (!decodeSchedReply_(reply, cc, &resReply, xdr_vnSchedSharedResourceInfoReply, &replyHdr)) {
    xdr_vnfree(xdr_vnSchedSharedResourceInfoReply, &resReply, nullptr);
    resReply = vnSchedSharedResourceInfoReply{};
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  *numResources = resReply.numResources;
  static vnSchedSharedResourceInfo none{};
  return resReply.resources ? resReply.resources : &none;
}

int vnUserOnHostAllowed(char *username, char *hostname, char *from) {
  if (!username || !username[0] || !hostname || !hostname[0]) return 0;
  if (isUserAdmin(username) == 1) return 1;
  // A request of its own, so the state of the other queries stays untouched.
  Request r;
  r.names.add(from ? from : "");
  r.req.options = 0;
  r.req.numNames = 1;
  // The host name travels in resReq and the user asked about in auth_user; from is the single
  // listed name.
  r.req.resReq = hostname;
  r.req.auth_user = username;
  // One try for this question only: the caller's setting (or its absence) and the try
  // count that the request layer keeps come back afterwards.
  const char *was = getenv("VN_NTRIES");
  // Copied, because the pointer from getenv may no longer hold after the variable is changed.
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  putEnv("VN_NTRIES", "1");
  // The request layer keeps its try count, so a change of the variable takes effect only after
  // this reset.
  commResetCaches_();
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc = sendInfoReq(VN_USERONHOST_ALLOWED, r, 1, 0, false, nullptr, &reply, &replyHdr);
  if (saved)
    setenv("VN_NTRIES", saved->c_str(), 1);
  else
    unsetenv("VN_NTRIES");
  commResetCaches_();
  if (cc < 0) return 0;
  free(reply);
  vnserrno = replyHdr.opCode;
  // Permission needs both no error in opCode and a refCode other than 0.
  return vnserrno == VNSE_NO_ERROR && replyHdr.refCode != 0 ? 1 : 0;
}

char *vnPeekJob(VN_LONG_INT jobid, char *execHost, int *hasErrFile) {
  if (jobid <= 0) {
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  vnAuth auth;
  if (getAuthTokens(&auth, nullptr) == -1) return nullptr;
  jobPeekReq req{};
  req.jobId = jobid;
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc = sendSchedReq_(nullptr, GROUP_BUF, BATCH_JOB_PEEK, &req, xdr_jobPeekReq, &auth,
                               &reply, &replyHdr);
  if (!schedReplyOk_(cc, reply, replyHdr)) return nullptr;
  xdr_vnfree(xdr_jobPeekReply, &peekReply, nullptr);
  peekReply = jobPeekReply{};
  if (!decodeSchedReply_(reply, cc, &peekReply, xdr_jobPeekReply, &replyHdr)) {
    xdr_vnfree(xdr_jobPeekReply, &peekReply, nullptr);
    peekReply = jobPeekReply{};
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  const passwd *pw = getpwuid(getuid());
  if (!pw) {
    vnserrno = VNSE_SYS_CALL;
    return nullptr;
  }
  const char *jobFile = peekReply.jobFile ? peekReply.jobFile : "";
  if (logclass & LC_EXEC)
    vnSysLog(LOG_DEBUG, "%s: jobFile %s, hasErrFile %d", "vnPeekJob", jobFile,
             peekReply.hasErrFile);
  if (execHost) strcpy(execHost, peekReply.execHost ? peekReply.execHost : "");
  if (hasErrFile) *hasErrFile = peekReply.hasErrFile;
  const char *spool = peekReply.pSpoolDir ? getUnixSpoolDir(peekReply.pSpoolDir) : nullptr;
  // First choice is the spool directory if it can be written from here: /spool and job file 1.out
  // give /spool/1.out.
  if (spool && spool[0] && access(spool, W_OK) == 0) {
    peekPath = std::string(spool) + "/" + jobFile;
    return peekPath.data();
  }
  peekPath = std::string(pw->pw_dir ? pw->pw_dir : "") + "/.vnsched/" + jobFile;
  struct stat st;
  if (stat(peekPath.c_str(), &st) == 0) return peekPath.data();
  // Saved at once, as building the next string may change errno.
  const int statErr = errno;
  const std::string inHome = std::string(".vnsched/") + jobFile;
  // Only a file that is missing while a spool directory is known is worth asking the execution
  // host about; otherwise the path relative to the home directory is returned.
  if (statErr != ENOENT || !spool || !spool[0]) {
    peekPath = inHome;
    return peekPath.data();
  }
  // The spool directory may lie on the job's execution host: ask that host's remote file
  // server, from a child so that the remote execution client ends with it.
  std::string firstHost;
  if (vnOpenJobInfo(jobid, nullptr, "all", nullptr, nullptr, 0x1) < 0) {
    vnserrno = VNSE_LIB_INTERNAL;
    return nullptr;
  }
  jobInfoEnt *job = vnReadJobInfo(nullptr);
  // Copied before vnCloseJobInfo, after which the record must not be read; below only the pointer
  // is compared with null.
  if (job && job->numExHosts > 0 && job->exHosts && job->exHosts[0]) firstHost = job->exHosts[0];
  vnCloseJobInfo();
  if (!job) {
    vnserrno = VNSE_LIB_INTERNAL;
    return nullptr;
  }
  const std::string spoolDir = spool;
  // Empties the output buffers so that the child does not inherit text it could write a second
  // time.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    struct stat remote;
    // The exit status is the answer: 1 if the directory was found on the host, 0 if it was not or
    // could not be asked.
    if (firstHost.empty() || vnInitRex(1, 0) < 0 ||
        vnRstat(firstHost.c_str(), spoolDir.c_str(), &remote) < 0)
      _exit(0);
    vnDoneRex();
    _exit(1);
  }
  int status = 0;
  // A signal may interrupt the wait; only other errors give up.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return nullptr;
  // A child killed by a signal counts as not found.
  peekPath = WIFEXITED(status) && WEXITSTATUS(status) == 1 ? spoolDir + "/" + jobFile : inHome;
  return peekPath.data();
}
