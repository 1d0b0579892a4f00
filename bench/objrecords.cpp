// Decode of a host reply of 10,000 hosts with 20 load indices and of a queue reply of
// 1,000 queues from memory, each run beside a bare libtirpc loop over the same words and an
// inline word loop (memcpy and a byte swap); the counters vs_tirpc and vs_inline are the
// codec's time over the references'.
#include "benchutil.h"
#include "lib.h"
#include "vnsched.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int HOSTS = 10000;
constexpr int QUEUES = 1000;
constexpr int NIDX = 20;
using Clock = std::chrono::steady_clock;

// One realistic host and one realistic queue, repeated through their replies.
struct Sample {
  // 20 / 32 + 1 gives one int, room for at least NIDX bits; 0x5 sets bits 0 and 2.
  int busy[NIDX / 32 + 1] = {0x5};
  float loads[NIDX];
  hostJob jobs[4] = {{101, 2, 4}, {102, 1, 4}, {103, 8, 4}, {104, 4, 1}};
  numaStruct nodes[2] = {};
  numaInfo numa{2, nodes, nullptr};
  char name[16] = "node00042", windows[8] = "", msg[8] = "";
  hostInfoEnt host{};
  std::vector<hostInfoEnt> hosts;
  hostDataReply hostReply{};
  share_acct acct{};
  share_acct *accts[1] = {&acct};
  char qname[16] = "normal", spec[16] = "node00001";
  queueInfoEnt queue{};
  std::vector<queueInfoEnt> queues;
  queueInfoReply queueReply{};
  // Points the records at this object's own members, so a copied Sample would still refer to the
  // arrays of the original. The reply records take hosts.data() and queues.data() only after the
  // vectors are filled; resizing a vector later would leave those pointers dangling.
  Sample() {
    for (int i = 0; i < NIDX; i++) loads[i] = 0.25f * i;
    nodes[0] = {0, nullptr, 1, nullptr, 65536, 32, 8, 0.5f, 1024};
    nodes[1] = nodes[0];
    host = {};
    host.host = name, host.windows = windows, host.hCtrlMsg = msg;
    host.busySched = host.busyStop = busy;
    host.load = host.realLoad = host.loadSched = host.loadStop = loads;
    // The count must match the length of the jobs array, which has four entries.
    host.njobs = 4, host.jobs = jobs, host.numa = &numa;
    host.hgroups = const_cast<char *>("rack1 gpu_hosts");
    host.queues = const_cast<char *>("normal short long");
    // The copies are shallow: all 10,000 entries share one set of strings, loads, jobs and NUMA
    // nodes. The encoder still writes them out for each host, but nothing may free them through an
    // entry.
    hosts.assign(HOSTS, host);
    hostReply = {-1, HOSTS, NIDX, 0, hosts.data()};
    acct = {const_cast<char *>("groupA"), 0, 10, 0.5, 0, 0, 3, 4, 5, 6, 0, 0, 0, 120.0};
    queue.queue = qname, queue.hostSpec = spec;
    queue.description = const_cast<char *>("For normal low priority jobs, running only if hosts "
                                           "are lightly loaded.");
    queue.userList = const_cast<char *>("all");
    queue.hostList = const_cast<char *>("allremote");
    queue.loadSched = queue.loadStop = loads;
    queue.numAccts = 1, queue.saccts = accts;
    queue.fairshare = const_cast<char *>("USER_SHARES[[default,1]]");
    queues.assign(QUEUES, queue);
    queueReply = {-1, QUEUES, NIDX, queues.data()};
  }
};

// Holds the encoded form of one record. The caller's room must cover the whole encoding, since a
// memory stream does not grow and a codec that fails aborts the program; for the hosts it is 10000
// * 2048 = 20,480,000 bytes.
struct Wire {
  std::vector<char> bytes;
  template <class T> Wire(bool_t (*codec)(XDR *, T *, VNHeader *), T *rec, size_t room) {
    bytes.resize(room);
    XDR xdrs;
    VNHeader hdr;
    initVNHeader_(&hdr);
    xdrmem_create(&xdrs, bytes.data(), u_int(bytes.size()), XDR_ENCODE);
    if (!codec(&xdrs, rec, &hdr)) abort();
    // Cut down to the bytes really written, so that the reference loops and the bytes/record
    // counter do not take in the unused room.
    bytes.resize(xdr_getpos(&xdrs));
  }
};

