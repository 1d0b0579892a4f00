// Fuzz target of every decoder of the common records and of the batch codec conventions.
// Input: a selector byte (which decoder), a version byte (which header version), then the
// bytes to decode. What decodes must encode again, and decode from that to the same bytes.
#include "lib.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<char>;

// The versions around every threshold the codecs compare with.
constexpr unsigned versions[] = {0,    50,   51,   920,   921,   9210,  9211,  9221,
                                 9222, 9229, 9230, 10240, 10241, 10259, 10260, 65535};

template <class T> using Codec = bool_t (*)(XDR *, T *, VNHeader *);

VNHeader headerAt(unsigned version) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.version = uint16_t(version);
  return hdr;
}

template <class T> bool decode(Codec<T> codec, const Bytes &in, T *rec, unsigned version) {
  Bytes copy(in);
  XDR xdrs;
  xdrmem_create(&xdrs, copy.data(), u_int(copy.size()), XDR_DECODE);
  VNHeader hdr = headerAt(version);
  bool ok = codec(&xdrs, rec, &hdr);
  xdr_destroy(&xdrs);
  return ok;
}

template <class T> bool encode(Codec<T> codec, T *rec, unsigned version, Bytes *out) {
  out->assign(1 << 20, 0);
  XDR xdrs;
  xdrmem_create(&xdrs, out->data(), u_int(out->size()), XDR_ENCODE);
  VNHeader hdr = headerAt(version);
  bool ok = codec(&xdrs, rec, &hdr);
  out->resize(ok ? xdr_getpos(&xdrs) : 0);
  xdr_destroy(&xdrs);
  return ok;
}

// Decode, encode, decode the encoding and encode again: the two encodings must agree.
template <class T>
void roundTrip(Codec<T> codec, void (*release)(T *), const Bytes &in, unsigned version,
               void (*prepare)(T *) = nullptr) {
  T rec{};
  if (prepare) prepare(&rec);
  if (decode(codec, in, &rec, version)) {
    Bytes first, second;
    if (!encode(codec, &rec, version, &first)) abort();
    T again{};
    if (prepare) prepare(&again);
    if (!decode(codec, first, &again, version)) abort();
    if (!encode(codec, &again, version, &second) || first != second) abort();
    if (release) release(&again);
  }
  if (release) release(&rec);
}

template <class T, Codec<T> codec> void freeByCodec(T *rec) {
  xdr_vnfree(codec, rec, nullptr);
}

void releaseJru(jRusage *jru) {
  xdr_vnfree(xdr_jRusage, jru, nullptr);
  for (int i = 0; jru->pidHostExt && i < jru->nHosts; i++) {
    free(jru->pidHostExt[i].pidExt);
    free(jru->pidHostExt[i].gpuUsage);
  }
  free(jru->pidHostExt);
}

bool_t varString(XDR *x, char **s, VNHeader *) {
  return xdr_var_string(x, s);
}
bool_t lenDataCodec(XDR *x, lenData *ld, VNHeader *) {
  return xdr_lenData(x, ld);
}
bool_t timeCodec(XDR *x, time_t *t, VNHeader *) {
  return xdr_time_t(x, t);
}
bool_t longCodec(XDR *x, int64_t *v, VNHeader *) {
  return xdr_VNlong(x, v);
}
bool_t portCodec(XDR *x, u_short *p, VNHeader *) {
  return xdr_portno(x, p);
}
bool_t addressCodec(XDR *x, in_addr_t *a, VNHeader *) {
  return xdr_address(x, a);
}
bool_t framedPidInfo(XDR *x, pidInfo *p, VNHeader *h) {
  return xdr_arrayElement(x, p, h, xdr_pidInfo);
}

