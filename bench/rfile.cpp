// The remote file client's throughput: 256 MiB read through the file server task of the
// vnexe stand-in on loopback in 1 MiB requests, against cat of the same file into a
// socket pair read in 1 MiB pieces.
#include "lib.rexec.h"
#include "testenv.h"
#include "vnexe_helper.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A whole multiple of CHUNK: the file is written in exactly 256 blocks, and both benchmarks
// require this exact total.
constexpr size_t FILE_BYTES = size_t(256) << 20;
constexpr int CHUNK = 1 << 20;

// The order of setup matters: path is initialised from dir, which must stay declared before it,
// and client is optional so that it can be created in the constructor body, after the
// configuration has its last line.
struct StandIn {
  vorntest::VnexeStandIn exe{{{"hosta", "127.0.0.2"}}};
  vorntest::TempDir dir;
  std::string path = dir.path() + "/data";
  std::optional<vorntest::VnexeClient> client;
  StandIn() {
    // The temporary stream is destroyed at the end of this statement, which flushes the line
    // before the client is created.
    std::ofstream(exe.confDir() + "/vn.conf", std::ios::app)
        << "VN_SERVERDIR=" << vorntest::vnttStandInDir() << "\n";
    std::vector<char> block(CHUNK);
    // The cast keeps the low byte, giving 7, 138, 13 (269 - 256) and so on; as 131 is odd, the
    // pattern repeats after 256 bytes.
    for (size_t i = 0; i < block.size(); i++) block[i] = char(i * 131 + 7);
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < FILE_BYTES; done += CHUNK) out.write(block.data(), CHUNK);
    out.close();
    client.emplace(exe);
    vnInitRex(1, 0);
  }
  ~StandIn() { ttAttach_(-1, 0); }
};

StandIn &standIn() {
  static StandIn s;
  return s;
}

void BM_RemoteFileRead256M(benchmark::State &state) {
  StandIn &s = standIn();
  std::vector<char> buf(CHUNK);
  for (auto _ : state) {
    int fd = vnRopen("hosta", s.path.c_str(), O_RDONLY, 0);
    if (fd < 0) {
      state.SkipWithError(vnSysMsg());
      return;
    }
    size_t total = 0;
    // End of file and a failed read both end the loop, so only the total below tells them apart.
    for (int n; (n = vnRread(fd, buf.data(), CHUNK)) > 0;) total += size_t(n);
    vnRclose(fd);
    if (total != FILE_BYTES) {
      state.SkipWithError("short remote read");
      return;
    }
    state.PauseTiming();
    s.exe.requests();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * FILE_BYTES));
}
// Wall time is used because much of the work is done in other processes, whose CPU time this one
// does not see.
BENCHMARK(BM_RemoteFileRead256M)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: cat writes the file into a socket pair; the bytes are read back here.
void BM_CatIntoSocketPair256M(benchmark::State &state) {
  StandIn &s = standIn();
  std::vector<char> buf(CHUNK);
  for (auto _ : state) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) {
      state.SkipWithError("socketpair");
      return;
    }
    pid_t pid = fork();
    if (pid == 0) {
      // The copy made by dup2 does not inherit close-on-exec, so cat keeps its output while both
      // original descriptors close at the exec.
      dup2(pair[1], 1);
      execlp("cat", "cat", s.path.c_str(), static_cast<char *>(nullptr));
      // Reached only if the exec fails; _exit leaves out the exit handlers and stdio buffers
      // inherited from the parent. The parent then sees a short total.
      _exit(127);
    }
    // The parent's copy of the writing end must go, or the read loop would never see end of file
    // after cat exits.
    close(pair[1]);
    size_t total = 0;
    for (ssize_t n; (n = read(pair[0], buf.data(), buf.size())) > 0;) total += size_t(n);
    close(pair[0]);
    // Waiting comes after the draining: cat blocks once the socket buffer is full, so waiting
    // first would hang both processes.
    waitpid(pid, nullptr, 0);
    if (total != FILE_BYTES) {
      state.SkipWithError("short cat");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * FILE_BYTES));
}
BENCHMARK(BM_CatIntoSocketPair256M)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
