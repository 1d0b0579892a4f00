// libs.xdr.h: the codecs of the batch job records: submission, job queries and their
// reply heads, job records with their tasks, and the job control requests.
#pragma once

#include "lib.xdr.h"
#include "vnsched.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pwd.h>

// ---- reading through the toolkit's cursor (xdrMemIn_, xdrStreamIn_) ------------------

// A string in memory of its own, as xdr_var_string decodes it.
template <class In> bool xdrInStr_(In &in, char **sp) {
  *sp = nullptr;
  const char *s;
  u_int n;
  if (!in.str(UINT_MAX - 4, s, n)) return false;
  char *copy = static_cast<char *>(malloc(size_t(n) + 1));
  if (!copy) return false;
  memcpy(copy, s, n);
  copy[n] = '\0';
  *sp = copy;
  return true;
}

// A string of at most bound bytes in memory of its own, as xdrStrCopy_ decodes it.
template <class In> bool xdrInStrMax_(In &in, char **sp, u_int bound) {
  *sp = nullptr;
  const char *s;
  u_int n;
  if (!in.str(bound, s, n)) return false;
  char *copy = static_cast<char *>(malloc(size_t(n) + 1));
  if (!copy) return false;
  memcpy(copy, s, n);
  copy[n] = '\0';
  *sp = copy;
  return true;
}

// A cursor over bytes in memory that a decoder holds as a local of its own: one that no
// pointer reaches, so that its position stays in registers while the decoder stores the
// record's texts (a store through a char pointer might otherwise be one into a cursor that
// others see, and the position would be read back from memory after each). The same reads
// as xdrMemIn_.
class xdrSpanIn_ : public xdrBytesIn_ {
public:
  xdrSpanIn_(const unsigned char *p, size_t n) : xdrBytesIn_(p, p + n), from_(p) {}
  xdrSpanIn_(const xdrSpanIn_ &) = delete;
  xdrSpanIn_ &operator=(const xdrSpanIn_ &) = delete;

  // The bytes read so far.
  size_t used() const { return size_t(p_ - from_); }

private:
  const unsigned char *from_;
};

// Runs decode(reader) on an element framed as xdr_arrayElement frames it, as
// xdrDecodeElement_ does; a decoding memory stream's element through a cursor of this
// call's own with every read of the decode in line (a submission, whose two dozen texts
// would each have the cursor's position read back from memory otherwise). The stream goes
// on where the writer's element ended, or where a failed decode stopped.
template <class F> [[gnu::flatten]] bool xdrSpanElement_(XDR *xdrs, F &decode) {
  const unsigned char *at = xdrTake_(xdrs, 4);
  if (!at) return false;
  const uint32_t size = xdrWord_(at);
  if (size < 4 || size % 4 != 0 || size - 4 > xdrs->x_handy) return false;
  auto *from = static_cast<const unsigned char *>(static_cast<void *>(xdrs->x_private));
  xdrSpanIn_ in(from, size - 4);
  const bool ok = decode(in);
  const u_int to = ok ? size - 4 : u_int(in.used());
  xdrs->x_private = reinterpret_cast<char *>(const_cast<unsigned char *>(from + to));
  xdrs->x_handy -= to;
  return ok;
}
template <class F> bool_t xdrDecodeElementInLine_(XDR *xdrs, F &&decode) {
  if (xdrMemDecoding_(xdrs)) return xdrSpanElement_(xdrs, decode) ? TRUE : FALSE;
  return xdrDecodeElement_(xdrs, decode);
}

// Consecutive words into fields of any of the word types (time_t as xdr_time_t reads it);
// none is set when the words are not all there.
template <class In, class... T> bool xdrInWords_(In &in, T &...fields) {
  const unsigned char *p = in.take(sizeof...(T) * 4);
  if (!p) return false;
  ((xdrFromWord_(fields, xdrWord_(p)), p += 4), ...);
  return true;
}

// A string into a buffer of size bytes, as xdr_stringBuf_ decodes it: false for no buffer.
template <class In> [[gnu::always_inline]] inline bool xdrInBuf_(In &in, char *buf, u_int size) {
  if (!buf || size == 0) return false;
  const char *s;
  u_int n;
  if (!in.str(size - 1, s, n)) {
    buf[0] = '\0';
    return false;
  }
  vnCopyBytes_(buf, s, n);
  buf[n] = '\0';
  return true;
}

