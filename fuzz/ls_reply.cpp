// Fuzz target: reply bodies of the load information daemons as the client takes them in.
// The first byte picks the reply, the next two give the header's version; each decoded
// reply then goes through the client's own expansion into its public records.
#include "codectest.h"
#include "lib.h"

#include <cstdint>
#include <cstring>
#include <vector>

using vorntest::Bytes;
using vorntest::decodeRecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const unsigned version = unsigned(data[1] << 8 | data[2]);
  const Bytes body(data + 3, data + size);
  switch (data[0] % 8) {
  case 0: {
    static hostInfoReply reply;
    if (decodeRecord(xdr_hostInfoReply, body, &reply, version)) expandSHinfo(&reply);
    break;
  }
  case 1: {
    static clusterInfoReply reply;
    if (decodeRecord(xdr_clusterInfoReply, body, &reply, version)) expandSCinfo(&reply);
    break;
  }
  case 2: {
    static loadReply reply;
    decodeRecord(xdr_loadReply, body, &reply, version);
    break;
  }
  case 3: {
    static vnInfo info;
    if (decodeRecord(xdr_vnInfo, body, &info, version)) vnGetIdxNames(&info);
    break;
  }
  case 4: {
    resourceInfoReply reply{};
    decodeRecord(xdr_resourceInfoReply, body, &reply, version);
    vorntest::releaseRecord(xdr_resourceInfoReply, &reply, version);
    break;
  }
  case 5: {
    static sharedFSInfo fs;
    decodeRecord(xdr_sharedFSReply, body, &fs, version);
    break;
  }
  case 6: {
    masterInfo mi{};
    decodeRecord(xdr_masterInfo, body, &mi, version);
    break;
  }
  default: {
    vnDns dns{};
    decodeRecord(xdr_vnDns, body, &dns, version);
    break;
  }
  }
  return 0;
}
