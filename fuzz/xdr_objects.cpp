// Fuzz target of every decoder of the batch object records: the query request, queue,
// host, user, group, user group and mapping replies, NUMA usage, parameters, limits,
// profiles and shared resources. Input: a selector byte (which decoder), a version byte
// (which header version), then the bytes to decode. What decodes must encode again, and
// decode from that to the same bytes.
#include "codectest.h"
#include "lib.h"
#include "vnsched.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace vorntest;

// The versions around every threshold these codecs compare with.
constexpr unsigned versions[] = {0,     19,    20,    33,    50,    51,    60,    61,
                                 920,   921,   9210,  9211,  9212,  9213,  9219,  9220,
                                 9221,  9222,  9229,  9230,  9231,  10239, 10240, 10241,
                                 10242, 10249, 10250, 10251, 10252, 10259, 10260, 65535};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  unsigned version = pickVersion(versions, data[1]);
  Bytes in(data + 2, data + size);
  switch (data[0] % 19) {
  case 0:
    roundTrip(xdr_infoReq, in, version, true);
    break;
  case 1:
    roundTrip(xdr_queueInfoReply, in, version, true);
    break;
  case 2:
    roundTrip(xdr_hostDataReply, in, version, true);
    break;
  case 3:
    roundTrip(xdr_userInfoReply, in, version, true);
    break;
  case 4:
    roundTrip(xdr_groupInfoReply, in, version, false);
    break;
  case 5:
    roundTrip(xdr_groupInfoEnt, in, version, false);
    break;
  case 6:
    roundTrip(xdr_ugroupInfoReply, in, version, false);
    break;
  case 7:
    roundTrip(xdr_umapReq, in, version, false);
    break;
  case 8:
    roundTrip(xdr_umapInfoReply, in, version, false);
    break;
  case 9:
    roundTrip(xdr_numaInfo, in, version, false);
    break;
  case 10:
    roundTrip(xdr_parameterInfo, in, version, false);
    break;
  case 11:
    roundTrip(xdr_resLimitReply, in, version, false);
    break;
  case 12:
    roundTrip(xdr_resLimitEnt, in, version, false);
    break;
  case 13:
    roundTrip(xdr_resLimitUsageEnt, in, version, false);
    break;
  case 14:
    roundTrip(xdr_resLimitMod, in, version, false);
    break;
  case 15:
    roundTrip(xdr_apps, in, version, false);
    break;
  case 16:
    roundTrip(xdr_vnSchedSharedResourceInfoReply, in, version, false);
    break;
  case 17:
    roundTrip(xdr_vnSchedSharedResourceInfo, in, version, false);
    break;
  case 18:
    roundTrip(xdr_schedShareResourceInstance, in, version, false);
    break;
  }
  return 0;
}
