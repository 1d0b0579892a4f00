// Decoding and encoding 100,000 scheduler job records of realistic size from memory, and
// decoding the same jobs as the job information service's records, each beside a bare
// libtirpc loop over the same bytes as unsigned words and an inline word loop (memcpy and
// a byte swap) in the same iteration: vs_tirpc and vs_inline are the codec's time over
// theirs.
#include "benchutil.h"
#include "lib.h"
#include "libs.xdr.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int JOBS = 100000;
constexpr unsigned VERSION = 10260;

// What the scheduler's record and the job information service's record of one running
// parallel job share: its user, two hosts, a few load thresholds, reasons, one task.
struct SampleParts {
  char user[VN_JOB_USER_LEN + 1] = "alice";
  char *hosts[2];
  char h1[16] = "node00017", h2[16] = "node00018";
  float sched[11] = {}, stop[11] = {};
  int reasons[2] = {1001, 1002};
  taskInfo task{};
  taskInfo *tasks[1] = {&task};
  SampleParts() {
    hosts[0] = h1;
    hosts[1] = h2;
    task.command = const_cast<char *>("build.sh");
    task.execHost = h1;
  }
  SampleParts(const SampleParts &) = delete;
  SampleParts &operator=(const SampleParts &) = delete;
};

// The job as the scheduler reports it, with its submission's command line and files.
struct SampleJob : SampleParts {
  submitReq bill{};
  jobInfoReply job{};
  SampleJob() {
    if (!allocSubmitReqBufs_(&bill)) abort();
    bill.options = unsigned(SUB_JOB_NAME | SUB_QUEUE | SUB_OUT_FILE);
    bill.queue = const_cast<char *>("normal");
    bill.resReq = const_cast<char *>("select[mem>4000] rusage[mem=4000]");
    bill.jobName = const_cast<char *>("nightly-build-x86_64");
    bill.command = const_cast<char *>("/home/alice/bin/build.sh --target all --jobs 16");
    strcpy(bill.fromHost, "login01");
    strcpy(bill.jobFile, "1700000000.123456");
    strcpy(bill.outFile, "/home/alice/logs/build.%J.out");
    strcpy(bill.subHomeDir, "/home/alice");
    strcpy(bill.cwd, "/home/alice/src/project");
    for (int &l : bill.rLimits) l = -1;
    bill.projectName = const_cast<char *>("default");
    bill.numProcessors = bill.maxNumProcessors = 16;
    job.jobId = 123456;
    job.status = 4;
    job.startTime = 1700000100;
    job.numToHosts = 2;
    job.toHosts = hosts;
    job.nIdx = 11;
    job.loadSched = sched;
    job.loadStop = stop;
    job.numReasons = 2;
    job.reasonTb = reasons;
    job.userName = user;
    job.jobBill = &bill;
    job.execHome = const_cast<char *>("/home/alice");
    job.execCwd = const_cast<char *>("/home/alice/src/project");
    job.execUsername = const_cast<char *>("alice");
    job.runRusage.mem = 4096;
    job.numTaskInfo = 1;
    job.taskInfos = tasks;
    job.allocation = const_cast<char *>("node00017*8 node00018*8");
    job.combined_resreq = const_cast<char *>("select[mem>4000] rusage[mem=4000] span[ptile=8]");
  }
  ~SampleJob() { freeSubmitReqBufs_(&bill); }
};

