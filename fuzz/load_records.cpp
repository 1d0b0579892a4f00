// Fuzz target of every decoder of the load, placement and host records.
// Input: a selector byte (which decoder), a byte whose low half picks the header version
// and whose high half the load index count of the per-host codecs, then the bytes.
#include "codectest.h"

using namespace vorntest;

namespace {

int nIndex = 0;
int statusWords[64 / 32 + 2];
float values[64];

bool_t hostLoadCodec(XDR *x, hostLoad *h, VNHeader *hdr) {
  return xdr_hostLoad(x, h, hdr, &nIndex);
}
void prepareLoad(hostLoad *h) {
  h->status = statusWords;
  h->li = values;
}
bool_t hostRowCodec(XDR *x, shortHInfo *h, VNHeader *hdr) {
  return xdr_shortHInfo(x, h, hdr, &nIndex);
}
bool_t hostNameCodec(XDR *x, char (*name)[VN_LS_HOSTNAME_LEN + 1], VNHeader *hdr) {
  return xdr_hostName(x, *name, hdr);
}
shortVnInfo hostNames;
void prepareHostReply(hostInfoReply *r) {
  r->shortVnInfo = &hostNames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  unsigned version = pickVersion(loadRecordVersions, data[1] & 0x0f);
  nIndex = data[1] >> 4;
  Bytes in(data + 2, data + size);
  switch (data[0] % 14) {
  case 0:
    roundTrip(xdr_hostInfoReply, in, version, true, prepareHostReply);
    break;
  case 1:
    roundTrip(hostRowCodec, in, version, false);
    break;
  case 2:
    roundTrip(xdr_shortVnInfo, in, version, true);
    break;
  case 3:
    roundTrip(xdr_loadReply, in, version, true);
    break;
  case 4:
    roundTrip(hostLoadCodec, in, version, false, prepareLoad);
    break;
  case 5:
    roundTrip(xdr_decisionReq, in, version, false);
    break;
  case 6:
    roundTrip(xdr_placeReply, in, version, true);
    break;
  case 7:
    roundTrip(xdr_jobXfer, in, version, true);
    break;
  case 8:
    roundTrip(xdr_placeInfo, in, version, false);
    break;
  case 9:
    roundTrip(xdr_hostEntry, in, version, false);
    break;
  case 10:
    roundTrip(hostNameCodec, in, version, false);
    break;
  case 11:
    roundTrip(xdr_limLock, in, version, false);
    break;
  case 12:
    roundTrip(xdr_masterInfo, in, version, false);
    break;
  case 13:
    roundTrip(xdr_vnDns, in, version, false);
    break;
  }
  return 0;
}
