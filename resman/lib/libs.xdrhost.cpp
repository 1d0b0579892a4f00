// Codecs of the host reply (entries, load and busy arrays, running jobs, NUMA usage), the
// user and group replies, the user group reply and the user mapping records.
#include "libs.xdr.h"
#include "libs.xdrobj.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>

int schedSharedResConfigured = 0;

namespace {

// A host name as long as DNS allows, with its terminator: the reply decoder's entries have
// room for it, so that one long name does not cost the listing its other hosts.
constexpr int LONG_HOST_BUF = 256;
// The room of a reply entry's windows and control message beside its name. Most are short
// (none, "-", a window or two) and a longer one takes a buffer of the full size that the
// entry keeps: a full-size room for every text would spread a reply of thousands of hosts
// over two pages per host, and the walk through them would cost more than the decode.
constexpr int SHORT_TEXT = 64;
constexpr int HOST_BUFS = LONG_HOST_BUF + 2 * SHORT_TEXT;
constexpr int WINDOWS_TEXT = 0, CONTROL_TEXT = 1;

// Storage of the host reply decoder, reused by every decode.
struct HostStore {
  hostInfoEnt *entries = nullptr;
  char *block = nullptr;      // per host: name, short windows, short control message
  char **longTexts = nullptr; // per host: full-size windows and control message, when needed
  int capacity = 0;
  float *loadSched = nullptr;
  float *loadStop = nullptr;
  int thresholdCapacity = 0;
  float *load = nullptr;
  float *realLoad = nullptr;
  int loadCapacity = 0;
  int *busySched = nullptr;
  int *busyStop = nullptr;
  int busyCapacity = 0;
};

HostStore &hostStore() {
  static HostStore s;
  return s;
}

// Storage of the user reply decoder.
struct UserStore {
  userInfoEnt *entries = nullptr;
  char *block = nullptr;
  int capacity = 0;
};

UserStore &userStore() {
  static UserStore s;
  return s;
}

// What a host entry took for itself: its running jobs, group and queue lists, NUMA usage.
void releaseHostEntry(hostInfoEnt *h) {
  free(h->jobs);
  h->jobs = nullptr;
  h->njobs = 0;
  free(h->hgroups);
  free(h->queues);
  h->hgroups = h->queues = nullptr;
  if (h->numa) {
    freeNumaInfo(h->numa);
    free(h->numa);
    h->numa = nullptr;
  }
}

bool_t growHosts(HostStore &s, int numHosts) {
  auto *entries = static_cast<hostInfoEnt *>(calloc(numHosts, sizeof(hostInfoEnt)));
  char *block = static_cast<char *>(calloc(size_t(numHosts), HOST_BUFS));
  auto *longTexts = static_cast<char **>(calloc(2 * size_t(numHosts), sizeof(char *)));
  if (!entries || !block || !longTexts) {
    free(entries);
    free(block);
    free(longTexts);
    vnserrno = VNSE_NO_MEM;
    return FALSE;
  }
  for (int i = 0; i < s.capacity; i++) releaseHostEntry(&s.entries[i]);
  for (int i = 0; i < 2 * s.capacity; i++) free(s.longTexts[i]);
  free(s.longTexts);
  free(s.block);
  free(s.entries);
  s.entries = entries;
  s.block = block;
  s.longTexts = longTexts;
  s.capacity = numHosts;
  for (int i = 0; i < numHosts; i++) {
    char *bufs = block + size_t(i) * HOST_BUFS;
    entries[i].host = bufs;
    entries[i].windows = bufs + LONG_HOST_BUF;
    entries[i].hCtrlMsg = bufs + LONG_HOST_BUF + SHORT_TEXT;
  }
  return TRUE;
}

// The store entry whose name buffer h's name is (a reply's entry or a copy of one), or -1.
int storeEntryOf(const hostInfoEnt *h) {
  const HostStore &s = hostStore();
  const auto at = reinterpret_cast<uintptr_t>(h->host),
             start = reinterpret_cast<uintptr_t>(s.block);
  if (!s.block || at < start || at >= start + size_t(s.capacity) * HOST_BUFS) return -1;
  return int((at - start) / HOST_BUFS);
}

// Two arrays of the store with room for n values each: kept when they have it, else made
// again (zeroed); false when memory ran out (the capacity is then 0).
template <class T> bool keepPair(T *&a, T *&b, int &capacity, int n) {
  if (n <= capacity) return true;
  free(a);
  free(b);
  a = static_cast<T *>(calloc(n, sizeof(T)));
  b = static_cast<T *>(calloc(n, sizeof(T)));
  capacity = a && b ? n : 0;
  return capacity >= n;
}

// Steps before the elements of a host reply: entries, thresholds, load and busy arrays.
bool_t prepareHostReply(XDR *xdrs, hostDataReply *r) {
  HostStore &s = hostStore();
  // An element holds at least its size word, three strings, ten ints, a float, its busy
  // words and four floats per index.
  if (!xdrFitsIndexed_(xdrs, r->numHosts, r->nIdx, 56, 16)) return FALSE;
  if (r->numHosts > s.capacity && !growHosts(s, r->numHosts)) return FALSE;
  r->hosts = s.entries;
  const int values = r->numHosts * r->nIdx;
  const int busy = r->numHosts * (r->nIdx / 32 + 1);
  if (values > s.thresholdCapacity &&
      allocLoadIdx(&s.loadSched, &s.loadStop, &s.thresholdCapacity, values) != 0)
    return FALSE;
  if (r->numHosts <= 0) return TRUE;
  // The load and busy arrays stay from reply to reply, as the thresholds do: every entry
  // decoded fills its part of them (and a reply without load indices still has arrays).
  const int loads = std::max(values, 1);
  return keepPair(s.load, s.realLoad, s.loadCapacity, loads) &&
         keepPair(s.busySched, s.busyStop, s.busyCapacity, busy);
}

bool_t codeHostJobs(XDR *xdrs, hostInfoEnt *h) {
  if (xdrs->x_op == XDR_DECODE) {
    // A peer that ends its entry here sends no jobs; the entry goes on.
    if (!xdrInt_(xdrs, &h->njobs)) {
      h->njobs = 0;
      return TRUE;
    }
    if (h->njobs < 0) {
      h->njobs = 0;
      return FALSE;
    }
    if (h->njobs > 0) {
      free(h->jobs);
      h->jobs = nullptr;
      // A job takes four words.
      if (!xdrAllocArray_(xdrs, &h->jobs, h->njobs, 16)) {
        h->njobs = 0;
        return FALSE;
      }
    }
  } else if (!xdrInt_(xdrs, &h->njobs) || h->njobs < 0 || (h->njobs > 0 && !h->jobs)) {
    return FALSE;
  }
  for (int i = 0; i < h->njobs; i++) {
    hostJob &j = h->jobs[i];
    xdrJobId_ id(xdrs, &j.jobId);
    if (!id.num() || !id.idx() || !xdrShort_(xdrs, &j.nslots) || !xdrInt_(xdrs, &j.jStatus))
      return FALSE;
  }
  return TRUE;
}

bool_t codeHostNuma(XDR *xdrs, hostInfoEnt *h, VNHeader *hdr) {
  if (xdrs->x_op == XDR_DECODE) {
    if (h->numa) {
      freeNumaInfo(h->numa);
    } else {
      h->numa = static_cast<numaInfo *>(calloc(1, sizeof(numaInfo)));
      if (!h->numa) return FALSE;
    }
    return xdr_numaInfo(xdrs, h->numa, hdr);
  }
  if (h->numa) return xdr_numaInfo(xdrs, h->numa, hdr);
  numaInfo none{};
  return xdr_numaInfo(xdrs, &none, hdr);
}

// ---- decoding through the toolkit's cursor --------------------------------------------

template <class In> bool readNuma(In &in, numaInfo &numa) {
  freeNumaInfo(&numa);
  int n;
  // A node takes six words.
  if (!in.word(n) || !in.fits(n, 24)) return false;
  if (n > 0) {
    numa.numas = static_cast<numaStruct *>(calloc(n, sizeof(numaStruct)));
    if (!numa.numas) return false;
  }
  numa.nNumas = n;
  for (numaStruct &node : std::span(numa.numas, size_t(n)))
    if (!xdrInWords_(in, node.nGpus, node.maxMemmb, node.totalPUs, node.usedPUs, node.usedGPUs,
                     node.usedMemmb))
      return false;
  return true;
}

// The running jobs of an entry: a job count an older peer's entry ends before reads as none.
template <class In> bool readHostJobs(In &in, hostInfoEnt &h) {
  int n;
  if (!in.word(n)) {
    h.njobs = 0;
    return true;
  }
  h.njobs = 0;
  if (n < 0) return false;
  if (n > 0) {
    free(h.jobs);
    h.jobs = nullptr;
    // A job takes four words.
    if (!in.fits(n, 16)) return false;
    h.jobs = static_cast<hostJob *>(calloc(n, sizeof(hostJob)));
    if (!h.jobs) return false;
  }
  h.njobs = n;
  for (hostJob &j : std::span(h.jobs, size_t(n))) {
    int num, idx;
    if (!xdrInWords_(in, num, idx, j.nslots, j.jStatus)) return false;
    jobId32To64(&j.jobId, num, idx);
  }
  return true;
}

// A store entry's windows or control message (which) of fewer than VN_OBJ_PATH_BUF bytes,
// in the entry's short room or, when longer, in the full-size buffer the entry keeps.
template <class In> bool readStoreText(In &in, int entry, int which, char *&field) {
  HostStore &s = hostStore();
  char *room = s.block + size_t(entry) * HOST_BUFS + LONG_HOST_BUF + which * SHORT_TEXT;
  field = room;
  room[0] = '\0';
  const char *text;
  u_int n;
  if (!in.str(VN_OBJ_PATH_BUF - 1, text, n)) return false;
  if (n >= SHORT_TEXT) {
    char *&full = s.longTexts[2 * size_t(entry) + which];
    if (!full && !(full = static_cast<char *>(malloc(VN_OBJ_PATH_BUF)))) return false;
    field = full;
  }
  memcpy(field, text, n);
  field[n] = '\0';
  return true;
}

// An entry's name, windows or control message (which, -1 for the name): an entry of the
// store (entry, not -1) in its buffers there, a caller's in its own as xdr_stringPtr_
// decodes them.
template <class In> bool readHostText(In &in, int entry, int which, char *&field) {
  if (entry < 0) return xdrInStrPtr_(in, field, which < 0 ? VN_OBJ_HOST_BUF : VN_OBJ_PATH_BUF);
  if (which >= 0) return readStoreText(in, entry, which, field);
  field = hostStore().block + size_t(entry) * HOST_BUFS;
  return in.strBuf(field, LONG_HOST_BUF);
}

// An entry of nIdx load indices into h, whose load and busy arrays are there; entry is the
// store entry whose buffers take its texts, or -1 for a record of the caller's. What it
// allocated stays with it for its release, as the stream's decode leaves it.
template <class In> bool readHostEntry(In &in, hostInfoEnt &h, int n, unsigned version, int entry) {
  if (!readHostText(in, entry, -1, h.host) || !in.word(h.cpuFactor) ||
      !readHostText(in, entry, WINDOWS_TEXT, h.windows) ||
      !xdrInWords_(in, h.userJobLimit, h.maxJobs, h.numJobs, h.numRUN, h.numSSUSP, h.numUSUSP,
                   h.hStatus, h.attr, h.mig))
    return false;
  if (version > 50 && (!in.word(h.affinity) || !readHostText(in, entry, CONTROL_TEXT, h.hCtrlMsg)))
    return false;
  h.nIdx = n;
  if (!xdrInPairs_(in, h.busySched, h.busyStop, n / 32 + 1) ||
      !xdrInPairs_(in, h.loadSched, h.loadStop, n) || !xdrInPairs_(in, h.realLoad, h.load, n) ||
      !in.word(h.numRESERVE))
    return false;
  if (version > 60) {
    if (!in.words(h.ports, u_int(std::size(h.ports)))) return false;
    const unsigned char *p = in.take(4 * std::size(h.gpuAllocation));
    if (!p) return false;
    for (size_t i = 0; i < std::size(h.gpuAllocation); i++)
      xdrFromWord_(h.gpuAllocation[i], xdrWord_(p + 4 * i));
  }
  if (version > 9211 && !readHostJobs(in, h)) return false;
  if (version > 9212 && !in.words(h.rq, u_int(std::size(h.rq)))) return false;
  if (version > 10240) {
    free(h.hgroups);
    if (!xdrInStr_(in, &h.hgroups)) return false;
  }
  if (version > 10241) {
    free(h.queues);
    if (!xdrInStr_(in, &h.queues)) return false;
  }
  if (version <= 10259) return true;
  if (h.numa) {
    freeNumaInfo(h.numa);
  } else if (!(h.numa = static_cast<numaInfo *>(calloc(1, sizeof(numaInfo))))) {
    return false;
  }
  return readNuma(in, *h.numa);
}

template <class T> bool_t codeFields(XDR *xdrs, T *rec, std::initializer_list<int T::*> fields) {
  for (int T::*f : fields)
    if (!xdrInt_(xdrs, &(rec->*f))) return FALSE;
  return TRUE;
}

template <class T>
bool_t codeStrings(XDR *xdrs, T *rec, std::initializer_list<char * T::*> fields) {
  for (char *T::*f : fields)
    if (!xdr_var_string(xdrs, &(rec->*f))) return FALSE;
  return TRUE;
}

void releaseGroupEntry(groupInfoEnt *g) {
  for (char *groupInfoEnt::*f : {&groupInfoEnt::admin, &groupInfoEnt::group,
                                 &groupInfoEnt::memberList, &groupInfoEnt::group_slots}) {
    free(g->*f);
    g->*f = nullptr;
  }
}

} // namespace