// All jobs encoded by codec from one sample record, each with its own job id; each job the
// body of its own message in a reply.
template <class Job>
std::vector<char> encodeJobs(Job &job, bool_t (*codec)(XDR *, Job *, VNHeader *)) {
  std::vector<char> out(size_t(JOBS) * 2048);
  XDR xdrs;
  xdrmem_create(&xdrs, out.data(), u_int(out.size()), XDR_ENCODE);
  VNHeader hdr{};
  hdr.version = VERSION;
  for (int i = 0; i < JOBS; i++) {
    job.jobId = 100000 + i;
    if (!codec(&xdrs, &job, &hdr)) abort();
  }
  out.resize(xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  return out;
}

// The bytes of all jobs, encoded once.
const std::vector<char> &jobBytes() {
  static std::vector<char> bytes = [] {
    SampleJob s;
    return encodeJobs(s.job, xdr_jobInfoReply);
  }();
  return bytes;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The bytes read (or written) as unsigned words through libtirpc, one call per word.
void bareTirpc(std::vector<char> &bytes, xdr_op op) {
  XDR xdrs;
  xdrmem_create(&xdrs, bytes.data(), u_int(bytes.size()), op);
  u_int sum = 0, w = 7;
  for (size_t i = 0; i < bytes.size() / 4; i++) {
    if (!xdr_u_int(&xdrs, &w)) abort();
    sum += w;
  }
  xdr_destroy(&xdrs);
  benchmark::DoNotOptimize(sum);
}

// Runs the codec, the libtirpc loop and the inline loop once each per iteration; the
// codec's time is the iteration's.
template <class Codec>
void runAgainstReferences(benchmark::State &state, std::vector<char> &bytes, xdr_op op,
                          Codec codec) {
  double codecTime = 0, tirpcTime = 0, inlineTime = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    codec();
    const auto t1 = Clock::now();
    bareTirpc(bytes, op);
    const auto t2 = Clock::now();
    if (op == XDR_DECODE)
      benchmark::DoNotOptimize(benchutil::inlineWordSum(bytes.data(), bytes.size()));
    else
      benchutil::inlineWordFill(bytes.data(), bytes.size(), 7);
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    state.SetIterationTime(seconds(t1 - t0));
    codecTime += seconds(t1 - t0);
    tirpcTime += seconds(t2 - t1);
    inlineTime += seconds(t3 - t2);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.counters["jobs"] = JOBS;
  state.counters["bytes"] = double(bytes.size());
  state.counters["vs_tirpc"] = codecTime / tirpcTime;
  state.counters["vs_inline"] = codecTime / inlineTime;
}

void BM_DecodeJobRecords(benchmark::State &state) {
  std::vector<char> bytes = jobBytes();
  submitReq bill{};
  if (!allocSubmitReqBufs_(&bill)) abort();
  char user[VN_JOB_USER_LEN + 1];
  VNHeader hdr{};
  hdr.version = VERSION;
  runAgainstReferences(state, bytes, XDR_DECODE, [&] {
    XDR xdrs;
    xdrmem_create(&xdrs, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    for (int i = 0; i < JOBS; i++) {
      jobInfoReply job{};
      job.jobBill = &bill;
      job.userName = user;
      if (!xdr_jobInfoReply(&xdrs, &job, &hdr)) abort();
      benchmark::DoNotOptimize(job.jobId);
      // As the job reader does before the next job.
      freeJobInfoReply_(&job);
      free(bill.xf);
      bill.xf = nullptr;
    }
    xdr_destroy(&xdrs);
  });
  freeSubmitReqBufs_(&bill);
}

void BM_EncodeJobRecords(benchmark::State &state) {
  SampleJob s;
  std::vector<char> out(jobBytes().size());
  VNHeader hdr{};
  hdr.version = VERSION;
  runAgainstReferences(state, out, XDR_ENCODE, [&] {
    XDR xdrs;
    xdrmem_create(&xdrs, out.data(), u_int(out.size()), XDR_ENCODE);
    for (int i = 0; i < JOBS; i++) {
      s.job.jobId = 100000 + i;
      if (!xdr_jobInfoReply(&xdrs, &s.job, &hdr)) abort();
    }
    xdr_destroy(&xdrs);
    benchmark::DoNotOptimize(out.data());
  });
}

// The same job as the job information service's record (jobwatchd's, read by vnNextJob).
struct SampleEnt : SampleParts {
  jobInfoEnt job{};
  SampleEnt() {
    submit &s = job.submit;
    s.options = SUB_JOB_NAME | SUB_QUEUE | SUB_OUT_FILE;
    s.queue = const_cast<char *>("normal");
    s.resReq = const_cast<char *>("select[mem>4000] rusage[mem=4000]");
    s.jobName = const_cast<char *>("nightly-build-x86_64");
    s.command = const_cast<char *>("/home/alice/bin/build.sh --target all --jobs 16");
    s.outFile = const_cast<char *>("/home/alice/logs/build.%J.out");
    s.cwd = const_cast<char *>("/home/alice/src/project");
    for (int &l : s.rLimits) l = -1;
    s.projectName = const_cast<char *>("default");
    s.numProcessors = s.maxNumProcessors = 16;
    job.jobId = 123456;
    job.user = user;
    job.status = 4;
    job.submitTime = 1700000000;
    job.startTime = 1700000100;
    job.cwd = const_cast<char *>("/home/alice/src/project");
    job.subHomeDir = const_cast<char *>("/home/alice");
    job.fromHost = const_cast<char *>("login01");
    job.numExHosts = 2;
    job.exHosts = hosts;
    job.nIdx = 11;
    job.loadSched = sched;
    job.loadStop = stop;
    job.numReasons = 2;
    job.reasonTb = reasons;
    job.execHome = const_cast<char *>("/home/alice");
    job.execCwd = const_cast<char *>("/home/alice/src/project");
    job.execUsername = const_cast<char *>("alice");
    job.runRusage.mem = 4096;
    job.numTaskInfo = 1;
    job.taskInfos = tasks;
    job.allocation = const_cast<char *>("node00017*8 node00018*8");
    job.combined_resreq = const_cast<char *>("select[mem>4000] rusage[mem=4000] span[ptile=8]");
  }
};

void BM_DecodeJobInfoEntRecords(benchmark::State &state) {
  static std::vector<char> encoded = [] {
    SampleEnt s;
    return encodeJobs(s.job, xdr_jobInfoEnt);
  }();
  std::vector<char> bytes = encoded;
  VNHeader hdr{};
  hdr.version = VERSION;
  runAgainstReferences(state, bytes, XDR_DECODE, [&] {
    XDR xdrs;
    xdrmem_create(&xdrs, bytes.data(), u_int(bytes.size()), XDR_DECODE);
    for (int i = 0; i < JOBS; i++) {
      jobInfoEnt job{};
      if (!xdr_jobInfoEnt(&xdrs, &job, &hdr)) abort();
      benchmark::DoNotOptimize(job.jobId);
      // As vnNextJob does before the next job.
      xdr_vnfree(xdr_jobInfoEnt, &job, nullptr);
    }
    xdr_destroy(&xdrs);
  });
}

} // namespace

BENCHMARK(BM_DecodeJobRecords)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJobRecords)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJobInfoEntRecords)->UseManualTime()->Unit(benchmark::kMillisecond);
