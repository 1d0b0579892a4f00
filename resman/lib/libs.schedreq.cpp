// One request to the scheduler: encoding, sending, snapshot replies and reply decoding.
#include "libs.schedreq.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

int encodeSchedReq_(char *buf, size_t size, int opCode, void *rec, vnXdrCodec codec, vnAuth *auth) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = short(opCode);
  XDR x;
  xdrmem_create(&x, buf, u_int(size), XDR_ENCODE);
  const bool ok = xdr_encodeMsg(&x, rec, &hdr, codec, 0, auth);
  // The position counts the header too, so a record of 8 bytes gives VN_HDR_LEN + 8. It must be
  // read before the stream is destroyed.
  const int len = int(xdr_getpos(&x));
  xdr_destroy(&x);
  if (!ok) {
    vnserrno = VNSE_XDR;
    return -1;
  }
  return len;
}

int encodeSchedReq_(std::vector<char> &buf, size_t size, int opCode, void *rec, vnXdrCodec codec,
                    vnAuth *auth) {
  // The vector keeps its full size afterwards; only the returned length tells how much of it to
  // send.
  buf.assign(size, 0);
  return encodeSchedReq_(buf.data(), size, opCode, rec, codec, auth);
}

int sendSchedReq_(const char *cluster, size_t size, int opCode, void *rec, vnXdrCodec codec,
                  vnAuth *auth, char **reply, VNHeader *replyHdr) {
  std::vector<char> buf;
  const int len = encodeSchedReq_(buf, size, opCode, rec, codec, auth);
  if (len < 0) return -1;
  return callSched(cluster, buf.data(), len, reply, replyHdr, nullptr, nullptr, nullptr);
}

int readSnapshotReply_(const char *file, char **reply, VNHeader *replyHdr) {
  int fd = -1;
  const int cc = readEstream(file, reply, replyHdr, &fd);
  // Only the one reply is wanted, so a descriptor handed back by the reader is closed whether or
  // not the read succeeded.
  if (fd >= 0) close(fd);
  return cc;
}

bool schedReplyOk_(int cc, char *reply, const VNHeader &hdr, int also) {
  // The header is looked at only after a successful call. On true the reply still belongs to the
  // caller, who normally passes it to decodeSchedReply_, which frees it.
  if (cc >= 0) {
    vnserrno = hdr.opCode;
    if (vnserrno == VNSE_NO_ERROR || vnserrno == also) return true;
  }
  free(reply);
  return false;
}

bool decodeSchedReply_(char *reply, int len, void *rec, vnXdrCodec codec, VNHeader *hdr) {
  char empty[1] = "";
  XDR x;
  // A negative length is raised to 0 first, since -8 converted to u_int would let the codec read
  // far past the body.
  xdrmem_create(&x, reply ? reply : empty, u_int(reply ? std::max(len, 0) : 0), XDR_DECODE);
  const bool ok = codec(&x, rec, hdr);
  xdr_destroy(&x);
  free(reply);
  return ok;
}
