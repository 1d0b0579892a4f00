// lib.channel.h: the channel table: sockets with message queues, polled by the daemons' loops.
#pragma once

#include "lib.hdr.h"
#include "vorn.h"

#include <netinet/in.h>
#include <sys/time.h>

// The kind of socket behind a channel.
enum chanType {
  CH_TYPE_UDP = 0,
  CH_TYPE_TCP = 1,
  CH_TYPE_LOCAL = 2,
  CH_TYPE_PASSIVE = 3,
  CH_TYPE_NAMEDPIPE = 4
};

enum chanState {
  CH_FREE = 0,    // slot not in use
  CH_DISC = 1,    // socket exists, not connected
  CH_PRECONN = 2, // nonblocking connect in progress
  CH_CONN = 3,    // connected (or a UDP socket bound to one peer)
  CH_WAIT = 4,    // server socket waiting for clients or datagrams
  CH_INACTIVE = 5 // left out of polling until reactivated
};

// One message of a channel queue. A queue head carries no data and links to itself when
// the queue is empty. Outside a queue, chanRPC takes the forw of its request buffer as an
// optional second block sent behind the message.
struct Buffer {
  Buffer *forw;
  Buffer *back;
  char *data;
  int pos;     // bytes already read or written
  int len;     // bytes of the whole message
  int stashed; // non-zero: chanFreeBuf_ leaves the buffer alone
};

// One slot of the channel table.
struct chanData {
  int handle; // socket descriptor; -1 marks a slot that may be handed out again
  chanType type;
  chanState state;
  chanState prestate; // the state saved by chanInactivate_
  int chanerr;        // why chanPoll last reported an exception (CHANERR_*)
  Buffer *send;       // send queue head; null for a blocking channel
  Buffer *recv;       // receive queue head; null for a blocking channel
  int revents;        // CHAN_EV_* bits set by the last chanPoll
};

// revents bits.
inline constexpr int CHAN_EV_READ = 0x01;   // complete message waiting (or readable)
inline constexpr int CHAN_EV_WRITE = 0x04;  // serviced or writable
inline constexpr int CHAN_EV_EXCEPT = 0x08; // hang-up or failed I/O; chanerr says why

// chanerr values.
inline constexpr int CHANERR_WRITE = 2;      // a write failed
inline constexpr int CHANERR_BAD_HEADER = 7; // a header could not be decoded or was refused
inline constexpr int CHANERR_READ = 11;      // the peer closed or a read failed
inline constexpr int CHANERR_NO_MEM = 23;    // no memory for a receive buffer

// cherrno values.
enum chanErrorNumber {
  CHANE_NOT_CONNECTED = 2, // no socket, still connecting, or no queues
  CHANE_CONN_FAILED = 3,   // nonblocking open failed
  CHANE_NO_CHANNEL = 5,    // no free channel
  CHANE_BAD_INDEX = 8,     // index outside the table
  CHANE_NO_SOCKET = 9,     // closing a channel without a socket
  CHANE_QUEUE_EMPTY = 10   // receive queue is empty
};

// Options of the channel creators and modes of chanSetMode_.
inline constexpr int CHAN_OP_NOQUEUE = 0x04;  // chanOpenSock_: no queues
inline constexpr int CHAN_OP_NONBLOCK = 0x10; // chanOpenSock_: nonblocking socket
inline constexpr int CHAN_OP_SOREUSE = 0x40;  // chanServSocket_: SO_REUSEADDR
inline constexpr int CHAN_MODE_BLOCK = 1;
inline constexpr int CHAN_MODE_NONBLOCK = 2;

// The table (chanMaxSize slots, of which 0 to chanIndex-1 have been handed out) and the
// channel error number of the queue operations and the nonblocking open.
extern chanData *channels;
extern int chanMaxSize;
extern int chanIndex;
extern int cherrno;

int chanInit_();
int chanServSocket_(int type, unsigned short port, int backlog, int options);
int chanClientSocket_(int domain, int type, int options);
int chanAccept_(int chfd, struct sockaddr_in *from);
int chanOpenSock_(int s, int options);
// Address and port in network byte order.
int chanOpen_(in_addr_t iaddr, in_port_t port, int options);
// Time-outs in milliseconds.
int chanConnect(int chfd, struct sockaddr_in *peer, int timeout, int options);
int chanSendData(int chfd, const char *buf, int len, struct sockaddr_in *peer);
int chanReceiveData(int chfd, char *buf, int len, struct sockaddr_in *peer, int timeout);
// chanReceiveData that returns the datagram's length (a datagram longer than len is cut to
// len), so that a caller decodes only the bytes that arrived.
int chanReceiveDatagram_(int chfd, char *buf, int len, struct sockaddr_in *peer, int timeout);
int chanRPC(int chfd, Buffer *in, Buffer *out, VNHeader *outhdr, int timeout);
// Storage that a caller keeps for the bodies of its replies, reused from one exchange to
// the next; fresh tells whether the last body needed new storage.
struct ReplyStore_ {
  char *data = nullptr;
  size_t size = 0;
  bool fresh = false;
};
// chanRPC whose reply body is read into the store (grown when too small, never freed
// here): out->data points into the store and is not the caller's to free.
int chanRPCInto_(int chfd, Buffer *in, Buffer *out, VNHeader *outhdr, int timeout,
                 ReplyStore_ *store);
void releaseReplyStore_(ReplyStore_ *store);
int chanClose_(int chfd);
void chanCloseAll_();
void chanCloseAllBut_(int chfd);
int chanEnqueue_(int chfd, Buffer *msg);
int chanDequeue_(int chfd, Buffer **buf);
int chanRead_(int chfd, char *buf, int len);
int chanWrite_(int chfd, char *buf, int len);
// Time-out in seconds.
int chanReadNonBlock_(int chfd, char *buf, int len, int timeout);
int chanSock_(int chfd);
int chanSetMode_(int chfd, int mode);
void chanInactivate_(int chfd);
void chanActivate_(int chfd);
int chanAllocBuf_(Buffer **buf, int size);
int chanFreeBuf_(Buffer *buf);
int chanFreeStashedBuf_(Buffer *buf);
// Services every pollable channel once, waiting at most the time-out's whole seconds;
// stores the table's address in *chans and returns the number of ready channels.
int chanPoll(chanData **chans, struct timeval *timeout);
// The largest body the polled receive path accepts from a peer (initially 256 MiB, at
// most what a buffer length can hold); a larger announcement drops the connection and
// marks the channel with an exception. Returns the previous limit.
unsigned chanSetRecvLimit_(unsigned bytes);
