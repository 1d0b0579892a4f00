// Load queries and load adjustment: the current load of hosts chosen by a requirement or
// a host list, optionally restricted to some load indices, and the tasks placed on hosts.
#include "lib.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A load query becomes one decisionReq: vnGetLoadInfo checks and copies the listed hosts and
// appends the index filter, then loadinfo_ adds the judging host, picks the transport, sends the
// request and frees the copies. The reply is decoded into loadRec and the filter is built in
// filterText, both shared by the whole process, so a caller must be done with one result before
// the next query starts. Load adjustment uses neither and sends the caller's own placement array.
constexpr int RESREQ_LEN = VN_LS_RESREQ_LEN;
// The count sent when the caller wants 0 hosts, meaning as many as there are.
constexpr int ALL_HOSTS = 50000;
// Limits the names without their colons: 4096 characters pass, 4097 do not.
constexpr size_t MAX_FILTER = 4096;
// With the 8 characters of the filter[ and ] around the names, the combined text stays within
// 4095.
constexpr size_t MAX_REQ_AND_FILTER = 4087;

template <size_t N> void setText(char (&dst)[N], const char *src) {
  snprintf(dst, N, "%s", src ? src : "");
}

bool trace() {
  return logclass & LC_TRACE;
}

// Static because namestofilter_ returns a pointer into it; the next call overwrites the text.
std::string filterText;
loadReply loadRec;

// Slot 0 may still be null here, which free accepts.
void freeAll(std::vector<char *> &names) {
  for (char *n : names) free(n);
  names.clear();
}

} // namespace

