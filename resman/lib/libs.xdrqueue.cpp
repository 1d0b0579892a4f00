// Codecs of the generic query request (names by option bits) and of the queue reply with
// its entries, fair-share accounts and GPU resources.
#include "libs.xdr.h"
#include "libs.xdrobj.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>

namespace {

// Storage of the query request decoder, reused by every decode.
struct InfoReqStore {
  char **names = nullptr;
  int capacity = 0;
  char *authUser = nullptr;
  char *resReq = nullptr;
};

InfoReqStore &infoReqStore() {
  static InfoReqStore s;
  return s;
}

// Bump storage for the strings and small arrays of one decoded entry. It outlives the
// entry's contents: emptying the entry empties the arena and keeps its memory, so that a
// steady run of replies allocates nothing for them and releases nothing one by one.
class EntryArena {
public:
  EntryArena() = default;
  EntryArena(const EntryArena &) = delete;
  EntryArena &operator=(const EntryArena &) = delete;
  ~EntryArena() { release(); }

  // n bytes aligned for any of the entry's types, or null when memory is short.
  void *take(size_t n) {
    n = (n + 7) & ~size_t(7);
    if (!head_ || head_->size - used_ < n) {
      const size_t size = std::max(n, head_ ? 2 * head_->size : size_t(512));
      auto *c = static_cast<Chunk *>(malloc(sizeof(Chunk) + size));
      if (!c) return nullptr;
      *c = {head_, size};
      head_ = c;
      used_ = 0;
    }
    void *p = data(head_) + used_;
    used_ += n;
    return p;
  }
  bool holds(const void *p) const {
    const auto at = reinterpret_cast<uintptr_t>(p);
    for (const Chunk *c = head_; c; c = c->next)
      if (at - reinterpret_cast<uintptr_t>(data(c)) < c->size) return true;
    return false;
  }
  // Where the latest chunk starts and how long it is (0, 0 for none): most of what the arena
  // holds lies there, and a caller checks it without a call.
  uintptr_t lastFrom() const { return head_ ? reinterpret_cast<uintptr_t>(data(head_)) : 0; }
  size_t lastSize() const { return head_ ? head_->size : 0; }
  // Empties the arena; memory taken in several chunks becomes one chunk of their sizes.
  void reset() {
    used_ = 0;
    if (!head_ || !head_->next) return;
    size_t total = 0;
    for (const Chunk *c = head_; c; c = c->next) total += c->size;
    release();
    if (auto *c = static_cast<Chunk *>(malloc(sizeof(Chunk) + total))) {
      *c = {nullptr, total};
      head_ = c;
    }
  }
  void release() {
    while (head_) {
      Chunk *next = head_->next;
      free(head_);
      head_ = next;
    }
    used_ = 0;
  }

private:
  struct Chunk {
    Chunk *next;
    size_t size;
  };
  static_assert(sizeof(Chunk) % 8 == 0);
  static char *data(const Chunk *c) { return reinterpret_cast<char *>(const_cast<Chunk *>(c) + 1); }
  Chunk *head_ = nullptr;
  size_t used_ = 0;
};

// Storage of the queue reply decoder: entries with their name buffers and their arenas
// (arenas[i] holds what entries[i] decoded), thresholds.
struct QueueStore {
  queueInfoEnt *entries = nullptr;
  EntryArena *arenas = nullptr;
  int capacity = 0;
  float *loadSched = nullptr;
  float *loadStop = nullptr;
  int thresholdCapacity = 0;

