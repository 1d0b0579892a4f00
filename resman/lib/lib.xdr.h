// lib.xdr.h: the codec toolkit every record codec is written with, the message header
// codec and the codecs of the common records.
#pragma once

#include "lib.hdr.h"
#include "lib.words.bytes.h"
#include "vorn.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <rpc/xdr.h>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <utility>

// A record codec as the framing code runs it: any bool_t (XDR *, T *, VNHeader *), or for
// element framing also bool_t (XDR *, T *, VNHeader *, A *) with a caller-given argument.
class vnXdrCodec {
public:
  vnXdrCodec() = default;
  vnXdrCodec(std::nullptr_t) {}
  template <class T>
  vnXdrCodec(bool_t (*fn)(XDR *, T *, VNHeader *))
      : fn_(reinterpret_cast<AnyFn>(fn)), run_(&run3<T>) {}
  template <class T, class A>
  vnXdrCodec(bool_t (*fn)(XDR *, T *, VNHeader *, A *))
      : fn_(reinterpret_cast<AnyFn>(fn)), run_(&run4<T, A>) {}
  explicit operator bool() const { return fn_ != nullptr; }
  bool_t operator()(XDR *xdrs, void *rec, VNHeader *hdr, void *extra = nullptr) const {
    return run_(fn_, xdrs, rec, hdr, extra);
  }

private:
  using AnyFn = void (*)();
  template <class T> static bool_t run3(AnyFn fn, XDR *x, void *r, VNHeader *h, void *) {
    return reinterpret_cast<bool_t (*)(XDR *, T *, VNHeader *)>(fn)(x, static_cast<T *>(r), h);
  }
  template <class T, class A> static bool_t run4(AnyFn fn, XDR *x, void *r, VNHeader *h, void *e) {
    return reinterpret_cast<bool_t (*)(XDR *, T *, VNHeader *, A *)>(fn)(x, static_cast<T *>(r), h,
                                                                         static_cast<A *>(e));
  }
  AnyFn fn_ = nullptr;
  bool_t (*run_)(AnyFn, XDR *, void *, VNHeader *, void *) = nullptr;
};

VNHeader *initVNHeader_(VNHeader *hdr);
// 1001, 1002, ... 32759, then 1000 again.
int getRefNum_();
bool_t xdr_VNHeader(XDR *xdrs, VNHeader *hdr);
// buf holds VN_HDR_LEN bytes.
bool_t xdr_packVNHeader(char *buf, VNHeader *hdr);
// One element behind a size word that counts itself; decoding always ends where the
// writer's element ended.
bool_t xdr_arrayElement(XDR *xdrs, void *data, VNHeader *hdr, vnXdrCodec codec,
                        void *extra = nullptr);
bool_t xdr_vnAuth(XDR *xdrs, vnAuth *auth, VNHeader *hdr);
// An upper bound of the block's encoded size; 0 for a null block.
int xdr_vnAuthSize(const vnAuth *auth);

// ---- the codec toolkit ----------------------------------------------------------------
//
// Every record codec is written with these helpers, so that each rule a decoder must keep
// is kept in one place:
// - Bounds: every count and length from a peer is checked against the bytes that remain
//   (xdrLeft_) before anything is allocated for it: xdrCount_, xdrFits_, xdrAllocArray_
//   for arrays, xdrStrLen_ (through the string helpers) for strings.
// - Version: a codec reads the peer's version with xdrVersion_ only.
// - Decoding into a record that already holds data: a codec treats what the record holds
//   as its own earlier result. It releases it (or reuses it, where it says so) before it
//   fills the record, so decoding twice into one record leaks nothing; a record decoded
//   for the first time is zeroed. Storage that a decoder keeps for itself (each codec
//   says which) belongs to the decoder and is replaced by its next decode. Two codecs
//   are held to their own rule: xdr_jRusage forgets the process, group and container
//   arrays (their owner released them before), and xdr_gpuInfo keeps its array when no
//   GPU travels.
// - Failure: a decode that fails half-way leaves the record holding nothing it took: its
//   counts agree with its arrays and free mode may still be run on it. xdrUndo_ makes
//   that release happen on every early return.
// - Free mode releases what decoding allocated and leaves the record empty (null
//   pointers, counts 0), so that it may be released again.

