// Codecs of the load information records that carry host selection, loads, placement
// and host descriptions, with the storage that their decoders keep between decodes.
#include "lib.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

// The fewest bytes that one element of each kind takes on the wire, against which the
// counts of a peer are checked before anything is allocated for them.
constexpr u_int WIRE_STRING = 4;
constexpr u_int WIRE_PLACE = 4 + WIRE_STRING + 4;
constexpr u_int WIRE_HOST_ROW = 4 + WIRE_STRING + 4 * 3 + 4 * 9;

// Room the decoders may take for one reply: what a cluster of any sensible size needs,
// and a bound on what a peer can make us reserve.
constexpr uint64_t MAX_REPLY_WORDS = uint64_t(1) << 27;

bool decoding(const XDR *xdrs) {
  return xdrs->x_op == XDR_DECODE;
}

// An address whose network-order bytes travel as one little-endian unsigned.
bool_t xdrIp4(XDR *xdrs, uint32_t *addr) {
  u_int wire = 0;
  unsigned char *b = reinterpret_cast<unsigned char *>(addr);
  if (xdrs->x_op == XDR_ENCODE)
    wire = u_int(b[0]) | u_int(b[1]) << 8 | u_int(b[2]) << 16 | u_int(b[3]) << 24;
  if (!xdrUInt_(xdrs, &wire)) return FALSE;
  if (decoding(xdrs)) {
    b[0] = wire & 0xff;
    b[1] = (wire >> 8) & 0xff;
    b[2] = (wire >> 16) & 0xff;
    b[3] = (wire >> 24) & 0xff;
  }
  return TRUE;
}

// ---- decoder storage ---------------------------------------------------------------

placeInfo *placeArr; // placeReply
placeInfo *xferArr;  // jobXfer
void *loadBlock;     // loadReply: rows, values, status words, names
void *vnNamesBlock;  // shortVnInfo: the name pointers and the names
int vnNamesRes;      // resource count of the last decoded shortVnInfo
shortHInfo *hostArr; // hostInfoReply
int hostCount;
// The rows of the last reply that decoded whole, kept while a newer reply decodes and after
// it failed: what was made of them (the host query's result) stays valid until a reply
// takes their place.
shortHInfo *keptArr;
int keptCount;
// The row array of the reply before, its rows released, which the next reply of no more
// hosts decodes into: a caller asking again and again touches no fresh pages for it.
shortHInfo *spareArr;
int spareCount;

} // namespace

// ---- requests ----------------------------------------------------------------------

bool_t xdr_decisionReq(XDR *xdrs, decisionReq *req, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    freeStrings_(req->preferredHosts, req->numPrefs);
    req->preferredHosts = nullptr;
    req->numPrefs = 0;
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_decisionReq, req, hdr);
  if (!xdrInt_(xdrs, &req->ofWhat) || !xdrInt_(xdrs, &req->options) ||
      !xdr_stringBuf_(xdrs, req->hostType, sizeof req->hostType) ||
      !xdrInt_(xdrs, &req->numHosts) || !xdr_stringBuf_(xdrs, req->resReq, sizeof req->resReq))
    return FALSE;
  if (xdrs->x_op == XDR_ENCODE) {
    if (req->numPrefs < 0 || (req->numPrefs > 0 && !req->preferredHosts) ||
        !xdrInt_(xdrs, &req->numPrefs))
      return FALSE;
    for (int i = 0; i < req->numPrefs; i++)
      if (!xdrStrEncode_(xdrs, req->preferredHosts[i], VN_LS_HOSTNAME_LEN)) return FALSE;
    return TRUE;
  }
  req->preferredHosts = nullptr;
  int n;
  if (!xdrCount_(xdrs, &n, WIRE_STRING)) {
    req->numPrefs = 0;
    return FALSE;
  }
  char **names;
  if (!xdrAllocArray_(xdrs, &names, n, WIRE_STRING)) {
    req->numPrefs = 0;
    return FALSE;
  }
  for (int i = 0; i < n; i++) {
    if (!xdrStrCopy_(xdrs, &names[i], VN_LS_HOSTNAME_LEN)) {
      freeStrings_(names, i);
      req->numPrefs = 0;
      return FALSE;
    }
  }
  req->numPrefs = n;
  req->preferredHosts = names;
  return TRUE;
}

bool_t xdr_placeInfo(XDR *xdrs, placeInfo *pi, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return xdr_stringBuf_(xdrs, pi->hostName, sizeof pi->hostName) && xdrInt_(xdrs, &pi->numtask);
}

namespace {

// The placeInfo elements of placeReply and jobXfer, decoded into the codec's own array.
bool_t codePlaces(XDR *xdrs, int *count, placeInfo **list, placeInfo *&store, VNHeader *hdr) {
  if (xdrs->x_op == XDR_ENCODE) {
    if (*count < 0 || (*count > 0 && !*list) || !xdrInt_(xdrs, count)) return FALSE;
    for (int i = 0; i < *count; i++)
      if (!xdr_arrayElement(xdrs, &(*list)[i], hdr, xdr_placeInfo)) return FALSE;
    return TRUE;
  }
  free(store);
  store = nullptr;
  *list = nullptr;
  int n;
  if (!xdrCount_(xdrs, &n, WIRE_PLACE)) {
    *count = 0;
    return FALSE;
  }
  if (!xdrAllocArray_(xdrs, &store, n, 0)) {
    *count = 0;
    vnerrno = VNE_NO_MEM;
    return FALSE;
  }
  for (int i = 0; i < n; i++) {
    if (!xdr_arrayElement(xdrs, &store[i], hdr, xdr_placeInfo)) {
      free(store);
      store = nullptr;
      *count = 0;
      return FALSE;
    }
  }
  *count = n;
  *list = store;
  return TRUE;
}

} // namespace

bool_t xdr_placeReply(XDR *xdrs, placeReply *reply, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    if (reply->placeInfo == placeArr) {
      free(placeArr);
      placeArr = nullptr;
    }
    reply->placeInfo = nullptr;
    reply->numHosts = 0;
    return TRUE;
  }
  return codePlaces(xdrs, &reply->numHosts, &reply->placeInfo, placeArr, hdr);
}

