// Reading and decoding a file of 1,000,000 mixed event lines (30% submission and finish
// events) through vnGetEventRec, beside a plain getline loop over the same file and beside
// a plain tokenize-and-convert pass over the same lines (texts unquoted into one buffer,
// numbers converted by from_chars).
#include "libs.events.h"

#include <benchmark/benchmark.h>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Times the event reader against two cheaper passes over one generated file. The first benchmark
// to run has benchFile write the file through vnPutEventRec, and the other one reuses it. Each
// iteration rewinds, reads the file to its end with vnGetEventRec, rewinds again and makes the
// reference pass with getline. Only the reader's time is reported as the iteration time; the
// reference shows up in the counters. Both benchmarks report an error if the reader's event count
// differs from the line count.
constexpr int LINES = 1000000;

// The record fields are plain char pointers, while the texts are literals, so whatever receives
// them may only read them.
char *S(const char *s) {
  return const_cast<char *>(s);
}

// A cluster-shaped job: a few hosts, a resource requirement, paths of usual lengths.
struct Shapes {
  // Records point into this array and use its head: two asked hosts in fillNew, four execution
  // hosts in fillFinish. It must therefore outlive the writing of each record.
  char *hosts[8] = {S("node-r01-c01"), S("node-r01-c02"), S("node-r01-c03"), S("node-r01-c04"),
                    S("node-r02-c01"), S("node-r02-c02"), S("node-r02-c03"), S("node-r02-c04")};
  vnRusage ru = {3601.25, 12.5, 8388608, 0, 0, 0, 0,     120000, 12, 0,
                 4096,    8192, 0,       0, 0, 0, 45000, 900,    -1};
};

// Derives the varying fields from id, so the same id gives the same record. For id 51 that is user
// 1001 named user01, 20 processors (1 + 51 % 32) and submit time 1700000051.
void fillNew(jobNewLog &j, int id, Shapes &s) {
  // Clears the pointers as well; the text fields set below get an empty text instead of null.
  j = {};
  j.jobId = id;
  j.userId = 1000 + id % 50;
  snprintf(j.userName, sizeof j.userName, "user%02d", id % 50);
  j.numProcessors = 1 + id % 32;
  j.submitTime = 1700000000 + id;
  // All limits start at -1, then the one at index 3 gets a value, so the order of these two lines
  // matters.
  for (int &l : j.rLimits) l = -1;
  j.rLimits[3] = 4194304;
  j.hostFactor = 1.0f;
  j.umask = 18;
  snprintf(j.queue, sizeof j.queue, "normal");
  j.resReq = S("select[type==X86_64 && mem>4096] rusage[mem=4096:duration=10] span[ptile=16]");
  snprintf(j.fromHost, sizeof j.fromHost, "login01");
  snprintf(j.cwd, sizeof j.cwd, "/home/user%02d/projects/simulation/run-%d", id % 50, id);
  // The doubled percent sign leaves a literal %J in the path, as in /home/user01/out/%J.out.
  snprintf(j.outFile, sizeof j.outFile, "/home/user%02d/out/%%J.out", id % 50);
  snprintf(j.subHomeDir, sizeof j.subHomeDir, "/home/user%02d", id % 50);
  snprintf(j.jobFile, sizeof j.jobFile, "%d.%d", 1700000000 + id, id);
  j.numAskedHosts = 2;
  j.askedHosts = s.hosts;
  j.dependCond = S("");
  j.preExecCmd = S("");
  snprintf(j.jobName, sizeof j.jobName, "sim-%d", id);
  snprintf(j.command, sizeof j.command, "mpirun -np 32 ./solver --input case%d.dat", id);
  for (char **t :
       {&j.mailUser, &j.projectName, &j.schedHostType, &j.loginShell, &j.userGroup, &j.job_group,
        &j.job_description, &j.app, &j.elNotifyCmd, &j.rerunExit, &j.postExecCmd})
    *t = S("");
  // Has to follow the loop, which has just set projectName to an empty text.
  j.projectName = S("default");
  j.maxNumProcessors = j.numProcessors;
  j.abs_run_limit = -1;
  j.priority = -1;
}