// The two operation tables of memory streams (by the alignment of their buffer), which
// the inline readers below recognise; xdrMemOpsLoad_ fills them once.
struct xdrMemOpsTable_ {
  decltype(XDR::x_ops) aligned = nullptr;
  decltype(XDR::x_ops) unaligned = nullptr;
};
extern xdrMemOpsTable_ xdrMemOps_;
void xdrMemOpsLoad_();
inline bool xdrIsMem_(const XDR *xdrs) {
  if (!xdrMemOps_.aligned) xdrMemOpsLoad_();
  return xdrs->x_ops == xdrMemOps_.aligned || xdrs->x_ops == xdrMemOps_.unaligned;
}
inline bool xdrMemDecoding_(const XDR *xdrs) {
  return xdrs->x_op == XDR_DECODE && xdrIsMem_(xdrs);
}

// Bytes that a decode may still consume: what is left of a memory stream, unbounded for
// other streams and modes. Counts and lengths from a peer are checked against it.
inline u_int xdrLeft_(XDR *xdrs) {
  return xdrMemDecoding_(xdrs) ? xdrs->x_handy : UINT_MAX;
}
// When decoding: count is not negative and count items of at least minBytes each fit in
// what is left. Always true otherwise for a count that is not negative.
inline bool_t xdrFits_(XDR *xdrs, int count, u_int minBytes) {
  return count >= 0 && uint64_t(count) * minBytes <= xdrLeft_(xdrs);
}

// Decoding a memory stream: the next n bytes straight from its buffer, the stream moved
// past them; null when fewer are left or the stream is not one (the caller then takes the
// stream's own operations, which fail the same way on a short buffer).
inline const unsigned char *xdrTake_(XDR *xdrs, u_int n) {
  if (!xdrMemDecoding_(xdrs) || xdrs->x_handy < n) return nullptr;
  auto *p = static_cast<const unsigned char *>(xdrs->x_private);
  xdrs->x_private = static_cast<char *>(xdrs->x_private) + n;
  xdrs->x_handy -= n;
  return p;
}
inline uint32_t xdrWord_(const unsigned char *p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return __builtin_bswap32(w);
}
// The primitive codecs, with decoding of a memory stream done in line: the hot record
// decoders (host rows, GPUs, CPUs) read thousands of words per host reply. Other streams
// and modes take the stream's own codec.
template <class T, bool_t (*codec)(XDR *, T *)> bool_t xdrWordOf_(XDR *xdrs, T *v) {
  if (const unsigned char *p = xdrTake_(xdrs, 4)) {
    const uint32_t w = xdrWord_(p);
    if constexpr (std::is_same_v<T, float>) {
      static_assert(sizeof(float) == 4);
      memcpy(v, &w, 4);
    } else {
      *v = T(w);
    }
    return TRUE;
  }
  return codec(xdrs, v);
}
inline bool_t xdrUInt_(XDR *xdrs, u_int *v) {
  return xdrWordOf_<u_int, xdr_u_int>(xdrs, v);
}
inline bool_t xdrInt_(XDR *xdrs, int *v) {
  return xdrWordOf_<int, xdr_int>(xdrs, v);
}
inline bool_t xdrFloat_(XDR *xdrs, float *v) {
  return xdrWordOf_<float, xdr_float>(xdrs, v);
}
inline bool_t xdrShort_(XDR *xdrs, short *v) {
  return xdrWordOf_<short, xdr_short>(xdrs, v);
}
inline bool_t xdrChar_(XDR *xdrs, char *v) {
  return xdrWordOf_<char, xdr_char>(xdrs, v);
}
// A double as libtirpc codes it (the IEEE bytes in network order), in line when decoding a
// memory stream.
inline bool_t xdrDouble_(XDR *xdrs, double *v) {
  if (const unsigned char *p = xdrTake_(xdrs, 8)) {
    uint64_t w;
    memcpy(&w, p, 8);
    w = __builtin_bswap64(w);
    memcpy(v, &w, 8);
    return TRUE;
  }
  return xdr_double(xdrs, v);
}
// A count that decoding checks: not negative, and `each` bytes of every item fit in what
// is left of the message.
bool_t xdrCount_(XDR *xdrs, int *n, u_int each);
// When decoding: a zeroed array of count entries (none for 0), after xdrFits_; false for
// a negative count, a count the stream cannot hold, or no memory.
template <class T> bool_t xdrAllocArray_(XDR *xdrs, T **array, int count, u_int minBytes) {
  if (!xdrFits_(xdrs, count, minBytes)) return FALSE;
  *array = nullptr;
  if (count == 0) return TRUE;
  *array = static_cast<T *>(calloc(count, sizeof(T)));
  return *array != nullptr;
}

