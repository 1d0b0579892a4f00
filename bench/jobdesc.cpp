// The long job description of 10,000 jobs written to a pipe, folded and unfolded, beside
// the same fields printed with one fprintf each on the same records in the same iteration.
#include "cmdjob.h"
#include "minicluster.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int JOBS = 10000;
// Every time in a record is an offset from this fixed base. Record 2 is submitted at 1700000002,
// starts at 1700000032 and ends at 1700000632.
constexpr time_t T0 = 1700000000;

// One host: the description asks the cluster for its resource table only.
const char *const fixture = R"(
cluster: bench
master: hosta
types: [linux]
models: [{name: x86_64, cpuFactor: 60}]
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true, type: linux, model: x86_64, maxCpus: 4}
)";

// The client takes mc as its argument, so mc must stay declared first: members are built in
// declaration order.
struct Cluster {
  vorntest::MiniCluster mc{fixture};
  vorntest::ClusterClient client{mc};
};

// Jobs shaped as a busy cluster shows them: pending, running with processes and finished,
// a few of them parallel over eight hosts.
class Jobs {
public:
  std::vector<jobInfoEnt> jobs;

  // The shared tables are filled before the records, because fill() and running() store raw
  // pointers into them; resizing one afterwards could leave those pointers dangling.
  Jobs() : jobs(JOBS) {
    hosts_ = {text("hosta"), text("hostb"), text("hostc"), text("hostd"),
              text("hoste"), text("hostf"), text("hostg"), text("hosth")};
    sched_.assign(11, 2147483648.0f);
    sched_[0] = 3.5f;
    pids_ = {{4000, 1, 4000, 0}, {4001, 4000, 4000, 0}, {4002, 4000, 4000, 0}};
    pgids_ = {4000};
    for (int i = 0; i < JOBS; i++) fill(jobs[size_t(i)], i);
  }

private:
  // Keeps the string alive as long as the records and returns a writable pointer to it. A deque
  // leaves its elements in place on push_back, whereas a growing vector would move them and
  // invalidate pointers to short strings held inside the string objects.
  char *text(const std::string &s) {
    texts_.push_back(s);
    return texts_.back().data();
  }

  // Resets the record, sets the fields common to all states, then picks the state by i % 3: record
  // 0 is pending, 1 running, 2 finished. The same remainder picks the queue, so exactly the
  // pending jobs are in "priority".
  void fill(jobInfoEnt &j, int i) {
    j = jobInfoEnt{};
    j.jobId = 10000 + i;
    j.user = text("user" + std::to_string(i % 50));
    j.submitTime = T0 + i;
    j.fromHost = hosts_[size_t(i % 8)];
    j.cwd = text("/home/user/project/run" + std::to_string(i % 100));
    for (int &l : j.submit.rLimits) l = -1;
    j.submit.rLimits[9] = 7200;
    j.submit.queue = text(i % 3 ? "normal" : "priority");
    j.submit.projectName = text("chip-design");
    j.submit.command = text("/opt/eda/bin/simulate --corner ss --deck deck" + std::to_string(i));
    j.submit.options = 0x1 | 0x10 | 0x20;
    j.submit.jobName = text("sim" + std::to_string(i));
    j.submit.outFile = text("out.%J");
    j.submit.errFile = text("err.%J");
    j.submit.resReq = text("select[mem>4000] rusage[mem=4000]");
    j.combined_resreq = j.submit.resReq;
    j.submit.numProcessors = j.submit.maxNumProcessors = 1;
    j.nIdx = 11;
    j.loadSched = sched_.data();
    j.loadStop = sched_.data();
    switch (i % 3) {
    case 0:
      j.status = 1;
      j.reasonTb = &pendReason_;
      j.numReasons = 1;
      break;
    case 1:
      running(j, i);
      break;
    default:
      // A finished job has run too, so it takes the running fields first; its status must be set
      // after this call, which writes 4.
      running(j, i);
      j.status = 64;
      j.endTime = j.startTime + 600;
      j.cpuTime = 590.5f;
      j.avgRusage.mem = 3000000;
      j.avgRusage.swap = 3500000;
    }
  }

