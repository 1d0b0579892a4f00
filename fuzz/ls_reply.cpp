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

namespace {

// Keeps each row's name and touches what its arrays hold, with storage from an arena that
// every reply starts afresh.
class RowSink final : public HostRowSink_ {
public:
  bool begin(int nHost, int, const shortVnInfo &) override {
    arena.reset();
    memory.assign(size_t(nHost), 0);
    return true;
  }
  HostArena_ &storage() override { return arena; }
  bool row(int i, shortHInfo &r) override {
    // Unsigned sums and a float one: the wire's values may be anything, NaN and extremes
    // included, and touching them must not itself be undefined.
    unsigned sum = unsigned(strlen(r.hostName)) + unsigned(strlen(r.windows));
    float loads = 0;
    for (int k = 0; k < r.numIndex; k++) loads += r.li[k];
    sum += loads == loads ? 1u : 0u;
    for (int k = 0; k < r.gpuInfo.nGpus; k++) sum += unsigned(strlen(r.gpuInfo.gpus[k].gModel));
    for (int k = 0; k < r.numa.nNumas; k++) sum += unsigned(r.numa.numas[k].nCores);
    if (r.nicInfo)
      for (int k = 0; k < r.nicInfo->nNics; k++) sum += unsigned(strlen(r.nicInfo->device[k]));
    memory[size_t(i)] = sum;
    return true;
  }
  void maxMem(int i, int value) override { memory[size_t(i)] += unsigned(value); }

private:
  HostArena_ arena;
  std::vector<unsigned> memory;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const unsigned version = unsigned(data[1] << 8 | data[2]);
  const Bytes body(data + 3, data + size);
  switch (data[0] % 8) {
  case 0: {
    static hostInfoReply reply;
    if (decodeRecord(xdr_hostInfoReply, body, &reply, version)) expandSHinfo(&reply);
    // The same body as the host query reads it, each row handed over as it is decoded.
    static RowSink sink;
    decodeRecord(xdrHostRowsInto_, body, &sink, version);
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
