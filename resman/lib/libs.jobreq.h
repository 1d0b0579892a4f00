// libs.jobreq.h: the requests of job messages, dependencies and job groups, encoded apart
// from sending so that their bytes can be checked.
#pragma once

#include "libs.comm.h"

// Sends a job group change of request code opCode: 0, or -1 with vnserrno.
int jg_action(job_group *jgroup, int opCode);
// The group list of a reply body (hdr->length bytes, hdr->version telling whether owners
// travel), or null with vnserrno (0: no group).
jobGroupInfo *decode_jgroups(char *replybuf, VNHeader *hdr, int *num);
// Encodes header opCode, the block auth (when given), the job id and (when msg is not null)
// the text into the size bytes at buf: the request's length, or -1.
int encodeJobMsgReq_(char *buf, int size, int opCode, VN_LONG_INT jobId, const char *msg,
                     vnAuth *auth);
// Encodes header opCode, the block auth and the group record: the length, or -1.
int encodeJgrpReq_(char *buf, int size, int opCode, job_group *jgroup, vnAuth *auth);