// The peer's version of the header; a codec run without a header (as the release
// helpers may) works at this system's own version.
inline unsigned xdrVersion_(const VNHeader *hdr) {
  return hdr ? hdr->version : VORN_XDR_VERSION;
}

// The stream's own way of the two below, one word at a time where it holds no buffer.
bool_t xdrGetWords_(XDR *xdrs, void *out, u_int count, bool floats);
template <class T> bool_t xdrGetWordsOf_(XDR *xdrs, T *out, u_int count) {
  static_assert(sizeof(T) == 4);
  if (count <= UINT_MAX / 4)
    if (const unsigned char *p = xdrTake_(xdrs, count * 4)) {
      for (u_int i = 0; i < count; i++) {
        const uint32_t w = xdrWord_(p + 4 * i);
        memcpy(&out[i], &w, 4);
      }
      return TRUE;
    }
  return xdrGetWords_(xdrs, out, count, std::is_same_v<T, float>);
}
// Decoding only: count words as ints or floats into out, straight from the stream's buffer
// when it holds them all (as a memory stream does), else one at a time.
inline bool_t xdrGetInts_(XDR *xdrs, int *out, u_int count) {
  return xdrGetWordsOf_(xdrs, out, count);
}
inline bool_t xdrGetFloats_(XDR *xdrs, float *out, u_int count) {
  return xdrGetWordsOf_(xdrs, out, count);
}

// Reads a string's length word: false when the length is above bound or its bytes (with
// their padding) are not in what is left of the message. The one check of every string
// decoder below.
inline bool_t xdrStrLen_(XDR *xdrs, u_int bound, u_int *len) {
  return xdrUInt_(xdrs, len) && *len <= bound &&
         ((uint64_t(*len) + 3) & ~uint64_t(3)) <= xdrLeft_(xdrs);
}
// Writes n bytes of s as a string (length word, bytes, padding).
bool_t xdrStrPut_(XDR *xdrs, const char *s, size_t n);
// A string of at most bound characters in memory of its own: decoding allocates exactly
// what it holds, free mode releases it, encoding sends null as "".
bool_t xdrStrCopy_(XDR *xdrs, char **sp, u_int bound);
// Encoding only: s (null as "") as a string of at most bound characters.
bool_t xdrStrEncode_(XDR *xdrs, const char *s, u_int bound);
// Decoding only: a string of at most bound characters into out, for decoders that pack
// names into one block once they know their sizes.
bool_t xdrStrInto_(XDR *xdrs, std::string &out, u_int bound);
// A string into a buffer of size bytes, terminator included (at most size - 1 characters
// either way); decoding empties it first, free mode leaves it alone. A bounded batch
// string of bound N is the size N + 1.
bool_t xdrStringBufAny_(XDR *xdrs, char *buf, u_int size);
inline bool_t xdr_stringBuf_(XDR *xdrs, char *buf, u_int size) {
  // Decoding a memory stream that holds the whole string: in line.
  if (buf && size > 0 && xdrMemDecoding_(xdrs) && xdrs->x_handy >= 4) {
    const uint32_t n = xdrWord_(static_cast<const unsigned char *>(xdrs->x_private));
    const uint64_t padded = (uint64_t(n) + 3) & ~uint64_t(3);
    if (n <= size - 1 && padded <= xdrs->x_handy - 4) {
      const unsigned char *p = xdrTake_(xdrs, u_int(4 + padded));
      memcpy(buf, p + 4, n);
      buf[n] = '\0';
      return TRUE;
    }
  }
  return xdrStringBufAny_(xdrs, buf, size);
}
// The same into *sp, which decoding allocates (size bytes) when it is null.
bool_t xdr_stringPtr_(XDR *xdrs, char **sp, u_int size);
// Releases n strings and their array.
void freeStrings_(char **list, int n);

