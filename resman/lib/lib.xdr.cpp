// Codecs of the records that several protocols share: scalars, strings and byte blocks,
// file status, usage, host details, and the portable error numbers.
// Every decoder checks a peer's counts and lengths against the bytes left before it allocates.
#include "lib.h"
// The usage records decode through the cursor readers of the batch codecs, which read them
// in place inside the job records.
#include "libs.xdr.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <utility>

namespace {

// Least wire bytes of one item, used to refuse counts that the message cannot hold.
constexpr u_int WIRE_HOST = 8;        // empty name and nPids
// Ten four-byte ints make 40, and an empty command still costs its four-byte length word, which
// gives 44.
constexpr u_int WIRE_PROC = 44;       // ten ints and an empty command
constexpr u_int WIRE_PROC_TIMES = 52; // ... with utime and stime
constexpr u_int WIRE_GPU_USAGE = 12;
constexpr u_int WIRE_INT = 4;

// Gives xdrInt_ the signature that codeFramedArray expects of an element codec; the header is not
// used.
bool_t xdrIntElem(XDR *xdrs, int *v, VNHeader *) {
  return xdrInt_(xdrs, v);
}

void releaseBox(boxgauge *box) {
  free(box->id);
  box->id = nullptr;
}

// Encoding a counted array whose elements are each framed (the decode reads them through
// the cursor, xdrReadFramedArray_).
template <class T>
bool_t codeFramedArray(XDR *xdrs, T **array, int *count, VNHeader *hdr,
                       bool_t (*codec)(XDR *, T *, VNHeader *)) {
  // A positive count without an array is refused before any element is written, while a null array
  // with a count of 0 encodes as nothing.
  if (*count < 0 || (*count > 0 && !*array)) return FALSE;
  for (int i = 0; i < *count; i++)
    if (!xdr_arrayElement(xdrs, &(*array)[i], hdr, codec)) return FALSE;
  return TRUE;
}

// An array of count plain items that the record's own count announces: allocated on
// decode, checked for presence on encode.
template <class T> bool_t prepareArray(XDR *xdrs, T **array, int *count, u_int minBytes) {
  if (xdrs->x_op == XDR_DECODE) {
    // The count has already come from the wire into the record, so a failed allocation must clear
    // it along with the pointer. Otherwise a later loop up to the count would walk an array that
    // is not there.
    if (xdrAllocArray_(xdrs, array, *count, minBytes)) return TRUE;
    *array = nullptr;
    *count = 0;
    return FALSE;
  }
  return *count >= 0 && (*count == 0 || *array);
}

// Codes a run of ints in list order, which is therefore the wire order: reordering a caller's list
// changes the protocol. A decode of up to 16 fields takes them in one batch read and then deals
// them out; encodes, and longer lists, go field by field.
bool_t codeInts(XDR *xdrs, std::initializer_list<int *> fields) {
  if (xdrs->x_op == XDR_DECODE) {
    int words[16];
    if (fields.size() <= std::size(words) && xdrGetInts_(xdrs, words, u_int(fields.size()))) {
      const int *w = words;
      for (int *f : fields) *f = *w++;
      return TRUE;
    }
    // A failed batch read is final. Only a list too long for the batch may go on to the loop
    // below, since nothing has been read for it yet.
    if (fields.size() <= std::size(words)) return FALSE;
  }
  for (int *f : fields)
    if (!xdrInt_(xdrs, f)) return FALSE;
  return TRUE;
}

void releaseJruArrays(jRusage *jru) {
  free(jru->pidInfo);
  jru->pidInfo = nullptr;
  jru->npids = 0;
  free(jru->pgid);
  jru->pgid = nullptr;
  jru->npgids = 0;
  // The ids hang off the container rows, so they are released before the array that holds them.
  if (jru->containers)
    for (int i = 0; i < jru->ncontainers; i++) releaseBox(&jru->containers[i]);
  free(jru->containers);
  jru->containers = nullptr;
  jru->ncontainers = 0;
  if (jru->pidHostExt)
    for (int i = 0; i < jru->nHosts; i++) {
      free(jru->pidHostExt[i].hostname);
      jru->pidHostExt[i].hostname = nullptr;
    }
}

bool_t codeProc(XDR *xdrs, pidExt *p, unsigned version) {
  int firstPid = p->pid; // the process id travels twice; the second copy is kept
  if (!codeInts(xdrs, {&firstPid, &p->pid, &p->pgid, &p->cputime, &p->mem, &p->swap, &p->nthreads,
                       &p->diskread, &p->diskwrite, &p->gmem}) ||
      !xdr_stringBuf_(xdrs, p->cmd, VN_PID_CMD_LEN))
    return FALSE;
  // Peers at VN_VER_JRU_PIDTIMES or older know nothing of the two times, so the row ends after the
  // command for them. This is why codeHost picks between two row sizes.
  return version <= VN_VER_JRU_PIDTIMES || codeInts(xdrs, {&p->utime, &p->stime});
}

// Within xdr_jRusage only encodes come here, because its decodes go through xdrReadJRusage_. A
// change to the order or the version tests of these fields has to be made on both sides.
bool_t codeHost(XDR *xdrs, pidHostExt *h, unsigned version) {
  if (!xdr_var_string(xdrs, &h->hostname) || !xdrInt_(xdrs, &h->nPids)) return FALSE;
  // A host without processes is just a name and a zero: neither process rows nor GPU usage follow,
  // whatever the version.
  if (h->nPids == 0) return TRUE;
  u_int procBytes = version > VN_VER_JRU_PIDTIMES ? WIRE_PROC_TIMES : WIRE_PROC;
  if (!prepareArray(xdrs, &h->pidExt, &h->nPids, procBytes)) return FALSE;
  for (int i = 0; i < h->nPids; i++)
    if (!codeProc(xdrs, &h->pidExt[i], version)) return FALSE;
  if (version <= VN_VER_JRU_GPUS) return TRUE;
  if (!xdrInt_(xdrs, &h->ngpus) || !prepareArray(xdrs, &h->gpuUsage, &h->ngpus, WIRE_GPU_USAGE))
    return FALSE;
  for (int i = 0; i < h->ngpus; i++) {
    gpuUsage *g = &h->gpuUsage[i];
    if (!codeInts(xdrs, {&g->gpuid, &g->gut, &g->gmaccess})) return FALSE;
  }
  return TRUE;
}

// Decoding is handed to xdrReadGpu_, while the encoding is spelled out below. The two must agree
// on field order and version limits, or the rows that follow are read from the wrong offset.
bool_t codeGpu(XDR *xdrs, gpuAttr *g, unsigned version) {
  if (xdrs->x_op == XDR_DECODE)
    return xdrDecodeWith_(xdrs, [g, version](auto &in) { return xdrReadGpu_(in, *g, version); });
  if (!codeInts(xdrs, {&g->id, &g->gTotalMem, &g->gFreeMem, &g->gTemp}) ||
      !xdrFloat_(xdrs, &g->gUt) || !xdrFloat_(xdrs, &g->gMut) ||
      !xdr_stringBuf_(xdrs, g->gModel, sizeof g->gModel))
    return FALSE;
  if (version > VN_VER_GPU_UUID) {
    if (!xdr_stringBuf_(xdrs, g->uuid, 41) || !xdrInt_(xdrs, &g->nmigs)) return FALSE;
    // Bounds the loop over migs. The count is already in the stream by now, so a refusal leaves a
    // partly written message that the caller must drop.
    if (g->nmigs < 0 || g->nmigs > VN_MAX_MIGS) return FALSE;
    for (int i = 0; i < g->nmigs; i++) {
      migData *m = &g->migs[i];
      if (!xdr_stringBuf_(xdrs, m->mig_spec, 9) || !xdr_stringBuf_(xdrs, m->mig_uuid, 41) ||
          !codeInts(xdrs, {&m->mig_maxmem, &m->mig_freemem}))
        return FALSE;
    }
  }
  return version <= VN_VER_GPU_POWER || xdrInt_(xdrs, &g->power);
}

// Network interfaces and disks share one form: count, then device name, in and out.
struct ioInfo {
  // The members are references into a nicInfo or diskIOInfo, so changes made here land in the
  // caller's record, even when the ioInfo itself is passed by value.
  int &count;
  char **&device;
  float *&in;
  float *&out;
};

// A host reply's rows keep these arrays and names as decoder pieces, other records as
// allocations of their own; hostPieceFree_ releases either.
void releaseIoNames(ioInfo r) {
  if (r.device)
    for (int i = 0; i < r.count; i++) {
      // Relies on count still describing the old device array, so this has to run before a decode
      // replaces the count.
      hostPieceFree_(r.device[i]);
      r.device[i] = nullptr;
    }
}

// When realloc fails the old block is untouched and still belongs to the record, so the pointer is
// replaced only on success. Elements beyond the old size are uninitialised.
template <class T> bool growTo(T *&array, int n) {
  T *p = static_cast<T *>(realloc(array, sizeof(T) * size_t(n)));
  if (!p) return false;
  array = p;
  return true;
}

// A null record may be encoded, as a count of zero, or released, as a no-op, but not decoded.
// Encode and decode prepare the count and arrays in the switch and then share the item loop at the
// end, which interleaves name, in and out for each device.
bool_t codeIoInfo(XDR *xdrs, ioInfo *r) {
  switch (xdrs->x_op) {
  case XDR_FREE:
    if (r) {
      releaseIoNames(*r);
      hostPieceFree_(r->device);
      hostPieceFree_(r->in);
      hostPieceFree_(r->out);
      r->device = nullptr;
      r->in = r->out = nullptr;
      r->count = 0;
    }
    return TRUE;
  case XDR_ENCODE: {
    if (!r) {
      // XDR widens a char to a four-byte word, so this zero reads back as the int count of 0.
      char none = 0;
      return xdrChar_(xdrs, &none);
    }
    if (r->count < 0 || (r->count > 0 && (!r->device || !r->in || !r->out))) return FALSE;
    if (!xdrInt_(xdrs, &r->count)) return FALSE;
    break;
  }
  case XDR_DECODE: {
    if (!r) return FALSE;
    releaseIoNames(*r);
    // Pieces cannot grow: a record holding them starts from none.
    for (void *a :
         {static_cast<void *>(r->device), static_cast<void *>(r->in), static_cast<void *>(r->out)})
      if (hostPieceHolds_(a)) {
        hostPieceFree_(r->device);
        hostPieceFree_(r->in);
        hostPieceFree_(r->out);
        r->device = nullptr;
        r->in = r->out = nullptr;
        break;
      }
    // The count stays 0 until all three arrays have room, so a failure in between leaves a record
    // that claims no devices.
    r->count = 0;
    int n;
    if (!xdrInt_(xdrs, &n) || !xdrFits_(xdrs, n, XDR_WIRE_IO_ITEM)) return FALSE;
    if (n > 0) {
      if (!growTo(r->device, n) || !growTo(r->in, n) || !growTo(r->out, n)) return FALSE;
      // realloc leaves new slots undefined. If the second of three names fails to decode, the
      // count is already 3 and a later release visits all three slots, so the unread ones must be
      // null.
      memset(r->device, 0, sizeof(char *) * size_t(n));
    }
    r->count = n;
    break;
  }
  }
  for (int i = 0; i < r->count; i++)
    if (!xdr_var_string(xdrs, &r->device[i]) || !xdrFloat_(xdrs, &r->in[i]) ||
        !xdrFloat_(xdrs, &r->out[i]))
      return FALSE;
  return TRUE;
}

// Codes the node's five ints, then its GPU ids, then a thread count for each core. The limit on
// threads is passed by pointer so that all nodes of one record draw on the same allowance.
bool_t codeNumaNode(XDR *xdrs, numaStruct *node, long *threadsLeft) {
  if (!codeInts(xdrs,
                {&node->nGpus, &node->maxMemmb, &node->nCores, &node->totalPUs, &node->usedMemmb}))
    return FALSE;
  if (!prepareArray(xdrs, &node->gpuid, &node->nGpus, WIRE_INT)) return FALSE;
  for (int i = 0; i < node->nGpus; i++)
    if (!xdrInt_(xdrs, &node->gpuid[i])) return FALSE;
  if (!prepareArray(xdrs, &node->cores, &node->nCores, WIRE_INT)) return FALSE;
  for (int i = 0; i < node->nCores; i++) {
    coreStruct *core = &node->cores[i];
    if (!xdrInt_(xdrs, &core->nThreads)) return FALSE;
    // Only the number of threads travels. A decode makes zeroed id arrays of that size, and the
    // encoder sends no ids.
    if (xdrs->x_op != XDR_DECODE || core->nThreads == 0) continue;
    // The thread count has no matching bytes in the message, so the message size cannot limit it;
    // this allowance does. With 10 left, a core of 8 passes and leaves 2, and a following core of
    // 4 is refused.
    if (core->nThreads < 0 || core->nThreads > *threadsLeft) return FALSE;
    *threadsLeft -= core->nThreads;
    core->logical_id = static_cast<int *>(calloc(core->nThreads, sizeof(int)));
    core->os_id = static_cast<int *>(calloc(core->nThreads, sizeof(int)));
    if (!core->logical_id || !core->os_id) return FALSE;
  }
  return TRUE;
}

// Wire numbers 0 to 71 and the local error each stands for.
constexpr int wireErrno[] = {
    0,           EPERM,           ENOENT,          ESRCH,        EINTR,        EIO,
    ENXIO,       E2BIG,           ENOEXEC,         EBADF,        ECHILD,       EAGAIN,
    ENOMEM,      EACCES,          EFAULT,          ENOTBLK,      EBUSY,        EEXIST,
    EXDEV,       ENODEV,          ENOTDIR,         EISDIR,       EINVAL,       ENFILE,
    EMFILE,      ENOTTY,          ETXTBSY,         EFBIG,        ENOSPC,       ESPIPE,
    EROFS,       EMLINK,          EPIPE,           EDOM,         ERANGE,       EAGAIN,
    EINPROGRESS, EALREADY,        ENOTSOCK,        EDESTADDRREQ, EMSGSIZE,     EPROTOTYPE,
    ENOPROTOOPT, EPROTONOSUPPORT, ESOCKTNOSUPPORT, EOPNOTSUPP,   EPFNOSUPPORT, EAFNOSUPPORT,
    EADDRINUSE,  EADDRNOTAVAIL,   ENETDOWN,        ENETUNREACH,  ENETRESET,    ECONNABORTED,
    ECONNRESET,  ENOBUFS,         EISCONN,         ENOTCONN,     ESHUTDOWN,    ETOOMANYREFS,
    ETIMEDOUT,   ECONNREFUSED,    ELOOP,           ENAMETOOLONG, EHOSTDOWN,    EHOSTUNREACH,
    ENOTEMPTY,   ESTALE,          EREMOTE,         EDEADLK,      ENOLCK,       ENOSYS,
};
// The table index is the wire number, so entries may not be moved or inserted in the middle. The
// assertion below notices a changed length but not a changed order.
constexpr int WIRE_ERRNO_MAX = 71;
static_assert(sizeof wireErrno / sizeof wireErrno[0] == WIRE_ERRNO_MAX + 1);

} // namespace