bool_t xdr_numaInfo(XDR *xdrs, numaInfo *numa, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) {
    freeNumaInfo(numa);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE)
    return xdrDecodeWith_(xdrs, [numa](auto &in) { return readNuma(in, *numa); });
  if (!xdrInt_(xdrs, &numa->nNumas) || numa->nNumas < 0 || (numa->nNumas > 0 && !numa->numas))
    return FALSE;
  for (int i = 0; i < numa->nNumas; i++) {
    numaStruct &n = numa->numas[i];
    if (!xdrInt_(xdrs, &n.nGpus) || !xdrInt_(xdrs, &n.maxMemmb) || !xdrInt_(xdrs, &n.totalPUs) ||
        !xdrInt_(xdrs, &n.usedPUs) || !xdrFloat_(xdrs, &n.usedGPUs) || !xdrInt_(xdrs, &n.usedMemmb))
      return FALSE;
  }
  return TRUE;
}

bool_t xdr_hostInfoEnt(XDR *xdrs, hostInfoEnt *h, VNHeader *hdr, int *nIdx) {
  if (xdrs->x_op == XDR_FREE) {
    releaseHostEntry(h);
    return TRUE;
  }
  const unsigned version = xdrVersion_(hdr);
  const int n = nIdx ? *nIdx : h->nIdx;
  if (n < 0) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    // An entry of the reply decoder's (or a copy of one) keeps its texts in the store.
    const int entry = storeEntryOf(h);
    return xdrDecodeWith_(xdrs, [&](auto &in) { return readHostEntry(in, *h, n, version, entry); });
  }
  using H = hostInfoEnt;
  if (!xdr_stringPtr_(xdrs, &h->host, LONG_HOST_BUF) || !xdrFloat_(xdrs, &h->cpuFactor) ||
      !xdr_stringPtr_(xdrs, &h->windows, VN_OBJ_PATH_BUF) ||
      !codeFields(xdrs, h,
                  {&H::userJobLimit, &H::maxJobs, &H::numJobs, &H::numRUN, &H::numSSUSP,
                   &H::numUSUSP, &H::hStatus, &H::attr, &H::mig}))
    return FALSE;
  if (version > 50 &&
      (!xdrInt_(xdrs, &h->affinity) || !xdr_stringPtr_(xdrs, &h->hCtrlMsg, VN_OBJ_PATH_BUF)))
    return FALSE;
  if (xdrs->x_op == XDR_DECODE) h->nIdx = n;
  if (!xdrPairs_(xdrs, h->busySched, h->busyStop, n / 32 + 1, xdrInt_) ||
      !xdrPairs_(xdrs, h->loadSched, h->loadStop, n, xdrFloat_) ||
      !xdrPairs_(xdrs, h->realLoad, h->load, n, xdrFloat_) || !xdrInt_(xdrs, &h->numRESERVE))
    return FALSE;
  if (version > 60) {
    for (unsigned &port : h->ports)
      if (!xdrUInt_(xdrs, &port)) return FALSE;
    for (char &c : h->gpuAllocation)
      if (!xdrChar_(xdrs, &c)) return FALSE;
  }
  if (version > 9211 && !codeHostJobs(xdrs, h)) return FALSE;
  if (version > 9212)
    for (float &r : h->rq)
      if (!xdrFloat_(xdrs, &r)) return FALSE;
  if (version > 10240) {
    if (xdrs->x_op == XDR_DECODE) {
      free(h->hgroups);
      h->hgroups = nullptr;
    }
    if (!xdr_var_string(xdrs, &h->hgroups)) return FALSE;
  }
  if (version > 10241) {
    if (xdrs->x_op == XDR_DECODE) {
      free(h->queues);
      h->queues = nullptr;
    }
    if (!xdr_var_string(xdrs, &h->queues)) return FALSE;
  }
  if (version > 10259 && !codeHostNuma(xdrs, h, hdr)) return FALSE;
  return TRUE;
}