bool_t xdr_jobXfer(XDR *xdrs, jobXfer *jx, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    if (jx->placeInfo == xferArr) {
      free(xferArr);
      xferArr = nullptr;
    }
    jx->placeInfo = nullptr;
    jx->numHosts = 0;
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (jx->numHosts < 0 || (jx->numHosts > 0 && !jx->placeInfo)) return FALSE;
    int n = jx->numHosts;
    if (!xdrInt_(xdrs, &n) || !xdr_stringBuf_(xdrs, jx->resReq, sizeof jx->resReq)) return FALSE;
    for (int i = 0; i < n; i++)
      if (!xdr_arrayElement(xdrs, &jx->placeInfo[i], hdr, xdr_placeInfo)) return FALSE;
    return TRUE;
  }
  // The count comes before the requirement; the array is sized once both are read.
  free(xferArr);
  xferArr = nullptr;
  jx->placeInfo = nullptr;
  int n;
  if (!xdrInt_(xdrs, &n) || n < 0 || !xdr_stringBuf_(xdrs, jx->resReq, sizeof jx->resReq) ||
      !xdrFits_(xdrs, n, WIRE_PLACE)) {
    jx->numHosts = 0;
    return FALSE;
  }
  if (!xdrAllocArray_(xdrs, &xferArr, n, 0)) {
    jx->numHosts = 0;
    vnerrno = VNE_NO_MEM;
    return FALSE;
  }
  for (int i = 0; i < n; i++) {
    if (!xdr_arrayElement(xdrs, &xferArr[i], hdr, xdr_placeInfo)) {
      free(xferArr);
      xferArr = nullptr;
      jx->numHosts = 0;
      return FALSE;
    }
  }
  jx->numHosts = n;
  jx->placeInfo = xferArr;
  return TRUE;
}

// ---- loads -------------------------------------------------------------------------

bool_t xdr_hostLoad(XDR *xdrs, hostLoad *hl, VNHeader *, int *nIndex) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (!nIndex || *nIndex < 0) return FALSE;
  int n = *nIndex;
  int words = n / 32 + 2;
  if (!xdr_stringBuf_(xdrs, hl->hostName, sizeof hl->hostName)) return FALSE;
  if ((words && !hl->status) || (n && !hl->li)) return FALSE;
  for (int i = 0; i < words; i++)
    if (!xdrInt_(xdrs, &hl->status[i])) return FALSE;
  for (int i = 0; i < n; i++)
    if (!xdrFloat_(xdrs, &hl->li[i])) return FALSE;
  return TRUE;
}

bool_t xdr_loadReply(XDR *xdrs, loadReply *reply, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    if (loadBlock && reply->loadMatrix == static_cast<hostLoad *>(loadBlock)) {
      free(loadBlock);
      loadBlock = nullptr;
    }
    reply->loadMatrix = nullptr;
    reply->indicies = nullptr;
    reply->nEntry = reply->nIndex = 0;
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (reply->nEntry < 0 || reply->nIndex < 0 || (reply->nEntry > 0 && !reply->loadMatrix) ||
        (reply->nIndex > 0 && !reply->indicies))
      return FALSE;
    if (!xdrInt_(xdrs, &reply->nEntry) || !xdrInt_(xdrs, &reply->nIndex)) return FALSE;
    for (int i = 0; i < reply->nIndex; i++)
      if (!xdrStrEncode_(xdrs, reply->indicies[i], VN_LS_NAME_LEN)) return FALSE;
    for (int i = 0; i < reply->nEntry; i++)
      if (!xdr_arrayElement(xdrs, &reply->loadMatrix[i], hdr, xdr_hostLoad, &reply->nIndex))
        return FALSE;
    return xdrInt_(xdrs, &reply->flags);
  }

  free(loadBlock);
  loadBlock = nullptr;
  reply->loadMatrix = nullptr;
  reply->indicies = nullptr;
  int nEntry, nIndex;
  if (!xdrCount_(xdrs, &nEntry, 0) || !xdrCount_(xdrs, &nIndex, WIRE_STRING)) goto bad;
  {
    std::vector<std::string> names(nIndex);
    size_t nameBytes = 0;
    for (int i = 0; i < nIndex; i++) {
      if (!xdrStrInto_(xdrs, names[i], VN_LS_NAME_LEN)) goto bad;
      nameBytes += names[i].size() + 1;
    }
    // Every row carries its status words and its values: the rows must fit.
    uint64_t rowWire = 4 + WIRE_STRING + 4 * (uint64_t(nIndex) + nIndex / 32 + 2);
    if (uint64_t(nEntry) * rowWire > xdrLeft_(xdrs)) goto bad;
    size_t statusWords = size_t(nIndex / 32 + 3);
    // Pointers first, then the 4-byte values, then the names, so each part is aligned.
    size_t rowsBytes = size_t(nEntry) * sizeof(hostLoad);
    size_t ptrBytes = (size_t(nIndex) + 1) * sizeof(char *);
    size_t liBytes = size_t(nEntry) * size_t(nIndex) * sizeof(float);
    size_t statusBytes = size_t(nEntry) * statusWords * sizeof(int);
    char *block =
        static_cast<char *>(calloc(1, rowsBytes + ptrBytes + liBytes + statusBytes + nameBytes));
    if (!block) goto bad;
    loadBlock = block;
    auto *rows = reinterpret_cast<hostLoad *>(block);
    auto **ptrs = reinterpret_cast<char **>(block + rowsBytes);
    auto *li = reinterpret_cast<float *>(block + rowsBytes + ptrBytes);
    auto *status = reinterpret_cast<int *>(block + rowsBytes + ptrBytes + liBytes);
    char *text = block + rowsBytes + ptrBytes + liBytes + statusBytes;
    for (int i = 0; i < nIndex; i++) {
      ptrs[i] = text;
      memcpy(text, names[i].c_str(), names[i].size() + 1);
      text += names[i].size() + 1;
    }
    ptrs[nIndex] = nullptr;
    for (int i = 0; i < nEntry; i++) {
      rows[i].li = li + size_t(i) * size_t(nIndex);
      rows[i].status = status + size_t(i) * statusWords;
    }
    reply->nEntry = nEntry;
    reply->nIndex = nIndex;
    reply->indicies = ptrs;
    reply->loadMatrix = rows;
    for (int i = 0; i < nEntry; i++)
      if (!xdr_arrayElement(xdrs, &rows[i], hdr, xdr_hostLoad, &reply->nIndex)) goto bad;
  }
  return xdrInt_(xdrs, &reply->flags);

bad:
  free(loadBlock);
  loadBlock = nullptr;
  reply->loadMatrix = nullptr;
  reply->indicies = nullptr;
  reply->nEntry = reply->nIndex = 0;
  return FALSE;
}

// ---- name tables -------------------------------------------------------------------

