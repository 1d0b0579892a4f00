// Codecs of the load information records that describe the cluster, its resource table,
// shared resources and shared file systems, with the storage their decoders keep.
#include "lib.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Least wire sizes, used to weigh a count against the data before memory is allocated for it. An
// XDR string takes at least 4 bytes, since its length word is sent even when it is empty.
constexpr u_int WIRE_STRING = 4;
// Counted in for entries that go through xdr_arrayElement; administrators and file systems are
// coded field by field, so their sizes leave it out.
constexpr u_int WIRE_ELEMENT = 4;
// 4 + 2 * 4 + 4 * 4 = 28 bytes: name and des empty, then the four ints of xdr_resItem.
constexpr u_int WIRE_RES_ITEM = WIRE_ELEMENT + 2 * WIRE_STRING + 4 * 4;
// 4 + 3 * 4 + 11 * 4 + 3 * 4 = 72 bytes. The 11 ints are the ten of codeClusterHead and the
// administrator count, the last 3 the bit counts of the maps. A field added to the row has to be
// added here too.
constexpr u_int WIRE_CLUSTER_ROW = WIRE_ELEMENT + 3 * WIRE_STRING + 11 * 4 + 3 * 4;
constexpr u_int WIRE_ADMIN = WIRE_STRING + 4;
constexpr u_int WIRE_FS = 2 * WIRE_STRING + 2 * 4;

bool decoding(const XDR *xdrs) {
  return xdrs->x_op == XDR_DECODE;
}

// Takes the pointer by reference so that the caller's own field is cleared and does not dangle.
// The count must still be the one the list was filled with, so callers set it to 0 only
// afterwards.
void freeStrings(char **&list, int n) {
  freeStrings_(list, n);
  list = nullptr;
}

// Bit map words of a count: count / 32 + 1, none for 0.
int mapWords(int count) {
  // A count of 31 gives 1 word, 32 gives 2. The word count itself is not sent, so encoder and
  // decoder must both use this formula or the rest of the stream shifts.
  return count > 0 ? count / 32 + 1 : 0;
}

// A count of bits and its map: the words travel when the count is not 0. Decoding
// refuses more bits than `limit` names can stand for.
bool_t codeBitMap(XDR *xdrs, int *count, int **map, int limit) {
  if (xdrs->x_op == XDR_FREE) {
    free(*map);
    *map = nullptr;
    *count = 0;
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (*count < 0 || (*count > 0 && !*map) || !xdr_int(xdrs, count)) return FALSE;
  } else {
    *map = nullptr;
    int n;
    // The limit is checked before the words are sized, and the words are weighed against the
    // stream before allocation. Each failure leaves a count of 0.
    if (!xdr_int(xdrs, &n) || n < 0 || n > limit || !xdrFits_(xdrs, mapWords(n), 4)) {
      *count = 0;
      return FALSE;
    }
    if (!xdrAllocArray_(xdrs, map, mapWords(n), 0)) {
      *count = 0;
      return FALSE;
    }
    *count = n;
  }
  // Shared by encoding and decoding, as xdr_int goes by the direction of the stream. A failure
  // here while decoding leaves map and count set, so a later XDR_FREE pass can release them.
  for (int i = 0; i < mapWords(*count); i++)
    if (!xdr_int(xdrs, &(*map)[i])) return FALSE;
  return TRUE;
}

// Two parallel arrays under one count, sent as pairs of name and id.
bool_t codeAdmins(XDR *xdrs, int *nAdmins, int **ids, char ***names) {
  if (xdrs->x_op == XDR_FREE) {
    freeStrings(*names, *nAdmins);
    free(*ids);
    *ids = nullptr;
    *nAdmins = 0;
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (*nAdmins < 0 || (*nAdmins > 0 && (!*ids || !*names)) || !xdr_int(xdrs, nAdmins))
      return FALSE;
  } else {
    *ids = nullptr;
    *names = nullptr;
    int n;
    // The names array is allocated last, so on failure only the ids can need freeing.
    if (!xdrCount_(xdrs, &n, WIRE_ADMIN) || !xdrAllocArray_(xdrs, ids, n, 0) ||
        !xdrAllocArray_(xdrs, names, n, 0)) {
      free(*ids);
      *ids = nullptr;
      *nAdmins = 0;
      return FALSE;
    }
    *nAdmins = n;
  }
  for (int i = 0; i < *nAdmins; i++)
    if (!xdr_var_string(xdrs, &(*names)[i]) || !xdr_int(xdrs, &(*ids)[i])) return FALSE;
  return TRUE;
}

