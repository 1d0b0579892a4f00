// libs.xdr.h: the codecs of the batch job records: submission, job queries and their
// reply heads, job records with their tasks, and the job control requests.
#pragma once

#include "lib.xdr.h"
#include "vnsched.h"

#include <pwd.h>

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
