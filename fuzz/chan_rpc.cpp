// Fuzz target: peer bytes through the blocking request/reply path. The input, after one
// byte that sets the size of the pieces it arrives in, is a peer's reply stream; chanRPC
// reads replies from it until it fails. Each reply must be the body its header announced,
// and the peer's end of stream must end the reading, never hang it.
#include "lib.h"

#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] { return chanInit_() == 0; }();
  if (!ready || size == 0) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0) return 0;
  int ch = chanOpenSock_(sv[0], 0x04);
  if (ch < 0) {
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  const size_t piece = static_cast<size_t>(data[0] % 64) + 1;
  std::thread peer([&] {
    for (size_t at = 1; at < size; at += piece) {
      size_t n = piece < size - at ? piece : size - at;
      if (send(sv[1], data + at, n, MSG_NOSIGNAL) <= 0) break;
    }
    shutdown(sv[1], SHUT_WR);
  });
  for (int replies = 0; replies < 64; replies++) {
    Buffer reply{};
    VNHeader hdr{};
    int rc = chanRPC(ch, nullptr, &reply, &hdr, 2000);
    if (rc < 0) {
      if (reply.data) abort(); // never a half body
      break;
    }
    if (static_cast<u_int>(reply.len) != hdr.length || (hdr.length > 0) != (reply.data != nullptr))
      abort();
    free(reply.data);
  }
  chanClose_(ch); // a peer still writing sees the reader gone
  peer.join();
  close(sv[1]);
  return 0;
}