// The fields that shortCInfo and cInfo share, from clName through resBitMaps.
template <class C> bool_t codeClusterHead(XDR *xdrs, C *ci, int resLimit) {
  // These fields lie inside the record and own no memory, so freeing skips them. The order of the
  // calls is the wire order and must stay the same for both directions.
  if (xdrs->x_op != XDR_FREE) {
    if (!xdr_stringBuf_(xdrs, ci->clName, sizeof ci->clName) ||
        !xdr_stringBuf_(xdrs, ci->masterName, sizeof ci->masterName) ||
        !xdr_stringBuf_(xdrs, ci->managerName, sizeof ci->managerName) ||
        !xdr_int(xdrs, &ci->status) || !xdr_int(xdrs, &ci->numServers) ||
        !xdr_int(xdrs, &ci->numClients) || !xdr_int(xdrs, &ci->managerId) ||
        !xdr_int(xdrs, &ci->resClass) || !xdr_int(xdrs, &ci->typeClass) ||
        !xdr_int(xdrs, &ci->modelClass) || !xdr_int(xdrs, &ci->numIndx) ||
        !xdr_int(xdrs, &ci->numUsrIndx) || !xdr_int(xdrs, &ci->usrIndxClass))
      return FALSE;
  }
  // Runs for freeing too: both helpers have their own XDR_FREE branch.
  return codeAdmins(xdrs, &ci->nAdmins, &ci->adminIds, &ci->admins) &&
         codeBitMap(xdrs, &ci->nRes, &ci->resBitMaps, resLimit);
}

// Limits for the bit counts of cluster rows: the name tables of the reply being decoded.
int rowResLimit = INT32_MAX;
// Kept at file scope because a codec called through xdr_arrayElement receives only stream, element
// and header. xdr_clusterInfoReply narrows the limits for its rows and then puts these values
// back.
int rowTypeLimit = VN_LS_MAX_TYPES;
int rowModelLimit = VN_LS_MAX_TYPES;

// ---- decoder storage ---------------------------------------------------------------

resItem *resTableArr;   // vnInfo
// Rows of the last decoded reply, with the same lifetime; clusterCount must match the array, as
// freeUpMemp walks that many rows.
shortCInfo *clusterArr; // clusterInfoReply
int clusterCount;

} // namespace

// ---- the resource table ------------------------------------------------------------

bool_t xdr_resItem(XDR *xdrs, resItem *item, VNHeader *) {
  // Both strings are stored in the item itself, so there is nothing to free.
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return xdr_stringBuf_(xdrs, item->name, sizeof item->name) &&
         xdr_stringBuf_(xdrs, item->des, sizeof item->des) && xdr_int(xdrs, &item->valueType) &&
         xdr_int(xdrs, &item->orderType) && xdr_int(xdrs, &item->flags) &&
         xdr_int(xdrs, &item->interval);
}

namespace {

// Names into the fixed tables of vnInfo; more than the tables hold is refused.
bool_t codeNameTable(XDR *xdrs, char (*table)[VN_LS_NAME_LEN], int count) {
  // The loop does not check the count; codeTableCount has to accept it first.
  for (int i = 0; i < count; i++)
    if (!xdr_stringBuf_(xdrs, table[i], VN_LS_NAME_LEN)) return FALSE;
  return TRUE;
}

bool_t codeTableCount(XDR *xdrs, int *n) {
  // Encoding checks before anything is written, decoding once the value is known. VN_LS_MAX_TYPES
  // itself is accepted, as it fills a table exactly.
  if (xdrs->x_op == XDR_ENCODE && (*n < 0 || *n > VN_LS_MAX_TYPES)) return FALSE;
  if (!xdr_int(xdrs, n)) return FALSE;
  if (decoding(xdrs) && (*n < 0 || *n > VN_LS_MAX_TYPES)) {
    *n = 0;
    return FALSE;
  }
  return TRUE;
}

} // namespace

