// The message header, the authentication block, element framing, and the encoding,
// reading and writing of whole messages: a header and exactly the body it announces.
#include "lib.h"

#include <cerrno>
#include <climits>
#include <cstring>

int currentSN = 0;

namespace {

bool_t xdrIntElem(XDR *xdrs, int *v, VNHeader *) {
  return xdr_int(xdrs, v);
}

// The token of CLIENT_DCE: its length, then an opaque block that repeats the length; the
// decoder allocates exactly that length.
bool_t codeDceToken(XDR *xdrs, lenData *t) {
  switch (xdrs->x_op) {
  case XDR_ENCODE: {
    if (t->len < 0 || (t->len > 0 && !t->data) || !xdr_int(xdrs, &t->len)) return FALSE;
    return xdrStrPut_(xdrs, t->data, size_t(t->len));
  }
  case XDR_DECODE: {
    t->data = nullptr;
    u_int n;
    if (!xdr_int(xdrs, &t->len) || t->len < 0 || !xdrStrLen_(xdrs, UINT_MAX, &n) ||
        n != u_int(t->len))
      return FALSE;
    if (n == 0) return TRUE;
    t->data = static_cast<char *>(malloc(n));
    if (!t->data) return FALSE;
    if (xdr_opaque(xdrs, t->data, n)) return TRUE;
    free(t->data);
    t->data = nullptr;
    return FALSE;
  }
  case XDR_FREE:
    free(t->data);
    t->data = nullptr;
    break;
  }
  return TRUE;
}

// The token of CLIENT_AUTH, into the block's own 4096 bytes.
bool_t codeAuthToken(XDR *xdrs, vnAuthToken *t) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (!xdr_int(xdrs, &t->len) || t->len < 0 || t->len > VN_AUTH_TOKEN_MAX) return FALSE;
  u_int n = u_int(t->len);
  if (!xdr_u_int(xdrs, &n) || n != u_int(t->len) || !xdr_opaque(xdrs, t->data, n)) return FALSE;
  if (xdrs->x_op == XDR_DECODE && n < VN_AUTH_TOKEN_MAX) t->data[n] = '\0';
  return TRUE;
}

} // namespace

VNHeader *initVNHeader_(VNHeader *hdr) {
  memset(hdr, 0, sizeof *hdr);
  hdr->version = VORN_XDR_VERSION;
  return hdr;
}

int getRefNum_() {
  static int refNum = 1000;
  if (++refNum > 32759) refNum = 1000;
  return refNum;
}

bool_t xdr_VNHeader(XDR *xdrs, VNHeader *hdr) {
  u_int word[4] = {};
  if (xdrs->x_op == XDR_ENCODE) {
    word[0] = u_int(hdr->refCode) << 16 | uint16_t(hdr->opCode);
    word[1] = hdr->length;
    word[2] = u_int(hdr->version) << 16 | hdr->reserved;
    word[3] = hdr->reserved0;
  }
  for (u_int &w : word)
    if (!xdr_u_int(xdrs, &w)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    hdr->refCode = uint16_t(word[0] >> 16);
    hdr->opCode = int16_t(uint16_t(word[0]));
    hdr->length = word[1];
    hdr->version = uint16_t(word[2] >> 16);
    hdr->reserved = uint16_t(word[2]);
    hdr->reserved0 = word[3];
  }
  return TRUE;
}

bool_t xdr_packVNHeader(char *buf, VNHeader *hdr) {
  XDR xdrs;
  xdrmem_create(&xdrs, buf, VN_HDR_LEN, XDR_ENCODE);
  bool_t ok = xdr_VNHeader(&xdrs, hdr);
  xdr_destroy(&xdrs);
  if (!ok) vnerrno = VNE_RPC;
  return ok;
}

bool_t xdr_encodeMsg(XDR *xdrs, void *data, VNHeader *hdr, vnXdrCodec codec, int options,
                     vnAuth *auth) {
  if (!xdr_setpos(xdrs, VN_HDR_LEN)) return FALSE;
  if (hdr->reserved != 0) hdr->version = VORN_XDR_VERSION;
  if (auth && !xdr_vnAuth(xdrs, auth, hdr)) return FALSE;
  if (data && (!codec || !codec(xdrs, data, hdr))) return FALSE;
  u_int end = xdr_getpos(xdrs);
  if (!(options & VN_ENCODE_KEEP_LENGTH)) hdr->length = end - VN_HDR_LEN;
  return xdr_setpos(xdrs, 0) && xdr_VNHeader(xdrs, hdr) && xdr_setpos(xdrs, end);
}

