// Fuzz target of every decoder of the common records and of the batch codec conventions.
// Input: a selector byte (which decoder), a version byte (which header version), then the
// bytes to decode. What decodes must encode again, and decode from that to the same bytes.
#include "codectest.h"
#include "lib.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace vorntest;

// The versions around every threshold the codecs compare with.
constexpr unsigned versions[] = {0,    50,   51,   920,   921,   9210,  9211,  9221,
                                 9222, 9229, 9230, 10240, 10241, 10259, 10260, 65535};

// roundTrip is given codecs that take a header as third argument. This wrapper and the next five
// add that parameter to XDR routines that have none and ignore it, so the version byte does not
// change what they do.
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
// Unlike the wrappers above, this one passes the header on, so xdr_pidInfo still sees the version
// when it runs through xdr_arrayElement.
bool_t framedPidInfo(XDR *x, pidInfo *p, VNHeader *h) {
  return xdr_arrayElement(x, p, h, xdr_pidInfo);
}

// A bounded string and a string array whose bounds come from the input.
unsigned bound = 1;
// Set from three bits of the input, so it is at most 7 and stays within the eight slots of
// stringArray.
int arrayCount = 0;
struct boundedBuf {
  char text[256];
};
// The limit passed is bound, not the size of text; the array must stay larger than the greatest
// bound, 241.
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
// Walks all eight slots whatever arrayCount was, so a slot that was not filled must be null, which
// free ignores.
void releaseArray(stringArray *a) {
  for (char *&n : a->names) {
    free(n);
    n = nullptr;
  }
}
char lenBuf[256];
// Lends the static buffer with bound as its length. Since lenBuf is not heap memory, case 23
// passes no release function.
void prepareLen(stringLen *s) {
  *s = {lenBuf, int(bound)};
}

void freeString(char **s) {
  free(*s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  unsigned version = pickVersion(versions, data[1]);
  Bytes in(data + 2, data + size);
  // The version byte also sets both limits, before any codec reads them: 0x35 gives bound 1 + 3 *
  // 16 = 49 and arrayCount 5.
  bound = 1 + (data[1] >> 4) * 16; // 1 to 241, within the buffers above
  arrayCount = data[1] & 7;
  // The modulus must equal the number of cases, or some become unreachable. Changing it also
  // remaps existing inputs: 50 now selects case 2.
  switch (data[0] % 24) {
  case 0:
    roundTrip(xdr_jRusage, in, version, freeJUsage);
    break;
  case 1:
    roundTrip(xdr_gpuInfo, in, version, false);
    break;
  case 2:
    roundTrip(xdr_cpuInfo, in, version, false);
    break;
  case 3:
    roundTrip(xdr_nicInfo, in, version, false);
    break;
  case 4:
    roundTrip(xdr_diskIOInfo, in, version, false);
    break;
  case 5:
    roundTrip(xdr_numaInfoStatic, in, version, freeNumaInfo);
    break;
  case 6:
    roundTrip(xdr_vnAuth, in, version, false);
    break;
  case 7:
    // The struct keyword is needed because stat also names a function.
    roundTrip<struct stat>(xdr_stat, in, version, nullptr);
    break;
  case 8:
    roundTrip<vnRusage>(xdr_vnRusage, in, version, nullptr);
    break;
  case 9:
    roundTrip<pidInfo>(xdr_pidInfo, in, version, nullptr);
    break;
  case 10:
    roundTrip(xdr_boxgauge, in, version, false);
    break;
  case 11:
    roundTrip<vnLimit>(xdr_vnLimit, in, version, nullptr);
    break;
  case 12:
    roundTrip<debugReq>(xdr_debugReq, in, version, nullptr);
    break;
  case 13:
    roundTrip<char *>(varString, in, version, freeString);
    break;
  case 14:
    roundTrip<lenData>(lenDataCodec, in, version, [](lenData *l) { free(l->data); });
    break;
  case 15:
    roundTrip<time_t>(timeCodec, in, version, nullptr);
    break;
  case 16:
    roundTrip<int64_t>(longCodec, in, version, nullptr);
    break;
  case 17:
    roundTrip<u_short>(portCodec, in, version, nullptr);
    break;
  case 18:
    roundTrip<in_addr_t>(addressCodec, in, version, nullptr);
    break;
  case 19:
    roundTrip<VN_LONG_INT>(xdr_jobID, in, version, nullptr);
    break;
  case 20:
    roundTrip<pidInfo>(framedPidInfo, in, version, nullptr);
    break;
  case 21:
    // The same bytes go through both bounded forms, first into a fixed array, then into a string
    // that freeString releases.
    roundTrip<boundedBuf>(boundedCodec, in, version, nullptr);
    roundTrip<char *>(boundedPtr, in, version, freeString);
    break;
  case 22:
    roundTrip<stringArray>(arrayCodec, in, version, releaseArray);
    break;
  case 23:
    roundTrip<stringLen>(xdr_stringLen, in, version, nullptr, false, prepareLen);
    break;
  }
  return 0;
}