// Joins a null-ended list, each name followed by a colon: mem and ut give mem:ut:. A null list, or
// one of empty names only, is refused.
char *namestofilter_(char **names) {
  size_t total = 0;
  bool any = false;
  for (char **n = names; n && *n; n++) {
    total += strlen(*n);
    any = any || **n;
  }
  if (!any || total >= MAX_FILTER + 1) {
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  try {
    filterText.clear();
    for (char **n = names; *n; n++) filterText.append(*n).append(":");
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  return filterText.data();
}

// The caller leaves slot 0 of preferredHosts null and counts it in numPrefs. Every return path
// frees the names and nulls the slots, so the caller must not free them again. The result points
// into loadRec and is not the caller's to free.
hostLoad *loadinfo_(const char *resReq, decisionReq *req, const char *fromhost, int *numhosts,
                    char ***outnlist) {
  static const char fname[] = "loadinfo_";
  if (trace()) vnSysLog(LOG_DEBUG, "%s: Entering...", fname);
  // The listed names are ours to release, on failure as after the request.
  auto releasePrefs = [req] {
    for (int i = 0; i < req->numPrefs; i++) {
      free(req->preferredHosts[i]);
      req->preferredHosts[i] = nullptr;
    }
  };
  // A wanted count of 0 was replaced in vnGetLoadInfo; a negative one gets this far.
  if (req->numHosts <= 0) {
    releasePrefs();
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  if (!fromhost && !(fromhost = vnGetHostName())) {
    releasePrefs();
    return nullptr;
  }
  // Slot 0 is freed with the others, so it needs a copy and not the caller's string.
  char *first = putstr_(fromhost);
  if (!first) {
    releasePrefs();
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  req->preferredHosts[0] = first;
  char reqBuf[RESREQ_LEN];
  snprintf(reqBuf, sizeof reqBuf, "%s", resReq ? resReq : " ");
  setText(req->resReq, reqBuf);
  // Only a query about the judging host alone stays local: judge hosta with the list hosta gives
  // two equal names and one wanted host. With hostb listed it goes over LS_TCP.
  int transport = req->ofWhat == OF_HOSTS && req->numPrefs == 2 && req->numHosts == 1 &&
                          equalHost_(req->preferredHosts[1], req->preferredHosts[0])
                      ? LS_LOCAL
                      : LS_TCP;
  int rc = callLim_(LS_LOAD_REQ, req, xdr_decisionReq, &loadRec, xdr_loadReply, nullptr, transport,
                    nullptr);
  releasePrefs();
  if (rc < 0) return nullptr;
  if (numhosts) *numhosts = loadRec.nEntry;
  // The caller's list pointer now refers to the reply's index names; whoever allocated the list
  // passed in must keep another pointer to it.
  if (outnlist) *outnlist = loadRec.indicies;
  return loadRec.loadMatrix;
}

hostLoad *vnGetLoadInfo(const char *resreq, int *numhosts, int options, const char *fromhost,
                        char **hostlist, int listsize, char ***indxnamelist) {
  static const char fname[] = "vnGetLoadInfo";
  if (trace()) vnSysLog(LOG_DEBUG, "%s: Entering...", fname);
  if (!indxnamelist) {
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  decisionReq req{};
  req.ofWhat = hostlist && listsize > 0 ? OF_HOSTS : OF_ANY;
  req.options = options;
  setText(req.hostType, " ");
  req.numHosts = numhosts ? *numhosts : 1;
  // With 0 wanted there is no exact number to insist on, so the exact bit goes: three listed hosts
  // ask for 3, no list asks for 50000.
  if (req.numHosts == 0) {
    req.numHosts = req.ofWhat == OF_HOSTS ? listsize : ALL_HOSTS;
    req.options &= ~0x1;
  }
  // Slot 0 is kept free for the judging host, which loadinfo_ fills in.
  std::vector<char *> prefs(1, nullptr);
  if (req.ofWhat == OF_HOSTS) {
    bool clusterListed = false;
    for (int i = 0; i < listsize; i++) {
      const bool isCluster = vnClusterNameCmp(hostlist[i]);
      if (!isCluster && !Gethostbyname_(hostlist[i])) {
        freeAll(prefs);
        vnerrno = VNE_BAD_HOST;
        return nullptr;
      }
      char *copy = putstr_(hostlist[i]);
      if (!copy) {
        freeAll(prefs);
        vnerrno = VNE_NO_MEM;
        return nullptr;
      }
      prefs.push_back(copy);
      clusterListed = clusterListed || isCluster;
    }
    // A cluster name can stand for many hosts, so the length of the list proves a shortage only
    // without one.
    if (numhosts && *numhosts > listsize && (options & VN_LOAD_EXACT) && !clusterListed) {
      freeAll(prefs);
      vnerrno = VNE_FEW_HOSTS;
      return nullptr;
    }
    // The list length set above would be too small: a list of just the cluster name would ask for
    // 1 host.
    if (clusterListed && numhosts && *numhosts == 0) {
      req.numHosts = ALL_HOSTS;
      req.options &= ~0x1;
    }
  }
  std::string requirement = resreq ? resreq : "";
  if (*indxnamelist) {
    char *filter = namestofilter_(*indxnamelist);
    if (!filter) {
      freeAll(prefs);
      return nullptr;
    }
    // The filter's colons count here: 4001 characters and an 87-character name make 4001 + 88 =
    // 4089, which is refused.
    if (resreq && requirement.size() + strlen(filter) > MAX_REQ_AND_FILTER) {
      freeAll(prefs);
      vnerrno = VNE_BAD_ARGS;
      return nullptr;
    }
    requirement += std::string("filter[") + filter + "]";
  }
  // The array address is taken only after the last push_back, since growth may move it.
  req.numPrefs = int(prefs.size());
  req.preferredHosts = prefs.data();
  if (trace())
    vnSysLog(LOG_DEBUG, "%s: loadReq.ofWhat=%d loadReq.numHosts=%d loadReq..numPrefs=%d", fname,
             req.ofWhat, req.numHosts, req.numPrefs);
  return loadinfo_(resreq || *indxnamelist ? requirement.c_str() : nullptr, &req, fromhost,
                   numhosts, indxnamelist);
}

hostLoad *vnGetLoad(const char *resreq, int *numhosts, int options, const char *fromhost) {
  // A pointer to a null list passes the argument check and asks for no filter; the names coming
  // back are dropped.
  char **names = nullptr;
  return vnGetLoadInfo(resreq, numhosts, options, fromhost, nullptr, 0, &names);
}

hostLoad *vnGetLoadofhosts(const char *resreq, int *numhosts, int options, const char *fromhost,
                           char **hostlist, int listsize) {
  char **names = nullptr;
  return vnGetLoadInfo(resreq, numhosts, options, fromhost, hostlist, listsize, &names);
}

int vnAdjustLoad(const char *resreq, placeInfo *placeinfo, int listsize) {
  if (listsize <= 0 || !placeinfo) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  for (int i = 0; i < listsize; i++) {
    if (!Gethostbyname_(placeinfo[i].hostName)) return -1;
    // This changes the caller's array, and the change stays even if a later host is refused.
    if (placeinfo[i].numtask < 0) placeinfo[i].numtask = 0;
  }
  // A requirement the record cannot hold would be sent cut, placing tasks by another rule.
  if (resreq && strlen(resreq) >= size_t(RESREQ_LEN)) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  jobXfer xfer{};
  xfer.numHosts = listsize;
  char reqBuf[RESREQ_LEN];
  // A missing requirement is sent empty here, while load queries send a single blank.
  snprintf(reqBuf, sizeof reqBuf, "%s", resreq ? resreq : "");
  setText(xfer.resReq, reqBuf);
  xfer.placeInfo = placeinfo;
  return callLim_(LS_LOAD_ADJ, &xfer, xdr_jobXfer, nullptr, nullptr, nullptr, LS_TCP, nullptr);
}
