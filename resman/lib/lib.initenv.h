// lib.initenv.h: the library's own parameter list and the loading of its environment.
#pragma once

#include "vorn.h"

#include <cstddef>
#include <cstdio>

// Indexes of genParams_, the library's own parameter list (32 keys and the end entry).
enum vnGenParamIndex {
  VN_CONFDIR,
  VN_SERVERDIR,
  VN_LS_DEBUG,
  VN_EXE_DEBUG,
  VN_STRIP_DOMAIN,
  VN_LS_PORT,
  VN_EXE_PORT,
  VN_LOG_MASK,
  VN_SERVER_HOSTS,
  VN_AUTH,
  VN_USE_HOSTEQUIV,
  VN_ID_PORT,
  VN_EXE_TIMEOUT,
  VN_API_CONNTIMEOUT,
  VN_API_RECVTIMEOUT,
  VN_AM_OPTIONS,
  VN_TMPDIR,
  VN_LOGDIR,
  VN_INTERACTIVE_STDERR,
  NO_HOSTS_FILE,
  VN_SHAREDIR,
  CGROUP_ROOT,
  CGROUP_CPU,
  CGROUP_MEM,
  CGROUP_GPU,
  TT_RWAIT_SELECT,
  VN_NORESREQ_CHECK,
  VN_ENV_PREFIX,
  VN_PORTS,
  CGROUP_ACCT,
  VN_LIMIT_VIEW,
  VN_SIMULATE_NUMA,
  VN_GEN_PARAM_COUNT
};

extern config_param genParams_[VN_GEN_PARAM_COUNT + 1];
extern int errLineNum_;
extern char *vnTmpDir_;

// Loads the library environment on the first call; fills userEnv (may be null) on
// every call. pathname is the configuration directory used when neither VN_ENVDIR
// nor VN_CONFDIR is set. Returns 0 or -1 with vnerrno set.
int initenv_(config_param *userEnv, const char *pathname);

// A vn.conf logical line of this many characters or more is malformed.
inline constexpr size_t VN_CONF_MAX_LINE = 32767;

// Reads vn.conf of confPath (null: $VN_ENVDIR, else /vorntop/etc) into both lists, which
// must be fully unset (either may be null). 0, or -1 with vnerrno: VNE_NONE when the file
// cannot be opened, VNE_BAD_ARGS for a list with values, VNE_NO_MEM when memory ran out, else the
// error of the first malformed line, whose number is in errLineNum_ (the good lines still count).
int readconfenv_(config_param *pList1, config_param *pList2, const char *confPath);

// The configuration store's part of the defaults step: overrides genParams_ from vn.yaml
// and, when list is not null, gives the caller list the store's defaults (the first load
// also passes genParams_ itself as list). Called after the built-in defaults of genParams_
// and before CGROUP_ROOT is reset and the caller list's built-in defaults are filled.
// After the first load, whatever genParams_ already held is put back afterwards, so the
// store only fills keys still unset there.
void initenvStoreOverrides_(config_param *list);

// Opens a configuration file for reading only when it is a regular file: a FIFO does not
// block the open and a device is never read. Null with errno (EINVAL: not a regular file).
FILE *fopenRegular_(const char *path);

// The largest time-out in seconds that stays within an int once turned into milliseconds.
inline constexpr int VN_MAX_TIMEOUT_SECONDS = 2147483;

// A time-out value in seconds read as atoi does (leading blanks, a sign, the digits up to
// the first other character), except that a value above VN_MAX_TIMEOUT_SECONDS is taken as
// that largest one with a warning in the log naming key, and one below INT_MIN as INT_MIN.
int timeoutSeconds_(const char *key, const char *value);

// Forgets the loaded environment: frees genParams_ values and clears the once flag,
// errLineNum_ and the temporary directory. For tests, which load it many times.
void initenvReset_();