  // The arena of an entry of the store, or null for a record of anyone else.
  EntryArena *arenaOf(const queueInfoEnt *q) const {
    const auto at = reinterpret_cast<uintptr_t>(q), from = reinterpret_cast<uintptr_t>(entries);
    if (!entries || at < from || at >= from + size_t(capacity) * sizeof(queueInfoEnt))
      return nullptr;
    return &arenas[(at - from) / sizeof(queueInfoEnt)];
  }
};

QueueStore &queueStore() {
  static QueueStore s;
  return s;
}

// What a queue entry's strings and arrays hold from an earlier decode.
char *queueInfoEnt::*const heldStrings[] = {
    &queueInfoEnt::description,     &queueInfoEnt::userList,        &queueInfoEnt::hostList,
    &queueInfoEnt::windows,         &queueInfoEnt::windowsD,        &queueInfoEnt::defaultHostSpec,
    &queueInfoEnt::admins,          &queueInfoEnt::preCmd,          &queueInfoEnt::postCmd,
    &queueInfoEnt::prepostUsername, &queueInfoEnt::requeueEValues,  &queueInfoEnt::resReq,
    &queueInfoEnt::resumeCond,      &queueInfoEnt::stopCond,        &queueInfoEnt::jobStarter,
    &queueInfoEnt::chkpntDir,       &queueInfoEnt::suspendActCmd,   &queueInfoEnt::resumeActCmd,
    &queueInfoEnt::terminateActCmd, &queueInfoEnt::memlimitActCmd,  &queueInfoEnt::fairshare,
    &queueInfoEnt::ownership,       &queueInfoEnt::hostshare,       &queueInfoEnt::preemption,
    &queueInfoEnt::idle_action,     &queueInfoEnt::ownership_hosts,
};

void releaseAccounts(int *count, share_acct ***accounts) {
  if (*accounts)
    for (int i = 0; i < *count; i++)
      if ((*accounts)[i]) {
        free((*accounts)[i]->name);
        free((*accounts)[i]);
      }
  free(*accounts);
  *accounts = nullptr;
  *count = 0;
}

// Empties an entry of the codec's array; its queue and host specification buffers stay.
// What lies in its arena goes with the arena; a field a caller pointed at memory of its
// own since the decode is freed, so that replacing a field neither leaks nor frees the
// arena. The counts go with their arrays, so that an entry refilled at an older version
// never announces an array it does not hold.
void releaseQueueEntry(queueInfoEnt *q, EntryArena &arena) {
  auto drop = [&arena, from = arena.lastFrom(), size = arena.lastSize()](auto *&p) {
    if (p && reinterpret_cast<uintptr_t>(p) - from >= size && !arena.holds(p)) free(p);
    p = nullptr;
  };
  for (char *queueInfoEnt::*field : heldStrings) drop(q->*field);
  drop(q->jsizes);
  drop(q->gsizes);
  q->njsize = 0;
  if (q->saccts)
    for (share_acct *&a : std::span(q->saccts, size_t(std::max(q->numAccts, 0))))
      if (a) {
        drop(a->name);
        drop(a);
      }
  drop(q->saccts);
  q->numAccts = 0;
  if (q->gpures)
    for (gpures &g : std::span(q->gpures, size_t(std::max(q->nGPURes, 0)))) drop(g.resname);
  drop(q->gpures);
  q->nGPURes = 0;
  arena.reset();
}

void releaseQueueStore(QueueStore &s) {
  for (int i = 0; i < s.capacity; i++) {
    releaseQueueEntry(&s.entries[i], s.arenas[i]);
    free(s.entries[i].queue);
    free(s.entries[i].hostSpec);
  }
  free(s.entries);
  delete[] s.arenas;
  s.entries = nullptr;
  s.arenas = nullptr;
  s.capacity = 0;
}

void releaseQueueEntries(QueueStore &s, int from, int to) {
  for (int i = from; i < to; i++) releaseQueueEntry(&s.entries[i], s.arenas[i]);
}

// Steps before the elements of a queue reply: entries and the thresholds.
bool_t prepareQueueReply(XDR *xdrs, queueInfoReply *r) {
  QueueStore &s = queueStore();
  // An element holds at least its size word, six strings and the eleven limits.
  if (!xdrFitsIndexed_(xdrs, r->numQueues, r->nIdx, 72, 8)) return FALSE;
  if (r->numQueues > s.capacity) {
    releaseQueueStore(s);
    s.entries = static_cast<queueInfoEnt *>(calloc(r->numQueues, sizeof(queueInfoEnt)));
    s.arenas = s.entries ? new (std::nothrow) EntryArena[size_t(r->numQueues)] : nullptr;
    if (!s.arenas) {
      free(s.entries);
      s.entries = nullptr;
      return FALSE;
    }
    for (; s.capacity < r->numQueues; s.capacity++) {
      queueInfoEnt &q = s.entries[s.capacity];
      q.queue = static_cast<char *>(calloc(VN_QUEUE_NAME_BUF, 1));
      q.hostSpec = static_cast<char *>(calloc(VN_QUEUE_NAME_BUF, 1));
      if (!q.queue || !q.hostSpec) {
        free(q.queue);
        free(q.hostSpec);
        q.queue = q.hostSpec = nullptr;
        return FALSE;
      }
    }
  }
  r->queues = s.entries;
  int need = r->numQueues * r->nIdx;
  if (r->numQueues > 0 && need > s.thresholdCapacity &&
      allocLoadIdx(&s.loadSched, &s.loadStop, &s.thresholdCapacity, need) != 0) {
    releaseQueueEntries(s, 0, r->numQueues);
    return FALSE;
  }
  return TRUE;
}

bool_t codeStrings(XDR *xdrs, queueInfoEnt *q,
                   std::initializer_list<char * queueInfoEnt::*> fields) {
  for (char *queueInfoEnt::*f : fields)
    if (!xdr_var_string(xdrs, &(q->*f))) return FALSE;
  return TRUE;
}

bool_t codeInts(XDR *xdrs, queueInfoEnt *q, std::initializer_list<int queueInfoEnt::*> fields) {
  for (int queueInfoEnt::*f : fields)
    if (!xdrInt_(xdrs, &(q->*f))) return FALSE;
  return TRUE;
}

bool_t codeIntArray(XDR *xdrs, int *values, int n) {
  for (int i = 0; i < n; i++)
    if (!xdrInt_(xdrs, &values[i])) return FALSE;
  return TRUE;
}

// The job size arrays: njsize ints each, allocated on decode for a positive count.
bool_t codeSizes(XDR *xdrs, int **sizes, int n) {
  if (xdrs->x_op == XDR_DECODE) {
    free(*sizes);
    *sizes = nullptr;
    if (!xdrAllocArray_(xdrs, sizes, n, 4)) return FALSE;
  } else if (n > 0 && !*sizes) {
    return FALSE;
  }
  return codeIntArray(xdrs, *sizes, n);
}

bool_t codeGpuRes(XDR *xdrs, queueInfoEnt *q) {
  if (xdrs->x_op == XDR_DECODE) {
    q->gpures = nullptr;
    if (!xdrCount_(xdrs, &q->nGPURes, 12)) {
      q->nGPURes = 0;
      return FALSE;
    }
    if (!xdrAllocArray_(xdrs, &q->gpures, q->nGPURes, 12)) {
      q->nGPURes = 0;
      return FALSE;
    }
  } else if (!xdrInt_(xdrs, &q->nGPURes) || q->nGPURes < 0 || (q->nGPURes > 0 && !q->gpures)) {
    return FALSE;
  }
  for (int i = 0; i < q->nGPURes; i++) {
    gpures &g = q->gpures[i];
    if (!xdr_var_string(xdrs, &g.resname) || !xdrFloat_(xdrs, &g.maxvalue) ||
        !xdrFloat_(xdrs, &g.avail))
      return FALSE;
  }
  return TRUE;
}

// Every account of a queue, present when its count says so.
bool_t accountsPresent(int count, share_acct **accounts) {
  if (count < 0 || (count > 0 && !accounts)) return FALSE;
  for (int i = 0; i < count; i++)
    if (!accounts[i]) return FALSE;
  return TRUE;
}

// ---- decoding through the toolkit's cursor --------------------------------------------

// Where an entry's decode puts its strings and arrays. An entry decoded alone (its
// caller's record) owns each in memory of its own, as xdr_var_string decodes them; an
// entry of the reply's storage puts them in its arena.
struct OwnMemory {
  template <class In> bool str(In &in, char *&s) { return xdrInStr_(in, &s); }
  template <class T> T *zeroed(size_t n) { return static_cast<T *>(calloc(n, sizeof(T))); }
  // What an array held before the decode refills it.
  void drop(void *p) { free(p); }
  void dropAccounts(int &count, share_acct **&accounts) { releaseAccounts(&count, &accounts); }
};

struct InArena {
  EntryArena &arena;
  // The one empty text of the entry, which every empty string field shares: most of a
  // queue's texts are empty.
  char *empty = nullptr;
  template <class In> [[gnu::always_inline]] bool str(In &in, char *&s) {
    s = nullptr;
    const char *from;
    u_int n;
    if (!in.str(UINT_MAX - 4, from, n)) return false;
    if (n == 0) {
      if (!empty && (empty = static_cast<char *>(arena.take(1)))) *empty = '\0';
      s = empty;
      return empty != nullptr;
    }
    auto *copy = static_cast<char *>(arena.take(size_t(n) + 1));
    if (!copy) return false;
    vnCopyBytes_(copy, from, n);
    copy[n] = '\0';
    s = copy;
    return true;
  }
  template <class T> T *zeroed(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    void *p = arena.take(n * sizeof(T));
    return p ? static_cast<T *>(memset(p, 0, n * sizeof(T))) : nullptr;
  }
  // The entry was emptied before its decode: there is nothing to drop, and the arena's
  // memory goes at once with the next one.
  void drop(void *) {}
  void dropAccounts(int &count, share_acct **&accounts) {
    count = 0;
    accounts = nullptr;
  }
};

// Strings one after the other.
template <class In, class M, class... S> bool inStrs(In &in, M &mem, S &...strings) {
  return (mem.str(in, strings) && ...);
}

// The share accounts of a queue, as xdr_numShareAccts decodes them.
template <class In, class M> bool readAccounts(In &in, M &mem, int &count, share_acct **&accounts) {
  int n;
  // An account takes at least its name, five ints and a double.
  if (!in.word(n) || !in.fits(n, 28)) return false;
  if (n == 0) {
    count = 0;
    return true;
  }
  auto **list = mem.template zeroed<share_acct *>(size_t(n));
  if (!list) return false;
  accounts = list;
  count = n;
  for (share_acct *&a : std::span(list, size_t(n)))
    if (!(a = mem.template zeroed<share_acct>(1))) {
      mem.dropAccounts(count, accounts);
      return false;
    }
  for (share_acct *a : std::span(list, size_t(n)))
    if (!mem.str(in, a->name) || !in.word(a->shares) || !xdrInDouble_(in, a->dshares) ||
        !xdrInWords_(in, a->numPEND, a->numRUN, a->options))
      return false;
  return true;
}

// A job size array of n ints, as codeSizes decodes it.
template <class In, class M> bool readSizes(In &in, M &mem, int *&sizes, int n) {
  mem.drop(sizes);
  sizes = nullptr;
  if (!in.fits(n, 4)) return false;
  if (n > 0 && !(sizes = mem.template zeroed<int>(size_t(n)))) return false;
  return in.words(sizes, u_int(n));
}

template <class In, class M> bool readGpuRes(In &in, M &mem, queueInfoEnt &q) {
  q.gpures = nullptr;
  int n;
  q.nGPURes = 0;
  if (!in.word(n) || !in.fits(n, 12)) return false;
  if (n > 0 && !(q.gpures = mem.template zeroed<gpures>(size_t(n)))) return false;
  q.nGPURes = n;
  for (gpures &g : std::span(q.gpures, size_t(n)))
    if (!mem.str(in, g.resname) || !xdrInWords_(in, g.maxvalue, g.avail)) return false;
  return true;
}

// An entry of nIdx load indices into q, whose thresholds are there and whose strings and
// arrays hold nothing. What it took stays with it for the reply's next decode to release,
// as the stream's decode leaves it.
template <class In, class M>
bool readQueueEntry(In &in, M &mem, queueInfoEnt &q, int n, unsigned version) {
  q.suspendActCmd = q.resumeActCmd = q.terminateActCmd = q.memlimitActCmd = nullptr;
  if (!xdrInStrPtr_(in, q.queue, VN_QUEUE_NAME_BUF) ||
      !inStrs(in, mem, q.description, q.userList, q.hostList, q.windows) ||
      !xdrInStrPtr_(in, q.hostSpec, VN_QUEUE_NAME_BUF) || !in.words(q.rLimits, VN_OBJ_NLIMITS))
    return false;
  q.nIdx = n;
  if (!xdrInPairs_(in, q.loadSched, q.loadStop, n) ||
      !xdrInWords_(in, q.priority, q.nice, q.userJobLimit, q.procJobLimit, q.qAttrib, q.qStatus,
                   q.maxJobs, q.numJobs, q.numPEND, q.numRUN, q.numSSUSP, q.numUSUSP, q.mig,
                   q.acceptIntvl, q.schedDelay) ||
      !inStrs(in, mem, q.windowsD, q.defaultHostSpec) || !in.word(q.procLimit) ||
      !inStrs(in, mem, q.admins, q.preCmd, q.postCmd, q.prepostUsername, q.requeueEValues) ||
      !in.word(q.hostJobLimit) || !mem.str(in, q.resReq) ||
      !xdrInWords_(in, q.numRESERVE, q.slotHoldTime) ||
      !inStrs(in, mem, q.resumeCond, q.stopCond, q.jobStarter, q.suspendActCmd, q.resumeActCmd,
              q.terminateActCmd) ||
      !in.words(q.sigMap, VN_OBJ_NSIGMAP) || !mem.str(in, q.chkpntDir) ||
      !in.word(q.chkpntPeriod) || !in.words(q.defLimits, VN_OBJ_NLIMITS) ||
      !xdrInWords_(in, q.minProcLimit, q.defProcLimit))
    return false;
  if (!readAccounts(in, mem, q.numAccts, q.saccts) || !in.word(q.numFairSlots) ||
      !mem.str(in, q.preemption) || !in.word(q.num_owned_slots))
    return false;
  const auto accounts = std::span(q.saccts, size_t(q.numAccts));
  for (share_acct *a : accounts)
    if (!xdrInWords_(in, a->numBORROWED, a->numRAN)) return false;
  if (!in.word(q.loan_duration)) return false;
  for (share_acct *a : accounts)
    if (!xdrInWords_(in, a->numUSUSP, a->numSSUSP)) return false;
  for (share_acct *a : accounts)
    if (!xdrInDouble_(in, a->runTime)) return false;
  if (q.qAttrib & VN_Q_ATTRIB_IDLE_DETECT && !xdrInWords_(in, q.job_idle, q.detect_idle_after))
    return false;
  if (q.qAttrib & VN_Q_ATTRIB_IDLE_ACTION && !mem.str(in, q.idle_action)) return false;
  if (!in.word(q.availSlots)) return false;
  if (version > 920 && (!xdrInWords_(in, q.availGPUs, q.maxAvailSlots, q.maxAvailGPUs, q.availMemGB,
                                     q.maxAvailMemGB) ||
                        !inStrs(in, mem, q.fairshare, q.ownership, q.hostshare)))
    return false;
  if (version > 9220) {
    int sizes;
    if (!mem.str(in, q.ownership_hosts)) return false;
    q.njsize = 0;
    if (!in.word(sizes) || sizes < 0 || !in.fits(sizes, 4)) return false;
    q.njsize = sizes;
    if (!readSizes(in, mem, q.jsizes, sizes)) return false;
    if (version > 9229 && !readSizes(in, mem, q.gsizes, sizes)) return false;
  }
  if (version > 9230 && !readGpuRes(in, mem, q)) return false;
  if (version > 10240 && !in.word(q.PJOBS)) return false;
  if (version > 10241 && !in.word(q.weighted_ut)) return false;
  if (version > 10250 && !in.word(q.cgroup)) return false;
  return version <= 10259 || mem.str(in, q.memlimitActCmd);
}

} // namespace

