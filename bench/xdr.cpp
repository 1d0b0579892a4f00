// Decode and encode of 100,000 job usage records with process lists, from and to memory,
// each run beside a bare libtirpc loop over the same words, a memcpy of the same bytes and
// an inline word loop (memcpy and a byte swap); the counters vs_tirpc, vs_memcpy and
// vs_inline are the codec's time over the references'.
#include "benchutil.h"
#include "lib.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// At the fixture's limit of 4096 bytes a record, 100,000 records come to 409,600,000 bytes, which
// still fits the u_int size that xdrmem_create takes.
constexpr int RECORDS = 100000;
using Clock = std::chrono::steady_clock;

// One record with every list filled. rec points into the object's own arrays, so a Sample is used
// where it was built; a copy would still point at the source's members.
struct Sample {
  pidInfo pids[8];
  int pgids[2] = {100, 200};
  char boxId[16] = "container-1";
  // Members are initialized in declaration order, so boxId holds its text before box is built from
  // it.
  boxgauge box{boxId};
  pidExt procs[2][4];
  gpuUsage gpus[2][2];
  char names[2][8] = {"node01", "node02"};
  pidHostExt hosts[2];
  jRusage rec{};
  Sample() {
    for (int i = 0; i < 8; i++) pids[i] = {1000 + i, 1, 1000, 77};
    for (int h = 0; h < 2; h++) {
      for (int p = 0; p < 4; p++) {
        pidExt &x = procs[h][p];
        x = {2000 + p, 2000, 10 * p, 5 * p, p, 4096, 0, 1, 100, 200, 0, ""};
        strcpy(x.cmd, "worker");
      }
      gpus[h][0] = {0, 90, 40};
      gpus[h][1] = {1, 85, 35};
      hosts[h] = {names[h], 4, procs[h], 2, gpus[h]};
    }
    // Each count stands just before its pointer and must match the array: 8 pids, 2 pgids, 1 box,
    // 2 hosts. A larger count would make the encoder read past the array.
    rec = {4096, 0, 120, 30, 8, pids, 2, pgids, 16, 1, &box, 12, 0, 2, hosts};
  }
};

// Encodes one Sample, then repeats its bytes, so building the input costs one codec call. Every
// run works on these two buffers.
struct Fixture {
  std::vector<char> wire; // RECORDS encodings back to back
  std::vector<char> copy; // memcpy target
  size_t recordBytes = 0;
  Fixture() {
    Sample s;
    std::vector<char> one(4096);
    XDR xdrs;
    VNHeader hdr;
    initVNHeader_(&hdr);
    xdrmem_create(&xdrs, one.data(), u_int(one.size()), XDR_ENCODE);
    if (!xdr_jRusage(&xdrs, &s.rec, &hdr)) abort();
    // The stream started at 0, so its position is the record's encoded length. XDR pads to four
    // bytes, which keeps the repeated records word aligned.
    recordBytes = xdr_getpos(&xdrs);
    wire.resize(recordBytes * RECORDS);
    for (int i = 0; i < RECORDS; i++) memcpy(&wire[i * recordBytes], one.data(), recordBytes);
    // The same size as wire, so encodeAll fills it exactly and bareTirpc can use either buffer
    // with one word count.
    copy.resize(wire.size());
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// One stream runs through all records, each decode starting where the last one stopped. Freeing is
// inside the timed call and counts as decode time.
void decodeAll(Fixture &f) {
  XDR xdrs;
  VNHeader hdr;
  initVNHeader_(&hdr);
  xdrmem_create(&xdrs, f.wire.data(), u_int(f.wire.size()), XDR_DECODE);
  for (int i = 0; i < RECORDS; i++) {
    // Zeroed for each record, so that no pointer freed in the previous round reaches the decoder.
    jRusage r{};
    if (!xdr_jRusage(&xdrs, &r, &hdr)) abort();
    benchmark::DoNotOptimize(r.pidHostExt);
    freeJUsage(&r);
  }
}

void encodeAll(Fixture &f, Sample &s) {
  XDR xdrs;
  VNHeader hdr;
  initVNHeader_(&hdr);
  xdrmem_create(&xdrs, f.copy.data(), u_int(f.copy.size()), XDR_ENCODE);
  for (int i = 0; i < RECORDS; i++)
    if (!xdr_jRusage(&xdrs, &s.rec, &hdr)) abort();
}

// The same bytes taken as plain XDR words, one call per word.
void bareTirpc(Fixture &f, std::vector<char> &buf, xdr_op op) {
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), u_int(buf.size()), op);
  // Encoding writes the constant 7 into each word; decoding overwrites word and adds it to sum,
  // whose use below keeps the loop from being optimized away.
  u_int word = 7, sum = 0;
  for (size_t n = f.wire.size() / 4; n > 0; n--) {
    if (!xdr_u_int(&xdrs, &word)) abort();
    sum += word;
  }
  benchmark::DoNotOptimize(sum);
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

template <class Codec, class Reference>
void runAgainstReferences(benchmark::State &state, bool encoding, Codec codec, Reference tirpc) {
  Fixture &f = fixture();
  double codecTime = 0, tirpcTime = 0, memcpyTime = 0, inlineTime = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    codec();
    auto t1 = Clock::now();
    tirpc();
    auto t2 = Clock::now();
    memcpy(f.copy.data(), f.wire.data(), f.wire.size());
    // Makes the copied bytes count as observed, so the compiler can't drop the memcpy.
    benchmark::ClobberMemory();
    auto t3 = Clock::now();
    if (encoding)
      benchutil::inlineWordFill(f.copy.data(), f.wire.size(), 7);
    else
      benchmark::DoNotOptimize(benchutil::inlineWordSum(f.wire.data(), f.wire.size()));
    benchmark::ClobberMemory();
    auto t4 = Clock::now();
    // Only the codec's share becomes the iteration's time; the references enter the ratios alone.
    state.SetIterationTime(seconds(t1 - t0));
    codecTime += seconds(t1 - t0);
    tirpcTime += seconds(t2 - t1);
    memcpyTime += seconds(t3 - t2);
    inlineTime += seconds(t4 - t3);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.wire.size()));
  state.counters["records/s"] =
      benchmark::Counter(double(state.iterations()) * RECORDS, benchmark::Counter::kIsRate);
  state.counters["bytes/record"] = double(f.recordBytes);
  // A ratio of sums, not a mean of ratios: codec times of 30 and 50 ms against 40 and 40 ms give
  // 80 / 80 = 1.
  state.counters["vs_tirpc"] = codecTime / tirpcTime;
  state.counters["vs_memcpy"] = codecTime / memcpyTime;
  state.counters["vs_inline"] = codecTime / inlineTime;
}

void BM_DecodeJRusage(benchmark::State &state) {
  Fixture &f = fixture();
  runAgainstReferences(
      state, false, [&] { decodeAll(f); }, [&] { bareTirpc(f, f.wire, XDR_DECODE); });
}

void BM_EncodeJRusage(benchmark::State &state) {
  Fixture &f = fixture();
  Sample s;
  runAgainstReferences(
      state, true, [&] { encodeAll(f, s); }, [&] { bareTirpc(f, f.copy, XDR_ENCODE); });
}

BENCHMARK(BM_DecodeJRusage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJRusage)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