bool_t xdr_hostDataReply(XDR *xdrs, hostDataReply *r, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    if (r->hosts)
      for (int i = 0; i < r->numHosts; i++) releaseHostEntry(&r->hosts[i]);
    return TRUE;
  }
  if (!xdrInt_(xdrs, &r->numHosts) || !xdrInt_(xdrs, &r->invalidHost) || !xdrInt_(xdrs, &r->nIdx))
    return FALSE;
  const bool decode = xdrs->x_op == XDR_DECODE;
  if (decode) {
    if (!prepareHostReply(xdrs, r)) {
      r->numHosts = 0;
      r->hosts = nullptr;
      return FALSE;
    }
  } else if (r->numHosts < 0 || r->nIdx < 0 || (r->numHosts > 0 && !r->hosts)) {
    return FALSE;
  }
  HostStore &s = hostStore();
  const unsigned version = xdrVersion_(hdr);
  const int words = r->nIdx / 32 + 1;
  for (int i = 0; i < r->numHosts; i++) {
    hostInfoEnt *h = &r->hosts[i];
    if (decode) {
      const size_t at = size_t(i) * r->nIdx;
      h->loadSched = s.loadSched + at;
      h->loadStop = s.loadStop + at;
      h->realLoad = s.realLoad + at;
      h->load = s.load + at;
      h->busySched = s.busySched + size_t(i) * words;
      h->busyStop = s.busyStop + size_t(i) * words;
    }
    if (!decode) {
      if (!xdr_arrayElement(xdrs, h, hdr, xdr_hostInfoEnt, &r->nIdx)) return FALSE;
      continue;
    }
    // The entries of a reply are the store's, whose names have room for a long name.
    const int n = r->nIdx;
    if (!xdrDecodeElement_(xdrs, [&](auto &in) { return readHostEntry(in, *h, n, version, i); }))
      return FALSE;
  }
  if (!xdrInt_(xdrs, &r->flag)) return FALSE;
  if (decode && r->flag & 0x1) schedSharedResConfigured = 1;
  return TRUE;
}