// ---- a decoded record's arena ---------------------------------------------------------
//
// The scheduler's job record is decoded by the thousand per query: its strings and small
// records (host names, tasks, resource assignments, the submission's strings) come from a
// few blocks of the record's own, released at once with it. A field the arena holds is never
// freed alone; one that a caller put in its place is (xdrArenaRelease_ tells them apart).

// A block of the arena: its header, then size bytes of which the first used are taken.
struct alignas(std::max_align_t) vnRecordArena {
  vnRecordArena *next;
  size_t size;
  size_t used;
};

// A new block for n bytes (a multiple of 8), taken whole; null without memory.
void *xdrArenaGrow_(vnRecordArena **arena, size_t n);
// n bytes aligned for any of the records, from *arena (made at the first call); null
// without memory.
[[gnu::always_inline]] inline void *xdrArenaAlloc_(vnRecordArena **arena, size_t n) {
  n = (n + 7) & ~size_t(7);
  vnRecordArena *head = *arena;
  if (!head || head->size - head->used < n) return xdrArenaGrow_(arena, n);
  void *p = reinterpret_cast<unsigned char *>(head + 1) + head->used;
  head->used += n;
  return p;
}
// Takes from an arena as xdrArenaAlloc_ does (the same bytes, in the same blocks) through a
// cursor that a decoder holds as a local of its own: no pointer reaches it, so its position
// and end stay in registers while the record's texts are stored (the head block's count
// would be read back from memory after each). The head block learns what was taken at
// arena() and when the cursor goes; nothing else takes from the arena in between.
class xdrArenaCursor_ {
public:
  explicit xdrArenaCursor_(vnRecordArena **arena) : arena_(arena) { load(); }
  ~xdrArenaCursor_() { sync(); }
  xdrArenaCursor_(const xdrArenaCursor_ &) = delete;
  xdrArenaCursor_ &operator=(const xdrArenaCursor_ &) = delete;

  // n bytes aligned for any of the records; null without memory.
  [[gnu::always_inline]] void *alloc(size_t n) {
    n = (n + 7) & ~size_t(7);
    if (size_t(end_ - at_) < n) return grow(n);
    unsigned char *p = at_;
    at_ += n;
    return p;
  }
  // The arena, its head block's count up to date: for a release, which asks what it holds.
  vnRecordArena *arena() {
    sync();
    return *arena_;
  }

private:
  void sync() {
    if (head_) head_->used = size_t(at_ - reinterpret_cast<unsigned char *>(head_ + 1));
  }
  void load() {
    head_ = *arena_;
    at_ = end_ = nullptr;
    if (!head_) return;
    auto *bytes = reinterpret_cast<unsigned char *>(head_ + 1);
    at_ = bytes + head_->used;
    end_ = bytes + head_->size;
  }
  void *grow(size_t n) {
    sync();
    void *p = xdrArenaGrow_(arena_, n);
    load();
    return p;
  }
  vnRecordArena **arena_;
  vnRecordArena *head_;
  unsigned char *at_;
  unsigned char *end_;
};
// Whether p lies in one of the arena's blocks; false for no arena.
inline bool xdrArenaHolds_(const vnRecordArena *arena, const void *p) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  for (const vnRecordArena *b = arena; b; b = b->next)
    if (at - reinterpret_cast<uintptr_t>(b + 1) < b->used) return true;
  return false;
}
// Releases every block and leaves *arena null.
void xdrArenaFree_(vnRecordArena **arena);
// Frees p unless the arena holds it. In line: a record's release asks it of some fifty
// fields, nearly all of them in the head block.
[[gnu::always_inline]] inline void xdrArenaRelease_(const vnRecordArena *arena, void *p) {
  if (!p) return;
  if (arena &&
      reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(arena + 1) < arena->used)
    return;
  if (!xdrArenaHolds_(arena, p)) free(p);
}