bool xdrQueueReplyHolds_(const void *p) {
  const QueueStore &s = queueStore();
  if (!p || !s.arenas) return false;
  for (int i = 0; i < s.capacity; i++)
    if (s.arenas[i].holds(p)) return true;
  return false;
}

bool_t xdrFitsIndexed_(XDR *xdrs, int count, int nIdx, u_int fixed, u_int perIdx) {
  if (count < 0 || nIdx < 0) return FALSE;
  if (uint64_t(count) * uint64_t(nIdx) > uint64_t(INT_MAX)) return FALSE;
  uint64_t each = fixed + uint64_t(nIdx) * perIdx;
  if (each > UINT_MAX) return count == 0;
  return xdrFits_(xdrs, count, u_int(each));
}

bool_t xdr_infoReq(XDR *xdrs, infoReq *req, VNHeader *hdr) {
  // Everything a decode fills is the codec's own storage, replaced by its next decode.
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (!xdrInt_(xdrs, &req->options) || !xdrInt_(xdrs, &req->numNames)) return FALSE;
  int extra =
      (req->options & VN_INFO_EXTRA_HOST ? 1 : 0) + (req->options & VN_INFO_EXTRA_USER ? 1 : 0);
  bool noAuthUser = xdrVersion_(hdr) == 33;
  InfoReqStore &s = infoReqStore();
  if (xdrs->x_op == XDR_DECODE) {
    for (int i = 0; i < s.capacity; i++) {
      free(s.names[i]);
      s.names[i] = nullptr;
    }
    free(s.authUser);
    free(s.resReq);
    s.authUser = s.resReq = nullptr;
    req->auth_user = req->resReq = nullptr;
    req->names = s.names;
    // Each name takes at least its length word.
    if (!xdrFits_(xdrs, req->numNames, 4) || !xdrFits_(xdrs, req->numNames + extra, 4)) {
      req->numNames = 0;
      return FALSE;
    }
    if (req->numNames + 2 > s.capacity) {
      free(s.names);
      s.names = static_cast<char **>(calloc(req->numNames + 2, sizeof(char *)));
      s.capacity = s.names ? req->numNames + 2 : 0;
      req->names = s.names;
      if (!s.names) {
        req->numNames = 0;
        return FALSE;
      }
    }
    if (noAuthUser) {
      // An old peer names nobody: the request runs for an empty, unprivileged user, never
      // for an administrator that nothing in the message vouched for.
      s.authUser = req->auth_user = strdup("");
      if (!s.authUser) return FALSE;
    } else {
      bool_t ok = xdr_var_string(xdrs, &req->auth_user);
      s.authUser = req->auth_user;
      if (!ok) return FALSE;
    }
  } else {
    if (req->numNames < 0 || (req->numNames + extra > 0 && !req->names)) return FALSE;
    if (!noAuthUser && !xdr_var_string(xdrs, &req->auth_user)) return FALSE;
  }
  // The extra names follow the list in array order, whichever bit each answers.
  for (int i = 0; i < req->numNames + extra; i++)
    if (!xdr_var_string(xdrs, &req->names[i])) return FALSE;
  bool_t ok = xdr_var_string(xdrs, &req->resReq);
  if (xdrs->x_op == XDR_DECODE) s.resReq = req->resReq;
  return ok;
}

