// The job query service over loopback: one query for all of 100,000 jobs read by the
// library's vnJobInfos and vnNextJob, beside a raw stream of the same bytes read whole
// (and the service's stream read whole, which leaves out the library's decoding);
// and 64 clients at once, each asking for one user's jobs (latency percentiles, rate).
#include "jobwatchd_querytest.h"
#include "minicluster.h"
#include "testenv.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace jwtest;
using Clock = std::chrono::steady_clock;

constexpr int JOBS = 100000;
constexpr int USERS = 64;
constexpr int QUERIES_PER_CLIENT = 20;

std::string userName(int k) {
  char buf[16];
  snprintf(buf, sizeof buf, "user%02d", k % USERS);
  return buf;
}

// A table of 100,000 jobs of 64 users, two of three started on one of 97 hosts, built
// from the service's own event handling; the cluster configuration lets everyone see all.
struct Setup {
  std::unique_ptr<QueryCluster> qc;
  QueryConf conf;
  std::string rawReply;
  Setup() {
    vnOpenLog("jobwatchd", nullptr, 1, "LOG_ERR");
    qc = std::make_unique<QueryCluster>();
    conf.set("y", {});
    static char *hosts[97][1];
    static std::string names[97];
    for (int h = 0; h < 97; h++) {
      names[h] = "node" + std::to_string(h);
      hosts[h][0] = names[h].data();
    }
    for (int k = 1; k <= JOBS; k++) {
      const std::string user = userName(k);
      auto rec = newJobRec(k, "job" + std::to_string(k), QT0 + k, user.c_str());
      rec->eventLog.jobNewLog.options |= 0x1;
      applyEvent_(rec.get());
      if (k % 3 != 0) {
        auto st = startRec(k, 0, QT0 + k + 1);
        st->eventLog.jobStartLog.execHosts = hosts[k % 97];
        st->eventLog.jobStartLog.numExHosts = 1;
        applyEvent_(st.get());
      }
    }
    // The bytes of the all-jobs reply, for the raw reference.
    QueryServer server(*qc, 1);
    rawQuery(*qc, QueryCluster::me(), int(getuid()), int(getuid()), "", 0x1, "all", &rawReply);
    server.finish();
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

// A server that writes the captured reply as it is, for one connection.
pid_t rawServer(QueryCluster &qc, const std::string &bytes) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  pollfd p{qc.listenFd(), POLLIN, 0};
  if (poll(&p, 1, 20000) == 1) {
    const int fd = accept(qc.listenFd(), nullptr, nullptr);
    char req[4096];
    if (read(fd, req, sizeof req) > 0) {
      size_t at = 0;
      while (at < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += size_t(n);
      }
    }
    close(fd);
  }
  _exit(0);
}

void BM_QueryAllJobs(benchmark::State &state) {
  Setup &s = setup();
  double serviceSec = 0, rawSec = 0, streamSec = 0;
  long jobs = 0;
  for (auto _ : state) {
    {
      QueryServer server(*s.qc, 1);
      const auto t0 = Clock::now();
      jobInfos *head = vnJobInfos(0, nullptr, nullptr, "all", nullptr, nullptr, nullptr, 0x1);
      int n = 0;
      if (head)
        while (n < head->numjobs && vnNextJob(nullptr)) n++;
      serviceSec += std::chrono::duration<double>(Clock::now() - t0).count();
      jobs = n;
      server.finish();
      if (n != JOBS) state.SkipWithError("the reply did not hold every job");
    }
    {
      // The service's stream read whole without decoding: the service's own share.
      QueryServer server(*s.qc, 1);
      std::string bytes;
      const auto t0 = Clock::now();
      rawQuery(*s.qc, QueryCluster::me(), int(getuid()), int(getuid()), "", 0x1, "all", &bytes);
      streamSec += std::chrono::duration<double>(Clock::now() - t0).count();
      server.finish();
      if (bytes.size() != s.rawReply.size()) state.SkipWithError("the stream changed");
    }
    {
      const pid_t pid = rawServer(*s.qc, s.rawReply);
      const auto t0 = Clock::now();
      const int c = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to = vorntest::loopbackAddr(uint16_t(s.qc->port()));
      size_t got = 0;
      if (connect(c, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 && write(c, "q", 1) == 1) {
        std::vector<char> buf(s.rawReply.size());
        for (ssize_t n; got < buf.size() && (n = read(c, buf.data() + got, buf.size() - got)) > 0;)
          got += size_t(n);
      }
      close(c);
      rawSec += std::chrono::duration<double>(Clock::now() - t0).count();
      waitpid(pid, nullptr, 0);
      if (got != s.rawReply.size()) state.SkipWithError("the raw stream was cut");
    }
  }
  const double it = double(state.iterations());
  state.counters["jobs"] = double(jobs);
  state.counters["service_ms"] = serviceSec / it * 1e3;
  state.counters["raw_ms"] = rawSec / it * 1e3;
  state.counters["stream_ms"] = streamSec / it * 1e3;
  state.counters["stream_ratio"] = rawSec > 0 ? streamSec / rawSec : 0;
  state.counters["ratio"] = rawSec > 0 ? serviceSec / rawSec : 0;
  state.counters["reply_MB"] = double(s.rawReply.size()) / 1e6;
}
BENCHMARK(BM_QueryAllJobs)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64 clients at once, each asking again and again for the jobs of one user.
void BM_ConcurrentUserQueries(benchmark::State &state) {
  Setup &s = setup();
  std::vector<double> latencies;
  double wall = 0;
  for (auto _ : state) {
    QueryServer server(*s.qc, USERS * QUERIES_PER_CLIENT, true);
    std::vector<std::vector<double>> per(USERS);
    std::atomic<int> failures{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < USERS; c++)
      clients.emplace_back([&, c] {
        const std::string user = userName(c);
        for (int q = 0; q < QUERIES_PER_CLIENT; q++) {
          const auto a = Clock::now();
          RawAnswer r = rawQuery(*s.qc, QueryCluster::me(), int(getuid()), int(getuid()), "", 0x1,
                                 user.c_str());
          per[size_t(c)].push_back(std::chrono::duration<double>(Clock::now() - a).count());
          if (r.refused || r.jobs != size_t(JOBS / USERS + (c >= 1 && c <= JOBS % USERS ? 1 : 0)))
            failures++;
        }
      });
    for (auto &t : clients) t.join();
    wall += std::chrono::duration<double>(Clock::now() - t0).count();
    server.finish();
    if (failures) state.SkipWithError("a query failed");
    for (auto &v : per) latencies.insert(latencies.end(), v.begin(), v.end());
  }
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    return latencies.empty() ? 0 : latencies[size_t(p * double(latencies.size() - 1))] * 1e3;
  };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["queries_per_s"] = wall > 0 ? double(latencies.size()) / wall : 0;
}
BENCHMARK(BM_ConcurrentUserQueries)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
