// The job list reader's cost: 100,000 job records streamed from the minicluster's
// scheduler through vnOpenJobInfoa, vnReadJobInfo and vnCloseJobInfo, against a raw
// loopback read of the same byte stream; and the same records read from the jobs snapshot
// file, against a plain read of that file and against decoding the same records from
// memory (the codec alone, on the file's bytes held in one buffer), and that decode against
// an inline word loop (memcpy and a byte swap) over the same bytes. The jobs are shaped like a busy
// cluster's: running parallel jobs on a few hosts each, pending jobs with reasons, array elements,
// each array with a resource requirement of its own.
#include "benchutil.h"
#include "libs.comm.h"
#include "libs.xdr.h"
#include "minicluster.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int NUM_JOBS = 100000;

// The shared fixture, with the resource requirement of each array its own (the memory and
// GPUs it asks for differ from one array to the next), as a real cluster's would be.
std::string fixture() {
  const std::string f = benchutil::jobsFixture(NUM_JOBS);
  const std::string same = "combined: \"{64}{rusage[mem=4096:gpu=1]}\"";
  std::string out;
  out.reserve(f.size() + f.size() / 8);
  size_t from = 0;
  for (int job = 0;; job++) {
    const size_t at = f.find(same, from);
    if (at == std::string::npos) break;
    const int array = job / 10;
    out.append(f, from, at - from);
    out += "combined: \"{64}{rusage[mem=" + std::to_string(1024 * (1 + array % 8)) +
           ":gpu=" + std::to_string(array % 3) + "]}\"";
    from = at + same.size();
  }
  out.append(f, from);
  return out;
}

struct Cluster {
  vorntest::MiniCluster mc{fixture()};
  vorntest::ClusterClient client{mc};
  vorntest::TempDir snapshot;
  std::string dir = snapshot.path() + "/estream";
  Cluster() {
    benchutil::reloadParams(5, 30);
    mkdir(dir.c_str(), 0755);
    vnSetSnapshotDefaultDir_(dir.c_str());
  }
};

std::string rawStream();

// The cluster, once its scheduler has encoded every job: the stand-in keeps the records
// it wrote, so that no measured query pays for its first encoding.
Cluster &cluster() {
  static Cluster c;
  static const bool warm = !rawStream().empty();
  (void)warm;
  return c;
}

// The query the library sends for every job of every user.
std::vector<char> request() {
  jobInfoReq req{};
  char all[] = "all", empty[] = "", me[] = "bench";
  req.userName = all;
  req.auth_user = me;
  req.jobName = req.queue = req.host = empty;
  req.options = 16;
  return benchutil::framedRequest(BATCH_JOB_INFO, &req, xdr_jobInfoReq, 1024);
}

std::vector<char> handshake() {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = PREPARE_FOR_OP;
  std::vector<char> buf(VN_HDR_LEN);
  xdr_packVNHeader(buf.data(), &hdr);
  return buf;
}

uint32_t wordAt(const char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return ntohl(v);
}

// The whole reply stream of one query as it crosses the wire, the handshake's answer
// first and the end message last; empty on failure.
std::string rawStream() {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer.sin_port = getSchedPort();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string in;
  const std::vector<char> hs = handshake(), req = request();
  if (connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0 ||
      write(fd, hs.data(), hs.size()) != ssize_t(hs.size()) ||
      write(fd, req.data(), req.size()) != ssize_t(req.size())) {
    close(fd);
    return "";
  }
  // Messages are walked as they arrive; the first empty one after the head ends it.
  size_t at = 0;
  int messages = 0;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    while (in.size() >= at + VN_HDR_LEN) {
      const uint32_t len = wordAt(in.data() + at + 4);
      if (in.size() < at + VN_HDR_LEN + len) break;
      at += VN_HDR_LEN + len;
      if (++messages > 2 && len == 0) {
        close(fd);
        return in;
      }
    }
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    in.append(chunk.data(), size_t(n));
  }
  close(fd);
  return "";
}

// Every job of every user through the job list reader; whether all of them came.
[[gnu::noinline]] bool readEveryJob(int options) {
  jobInfoHead *h = vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, options);
  int read = 0;
  while (h && vnReadJobInfo(nullptr)) read++;
  vnCloseJobInfo();
  return h && read == NUM_JOBS;
}

void BM_JobListFromScheduler(benchmark::State &state) {
  cluster();
  for (auto _ : state) {
    if (!readEveryJob(0)) {
      state.SkipWithError("the job list did not come whole");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * NUM_JOBS);
}
BENCHMARK(BM_JobListFromScheduler)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: the same query's bytes read off a bare socket.
void BM_RawStreamSameBytes(benchmark::State &state) {
  cluster();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string s = rawStream();
    if (s.empty()) {
      state.SkipWithError("the raw stream failed");
      break;
    }
    bytes = s.size();
  }
  state.SetItemsProcessed(state.iterations() * NUM_JOBS);
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_RawStreamSameBytes)->UseRealTime()->Unit(benchmark::kMillisecond);

// The snapshot file: the stream without the handshake's answer and the end message.
std::string writeSnapshot() {
  const std::string s = rawStream();
  if (s.size() < 2 * VN_HDR_LEN) return "";
  const std::string file = s.substr(VN_HDR_LEN, s.size() - 2 * VN_HDR_LEN);
  const std::string path = cluster().dir + "/jobs.bin";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool ok = fd >= 0 && write(fd, file.data(), file.size()) == ssize_t(file.size());
  if (fd >= 0) close(fd);
  return ok ? path : "";
}

