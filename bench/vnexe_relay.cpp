// Task output relayed by vnexe to the terminal link on loopback, against a plain
// socket-to-socket copy of the same bytes through a buffer of the same size.
#include "vnexe.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

constexpr size_t TOTAL = size_t(256) << 20;

void pump(int fd) {
  static char block[65536];
  memset(block, 'x', sizeof block);
  block[sizeof block - 1] = '\n';
  for (size_t sent = 0; sent < TOTAL;) {
    const ssize_t n = write(fd, block, std::min(sizeof block, TOTAL - sent));
    if (n <= 0) break;
    sent += size_t(n);
  }
  close(fd);
}

void drain(int fd) {
  static char sink[65536];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

void BM_PlainCopy(benchmark::State &state) {
  for (auto _ : state) {
    int in[2], out[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, in);
    socketpair(AF_UNIX, SOCK_STREAM, 0, out);
    std::thread w(pump, in[1]), r(drain, out[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(in[0], buf, sizeof buf)) > 0)
      for (ssize_t off = 0; off < n;) off += write(out[0], buf + off, size_t(n - off));
    close(in[0]);
    close(out[0]);
    w.join();
    r.join();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TOTAL));
}

void BM_VnexeRelay(benchmark::State &state) {
  vnOpenLog("benchexe", nullptr, 0, "LOG_ERR");
  childSlots = 4;
  children = static_cast<child **>(calloc(4, sizeof(child *)));
  conn2TT.sock.rbuf = static_cast<RelayBuf *>(calloc(1, sizeof(RelayBuf)));
  conn2TT.sock.wbuf = static_cast<RelayLineBuf *>(calloc(1, sizeof(RelayLineBuf)));
  conn2TT.task_duped = static_cast<int *>(calloc(4, sizeof(int)));
  for (auto _ : state) {
    int in[2], out[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, in);
    socketpair(AF_UNIX, SOCK_STREAM, 0, out);
    fcntl(in[0], F_SETFL, O_NONBLOCK);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    conn2TT.sock.fd = out[0];
    conn2TT.sock.wcount = 0;
    conn2TT.sock.wbuf->bcount = 0;
    child *ch = static_cast<child *>(calloc(1, sizeof(child)));
    ch->rpid = 1;
    ch->refcnt = 2;
    ch->running = 1;
    ch->info = ch->std_err.fd = -1;
    ch->stdio = ch->std_out.fd = in[0];
    ch->std_out.buffer = static_cast<RelayBuf *>(calloc(1, sizeof(RelayBuf)));
    ch->remsock.fd = out[0];
    addChild(ch);
    std::thread w(pump, in[1]), r(drain, out[1]);
    // The main loop's order: wait, read a task or write the link, then hand the link on.
    while (childCnt > 0 && conn2TT.sock.fd >= 0) {
      pollfd p[2] = {{ch->std_out.fd, POLLIN, 0}, {out[0], POLLOUT, 0}};
      const bool pending = conn2TT.sock.wcount > 0 || conn2TT.sock.wbuf->bcount > 0;
      const bool room = ch->std_out.fd >= 0 && ch->std_out.buffer->bcount < 4096;
      if (!pending && !room && ch->std_out.buffer->bcount == 0 && !ch->std_out.endFlag) break;
      p[0].fd = room ? ch->std_out.fd : -1;
      p[1].fd = pending ? out[0] : -1;
      if (p[0].fd >= 0 || p[1].fd >= 0) poll(p, 2, 1000);
      if (p[1].revents & POLLOUT) {
        doTtSock(1);
      } else if (p[0].revents) {
        child_channel_clear(ch, &ch->std_out);
      }
      if (!(conn2TT.sock.wcount > 0 || conn2TT.sock.wbuf->bcount > 0)) dochild_buffer(ch, 1);
    }
    while (childCnt > 0) delete_child(children[0]);
    close(out[0]);
    conn2TT.sock.fd = -1;
    w.join();
    r.join();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TOTAL));
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(2);
BENCHMARK(BM_VnexeRelay)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(2);

} // namespace