bool_t xdr_shareAcct(XDR *xdrs, share_acct *a, VNHeader *) {
  return xdr_var_string(xdrs, &a->name) && xdrInt_(xdrs, &a->shares) &&
         xdrDouble_(xdrs, &a->dshares) && xdrInt_(xdrs, &a->numPEND) && xdrInt_(xdrs, &a->numRUN) &&
         xdrInt_(xdrs, &a->options);
}

bool_t xdr_numShareAccts(XDR *xdrs, int *count, share_acct ***accounts, VNHeader *hdr) {
  if (xdrs->x_op == XDR_DECODE) {
    int n;
    // An account takes at least its name, five ints and a double.
    if (!xdrCount_(xdrs, &n, 28)) return FALSE;
    if (n == 0) {
      *count = 0;
      return TRUE;
    }
    share_acct **list = nullptr;
    if (!xdrAllocArray_(xdrs, &list, n, 28)) return FALSE;
    *accounts = list;
    *count = n;
    for (int i = 0; i < n; i++) {
      list[i] = static_cast<share_acct *>(calloc(1, sizeof(share_acct)));
      if (!list[i]) {
        releaseAccounts(count, accounts);
        return FALSE;
      }
    }
  } else if (!xdrInt_(xdrs, count) || !accountsPresent(*count, *accounts)) {
    return FALSE;
  }
  for (int i = 0; i < *count; i++)
    if (!xdr_shareAcct(xdrs, (*accounts)[i], hdr)) return FALSE;
  return TRUE;
}