bool_t xdr_shortVnInfo(XDR *xdrs, shortVnInfo *info, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) {
    if (vnNamesBlock && info->resName == static_cast<char **>(vnNamesBlock)) {
      free(vnNamesBlock);
      vnNamesBlock = nullptr;
      vnNamesRes = 0;
    }
    info->resName = nullptr;
    for (int i = 0; i < VN_LS_MAX_TYPES; i++) info->hostTypes[i] = info->hostModels[i] = nullptr;
    info->nRes = info->nTypes = info->nModels = 0;
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (info->nRes < 0 || (info->nRes > 0 && !info->resName) || info->nTypes < 0 ||
        info->nTypes > VN_LS_MAX_TYPES || info->nModels < 0 || info->nModels > VN_LS_MAX_TYPES)
      return FALSE;
    if (!xdrInt_(xdrs, &info->nRes) || !xdrInt_(xdrs, &info->nTypes) ||
        !xdrInt_(xdrs, &info->nModels))
      return FALSE;
    for (int i = 0; i < info->nRes; i++)
      if (!xdrStrEncode_(xdrs, info->resName[i], VN_LS_NAME_LEN)) return FALSE;
    for (int i = 0; i < info->nTypes; i++)
      if (!xdrStrEncode_(xdrs, info->hostTypes[i], VN_LS_NAME_LEN)) return FALSE;
    for (int i = 0; i < info->nModels; i++)
      if (!xdrStrEncode_(xdrs, info->hostModels[i], VN_LS_NAME_LEN)) return FALSE;
    for (int i = 0; i < info->nModels; i++)
      if (!xdrFloat_(xdrs, &info->cpuFactors[i])) return FALSE;
    return TRUE;
  }

  free(vnNamesBlock);
  vnNamesBlock = nullptr;
  vnNamesRes = 0;
  info->resName = nullptr;
  for (int i = 0; i < VN_LS_MAX_TYPES; i++) info->hostTypes[i] = info->hostModels[i] = nullptr;
  // A decode that fails anywhere leaves tables that announce no names.
  xdrUndo_ undo([info] { info->nRes = info->nTypes = info->nModels = 0; });
  int nRes, nTypes, nModels;
  // More than the record's fixed tables hold is refused, not cut.
  if (!xdrCount_(xdrs, &nRes, WIRE_STRING) || !xdrInt_(xdrs, &nTypes) || nTypes < 0 ||
      nTypes > VN_LS_MAX_TYPES || !xdrInt_(xdrs, &nModels) || nModels < 0 ||
      nModels > VN_LS_MAX_TYPES)
    return FALSE;
  std::vector<std::string> names(size_t(nRes) + nTypes + nModels);
  size_t bytes = 0;
  for (auto &n : names) {
    if (!xdrStrInto_(xdrs, n, VN_LS_NAME_LEN)) return FALSE;
    bytes += n.size() + 1;
  }
  for (int i = 0; i < nModels; i++)
    if (!xdrFloat_(xdrs, &info->cpuFactors[i])) return FALSE;
  size_t ptrBytes = (size_t(nRes) + 1) * sizeof(char *);
  char *block = static_cast<char *>(calloc(1, ptrBytes + bytes));
  if (!block) return FALSE;
  vnNamesBlock = block;
  auto **resName = reinterpret_cast<char **>(block);
  char *text = block + ptrBytes;
  for (size_t i = 0; i < names.size(); i++) {
    memcpy(text, names[i].c_str(), names[i].size() + 1);
    if (i < size_t(nRes))
      resName[i] = text;
    else if (i < size_t(nRes) + nTypes)
      info->hostTypes[i - nRes] = text;
    else
      info->hostModels[i - nRes - nTypes] = text;
    text += names[i].size() + 1;
  }
  info->nRes = nRes;
  info->nTypes = nTypes;
  info->nModels = nModels;
  info->resName = resName;
  vnNamesRes = nRes;
  return undo.keep();
}

// ---- host rows ---------------------------------------------------------------------