xdrMemOpsTable_ xdrMemOps_;

// A memory stream takes one of two operation tables, by the alignment of its buffer.
void xdrMemOpsLoad_() {
  // Finds the addresses of the two operation tables by opening a throwaway stream on an aligned
  // and on an odd address. The static initialiser runs once, and later calls copy the same result
  // again.
  static const xdrMemOpsTable_ ops = [] {
    alignas(8) static char bytes[8];
    XDR aligned, unaligned;
    xdrmem_create(&aligned, bytes, 4, XDR_DECODE);
    xdrmem_create(&unaligned, bytes + 1, 4, XDR_DECODE);
    return xdrMemOpsTable_{aligned.x_ops, unaligned.x_ops};
  }();
  xdrMemOps_ = ops;
}

// Filled while the library loads, so that threads later only read it; the shared build,
// which opens libtirpc at its first call, fills it then, before any stream exists
// (lib.xdrdl.cpp), so that loading the library does not open libtirpc.
[[gnu::weak]] extern const bool vnXdrOpenedLate_;
// The address of a weak symbol is null unless something linked in defines it. If it is defined the
// load is skipped here; otherwise the comma expression runs the load and yields true.
[[maybe_unused]] static const bool memOpsLoaded = &vnXdrOpenedLate_ || (xdrMemOpsLoad_(), true);

