// cmd.jobid.h: the commands' job operands turned into 64-bit job ids ("N", "N[spec]" or
// one encoded number), with the commands' own checks and messages on standard error.
#pragma once

#include "vnsched.h"

struct idxList;

// The most ids one operand's index list may name: the largest job array.
inline constexpr int CMD_MAX_ARRAY_IDS = 65534;

// One operand: 0 with *outJobId its job number and *idxListP its checked ranges (null
// without a list; the caller frees them with freeIdxList), or -1 after a message.
int getJobIdIndexList(char *string, int *outJobId, idxList **idxListP, int options);
// The checked ranges of the list from the first "[" of jobName, or null after a message;
// null and silent when the text has no "[".
idxList *parseJobArrayIndex(char *jobName);
// The ids named by argv[optind] to argv[argc - 1], each once in the order of first
// appearance, in module storage valid until the next call; 0 (and *options 0x10 when given)
// when an operand's job number is 0. Exits with status 255 on a bad operand.
int getSpecJobIds(int argc, char **argv, VN_LONG_INT **jobIds0, int *options);
// The operands' ids, or the ids of the jobs that a query by the names selects (the
// caller's array then). Exits with status 255 on any error.
int getJobIds(int argc, char **argv, const char *jobName, const char *user, const char *queue,
              const char *host, VN_LONG_INT **jobIds0, int extOption, const char *jgrp,
              const char *project);
// One job: 0 with *outJobId, or -1 after a message.
int getOneJobId(char *string, VN_LONG_INT *outJobId, int options);
// The ids one operand names, in a new array of the caller's (free()); -1 when it is bad.
int getJobIdList(char *jobIdStr, VN_LONG_INT **jobIdList);
// The distinct indexes of the index list of a job name, in a new array of the caller's
// (free()); 0 with a null array when it has none or a bad one.
int getSpecIdxs(char *jobName, int **idxs0);
// The ids of the jobs of an open query (head jh), kept when they are of the job group and
// project given (null: any), in a new array of the caller's. Exits with status 255 when a
// job cannot be read.
VN_LONG_INT *get_jgrp_jobs(jobInfoHead *jh, int *num_jobs, const char *jgrp, const char *project);
