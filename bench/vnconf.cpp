// vn_conf on a store of 10,000 hosts (written as ranges) and 1,000 queues, against an
// event-only libyaml parse of the same vn.yaml bytes.
#include "lib.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <yaml.h>

namespace {

// 100 host entries of 100 names each, and 1,000 queues whose host lists hold a range.
std::string makeStore() {
  std::ostringstream y;
  y << "cluster:\n  name: bench\n  hostmodels:\n"
       "    - {name: X86_64, benchmark: 60.0, architecture: x86_64}\n  hosts:\n";
  for (int r = 0; r < 100; r++) {
    char name[32];
    // Yields rack00-n[001-100] to rack99-n[001-100], so 100 entries stand for 100 x 100 = 10,000
    // hosts.
    snprintf(name, sizeof name, "rack%02d-n[001-100]", r);
    y << "    - name: " << name << "\n      model: X86_64\n      type: LINUX64\n"
      << "      maxslots: \"32\"\n      tags: [ib, ssd]\n      thresholds: [\"r1m 3.5/5\"]\n"
      << "      ncpus: 32\n      maxmemmb: 0x40000\n";
  }
  y << "  administrators: [vnadmin]\nqueues:\n";
  for (int q = 0; q < 1000; q++) {
    // The number is padded by hand to match the %02d of the host entries: queues 7 and 107 both
    // name rack07-n[001-100].
    y << "  - name: q" << q << "\n    priority: " << (q % 100) << "\n    hosts: rack"
      << (q % 100 < 10 ? "0" : "") << q % 100 << "-n[001-100]\n"
      << "    description: queue number " << q << "\n    runlimit: \"60 120\"\n";
  }
  y << "general:\n  default_queue: q0\n  sched_interval: 5\n";
  return y.str();
}

// A temporary directory holding vn.yaml, removed with its contents by the destructor. The text is
// also kept in bytes, whose size gives both benchmarks the same byte count per iteration.
struct Store {
  std::string dir, bytes;
  Store() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/bench_vnconf.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    bytes = makeStore();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(dir + "/vn.yaml") << bytes;
  }
  ~Store() { std::filesystem::remove_all(dir); }
};

const Store &store() {
  static Store s;
  return s;
}

std::string readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void BM_VnConf(benchmark::State &state) {
  const Store &s = store();
  for (auto _ : state) {
    vornConf *c = vn_conf(s.dir.c_str(), 0, nullptr);
    // 10,000 is the count after the ranges are expanded; a load that kept the 100 entries as
    // written would be refused here.
    if (!c || c->cluster.hosts_count != 10000 || c->queues_count != 1000) {
      state.SkipWithError("the store did not load as expected");
      break;
    }
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_VnConf)->Unit(benchmark::kMillisecond);

// The reference: the file read and every libyaml event parsed, nothing stored.
void BM_LibyamlEventsOnly(benchmark::State &state) {
  const Store &s = store();
  for (auto _ : state) {
    // Read inside the timed loop, as vn_conf is given only the directory. The string must outlive
    // the parser, which reads from this memory without copying it.
    std::string bytes = readAll(s.dir + "/vn.yaml");
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(bytes.data()),
                                 bytes.size());
    size_t events = 0;
    yaml_event_t ev;
    for (;;) {
      if (!yaml_parser_parse(&parser, &ev)) break;
      // The type is saved first because yaml_event_delete clears the event.
      bool end = ev.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&ev);
      events++;
      if (end) break;
    }
    yaml_parser_delete(&parser);
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_LibyamlEventsOnly)->Unit(benchmark::kMillisecond);

} // namespace
