// Task output relayed by vnexe to the terminal link on loopback, against a plain
// socket-to-socket copy of the same bytes through a buffer of the same size.
#include "vnexe.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t TOTAL = size_t(1) << 30;

// Writes TOTAL bytes as 64 KiB blocks that end in a newline, counting what each write really took.
// Closing the descriptor is what tells the reading side that the output is over.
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

// Returns only at end of file or on an error, so the other end must be closed before the thread
// running this is joined.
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
    // Ends when pump has closed its end and the socket is empty. The inner loop repeats because a
    // write may take fewer than n bytes.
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
  // The relay functions work on these globals, so the child table and the link's buffers are set
  // up here by hand, once for all iterations.
  childSlots = 4;
  children = static_cast<child **>(calloc(4, sizeof(child *)));
  conn2TT.sock.rbuf = static_cast<RelayBuf *>(calloc(1, sizeof(RelayBuf)));
  conn2TT.sock.wbuf = static_cast<RelayLineBuf *>(calloc(1, sizeof(RelayLineBuf)));
  conn2TT.task_duped = static_cast<int *>(calloc(4, sizeof(int)));
  for (auto _ : state) {
    int in[2], out[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, in);
    socketpair(AF_UNIX, SOCK_STREAM, 0, out);
    // Only the two ends that the relay uses are non-blocking; pump and drain keep blocking ends
    // and simply wait for it.
    fcntl(in[0], F_SETFL, O_NONBLOCK);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    conn2TT.sock.fd = out[0];
    // Clears what an earlier iteration may have left staged, so that its bytes do not go out on
    // the new link.
    conn2TT.sock.wcount = 0;
    conn2TT.sock.wbuf->bcount = 0;
    child *ch = static_cast<child *>(calloc(1, sizeof(child)));
    ch->rpid = 1;
    ch->refcnt = 2;
    ch->running = 1;
    // Marks the channels as absent; the 0 left by calloc would be a valid descriptor.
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
      // A full buffer stops the reading, so the socket fills up and pump blocks until the link has
      // caught up.
      const bool room = ch->std_out.fd >= 0 && ch->std_out.buffer->bcount < 4096;
      // Nothing is waiting for the link, the channel is closed, its buffer is empty and no end
      // flag is left to pass on: the relay is done even if the child is still in the table.
      if (!pending && !room && ch->std_out.buffer->bcount == 0 && !ch->std_out.endFlag) break;
      // poll skips a negative descriptor and reports no events for it.
      p[0].fd = room ? ch->std_out.fd : -1;
      p[1].fd = pending ? out[0] : -1;
      // With both entries off there is nothing to wait for, and poll would sleep its full second.
      // This happens when the channel has closed but its buffer still holds bytes to stage below.
      if (p[0].fd >= 0 || p[1].fd >= 0) poll(p, 2, 1000);
      if (p[1].revents & POLLOUT) {
        doTtSock(1);
      } else if (p[0].revents) {
        child_channel_clear(ch, &ch->std_out);
      }
      // Tested afresh, since doTtSock may just have emptied the link; the next chunk is staged
      // only when the previous one has gone out completely.
      if (!(conn2TT.sock.wcount > 0 || conn2TT.sock.wbuf->bcount > 0)) {
        dochild_buffer(ch, 1);
        // As the loop does: a chunk just staged goes out at once when the link has room.
        if (conn2TT.sock.wbuf->bcount > 0) doTtSock(1);
      }
    }
    while (childCnt > 0) delete_child(children[0]);
    // Closed before the joins, because drain returns only once it sees the end of the link.
    close(out[0]);
    conn2TT.sock.fd = -1;
    w.join();
    r.join();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TOTAL));
}

// ---- 64 tasks writing at once ----

constexpr int TASKS = 64;
constexpr size_t PER_TASK = size_t(2) << 20;

// Each task's stream: numbered 32-byte lines, so that a lost, doubled or moved chunk shows.
const std::vector<std::string> &streams() {
  // Built once, on the first call, which both benchmarks make before their timed loops. The
  // writers and the checker then share the strings without changing them.
  static std::vector<std::string> all = [] {
    std::vector<std::string> out(TASKS);
    char line[40];
    for (int t = 0; t < TASKS; ++t) {
      out[size_t(t)].reserve(PER_TASK);
      for (unsigned long long k = 0; out[size_t(t)].size() < PER_TASK; ++k) {
        // 2 + 1 + 28 + 1 = 32 characters, so 2 MiB holds exactly 65,536 lines and the resize below
        // cuts none.
        snprintf(line, sizeof line, "%02d:%028llu\n", t, k);
        out[size_t(t)] += line;
      }
      out[size_t(t)].resize(PER_TASK);
    }
    return out;
  }();
  return all;
}