bool_t xdr_userInfoEnt(XDR *xdrs, userInfoEnt *u, VNHeader *hdr) {
  const unsigned version = xdrVersion_(hdr);
  switch (xdrs->x_op) {
  case XDR_FREE:
    return TRUE;
  case XDR_ENCODE: {
    // Older readers keep 59 characters and their terminator.
    const char *name = u->user ? u->user : "";
    if (!xdrStrPut_(xdrs, name, strnlen(name, 59))) return FALSE;
    break;
  }
  case XDR_DECODE:
    if (!xdr_stringPtr_(xdrs, &u->user, VN_USER_NAME_BUF)) return FALSE;
    break;
  }
  using U = userInfoEnt;
  if (!xdrFloat_(xdrs, &u->procJobLimit) ||
      !codeFields(xdrs, u,
                  {&U::maxJobs, &U::numStartJobs, &U::numJobs, &U::numPEND, &U::numRUN,
                   &U::numSSUSP, &U::numUSUSP, &U::numRESERVE}))
    return FALSE;
  if (version > 9210 && !xdrChar_(xdrs, &u->isGroup)) return FALSE;
  if (version > 9221 && !xdrInt_(xdrs, &u->maxPEND)) return FALSE;
  if (version > 10240 && !xdrInt_(xdrs, &u->PJOBS)) return FALSE;
  return TRUE;
}