bool_t xdr_vnInfo(XDR *xdrs, vnInfo *info, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    // Only the table held here is freed. A table the caller supplied is just detached from the
    // record.
    if (info->resTable == resTableArr) {
      free(resTableArr);
      resTableArr = nullptr;
    }
    info->resTable = nullptr;
    info->nRes = 0;
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (info->nRes < 0 || (info->nRes > 0 && !info->resTable) || !xdr_int(xdrs, &info->nRes))
      return FALSE;
    for (int i = 0; i < info->nRes; i++)
      if (!xdr_arrayElement(xdrs, &info->resTable[i], hdr, xdr_resItem)) return FALSE;
  } else {
    free(resTableArr);
    resTableArr = nullptr;
    info->resTable = nullptr;
    int n;
    if (!xdrCount_(xdrs, &n, WIRE_RES_ITEM) || !xdrAllocArray_(xdrs, &resTableArr, n, 0)) {
      info->nRes = 0;
      return FALSE;
    }
    // Until keep() is called, a failing item gives up the whole table, and info->resTable stays
    // null because it is set only after the last item.
    xdrUndo_ undo([info] {
      free(resTableArr);
      resTableArr = nullptr;
      info->nRes = 0;
    });
    for (int i = 0; i < n; i++)
      if (!xdr_arrayElement(xdrs, &resTableArr[i], hdr, xdr_resItem)) return FALSE;
    undo.keep();
    info->nRes = n;
    info->resTable = resTableArr;
  }
  // The order matters beyond the wire format: each count is range checked before the name table it
  // governs is walked. A failure from here on leaves the resource table attached, to be freed by
  // XDR_FREE or the next decode.
  if (!codeTableCount(xdrs, &info->nTypes) || !codeNameTable(xdrs, info->hostTypes, info->nTypes) ||
      !codeTableCount(xdrs, &info->nModels) ||
      !codeNameTable(xdrs, info->hostModels, info->nModels) || !xdr_int(xdrs, &info->numUsrIndx) ||
      !xdr_int(xdrs, &info->numIndx))
    return FALSE;
  // cpuFactor, hostArchs and modelRefs have no counts of their own; nModels, checked above, bounds
  // all three.
  for (int i = 0; i < info->nModels; i++)
    if (!xdr_float(xdrs, &info->cpuFactor[i])) return FALSE;
  if (!codeNameTable(xdrs, info->hostArchs, info->nModels)) return FALSE;
  for (int i = 0; i < info->nModels; i++)
    if (!xdr_int(xdrs, &info->modelRefs[i])) return FALSE;
  return TRUE;
}

// ---- clusters ----------------------------------------------------------------------

bool_t xdr_clusterInfoReq(XDR *xdrs, clusterInfoReq *req, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    free(req->resReq);
    req->resReq = nullptr;
    freeStrings(req->clusters, req->listsize);
    req->listsize = 0;
    return TRUE;
  }
  // Has to come before the decode branch clears the pointers, after which memory the record held
  // could not be reached.
  xdrReleaseHeld_(xdrs, xdr_clusterInfoReq, req, hdr);
  if (xdrs->x_op == XDR_ENCODE) {
    if (req->listsize < 0 || (req->listsize > 0 && !req->clusters)) return FALSE;
    if (!xdrStrCopy_(xdrs, &req->resReq, VN_LS_RESREQ_LEN) || !xdr_int(xdrs, &req->listsize) ||
        !xdr_int(xdrs, &req->options))
      return FALSE;
    for (int i = 0; i < req->listsize; i++)
      if (!xdrStrCopy_(xdrs, &req->clusters[i], VN_LS_NAME_LEN)) return FALSE;
    return TRUE;
  }
  req->resReq = nullptr;
  req->clusters = nullptr;
  int n;
  // The count is read before options but the array is allocated after it, matching the encoder's
  // order of resReq, listsize, options and names.
  if (!xdrStrCopy_(xdrs, &req->resReq, VN_LS_RESREQ_LEN) || !xdrCount_(xdrs, &n, WIRE_STRING) ||
      !xdr_int(xdrs, &req->options) || !xdrAllocArray_(xdrs, &req->clusters, n, 0)) {
    req->listsize = 0;
    return FALSE;
  }
  req->listsize = n;
  for (int i = 0; i < n; i++)
    if (!xdrStrCopy_(xdrs, &req->clusters[i], VN_LS_NAME_LEN)) return FALSE;
  return TRUE;
}

