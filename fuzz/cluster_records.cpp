// Fuzz target of every decoder of the cluster, resource table, shared resource and shared
// file system records. Input: a selector byte, a byte whose low half picks the header
// version, then the bytes to decode.
#include "codectest.h"

using namespace vorntest;

namespace {

shortVnInfo names;
void prepareClusterReply(clusterInfoReply *r) {
  r->shortVnInfo = &names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  unsigned version = pickVersion(loadRecordVersions, data[1] & 0x0f);
  Bytes in(data + 2, data + size);
  switch (data[0] % 10) {
  case 0:
    roundTrip(xdr_clusterInfoReply, in, version, true, prepareClusterReply);
    break;
  case 1:
    roundTrip(xdr_shortCInfo, in, version, false);
    break;
  case 2:
    roundTrip(xdr_cInfo, in, version, false);
    break;
  case 3:
    roundTrip(xdr_vnInfo, in, version, true);
    break;
  case 4:
    roundTrip(xdr_resItem, in, version, false);
    break;
  case 5:
    roundTrip(xdr_clusterInfoReq, in, version, false);
    break;
  case 6:
    roundTrip(xdr_resourceInfoReq, in, version, false);
    break;
  case 7:
    roundTrip(xdr_resourceInfoReply, in, version, false);
    break;
  case 8:
    roundTrip(xdr_lsResourceInfo, in, version, false);
    break;
  case 9:
    roundTrip(xdr_sharedFSReply, in, version, false);
    break;
  }
  return 0;
}
