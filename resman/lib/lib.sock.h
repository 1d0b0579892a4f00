// lib.sock.h: sockets, time-limited I/O and the table of remote execution connections.
#pragma once

#include "vorn.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

// Sockets (IPv4). No socket the library creates takes descriptor 0, 1 or 2.
int Socket_(int domain, int type, int protocol);
int get_nonstd_desc_(int desc);
// Bound to any address and an ephemeral port, close-on-exec: the socket, or -1 (VNE_SOCKET when
// no socket could be made; vnerrno unchanged when the bind failed).
int CreateSock_(int type);
int CreateAuthSock(int type);
// service 0: an unbound TCP socket; otherwise bound to port and listening. -1 with VNE_NO_PRIV_PORT
// for a negative port, -1 with VNE_SOCKET without a socket, -2 (bind) and -3 (listen) with
// VNE_SOCKET.
int TcpCreate_(int service, int port);
int io_nonblock_(int desc);
int io_block_(int desc);
// A connected, nonblocking socket to host:port (host order), or -1 with VNE_BAD_HOST, VNE_SOCKET,
// VNE_SYSCALL, VNE_CONNECT, VNE_SELECT or VNE_TIMEOUT. A null timeout waits without limit.
int TcpConnect_(const char *hostName, u_short port, struct timeval *timeout);
// The first bindable TCP port of "low-high"; 0 for a missing or malformed range, -1 when
// none is free.
int free_port(const char *range);

// Fixed-length and time-limited I/O: the length moved, or -1 (see each).
int b_read_fix(int s, char *buf, int len);
int b_write_fix(int s, char *buf, int len);
int nb_write_fix(int s, char *buf, int len);
int nb_read_fix(int s, char *buf, int len);
int nb_read_timeout(int s, char *buf, int len, int seconds);
// 1 readable (errors and hang-ups count), 0 out of time, -1 on error; null: no limit.
int rd_select_(int s, struct timeval *timeout);
int detectTimeout_(int s, int seconds);
// Connect within seconds (0: no limit): 0, or -1 with errno (ETIMEDOUT when out of time).
// The socket's blocking mode and the process's signal state are left as they were.
int b_connect_(int s, const struct sockaddr *name, socklen_t namelen, int seconds);
int b_accept_(int s, struct sockaddr *addr, socklen_t *addrlen);
int blockSigs_(int sig, sigset_t *blockMask, sigset_t *oldMask);
int unblocksig(int sig);

// Connections to the remote execution servers, one per host (official name).
struct connectEnt {
  char *hostname;
  int csock[2];
};
inline constexpr int VN_MAX_CONNLIST = 256;
void initconntbl_();
void inithostsock_();
int connected_(const char *hostName, int sock1, int sock2, int seqno);
int hostIndex_(char *hostName, int sock);
int delhostbysock_(int sock);
// hostName holds at least 64 bytes.
int gethostbysock_(int sock, char *hostName);
int _isconnected_(const char *hostName, int *sock);
int _getcurseqno_(const char *hostName);
int _setcurseqno_(const char *hostName, int seqno);
bool vnIsConnected(const char *hostName);
int getConnectionNum_(const char *hostName);
// Both lists are library-owned and valid until the next call of the same function; they
// hold at most VN_MAX_CONNLIST connections.
int _findmyconnections_(struct connectEnt **connPtr);
char **vnFindConnections();