bool_t xdr_shortCInfo(XDR *xdrs, shortCInfo *ci, VNHeader *) {
  return codeClusterHead(xdrs, ci, rowResLimit) &&
         codeBitMap(xdrs, &ci->nTypes, &ci->hostTypeBitMaps, rowTypeLimit) &&
         codeBitMap(xdrs, &ci->nModels, &ci->hostModelBitMaps, rowModelLimit);
}

// Frees what each row owns, then the array itself, so entries must be the start of a heap block.
void freeUpMemp(shortCInfo *entries, int count) {
  if (!entries) return;
  for (int i = 0; i < count; i++) {
    shortCInfo &e = entries[i];
    free(e.adminIds);
    free(e.resBitMaps);
    free(e.hostTypeBitMaps);
    free(e.hostModelBitMaps);
    freeStrings(e.admins, e.nAdmins);
  }
  free(entries);
}

bool_t xdr_clusterInfoReply(XDR *xdrs, clusterInfoReply *reply, VNHeader *hdr) {
  static shortVnInfo ownNames; // used when the caller gives no name tables
  // Decoding stores this pointer in the reply, so a caller without name tables gets the static
  // one, which the next such decode fills again.
  shortVnInfo *names = reply->shortVnInfo ? reply->shortVnInfo : &ownNames;
  if (xdrs->x_op == XDR_FREE) {
    // As in xdr_vnInfo, a matrix that is not the held one belongs to the caller and is only
    // detached.
    if (reply->clusterMatrix == clusterArr) {
      freeUpMemp(clusterArr, clusterCount);
      clusterArr = nullptr;
      clusterCount = 0;
    }
    reply->clusterMatrix = nullptr;
    reply->nClus = 0;
    return xdr_shortVnInfo(xdrs, names, hdr);
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (reply->nClus < 0 || (reply->nClus > 0 && !reply->clusterMatrix) || !reply->shortVnInfo ||
        !xdr_int(xdrs, &reply->nClus) ||
        !xdr_arrayElement(xdrs, reply->shortVnInfo, hdr, xdr_shortVnInfo))
      return FALSE;
    for (int i = 0; i < reply->nClus; i++)
      if (!xdr_arrayElement(xdrs, &reply->clusterMatrix[i], hdr, xdr_shortCInfo)) return FALSE;
    return TRUE;
  }
  reply->shortVnInfo = names;
  freeUpMemp(clusterArr, clusterCount);
  clusterArr = nullptr;
  clusterCount = 0;
  reply->clusterMatrix = nullptr;
  int n;
  // The name tables lie between the count and the rows. The count is therefore read with a row
  // size of 0, and xdrFits_ weighs it at 72 bytes a row once the names have been consumed.
  if (!xdrCount_(xdrs, &n, 0) || !xdr_arrayElement(xdrs, names, hdr, xdr_shortVnInfo) ||
      !xdrFits_(xdrs, n, WIRE_CLUSTER_ROW) || !xdrAllocArray_(xdrs, &clusterArr, n, 0)) {
    reply->nClus = 0;
    return FALSE;
  }
  // Set before any row is decoded, so that after a failing row the next decode still releases
  // every row.
  clusterCount = n;
  reply->nClus = n;
  reply->clusterMatrix = clusterArr;
  // A row's bits stand for the reply's names: more bits than names is refused.
  rowResLimit = names->nRes;
  // With 40 names, a row may carry 40 bits in 2 words, while a count of 41 is refused by
  // codeBitMap.
  rowTypeLimit = names->nTypes;
  rowModelLimit = names->nModels;
  bool_t ok = TRUE;
  // A failing row ends the loop through ok instead of returning, so that the limits below are put
  // back in either case.
  for (int i = 0; ok && i < n; i++)
    ok = xdr_arrayElement(xdrs, &clusterArr[i], hdr, xdr_shortCInfo);
  rowResLimit = INT32_MAX;
  rowTypeLimit = rowModelLimit = VN_LS_MAX_TYPES;
  return ok;
}

