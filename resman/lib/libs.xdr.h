// libs.xdr.h: the codecs of the batch job records: submission, job queries and their
// reply heads, job records with their tasks, and the job control requests.
#pragma once

#include "lib.xdr.h"
#include "vnsched.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>

// ---- reading through the toolkit's cursor (xdrMemIn_, xdrStreamIn_) ------------------

// A string in memory of its own, as xdr_var_string decodes it.
template <class In> bool xdrInStr_(In &in, char **sp) {
  *sp = nullptr;
  const char *s;
  u_int n;
  if (!in.str(UINT_MAX - 4, s, n)) return false;
  char *copy = static_cast<char *>(malloc(size_t(n) + 1));
  if (!copy) return false;
  memcpy(copy, s, n);
  copy[n] = '\0';
  *sp = copy;
  return true;
}

// Consecutive words into fields of any of the word types (time_t as xdr_time_t reads it);
// none is set when the words are not all there.
template <class In, class... T> bool xdrInWords_(In &in, T &...fields) {
  const unsigned char *p = in.take(sizeof...(T) * 4);
  if (!p) return false;
  ((xdrFromWord_(fields, xdrWord_(p)), p += 4), ...);
  return true;
}

// A string into a buffer of size bytes, as xdr_stringBuf_ decodes it: false for no buffer.
template <class In> bool xdrInBuf_(In &in, char *buf, u_int size) {
  return buf && size > 0 && in.strBuf(buf, size);
}

// ---- submission ----------------------------------------------------------------------

// Decoding fills the eleven bounded buffers the record already points at. The asked-host
// list of a decode stays valid until the next decode of any submitReq; the xf array of a
// successful decode belongs to the record.
bool_t xdr_submitReq(XDR *xdrs, submitReq *req, VNHeader *hdr);
// Everything a decode allocates belongs to the record; free mode releases it.
bool_t xdr_submit(XDR *xdrs, submit *sub, VNHeader *hdr);
bool_t xdr_xFile(XDR *xdrs, xFile *xf, VNHeader *hdr);
// Decoding points queue and invalidJobName at two buffers of the codec's own.
bool_t xdr_submitSchedReply(XDR *xdrs, submitSchedReply *reply, VNHeader *hdr);
bool_t xdr_modifyReq(XDR *xdrs, modifyReq *req, VNHeader *hdr);
// Gives a submitReq its eleven bounded buffers, emptied; false without memory. The
// release routine frees them and leaves the pointers null.
bool_t allocSubmitReqBufs_(submitReq *req);
void freeSubmitReqBufs_(submitReq *req);

// ---- job queries and reply heads ----------------------------------------------------

// A request from a version 33 peer carries no authenticated user: auth_user decodes as
// the empty string, never as a privileged name.
bool_t xdr_jobInfoReq(XDR *xdrs, jobInfoReq *req, VNHeader *hdr);
bool_t xdr_jobInfoReq2(XDR *xdrs, jobInfoReq2 *req, VNHeader *hdr);
// The head's arrays are the codec's own, valid until the next decode of a head.
bool_t xdr_jobInfoHead(XDR *xdrs, jobInfoHead *head, VNHeader *hdr);
bool_t xdr_jobInfos(XDR *xdrs, jobInfos *head, VNHeader *hdr);

// ---- job records ---------------------------------------------------------------------

// The thresholds and the reason table live in the codec's storage; jobBill and userName
// point at the reader's submitReq and 1025-byte buffer.
bool_t xdr_jobInfoReply(XDR *xdrs, jobInfoReply *job, VNHeader *hdr);
bool_t xdr_jgrpInfoReply(XDR *xdrs, jobInfoReply *job, VNHeader *hdr);
// The record given to a decode must be empty; everything decoded belongs to it, and
// free mode releases it.
bool_t xdr_jobInfoEnt(XDR *xdrs, jobInfoEnt *job, VNHeader *hdr);
bool_t xdr_taskInfo(XDR *xdrs, taskInfo *task, VNHeader *hdr);
// Releases what a jobInfoReply decode gave the record (hosts, tasks, resource
// assignments, its unbounded strings and the jobBill's), leaving it ready for the next.
void freeJobInfoReply_(jobInfoReply *job);

// ---- job control requests and small records ------------------------------------------

bool_t xdr_signalReq(XDR *xdrs, signalReq *req, VNHeader *hdr);
bool_t xdr_jobPeekReq(XDR *xdrs, jobPeekReq *req, VNHeader *hdr);
// Decoding points jobFile and execHost at two buffers of the codec's own.
bool_t xdr_jobPeekReply(XDR *xdrs, jobPeekReply *reply, VNHeader *hdr);
bool_t xdr_jobSwitchReq(XDR *xdrs, jobSwitchReq *req, VNHeader *hdr);
bool_t xdr_jobMoveReq(XDR *xdrs, jobMoveReq *req, VNHeader *hdr);
bool_t xdr_migReq(XDR *xdrs, migReq *req, VNHeader *hdr);
bool_t xdr_runJobReq(XDR *xdrs, runJobRequest *req, VNHeader *hdr);
bool_t xdr_jobAttrReq(XDR *xdrs, jobAttrInfoEnt *attr, VNHeader *hdr);
bool_t xdr_reduceReq(XDR *xdrs, reduceReq *req, VNHeader *hdr);
// Decoding points name and message at two buffers of the codec's own.
bool_t xdr_controlReq(XDR *xdrs, controlReq *req, VNHeader *hdr);
// pw_passwd is a block of 32 bytes, not a terminated string.
bool_t xdr_passwd(XDR *xdrs, passwd *pw, VNHeader *hdr);
bool_t xdr_vnMsg(XDR *xdrs, vnMsg *msg, VNHeader *hdr);
bool_t xdr_jobdep(XDR *xdrs, job_dep *dep, VNHeader *hdr);
bool_t xdr_jgroup(XDR *xdrs, job_group *grp, VNHeader *hdr);