namespace {

char noWindows[] = "-";

// A decoded row keeps its thresholds, both bit maps, room for its load values, its three
// detail records and its run windows in one block, held by busyThreshold; whatever lies
// outside it (a longer load list, a row built by a caller) is storage of its own.
struct RowDetails {
  cpuInfo cpu;
  nicInfo nic;
  diskIOInfo disk;
};

bool inRowBlock(const shortHInfo &h, const void *p) {
  if (!h.busyThreshold || !p) return false;
  const auto start = reinterpret_cast<uintptr_t>(h.busyThreshold);
  const auto at = reinterpret_cast<uintptr_t>(p);
  const size_t size = h.blockBytes ? h.blockBytes : malloc_usable_size(h.busyThreshold);
  return at >= start && at < start + size;
}

// The block itself, a decoder piece or an allocation of its own.
void releaseBlock(shortHInfo &h) {
  if (h.blockBytes)
    hostPieceRelease_(h.busyThreshold);
  else
    free(h.busyThreshold);
  h.busyThreshold = nullptr;
  h.blockBytes = 0;
}

// Runs a detail record's free mode, then releases the record itself unless it lies in the
// row's block.
template <class T>
void releaseDetail(const shortHInfo &h, T *&rec, bool_t (*codec)(XDR *, T *, VNHeader *)) {
  if (!rec) return;
  xdr_vnfree(codec, rec, nullptr);
  if (!inRowBlock(h, rec)) free(rec);
  rec = nullptr;
}

// What the row's block holds or points to, before the block itself goes.
void releaseBlockParts(shortHInfo &h) {
  releaseDetail(h, h.cpuInfo, xdr_cpuInfo);
  if (h.blockBytes && !h.ioArrays && inRowBlock(h, h.nicInfo) && inRowBlock(h, h.diskIOInfo)) {
    h.nicInfo = nullptr; // empty records in the block
    h.diskIOInfo = nullptr;
  } else {
    releaseDetail(h, h.nicInfo, xdr_nicInfo);
    releaseDetail(h, h.diskIOInfo, xdr_diskIOInfo);
  }
  h.ioArrays = false;
  if (!inRowBlock(h, h.li)) hostPieceFree_(h.li);
  h.li = nullptr;
  h.numIndex = 0;
}

void releaseRow(shortHInfo &h) {
  if (h.windows != noWindows && !inRowBlock(h, h.windows)) free(h.windows);
  h.windows = nullptr;
  releaseBlockParts(h);
  releaseBlock(h);
  h.resBitMaps = h.DResBitMaps = nullptr;
  // A caller that took these over has set them to null; what it left is released.
  xdr_vnfree(xdr_gpuInfo, &h.gpuInfo, nullptr);
  xdr_vnfree(xdr_numaInfoStatic, &h.numa, nullptr);
}

int clampIndex(int i) {
  return i < 0 || i > VN_LS_UNKNOWN_INDEX ? VN_LS_UNKNOWN_INDEX : i;
}

// Words of a row's block before its detail records: thresholds, both bit maps and room
// for as many load values as the reply has indices.
size_t rowBlockWords(int nIndex) {
  return size_t(nIndex) + 1 + size_t(vnNamesRes / 32 + 1) + size_t(nIndex / 32) +
         size_t(vnNamesRes / 32) + 2 + size_t(nIndex);
}

// The records' slots in the row's block, after its words.
RowDetails *rowDetails(const shortHInfo &h, int nIndex) {
  uintptr_t at = reinterpret_cast<uintptr_t>(h.busyThreshold) + rowBlockWords(nIndex) * sizeof(int);
  at = (at + alignof(RowDetails) - 1) / alignof(RowDetails) * alignof(RowDetails);
  return reinterpret_cast<RowDetails *>(at);
}

// The room for the row's run windows in its block, after the detail records.
char *rowText(const shortHInfo &h, int nIndex) {
  return reinterpret_cast<char *>(rowDetails(h, nIndex) + 1);
}

// Room for the load values in the row's block: the words after the bit maps.
float *rowLoadRoom(const shortHInfo &h, int nIndex) {
  return reinterpret_cast<float *>(h.DResBitMaps + size_t(nIndex / 32) + size_t(vnNamesRes / 32) +
                                   2);
}

// Where a decoded row's storage comes from: a reply's rows keep theirs as decoder pieces,
// released with the row; a result built while the rows are read takes it from its own
// storage (HostRowSink_::storage). Neither is zeroed for the decoder: it writes all it keeps.
struct PieceStore {
  void *take(size_t bytes) { return hostPieceAlloc_(bytes); }
};
struct SinkStore {
  HostArena_ &arena;
  void *take(size_t bytes) { return arena.take(bytes); }
};

template <class T, class Store> T *takeArray(Store &store, size_t count) {
  return static_cast<T *>(store.take(count * sizeof(T)));
}

template <class In, class Store>
bool readGpus(In &in, gpu_info &gpu, unsigned version, Store &store) {
  int n;
  if (!in.word(n) || !in.fits(n, XDR_WIRE_GPU)) return false;
  if (n > 0 && !(gpu.gpus = takeArray<gpuAttr>(store, size_t(n)))) return false;
  gpu.nGpus = n; // each record is zeroed as it is read
  if (!in.word(gpu.sharedUt) || !in.word(gpu.sharedMut)) return false;
  for (int i = 0; i < n; i++)
    if (!xdrReadGpu_(in, gpu.gpus[i], version)) return false;
  return true;
}

template <class In, class Store> bool readCpus(In &in, cpuInfo &cpu, Store &store) {
  short n;
  if (!in.word(n) || !in.fits(n, XDR_WIRE_CPU)) return false;
  if (n > 0) {
    if (!(cpu.id = takeArray<short>(store, size_t(n))) ||
        !(cpu.ut = takeArray<float>(store, size_t(n))))
      return false;
    const unsigned char *p = in.take(size_t(n) * 8);
    if (!p) return false;
    for (int i = 0; i < n; i++, p += 8) {
      cpu.id[i] = short(xdrWord_(p));
      xdrFromWord_(cpu.ut[i], xdrWord_(p + 4));
    }
  }
  cpu.nCpus = n;
  return true;
}

// The n items of a network or disk record, after its count: each one's device name, in and
// out.
template <class In, class Store>
bool readIoItems(In &in, int n, int &count, char **&device, float *&inRate, float *&outRate,
                 Store &store) {
  if (!(device = takeArray<char *>(store, size_t(n)))) return false;
  memset(device, 0, size_t(n) * sizeof(char *));
  if (!(inRate = takeArray<float>(store, size_t(n))) ||
      !(outRate = takeArray<float>(store, size_t(n))))
    return false;
  count = n;
  for (int i = 0; i < n; i++) {
    const char *s;
    u_int len;
    if (!in.str(UINT_MAX - 4, s, len) || !(device[i] = takeArray<char>(store, size_t(len) + 1)))
      return false;
    memcpy(device[i], s, len);
    device[i][len] = '\0';
    if (!in.word(inRate[i]) || !in.word(outRate[i])) return false;
  }
  return true;
}

// A network or disk record: its count, then its items (out of line: most hosts have none).
template <class In, class Store>
inline bool readIo(In &in, int &count, char **&device, float *&inRate, float *&outRate,
                   Store &store) {
  int n;
  if (!in.word(n) || !in.fits(n, XDR_WIRE_IO_ITEM)) return false;
  return n == 0 || readIoItems(in, n, count, device, inRate, outRate, store);
}

// What a layout's nodes announce, read before its storage is sized. The decoder's own,
// reused: its arrays only grow, and the counts say how much of them is in use.
struct NumaScratch {
  struct Node {
    int nGpus, maxMemmb, nCores, totalPUs, usedMemmb;
    const coreStruct *cores; // shared cores, or null for cores of the node's own
  };
  std::vector<Node> nodes;
  std::vector<int> gpus;    // every node's GPU list, in turn
  std::vector<int> threads; // the cores of every node not found in the shape cache, in turn
  size_t nGpus = 0, nThreads = 0;