bool_t xdr_cInfo(XDR *xdrs, cInfo *ci, VNHeader *hdr) {
  // The head comes before shortInfo on the wire, so the number of names is not yet known when
  // resBitMaps is decoded and cannot serve as its limit.
  if (!codeClusterHead(xdrs, ci, INT32_MAX) || !xdr_shortVnInfo(xdrs, &ci->shortInfo, hdr))
    return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    freeStrings(ci->loadIndxNames, ci->numIndx);
  } else if (ci->numIndx > 0) {
    // numIndx already travelled in the head and is not sent again. It is still unchecked at this
    // point, hence the test against the stream before allocating.
    if (decoding(xdrs)) {
      ci->loadIndxNames = nullptr;
      if (!xdrFits_(xdrs, ci->numIndx, WIRE_STRING) ||
          !xdrAllocArray_(xdrs, &ci->loadIndxNames, ci->numIndx, 0)) {
        ci->numIndx = 0;
        return FALSE;
      }
    } else if (!ci->loadIndxNames) {
      return FALSE;
    }
    for (int i = 0; i < ci->numIndx; i++)
      if (!xdrStrCopy_(xdrs, &ci->loadIndxNames[i], VN_LS_NAME_LEN)) return FALSE;
  }
  return codeBitMap(xdrs, &ci->nTypes, &ci->hostTypeBitMaps, VN_LS_MAX_TYPES) &&
         codeBitMap(xdrs, &ci->nModels, &ci->hostModelBitMaps, VN_LS_MAX_TYPES);
}

// ---- shared resources --------------------------------------------------------------

bool_t xdr_resourceInfoReq(XDR *xdrs, resourceInfoReq *req, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    freeStrings(req->resourceNames, req->numResourceNames);
    req->numResourceNames = 0;
    free(req->hostName);
    req->hostName = nullptr;
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_resourceInfoReq, req, hdr);
  if (xdrs->x_op == XDR_ENCODE) {
    if (req->numResourceNames < 0 || (req->numResourceNames > 0 && !req->resourceNames) ||
        !xdr_int(xdrs, &req->numResourceNames) || !xdr_int(xdrs, &req->options))
      return FALSE;
    for (int i = 0; i < req->numResourceNames; i++)
      if (!xdr_var_string(xdrs, &req->resourceNames[i])) return FALSE;
    return xdr_var_string(xdrs, &req->hostName);
  }
  req->resourceNames = nullptr;
  req->hostName = nullptr;
  int n;
  if (!xdrCount_(xdrs, &n, WIRE_STRING) || !xdr_int(xdrs, &req->options)) {
    req->numResourceNames = 0;
    return FALSE;
  }
  if (!xdrAllocArray_(xdrs, &req->resourceNames, n, 0)) {
    req->numResourceNames = 0;
    // Sets running out of memory apart from a malformed request, which returns FALSE without
    // setting vnerrno here.
    vnerrno = VNE_NO_MEM;
    return FALSE;
  }
  for (int i = 0; i < n; i++) {
    if (!xdr_var_string(xdrs, &req->resourceNames[i])) {
      // The count is cut to the names decoded before this one: a failure at index 2 leaves 2.
      req->numResourceNames = i;
      return FALSE;
    }
  }
  req->numResourceNames = n;
  return xdr_var_string(xdrs, &req->hostName);
}

