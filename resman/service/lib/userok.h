// userok.h: the server side of client authentication: whether a connection's claimed
// user may be served, whether the requesting host is of the cluster, whether a host is
// the local one.
#pragma once

#include "lib.h"

#include <netinet/in.h>

// Ports from which only root can connect.
inline constexpr int PRIV_PORT_LOW = 512;
inline constexpr int PRIV_PORT_HIGH = 1023;

// Seconds the credential verifier may take to answer before the client is refused: the
// VN_AUTH_TIMEOUT entry of the daemon's parameter table when it lists one, else this.
inline constexpr int USEROK_AUTH_TIMEOUT_DEFAULT = 5;

// 1 when the block's user is accepted on this connection, 0 (with a log line) when not.
// singleUser is set when the server runs in debug mode: only its own user is served.
int userok(int s, struct sockaddr_in *from, const char *hostname, struct sockaddr_in *localAddr,
           vnAuth *auth, int singleUser);

// 1 when the load information service knows the host, else -1. The options do not
// change the check. The cluster's host list is asked once, and again for a name it does
// not hold (or after it could not be had) at most once every USEROK_HOSTLIST_REFRESH seconds.
int hostOk(const char *hostname, int options);
inline constexpr int USEROK_HOSTLIST_REFRESH = 60;
// Forgets the cached host list.
void hostOkReset_();

// TRUE when the name is one of the local host's names or resolves to one of its addresses.
bool_t hostIsLocal(const char *hostname);