void fillFinish(jobFinishLog &f, int id, Shapes &s) {
  f = {};
  f.jobId = id;
  f.userId = 1000 + id % 50;
  snprintf(f.userName, sizeof f.userName, "user%02d", id % 50);
  f.numProcessors = 16;
  f.jStatus = 64;
  f.submitTime = 1700000000 + id;
  // Thirty seconds after submission, so the times of a record are in a plausible order.
  f.startTime = f.submitTime + 30;
  snprintf(f.queue, sizeof f.queue, "normal");
  f.resReq = S("select[type==X86_64 && mem>4096] rusage[mem=4096]");
  snprintf(f.fromHost, sizeof f.fromHost, "login01");
  snprintf(f.cwd, sizeof f.cwd, "/home/user%02d/projects/simulation/run-%d", id % 50, id);
  snprintf(f.jobFile, sizeof f.jobFile, "%d.%d", 1700000000 + id, id);
  f.numExHosts = 4;
  f.execHosts = s.hosts;
  f.hostFactor = 1.0f;
  snprintf(f.jobName, sizeof f.jobName, "sim-%d", id);
  snprintf(f.command, sizeof f.command, "mpirun -np 32 ./solver --input case%d.dat", id);
  // A copy of the structure, unlike execHosts, which only points into s.
  f.vnRusage = s.ru;
  for (char **t :
       {&f.dependCond, &f.preExecCmd, &f.mailUser, &f.projectName, &f.loginShell, &f.jobDescription,
        &f.app, &f.allocation, &f.ugroup, &f.combined_resreq, &f.rerunExit, &f.postExecCmd})
    *t = S("");
  f.runTime = 3600;
  f.avgMem = 2048000;
  f.runLimit = -1;
}