// ---- decoding through a cursor ------------------------------------------------------
//
// A decoder of many small fields (the host rows) reads through one of these two rather than
// the stream, and is written once as a template over them: xdrMemIn_ reads a decoding
// memory stream in place, with its position held in the decoder's registers and given back
// to the stream when the reader goes; xdrStreamIn_ reads any other stream through the
// stream's own operations. xdrDecodeWith_ picks the one that fits. Both keep the toolkit's
// bound rule: fits() checks a peer's count against what is left before anything is
// allocated for it.

// A word read from the wire as an int, unsigned, float, short or char (the low bits, as
// libtirpc's codecs take them).
template <class T> void xdrFromWord_(T &v, uint32_t w) {
  if constexpr (std::is_same_v<T, float>) {
    static_assert(sizeof(float) == 4);
    memcpy(&v, &w, 4);
  } else {
    v = T(w);
  }
}

// The reads of bytes in memory that xdrMemIn_ and a decoder's own cursor (xdrSpanIn_)
// share: p_ is the next byte, end_ the end of what may be read.
class xdrBytesIn_ {
public:
  size_t left() const { return size_t(end_ - p_); }
  bool fits(long long count, u_int minBytes) const {
    return count >= 0 && uint64_t(count) * minBytes <= left();
  }
  // The next n bytes without moving past them, or null when fewer are left.
  const unsigned char *peek(size_t n) const { return left() < n ? nullptr : p_; }
  // The next n bytes (n a multiple of 4), or null when fewer are left.
  const unsigned char *take(size_t n) {
    if (left() < n) return nullptr;
    const unsigned char *p = p_;
    p_ += n;
    return p;
  }
  // One word as an int, unsigned, float, short or char (the low bits, as libtirpc's codecs).
  template <class T> bool word(T &v) {
    const unsigned char *p = take(4);
    if (!p) return false;
    xdrFromWord_(v, xdrWord_(p));
    return true;
  }
  // count words as ints or floats.
  template <class T> bool words(T *out, u_int count) {
    static_assert(sizeof(T) == 4);
    const unsigned char *p = take(size_t(count) * 4);
    if (!p) return false;
    for (u_int i = 0; i < count; i++) xdrFromWord_(out[i], xdrWord_(p + 4 * size_t(i)));
    return true;
  }
  // A string of at most bound bytes: s points at them (not terminated) while the buffer
  // lives; false when longer or cut short.
  // A bound of UINT_MAX - 4 or more (the unbounded strings) needs no test of its own: what
  // is left of a stream's buffer is under 4 GB, so the bytes of a longer string are never
  // all there.
  bool str(u_int bound, const char *&s, u_int &len) {
    if (left() < 4) return false;
    const uint32_t n = xdrWord_(p_);
    if ((bound < UINT_MAX - 4 && n > bound) || ((uint64_t(n) + 3) & ~uint64_t(3)) > left() - 4)
      return false;
    s = reinterpret_cast<const char *>(p_ + 4);
    len = n;
    p_ += 4 + ((size_t(n) + 3) & ~size_t(3));
    return true;
  }
  // A string into a buffer of size bytes, terminator included, as xdr_stringBuf_ decodes.
  bool strBuf(char *buf, u_int size) {
    const char *s;
    u_int n;
    buf[0] = '\0';
    if (!str(size - 1, s, n)) return false;
    vnCopyBytes_(buf, s, n);
    buf[n] = '\0';
    return true;
  }

protected:
  xdrBytesIn_(const unsigned char *p, const unsigned char *end) : p_(p), end_(end) {}
  ~xdrBytesIn_() = default;
  const unsigned char *p_;
  const unsigned char *end_;
};