void pumpStream(int fd, const std::string *data) {
  // Uneven write sizes, as programs write.
  size_t sent = 0, step = 1000;
  while (sent < data->size()) {
    const ssize_t n = write(fd, data->data() + sent, std::min(step, data->size() - sent));
    if (n <= 0) break;
    sent += size_t(n);
    // Runs 1000, 7001, 4008, 1057 and so on. The remainder plus 1 stays within 1 to 9000, so a
    // write of zero bytes is never asked for.
    step = step * 7 % 9000 + 1;
  }
  close(fd);
}

// Reads the link's messages and checks every task's bytes against its stream, in order.
// Sets ok to false on the first byte out of place.
void checkLink(int fd, bool *ok, size_t *ends) {
  const auto &want = streams();
  // Bytes checked so far for each tag. Tags start at 1, so slot 0 stays unused.
  std::vector<size_t> got(TASKS + 1, 0);
  std::vector<char> buf(1 << 16);
  size_t have = 0, at = 0;
  *ends = 0;
  // Makes at least n unread bytes available from at, first moving the unread rest to the front of
  // the buffer. It returns false at the end of the link, and also for an n larger than the buffer,
  // where the read has no space left and returns 0.
  auto need = [&](size_t n) {
    while (have - at < n) {
      if (at > 0) {
        memmove(buf.data(), buf.data() + at, have - at);
        have -= at;
        at = 0;
      }
      const ssize_t r = read(fd, buf.data() + have, buf.size() - have);
      if (r <= 0) return false;
      have += size_t(r);
    }
    return true;
  };
  while (need(16)) {
    // This points into buf, whose bytes the next call to need may move, so every header field is
    // decoded before the payload is asked for.
    const unsigned char *h = reinterpret_cast<const unsigned char *>(buf.data() + at);
    const int op = int16_t(h[2] << 8 | h[3]);
    // The fields are big-endian: length bytes 00 00 10 00 give 4096.
    const size_t len = size_t(h[4]) << 24 | size_t(h[5]) << 16 | size_t(h[6]) << 8 | h[7];
    const int tag = h[10] << 8 | h[11];
    at += 16;
    if (tag < 1 || tag > TASKS || !need(len)) {
      *ok = false;
      return;
    }
    if (op == EXE2TT_EOF) ++*ends;
    if (op == EXE2TT_STDOUT) {
      const std::string &w = want[size_t(tag - 1)];
      size_t &off = got[size_t(tag)];
      // The length is tested first, so that memcmp does not run past the end of the task's stream.
      if (off + len > w.size() || memcmp(buf.data() + at, w.data() + off, len) != 0) {
        *ok = false;
        return;
      }
      off += len;
    }
    // Skips the payload of every kind of message, including those that are not checked.
    at += len;
  }
  // Catches a stream that was correct as far as it went but stopped short.
  for (int t = 1; t <= TASKS; ++t)
    if (got[size_t(t)] != PER_TASK) *ok = false;
}

