// The task terminal link of the relay's tests: the service's side set in the globals the
// relay uses, the terminal process's side (vntt) held by the test, and tasks on socket
// pairs whose other ends the test holds.
#pragma once

#include "vnexe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace exetest {

class RelayLink : public ::testing::Test {
protected:
  // The link's socket buffers, or 0 for the system's.
  virtual int linkBytes() const { return 0; }

  void SetUp() override {
    vnOpenLog("exetest", nullptr, 1, "LOG_DEBUG");
    childSlots = 16;
    children = static_cast<child **>(calloc(size_t(childSlots), sizeof(child *)));
    childCnt = 0;
    int tt[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, tt), 0);
    if (const int bytes = linkBytes()) {
      setsockopt(tt[0], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
      setsockopt(tt[1], SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    fcntl(tt[0], F_SETFL, O_NONBLOCK);
    conn2TT.sock.fd = tt[0];
    vntt = tt[1];
    conn2TT.rtag = conn2TT.wtag = -1;
    conn2TT.num_duped = 0;
    conn2TT.sock.rcount = conn2TT.sock.wcount = 0;
    conn2TT.sock.rbuf = static_cast<RelayBuf *>(calloc(1, sizeof(RelayBuf)));
    conn2TT.sock.wbuf = static_cast<RelayLineBuf *>(calloc(1, sizeof(RelayLineBuf)));
    conn2TT.task_duped = static_cast<int *>(calloc(size_t(childSlots), sizeof(int)));
    conn2TT.sock.rbuf->bp = conn2TT.sock.rbuf->buf + 16;
    conn2TT.sock.wbuf->bp = conn2TT.sock.wbuf->buf;
  }

  void TearDown() override {
    while (childCnt > 0) delete_child(children[0]);
    free(children);
    children = nullptr;
    if (conn2TT.sock.fd >= 0) close(conn2TT.sock.fd);
    conn2TT.sock.fd = -1;
    if (vntt >= 0) close(vntt);
    free(conn2TT.sock.rbuf);
    free(conn2TT.sock.wbuf);
    free(conn2TT.task_duped);
    for (int fd : ends)
      if (fd >= 0) close(fd);
  }

  // A running task whose standard output (and input, with stdinUp) is a socket pair; the
  // test holds the task's end. Two references: its output and its exit status.
  child *task(int rpid, int *end, bool stdinUp) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    child *ch = static_cast<child *>(calloc(1, sizeof(child)));
    ch->rpid = rpid;
    ch->refcnt = 2;
    ch->backClnPtr = reinterpret_cast<client *>(1);
    ch->info = ch->std_err.fd = -1;
    ch->remsock.fd = conn2TT.sock.fd;
    ch->stdio = ch->std_out.fd = sv[0];
    ch->std_out.buffer = static_cast<RelayBuf *>(calloc(1, sizeof(RelayBuf)));
    ch->i_buf.bp = ch->i_buf.buf + 16;
    ch->running = 1;
    ch->stdin_up = stdinUp ? 1 : 0;
    EXPECT_EQ(addChild(ch), 0);
    *end = sv[1];
    ends.push_back(sv[1]);
    return ch;
  }

  int vntt = -1;
  std::vector<int> ends;
};

} // namespace exetest