namespace {

// A counted array of elements as the three shared resource records code it: decoding
// starts from nothing, a failing element cuts the count to those before it.
template <class T>
bool_t codeElements(XDR *xdrs, int *count, T **array, VNHeader *hdr,
                    bool_t (*codec)(XDR *, T *, VNHeader *), u_int minBytes) {
  if (xdrs->x_op == XDR_FREE) {
    // The elements go first, each through its own codec in the free direction, because the array
    // holds the only pointers to what they own.
    if (*array)
      for (int i = 0; i < *count; i++) codec(xdrs, &(*array)[i], hdr);
    free(*array);
    *array = nullptr;
    *count = 0;
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (*count < 0 || (*count > 0 && !*array) || !xdr_int(xdrs, count)) return FALSE;
    for (int i = 0; i < *count; i++)
      if (!xdr_arrayElement(xdrs, &(*array)[i], hdr, codec)) return FALSE;
    return TRUE;
  }
  *array = nullptr;
  int n;
  if (!xdrCount_(xdrs, &n, minBytes)) {
    *count = 0;
    return FALSE;
  }
  if (!xdrAllocArray_(xdrs, array, n, 0)) {
    *count = 0;
    vnerrno = VNE_NO_MEM;
    return FALSE;
  }
  *count = n;
  for (int i = 0; i < n; i++) {
    if (!xdr_arrayElement(xdrs, &(*array)[i], hdr, codec)) {
      // The failed element keeps what it had decoded; the count no longer covers it.
      XDR freeStream;
      char none;
      // The caller's stream is still set to decode, so a second one carries XDR_FREE to the codec.
      // It has no bytes, as freeing transfers no data. If element 3 of 5 fails, it is released
      // here and the count becomes 3, leaving elements 0 to 2 for a later free.
      xdrmem_create(&freeStream, &none, 0, XDR_FREE);
      codec(&freeStream, &(*array)[i], hdr);
      *count = i;
      return FALSE;
    }
  }
  return TRUE;
}

} // namespace

bool_t xdr_lsResourceInstance(XDR *xdrs, lsSharedResourceInstance *inst, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    free(inst->value);
    inst->value = nullptr;
    freeStrings(inst->hostList, inst->nHosts);
    inst->nHosts = 0;
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_lsResourceInstance, inst, hdr);
  if (xdrs->x_op == XDR_ENCODE) {
    if (inst->nHosts < 0 || (inst->nHosts > 0 && !inst->hostList) ||
        !xdr_var_string(xdrs, &inst->value) || !xdr_int(xdrs, &inst->nHosts))
      return FALSE;
    for (int i = 0; i < inst->nHosts; i++)
      if (!xdrStrCopy_(xdrs, &inst->hostList[i], VN_LS_HOSTNAME_LEN)) return FALSE;
    return TRUE;
  }
  inst->value = nullptr;
  inst->hostList = nullptr;
  // Zeroed up front, so the early returns below leave a count that covers nothing.
  inst->nHosts = 0;
  int n;
  if (!xdr_var_string(xdrs, &inst->value) || !xdrCount_(xdrs, &n, WIRE_STRING)) return FALSE;
  if (!xdrAllocArray_(xdrs, &inst->hostList, n, 0)) {
    vnerrno = VNE_NO_MEM;
    return FALSE;
  }
  for (int i = 0; i < n; i++) {
    if (!xdrStrCopy_(xdrs, &inst->hostList[i], VN_LS_HOSTNAME_LEN)) {
      inst->nHosts = i;
      return FALSE;
    }
  }
  inst->nHosts = n;
  return TRUE;
}

bool_t xdr_lsResourceInfo(XDR *xdrs, vnSharedResourceInfo *info, VNHeader *hdr) {
  xdrReleaseHeld_(xdrs, xdr_lsResourceInfo, info, hdr);
  if (!xdr_var_string(xdrs, &info->resourceName)) return FALSE;
  // At least 12 bytes an instance: the element's 4, an empty value, and the host count, which is
  // as wide as an empty string.
  return codeElements(xdrs, &info->nInstances, &info->instances, hdr, xdr_lsResourceInstance,
                      WIRE_ELEMENT + 2 * WIRE_STRING);
}