  static int *room(std::vector<int> &v, size_t &used, size_t more) {
    if (v.size() - used < more) v.resize(std::max(2 * v.size(), used + more));
    int *p = v.data() + used;
    used += more;
    return p;
  }
};

// The last node shape met, as its thread counts travel: the nodes of a cluster's hosts come
// alike and in runs, so most nodes are known by comparing their words with these, without
// reading them one by one.
struct WireShape {
  std::vector<unsigned char> words;
  long threads = 0;                  // their sum
  const coreStruct *cores = nullptr; // the shared cores of the shape
};

// A host's layout as the common layout codec reads it, kept in one piece of storage
// holding the nodes and their GPU lists; their cores (zero ids, since only the thread
// counts travel) are the shared arrays of their shape, or, once those are full, in the
// piece as well. freeNumaInfo releases a decoder piece of either form.
template <class In, class Store> bool readNuma(In &in, numaInfo &numa, Store &store) {
  static NumaScratch scratch;
  static WireShape last;
  int n;
  if (!in.word(n) || !in.fits(n, XDR_WIRE_NUMA_NODE)) return false;
  if (n == 0) return true;
  if (scratch.nodes.size() < size_t(n)) scratch.nodes.resize(size_t(n));
  scratch.nGpus = scratch.nThreads = 0;
  long threadsLeft = XDR_MAX_NUMA_THREADS;
  size_t ownCores = 0, ownThreads = 0;
  for (int i = 0; i < n; i++) {
    int head[5];
    if (!in.words(head, 5)) return false;
    NumaScratch::Node &node = scratch.nodes[size_t(i)];
    node.nGpus = head[0];
    node.maxMemmb = head[1];
    const int nCores = head[2];
    node.nCores = 0;
    node.totalPUs = head[3];
    node.usedMemmb = head[4];
    node.cores = nullptr;
    if (!in.fits(node.nGpus, 4) ||
        !in.words(NumaScratch::room(scratch.gpus, scratch.nGpus, size_t(node.nGpus)),
                  u_int(node.nGpus)) ||
        !in.fits(nCores, 4))
      return false;
    const size_t wireBytes = size_t(nCores) * 4;
    const unsigned char *wire = in.take(wireBytes);
    if (!wire) return false;
    if (nCores > 0 && last.cores && last.words.size() == wireBytes &&
        memcmp(wire, last.words.data(), wireBytes) == 0) {
      // The shape met last: its counts were checked when it was first read.
      if (last.threads > threadsLeft) return false;
      threadsLeft -= last.threads;
      node.nCores = nCores;
      node.cores = last.cores;
      continue;
    }
    int *threads = NumaScratch::room(scratch.threads, scratch.nThreads, size_t(nCores));
    for (int c = 0; c < nCores; c++) threads[c] = int(xdrWord_(wire + 4 * c));
    // No count below 0, and no more threads in all than a layout may announce.
    long sum = 0;
    int low = 0;
    for (int c = 0; c < nCores; c++) {
      sum += threads[c];
      low |= threads[c];
    }
    if (low < 0 || sum > threadsLeft) return false;
    threadsLeft -= sum;
    node.nCores = nCores;
    // Shared cores first; a node that finds none gets its own in the piece.
    node.cores = numaSharedCores_(threads, nCores);
    if (node.cores) {
      scratch.nThreads -= size_t(nCores);
      last.words.assign(wire, wire + wireBytes);
      last.threads = sum;
      last.cores = node.cores;
    } else {
      ownCores += size_t(nCores);
      ownThreads += size_t(sum);
    }
  }
  const size_t nodeBytes = size_t(n) * sizeof(numaStruct);
  const size_t coreBytes = ownCores * sizeof(coreStruct);
  const size_t intBytes = (scratch.nGpus + 2 * ownThreads) * sizeof(int);
  static_assert(alignof(coreStruct) <= sizeof(numaStruct) && sizeof(numaStruct) % 8 == 0);
  char *piece = static_cast<char *>(store.take(nodeBytes + coreBytes + intBytes));
  if (!piece) return false;
  auto *nodes = reinterpret_cast<numaStruct *>(piece);
  auto *cores = reinterpret_cast<coreStruct *>(piece + nodeBytes);
  int *ids = reinterpret_cast<int *>(piece + nodeBytes + coreBytes);
  const int *threads = scratch.threads.data();
  const int *gpus = scratch.gpus.data();
  for (int i = 0; i < n; i++) {
    numaStruct &node = nodes[i];
    const NumaScratch::Node &from = scratch.nodes[size_t(i)];
    node = numaStruct{};
    node.nGpus = from.nGpus;
    node.maxMemmb = from.maxMemmb;
    node.nCores = from.nCores;
    node.totalPUs = from.totalPUs;
    node.usedMemmb = from.usedMemmb;
    node.cores = const_cast<coreStruct *>(from.cores);
    if (node.nGpus > 0) {
      node.gpuid = ids;
      for (int g = 0; g < node.nGpus; g++) *ids++ = *gpus++;
    }
    if (node.cores || node.nCores == 0) continue;
    node.cores = cores;
    for (int c = 0; c < node.nCores; c++, cores++) {
      const int nThreads = *threads++;
      *cores = coreStruct{nThreads, nullptr, nullptr};
      if (nThreads == 0) continue;
      // The thread ids that do not travel read 0.
      memset(ids, 0, 2 * size_t(nThreads) * sizeof(int));
      cores->logical_id = ids;
      cores->os_id = ids + nThreads;
      ids += 2 * nThreads;
    }
  }
  numa.numas = nodes;
  numa.nNumas = n;
  return true;
}

// Decodes one host row into h, which holds nothing of its own (it may hold what the row
// before left: the host query decodes every row into one); nIndex is the reply's. On
// failure h holds only what its release (releaseRow, for a row of pieces) gives back.
template <class In, class Store>
bool decodeRow(In &in, shortHInfo &h, int nIndex, unsigned version, Store &store) {
  // What a row may leave unwritten (fields of later versions, records it does not carry);
  // a row that decodes whole writes every other field.
  h.windows = noWindows;
  h.busyThreshold = nullptr;
  h.blockBytes = 0;
  h.resBitMaps = h.DResBitMaps = nullptr;
  h.nRInt = 0;
  h.gpuInfo = gpu_info{};
  h.ip4_addr = 0;
  h.ext = 0;
  h.cpuInfo = nullptr;
  h.nicInfo = nullptr;
  h.diskIOInfo = nullptr;
  h.ioArrays = false;
  h.hostid = 0;
  h.numIndex = 0;
  h.li = nullptr;
  h.numa = numaInfo{};
  const int n = nIndex;
  uint32_t head[3]; // type and model, memory and CPUs, resource class
  if (!in.strBuf(h.hostName, sizeof h.hostName) || !in.words(head, 3)) return false;
  const uint32_t typeWord = head[0], memWord = head[1];
  h.hTypeIndx = clampIndex(int((typeWord >> 16) & 0x7fff));
  h.hModelIndx = clampIndex(int(typeWord & 0xffff));
  h.maxMem = int(memWord >> 16);
  h.maxCpus = int(memWord & 0xffff);
  h.resClass = int(head[2]);
  const bool hasWindows = typeWord & 0x80000000u;
  const char *windows = nullptr;
  u_int windowsLen = 0;
  if (hasWindows && !in.str(VN_LS_RESREQ_LEN, windows, windowsLen)) return false;

  // The block, sized once the windows are known; its words are zeroed, so that map words
  // beyond the row's and load values beyond its count read 0.
  if (!in.fits(n, 4)) return false;
  const size_t wordBytes = rowBlockWords(n) * sizeof(int);
  const size_t bytes =
      wordBytes + alignof(RowDetails) + sizeof(RowDetails) + (hasWindows ? windowsLen + 1 : 0);
  auto *block = static_cast<char *>(store.take(bytes));
  if (!block) return false;
  memset(block, 0, wordBytes);
  h.busyThreshold = reinterpret_cast<float *>(block);
  h.blockBytes = bytes;
  h.resBitMaps = reinterpret_cast<int *>(h.busyThreshold + n + 1);
  h.DResBitMaps = h.resBitMaps + (vnNamesRes / 32 + 1);
  if (hasWindows) {
    h.windows = rowText(h, n);
    memcpy(h.windows, windows, windowsLen);
    h.windows[windowsLen] = '\0';
  }

  // The thresholds, eight numbers and the count of map words travel in one run.
  const unsigned char *w = in.take((size_t(n) + 9) * 4);
  if (!w) return false;
  for (int i = 0; i < n; i++, w += 4) xdrFromWord_(h.busyThreshold[i], xdrWord_(w));
  h.flags = int(xdrWord_(w));
  h.rexPriority = int(xdrWord_(w + 4));
  h.nDisks = int(xdrWord_(w + 8));
  h.maxSwap = int(xdrWord_(w + 12));
  h.maxTmp = int(xdrWord_(w + 16));
  h.maxGpus = int(xdrWord_(w + 20));
  h.sockets = int(xdrWord_(w + 24));
  h.cores_per_socket = int(xdrWord_(w + 28));

  // The maps were sized from the reply's resource count; a row claiming more words than
  // that would be written past them. Their words travel in pairs.
  const int mapWords = int(xdrWord_(w + 32));
  if (mapWords < 0 || mapWords > vnNamesRes / 32 + 1 || !in.fits(mapWords, 8)) return false;
  const unsigned char *maps = in.take(size_t(mapWords) * 8);
  if (!maps) return false;
  for (int i = 0; i < mapWords; i++) {
    h.resBitMaps[i] = int(xdrWord_(maps + 8 * i));
    h.DResBitMaps[i] = int(xdrWord_(maps + 8 * i + 4));
  }
  h.nRInt = mapWords;

  if (h.maxGpus > 0 && !readGpus(in, h.gpuInfo, version, store)) return false;
  // A peer that ends the row before the address has none to give.
  if (version > VN_VER_HOST_IP) {
    uint32_t wire = 0;
    if (in.word(wire)) {
      // The address's network-order bytes travel as one little-endian unsigned.
      auto *b = reinterpret_cast<unsigned char *>(&h.ip4_addr);
      b[0] = wire & 0xff;
      b[1] = (wire >> 8) & 0xff;
      b[2] = (wire >> 16) & 0xff;
      b[3] = (wire >> 24) & 0xff;
    }
  }
  if (version <= VN_VER_HOST_EXT) return true;
  if (!in.word(h.ext)) return false;
  if (h.ext == 0) return true;
  RowDetails *slots = rowDetails(h, n);
  *slots = RowDetails{};
  h.cpuInfo = &slots->cpu;
  h.nicInfo = &slots->nic;
  h.diskIOInfo = &slots->disk;
  // Whatever a failed read left is looked into by the release.
  h.ioArrays = true;
  if (!readCpus(in, *h.cpuInfo, store) ||
      !readIo(in, h.nicInfo->nNics, h.nicInfo->device, h.nicInfo->in, h.nicInfo->out, store) ||
      !readIo(in, h.diskIOInfo->nDisks, h.diskIOInfo->device, h.diskIOInfo->in, h.diskIOInfo->out,
              store))
    return false;
  h.ioArrays = h.nicInfo->device || h.diskIOInfo->device;
  if (version > VN_VER_HOST_ID && !in.word(h.hostid)) h.hostid = 0;
  if (version > VN_VER_HOST_LI) {
    int count;
    if (!in.word(count) || !in.fits(count, 4)) return false;
    // As many values as the reply has indices fit in the row's block.
    if (count > 0 && count <= n)
      h.li = rowLoadRoom(h, n);
    else if (count > 0 && !(h.li = takeArray<float>(store, size_t(count))))
      return false;
    h.numIndex = count;
    if (!in.words(h.li, u_int(count))) return false;
  }
  return version <= VN_VER_HOST_NUMA || readNuma(in, h.numa, store);
}

// The head of a host reply: its counts and name tables, and whether rows of that many
// hosts fit in what is left of the message and in what a reply may make us take.
bool decodeReplyHead(XDR *xdrs, shortVnInfo *names, VNHeader *hdr, int &nHost, int &nIndex) {
  if (!xdrCount_(xdrs, &nHost, 0) || !xdrCount_(xdrs, &nIndex, 0) ||
      !xdr_shortVnInfo(xdrs, names, hdr))
    return false;
  // Every row carries its thresholds and the memory list one word per host.
  uint64_t rowWire = uint64_t(WIRE_HOST_ROW) + 4 * uint64_t(nIndex) + 4;
  uint64_t rowWords =
      uint64_t(nIndex) + 1 + (names->nRes / 32 + 1) + (nIndex / 32 + names->nRes / 32 + 2);
  return uint64_t(nHost) * rowWire <= xdrLeft_(xdrs) &&
         uint64_t(nHost) * rowWords <= MAX_REPLY_WORDS;
}

// Row i of a reply, framed, into h; an index beyond the reply's names has no name: the
// host's type or model is then unknown.
template <class Store>
bool decodeReplyRow(XDR *xdrs, int i, shortHInfo &h, int nIndex, const shortVnInfo &names,
                    VNHeader *hdr, Store &store) {
  const unsigned version = xdrVersion_(hdr);
  if (!xdrDecodeElement_(xdrs, [&](auto &in) { return decodeRow(in, h, nIndex, version, store); }))
    return false;
  if (i % 256 == 255) lsBodyConsumed_(xdrs);
  if (h.hTypeIndx >= names.nTypes) h.hTypeIndx = VN_LS_UNKNOWN_INDEX;
  if (h.hModelIndx >= names.nModels) h.hModelIndx = VN_LS_UNKNOWN_INDEX;
  return true;
}

} // namespace