bool_t xdr_userInfoReply(XDR *xdrs, userInfoReply *r, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (!xdrInt_(xdrs, &r->numUsers) || !xdrInt_(xdrs, &r->invalidUser)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    UserStore &s = userStore();
    // An element holds at least its size word, the name and nine words.
    if (!xdrFits_(xdrs, r->numUsers, 44)) {
      r->numUsers = 0;
      r->users = nullptr;
      return FALSE;
    }
    if (r->numUsers > s.capacity) {
      auto *entries = static_cast<userInfoEnt *>(calloc(r->numUsers, sizeof(userInfoEnt)));
      char *block = static_cast<char *>(calloc(r->numUsers, VN_USER_NAME_BUF));
      if (!entries || !block) {
        free(entries);
        free(block);
        vnserrno = VNSE_NO_MEM;
        r->numUsers = 0;
        r->users = nullptr;
        return FALSE;
      }
      free(s.block);
      free(s.entries);
      s.entries = entries;
      s.block = block;
      s.capacity = r->numUsers;
      for (int i = 0; i < r->numUsers; i++) entries[i].user = block + size_t(i) * VN_USER_NAME_BUF;
    }
    r->users = s.entries;
  } else if (r->numUsers < 0 || (r->numUsers > 0 && !r->users)) {
    return FALSE;
  }
  for (int i = 0; i < r->numUsers; i++)
    if (!xdr_arrayElement(xdrs, &r->users[i], hdr, xdr_userInfoEnt)) return FALSE;
  return TRUE;
}