// The sign is tested first, then whether that many items of at least the given size can still be
// in the message: 5 items of 12 bytes need 60.
bool_t xdrCount_(XDR *xdrs, int *n, u_int each) {
  if (!xdrInt_(xdrs, n)) return FALSE;
  return *n >= 0 && xdrFits_(xdrs, *n, each);
}

bool_t xdrStrPut_(XDR *xdrs, const char *s, size_t n) {
  // Lengths are padded to a multiple of four. UINT_MAX - 3 is the largest u_int that is such a
  // multiple, and rounding up anything above it would wrap to 0.
  if (n > UINT_MAX - 3) return FALSE;
  u_int len = n;
  return xdrUInt_(xdrs, &len) && xdr_opaque(xdrs, const_cast<char *>(s), len);
}

// A decode overwrites the pointer without freeing what it held, so the caller must release an old
// string first. On success the caller owns a malloc'ed, terminated copy; on failure the pointer is
// null.
bool_t xdrStrCopy_(XDR *xdrs, char **sp, u_int bound) {
  switch (xdrs->x_op) {
  case XDR_FREE:
    free(*sp);
    *sp = nullptr;
    return TRUE;
  case XDR_ENCODE:
    return xdrStrEncode_(xdrs, *sp, bound);
  case XDR_DECODE: {
    *sp = nullptr;
    u_int len;
    // The cap keeps the rounding below from wrapping: even UINT_MAX - 4 plus 3 still fits in a
    // u_int. A length of 5 is rounded to 8, the bytes with their padding.
    if (!xdrStrLen_(xdrs, std::min(bound, UINT_MAX - 4), &len)) return FALSE;
    char *s = static_cast<char *>(malloc(size_t(len) + 1));
    if (!s) return FALSE;
    // A memory stream holds the bytes and their padding (xdrStrLen_ checked): copied in
    // line, as xdr_opaque would copy them.
    if (const unsigned char *p = xdrTake_(xdrs, (len + 3) & ~3u)) {
      memcpy(s, p, len);
    } else if (!xdr_opaque(xdrs, s, len)) {
      free(s);
      return FALSE;
    }
    // The terminator is not part of the wire form, which is why the allocation is one byte longer
    // than the length.
    s[len] = '\0';
    *sp = s;
    return TRUE;
  }
  }
  return FALSE;
}

