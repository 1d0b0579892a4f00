// Fuzz target of what an unauthenticated peer sends first: a header, then the body it
// announces, opened by an authentication block and followed by a record. The first input
// byte picks the receiver's buffer size and how the peer's stream ends; the rest is the
// stream. A block that decodes must encode again to bytes that decode the same.
#include "lib.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint8_t *input;
size_t inputLeft;
bool endsWithTryAgain;

// A peer that delivers the input and then nothing more.
int peerRead(int, char *buf, int len) {
  if (len < 0) return -1;
  if (size_t(len) > inputLeft) {
    errno = endsWithTryAgain ? EAGAIN : ECONNRESET;
    inputLeft = 0;
    return -1;
  }
  memcpy(buf, input, size_t(len));
  input += len;
  inputLeft -= size_t(len);
  return len;
}

// A request body as a client sends it behind its block.
struct request {
  int code;
  char *text;
  lenData extra;
};
bool_t xdr_request(XDR *xdrs, request *r, VNHeader *) {
  return xdr_int(xdrs, &r->code) && xdr_var_string(xdrs, &r->text) && xdr_lenData(xdrs, &r->extra);
}

void checkAuthRoundTrip(vnAuth *auth, VNHeader *hdr) {
  std::vector<char> first(8192), second(8192);
  XDR xdrs;
  xdrmem_create(&xdrs, first.data(), u_int(first.size()), XDR_ENCODE);
  if (!xdr_vnAuth(&xdrs, auth, hdr)) abort();
  first.resize(xdr_getpos(&xdrs));
  vnAuth again{};
  xdrmem_create(&xdrs, first.data(), u_int(first.size()), XDR_DECODE);
  if (!xdr_vnAuth(&xdrs, &again, hdr) || xdr_getpos(&xdrs) != first.size()) abort();
  if (int(first.size()) > xdr_vnAuthSize(&again)) abort();
  xdrmem_create(&xdrs, second.data(), u_int(second.size()), XDR_ENCODE);
  if (!xdr_vnAuth(&xdrs, &again, hdr)) abort();
  second.resize(xdr_getpos(&xdrs));
  if (first != second) abort();
  xdr_vnfree(xdr_vnAuth, &again, hdr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const int bufferSizes[] = {VN_HDR_LEN, 64, 512, 4096, 65536};
  int bufSize = bufferSizes[data[0] % 5];
  endsWithTryAgain = data[0] & 0x80;
  input = data + 1;
  inputLeft = size - 1;

  // Exactly the receiver's size, so that writing past it is caught.
  std::vector<char> buf(static_cast<size_t>(bufSize));
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), u_int(bufSize), XDR_DECODE);
  VNHeader hdr{};
  int cc = readDecodeHdr_(0, buf.data(), peerRead, &xdrs, &hdr);
  if (cc == 0 && hdr.length > 0) {
    xdr_setpos(&xdrs, 0);
    vnAuth auth{};
    request req{};
    cc = readDecodeMsg_(0, buf.data(), &hdr, peerRead, &xdrs, &req, xdr_request, &auth);
    if (cc == 0) checkAuthRoundTrip(&auth, &hdr);
    xdr_vnfree(xdr_vnAuth, &auth, &hdr);
    xdr_vnfree(xdr_request, &req, &hdr);
  }
  xdr_destroy(&xdrs);

  // The same bytes as a reply read by a client with lsRecvMsg_.
  input = data + 1;
  inputLeft = size - 1;
  request reply{};
  lsRecvMsg_(0, buf.data(), bufSize, &hdr, &reply, xdr_request, peerRead);
  xdr_vnfree(xdr_request, &reply, &hdr);
  return 0;
}