void drainAll(int fd) {
  static char sink[65536];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

// The reference: the same 64 streams read by one poll loop into one socket.
void BM_PlainCopy64(benchmark::State &state) {
  const auto &data = streams();
  for (auto _ : state) {
    std::vector<pollfd> p(TASKS);
    std::vector<std::thread> writers;
    int out[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, out);
    for (int t = 0; t < TASKS; ++t) {
      int sv[2];
      socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
      p[size_t(t)] = {sv[0], POLLIN, 0};
      writers.emplace_back(pumpStream, sv[1], &data[size_t(t)]);
    }
    std::thread r(drainAll, out[1]);
    char buf[4096];
    for (int open = TASKS; open > 0;) {
      poll(p.data(), p.size(), 1000);
      for (pollfd &q : p) {
        // A writer that has closed its end may show as POLLHUP; reading on delivers the bytes
        // still queued and then 0, which retires the entry.
        if (q.fd < 0 || !(q.revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = read(q.fd, buf, sizeof buf);
        if (n <= 0) {
          close(q.fd);
          // poll ignores the entry from now on, so the vector keeps its size while open counts the
          // streams still running.
          q.fd = -1;
          --open;
          continue;
        }
        for (ssize_t off = 0; off < n;) off += write(out[0], buf + off, size_t(n - off));
      }
    }
    close(out[0]);
    for (auto &w : writers) w.join();
    r.join();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * TASKS * int64_t(PER_TASK));
}

// 64 tasks on socket pairs relayed through the server's own channel, round-robin and link
// code, the link read back and every task's bytes checked in order.
void BM_VnexeRelay64Tasks(benchmark::State &state) {
  const auto &data = streams();
  vnOpenLog("benchexe", nullptr, 0, "LOG_ERR");
  childSlots = TASKS;
  children = static_cast<child **>(calloc(TASKS, sizeof(child *)));
  conn2TT.sock.rbuf = static_cast<RelayBuf *>(calloc(1, sizeof(RelayBuf)));
  conn2TT.sock.wbuf = static_cast<RelayLineBuf *>(calloc(1, sizeof(RelayLineBuf)));
  conn2TT.task_duped = static_cast<int *>(calloc(TASKS, sizeof(int)));
  for (auto _ : state) {
    int out[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, out);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    conn2TT.sock.fd = out[0];
    conn2TT.sock.wcount = 0;
    conn2TT.sock.wbuf->bcount = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < TASKS; ++t) {
      int sv[2];
      socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
      fcntl(sv[0], F_SETFL, O_NONBLOCK);
      child *ch = static_cast<child *>(calloc(1, sizeof(child)));
      // checkLink expects this number as the message tag and compares tag t + 1 with stream t.
      ch->rpid = t + 1;
      // No status is owed: the task is reported gone by its end of output alone.
      ch->refcnt = 1;
      ch->running = 1;
      ch->pid = -1;
      ch->info = ch->std_err.fd = -1;
      ch->stdio = ch->std_out.fd = sv[0];
      ch->std_out.buffer = static_cast<RelayBuf *>(calloc(1, sizeof(RelayBuf)));
      ch->remsock.fd = out[0];
      addChild(ch);
      writers.emplace_back(pumpStream, sv[1], &data[size_t(t)]);
    }
    bool ok = true;
    size_t ends = 0;
    // The thread writes ok and ends without a lock, so they are read only after the join.
    std::thread r(checkLink, out[1], &ok, &ends);
    std::vector<pollfd> p;
    std::vector<child *> seen;
    while (childCnt > 0 && conn2TT.sock.fd >= 0) {
      p.clear();
      seen.clear();
      // Rebuilt every turn: closed tasks and those with a full buffer are left out, and seen[i]
      // keeps the child that belongs to p[i].
      for (int i = 0; i < childCnt; ++i) {
        child *ch = children[i];
        if (ch->std_out.fd < 0 || ch->std_out.buffer->bcount >= 4096) continue;
        p.push_back({ch->std_out.fd, POLLIN, 0});
        seen.push_back(ch);
      }
      const bool pending = conn2TT.sock.wcount > 0 || conn2TT.sock.wbuf->bcount > 0;
      // Added even when the link is idle, so that p.back() is always the link's entry.
      p.push_back({pending ? out[0] : -1, POLLOUT, 0});
      poll(p.data(), p.size(), 1000);
      if (p.back().revents & POLLOUT) {
        doTtSock(1);
      } else {
        // The bound leaves out the last entry, which is the link and has no partner in seen.
        for (size_t i = 0; i + 1 < p.size(); ++i)
          if (p[i].revents) child_channel_clear(seen[i], &seen[i]->std_out);
      }
      // Runs on every turn, whether the link was written or tasks were read, so buffered output
      // moves on in both cases.
      relayOutput();
    }
    while (childCnt > 0) delete_child(children[0]);
    close(out[0]);
    conn2TT.sock.fd = -1;
    for (auto &w : writers) w.join();
    r.join();
    // Besides correct bytes, exactly one end-of-output message per task is expected, 64 in all.
    if (!ok || ends != TASKS) {
      state.SkipWithError("a task's bytes were lost or out of order");
      break;
    }
  }
  // 64 tasks of 2 MiB make 128 MiB per iteration, counted as in the plain copy.
  state.SetBytesProcessed(int64_t(state.iterations()) * TASKS * int64_t(PER_TASK));
}

// The CPU of the relaying thread alone (the writer and the reader do the same work in both),
// then of the whole process.
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VnexeRelay)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1);
BENCHMARK(BM_VnexeRelay)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1);
BENCHMARK(BM_PlainCopy64)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_VnexeRelay64Tasks)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