// A null string is sent as an empty one, so the receiver cannot tell them apart. The bound counts
// characters without the terminator.
bool_t xdrStrEncode_(XDR *xdrs, const char *s, u_int bound) {
  if (!s) s = "";
  size_t n = strlen(s);
  return n <= bound && xdrStrPut_(xdrs, s, n);
}

bool_t xdrStrInto_(XDR *xdrs, std::string &out, u_int bound) {
  u_int len;
  if (!xdrStrLen_(xdrs, bound, &len)) return FALSE;
  // The string is resized before its bytes arrive, so after a failed read its content is not
  // meaningful.
  out.resize(len);
  return len == 0 || xdr_opaque(xdrs, out.data(), len);
}

void freeStrings_(char **list, int n) {
  if (!list) return;
  for (int i = 0; i < n; i++) free(list[i]);
  free(list);
}

namespace {

template <class T> bool_t getWords(XDR *xdrs, T *out, u_int count) {
  static_assert(sizeof(T) == 4);
  if (count == 0) return TRUE;
  // Keeps count * 4 from overflowing. When the size is too large, or the stream has no contiguous
  // buffer of that size, the loop at the end reads word by word.
  if (count <= UINT_MAX / 4) {
    // What the stream's buffer holds (a memory stream's was tried in line already).
    if (const auto *p = reinterpret_cast<const unsigned char *>(XDR_INLINE(xdrs, count * 4))) {
      for (u_int i = 0; i < count; i++, p += 4) {
        const uint32_t w = xdrWord_(p);
        // Copies the bits unchanged, so the same line serves ints and floats; an assignment would
        // convert the number for a float.
        memcpy(&out[i], &w, 4);
      }
      return TRUE;
    }
  }
  for (u_int i = 0; i < count; i++) {
    if constexpr (std::is_same_v<T, float>) {
      if (!xdrFloat_(xdrs, &out[i])) return FALSE;
    } else {
      if (!xdrInt_(xdrs, &out[i])) return FALSE;
    }
  }
  return TRUE;
}

} // namespace

