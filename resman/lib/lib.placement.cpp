// Placement requests to the master's load information daemon (hosts for a requirement,
// one name per task placed) and the addition and removal of host definitions.
#include "lib.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Asking for as many hosts as the daemon can give.
constexpr int AS_MANY_AS_POSSIBLE = 9999;

template <size_t N> void setText(char (&dst)[N], const char *src) {
  snprintf(dst, N, "%s", src ? src : "");
}

// The preferred host names this call copied; freed whatever the outcome.
struct CopiedNames {
  std::vector<char *> names{nullptr}; // the first entry is the requesting host
  ~CopiedNames() {
    for (char *n : names) free(n);
  }
  bool add(const char *name) {
    char *copy = putstr_(name);
    if (!copy) return false;
    names.push_back(copy);
    return true;
  }
};

placeReply lastReply;
std::vector<std::string> placedNames;
std::vector<char *> placedList;

// The reply as one name per task, in reply order, in storage kept until the next call.
// A daemon never places more tasks than were asked for; a reply that does is refused
// rather than believed, since each task costs the caller a name.
char **placedHosts(int asked, int *numhosts) {
  long total = 0;
  for (int i = 0; i < lastReply.numHosts; i++)
    if (lastReply.placeInfo[i].numtask > 0) total += lastReply.placeInfo[i].numtask;
  if (total > asked) {
    vnerrno = VNE_PROTOCOL;
    return nullptr;
  }
  try {
    placedNames.clear();
    placedList.clear();
    placedNames.reserve(size_t(total));
    for (int i = 0; i < lastReply.numHosts; i++)
      for (int t = 0; t < lastReply.placeInfo[i].numtask; t++)
        placedNames.emplace_back(lastReply.placeInfo[i].hostName);
    for (std::string &n : placedNames) placedList.push_back(n.data());
    placedList.push_back(nullptr);
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  if (numhosts) *numhosts = int(total);
  return placedList.data();
}

char **placement(const char *resreq, int *numhosts, int options, const char *fromhost,
                 char **hostlist, int listsize) {
  const bool fromList = hostlist != nullptr;
  const int count = numhosts ? *numhosts : 1;
  decisionReq req{};
  req.ofWhat = fromList ? OF_HOSTS : OF_ANY;
  req.options = count == 0 ? options & ~0x1 : options;
  setText(req.hostType, " ");
  req.numHosts = count != 0 ? count : fromList ? listsize : AS_MANY_AS_POSSIBLE;
  CopiedNames prefs;
  if (fromList) {
    for (int i = 0; i < listsize; i++) {
      if (!hostlist[i] || (!vnClusterNameCmp(hostlist[i]) && !Gethostbyname_(hostlist[i]))) {
        vnerrno = VNE_BAD_ARGS;
        return nullptr;
      }
      if (!prefs.add(hostlist[i])) {
        vnerrno = VNE_NO_MEM;
        return nullptr;
      }
    }
  } else {
    for (char **c = vnFindConnections(); c && *c; c++)
      if (!prefs.add(*c)) {
        vnerrno = VNE_NO_MEM;
        return nullptr;
      }
  }
  if (initenv_(nullptr, nullptr) < 0) return nullptr;
  if (req.numHosts < 1) {
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  // The caller's own string is sent as it is; only a copy of ours is ours to free.
  if (!fromhost) {
    const char *local = vnGetHostName();
    if (!local) return nullptr;
    if (!(prefs.names[0] = putstr_(local))) {
      vnerrno = VNE_NO_MEM;
      return nullptr;
    }
  }
  std::vector<char *> sent = prefs.names;
  if (fromhost) sent[0] = const_cast<char *>(fromhost);
  req.numPrefs = int(sent.size());
  req.preferredHosts = sent.data();
  if (resreq && strlen(resreq) > size_t(VN_LS_RESREQ_LEN)) {
    // A requirement the record cannot hold would be sent cut and place by another rule.
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  setText(req.resReq, resreq);
  if (callLim_(LS_PLACEMENT, &req, xdr_decisionReq, &lastReply, xdr_placeReply, nullptr, LS_TCP,
               nullptr) < 0)
    return nullptr;
  return placedHosts(req.numHosts, numhosts);
}

} // namespace

char **vnReqPlacement(const char *resreq, int *numhosts, int options, const char *fromhost) {
  return placement(resreq, numhosts, options, fromhost, nullptr, 0);
}

char **vnReqPlacementFromHosts(const char *resreq, int *numhosts, int options, const char *fromhost,
                               char **hostlist, int listsize) {
  if (!hostlist || listsize <= 0) {
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  return placement(resreq, numhosts, options, fromhost, hostlist, listsize);
}

int vnAddHost(hostEntry *he) {
  if (!he) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  if (!vnGetMasterName2()) return -1;
  return callLim_(LS_ADD_HOST, he, xdr_hostEntry, nullptr, nullptr, nullptr, LS_TCP, nullptr) < 0
             ? -1
             : 0;
}

int vnRemoveHost(const char *host) {
  if (!host) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  if (!vnGetMasterName2()) return -1;
  char name[VN_LS_HOSTNAME_LEN + 1];
  setText(name, host);
  stringLen req{name, VN_LS_HOSTNAME_LEN + 1};
  return callLim_(LS_RM_HOST, &req, xdr_stringLen, nullptr, nullptr, nullptr, LS_TCP, nullptr) < 0
             ? -1
             : 0;
}
