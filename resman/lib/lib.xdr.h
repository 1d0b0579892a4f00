// lib.xdr.h: the codec toolkit every record codec is written with, the message header
// codec and the codecs of the common records.
#pragma once

#include "lib.hdr.h"
#include "vorn.h"

#include <cstddef>
#include <cstdlib>
#include <rpc/xdr.h>
#include <sys/stat.h>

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

// Bytes that a decode may still consume: what is left of a memory stream, unbounded for
// other streams and modes. Counts and lengths from a peer are checked against it.
u_int xdrLeft_(XDR *xdrs);
// When decoding: count is not negative and count items of at least minBytes each fit in
// what is left. Always true otherwise for a count that is not negative.
bool_t xdrFits_(XDR *xdrs, int count, u_int minBytes);
// When decoding: a zeroed array of count entries (none for 0), after xdrFits_; false for
// a negative count, a count the stream cannot hold, or no memory.
template <class T> bool_t xdrAllocArray_(XDR *xdrs, T **array, int count, u_int minBytes) {
  if (!xdrFits_(xdrs, count, minBytes)) return FALSE;
  *array = nullptr;
  if (count == 0) return TRUE;
  *array = static_cast<T *>(calloc(count, sizeof(T)));
  return *array != nullptr;
}
// A string into a buffer of size bytes, terminator included (at most size - 1 characters
// either way); decoding empties it first, free mode leaves it alone. A bounded batch
// string of bound N is the size N + 1.
bool_t xdr_stringBuf_(XDR *xdrs, char *buf, u_int size);
// The same into *sp, which decoding allocates (size bytes) when it is null.
bool_t xdr_stringPtr_(XDR *xdrs, char **sp, u_int size);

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