bool_t xdr_shortHInfo(XDR *xdrs, shortHInfo *h, VNHeader *hdr, int *nIndex) {
  if (xdrs->x_op == XDR_FREE) {
    releaseRow(*h);
    return TRUE;
  }
  if (!nIndex || *nIndex < 0) return FALSE;
  int n = *nIndex;
  unsigned version = xdrVersion_(hdr);
  if (xdrs->x_op == XDR_DECODE) {
    releaseRow(*h);
    PieceStore store;
    return xdrDecodeWith_(xdrs, [&](auto &in) { return decodeRow(in, *h, n, version, store); });
  }

  int type = clampIndex(h->hTypeIndx), model = clampIndex(h->hModelIndx);
  bool hasWindows = h->windows && strcmp(h->windows, "-") != 0;
  u_int typeWord = u_int(type) << 16 | u_int(model) | (hasWindows ? 0x80000000u : 0);
  u_int memWord = (u_int(h->maxMem) & 0xffff) << 16 | (u_int(h->maxCpus) & 0xffff);
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG2, "xdr_shortHInfo: host <%s>  type = %d, model = %d", h->hostName, type,
             model);
  if (!xdr_stringBuf_(xdrs, h->hostName, sizeof h->hostName) || !xdrUInt_(xdrs, &typeWord) ||
      !xdrUInt_(xdrs, &memWord) || !xdrInt_(xdrs, &h->resClass))
    return FALSE;
  if (hasWindows && !xdrStrEncode_(xdrs, h->windows, VN_LS_RESREQ_LEN)) return FALSE;
  if (n > 0 && !h->busyThreshold) return FALSE;
  for (int i = 0; i < n; i++)
    if (!xdrFloat_(xdrs, &h->busyThreshold[i])) return FALSE;
  for (int *f : {&h->flags, &h->rexPriority, &h->nDisks, &h->maxSwap, &h->maxTmp, &h->maxGpus,
                 &h->sockets, &h->cores_per_socket})
    if (!xdrInt_(xdrs, f)) return FALSE;
  if (h->nRInt < 0 || (h->nRInt > 0 && (!h->resBitMaps || !h->DResBitMaps))) return FALSE;
  if (!xdrInt_(xdrs, &h->nRInt)) return FALSE;
  for (int i = 0; i < h->nRInt; i++)
    if (!xdrInt_(xdrs, &h->resBitMaps[i]) || !xdrInt_(xdrs, &h->DResBitMaps[i])) return FALSE;
  if (h->maxGpus > 0 && !xdr_gpuInfo(xdrs, &h->gpuInfo, hdr)) return FALSE;
  if (version > VN_VER_HOST_IP && !xdrIp4(xdrs, &h->ip4_addr)) return FALSE;
  if (version <= VN_VER_HOST_EXT) return TRUE;
  if (!xdrChar_(xdrs, &h->ext)) return FALSE;
  if (h->ext == 0) return TRUE;
  if (!xdr_cpuInfo(xdrs, h->cpuInfo, hdr) || !xdr_nicInfo(xdrs, h->nicInfo, hdr) ||
      !xdr_diskIOInfo(xdrs, h->diskIOInfo, hdr))
    return FALSE;
  if (version > VN_VER_HOST_ID && !xdrUInt_(xdrs, &h->hostid)) return FALSE;
  if (version > VN_VER_HOST_LI) {
    if (h->numIndex < 0 || (h->numIndex > 0 && !h->li) || !xdrInt_(xdrs, &h->numIndex))
      return FALSE;
    for (int i = 0; i < h->numIndex; i++)
      if (!xdrFloat_(xdrs, &h->li[i])) return FALSE;
  }
  return version <= VN_VER_HOST_NUMA || xdr_numaInfoStatic(xdrs, &h->numa, hdr);
}

