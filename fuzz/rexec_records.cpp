// Fuzz target of every remote execution, remote file and task terminal link record
// decoder. Input: a selector byte (which decoder), then the bytes to decode. What decodes
// must encode again, and (for records without lossy conversions) decode from that to the
// same bytes.
#include "lib.rexec.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<char>;
template <class T> using Codec = bool_t (*)(XDR *, T *, VNHeader *);

template <class T> bool run(Codec<T> codec, Bytes &buf, T *rec, xdr_op op, u_int *len) {
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), u_int(buf.size()), op);
  VNHeader hdr;
  initVNHeader_(&hdr);
  bool ok = codec(&xdrs, rec, &hdr);
  *len = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  return ok;
}

template <class T> void release(Codec<T> codec, T *rec) {
  xdr_vnfree(codec, rec, nullptr);
}

template <class T> void roundTrip(Codec<T> codec, const Bytes &in, bool stable = true) {
  Bytes copy(in);
  T rec{};
  u_int used;
  if (run(codec, copy, &rec, XDR_DECODE, &used)) {
    Bytes first(2 * in.size() + 65536), second(first.size());
    u_int n1, n2;
    if (!run(codec, first, &rec, XDR_ENCODE, &n1)) abort();
    first.resize(n1);
    T again{};
    if (!run(codec, first, &again, XDR_DECODE, &used)) abort();
    if (!run(codec, second, &again, XDR_ENCODE, &n2)) abort();
    second.resize(n2);
    if (stable && first != second) abort();
    release(codec, &again);
  }
  release(codec, &rec);
}

hostent *noHost(const char *) {
  return nullptr;
}
hostent *noAddr(const void *, socklen_t, int) {
  return nullptr;
}
int fixedName(char *buf, size_t len) {
  snprintf(buf, len, "%s", "fuzzhost");
  return 0;
}
const vnResolverOps_ offline = {noHost, noAddr, fixedName};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    // The display rewrite looks the local host up: never outside the process.
    vnSetResolver_(&offline);
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  Bytes in(data + 1, data + size);
  switch (data[0] % 19) {
  case 0:
    roundTrip(xdr_exeConnect, in);
    break;
  case 1:
    roundTrip(xdr_exeBill, in);
    break;
  case 2:
    roundTrip(xdr_exeSetenv, in);
    break;
  case 3:
    roundTrip(xdr_exeRKill, in);
    break;
  case 4:
    roundTrip(xdr_exeGetpid, in);
    break;
  case 5:
    roundTrip(xdr_exeGetRusage, in);
    break;
  case 6:
    roundTrip(xdr_exeChdir, in);
    break;
  case 7:
    roundTrip(xdr_exeControl, in);
    break;
  case 8:
    roundTrip(xdr_exeStty, in);
    break;
  case 9:
    roundTrip(xdr_ropenReq, in);
    break;
  case 10:
    roundTrip(xdr_rrdwrReq, in);
    break;
  case 11:
    roundTrip(xdr_rlseekReq, in);
    break;
  case 12:
    roundTrip(xdr_rmkdirReq, in);
    break;
  case 13:
    roundTrip(xdr_rffiles, in);
    break;
  case 14:
    roundTrip(xdr_ttConnect, in);
    break;
  case 15:
    roundTrip(xdr_ttStatus, in, false);
    break;
  case 16:
    roundTrip(xdrTtSshXinfo, in);
    break;
  case 17:
    roundTrip(xdr_resSshDisplay, in);
    break;
  case 18:
    roundTrip(xdr_exeSignal, in);
    break;
  }
  return 0;
}