class xdrMemIn_ : public xdrBytesIn_ {
public:
  // The stream decodes from memory (xdrMemDecoding_); at most limit of its bytes are read.
  explicit xdrMemIn_(XDR *xdrs, u_int limit = UINT_MAX)
      : xdrBytesIn_(static_cast<const unsigned char *>(xdrs->x_private),
                    static_cast<const unsigned char *>(xdrs->x_private) +
                        std::min(limit, xdrs->x_handy)),
        xdrs_(xdrs) {}
  ~xdrMemIn_() {
    xdrs_->x_handy -= u_int(p_ - static_cast<const unsigned char *>(xdrs_->x_private));
    xdrs_->x_private = const_cast<unsigned char *>(p_);
  }
  xdrMemIn_(const xdrMemIn_ &) = delete;
  xdrMemIn_ &operator=(const xdrMemIn_ &) = delete;

private:
  XDR *xdrs_;
};

class xdrStreamIn_ {
public:
  explicit xdrStreamIn_(XDR *xdrs) : xdrs_(xdrs) {}
  size_t left() const { return xdrLeft_(xdrs_); }
  bool fits(long long count, u_int minBytes) const {
    return count >= 0 && uint64_t(count) * minBytes <= left();
  }
  // The bytes lie in the reader's own buffer until its next take or str.
  const unsigned char *take(size_t n) {
    if (n > left() || n > UINT_MAX) return nullptr;
    scratch_.resize(n);
    if (!xdr_opaque(xdrs_, scratch_.data(), u_int(n))) return nullptr;
    return reinterpret_cast<const unsigned char *>(scratch_.data());
  }
  template <class T> bool word(T &v) {
    if constexpr (std::is_same_v<T, float>)
      return xdrFloat_(xdrs_, &v);
    else if constexpr (std::is_same_v<T, short>)
      return xdrShort_(xdrs_, &v);
    else if constexpr (std::is_same_v<T, char>)
      return xdrChar_(xdrs_, &v);
    else if constexpr (std::is_same_v<T, u_int>)
      return xdrUInt_(xdrs_, &v);
    else
      return xdrInt_(xdrs_, &v);
  }
  template <class T> bool words(T *out, u_int count) { return xdrGetWordsOf_(xdrs_, out, count); }
  bool str(u_int bound, const char *&s, u_int &len) {
    if (!xdrStrInto_(xdrs_, scratch_, bound)) return false;
    s = scratch_.data();
    len = u_int(scratch_.size());
    return true;
  }
  bool strBuf(char *buf, u_int size) { return xdr_stringBuf_(xdrs_, buf, size); }

private:
  XDR *xdrs_;
  std::string scratch_;
};

// Runs decode(reader) with the reader that fits the stream, which must be decoding; a
// memory stream's reader reads at most limit bytes.
template <class F> bool_t xdrDecodeWith_(XDR *xdrs, F &&decode, u_int limit = UINT_MAX) {
  if (xdrIsMem_(xdrs)) {
    xdrMemIn_ in(xdrs, limit);
    return decode(in) ? TRUE : FALSE;
  }
  xdrStreamIn_ in(xdrs);
  return decode(in) ? TRUE : FALSE;
}