bool_t xdr_groupInfoEnt(XDR *xdrs, groupInfoEnt *g, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    releaseGroupEntry(g);
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_groupInfoEnt, g, hdr);
  const unsigned version = xdrVersion_(hdr);
  using G = groupInfoEnt;
  if (!codeStrings(xdrs, g, {&G::group, &G::memberList})) return FALSE;
  if (version > 19 && (!xdr_var_string(xdrs, &g->group_slots) || !xdrInt_(xdrs, &g->max_slots) ||
                       !xdr_var_string(xdrs, &g->admin) || !xdrInt_(xdrs, &g->ujob_limit)))
    return FALSE;
  if (version > 9229 && !xdrChar_(xdrs, &g->attr)) return FALSE;
  if (version > 9230 && !codeFields(xdrs, g, {&G::max_jobs, &G::max_gpus})) return FALSE;
  if (version > 10241 && (!codeFields(xdrs, g, {&G::maxAvailSlots, &G::usedSlots}) ||
                          !xdrFloat_(xdrs, &g->maxAvailMemGB) || !xdrFloat_(xdrs, &g->usedMemGB) ||
                          !xdrFloat_(xdrs, &g->weighted_ut)))
    return FALSE;
  return TRUE;
}

bool_t xdr_groupInfoReply(XDR *xdrs, groupInfoReply *r, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    if (r->groups)
      for (int i = 0; i < r->numGroups; i++) releaseGroupEntry(&r->groups[i]);
    free(r->groups);
    r->groups = nullptr;
    r->numGroups = 0;
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_groupInfoReply, r, hdr);
  if (xdrs->x_op == XDR_DECODE) {
    int n;
    // An element holds at least its size word and two strings.
    if (!xdrCount_(xdrs, &n, 12) || !xdrAllocArray_(xdrs, &r->groups, n, 12)) return FALSE;
    r->numGroups = n;
  } else if (!xdrInt_(xdrs, &r->numGroups) || r->numGroups < 0 ||
             (r->numGroups > 0 && !r->groups)) {
    return FALSE;
  }
  for (int i = 0; i < r->numGroups; i++)
    if (!xdr_arrayElement(xdrs, &r->groups[i], hdr, xdr_groupInfoEnt)) return FALSE;
  return TRUE;
}