// Releases the fields of one record as xdrArenaRelease_ does, each left null: the head
// block's bounds are read once, so that a field the head block holds (nearly all of them)
// costs one compare, and a null one a second; one in another block or a caller's own goes
// out of line.
// The bounds stay valid while it releases: nothing it frees is in the arena.
class xdrArenaReleaser_ {
public:
  explicit xdrArenaReleaser_(const vnRecordArena *arena)
      : arena_(arena), base_(arena ? reinterpret_cast<uintptr_t>(arena + 1) : 0),
        used_(arena ? arena->used : 0) {}
  template <class... T> [[gnu::always_inline]] void operator()(T *&...fields) const {
    (one(fields), ...);
  }

private:
  template <class T> [[gnu::always_inline]] void one(T *&field) const {
    // A null field lies below the head block too: told apart only once outside it.
    if (reinterpret_cast<uintptr_t>(field) - base_ >= used_) [[unlikely]]
      if (field) elsewhere(arena_, field);
    field = nullptr;
  }
  [[gnu::noinline]] static void elsewhere(const vnRecordArena *arena, void *p) {
    xdrArenaRelease_(arena, p);
  }
  const vnRecordArena *arena_;
  uintptr_t base_;
  size_t used_;
};

// The text readers below leave the field null only when they fail: a field set on success
// is stored once.

// The text of at most bound bytes, copied into the arena (not null).
template <class In>
[[gnu::always_inline]] inline bool xdrInArenaText_(In &in, char **sp, u_int bound,
                                                   vnRecordArena **arena) {
  const char *s;
  u_int n;
  if (!in.str(bound, s, n)) {
    *sp = nullptr;
    return false;
  }
  char *copy = static_cast<char *>(xdrArenaAlloc_(arena, size_t(n) + 1));
  if (!copy) {
    *sp = nullptr;
    return false;
  }
  vnCopyBytes_(copy, s, n);
  copy[n] = '\0';
  *sp = copy;
  return true;
}

// A string of at most bound bytes as xdrInStrMax_ reads it, from the arena.
template <class In> bool xdrInStrMax_(In &in, char **sp, u_int bound, vnRecordArena **arena) {
  return xdrInArenaText_(in, sp, bound, arena);
}

// A string as xdrInStr_ reads it, from the arena when there is one (arena not null). In
// line: a job record reads some thirty.
template <class In>
[[gnu::always_inline]] inline bool xdrInStr_(In &in, char **sp, vnRecordArena **arena) {
  if (!arena) return xdrInStr_(in, sp);
  return xdrInArenaText_(in, sp, UINT_MAX - 4, arena);
}

// A string as xdrInStr_ reads it, from the arena through the decoder's cursor.
template <class In>
[[gnu::always_inline]] inline bool xdrInStr_(In &in, char **sp, xdrArenaCursor_ *arena) {
  const char *s;
  u_int n;
  if (!in.str(UINT_MAX - 4, s, n)) {
    *sp = nullptr;
    return false;
  }
  char *copy = static_cast<char *>(arena->alloc(size_t(n) + 1));
  if (!copy) {
    *sp = nullptr;
    return false;
  }
  vnCopyBytes_(copy, s, n);
  copy[n] = '\0';
  *sp = copy;
  return true;
}

// Room from the arena for the texts of one element read through its own cursor, taken at
// once for the whole element: each text of n bytes takes n + 1 of it, never more than the 4 +
// n rounded up its wire form takes, so the element's bytes bound them all and no text checks
// for room. Texts are taken unaligned, one after the other; finish() gives the block back
// what was not taken. Nothing else may take from the arena between reserve and finish (the
// room lies at the end of its block).
class xdrTextRoom_ {
public:
  xdrTextRoom_() = default;
  xdrTextRoom_(const xdrTextRoom_ &) = delete;
  xdrTextRoom_ &operator=(const xdrTextRoom_ &) = delete;

  // Room for the texts of bytes wire bytes; false without memory.
  [[gnu::always_inline]] bool reserve(vnRecordArena **arena, size_t bytes) {
    auto *p = static_cast<char *>(xdrArenaAlloc_(arena, bytes));
    if (!p) return false;
    // The room is the head block's end, or a block of its own right behind the head.
    block_ = *arena;
    const auto at = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(block_ + 1);
    if (at >= block_->size) block_ = block_->next;
    at_ = p;
    return true;
  }
  // n bytes of the room.
  [[gnu::always_inline]] char *take(size_t n) {
    char *p = at_;
    at_ += n;
    return p;
  }
  // What was not taken goes back to the block.
  [[gnu::always_inline]] void finish() {
    const size_t used = size_t(at_ - reinterpret_cast<char *>(block_ + 1));
    block_->used = (used + 7) & ~size_t(7);
  }

private:
  vnRecordArena *block_ = nullptr;
  char *at_ = nullptr;
};

