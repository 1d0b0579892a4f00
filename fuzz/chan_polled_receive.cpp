// Peer bytes through the polled receive path: a queued channel over a socket pair is fed
// the input in pieces (the first byte sets their size) and driven by chanPoll. Every
// message it hands out must be exactly one header plus the body that header announced.
#include "lib.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void checkMessage(Buffer *b) {
  check(b->len >= VN_HDR_LEN && b->pos == b->len);
  VNHeader hdr;
  XDR xdrs;
  xdrmem_create(&xdrs, b->data, VN_HDR_LEN, XDR_DECODE);
  check(xdr_VNHeader(&xdrs, &hdr));
  xdr_destroy(&xdrs);
  check(static_cast<size_t>(b->len) == VN_HDR_LEN + static_cast<size_t>(hdr.length));
}

// Polls until the channel has taken everything written so far, reports an exception, or
// stops moving. Returns false once the channel is in exception.
bool drive(int ch) {
  for (int round = 0; round < 4096; round++) {
    chanData *t = nullptr;
    timeval tv{0, 0};
    chanPoll(&t, &tv);
    if (t[ch].revents & CHAN_EV_EXCEPT) return false;
    if (t[ch].revents & CHAN_EV_READ) {
      Buffer *b = nullptr;
      check(chanDequeue_(ch, &b) == 0);
      checkMessage(b);
      chanFreeBuf_(b);
      continue;
    }
    int pending = 0;
    ioctl(chanSock_(ch), FIONREAD, &pending);
    if (pending == 0) return true;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    chanInit_();
    chanSetRecvLimit_(1 << 20); // keeps a fuzzed announcement's allocation small
    return true;
  }();
  (void)ready;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0) return 0;
  int ch = chanOpenSock_(sv[0], CHAN_OP_NONBLOCK);
  if (ch < 0) {
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  size_t piece = size ? static_cast<size_t>(data[0] % 64) + 1 : 1;
  size_t at = size ? 1 : 0;
  bool alive = true;
  while (alive && at < size) {
    size_t n = piece < size - at ? piece : size - at;
    ssize_t w = write(sv[1], data + at, n);
    if (w <= 0) break;
    at += static_cast<size_t>(w);
    alive = drive(ch);
  }
  shutdown(sv[1], SHUT_WR);
  // the peer is gone: the channel must end in an exception, never in a half message
  for (int round = 0; alive && round < 64; round++) alive = drive(ch);
  chanClose_(ch);
  close(sv[1]);
  return 0;
}
