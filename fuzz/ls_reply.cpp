// Fuzz target: reply bodies of the load information daemons as the client takes them in.
// The first byte picks the reply, the next two give the header's version; each decoded
// reply then goes through the client's own expansion into its public records.
#include "lib.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

template <class T>
bool decode(bool_t (*codec)(XDR *, T *, VNHeader *), T *rec, std::vector<char> &body,
            VNHeader *hdr) {
  XDR xdrs;
  xdrmem_create(&xdrs, body.data(), u_int(body.size()), XDR_DECODE);
  bool ok = codec(&xdrs, rec, hdr);
  xdr_destroy(&xdrs);
  return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  VNHeader hdr{};
  hdr.version = uint16_t(data[1] << 8 | data[2]);
  std::vector<char> body(data + 3, data + size);
  hdr.length = uint32_t(body.size());
  switch (data[0] % 8) {
  case 0: {
    static hostInfoReply reply;
    if (decode(xdr_hostInfoReply, &reply, body, &hdr)) expandSHinfo(&reply);
    break;
  }
  case 1: {
    static clusterInfoReply reply;
    if (decode(xdr_clusterInfoReply, &reply, body, &hdr)) expandSCinfo(&reply);
    break;
  }
  case 2: {
    static loadReply reply;
    decode(xdr_loadReply, &reply, body, &hdr);
    break;
  }
  case 3: {
    static vnInfo info;
    if (decode(xdr_vnInfo, &info, body, &hdr)) vnGetIdxNames(&info);
    break;
  }
  case 4: {
    resourceInfoReply reply{};
    decode(xdr_resourceInfoReply, &reply, body, &hdr);
    xdr_vnfree(xdr_resourceInfoReply, &reply, &hdr);
    break;
  }
  case 5: {
    static sharedFSInfo fs;
    decode(xdr_sharedFSReply, &fs, body, &hdr);
    break;
  }
  case 6: {
    masterInfo mi{};
    decode(xdr_masterInfo, &mi, body, &hdr);
    break;
  }
  default: {
    vnDns dns{};
    decode(xdr_vnDns, &dns, body, &hdr);
    break;
  }
  }
  return 0;
}