// A string as xdrInStr_ reads it, into the element's room.
template <class In>
[[gnu::always_inline]] inline bool xdrInStr_(In &in, char **sp, xdrTextRoom_ &room,
                                             u_int bound = UINT_MAX - 4) {
  const char *s;
  u_int n;
  if (!in.str(bound, s, n)) {
    *sp = nullptr;
    return false;
  }
  char *copy = room.take(size_t(n) + 1);
  vnCopyBytes_(copy, s, n);
  copy[n] = '\0';
  *sp = copy;
  return true;
}
// A string of at most bound bytes as xdrInStrMax_ reads it, into the element's room.
template <class In> bool xdrInStrMax_(In &in, char **sp, u_int bound, xdrTextRoom_ &room) {
  return xdrInStr_(in, sp, room, bound);
}

// ---- the usage records through the cursor -------------------------------------------
//
// A job record carries three job usages and a general usage per task: read in place with the
// fields around them rather than through the stream between cursor segments.

// The fewest wire bytes of their items: a framed process (size word and four ints), a framed
// group id, a framed container (size word and an empty name), a host (empty name and its
// process count), a process (ten ints and an empty command; with its two times) and a GPU.
inline constexpr u_int XDR_WIRE_FRAMED_PIDINFO = 20;
inline constexpr u_int XDR_WIRE_FRAMED_INT = 8;
inline constexpr u_int XDR_WIRE_FRAMED_BOX = 8;
inline constexpr u_int XDR_WIRE_USAGE_HOST = 8;
inline constexpr u_int XDR_WIRE_PROC = 44;
inline constexpr u_int XDR_WIRE_PROC_TIMES = 52;
inline constexpr u_int XDR_WIRE_GPU_USAGE = 12;
// A job usage with no process, group, container or host, as a peer above the host lists'
// version sends it: eleven words.
inline constexpr u_int XDR_WIRE_BARE_JRUSAGE = 44;

// The size word of a framed element, which counts itself: body is the element's bytes after
// it. False when it is not a whole number of words or runs past what is left.
template <class In> bool xdrInFrame_(In &in, u_int &body) {
  uint32_t size;
  if (!in.word(size) || size < 4 || size % 4 != 0 || size - 4 > in.left()) return false;
  body = size - 4;
  return true;
}

// Skips n bytes (a multiple of 4), a stream's in small steps so that a peer's size word
// reserves nothing.
template <class In> bool xdrInSkip_(In &in, uint64_t n) {
  while (n > 0) {
    const size_t step = size_t(std::min<uint64_t>(n, 1024));
    if (!in.take(step)) return false;
    n -= step;
  }
  return true;
}

// The end of a framed element whose fields took used of its body bytes: what the writer put
// after them is skipped; fields that took more than the body read the next element.
template <class In> bool xdrInFrameEnd_(In &in, u_int body, uint64_t used) {
  return used <= body && xdrInSkip_(in, body - used);
}

// The 19 doubles of a general usage, as xdr_vnRusage decodes them.
template <class In> bool xdrReadVnRusage_(In &in, vnRusage &ru) {
  static_assert(sizeof(vnRusage) == 19 * sizeof(double) && offsetof(vnRusage, ru_exutime) == 144);
  const unsigned char *p = in.take(sizeof(vnRusage));
  if (!p) return false;
  auto *out = reinterpret_cast<unsigned char *>(&ru);
#pragma GCC unroll 19
  for (size_t i = 0; i < sizeof(vnRusage); i += 8) {
    uint64_t w;
    memcpy(&w, p + i, 8);
    w = __builtin_bswap64(w);
    memcpy(out + i, &w, 8);
  }
  return true;
}

