// cmd.err.h: why a job query of the commands found nothing, told on standard error.
#pragma once

#include "vnsched.h"

// Tells why the query with this selection (job id 0: none; null or empty names: none)
// found no job, from the vnserrno it left.
void jobInfoErr(VN_LONG_INT jobId, const char *jobName, const char *user, const char *queue,
                const char *host, int options);