bool_t xdr_shareAcctOwn(XDR *xdrs, int *count, share_acct ***accounts, VNHeader *) {
  if (!accountsPresent(*count, *accounts)) return FALSE;
  for (int i = 0; i < *count; i++) {
    share_acct *a = (*accounts)[i];
    if (!xdrInt_(xdrs, &a->numBORROWED) || !xdrInt_(xdrs, &a->numRAN)) return FALSE;
  }
  return TRUE;
}

bool_t xdr_queueInfoEnt(XDR *xdrs, queueInfoEnt *q, VNHeader *hdr, int *nIdx) {
  // The reply's next decode releases the other strings of its entries; what lies in an
  // entry's arena goes with the arena.
  if (xdrs->x_op == XDR_FREE) {
    const EntryArena *arena = queueStore().arenaOf(q);
    if (!arena || !arena->holds(q->chkpntDir)) free(q->chkpntDir);
    q->chkpntDir = nullptr;
    return TRUE;
  }
  const unsigned version = xdrVersion_(hdr);
  const bool decode = xdrs->x_op == XDR_DECODE;
  const int n = nIdx ? *nIdx : q->nIdx;
  if (n < 0) return FALSE;
  if (decode)
    return xdrDecodeWith_(xdrs, [&](auto &in) {
      OwnMemory own;
      return readQueueEntry(in, own, *q, n, version);
    });
  if (decode) q->suspendActCmd = q->resumeActCmd = q->terminateActCmd = q->memlimitActCmd = nullptr;
  using Q = queueInfoEnt;
  if (!xdr_stringPtr_(xdrs, &q->queue, VN_QUEUE_NAME_BUF) ||
      !codeStrings(xdrs, q, {&Q::description, &Q::userList, &Q::hostList, &Q::windows}) ||
      !xdr_stringPtr_(xdrs, &q->hostSpec, VN_QUEUE_NAME_BUF) ||
      !codeIntArray(xdrs, q->rLimits, VN_OBJ_NLIMITS))
    return FALSE;
  if (decode) q->nIdx = n;
  if (!xdrPairs_(xdrs, q->loadSched, q->loadStop, n, xdrFloat_)) return FALSE;
  if (!xdrInt_(xdrs, &q->priority) || !xdrShort_(xdrs, &q->nice) ||
      !xdrInt_(xdrs, &q->userJobLimit) || !xdrFloat_(xdrs, &q->procJobLimit) ||
      !codeInts(xdrs, q,
                {&Q::qAttrib, &Q::qStatus, &Q::maxJobs, &Q::numJobs, &Q::numPEND, &Q::numRUN,
                 &Q::numSSUSP, &Q::numUSUSP, &Q::mig, &Q::acceptIntvl, &Q::schedDelay}) ||
      !codeStrings(xdrs, q, {&Q::windowsD, &Q::defaultHostSpec}) || !xdrInt_(xdrs, &q->procLimit) ||
      !codeStrings(
          xdrs, q,
          {&Q::admins, &Q::preCmd, &Q::postCmd, &Q::prepostUsername, &Q::requeueEValues}) ||
      !xdrInt_(xdrs, &q->hostJobLimit) || !xdr_var_string(xdrs, &q->resReq) ||
      !codeInts(xdrs, q, {&Q::numRESERVE, &Q::slotHoldTime}) ||
      !codeStrings(xdrs, q,
                   {&Q::resumeCond, &Q::stopCond, &Q::jobStarter, &Q::suspendActCmd,
                    &Q::resumeActCmd, &Q::terminateActCmd}) ||
      !codeIntArray(xdrs, q->sigMap, VN_OBJ_NSIGMAP) || !xdr_var_string(xdrs, &q->chkpntDir) ||
      !xdrInt_(xdrs, &q->chkpntPeriod) || !codeIntArray(xdrs, q->defLimits, VN_OBJ_NLIMITS) ||
      !codeInts(xdrs, q, {&Q::minProcLimit, &Q::defProcLimit}))
    return FALSE;
  if (!xdr_numShareAccts(xdrs, &q->numAccts, &q->saccts, hdr) ||
      !xdrUInt_(xdrs, &q->numFairSlots) || !xdr_var_string(xdrs, &q->preemption) ||
      !xdrInt_(xdrs, &q->num_owned_slots) ||
      !xdr_shareAcctOwn(xdrs, &q->numAccts, &q->saccts, hdr) || !xdrInt_(xdrs, &q->loan_duration))
    return FALSE;
  for (int i = 0; i < q->numAccts; i++)
    if (!xdrInt_(xdrs, &q->saccts[i]->numUSUSP) || !xdrInt_(xdrs, &q->saccts[i]->numSSUSP))
      return FALSE;
  for (int i = 0; i < q->numAccts; i++)
    if (!xdrDouble_(xdrs, &q->saccts[i]->runTime)) return FALSE;
  if (q->qAttrib & VN_Q_ATTRIB_IDLE_DETECT &&
      (!xdrFloat_(xdrs, &q->job_idle) || !xdrInt_(xdrs, &q->detect_idle_after)))
    return FALSE;
  if (q->qAttrib & VN_Q_ATTRIB_IDLE_ACTION && !xdr_var_string(xdrs, &q->idle_action)) return FALSE;
  if (!xdrInt_(xdrs, &q->availSlots)) return FALSE;
  if (version > 920 && (!xdrFloat_(xdrs, &q->availGPUs) || !xdrInt_(xdrs, &q->maxAvailSlots) ||
                        !xdrInt_(xdrs, &q->maxAvailGPUs) || !xdrFloat_(xdrs, &q->availMemGB) ||
                        !xdrFloat_(xdrs, &q->maxAvailMemGB) ||
                        !codeStrings(xdrs, q, {&Q::fairshare, &Q::ownership, &Q::hostshare})))
    return FALSE;
  if (version > 9220) {
    if (!xdr_var_string(xdrs, &q->ownership_hosts)) return FALSE;
    if (decode ? !xdrCount_(xdrs, &q->njsize, 4) : !xdrInt_(xdrs, &q->njsize)) {
      q->njsize = 0;
      return FALSE;
    }
    if (q->njsize < 0 || !codeSizes(xdrs, &q->jsizes, q->njsize)) return FALSE;
    if (version > 9229 && !codeSizes(xdrs, &q->gsizes, q->njsize)) return FALSE;
  }
  if (version > 9230 && !codeGpuRes(xdrs, q)) return FALSE;
  if (version > 10240 && !xdrInt_(xdrs, &q->PJOBS)) return FALSE;
  if (version > 10241 && !xdrFloat_(xdrs, &q->weighted_ut)) return FALSE;
  if (version > 10250 && !xdrInt_(xdrs, &q->cgroup)) return FALSE;
  if (version > 10259 && !xdr_var_string(xdrs, &q->memlimitActCmd)) return FALSE;
  return TRUE;
}