bool_t xdrGetWords_(XDR *xdrs, void *out, u_int count, bool floats) {
  return floats ? getWords(xdrs, static_cast<float *>(out), count)
                : getWords(xdrs, static_cast<int *>(out), count);
}

bool_t xdrStringBufAny_(XDR *xdrs, char *buf, u_int size) {
  if (!buf || size == 0) return FALSE;
  switch (xdrs->x_op) {
  case XDR_ENCODE: {
    size_t n = strnlen(buf, size);
    // If no terminator is found within size, strnlen returns size and the encode is refused. A
    // 41-byte buffer therefore carries at most 40 characters.
    return n < size && xdrStrPut_(xdrs, buf, n);
  }
  case XDR_DECODE: {
    // Emptied before the length is read, so a failed decode leaves an empty string and not the
    // previous content.
    buf[0] = '\0';
    u_int n;
    if (!xdrStrLen_(xdrs, size - 1, &n)) return FALSE;
    // The bytes and their padding straight from the buffer when it holds them.
    if (const char *p =
            n ? reinterpret_cast<const char *>(XDR_INLINE(xdrs, (n + 3) & ~3u)) : nullptr) {
      memcpy(buf, p, n);
      buf[n] = '\0';
      return TRUE;
    }
    if (!xdr_opaque(xdrs, buf, n)) {
      buf[0] = '\0';
      return FALSE;
    }
    buf[n] = '\0';
    return TRUE;
  }
  case XDR_FREE:
    break;
  }
  return TRUE;
}

// Decodes into the caller's buffer if there is one, else into a new zeroed buffer of size bytes.
// That buffer stays in *sp even when the read then fails, and a free pass does not release it.
bool_t xdr_stringPtr_(XDR *xdrs, char **sp, u_int size) {
  if (!sp) return FALSE;
  switch (xdrs->x_op) {
  case XDR_ENCODE:
    return xdr_stringBuf_(xdrs, *sp ? *sp : const_cast<char *>(""), *sp ? size : 1);
  case XDR_DECODE:
    if (!*sp) {
      if (size == 0 || size > VN_MAX_MSG_BODY) return FALSE;
      *sp = static_cast<char *>(calloc(size, 1));
      if (!*sp) return FALSE;
    }
    return xdr_stringBuf_(xdrs, *sp, size);
  case XDR_FREE:
    break;
  }
  return TRUE;
}

bool_t xdr_time_t(XDR *xdrs, time_t *t) {
  u_int v = 0;
  switch (xdrs->x_op) {
  case XDR_ENCODE:
    // The wire form is an unsigned 32-bit word, so times from 0 to 4294967295 can be sent and
    // others are refused, not truncated.
    if (*t < 0 || *t > time_t(UINT32_MAX)) return FALSE;
    v = u_int(*t);
    return xdrUInt_(xdrs, &v);
  case XDR_DECODE:
    if (!xdrUInt_(xdrs, &v)) return FALSE;
    *t = v;
    return TRUE;
  case XDR_FREE:
    break;
  }
  return TRUE;
}

bool_t xdr_VNlong(XDR *xdrs, int64_t *v) {
  u_int hi = 0, lo = 0;
  if (xdrs->x_op == XDR_ENCODE) {
    // High word first: 4294967298 goes out as 1 and then 2. Going through uint64_t makes negative
    // values shift as plain bits, so -1 becomes two words of all ones and comes back as -1.
    hi = u_int(uint64_t(*v) >> 32);
    lo = u_int(uint64_t(*v));
  }
  if (!xdrUInt_(xdrs, &hi) || !xdrUInt_(xdrs, &lo)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) *v = int64_t(uint64_t(hi) << 32 | lo);
  return TRUE;
}

bool_t my_xdr_float(XDR *xdrs, float *f) {
  return xdrFloat_(xdrs, f);
}

bool_t xdr_var_string(XDR *xdrs, char **sp) {
  switch (xdrs->x_op) {
  case XDR_ENCODE: {
    const char *s = sp && *sp ? *sp : "";
    return xdrStrPut_(xdrs, s, strlen(s));
  }
  case XDR_DECODE:
    if (!sp) return FALSE;
    // Sets no limit of its own, so what bounds the string is the check of its length against the
    // message in xdrStrLen_.
    return xdrStrCopy_(xdrs, sp, UINT_MAX);
  case XDR_FREE:
    if (sp) {
      free(*sp);
      *sp = nullptr;
    }
    break;
  }
  return TRUE;
}

bool_t xdr_array_string(XDR *xdrs, char **array, int maxLen, int count) {
  if (count < 0 || maxLen < 0 || (count > 0 && !array)) return FALSE;
  // The caller's limit is capped at 4096 characters in both directions, so a larger maxLen does
  // not let longer strings through.
  u_int limit = u_int(maxLen > 4096 ? 4096 : maxLen);
  for (int i = 0; i < count; i++) {
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
      const char *s = array[i] ? array[i] : "";
      size_t n = strlen(s);
      if (n > limit || !xdrStrPut_(xdrs, s, n)) return FALSE;
      break;
    }
    case XDR_DECODE:
      if (!xdrStrCopy_(xdrs, &array[i], limit)) {
        // Entry i was left null by the failed copy. Freeing the ones before it means a failed
        // decode hands the caller no strings to release; later entries have not been touched.
        for (int j = 0; j < i; j++) {
          free(array[j]);
          array[j] = nullptr;
        }
        return FALSE;
      }
      break;
    case XDR_FREE:
      free(array[i]);
      array[i] = nullptr;
      break;
    }
  }
  return TRUE;
}