void BM_JobListFromSnapshot(benchmark::State &state) {
  cluster();
  if (writeSnapshot().empty()) {
    state.SkipWithError("no snapshot file");
    return;
  }
  for (auto _ : state) {
    if (!readEveryJob(VN_SNAPSHOT_MODE)) {
      state.SkipWithError("the snapshot did not read whole");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * NUM_JOBS);
}
BENCHMARK(BM_JobListFromSnapshot)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: the same file read whole.
void BM_ReadSnapshotFile(benchmark::State &state) {
  cluster();
  const std::string path = writeSnapshot();
  if (path.empty()) {
    state.SkipWithError("no snapshot file");
    return;
  }
  std::vector<char> buf(1 << 16);
  size_t bytes = 0;
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bytes = 0;
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0) bytes += size_t(n);
    close(fd);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * NUM_JOBS);
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ReadSnapshotFile)->UseRealTime()->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A message header read in place, its words as the library's header codec reads them.
VNHeader headerAt(const char *p) {
  VNHeader hdr{};
  const uint32_t word0 = wordAt(p), word2 = wordAt(p + 8);
  hdr.refCode = uint16_t(word0 >> 16);
  hdr.opCode = int16_t(uint16_t(word0));
  hdr.length = wordAt(p + 4);
  hdr.version = uint16_t(word2 >> 16);
  hdr.reserved = uint16_t(word2);
  hdr.reserved0 = wordAt(p + 12);
  return hdr;
}

// Decodes the head and every job record of a snapshot's bytes in memory, each record into
// one reused record that is released before the next, as a reader must; the number of jobs
// decoded. The frames are walked as plainly as a loop can: a length word per record.
[[gnu::noinline]] int decodeFromMemory(std::string &file, jobInfoReply &job) {
  int jobs = 0;
  for (size_t at = 0; file.size() - at >= VN_HDR_LEN;) {
    VNHeader hdr = headerAt(file.data() + at);
    at += VN_HDR_LEN;
    if (hdr.length == 0 || hdr.length > file.size() - at) break;
    XDR x;
    xdrmem_create(&x, file.data() + at, hdr.length, XDR_DECODE);
    bool ok;
    if (at == VN_HDR_LEN) {
      jobInfoHead head{};
      ok = xdr_jobInfoHead(&x, &head, &hdr);
    } else {
      char *user = job.userName;
      submitReq *bill = job.jobBill;
      freeJobInfoReply_(&job);
      job = jobInfoReply{};
      job.userName = user;
      job.jobBill = bill;
      ok = xdr_jobInfoReply(&x, &job, &hdr);
      jobs += ok;
    }
    xdr_destroy(&x);
    if (!ok) return -1;
    at += hdr.length;
  }
  return jobs;
}

// The reader over the snapshot file beside the codec alone over the same bytes in memory,
// both in each iteration; the ratio is the reader's time over the decode's.
void BM_SnapshotVsDecodeFromMemory(benchmark::State &state) {
  cluster();
  const std::string path = writeSnapshot();
  std::string file;
  {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
      file.resize(size_t(st.st_size));
      if (!benchutil::readAll(fd, file.data(), file.size())) file.clear();
    }
    if (fd >= 0) close(fd);
  }
  if (path.empty() || file.empty()) {
    state.SkipWithError("no snapshot file");
    return;
  }
  jobInfoReply job{};
  submitReq bill{};
  char user[VN_JOB_USER_LEN + 1] = "";
  if (!allocSubmitReqBufs_(&bill)) {
    state.SkipWithError("no memory");
    return;
  }
  job.jobBill = &bill;
  job.userName = user;
  // Both warm before the first measured round: the file in the page cache and the reader's
  // buffers made, the records' memory in the allocator.
  if (!readEveryJob(VN_SNAPSHOT_MODE) || decodeFromMemory(file, job) != NUM_JOBS) {
    state.SkipWithError("the snapshot did not read whole");
    return;
  }
  double reader = 0, reference = 0, inlineLoop = 0;
  bool readerFirst = true;
  for (auto _ : state) {
    // The two take turns at going first, so that neither always finds the caches as the
    // other (or the inline loop) left them.
    double took[2] = {};
    bool failed = false;
    for (int turn = 0; turn < 2 && !failed; turn++) {
      const bool readerTurn = (turn == 0) == readerFirst;
      const auto t0 = Clock::now();
      const bool ok =
          readerTurn ? readEveryJob(VN_SNAPSHOT_MODE) : decodeFromMemory(file, job) == NUM_JOBS;
      took[readerTurn ? 0 : 1] = seconds(t0, Clock::now());
      if (!ok) {
        state.SkipWithError(readerTurn ? "the snapshot did not read whole"
                                       : "the records did not decode");
        failed = true;
      }
    }
    if (failed) break;
    readerFirst = !readerFirst;
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(benchutil::inlineWordSum(file.data(), file.size()));
    const auto t3 = Clock::now();
    reader += took[0];
    reference += took[1];
    inlineLoop += seconds(t2, t3);
    state.SetIterationTime(took[0]);
  }
  freeJobInfoReply_(&job);
  freeSubmitReqBufs_(&bill);
  state.SetItemsProcessed(state.iterations() * NUM_JOBS);
  state.counters["decode_ms"] = reference * 1000 / double(state.iterations());
  state.counters["ratio"] = reader / reference;
  // The decode against an inline word loop (memcpy and a byte swap) over the same bytes.
  state.counters["decode_vs_inline"] = reference / inlineLoop;
}
BENCHMARK(BM_SnapshotVsDecodeFromMemory)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