bool_t xdr_queueInfoReply(XDR *xdrs, queueInfoReply *r, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    if (r->queues)
      for (int i = 0; i < r->numQueues; i++) xdr_queueInfoEnt(xdrs, &r->queues[i], hdr, &r->nIdx);
    return TRUE;
  }
  if (!xdrInt_(xdrs, &r->numQueues) || !xdrInt_(xdrs, &r->invalidQueue) || !xdrInt_(xdrs, &r->nIdx))
    return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    if (!prepareQueueReply(xdrs, r)) {
      r->numQueues = 0;
      r->queues = nullptr;
      return FALSE;
    }
  } else if (r->numQueues < 0 || r->nIdx < 0 || (r->numQueues > 0 && !r->queues)) {
    return FALSE;
  }
  QueueStore &s = queueStore();
  const unsigned version = xdrVersion_(hdr);
  for (int i = 0; i < r->numQueues; i++) {
    queueInfoEnt *q = &r->queues[i];
    if (xdrs->x_op == XDR_DECODE) {
      q->loadSched = s.loadSched + i * r->nIdx;
      q->loadStop = s.loadStop + i * r->nIdx;
    }
    if (xdrs->x_op != XDR_DECODE) {
      if (!xdr_arrayElement(xdrs, q, hdr, xdr_queueInfoEnt, &r->nIdx)) return FALSE;
      continue;
    }
    // Each entry is emptied just before it is read, while its memory is at hand; a
    // failure empties the entries it did not reach.
    const int n = r->nIdx;
    releaseQueueEntry(q, s.arenas[i]);
    InArena arena{s.arenas[i]};
    if (!xdrDecodeElement_(xdrs,
                           [&](auto &in) { return readQueueEntry(in, arena, *q, n, version); })) {
      releaseQueueEntries(s, i + 1, r->numQueues);
      return FALSE;
    }
  }
  return TRUE;
}
