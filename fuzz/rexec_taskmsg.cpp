// Fuzz target of the framing of what the remote execution server sends while a reply is
// awaited: headers, task messages (filed for two tasks) and asynchronous replies, read
// from a socket that holds the input and then ends.
#include "lib.rexec.h"

#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The input must fit in the socket's buffer, which is written before it is read.
  if (size > 65536) return 0;
  static bool once = [] {
    if (!requestQ && lsQueueInit_(&requestQ, lsReqCmp_, nullptr) < 0) abort();
    return true;
  }();
  (void)once;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0) return 0;
  int bufSize = 1 << 18;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
  if (size > 0 && write(sv[1], data, size) != ssize_t(size)) {
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  close(sv[1]);
  tid_register(1, sv[0], 0, "fuzzhost", true);
  tid_register(2, sv[0], 0, "fuzzhost", false);
  // A pending request that a reply of reference 10 completes with the usage handler.
  jRusage ru{};
  LS_REQUEST_T *req = lsReqHandCreate_(1, 10, sv[0], &ru, nullptr, nullptr, nullptr);
  if (req) lsQueueDataAppend_(req, requestQ);
  VNHeader hdr;
  // Sequence number 20: what matches it ends the reading, as an awaited reply would.
  expectReturnCode_(sv[0], 20, &hdr);
  char buf[256];
  int len;
  // The documented read loop: it must end once the task's messages have ended.
  while (lsMsgRdy_(1, &len) == 1) {
    if (lsMsgRcv_(1, buf, sizeof buf, 0) < 0 && vnerrno == VNE_NO_SUCH_CHILD) {
      if (lsMsgRdy_(1, &len) == 1) abort(); // a message still ready that can never be read
      break;
    }
  }
  if (req && !lsReqTest_(req)) {
    for (lsQueueEntry *e = requestQ->start->forw; e != requestQ->start; e = e->forw)
      if (e->data == req) {
        lsQueueEntryRemove_(e);
        free(e);
        break;
      }
  }
  lsReqFree_(req);
  tidReset_();
  close(sv[0]);
  return 0;
}
