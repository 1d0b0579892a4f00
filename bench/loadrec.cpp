// Decoding a host information reply of 10,000 demo-shaped hosts and expanding it into the
// public host records, beside a bare libtirpc loop over the same words in the same
// iteration: the one-pass path that vnGetHostInfo takes (each row decoded straight into the
// result), and the two-pass decode (a row array, then its expansion) that expandSHinfo
// serves.
#include "benchutil.h"
#include "demohosts.h"
#include "lib.lsclient.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int HOSTS = 10000;

// The reference: the reply's bytes read as unsigned words through libtirpc.
unsigned bareWords(std::vector<char> &bytes) {
  XDR xdrs;
  xdrmem_create(&xdrs, bytes.data(), u_int(bytes.size()), XDR_DECODE);
  u_int sum = 0, w;
  for (size_t i = 0; i < bytes.size() / 4; i++) {
    if (!xdr_u_int(&xdrs, &w)) abort();
    sum += w;
  }
  xdr_destroy(&xdrs);
  return sum;
}

// The path of vnGetHostInfo: the reply's rows decoded one by one into the result.
void BM_OnePassDemoHosts10k(benchmark::State &state) {
  std::vector<char> bytes = demo::replyBytes(HOSTS);
  VNHeader hdr{};
  hdr.version = demo::VERSION;
  double bare = 0, onePass = 0, inlineWords = 0;
  for (auto _ : state) {
    double ti = demo::cpuNow();
    benchmark::DoNotOptimize(benchutil::inlineWordSum(bytes.data(), bytes.size()));
    double t0 = demo::cpuNow();
    inlineWords += t0 - ti;
    benchmark::DoNotOptimize(bareWords(bytes));
    double t1 = demo::cpuNow();
    int n = 0;
    hostInfo *h = hostInfoFromReply_(bytes.data(), u_int(bytes.size()), &hdr, &n);
    if (!h || n != HOSTS) abort();
    benchmark::DoNotOptimize(h);
    double t2 = demo::cpuNow();
    bare += t1 - t0;
    onePass += t2 - t1;
  }
  const double n = double(state.iterations());
  state.counters["bytes"] = double(bytes.size());
  state.counters["bare_ms"] = bare / n * 1e3;
  state.counters["onepass_ms"] = onePass / n * 1e3;
  state.counters["inline_ms"] = inlineWords / n * 1e3;
  state.counters["onepass/bare"] = onePass / bare;
  state.counters["onepass/inline"] = onePass / inlineWords;
}

void BM_DecodeDemoHosts10k(benchmark::State &state) {
  std::vector<char> bytes = demo::replyBytes(HOSTS);
  shortVnInfo names{};
  hostInfoReply reply{};
  reply.shortVnInfo = &names;
  VNHeader hdr{};
  hdr.version = demo::VERSION;
  double bare = 0, decode = 0, expand = 0, inlineWords = 0;
  for (auto _ : state) {
    double ti = demo::cpuNow();
    benchmark::DoNotOptimize(benchutil::inlineWordSum(bytes.data(), bytes.size()));
    double t0 = demo::cpuNow();
    inlineWords += t0 - ti;
    benchmark::DoNotOptimize(bareWords(bytes));
    double t1 = demo::cpuNow();
    XDR xdrs;
    xdrmem_create(&xdrs, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    if (!xdr_hostInfoReply(&xdrs, &reply, &hdr) || reply.nHost != HOSTS) abort();
    xdr_destroy(&xdrs);
    double t2 = demo::cpuNow();
    hostInfo *h = expandSHinfo(&reply);
    if (!h) abort();
    benchmark::DoNotOptimize(h);
    double t3 = demo::cpuNow();
    bare += t1 - t0;
    decode += t2 - t1;
    expand += t3 - t2;
  }
  const double n = double(state.iterations());
  state.counters["bytes"] = double(bytes.size());
  state.counters["bare_ms"] = bare / n * 1e3;
  state.counters["decode_ms"] = decode / n * 1e3;
  state.counters["expand_ms"] = expand / n * 1e3;
  state.counters["decode/bare"] = decode / bare;
  state.counters["decode+expand/bare"] = (decode + expand) / bare;
  state.counters["inline_ms"] = inlineWords / n * 1e3;
  state.counters["decode/inline"] = decode / inlineWords;
}

} // namespace

BENCHMARK(BM_OnePassDemoHosts10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDemoHosts10k)->Unit(benchmark::kMillisecond);
