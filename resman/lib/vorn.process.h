// vorn.process.h: environment names and process helpers.
#pragma once

#include "lib.export.h"

#include <sys/socket.h>

// The name under which the library sets or reads a variable for the programs it starts:
// with VN_ENV_PREFIX set, a leading "VN" is replaced by the prefix. The result is env
// itself or a library-owned buffer valid until the next call.
VN_EXPORT const char *chEnvPre(const char *env);
// Set a variable, replacing its value: putVNEnv under chEnvPre(env), putEnv under env.
// 0, or -1 when the name or value is null or the environment cannot be changed.
VN_EXPORT int putVNEnv(const char *env, const char *val);
VN_EXPORT int putEnv(const char *env, const char *val);
// Rewrites a "DISPLAY=" setting of a local X display into one that names this host's
// address; any other setting is returned unchanged. The result may be a library-owned
// buffer valid until the next call.
VN_EXPORT char *chDisplay_(char *disp);

// Binds an IPv4 socket; for port 0, retries on ports of its own while the address is in
// use (up to 100 attempts). 0 or -1.
VN_EXPORT int Bind_(int sockfd, const struct sockaddr *myaddr, socklen_t addrlen);
// The id of the first process whose program path contains name, or 0.
VN_EXPORT int processIdbyName(const char *name);
// Releases the arrays of a job usage record and zeroes their counts; null is ignored.
VN_EXPORT void freeJUsage(struct jRusage *jru);