int readDecodeHdr_(int s, char *buf, vnIoFunc readFunc, XDR *xdrs, VNHeader *hdr) {
  errno = 0;
  int n = readFunc(s, buf, VN_HDR_LEN);
  if (n != VN_HDR_LEN) {
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -3;
    vnerrno = VNE_MSG_IO;
    return -2;
  }
  if (!xdr_setpos(xdrs, 0) || !xdr_VNHeader(xdrs, hdr)) {
    vnerrno = VNE_RPC;
    return -1;
  }
  return 0;
}

int readDecodeMsg_(int s, char *buf, VNHeader *hdr, vnIoFunc readFunc, XDR *xdrs, void *data,
                   vnXdrCodec codec, vnAuth *auth) {
  // The body goes into the stream's buffer from its start; a body that the buffer cannot
  // hold is refused before a byte of it is read.
  u_int left = xdrLeft_(xdrs);
  uint64_t capacity = left == UINT_MAX ? 0 : uint64_t(xdr_getpos(xdrs)) + left;
  if (hdr->length > capacity || hdr->length > INT_MAX) {
    vnerrno = VNE_MSG_IO;
    return -2;
  }
  int len = int(hdr->length);
  if (readFunc(s, buf, len) != len) {
    vnerrno = VNE_MSG_IO;
    return -2;
  }
  // Decoding sees exactly the announced body, so every count and length is checked
  // against the message and not against whatever else the buffer holds.
  XDR body;
  xdrmem_create(&body, buf, u_int(len), XDR_DECODE);
  bool_t ok =
      (!auth || xdr_vnAuth(&body, auth, hdr)) && (!data || (codec && codec(&body, data, hdr)));
  u_int consumed = xdr_getpos(&body);
  xdr_destroy(&body);
  xdr_setpos(xdrs, consumed);
  if (!ok) {
    vnerrno = VNE_RPC;
    return -1;
  }
  return 0;
}

namespace {
// Encodes one framed message into buf and writes it: 0, -1 (encoding) or -2 (writing).
int encodeAndWrite(int s, char *buf, int len, VNHeader *hdr, void *data, vnIoFunc writeFunc,
                   vnXdrCodec codec, int options, vnAuth *auth) {
  if (!buf || len < VN_HDR_LEN) {
    vnerrno = VNE_RPC;
    return -1;
  }
  XDR xdrs;
  xdrmem_create(&xdrs, buf, u_int(len), XDR_ENCODE);
  bool_t ok = xdr_encodeMsg(&xdrs, data, hdr, codec, options, auth);
  int n = int(xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  if (!ok) {
    vnerrno = VNE_RPC;
    return -1;
  }
  if (writeFunc(s, buf, n) != n) {
    vnerrno = VNE_MSG_IO;
    return -2;
  }
  return 0;
}
} // namespace

int writeEncodeMsg_(int s, char *buf, int len, VNHeader *hdr, void *data, vnIoFunc writeFunc,
                    vnXdrCodec codec, int options) {
  return encodeAndWrite(s, buf, len, hdr, data, writeFunc, codec, options, nullptr);
}

int writeEncodeHdr_(int s, VNHeader *hdr, vnIoFunc writeFunc) {
  char buf[VN_HDR_LEN];
  hdr->length = 0;
  if (!xdr_packVNHeader(buf, hdr)) return -1;
  if (writeFunc(s, buf, VN_HDR_LEN) != VN_HDR_LEN) {
    vnerrno = VNE_MSG_IO;
    return -2;
  }
  return 0;
}

int lsSendMsg_(int s, int opCode, int hdrLength, void *data, char *buf, int bufSize,
               vnXdrCodec codec, vnIoFunc writeFunc, vnAuth *auth) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(opCode);
  hdr.refCode = uint16_t(currentSN);
  int options = 0;
  if (!data) {
    hdr.length = u_int(hdrLength);
    options = VN_ENCODE_KEEP_LENGTH;
  }
  return encodeAndWrite(s, buf, bufSize, &hdr, data, writeFunc, codec, options, auth);
}