// A counted array whose elements are each framed, read by element(in, item, body) which
// gives the bytes the item's fields took, or -1. On a failure the array is released (with
// release on every element reached) and the count becomes 0, as the stream decode does.
template <class T, class In, class E>
bool xdrReadFramedArray_(In &in, T *&array, int &count, u_int minBytes, E &&element,
                         void (*release)(T *) = nullptr) {
  array = nullptr;
  bool ok = in.fits(count, minBytes);
  if (ok && count > 0) ok = (array = static_cast<T *>(calloc(size_t(count), sizeof(T))));
  int reached = 0;
  for (; ok && reached < count; reached++) {
    u_int body;
    if (!xdrInFrame_(in, body)) {
      ok = false;
      break;
    }
    const long long used = element(in, array[reached], body);
    ok = used >= 0 && xdrInFrameEnd_(in, body, uint64_t(used));
    if (!ok) break;
  }
  if (ok) return true;
  if (release && array)
    for (int j = 0; j <= reached && j < count; j++) release(&array[j]);
  free(array);
  array = nullptr;
  count = 0;
  return false;
}

// A zeroed array of count items of at least minBytes each on the wire (none for 0).
template <class T, class In> bool xdrInArray_(In &in, T *&array, int count, u_int minBytes) {
  array = nullptr;
  if (!in.fits(count, minBytes)) return false;
  return count == 0 || (array = static_cast<T *>(calloc(size_t(count), sizeof(T))));
}

// One host's processes and GPUs of a job usage.
template <class In> bool xdrReadUsageHost_(In &in, pidHostExt &h, unsigned version) {
  if (!xdrInStr_(in, &h.hostname) || !in.word(h.nPids)) return false;
  if (h.nPids == 0) return true;
  const bool times = version > VN_VER_JRU_PIDTIMES;
  if (!xdrInArray_(in, h.pidExt, h.nPids, times ? XDR_WIRE_PROC_TIMES : XDR_WIRE_PROC)) {
    h.nPids = 0;
    return false;
  }
  for (int i = 0; i < h.nPids; i++) {
    pidExt &p = h.pidExt[i];
    int firstPid; // the process id travels twice; the second copy is kept
    if (!xdrInWords_(in, firstPid, p.pid, p.pgid, p.cputime, p.mem, p.swap, p.nthreads, p.diskread,
                     p.diskwrite, p.gmem) ||
        !in.strBuf(p.cmd, VN_PID_CMD_LEN) || (times && !xdrInWords_(in, p.utime, p.stime)))
      return false;
  }
  if (version <= VN_VER_JRU_GPUS) return true;
  if (!in.word(h.ngpus)) return false;
  if (!xdrInArray_(in, h.gpuUsage, h.ngpus, XDR_WIRE_GPU_USAGE)) {
    h.ngpus = 0;
    return false;
  }
  for (int i = 0; i < h.ngpus; i++) {
    gpuUsage &g = h.gpuUsage[i];
    if (!xdrInWords_(in, g.gpuid, g.gut, g.gmaccess)) return false;
  }
  return true;
}

