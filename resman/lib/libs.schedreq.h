// libs.schedreq.h: one request to the scheduler: a record encoded behind its header, sent,
// and the reply's body decoded; or the reply read from a snapshot file instead.
#pragma once

#include "libs.comm.h"

#include <vector>

// Encodes rec with codec behind a header of opCode (and the block auth, when given) into
// the size bytes at buf. The request's length, or -1 with vnserrno VNSE_XDR.
int encodeSchedReq_(char *buf, size_t size, int opCode, void *rec, vnXdrCodec codec, vnAuth *auth);
// The same into buf, made size bytes long first.
int encodeSchedReq_(std::vector<char> &buf, size_t size, int opCode, void *rec, vnXdrCodec codec,
                    vnAuth *auth);
// Encodes as above into a buffer of size bytes and sends it to the scheduler of cluster
// (null: the local one). The reply length; -1 when the request does not encode (vnserrno
// VNSE_XDR) or the call fails (vnserrno from the request layer).
int sendSchedReq_(const char *cluster, size_t size, int opCode, void *rec, vnXdrCodec codec,
                  vnAuth *auth, char **reply, VNHeader *replyHdr);
// Reads the reply kept in the snapshot file file; its length, or -1 with vnserrno.
int readSnapshotReply_(const char *file, char **reply, VNHeader *replyHdr);
// Whether the call that returned cc brought a reply of code VNSE_NO_ERROR or also (a
// refusal whose body is still read); vnserrno is then the reply's code. A failed call keeps
// the request layer's vnserrno. Whatever is not accepted is freed.
bool schedReplyOk_(int cc, char *reply, const VNHeader &hdr, int also = VNSE_NO_ERROR);
// Decodes a reply body of len bytes (no body or a negative length: an empty one) into rec; frees
// the body.
bool decodeSchedReply_(char *reply, int len, void *rec, vnXdrCodec codec, VNHeader *hdr);