bool_t xdr_stringLen(XDR *xdrs, stringLen *str, VNHeader *) {
  // The length is the size of the local buffer and does not travel, so it must be set before a
  // decode as well as before an encode.
  if (str->len <= 0) return FALSE;
  return xdr_stringBuf_(xdrs, str->name, u_int(str->len));
}

bool_t xdr_lenData(XDR *xdrs, lenData *ld) {
  switch (xdrs->x_op) {
  case XDR_ENCODE:
    if (ld->len < 0 || (ld->len > 0 && !ld->data) || !xdrInt_(xdrs, &ld->len)) return FALSE;
    // The length goes out twice, once as the int and once in front of the block: 3 bytes of data
    // take 4 + 4 + 4 with padding. A length of 0 sends the int alone, and the decoder stops there
    // too.
    return ld->len == 0 || xdrStrPut_(xdrs, ld->data, size_t(ld->len));
  case XDR_DECODE: {
    if (!xdrInt_(xdrs, &ld->len)) return FALSE;
    ld->data = nullptr;
    if (ld->len == 0) return TRUE;
    u_int n;
    // The block repeats the length; one that disagrees, or that the message cannot hold,
    // is refused before anything is allocated.
    if (ld->len < 0 || !xdrStrLen_(xdrs, UINT_MAX, &n) || n != u_int(ld->len)) return FALSE;
    ld->data = static_cast<char *>(malloc(n));
    if (!ld->data) return FALSE;
    if (!xdr_opaque(xdrs, ld->data, n)) {
      free(ld->data);
      ld->data = nullptr;
      return FALSE;
    }
    return TRUE;
  }
  case XDR_FREE:
    free(ld->data);
    ld->data = nullptr;
    break;
  }
  return TRUE;
}

bool_t xdr_vnLimit(XDR *xdrs, vnLimit *lim, VNHeader *) {
  return xdrUInt_(xdrs, &lim->rlim_curl) && xdrUInt_(xdrs, &lim->rlim_curh) &&
         xdrUInt_(xdrs, &lim->rlim_maxl) && xdrUInt_(xdrs, &lim->rlim_maxh);
}

namespace {
// An address or port as an opaque block of its stored (network order) bytes.
bool_t codeStoredBytes(XDR *xdrs, void *where, u_int size) {
  char *bytes = static_cast<char *>(where);
  switch (xdrs->x_op) {
  case XDR_ENCODE:
    return xdrStrPut_(xdrs, bytes, size);
  case XDR_DECODE: {
    // A peer may send a block shorter than the field, in which case the remaining bytes stay zero.
    // A longer block is refused before it can overrun the field.
    memset(bytes, 0, size);
    u_int n;
    return xdrUInt_(xdrs, &n) && n <= size && xdr_opaque(xdrs, bytes, n);
  }
  case XDR_FREE:
    break;
  }
  return TRUE;
}
} // namespace

bool_t xdr_portno(XDR *xdrs, u_short *port) {
  return codeStoredBytes(xdrs, port, sizeof *port);
}

bool_t xdr_address(XDR *xdrs, in_addr_t *addr) {
  return codeStoredBytes(xdrs, addr, sizeof *addr);
}

bool_t xdr_debugReq(XDR *xdrs, debugReq *req, VNHeader *) {
  static char *hostArea; // every decode reuses it
  constexpr u_int HOST_LEN = 64;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op == XDR_DECODE) {
    if (!hostArea && !(hostArea = static_cast<char *>(calloc(HOST_LEN, 1)))) return FALSE;
    // The record only borrows this area: it must not be freed, and a caller that needs the name
    // past the next decode has to copy it.
    req->hostName = hostArea;
    hostArea[0] = '\0';
    req->logFileName[0] = '\0';
  }
  if (!codeInts(xdrs, {&req->opCode, &req->level, &req->logClass, &req->options})) return FALSE;
  char *host = req->hostName ? req->hostName : const_cast<char *>("");
  return xdr_stringBuf_(xdrs, host, req->hostName ? HOST_LEN : 1) &&
         xdr_stringBuf_(xdrs, req->logFileName, sizeof req->logFileName);
}

bool_t xdr_stat(XDR *xdrs, struct stat *st, VNHeader *) {
  // Each of the first seven travels as the low 32 bits; decoding widens it with its sign.
  auto low = [xdrs](auto &field) {
    // An inode of 0x100000005 is sent as 5, and a received word of all ones fills a 64-bit field
    // with ones. The file size avoids this by going through xdr_VNlong in full.
    int v = int(uint32_t(field));
    if (!xdrInt_(xdrs, &v)) return false;
    if (xdrs->x_op == XDR_DECODE)
      field = static_cast<std::remove_reference_t<decltype(field)>>(int64_t(v));
    return true;
  };
  if (xdrs->x_op == XDR_FREE) return TRUE;
  int64_t size = st->st_size;
  if (!low(st->st_dev) || !low(st->st_ino) || !low(st->st_mode) || !low(st->st_nlink) ||
      !low(st->st_uid) || !low(st->st_gid) || !low(st->st_rdev) || !xdr_VNlong(xdrs, &size) ||
      !low(st->st_atim.tv_sec) || !low(st->st_mtim.tv_sec) || !low(st->st_ctim.tv_sec))
    return FALSE;
  if (xdrs->x_op == XDR_DECODE) st->st_size = size;
  return TRUE;
}