// Writes the file once: submissions and finishes, starts, status changes and the small
// control events in between.
const std::string &benchFile() {
  // The initializer runs on the first call only, so the cost of writing a million lines falls
  // before the timed loops.
  static std::string path = [] {
    char tmpl[] = "/tmp/bench_eventlog.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) abort();
    FILE *fp = fdopen(fd, "w");
    // The fixed seed draws the same sequence of event types in every run, which keeps results
    // comparable.
    std::mt19937 rng(7);
    Shapes s;
    for (int i = 0; i < LINES; i++) {
      eventRec rec{};
      snprintf(rec.version, sizeof rec.version, "10260");
      rec.eventTime = 1700000000 + i;
      const int id = 1 + i / 4;
      unsigned pick = rng() % 100;
      eventLog &e = rec.eventLog;
      // The thresholds are cumulative percentages: 15 submissions, 15 finishes, 20 starts, 30
      // status changes, 10 executions and 10 signals out of 100.
      if (pick < 15) {
        rec.type = EVENT_JOB_NEW;
        fillNew(e.jobNewLog, id, s);
      } else if (pick < 30) {
        rec.type = EVENT_JOB_FINISH;
        fillFinish(e.jobFinishLog, id, s);
      } else if (pick < 50) {
        rec.type = EVENT_JOB_START;
        e.jobStartLog = {id, 4,     4000, 4000,    1.0f,    4,       s.hosts, S(""), S(""),  0,
                         0,  S(""), 0,    nullptr, nullptr, nullptr, S(""),   S(""), nullptr};
      } else if (pick < 80) {
        rec.type = EVENT_JOB_STATUS;
        e.jobStatusLog.jobId = id;
        e.jobStatusLog.jStatus = 4;
        e.jobStatusLog.ru = 1;
        e.jobStatusLog.vnRusage = s.ru;
      } else if (pick < 90) {
        rec.type = EVENT_JOB_EXECUTE;
        e.jobExecuteLog = {id,   1001, S("/home/user01"), S("/home/user01/run"), 4000, S("user01"),
                           4001, 0};
      } else {
        rec.type = EVENT_JOB_SIGNAL;
        e.signalLog = {1001, id, S("SIGTERM"), 0, 0, "user01"};
      }
      if (vnPutEventRec(fp, &rec) != 0) abort();
    }
    // Flushes the buffered tail, without which a reader opening the path would miss the last
    // lines.
    fclose(fp);
    // A handler for atexit cannot capture, so the path is kept in a static. It is constructed
    // before the handler is registered, so at exit the handler runs before the string is
    // destroyed.
    static std::string keep = tmpl;
    atexit([] { unlink(keep.c_str()); });
    return std::string(tmpl);
  }();
  return path;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The reference decode of one line: every quoted text unquoted into out, every other word
// converted as a number (with a point or an exponent as a double, else as an integer).
// The number of values.
int tokenizeAndConvert(const char *p, const char *end, std::string &out, double &sum) {
  int values = 0;
  // Clearing for each line reuses the buffer from the line before, whereas sum carries on across
  // calls. The line "A" 5 1.5 leaves A and a NUL in out, adds 6.5 to sum and returns 3.
  out.clear();
  while (p < end) {
    if (*p == ' ') {
      p++;
    } else if (*p == '"') {
      for (p++; p < end; p++) {
        if (*p == '"') {
          // Inside a text a doubled quote stands for one quote, so "a""b" becomes a"b; a single
          // quote ends the text. The bound is tested first so that p[1] is never read past the
          // end.
          if (p + 1 < end && p[1] == '"') {
            out += '"';
            p++;
            continue;
          }
          p++;
          break;
        }
        out += *p;
      }
      // The NUL keeps neighbouring texts apart in the shared buffer, and an empty text still
      // leaves one byte.
      out += '\0';
      values++;
    } else {
      const char *w = p;
      while (p < end && *p != ' ') p++;
      bool real = false;
      // Chooses the conversion: 3601.25 goes through double, -1 through long long. A word that is
      // not a number leaves the zero set beforehand, so it adds nothing but is still counted.
      for (const char *q = w; q < p; q++) real |= *q == '.' || *q == 'e';
      if (real) {
        double d = 0;
        std::from_chars(w, p, d);
        sum += d;
      } else {
        long long n = 0;
        std::from_chars(w, p, n);
        sum += double(n);
      }
      values++;
    }
  }
  return values;
}

void BM_EventReadVsTokenize(benchmark::State &state) {
  const std::string &path = benchFile();
  FILE *fp = fopen(path.c_str(), "r");
  if (!fp) {
    state.SkipWithError("cannot open the bench file");
    return;
  }
  char *buf = nullptr;
  size_t cap = 0;
  std::string texts;
  double reader = 0, reference = 0, sum = 0;
  long events = 0, lines = 0, values = 0;
  for (auto _ : state) {
    rewind(fp);
    int n = 0;
    // Starts over in each iteration, because the rates below multiply one pass's count by the
    // number of iterations.
    events = 0;
    auto t0 = Clock::now();
    while (eventRec *rec = vnGetEventRec(fp, &n)) {
      benchmark::DoNotOptimize(rec);
      events++;
    }
    auto t1 = Clock::now();
    rewind(fp);
    lines = 0;
    ssize_t len;
    while ((len = getline(&buf, &cap, fp)) > 0) {
      // Drops the newline only when there is one, since the last line of a file may lack it. The
      // loop condition guarantees len is at least 1, so buf[len - 1] exists.
      values += tokenizeAndConvert(buf, buf + len - (buf[len - 1] == '\n'), texts, sum);
      benchmark::DoNotOptimize(texts.data());
      lines++;
    }
    auto t2 = Clock::now();
    reader += seconds(t0, t1);
    reference += seconds(t1, t2);
    // With manual timing this is the only time credited to the iteration, which keeps the
    // reference pass out of the reported figure.
    state.SetIterationTime(seconds(t0, t1));
  }
  benchmark::DoNotOptimize(sum);
  // A null from the reader ends its loop wherever it occurs, so a smaller event count shows that
  // it stopped before the end of the file.
  if (events != lines) state.SkipWithError("some lines did not decode");
  state.counters["events/s"] = double(events) * double(state.iterations()) / reader;
  state.counters["tokenize_lines/s"] = double(lines) * double(state.iterations()) / reference;
  // Above 1 the reader is slower than the reference: 1.5 s against 0.5 s gives 3.
  state.counters["ratio"] = reader / reference;
  free(buf);
  fclose(fp);
}

BENCHMARK(BM_EventReadVsTokenize)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reference here only finds line ends and converts nothing, so the ratio shows what decoding
// costs on top of reading lines.
void BM_EventReadVsGetline(benchmark::State &state) {
  const std::string &path = benchFile();
  struct stat st {};
  stat(path.c_str(), &st);
  FILE *fp = fopen(path.c_str(), "r");
  if (!fp) {
    state.SkipWithError("cannot open the bench file");
    return;
  }
  char *buf = nullptr;
  size_t cap = 0;
  double reader = 0, reference = 0;
  long events = 0, lines = 0;
  for (auto _ : state) {
    rewind(fp);
    int n = 0;
    events = 0;
    auto t0 = Clock::now();
    while (eventRec *rec = vnGetEventRec(fp, &n)) {
      benchmark::DoNotOptimize(rec);
      events++;
    }
    auto t1 = Clock::now();
    rewind(fp);
    lines = 0;
    while (getline(&buf, &cap, fp) > 0) {
      benchmark::DoNotOptimize(buf);
      lines++;
    }
    auto t2 = Clock::now();
    reader += seconds(t0, t1);
    reference += seconds(t1, t2);
    state.SetIterationTime(seconds(t0, t1));
  }
  if (events != lines) state.SkipWithError("some lines did not decode");
  const double it = double(state.iterations());
  // MiB read by each side over all iterations: a 300 MiB file read 4 times is 1200, and at 2 s in
  // total gives 600 MiB/s.
  const double mb = double(st.st_size) * it / (1 << 20);
  state.counters["events/s"] = double(events) * it / reader;
  state.counters["reader_MiB/s"] = mb / reader;
  state.counters["getline_lines/s"] = double(lines) * it / reference;
  state.counters["getline_MiB/s"] = mb / reference;
  state.counters["ratio"] = reader / reference;
  free(buf);
  fclose(fp);
}

BENCHMARK(BM_EventReadVsGetline)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
