// Fuzz target: what the batch request layer reads from a peer or a snapshot file. The first
// byte picks the reader (snapshot records, a server message, a reply stream, the parameter
// record), the next two give the parameter record's header version.
#include "libs.comm.h"

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A descriptor reading the bytes from their start.
int bytesFd(const uint8_t *data, size_t size) {
  int fd = memfd_create("batch_replies", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (write(fd, data, size) != ssize_t(size) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const unsigned version = unsigned(data[1] << 8 | data[2]);
  const uint8_t *body = data + 3;
  const size_t len = size - 3;
  switch (data[0] % 4) {
  case 0: {
    int fd = bytesFd(body, len);
    char *buf = nullptr;
    VNHeader hdr;
    for (int n = 0; n < 64 && readEstreamNext(&buf, &hdr, &fd) >= 0; n++) {
      free(buf);
      buf = nullptr;
    }
    if (fd >= 0) close(fd);
    break;
  }
  case 1: {
    int fd = bytesFd(body, len);
    if (fd < 0) break;
    char *buf = nullptr;
    VNHeader hdr;
    if (getServerMsg(fd, &hdr, &buf) >= 0) close(fd); // a failure closes it
    free(buf);
    break;
  }
  case 2: {
    int fd = bytesFd(body, len);
    int ch = fd < 0 ? -1 : chanOpenSock_(fd, CHAN_OP_NOQUEUE);
    if (ch < 0) {
      if (fd >= 0) close(fd);
      break;
    }
    char *buf = nullptr;
    VNHeader hdr;
    int left = 0;
    for (int n = 0; n < 64 && (left = readNextPacket(&buf, 1, &hdr, ch)) >= 0; n++) {
      free(buf);
      buf = nullptr;
    }
    // The end of the stream closes the channel; any other failure leaves it to the caller.
    if (vnserrno != VNSE_EOF || left >= 0) chanClose_(ch);
    break;
  }
  default: {
    static parameterInfo param;
    VNHeader hdr{};
    hdr.version = uint16_t(version);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(body)), u_int(len),
                  XDR_DECODE);
    xdr_parameterInfo(&x, &param, &hdr);
    xdr_destroy(&x);
    break;
  }
  }
  return 0;
}