void freeupShortHInfo(shortHInfo **hosts, int count) {
  if (!hosts || !*hosts) return;
  for (int i = 0; i < count; i++) releaseRow((*hosts)[i]);
  free(*hosts);
  *hosts = nullptr;
}

namespace {

// Releases the decoder's rows and keeps the larger of their array and the spare one.
void retireRows(shortHInfo *&rows, int &count) {
  if (!rows) return;
  for (int i = 0; i < count; i++) releaseRow(rows[i]);
  if (count > spareCount || !spareArr) {
    free(spareArr);
    spareArr = rows;
    spareCount = count;
  } else {
    free(rows);
  }
  rows = nullptr;
  count = 0;
}

// Zeroed rows for n hosts: the spare array when it holds them, else a new one.
bool_t takeRows(XDR *xdrs, int n) {
  if (n > 0 && spareArr && spareCount >= n) {
    hostArr = spareArr;
    spareArr = nullptr;
    memset(static_cast<void *>(hostArr), 0, size_t(spareCount) * sizeof(shortHInfo));
    hostCount = spareCount;
    return TRUE;
  }
  if (!xdrAllocArray_(xdrs, &hostArr, n, 0)) return FALSE;
  hostCount = n;
  return TRUE;
}

} // namespace

bool_t xdr_hostInfoReply(XDR *xdrs, hostInfoReply *reply, VNHeader *hdr) {
  static shortVnInfo ownNames; // used when the caller gives no name tables
  shortVnInfo *names = reply->shortVnInfo ? reply->shortVnInfo : &ownNames;
  if (xdrs->x_op == XDR_FREE) {
    // Only the decoder's current rows are released: an older pointer is already gone.
    if (reply->hostMatrix && reply->hostMatrix == hostArr) retireRows(hostArr, hostCount);
    reply->hostMatrix = nullptr;
    reply->nHost = 0;
    return xdr_shortVnInfo(xdrs, names, hdr);
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (reply->nHost < 0 || reply->nIndex < 0 || (reply->nHost > 0 && !reply->hostMatrix) ||
        !reply->shortVnInfo)
      return FALSE;
    if (!xdrInt_(xdrs, &reply->nHost) || !xdrInt_(xdrs, &reply->nIndex) ||
        !xdr_shortVnInfo(xdrs, reply->shortVnInfo, hdr))
      return FALSE;
    for (int i = 0; i < reply->nHost; i++)
      if (!xdr_arrayElement(xdrs, &reply->hostMatrix[i], hdr, xdr_shortHInfo, &reply->nIndex))
        return FALSE;
    for (int i = 0; i < reply->nHost; i++)
      if (!xdrInt_(xdrs, &reply->hostMatrix[i].maxMem)) return FALSE;
    return TRUE;
  }

  reply->shortVnInfo = names;
  if (hostArr) {
    retireRows(keptArr, keptCount);
    keptArr = hostArr;
    keptCount = hostCount;
  }
  hostArr = nullptr;
  hostCount = 0;
  reply->hostMatrix = nullptr;
  int nHost, nIndex;
  if (!decodeReplyHead(xdrs, names, hdr, nHost, nIndex) || !takeRows(xdrs, nHost)) {
    reply->nHost = 0;
    return FALSE;
  }
  reply->nHost = nHost;
  reply->nIndex = nIndex;
  reply->hostMatrix = hostArr;
  xdrUndo_ undo([reply] {
    retireRows(hostArr, hostCount);
    reply->hostMatrix = nullptr;
    reply->nHost = 0;
  });
  PieceStore store;
  for (int i = 0; i < nHost; i++)
    if (!decodeReplyRow(xdrs, i, hostArr[i], nIndex, *names, hdr, store)) return FALSE;
  for (int i = 0; i < nHost; i++)
    if (!xdrInt_(xdrs, &hostArr[i].maxMem)) return FALSE;
  retireRows(keptArr, keptCount);
  return undo.keep();
}