void freeUgroupInfoReply(ugroupInfoReply *r) {
  if (!r) return;
  if (r->groups)
    for (int i = 0; i < r->ngroups; i++) {
      ugroupInfoEnt &g = r->groups[i];
      for (char *ugroupInfoEnt::*f : {&ugroupInfoEnt::group, &ugroupInfoEnt::memberList,
                                      &ugroupInfoEnt::admin, &ugroupInfoEnt::user_shares}) {
        free(g.*f);
        g.*f = nullptr;
      }
    }
  free(r->groups);
  r->groups = nullptr;
  r->ngroups = 0;
}

bool_t xdr_ugroupInfoReply(XDR *xdrs, ugroupInfoReply *r, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) {
    freeUgroupInfoReply(r);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) {
    freeUgroupInfoReply(r);
    int n;
    // An entry takes four strings and nine words.
    if (!xdrCount_(xdrs, &n, 52) || !xdrAllocArray_(xdrs, &r->groups, n, 52)) return FALSE;
    r->ngroups = n;
  } else if (!xdrInt_(xdrs, &r->ngroups) || r->ngroups < 0 || (r->ngroups > 0 && !r->groups)) {
    return FALSE;
  }
  using G = ugroupInfoEnt;
  for (int i = 0; i < r->ngroups; i++) {
    G *g = &r->groups[i];
    if (!codeStrings(xdrs, g, {&G::group, &G::memberList, &G::admin, &G::user_shares}) ||
        !xdrChar_(xdrs, &g->attr) ||
        !codeFields(xdrs, g,
                    {&G::max_slots, &G::ujob_limit, &G::max_jobs, &G::max_gpus, &G::numRun,
                     &G::numPend, &G::numRunJobs}) ||
        !xdrFloat_(xdrs, &g->numGpus))
      return FALSE;
  }
  return TRUE;
}

bool_t xdr_umapReq(XDR *xdrs, umapReq *req, VNHeader *) {
  return xdr_stringBuf_(xdrs, req->hostname, VN_OBJ_HOST_BUF);
}

bool_t xdr_umapInfoReply(XDR *xdrs, umapInfoEnt *r, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) {
    free(r->umaps);
    r->umaps = nullptr;
    r->numaps = 0;
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) {
    free(r->umaps);
    r->umaps = nullptr;
    r->numaps = 0;
    int n;
    // A mapping takes two strings and a word.
    if (!xdrCount_(xdrs, &n, 12) || !xdrAllocArray_(xdrs, &r->umaps, n, 12)) return FALSE;
    r->numaps = n;
  } else if (!xdrInt_(xdrs, &r->numaps) || r->numaps < 0 || (r->numaps > 0 && !r->umaps)) {
    return FALSE;
  }
  for (int i = 0; i < r->numaps; i++) {
    umap &m = r->umaps[i];
    if (!xdr_stringBuf_(xdrs, m.remote_user, VN_UMAP_NAME_BUF) ||
        !xdr_stringBuf_(xdrs, m.local_user, VN_UMAP_NAME_BUF) || !xdrInt_(xdrs, &m.numslots))
      return FALSE;
  }
  return TRUE;
}