bool_t xdr_vnRusage(XDR *xdrs, vnRusage *ru, VNHeader *) {
  if (xdrs->x_op == XDR_DECODE)
    return xdrDecodeWith_(xdrs, [ru](auto &in) { return xdrReadVnRusage_(in, *ru); });
  // The order of this list is the wire order and has to match what xdrReadVnRusage_ reads.
  double *fields[] = {&ru->ru_utime,  &ru->ru_stime,  &ru->ru_maxrss,  &ru->ru_ixrss,
                      &ru->ru_ismrss, &ru->ru_idrss,  &ru->ru_isrss,   &ru->ru_minflt,
                      &ru->ru_majflt, &ru->ru_nswap,  &ru->ru_inblock, &ru->ru_oublock,
                      &ru->ru_ioch,   &ru->ru_msgsnd, &ru->ru_msgrcv,  &ru->ru_nsignals,
                      &ru->ru_nvcsw,  &ru->ru_nivcsw, &ru->ru_exutime};
  static_assert(sizeof fields / sizeof fields[0] == 19);
  for (double *f : fields)
    if (!xdrDouble_(xdrs, f)) return FALSE;
  return TRUE;
}

bool_t xdr_pidInfo(XDR *xdrs, pidInfo *pi, VNHeader *) {
  return codeInts(xdrs, {&pi->pid, &pi->ppid, &pi->pgid, &pi->jobid});
}

bool_t xdr_boxgauge(XDR *xdrs, boxgauge *box, VNHeader *) {
  return xdr_var_string(xdrs, &box->id);
}

bool_t xdr_jRusage(XDR *xdrs, jRusage *jru, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    releaseJruArrays(jru);
    return TRUE;
  }
  unsigned version = xdrVersion_(hdr);
  if (xdrs->x_op == XDR_DECODE)
    return xdrDecodeWith_(xdrs,
                          [jru, version](auto &in) { return xdrReadJRusage_(in, *jru, version); });
  if (!codeInts(xdrs, {&jru->mem, &jru->swap, &jru->utime, &jru->stime, &jru->npids}) ||
      !codeFramedArray(xdrs, &jru->pidInfo, &jru->npids, hdr, xdr_pidInfo) ||
      !xdrInt_(xdrs, &jru->npgids) ||
      !codeFramedArray(xdrs, &jru->pgid, &jru->npgids, hdr, xdrIntElem))
    return FALSE;
  // Each version step only appends to the record, so an older peer gets a prefix of it that ends
  // where its own reader stops. New fields belong behind a further test at the end.
  if (version > VN_VER_JRU_THREADS) {
    if (!codeInts(xdrs, {&jru->nthreads, &jru->ncontainers}) ||
        !codeFramedArray(xdrs, &jru->containers, &jru->ncontainers, hdr, xdr_boxgauge) ||
        !codeInts(xdrs, {&jru->io, &jru->gmem}))
      return FALSE;
  }
  if (version <= VN_VER_JRU_HOSTS) return TRUE;
  if (!xdrInt_(xdrs, &jru->nHosts) ||
      !prepareArray(xdrs, &jru->pidHostExt, &jru->nHosts, WIRE_HOST))
    return FALSE;
  for (int i = 0; i < jru->nHosts; i++)
    if (!codeHost(xdrs, &jru->pidHostExt[i], version)) return FALSE;
  return TRUE;
}

namespace {

bool_t codeGpuInfo(XDR *xdrs, gpu_info *gpu, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    hostPieceFree_(gpu->gpus);
    gpu->gpus = nullptr;
    gpu->nGpus = 0;
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) {
    // Without GPUs on the wire the record keeps the array it holds.
    int n;
    if (!xdrInt_(xdrs, &n) || !xdrFits_(xdrs, n, XDR_WIRE_GPU)) return FALSE;
    if (n > 0) {
      // The old array goes and the count drops to 0 before the new allocation, so a failure leaves
      // an empty record and not a count without rows.
      hostPieceFree_(gpu->gpus);
      gpu->gpus = nullptr;
      gpu->nGpus = 0;
      if (!xdrAllocArray_(xdrs, &gpu->gpus, n, XDR_WIRE_GPU)) return FALSE;
    }
    gpu->nGpus = n;
  } else if (gpu->nGpus < 0 || (gpu->nGpus > 0 && !gpu->gpus) || !xdrInt_(xdrs, &gpu->nGpus)) {
    return FALSE;
  }
  if (!xdrFloat_(xdrs, &gpu->sharedUt) || !xdrFloat_(xdrs, &gpu->sharedMut)) return FALSE;
  unsigned version = xdrVersion_(hdr);
  for (int i = 0; i < gpu->nGpus; i++)
    if (!codeGpu(xdrs, &gpu->gpus[i], version)) return FALSE;
  return TRUE;
}

// The arrays of a CPU record go back the way they came (a host reply's rows keep theirs as
// decoder pieces); a decode replacing pieces starts from none, since a piece cannot grow.
void releaseCpuArrays(cpuInfo *cpu) {
  hostPieceFree_(cpu->id);
  hostPieceFree_(cpu->ut);
  cpu->id = nullptr;
  cpu->ut = nullptr;
  cpu->nCpus = 0;
}