// A job usage, as xdr_jRusage decodes it: the same fields, counts checked and releases on a
// failure. The process, group and container arrays start empty (their owner has released
// them); the host part, when it travels, replaces the array pointer.
template <class In> bool xdrReadJRusage_(In &in, jRusage &jru, unsigned version) {
  if constexpr (requires { in.peek(size_t(0)); })
    if (version > VN_VER_JRU_HOSTS)
      if (const unsigned char *w = in.peek(XDR_WIRE_BARE_JRUSAGE)) {
        // Most usages (a pending or finished job's, its average, a task's) list no process,
        // group, container or host: their eleven words are read at once, with what the read
        // below would leave.
        if ((xdrWord_(w + 16) | xdrWord_(w + 20) | xdrWord_(w + 28) | xdrWord_(w + 40)) == 0) {
          jru.mem = int(xdrWord_(w));
          jru.swap = int(xdrWord_(w + 4));
          jru.utime = int(xdrWord_(w + 8));
          jru.stime = int(xdrWord_(w + 12));
          jru.nthreads = int(xdrWord_(w + 24));
          jru.io = int(xdrWord_(w + 32));
          jru.gmem = int(xdrWord_(w + 36));
          jru.npids = jru.npgids = jru.ncontainers = jru.nHosts = 0;
          jru.pidInfo = nullptr;
          jru.pgid = nullptr;
          jru.containers = nullptr;
          jru.pidHostExt = nullptr;
          in.take(XDR_WIRE_BARE_JRUSAGE);
          return true;
        }
      }
  jru.pidInfo = nullptr;
  jru.pgid = nullptr;
  jru.containers = nullptr;
  jru.npids = jru.npgids = jru.ncontainers = 0;
  if (!xdrInWords_(in, jru.mem, jru.swap, jru.utime, jru.stime, jru.npids) ||
      !xdrReadFramedArray_(in, jru.pidInfo, jru.npids, XDR_WIRE_FRAMED_PIDINFO,
                           [](In &r, pidInfo &p, u_int) -> long long {
                             return xdrInWords_(r, p.pid, p.ppid, p.pgid, p.jobid) ? 16 : -1;
                           }) ||
      !in.word(jru.npgids) ||
      !xdrReadFramedArray_(in, jru.pgid, jru.npgids, XDR_WIRE_FRAMED_INT,
                           [](In &r, int &g, u_int) -> long long { return r.word(g) ? 4 : -1; }))
    return false;
  if (version > VN_VER_JRU_THREADS) {
    if (!xdrInWords_(in, jru.nthreads, jru.ncontainers) ||
        !xdrReadFramedArray_(
            in, jru.containers, jru.ncontainers, XDR_WIRE_FRAMED_BOX,
            [](In &r, boxgauge &b, u_int) -> long long {
              const char *at;
              u_int n;
              if (!r.str(UINT_MAX - 4, at, n) || !(b.id = static_cast<char *>(malloc(n + 1ul))))
                return -1;
              memcpy(b.id, at, n);
              b.id[n] = '\0';
              return 4 + (n + 3ll) / 4 * 4;
            },
            +[](boxgauge *b) {
              free(b->id);
              b->id = nullptr;
            }) ||
        !xdrInWords_(in, jru.io, jru.gmem))
      return false;
  }
  if (version <= VN_VER_JRU_HOSTS) return true;
  if (in.left() < 4) {
    // A sender that stops before the host count has no host part.
    jru.nHosts = 0;
    jru.pidHostExt = nullptr;
    return true;
  }
  if (!in.word(jru.nHosts)) return false;
  if (!xdrInArray_(in, jru.pidHostExt, jru.nHosts, XDR_WIRE_USAGE_HOST)) {
    jru.nHosts = 0;
    return false;
  }
  for (int i = 0; i < jru.nHosts; i++)
    if (!xdrReadUsageHost_(in, jru.pidHostExt[i], version)) return false;
  return true;
}

// ---- submission ----------------------------------------------------------------------

// Decoding fills the eleven bounded buffers the record already points at. The asked-host
// list of a decode stays valid until the next decode of any submitReq; the xf array of a
// successful decode belongs to the record.
bool_t xdr_submitReq(XDR *xdrs, submitReq *req, VNHeader *hdr);
// Everything a decode allocates belongs to the record; free mode releases it.
bool_t xdr_submit(XDR *xdrs, submit *sub, VNHeader *hdr);
bool_t xdr_xFile(XDR *xdrs, xFile *xf, VNHeader *hdr);
// Decoding points queue and invalidJobName at two buffers of the codec's own.
bool_t xdr_submitSchedReply(XDR *xdrs, submitSchedReply *reply, VNHeader *hdr);
bool_t xdr_modifyReq(XDR *xdrs, modifyReq *req, VNHeader *hdr);
// Gives a submitReq its eleven bounded buffers, emptied; false without memory. The
// release routine frees them and leaves the pointers null.
bool_t allocSubmitReqBufs_(submitReq *req);
void freeSubmitReqBufs_(submitReq *req);
// Decodes a submitReq framed as xdr_arrayElement frames it, as xdr_submitReq decodes one,
// the strings from *arena (null: of their own) for a record whose release gives the arena
// back (the scheduler's job record).
bool_t xdrSubmitReqElementIn_(XDR *xdrs, submitReq *req, vnRecordArena **arena);
// What xdr_submitReq's free mode releases, the strings the arena holds excepted.
void releaseSubmitReqIn_(submitReq *req, const vnRecordArena *arena);
// Decodes a submit framed as xdr_arrayElement frames it, as xdr_submit decodes one, into an
// empty record, the strings from *arena; the asked hosts and the transfers stay allocations
// of their own.
bool_t xdrSubmitElementIn_(XDR *xdrs, submit *sub, vnRecordArena **arena);
// Releases a submit's strings (those the arena does not hold), asked hosts and transfers,
// leaving it ready for the next decode.
void releaseSubmitIn_(submit *sub, const vnRecordArena *arena);