  void running(jobInfoEnt &j, int i) {
    j.status = 4;
    j.startTime = j.submitTime + 30;
    j.jobPid = 4000;
    // One host starting at i % 8 stays within the eight entries, but a job over all eight must
    // start at the first, so the pointer is reset below. Records 1 (running) and 11 (finished)
    // become parallel; 21 is pending and does not get here.
    j.exHosts = hosts_.data() + (i % 8);
    j.numExHosts = 1;
    if (i % 10 == 1) {
      j.exHosts = hosts_.data();
      j.numExHosts = 8;
      j.submit.numProcessors = j.submit.maxNumProcessors = 8;
    }
    j.execHome = text("/home/user");
    j.jRusageUpdateTime = j.startTime + 60;
    j.runRusage.utime = 50;
    j.runRusage.stime = 3;
    j.runRusage.mem = 3500000;
    j.runRusage.swap = 4000000;
    j.runRusage.nthreads = 12;
    j.runRusage.npids = int(pids_.size());
    j.runRusage.pidInfo = pids_.data();
    j.runRusage.npgids = int(pgids_.size());
    j.runRusage.pgid = pgids_.data();
    j.allocation = text("hosta:1");
  }

  std::deque<std::string> texts_;
  std::vector<char *> hosts_;
  std::vector<float> sched_;
  std::vector<pidInfo> pids_;
  std::vector<int> pgids_;
  int pendReason_ = 1;
};

// Standard output turned into a pipe that a thread drains, until finish().
class PipeSink {
public:
  PipeSink() {
    // Text already buffered must reach the real output, not the pipe.
    fflush(stdout);
    if (pipe(fds_) != 0) abort();
    saved_ = dup(1);
    dup2(fds_[1], 1);
    // Descriptor 1 is now the sink's only write end, so finish() can end the stream by replacing
    // it.
    close(fds_[1]);
    // A pipe holds a limited amount, so without a concurrent reader the printing would block once
    // it filled. The buffer is static, hence shared: only one sink may be active at a time.
    reader_ = std::thread([this] {
      static char buf[1 << 16];
      ssize_t n;
      while ((n = read(fds_[0], buf, sizeof buf)) > 0) bytes_ += size_t(n);
    });
  }
  ~PipeSink() { finish(); }
  PipeSink(const PipeSink &) = delete;
  PipeSink &operator=(const PipeSink &) = delete;
  // Gives standard output back and returns the bytes the pipe carried.
  size_t finish() {
    // saved_ doubles as the flag that output is still redirected, so the destructor's call after
    // an explicit one does nothing. The order matters: the flush fills the pipe, dup2 drops the
    // write end, the reader sees end of file and the join returns. Joining before dup2 would wait
    // forever.
    if (saved_ >= 0) {
      fflush(stdout);
      dup2(saved_, 1);
      close(saved_);
      saved_ = -1;
      reader_.join();
      close(fds_[0]);
    }
    return bytes_;
  }

private:
  int fds_[2]{};
  int saved_ = -1;
  size_t bytes_ = 0;
  std::thread reader_;
};

