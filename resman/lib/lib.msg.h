// lib.msg.h: message framing: a header, an optional authentication block and a record,
// encoded into a buffer and written, or read and decoded.
#pragma once

#include "lib.xdr.h"

// The shape of b_read_fix and b_write_fix: bytes moved, or -1.
using vnIoFunc = int (*)(int, char *, int);

// The remote execution client's current request sequence number; lsSendMsg_ stamps it.
extern int currentSN;

// Header, block (when given) and record (when given) into a memory stream; the caller
// writes xdr_getpos bytes. Sets hdr->length unless options has VN_ENCODE_KEEP_LENGTH.
bool_t xdr_encodeMsg(XDR *xdrs, void *data, VNHeader *hdr, vnXdrCodec codec, int options,
                     vnAuth *auth);
// 0; -1 with VNE_RPC (decode), -2 with VNE_MSG_IO (short read), -3 ("try again", no error number).
int readDecodeHdr_(int s, char *buf, vnIoFunc readFunc, XDR *xdrs, VNHeader *hdr);
// Reads hdr->length bytes into buf (the memory stream xdrs is over buf, at 0) and decodes
// the block (when asked) and the record from exactly those bytes. 0; -1 with VNE_RPC; -2 with
// VNE_MSG_IO for a short read or a body larger than the stream's buffer.
int readDecodeMsg_(int s, char *buf, VNHeader *hdr, vnIoFunc readFunc, XDR *xdrs, void *data,
                   vnXdrCodec codec, vnAuth *auth);
int writeEncodeMsg_(int s, char *buf, int len, VNHeader *hdr, void *data, vnIoFunc writeFunc,
                    vnXdrCodec codec, int options);
int writeEncodeHdr_(int s, VNHeader *hdr, vnIoFunc writeFunc);
int lsSendMsg_(int s, int opCode, int hdrLength, void *data, char *buf, int bufSize,
               vnXdrCodec codec, vnIoFunc writeFunc, vnAuth *auth);
int lsRecvMsg_(int s, char *buf, int bufSize, VNHeader *hdr, void *data, vnXdrCodec codec,
               vnIoFunc readFunc);