bool_t xdr_resourceInfoReply(XDR *xdrs, resourceInfoReply *reply, VNHeader *hdr) {
  // The minimum size is read only when decoding, so 0 will do here.
  if (xdrs->x_op == XDR_FREE)
    return codeElements(xdrs, &reply->numResources, &reply->resources, hdr, xdr_lsResourceInfo, 0);
  // codeElements cannot be used for coding, since it expects the elements right behind their count
  // and here invalidResource lies between them.
  int count = reply->numResources;
  if (!xdr_int(xdrs, &count)) return FALSE;
  if (!xdr_int(xdrs, &reply->invalidResource)) return FALSE;
  // The count came first on the wire; the element walk reads it again from here.
  if (xdrs->x_op == XDR_ENCODE) {
    if (count < 0 || (count > 0 && !reply->resources)) return FALSE;
    for (int i = 0; i < count; i++)
      if (!xdr_arrayElement(xdrs, &reply->resources[i], hdr, xdr_lsResourceInfo)) return FALSE;
    return TRUE;
  }
  reply->resources = nullptr;
  reply->numResources = 0;
  // 12 bytes is the least a resource can take: the element's 4, an empty name and an instance
  // count of 0.
  if (count < 0 || !xdrFits_(xdrs, count, WIRE_ELEMENT + WIRE_STRING + 4)) return FALSE;
  if (!xdrAllocArray_(xdrs, &reply->resources, count, 0)) {
    vnerrno = VNE_NO_MEM;
    return FALSE;
  }
  reply->numResources = count;
  for (int i = 0; i < count; i++) {
    if (!xdr_arrayElement(xdrs, &reply->resources[i], hdr, xdr_lsResourceInfo)) {
      // Same handling as in codeElements: release the partly decoded resource, then cut the count
      // so that it is not visited again.
      XDR freeStream;
      char none;
      xdrmem_create(&freeStream, &none, 0, XDR_FREE);
      xdr_lsResourceInfo(&freeStream, &reply->resources[i], hdr);
      reply->numResources = i;
      return FALSE;
    }
  }
  return TRUE;
}

// ---- shared file systems -----------------------------------------------------------

bool_t xdr_sharedFSReply(XDR *xdrs, sharedFSInfo *fs, VNHeader *) {
  // Shared by freeing and decoding. The string lists need nFS, so it is zeroed last.
  auto release = [fs]() {
    freeStrings(fs->mountPoint, fs->nFS);
    freeStrings(fs->server, fs->nFS);
    free(fs->sizeGB);
    free(fs->freeGB);
    fs->sizeGB = fs->freeGB = nullptr;
    fs->nFS = 0;
  };
  if (xdrs->x_op == XDR_FREE) {
    release();
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (fs->nFS < 0 ||
        (fs->nFS > 0 && (!fs->mountPoint || !fs->server || !fs->sizeGB || !fs->freeGB)) ||
        !xdr_int(xdrs, &fs->nFS))
      return FALSE;
  } else {
    // Reads the old pointers and nFS, so the record must be zeroed or hold an earlier result
    // before it is decoded into.
    release();
    int n;
    if (!xdrCount_(xdrs, &n, WIRE_FS)) return FALSE;
    if (!xdrAllocArray_(xdrs, &fs->mountPoint, n, 0) || !xdrAllocArray_(xdrs, &fs->server, n, 0) ||
        !xdrAllocArray_(xdrs, &fs->sizeGB, n, 0) || !xdrAllocArray_(xdrs, &fs->freeGB, n, 0)) {
      // No strings have been decoded yet, so plain free is enough for the two lists. freeGB is
      // allocated last and needs no release, and nFS is still 0 from release().
      free(fs->mountPoint);
      free(fs->server);
      free(fs->sizeGB);
      fs->mountPoint = fs->server = nullptr;
      fs->sizeGB = nullptr;
      return FALSE;
    }
    // Set before the entries are decoded, so that if one fails a later release walks the lists in
    // full.
    fs->nFS = n;
  }
  for (int i = 0; i < fs->nFS; i++)
    if (!xdr_var_string(xdrs, &fs->mountPoint[i]) || !xdr_var_string(xdrs, &fs->server[i]) ||
        !xdr_float(xdrs, &fs->sizeGB[i]) || !xdr_float(xdrs, &fs->freeGB[i]))
      return FALSE;
  return TRUE;
}