bool_t codeCpuInfo(XDR *xdrs, cpuInfo *cpu) {
  switch (xdrs->x_op) {
  case XDR_FREE:
    if (cpu) releaseCpuArrays(cpu);
    return TRUE;
  case XDR_ENCODE:
    if (!cpu) {
      // A short also travels as a four-byte word, so a null record reads back as one with no CPUs.
      short none = 0;
      return xdrShort_(xdrs, &none);
    }
    if (cpu->nCpus < 0 || (cpu->nCpus > 0 && (!cpu->id || !cpu->ut)) ||
        !xdrShort_(xdrs, &cpu->nCpus))
      return FALSE;
    break;
  case XDR_DECODE: {
    short n;
    if (!cpu || !xdrShort_(xdrs, &n) || !xdrFits_(xdrs, n, XDR_WIRE_CPU)) return FALSE;
    // If either array is a decoder piece both are dropped, since growTo passes them to realloc,
    // which accepts only heap blocks or null.
    if (hostPieceHolds_(cpu->id) || hostPieceHolds_(cpu->ut)) releaseCpuArrays(cpu);
    if (n > 0 && (!growTo(cpu->id, n) || !growTo(cpu->ut, n))) return FALSE;
    cpu->nCpus = n;
    break;
  }
  }
  for (int i = 0; i < cpu->nCpus; i++)
    if (!xdrShort_(xdrs, &cpu->id[i]) || !xdrFloat_(xdrs, &cpu->ut[i])) return FALSE;
  return TRUE;
}

} // namespace

bool_t xdr_gpuInfo(XDR *xdrs, gpu_info *gpu, VNHeader *hdr) {
  return codeGpuInfo(xdrs, gpu, hdr);
}

bool_t xdr_cpuInfo(XDR *xdrs, cpuInfo *cpu, VNHeader *) {
  return codeCpuInfo(xdrs, cpu);
}

bool_t xdr_nicInfo(XDR *xdrs, nicInfo *nic, VNHeader *) {
  // Must come before the ioInfo is built, because its references cannot be bound to fields of a
  // null record.
  if (!nic) return codeIoInfo(xdrs, nullptr);
  ioInfo r{nic->nNics, nic->device, nic->in, nic->out};
  return codeIoInfo(xdrs, &r);
}

bool_t xdr_diskIOInfo(XDR *xdrs, diskIOInfo *disk, VNHeader *) {
  if (!disk) return codeIoInfo(xdrs, nullptr);
  ioInfo r{disk->nDisks, disk->device, disk->in, disk->out};
  return codeIoInfo(xdrs, &r);
}

bool_t xdr_numaInfoStatic(XDR *xdrs, numaInfo *numa, VNHeader *) {
  // A decode first frees what the record holds, so the caller must pass one that is zeroed or
  // validly filled, never uninitialised memory. For a free pass this call is the whole job.
  if (xdrs->x_op != XDR_ENCODE) freeNumaInfo(numa);
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (!xdrInt_(xdrs, &numa->nNumas) ||
      !prepareArray(xdrs, &numa->numas, &numa->nNumas, XDR_WIRE_NUMA_NODE))
    return FALSE;
  // One allowance for the whole record, counted down across its nodes.
  long threadsLeft = XDR_MAX_NUMA_THREADS;
  for (int i = 0; i < numa->nNumas; i++)
    if (!codeNumaNode(xdrs, &numa->numas[i], &threadsLeft)) return FALSE;
  return TRUE;
}

// Releases what a decoded record owns by running its own codec in free mode. The stream has length
// zero because that mode moves no bytes; the static byte just gives it a valid address.
bool_t xdr_vnfree(vnXdrCodec codec, void *data, VNHeader *hdr) {
  if (!codec || !data) return FALSE;
  static char byte;
  XDR xdrs;
  xdrmem_create(&xdrs, &byte, 0, XDR_FREE);
  VNHeader current{};
  // Codecs may take the version from the header, so a missing one is replaced by a local header,
  // which stays alive until the codec returns.
  if (!hdr) hdr = initVNHeader_(&current);
  return codec(&xdrs, data, hdr);
}

int getXdrStrlen(const char *s) {
  if (!s) return 4;
  // The length word plus the text rounded up to four: "hello" needs 4 + 8 = 12. A null string
  // counts as an empty one, 4 bytes.
  return 4 + int((strlen(s) + 3) / 4 * 4);
}

// The first match wins, so EAGAIN, listed at 11 and 35, is sent as 11. On Linux ECONNREFUSED is
// 111 and goes out as 61.
int errnoEncode_(int err) {
  if (err < 0) return err;
  for (int i = 0; i <= WIRE_ERRNO_MAX; i++)
    if (wireErrno[i] == err) return i;
  // An unlisted number up to 71 would be decoded as some other error if sent unchanged, so it
  // becomes 0. Larger ones pass as they are, and errnoDecode_ returns them unchanged.
  return err <= WIRE_ERRNO_MAX ? 0 : err;
}

int errnoDecode_(int wire) {
  if (wire < 0 || wire > WIRE_ERRNO_MAX) return wire;
  return wireErrno[wire];
}
