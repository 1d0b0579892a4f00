// vnsched.admin.h: queue, resource limit, user group and host group administration.
#pragma once

#include "lib.export.h"
#include "vnsched.objects.h"
#include "vorn.h"

// Defaults for a queue to create or update: the configuration defaults, an empty text in
// every text field and no run limit; the caller names the queue.
VN_EXPORT void vnInitQueueInfoEnt(queueInfoEnt *qp);
// Each returns 0 or the batch error number (also in vnserrno): 35 for a record without a
// name (or, to create, a name of 60 characters or more or a priority below 1), 17 for a
// caller who is no administrator, else the scheduler's answer; -1 when the request could
// not be encoded. A host list is replaced in the caller's record by its expansion.
VN_EXPORT int vnQueueCreate(queueInfoEnt *qp);
VN_EXPORT int vnQueueUpdate(queueInfoEnt *qp);
VN_EXPORT int vnQueueDelete(char *queue);
// Sends one queue request (VN_QUEUE_CREATE, VN_QUEUE_UPDATE or VN_QUEUE_DELETE).
VN_EXPORT int configQueue(queueInfoEnt *qp, int opCode);

// Every configured limit with its usage; the caller releases it with freeResLimits. Null
// with vnserrno (57 when the scheduler cannot be reached).
VN_EXPORT resLimitReply *vnGetLimits();
VN_EXPORT void freeResLimits(resLimitReply *limits);
// 0, or the batch error number (also in vnserrno) of a refusal here or by the scheduler;
// -1 when the scheduler cannot be reached.
VN_EXPORT int vnModLimit(resLimitMod *limit);

// User group changes: 0, the batch error number of a refusal (also in vnserrno), or -1
// when the request cannot be encoded or the scheduler cannot be reached. A limit of
// 0x7fffffff or an empty text in a change record leaves that field as it is.
VN_EXPORT int vnUGCreate(groupInfoEnt *g);
VN_EXPORT int vnUGDelete(char *group);
VN_EXPORT int vnUGAdmin(char *group, char *admin);
VN_EXPORT int vnUGAddMembers(char *group, char *members);
VN_EXPORT int vnUGDelMembers(char *group, char *members);
VN_EXPORT int vnUGGroupLimit(char *group, int slotLimit, int jobLimit, int gpuLimit);
VN_EXPORT int vnUGUserLimit(char *group, int jobLimit);
VN_EXPORT int vnUserLimit(char *user, int jobLimit);
VN_EXPORT int vnUserPendLimit(char *user, int pendLimit);
// The user groups with their limits and counters (all when no names are given), in a
// library record valid until the next call; vnserrno 28 beside it when some names were
// unknown. VN_SNAPSHOT_MODE reads the snapshot file instead.
VN_EXPORT ugroupInfoReply *vnUGInfo(char **groups, int ngroups, int options);
// Non-zero when the named user group takes its members from the system.
VN_EXPORT int is_systemgroup(char *group);

// Host group changes, for root and the cluster's administrators; the same returns. The
// member texts must come from malloc: they are expanded, taken over and released, and
// vnHGCreate leaves the record's memberList pointing at the expansion.
VN_EXPORT int vnHGCreate(groupInfoEnt *g);
VN_EXPORT int vnHGDelete(char *group);
VN_EXPORT int vnHGAddMembers(char *group, char *members);
VN_EXPORT int vnHGDelMembers(char *group, char *members);
