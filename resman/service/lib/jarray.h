// jarray.h: the job information service's job array routines: a job name's index
// specification checked into ranges, array indexes tested against them, and job id texts
// expanded into 64-bit job ids.
#pragma once

#include "jidx.h"
#include "lib.hdr.h"

// The most elements one job array may have, and the largest index.
inline constexpr int JARRAY_MAX_SIZE = 65534;
inline constexpr int JARRAY_MAX_INDEX = 1073741822;

// The checked ranges of the index expression that follows the first "[" of jobName, the
// caller's to free with freeIdxList; *maxJLimit gets the number after "%", or 2147483647.
// Null with *error 0 when the name has no "[" (nothing else is touched); null with *error
// a batch error number (42, 52, 97 or 98) when the index expression is refused.
idxList *parseJobArrayIndex(const char *jobName, int *error, int *maxJLimit);
// TRUE when list is null or holds the array index of jobId.
int inIdxList(VN_LONG_INT jobId, idxList *list);
// Splits "N" or "N[spec]" into the job number and the checked ranges (null without a
// bracket): 0, the error of parseJobArrayIndex, or 102 for any other text.
int getJobIdIndexList(const char *jobIdStr, int *jobNum, idxList **list);
// Every job id that "N" or "N[spec]" names, in order, each once: 0 with *jobIds the
// caller's (free()) and *count; the error of getJobIdIndexList, 102 for job 0, or 1 when
// memory ran out.
int getJobIdList(const char *jobIdStr, int *count, VN_LONG_INT **jobIds);
// TRUE when name is a name, or two names joined by "@"; *message then points at "".
// Otherwise FALSE with *message why, in a buffer valid until the next call.
int checkNameSpec(const char *name, char **message);