bool_t xdrHostRowsInto_(XDR *xdrs, HostRowSink_ *sink, VNHeader *hdr) {
  static shortVnInfo names;
  if (xdrs->x_op != XDR_DECODE || !sink) return FALSE;
  int nHost, nIndex;
  if (!decodeReplyHead(xdrs, &names, hdr, nHost, nIndex) || !sink->begin(nHost, nIndex, names))
    return FALSE;
  SinkStore store{sink->storage()};
  // The memory list travels after every row. From a reply in memory that ends with it (as
  // a daemon's does) each row takes its memory before it is handed over, so that the
  // sink's records are not visited again; a reply that goes on past it is read in turn.
  const size_t listBytes = size_t(nHost) * 4;
  const unsigned char *list =
      xdrIsMem_(xdrs) && listBytes <= xdrLeft_(xdrs)
          ? reinterpret_cast<const unsigned char *>(xdrs->x_private) + xdrLeft_(xdrs) - listBytes
          : nullptr;
  shortHInfo row{};
  for (int i = 0; i < nHost; i++) {
    if (!decodeReplyRow(xdrs, i, row, nIndex, names, hdr, store)) return FALSE;
    if (list) row.maxMem = int(xdrWord_(list + 4 * size_t(i)));
    if (!sink->row(i, row)) return FALSE;
  }
  if (list && xdrLeft_(xdrs) == listBytes) return xdrTake_(xdrs, u_int(listBytes)) != nullptr;
  for (int i = 0; i < nHost; i++) {
    int maxMem;
    if (!xdrInt_(xdrs, &maxMem)) return FALSE;
    sink->maxMem(i, maxMem);
  }
  return TRUE;
}

// ---- small requests and replies ----------------------------------------------------

bool_t xdr_hostEntry(XDR *xdrs, hostEntry *he, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    free(he->busyThreshold);
    he->busyThreshold = nullptr;
    freeStrings_(he->resList, he->nRes);
    he->resList = nullptr;
    he->nRes = he->numIndx = 0;
    free(he->window);
    he->window = nullptr;
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_hostEntry, he, hdr);
  bool enc = xdrs->x_op == XDR_ENCODE;
  if (!xdr_stringBuf_(xdrs, he->hostName, sizeof he->hostName) ||
      !xdr_stringBuf_(xdrs, he->hostModel, sizeof he->hostModel) ||
      !xdr_stringBuf_(xdrs, he->hostType, sizeof he->hostType) || !xdrInt_(xdrs, &he->rcv) ||
      !xdrInt_(xdrs, &he->nDisks) || !xdrFloat_(xdrs, &he->cpuFactor))
    return FALSE;
  if (enc) {
    if (he->numIndx < 0 || (he->numIndx > 0 && !he->busyThreshold) || !xdrInt_(xdrs, &he->numIndx))
      return FALSE;
  } else {
    he->busyThreshold = nullptr;
    int n;
    if (!xdrCount_(xdrs, &n, 4)) {
      he->numIndx = 0;
      return FALSE;
    }
    he->numIndx = n;
    if (!xdrAllocArray_(xdrs, &he->busyThreshold, n, 0)) {
      he->numIndx = 0;
      return FALSE;
    }
  }
  for (int i = 0; i < he->numIndx; i++)
    if (!xdrFloat_(xdrs, &he->busyThreshold[i])) return FALSE;
  if (enc) {
    if (he->nRes < 0 || (he->nRes > 0 && !he->resList) || !xdrInt_(xdrs, &he->nRes)) return FALSE;
    for (int i = 0; i < he->nRes; i++)
      if (!xdr_var_string(xdrs, &he->resList[i])) return FALSE;
  } else {
    he->resList = nullptr;
    int n;
    if (!xdrCount_(xdrs, &n, WIRE_STRING)) {
      he->nRes = 0;
      return FALSE;
    }
    if (!xdrAllocArray_(xdrs, &he->resList, n, 0)) {
      he->nRes = 0;
      return FALSE;
    }
    he->nRes = n;
    for (int i = 0; i < n; i++)
      if (!xdr_var_string(xdrs, &he->resList[i])) return FALSE;
    he->window = nullptr;
  }
  if (!xdrInt_(xdrs, &he->rexPriority) || !xdr_var_string(xdrs, &he->window)) return FALSE;
  if (xdrVersion_(hdr) > VN_VER_HOST_IP && !xdrIp4(xdrs, &he->ip4_addr)) return FALSE;
  return TRUE;
}

bool_t xdr_hostName(XDR *xdrs, char *name, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return xdr_stringBuf_(xdrs, name, VN_LS_HOSTNAME_LEN + 1);
}

bool_t xdr_limLock(XDR *xdrs, limLock *lock, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return xdrInt_(xdrs, &lock->on) && xdr_time_t(xdrs, &lock->time) && xdrInt_(xdrs, &lock->uid) &&
         xdr_stringBuf_(xdrs, lock->vnUserName, sizeof lock->vnUserName);
}

bool_t xdr_masterInfo(XDR *xdrs, masterInfo *mi, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return xdr_stringBuf_(xdrs, mi->hostName, sizeof mi->hostName) && xdr_address(xdrs, &mi->addr) &&
         xdr_portno(xdrs, &mi->portno);
}

bool_t xdr_vnDns(XDR *xdrs, vnDns *dns, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return xdr_stringBuf_(xdrs, dns->hostName, sizeof dns->hostName) && xdrIp4(xdrs, &dns->ip4_addr);
}