// Members are initialised in order of declaration, so the sample must stay ahead of the two wires
// that encode it.
struct Fixture {
  Sample s;
  Wire hosts{xdr_hostDataReply, &s.hostReply, size_t(HOSTS) * 2048};
  Wire queues{xdr_queueInfoReply, &s.queueReply, size_t(QUEUES) * 2048};
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// Each call starts from a fresh stream, header and zeroed record, so no decode sees pointers left
// by the one before. A failure aborts rather than being counted as a fast run.
template <class T> void decodeOnce(bool_t (*codec)(XDR *, T *, VNHeader *), Wire &w) {
  XDR xdrs;
  VNHeader hdr;
  initVNHeader_(&hdr);
  xdrmem_create(&xdrs, w.bytes.data(), u_int(w.bytes.size()), XDR_DECODE);
  T rec{};
  if (!codec(&xdrs, &rec, &hdr)) abort();
  benchmark::DoNotOptimize(rec);
}

// The same bytes taken as plain XDR words, one call per word.
void bareTirpc(Wire &w) {
  XDR xdrs;
  xdrmem_create(&xdrs, w.bytes.data(), u_int(w.bytes.size()), XDR_DECODE);
  u_int word = 0, sum = 0;
  // XDR pads every item to four bytes, so the division leaves no remainder. The sum may wrap,
  // which is harmless for an unsigned value that only keeps the loop from being optimised away.
  for (size_t n = w.bytes.size() / 4; n > 0; n--) {
    if (!xdr_u_int(&xdrs, &word)) abort();
    sum += word;
  }
  benchmark::DoNotOptimize(sum);
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Runs the codec and both references back to back in each iteration, so that drift in the
// machine's speed touches all three alike. Only the codec's time becomes the iteration time; the
// other two enter through the ratios, where 2.0 means the codec took twice as long as that
// reference.
template <class T>
void runAgainstTirpc(benchmark::State &state, bool_t (*codec)(XDR *, T *, VNHeader *), Wire &w,
                     int records) {
  double codecTime = 0, tirpcTime = 0, inlineTime = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    decodeOnce(codec, w);
    auto t1 = Clock::now();
    bareTirpc(w);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(benchutil::inlineWordSum(w.bytes.data(), w.bytes.size()));
    auto t3 = Clock::now();
    state.SetIterationTime(seconds(t1 - t0));
    codecTime += seconds(t1 - t0);
    tirpcTime += seconds(t2 - t1);
    inlineTime += seconds(t3 - t2);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.bytes.size()));
  // kIsRate divides the total by the measured time, which is the manual codec time here: 10
  // iterations of 10,000 hosts in 0.5 s would show 200,000 records/s.
  state.counters["records/s"] =
      benchmark::Counter(double(state.iterations()) * records, benchmark::Counter::kIsRate);
  state.counters["bytes/record"] = double(w.bytes.size()) / records;
  state.counters["vs_tirpc"] = codecTime / tirpcTime;
  state.counters["vs_inline"] = codecTime / inlineTime;
}

// The fixture is built while the arguments are evaluated, before any timing starts. The count must
// be the one the reply was encoded with, or the per-record counters are wrong.
void BM_DecodeHostReply(benchmark::State &state) {
  runAgainstTirpc(state, xdr_hostDataReply, fixture().hosts, HOSTS);
}

void BM_DecodeQueueReply(benchmark::State &state) {
  runAgainstTirpc(state, xdr_queueInfoReply, fixture().queues, QUEUES);
}

// Manual time is required: without it the reported time would include the two reference loops.
BENCHMARK(BM_DecodeHostReply)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeQueueReply)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