// A bounded string and a string array whose bounds come from the input.
unsigned bound = 1;
int arrayCount = 0;
struct boundedBuf {
  char text[256];
};
bool_t boundedCodec(XDR *x, boundedBuf *b, VNHeader *) {
  return xdr_stringBuf_(x, b->text, bound);
}
bool_t boundedPtr(XDR *x, char **s, VNHeader *) {
  return xdr_stringPtr_(x, s, bound);
}
struct stringArray {
  char *names[8];
};
bool_t arrayCodec(XDR *x, stringArray *a, VNHeader *) {
  return xdr_array_string(x, a->names, int(bound), arrayCount);
}
void releaseArray(stringArray *a) {
  for (char *&n : a->names) {
    free(n);
    n = nullptr;
  }
}
char lenBuf[256];
void prepareLen(stringLen *s) {
  *s = {lenBuf, int(bound)};
}

void freeString(char **s) {
  free(*s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  unsigned version = versions[data[1] % (sizeof versions / sizeof versions[0])];
  Bytes in(reinterpret_cast<const char *>(data) + 2, reinterpret_cast<const char *>(data) + size);
  bound = 1 + (data[1] >> 4) * 16; // 1 to 241, within the buffers above
  arrayCount = data[1] & 7;
  switch (data[0] % 24) {
  case 0:
    roundTrip(xdr_jRusage, releaseJru, in, version);
    break;
  case 1:
    roundTrip(xdr_gpuInfo, freeByCodec<gpu_info, xdr_gpuInfo>, in, version);
    break;
  case 2:
    roundTrip(xdr_cpuInfo, freeByCodec<cpuInfo, xdr_cpuInfo>, in, version);
    break;
  case 3:
    roundTrip(xdr_nicInfo, freeByCodec<nicInfo, xdr_nicInfo>, in, version);
    break;
  case 4:
    roundTrip(xdr_diskIOInfo, freeByCodec<diskIOInfo, xdr_diskIOInfo>, in, version);
    break;
  case 5:
    roundTrip(xdr_numaInfoStatic, freeNumaInfo, in, version);
    break;
  case 6:
    roundTrip(xdr_vnAuth, freeByCodec<vnAuth, xdr_vnAuth>, in, version);
    break;
  case 7:
    roundTrip<struct stat>(xdr_stat, nullptr, in, version);
    break;
  case 8:
    roundTrip<vnRusage>(xdr_vnRusage, nullptr, in, version);
    break;
  case 9:
    roundTrip<pidInfo>(xdr_pidInfo, nullptr, in, version);
    break;
  case 10:
    roundTrip(xdr_boxgauge, freeByCodec<boxgauge, xdr_boxgauge>, in, version);
    break;
  case 11:
    roundTrip<vnLimit>(xdr_vnLimit, nullptr, in, version);
    break;
  case 12:
    roundTrip<debugReq>(xdr_debugReq, nullptr, in, version);
    break;
  case 13:
    roundTrip<char *>(varString, freeString, in, version);
    break;
  case 14:
    roundTrip<lenData>(
        lenDataCodec, [](lenData *l) { free(l->data); }, in, version);
    break;
  case 15:
    roundTrip<time_t>(timeCodec, nullptr, in, version);
    break;
  case 16:
    roundTrip<int64_t>(longCodec, nullptr, in, version);
    break;
  case 17:
    roundTrip<u_short>(portCodec, nullptr, in, version);
    break;
  case 18:
    roundTrip<in_addr_t>(addressCodec, nullptr, in, version);
    break;
  case 19:
    roundTrip<VN_LONG_INT>(xdr_jobID, nullptr, in, version);
    break;
  case 20:
    roundTrip<pidInfo>(framedPidInfo, nullptr, in, version);
    break;
  case 21:
    roundTrip<boundedBuf>(boundedCodec, nullptr, in, version);
    roundTrip<char *>(boundedPtr, freeString, in, version);
    break;
  case 22:
    roundTrip<stringArray>(arrayCodec, releaseArray, in, version);
    break;
  case 23:
    roundTrip<stringLen>(xdr_stringLen, nullptr, in, version, prepareLen);
    break;
  }
  return 0;
}