int lsRecvMsg_(int s, char *buf, int bufSize, VNHeader *hdr, void *data, vnXdrCodec codec,
               vnIoFunc readFunc) {
  if (!buf || bufSize < VN_HDR_LEN) {
    vnerrno = VNE_MSG_IO;
    return -2;
  }
  XDR xdrs;
  xdrmem_create(&xdrs, buf, u_int(bufSize), XDR_DECODE);
  int cc = readDecodeHdr_(s, buf, readFunc, &xdrs, hdr);
  if (cc == 0 && hdr->length > 0 && data) {
    xdr_setpos(&xdrs, 0);
    cc = readDecodeMsg_(s, buf, hdr, readFunc, &xdrs, data, codec, nullptr);
  }
  xdr_destroy(&xdrs);
  return cc;
}

bool_t xdr_arrayElement(XDR *xdrs, void *data, VNHeader *hdr, vnXdrCodec codec, void *extra) {
  if (!codec) return FALSE;
  if (xdrs->x_op == XDR_FREE) return codec(xdrs, data, hdr, extra);
  u_int start = xdr_getpos(xdrs);
  u_int size = 0;
  if (xdrs->x_op == XDR_ENCODE) {
    if (start > UINT_MAX - 4 || !xdr_setpos(xdrs, start + 4)) return FALSE;
  } else {
    // The size word counts itself, is a whole number of XDR units, and ends inside the
    // message.
    if (!xdr_u_int(xdrs, &size) || size < 4 || size % 4 != 0 || size - 4 > xdrLeft_(xdrs))
      return FALSE;
  }
  if (!codec(xdrs, data, hdr, extra)) return FALSE;
  u_int end = xdr_getpos(xdrs);
  if (xdrs->x_op == XDR_ENCODE) {
    size = end - start;
    return xdr_setpos(xdrs, start) && xdr_u_int(xdrs, &size) && xdr_setpos(xdrs, end);
  }
  // An element codec that took more than the writer put there has read the next element.
  if (end - start > size) return FALSE;
  return xdr_setpos(xdrs, start + size);
}

bool_t xdr_vnAuth(XDR *xdrs, vnAuth *auth, VNHeader *hdr) {
  if (!xdr_int(xdrs, &auth->uid) || !xdr_int(xdrs, &auth->gid) ||
      !xdr_stringBuf_(xdrs, auth->vnUserName, VN_AUTH_USER_LEN) || !xdr_int(xdrs, &auth->kind))
    return FALSE;
  bool_t ok;
  switch (auth->kind) {
  case CLIENT_SETUID:
  case CLIENT_IDENT:
    ok = xdr_arrayElement(xdrs, &auth->k.filler, hdr, xdrIntElem);
    break;
  case CLIENT_DCE:
    ok = codeDceToken(xdrs, &auth->k.authToken);
    break;
  case CLIENT_AUTH:
    ok = codeAuthToken(xdrs, &auth->k.vnauth);
    break;
  default:
    // No kind of proof that a peer could rely on travels in another form.
    return FALSE;
  }
  if (!ok) return FALSE;
  if (xdrs->x_op != XDR_ENCODE) return xdr_int(xdrs, &auth->options);
  int options = VN_AUTH_OPTIONS;
  return xdr_int(xdrs, &options);
}

int xdr_vnAuthSize(const vnAuth *auth) {
  if (!auth) return 0;
  int64_t nameWords = int64_t(strnlen(auth->vnUserName, VN_AUTH_USER_LEN)) / 4;
  int64_t tokenLen = 0;
  if (auth->kind == CLIENT_DCE)
    tokenLen = auth->k.authToken.len;
  else if (auth->kind == CLIENT_AUTH)
    tokenLen = auth->k.vnauth.len;
  else
    return int(44 + 4 * nameWords);
  if (tokenLen < 0) tokenLen = 0;
  int64_t bound = 48 + 4 * nameWords + tokenLen / 4 * 4;
  return bound > INT_MAX ? INT_MAX : int(bound);
}
