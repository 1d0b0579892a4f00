// Decoding a host information reply of 10,000 hosts with GPU and NUMA parts, beside a
// bare libtirpc loop that reads the same bytes as unsigned words.
#include "lib.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace {

constexpr int HOSTS = 10000;
constexpr unsigned VERSION = 10260;

// One reply's bytes, encoded once.
const std::vector<char> &replyBytes() {
  static std::vector<char> bytes = [] {
    static char *resNames[] = {const_cast<char *>("mg"), const_cast<char *>("gpu")};
    shortVnInfo names{};
    names.nRes = 2;
    names.resName = resNames;
    names.nTypes = 1;
    names.hostTypes[0] = const_cast<char *>("X86_64");
    names.nModels = 1;
    names.hostModels[0] = const_cast<char *>("EPYC");
    names.cpuFactors[0] = 1.5f;

    float busy[11] = {};
    int maps[1] = {3}, dmaps[1] = {1};
    gpuAttr gpus[2]{};
    for (int g = 0; g < 2; g++) {
      gpus[g].id = g;
      gpus[g].gTotalMem = 16000;
      strcpy(gpus[g].gModel, "A100");
      snprintf(gpus[g].uuid, sizeof gpus[g].uuid, "GPU-%08d-0000-0000-0000-00000000000%d", g, g);
    }
    short ids[8];
    float ut[8];
    for (int i = 0; i < 8; i++) ids[i] = short(i), ut[i] = 0.5f;
    cpuInfo cpu{8, ids, ut};
    float li[11] = {};
    int gpuIds[2][1] = {{0}, {1}};
    coreStruct cores[2][4];
    int tid[2] = {0, 1};
    for (auto &node : cores)
      for (auto &c : node) c = {2, tid, tid};
    numaStruct nodes[2]{};
    for (int n = 0; n < 2; n++) {
      nodes[n].nGpus = 1;
      nodes[n].gpuid = gpuIds[n];
      nodes[n].nCores = 4;
      nodes[n].cores = cores[n];
      nodes[n].maxMemmb = 65536;
      nodes[n].totalPUs = 8;
    }
    std::vector<shortHInfo> rows(HOSTS);
    for (int i = 0; i < HOSTS; i++) {
      shortHInfo &h = rows[i];
      snprintf(h.hostName, sizeof h.hostName, "host%05d", i);
      h.maxMem = 131072;
      h.maxCpus = 16;
      h.windows = const_cast<char *>("-");
      h.busyThreshold = busy;
      h.nRInt = 1;
      h.resBitMaps = maps;
      h.DResBitMaps = dmaps;
      h.maxGpus = 2;
      h.gpuInfo = {2, 0, 0, gpus};
      h.ext = 1;
      h.cpuInfo = &cpu;
      h.numIndex = 11;
      h.li = li;
      h.numa = {2, nodes, nullptr};
    }
    hostInfoReply reply{HOSTS, 11, &names, rows.data()};
    std::vector<char> out(64 << 20);
    XDR xdrs;
    xdrmem_create(&xdrs, out.data(), u_int(out.size()), XDR_ENCODE);
    VNHeader hdr{};
    hdr.version = VERSION;
    if (!xdr_hostInfoReply(&xdrs, &reply, &hdr)) abort();
    out.resize(xdr_getpos(&xdrs));
    xdr_destroy(&xdrs);
    return out;
  }();
  return bytes;
}

void BM_DecodeHostReply(benchmark::State &state) {
  std::vector<char> bytes = replyBytes();
  shortVnInfo names{};
  hostInfoReply reply{};
  reply.shortVnInfo = &names;
  VNHeader hdr{};
  hdr.version = VERSION;
  for (auto _ : state) {
    XDR xdrs;
    xdrmem_create(&xdrs, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    if (!xdr_hostInfoReply(&xdrs, &reply, &hdr) || reply.nHost != HOSTS) abort();
    xdr_destroy(&xdrs);
    benchmark::DoNotOptimize(reply.hostMatrix);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.counters["hosts"] = HOSTS;
  state.counters["bytes"] = double(bytes.size());
}

// The reference: the same bytes read as unsigned words through libtirpc.
void BM_BareXdrWords(benchmark::State &state) {
  std::vector<char> bytes = replyBytes();
  u_int words = u_int(bytes.size() / 4);
  for (auto _ : state) {
    XDR xdrs;
    xdrmem_create(&xdrs, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    u_int sum = 0, w;
    for (u_int i = 0; i < words; i++) {
      if (!xdr_u_int(&xdrs, &w)) abort();
      sum += w;
    }
    xdr_destroy(&xdrs);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.counters["bytes"] = double(bytes.size());
}

} // namespace

BENCHMARK(BM_DecodeHostReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareXdrWords)->Unit(benchmark::kMillisecond);