// Decoding one element behind the size word that counts itself (the framing of
// xdr_arrayElement) with the reader that fits the stream: a memory stream's reader ends
// where the element does, and the stream goes on where the writer's element ended.
template <class F> bool_t xdrDecodeElement_(XDR *xdrs, F &&decode) {
  if (xdrMemDecoding_(xdrs)) {
    // In place: the element is the bytes after its size word.
    const unsigned char *at = xdrTake_(xdrs, 4);
    if (!at) return FALSE;
    const uint32_t size = xdrWord_(at);
    if (size < 4 || size % 4 != 0 || size - 4 > xdrs->x_handy) return FALSE;
    auto *end = static_cast<char *>(xdrs->x_private) + (size - 4);
    {
      xdrMemIn_ in(xdrs, size - 4);
      if (!decode(in)) return FALSE;
    }
    xdrs->x_handy -= u_int(end - static_cast<char *>(xdrs->x_private));
    xdrs->x_private = end;
    return TRUE;
  }
  const u_int start = xdr_getpos(xdrs);
  u_int size;
  if (!xdrUInt_(xdrs, &size) || size < 4 || size % 4 != 0 || size - 4 > xdrLeft_(xdrs))
    return FALSE;
  if (!xdrDecodeWith_(xdrs, decode, size - 4)) return FALSE;
  const u_int end = xdr_getpos(xdrs);
  return end - start <= size && xdr_setpos(xdrs, start + size);
}

// The fewest bytes of one item of a host's records on the wire, against which a peer's
// counts are checked: a GPU (six numbers and an empty model), a CPU (its id and reading),
// a network or disk entry (an empty name and two readings), a NUMA node (five numbers).
inline constexpr u_int XDR_WIRE_GPU = 28;
inline constexpr u_int XDR_WIRE_CPU = 8;
inline constexpr u_int XDR_WIRE_IO_ITEM = 12;
inline constexpr u_int XDR_WIRE_NUMA_NODE = 20;
// A host layout whose cores claim more hardware threads than this in all is refused: the
// thread ids do not travel, so nothing else bounds what their arrays would take.
inline constexpr long XDR_MAX_NUMA_THREADS = 65536;

// Decodes one GPU. Its record is zeroed first up to its MIG instances, so that what an
// older peer does not send reads 0; of those, only the first nmigs are written (a host
// reply's GPUs are thousands of records, and the instances most of their bytes).
template <class In> bool xdrReadGpu_(In &in, gpuAttr &g, unsigned version) {
  memset(&g, 0, offsetof(gpuAttr, migs));
  const unsigned char *w = in.take(24); // four numbers and two readings
  if (!w) return false;
  g.id = int(xdrWord_(w));
  g.gTotalMem = int(xdrWord_(w + 4));
  g.gFreeMem = int(xdrWord_(w + 8));
  g.gTemp = int(xdrWord_(w + 12));
  xdrFromWord_(g.gUt, xdrWord_(w + 16));
  xdrFromWord_(g.gMut, xdrWord_(w + 20));
  if (!in.strBuf(g.gModel, sizeof g.gModel)) return false;
  if (version > VN_VER_GPU_UUID) {
    if (!in.strBuf(g.uuid, 41) || !in.word(g.nmigs)) return false;
    // The record holds VN_MAX_MIGS instances; more would be written past them.
    if (g.nmigs < 0 || g.nmigs > VN_MAX_MIGS) return false;
    for (int i = 0; i < g.nmigs; i++) {
      migData &m = g.migs[i];
      int mem[2];
      if (!in.strBuf(m.mig_spec, 9) || !in.strBuf(m.mig_uuid, 41) || !in.words(mem, 2))
        return false;
      m.mig_maxmem = mem[0];
      m.mig_freemem = mem[1];
    }
  }
  // A peer that ends the record before the power reading has none to give.
  if (version > VN_VER_GPU_POWER && !in.word(g.power)) g.power = 0;
  return true;
}

// When decoding: releases what rec holds from an earlier decode through the codec's own
// free mode, so that the decode that follows starts from an empty record.
template <class T>
void xdrReleaseHeld_(XDR *xdrs, bool_t (*codec)(XDR *, T *, VNHeader *), T *rec, VNHeader *hdr) {
  if (xdrs->x_op != XDR_DECODE) return;
  XDR none;
  char byte = 0;
  xdrmem_create(&none, &byte, 0, XDR_FREE);
  codec(&none, rec, hdr);
}