// The fields of the description, one fprintf each, in the same order.
void reference(FILE *out, const jobInfoEnt &j) {
  const submit &s = j.submit;
  fprintf(out, "\nJob <%s>,", vnJobId2Str(j.jobId));
  fprintf(out, " Job Name <%s>,", s.jobName);
  fprintf(out, " User <%s>,", j.user);
  fprintf(out, " Project <%s>,", s.projectName);
  fprintf(out, " Status <%s>, Queue <%s>,", get_status(&j), s.queue);
  fprintf(out, " Command <%s>\n", s.command);
  fprintf(out, "%-12.19s: Submitted from host <%s>", _i18n_ctime(0, 3, &j.submitTime), j.fromHost);
  fprintf(out, ", CWD <%s>", j.cwd);
  fprintf(out, ", Output File <%s>", s.outFile);
  fprintf(out, ", Error File <%s>", s.errFile);
  fprintf(out, ", Requested Resources <%s>;\n", s.resReq);
  fprintf(out, "\n RUNLIMIT\n %.1f min\n", s.rLimits[9] / 60.0);
  // A pending record keeps the zero start time from its reset and skips this part.
  if (j.startTime) {
    fprintf(out, "%s: Started on", _i18n_ctime(0, 3, &j.startTime));
    for (int h = 0; h < j.numExHosts; h++) fprintf(out, " <%s>", j.exHosts[h]);
    fprintf(out, ", Execution Home <%s>;\n", j.execHome);
  }
  if (j.status == 4) {
    fprintf(out, "%s: Total resource usage collected.\n", _i18n_ctime(0, 3, &j.jRusageUpdateTime));
    fprintf(out, " The CPU time used is %d seconds.\n", j.runRusage.utime + j.runRusage.stime);
    fprintf(out, " MEM: %d Mbytes;", j.runRusage.mem / 1024);
    fprintf(out, " SWAP: %d Mbytes;", j.runRusage.swap / 1024);
    fprintf(out, " NTHREAD: %d\n", j.runRusage.nthreads);
    fprintf(out, " PGID: %d; PIDs:", j.runRusage.pgid[0]);
    for (int p = 0; p < j.runRusage.npids; p++) fprintf(out, " %d", j.runRusage.pidInfo[p].pid);
    fprintf(out, "\n");
  } else if (j.status == 64) {
    fprintf(out, "%s: Done successfully.", _i18n_ctime(0, 3, &j.endTime));
    fprintf(out, " The CPU time used is %1.1f seconds.\n", double(j.cpuTime));
    fprintf(out, " MAX MEM: %.1f Gbytes;", j.avgRusage.swap / 1048576.0);
    fprintf(out, " AVG MEM: %.1f Gbytes\n", j.avgRusage.mem / 1048576.0);
  } else {
    fprintf(out, " PENDING REASONS:\n%s\n", "New job is waiting for scheduling;");
  }
  fprintf(out, "\n SCHEDULING PARAMETERS:\n");
  // Width 6 is only a minimum: 3.5 is padded to six characters, while 2147483648.0 takes twelve.
  for (int k = 0; k < j.nIdx; k++) fprintf(out, "%6.1f", double(j.loadSched[k]));
  for (int k = 0; k < j.nIdx; k++) fprintf(out, "%6.1f", double(j.loadStop[k]));
  fprintf(out, "\n RESOURCE REQUIREMENT DETAILS:\n Combined: %s\n Effective: %s\n",
          j.combined_resreq, j.combined_resreq);
  fprintf(out, "\n RESOURCE ALLOCATION:\n%s\n", j.allocation ? j.allocation : "");
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void describeAll(benchmark::State &state, bool unfolded) {
  // Both benchmarks share these statics, built on the first call and outside the timed sections.
  static Cluster cluster;
  static Jobs jobs;
  double desc = 0, ref = 0;
  size_t descBytes = 0, refBytes = 0;
  for (auto _ : state) {
    PipeSink descSink;
    auto start = std::chrono::steady_clock::now();
    for (jobInfoEnt &j : jobs.jobs) {
      if (unfolded)
        displayUF(&j, nullptr, 0, 0);
      else
        displayLong(&j, nullptr, 0, 0);
    }
    // This flush counts as measured time, since it writes what stdio still holds; finish(), with
    // its wait for the reader, does not.
    fflush(stdout);
    desc += seconds(std::chrono::steady_clock::now() - start);
    descBytes = descSink.finish();

    PipeSink refSink;
    start = std::chrono::steady_clock::now();
    for (const jobInfoEnt &j : jobs.jobs) reference(stdout, j);
    fflush(stdout);
    ref += seconds(std::chrono::steady_clock::now() - start);
    refBytes = refSink.finish();
  }
  const double n = double(state.iterations());
  state.counters["jobs"] = JOBS;
  state.counters["desc_ms"] = desc / n * 1e3;
  state.counters["fprintf_ms"] = ref / n * 1e3;
  state.counters["desc_MB"] = double(descBytes) / 1e6;
  state.counters["fprintf_MB"] = double(refBytes) / 1e6;
  // Total over total, so the iteration count cancels out; above 1 the description is slower than
  // the plain prints.
  state.counters["desc/fprintf"] = desc / ref;
}

// The folded runs first: the unfolded entry point switches its mode on for good.
void BM_LongDescriptionFolded(benchmark::State &state) {
  describeAll(state, false);
}
void BM_LongDescriptionUnfolded(benchmark::State &state) {
  describeAll(state, true);
}
BENCHMARK(BM_LongDescriptionFolded)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LongDescriptionUnfolded)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