// ---- job queries and reply heads ----------------------------------------------------

// A request from a version 33 peer carries no authenticated user: auth_user decodes as
// the empty string, never as a privileged name.
bool_t xdr_jobInfoReq(XDR *xdrs, jobInfoReq *req, VNHeader *hdr);
bool_t xdr_jobInfoReq2(XDR *xdrs, jobInfoReq2 *req, VNHeader *hdr);
// The head's arrays are the codec's own, valid until the next decode of a head.
bool_t xdr_jobInfoHead(XDR *xdrs, jobInfoHead *head, VNHeader *hdr);
bool_t xdr_jobInfos(XDR *xdrs, jobInfos *head, VNHeader *hdr);

// ---- job records ---------------------------------------------------------------------

// The thresholds and the reason table live in the codec's storage; jobBill and userName
// point at the reader's submitReq and 1025-byte buffer.
bool_t xdr_jobInfoReply(XDR *xdrs, jobInfoReply *job, VNHeader *hdr);
bool_t xdr_jgrpInfoReply(XDR *xdrs, jobInfoReply *job, VNHeader *hdr);
// The record given to a decode must be empty or decoded before (released first); everything
// decoded belongs to it, and free mode (freeJobInfoEntIn_) releases it. A failed decode
// releases what it took.
bool_t xdr_jobInfoEnt(XDR *xdrs, jobInfoEnt *job, VNHeader *hdr);
// Releases every field a jobInfoEnt decode fills and then the record's arena. Its strings,
// host names, thresholds, reasons, tasks, resource assignments and the submission's strings
// are the arena's, given back at once: a field a caller put in place of one (or every field
// of a record built by hand, which has no arena) is freed here; a caller that frees a field
// itself releases it with xdrArenaRelease_, never free. The usages' arrays, the asked hosts
// and the transfers are always allocations of their own.
void freeJobInfoEntIn_(jobInfoEnt *job);
bool_t xdr_taskInfo(XDR *xdrs, taskInfo *task, VNHeader *hdr);
// Releases what a jobInfoReply decode gave the record (hosts, tasks, resource
// assignments, its unbounded strings and the jobBill's), leaving it ready for the next.
// Its strings and small records are the arena's, given back at once: a caller that puts a
// field of its own in place of one frees it here; one that frees a field itself releases it
// with xdrArenaRelease_, never free. A record decoded again is released first.
void freeJobInfoReply_(jobInfoReply *job);

// ---- job control requests and small records ------------------------------------------

bool_t xdr_signalReq(XDR *xdrs, signalReq *req, VNHeader *hdr);
bool_t xdr_jobPeekReq(XDR *xdrs, jobPeekReq *req, VNHeader *hdr);
// Decoding points jobFile and execHost at two buffers of the codec's own.
bool_t xdr_jobPeekReply(XDR *xdrs, jobPeekReply *reply, VNHeader *hdr);
bool_t xdr_jobSwitchReq(XDR *xdrs, jobSwitchReq *req, VNHeader *hdr);
bool_t xdr_jobMoveReq(XDR *xdrs, jobMoveReq *req, VNHeader *hdr);
bool_t xdr_migReq(XDR *xdrs, migReq *req, VNHeader *hdr);
bool_t xdr_runJobReq(XDR *xdrs, runJobRequest *req, VNHeader *hdr);
bool_t xdr_jobAttrReq(XDR *xdrs, jobAttrInfoEnt *attr, VNHeader *hdr);
bool_t xdr_reduceReq(XDR *xdrs, reduceReq *req, VNHeader *hdr);
// Decoding points name and message at two buffers of the codec's own.
bool_t xdr_controlReq(XDR *xdrs, controlReq *req, VNHeader *hdr);
// pw_passwd is a block of 32 bytes, not a terminated string.
bool_t xdr_passwd(XDR *xdrs, passwd *pw, VNHeader *hdr);
bool_t xdr_vnMsg(XDR *xdrs, vnMsg *msg, VNHeader *hdr);
bool_t xdr_jobdep(XDR *xdrs, job_dep *dep, VNHeader *hdr);
bool_t xdr_jgroup(XDR *xdrs, job_group *grp, VNHeader *hdr);