// Runs a release when the scope ends, unless the work it undoes was kept: a decoder arms
// one with the free mode of what it fills and calls keep() once the decode succeeded.
template <class F> class xdrUndo_ {
public:
  explicit xdrUndo_(F undo) : undo_(std::move(undo)) {}
  ~xdrUndo_() {
    if (armed_) undo_();
  }
  xdrUndo_(const xdrUndo_ &) = delete;
  xdrUndo_ &operator=(const xdrUndo_ &) = delete;
  // Keeps what was decoded; returns TRUE for the codec's last statement.
  bool_t keep() {
    armed_ = false;
    return TRUE;
  }

private:
  F undo_;
  bool armed_ = true;
};

bool_t xdr_time_t(XDR *xdrs, time_t *t);
bool_t xdr_VNlong(XDR *xdrs, int64_t *v);
bool_t my_xdr_float(XDR *xdrs, float *f);
bool_t xdr_var_string(XDR *xdrs, char **sp);
bool_t xdr_array_string(XDR *xdrs, char **array, int maxLen, int count);
bool_t xdr_stringLen(XDR *xdrs, stringLen *str, VNHeader *hdr);
bool_t xdr_lenData(XDR *xdrs, lenData *ld);
bool_t xdr_vnLimit(XDR *xdrs, vnLimit *lim, VNHeader *hdr);
bool_t xdr_portno(XDR *xdrs, u_short *port);
bool_t xdr_address(XDR *xdrs, in_addr_t *addr);
// Decoding points hostName into one library-owned area that the next decode reuses.
bool_t xdr_debugReq(XDR *xdrs, debugReq *req, VNHeader *hdr);
bool_t xdr_stat(XDR *xdrs, struct stat *st, VNHeader *hdr);
bool_t xdr_vnRusage(XDR *xdrs, vnRusage *ru, VNHeader *hdr);
bool_t xdr_pidInfo(XDR *xdrs, pidInfo *pi, VNHeader *hdr);
bool_t xdr_boxgauge(XDR *xdrs, boxgauge *box, VNHeader *hdr);
// Free mode releases the process, process group and container arrays and the host
// names; the host array with its process and GPU arrays stays with the owner.
bool_t xdr_jRusage(XDR *xdrs, jRusage *jru, VNHeader *hdr);
bool_t xdr_gpuInfo(XDR *xdrs, gpu_info *gpu, VNHeader *hdr);
bool_t xdr_cpuInfo(XDR *xdrs, cpuInfo *cpu, VNHeader *hdr);
bool_t xdr_nicInfo(XDR *xdrs, nicInfo *nic, VNHeader *hdr);
bool_t xdr_diskIOInfo(XDR *xdrs, diskIOInfo *disk, VNHeader *hdr);
bool_t xdr_numaInfoStatic(XDR *xdrs, numaInfo *numa, VNHeader *hdr);
// Runs the codec in free mode, releasing what its decode allocated.
bool_t xdr_vnfree(vnXdrCodec codec, void *data, VNHeader *hdr);
// 4 plus the length rounded up to a multiple of 4; 4 for null.
int getXdrStrlen(const char *s);
// System error numbers to and from the portable numbers 0 to 71 of the wire.
int errnoEncode_(int err);
int errnoDecode_(int wire);

// Batch codec conventions.
bool_t xdr_jobID(XDR *xdrs, VN_LONG_INT *jobId, VNHeader *hdr);
// Gives the two threshold arrays room for n zeroed entries; 0, or -1 without memory.
// A decoder checks n against the message before it calls this.
int allocLoadIdx(float **loadSched, float **loadStop, int *size, int n);
// The two words of a job id where a record places them apart: num() codes the job
// number, idx() the array index; on decode idx() stores the rebuilt id.
class xdrJobId_ {
public:
  xdrJobId_(XDR *xdrs, VN_LONG_INT *jobId);
  bool_t num();
  bool_t idx();

private:
  XDR *xdrs_;
  VN_LONG_INT *jobId_;
  int jobNum_ = 0;
  int arrayIdx_ = 0;
};
