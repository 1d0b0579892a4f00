// The transport to the load information daemons: every request goes through callLim_,
// over UDP to the local, master or a named daemon (discovering the master through the
// server hosts while it is unknown) or over TCP to the master, following redirections.
#include "lib.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

masterInfo masterInfo_;

namespace {

enum Slot { SLOT_LOCAL = 0, SLOT_MASTER = 1, SLOT_NAMED = 2, SLOT_TCP = 3, SLOT_COUNT };

constexpr int REQUEST_BUF = 655360;
constexpr int UDP_REPLY_MAX = 16384;
constexpr int DISCOVERY_WAIT_MS = 20;
constexpr int DEFAULT_CONNTIMEOUT = 5;
constexpr int DEFAULT_RECVTIMEOUT = 30;
// Replies for other requests that one exchange drops before it gives up as on a time-out,
// so that a peer repeating stale answers cannot hold the caller for ever.
constexpr int MAX_DROPPED_REPLIES = 16;

sockaddr_in sockIds_[SLOT_COUNT];
int limchans_[SLOT_COUNT] = {-1, -1, -1, -1};
int conntimeout_ = DEFAULT_CONNTIMEOUT;
int recvtimeout_ = DEFAULT_RECVTIMEOUT;
bool firstCall = true;
uint16_t lsPort; // network order

char requestBuf[REQUEST_BUF];
char udpReply[UDP_REPLY_MAX];
// How many bytes of udpReply the last datagram filled.
int udpReplyLen = 0;
int exchangesInProgress = 0;

struct InProgress {
  InProgress() { exchangesInProgress++; }
  ~InProgress() { exchangesInProgress--; }
  InProgress(const InProgress &) = delete;
  InProgress &operator=(const InProgress &) = delete;
};

void closeSlot(int slot) {
  if (limchans_[slot] >= 0) chanClose_(limchans_[slot]);
  limchans_[slot] = -1;
}

void setSlot(int slot, in_addr_t addr, uint16_t port) {
  sockIds_[slot] = {};
  sockIds_[slot].sin_family = AF_INET;
  sockIds_[slot].sin_addr.s_addr = addr;
  sockIds_[slot].sin_port = port;
}

int timeoutParam(int index, int fallback) {
  const char *v = genParams_[index].paramValue;
  if (!v) return fallback;
  int n = timeoutSeconds_(genParams_[index].paramName, v);
  return n < 1 ? fallback : n;
}

std::vector<std::string> serverHosts() {
  std::vector<std::string> out;
  std::string text =
      genParams_[VN_SERVER_HOSTS].paramValue ? genParams_[VN_SERVER_HOSTS].paramValue : "";
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isspace((unsigned char)text[i])) i++;
    size_t j = i;
    while (j < text.size() && !isspace((unsigned char)text[j])) j++;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

bool samePeer(const sockaddr_in &a, const sockaddr_in &b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// One UDP exchange: the request, the slots it uses and what it has sent so far.
class UdpExchange {
public:
  UdpExchange(const char *req, int len, uint16_t refCode, const char *host, int options)
      : req_(req), len_(len), refCode_(refCode), host_(host), options_(options),
        servers_(serverHosts()) {}

  // 0 with the reply in udpReply (nothing received with LS_SEND_ONLY), or -1.
  int run();

private:
  enum Next { SEND, RECEIVE, DISCOVER_LOOP, DONE, FAIL };

  int openSlot(int slot);
  int sendTo(int slot);
  int sendNamed(const char *name);
  Next discover();
  Next discoverLoop();
  Next receive();
  Next onReply();

  const char *req_;
  int len_;
  uint16_t refCode_;
  const char *host_;
  int options_;
  std::vector<std::string> servers_;
  size_t cursor_ = 0;
  int slot_ = SLOT_MASTER;
  bool retried_ = false;
  bool discovery_ = false;
  bool stoppedEarly_ = false;
  int serversSent_ = 0;
  int dropped_ = 0;
  in_addr_t prevRedirect_ = 0;
  std::vector<sockaddr_in> sentTo_;
  sockaddr_in from_{};
};

int UdpExchange::openSlot(int slot) {
  if (limchans_[slot] >= 0) return 0;
  int ch = createLimSock_(nullptr);
  if (ch < 0) return -1;
  limchans_[slot] = ch;
  return 0;
}

int UdpExchange::sendTo(int slot) {
  if (openSlot(slot) < 0) return -1;
  if (chanSendData(limchans_[slot], req_, len_, &sockIds_[slot]) < 0) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  bool known = false;
  for (const auto &p : sentTo_) known = known || samePeer(p, sockIds_[slot]);
  if (!known) sentTo_.push_back(sockIds_[slot]);
  return 0;
}

// A send-only exchange with a named host, over the named slot.
int UdpExchange::sendNamed(const char *name) {
  hostent *hp = Gethostbyname_(name);
  if (!hp) return -1;
  in_addr_t addr;
  memcpy(&addr, hp->h_addr_list[0], sizeof addr);
  setSlot(SLOT_NAMED, addr, lsPort);
  return sendTo(SLOT_NAMED);
}

UdpExchange::Next UdpExchange::discover() {
  if (!(options_ & LS_NOT_LOCAL)) {
    // Without a name of its own the local daemon is still asked last, on 127.0.0.1.
    if (const char *me = vnGetHostName(); me && sendNamed(me) < 0) return FAIL;
  }
  discovery_ = true;
  return discoverLoop();
}

UdpExchange::Next UdpExchange::discoverLoop() {
  stoppedEarly_ = false;
  for (;;) {
    if (limchans_[SLOT_NAMED] >= 0) {
      timeval tv{0, DISCOVERY_WAIT_MS * 1000};
      if (rd_select_(chanSock_(limchans_[SLOT_NAMED]), &tv) > 0) {
        stoppedEarly_ = serversSent_ > 0;
        break;
      }
    }
    if (cursor_ >= servers_.size()) break;
    if (sendNamed(servers_[cursor_++].c_str()) == 0) serversSent_++;
  }
  retried_ = true;
  slot_ = SLOT_NAMED;
  return RECEIVE;
}

UdpExchange::Next UdpExchange::receive() {
  if (limchans_[slot_] < 0 && openSlot(slot_) < 0) return FAIL;
  if (rcvreply_(limchans_[slot_], udpReply, &from_, &udpReplyLen) == 0) return onReply();
  if (vnerrno != VNE_TIMEOUT) return FAIL;
  if (host_ || stoppedEarly_) return FAIL;
  if (slot_ == SLOT_LOCAL && retried_) {
    vnerrno = VNE_LS_DOWN;
    return FAIL;
  }
  if (slot_ == SLOT_LOCAL) retried_ = true;
  slot_ = SLOT_LOCAL;
  return SEND;
}

UdpExchange::Next UdpExchange::onReply() {
  bool asked = false;
  for (const auto &p : sentTo_) asked = asked || samePeer(p, from_);
  VNHeader hdr{};
  if (asked) {
    if (udpReplyLen < VN_HDR_LEN) {
      vnerrno = VNE_PROTOCOL;
      return FAIL;
    }
    XDR xdrs;
    xdrmem_create(&xdrs, udpReply, VN_HDR_LEN, XDR_DECODE);
    bool ok = xdr_VNHeader(&xdrs, &hdr);
    xdr_destroy(&xdrs);
    if (!ok) {
      vnerrno = VNE_RPC;
      return FAIL;
    }
  }
  if (!asked || hdr.refCode != refCode_) {
    if (++dropped_ > MAX_DROPPED_REPLIES) {
      vnerrno = VNE_TIMEOUT;
      return FAIL;
    }
    // Discovery goes on only while its own slot is being read: a wait on the local or the
    // master slot must not turn into a wait on the discovery slot.
    return discovery_ && slot_ == SLOT_NAMED ? DISCOVER_LOOP : RECEIVE;
  }
  // The body is decoded from the bytes that arrived: a datagram cut short of what its
  // header announces is not a reply with zeros at its end.
  if (hdr.length > u_int(udpReplyLen - VN_HDR_LEN)) {
    vnerrno = VNE_PROTOCOL;
    return FAIL;
  }
  if (hdr.opCode == lsReplyCode::VNE_MASTER_UNKNW) {
    vnerrno = VNE_NO_MASTER;
    return FAIL;
  }
  if (hdr.opCode != lsReplyCode::VNE_WRONG_MASTER) return DONE;
  XDR xdrs;
  xdrmem_create(&xdrs, udpReply + VN_HDR_LEN, hdr.length, XDR_DECODE);
  bool ok = xdr_masterInfo(&xdrs, &masterInfo_, &hdr);
  xdr_destroy(&xdrs);
  if (!ok) {
    vnerrno = VNE_RPC;
    return FAIL;
  }
  in_addr_t addr = masterInfo_.addr;
  if (addr != 0 && (addr != prevRedirect_ || limchans_[SLOT_MASTER] < 0)) {
    prevRedirect_ = addr;
    setLimMaster_(addr, masterInfo_.portno);
    slot_ = SLOT_MASTER;
    discovery_ = false;
    return SEND;
  }
  vnerrno = addr == prevRedirect_ ? VNE_TIMEOUT : VNE_NO_MASTER;
  return FAIL;
}

int UdpExchange::run() {
  Next next = SEND;
  if ((options_ & LS_LOCAL) && servers_.empty()) {
    slot_ = SLOT_LOCAL;
  } else if (host_) {
    hostent *hp = Gethostbyname_(host_);
    if (!hp) return -1;
    in_addr_t addr;
    memcpy(&addr, hp->h_addr_list[0], sizeof addr);
    setSlot(SLOT_NAMED, addr, lsPort);
    slot_ = SLOT_NAMED;
  } else if (limchans_[SLOT_MASTER] < 0 && !servers_.empty()) {
    next = discover();
  } else {
    slot_ = SLOT_MASTER;
  }
  for (;;) {
    switch (next) {
    case SEND:
      if (sendTo(slot_) < 0) return -1;
      if (options_ & LS_SEND_ONLY) return 0;
      next = receive();
      break;
    case RECEIVE:
      next = receive();
      break;
    case DISCOVER_LOOP:
      next = discoverLoop();
      break;
    case DONE:
      return 0;
    case FAIL:
      return -1;
    }
  }
}

// The TCP exchange with the master; the reply body (hdr->length bytes) is the caller's
// when store is null, else it lies in the store.
int callLSTCP(const char *req, int len, uint16_t refCode, int options, VNHeader *hdr, char **body,
              ReplyStore_ *store) {
  static const char fname[] = "callLSTCP";
  if (logclass & (LC_TRACE | LC_COMM))
    vnSysLog(LOG_DEBUG2, "%s: Entering...req_size=%d", fname, len);
  bool retried = false;
  *body = nullptr;
  if (sockIds_[SLOT_TCP].sin_addr.s_addr == 0 && !vnGetMasterName()) return -1;
  for (;;) {
    if (limchans_[SLOT_TCP] < 0) {
      int ch = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
      if (ch < 0) return -1;
      limchans_[SLOT_TCP] = ch;
      if (chanConnect(ch, &sockIds_[SLOT_TCP], conntimeout_ * 1000, 0) < 0) {
        int err = errno;
        vnSysLog(LOG_DEBUG, "%s: failed in connecting to limChans_[TCP]=<%d> <%s>", fname, ch,
                 sockAdd2Str_(&sockIds_[SLOT_TCP]));
        closeSlot(SLOT_TCP);
        if (err == ECONNREFUSED || err == ENETUNREACH) {
          if (err == ECONNREFUSED) vnerrno = VNE_LS_DOWN;
          if (!retried && vnGetMasterName()) {
            retried = true;
            continue;
          }
        }
        setSlot(SLOT_TCP, 0, 0);
        return -1;
      }
    }
    Buffer request{};
    request.data = const_cast<char *>(req);
    request.len = len;
    Buffer reply{};
    // Stale replies ahead of the answer spend the same time-out: a peer repeating them
    // slowly must not hold the caller longer than one reply may take.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(recvtimeout_);
    int rc = chanRPCInto_(limchans_[SLOT_TCP], &request, &reply, hdr, recvtimeout_ * 1000, store);
    // A message for another request is never the answer; a second one ends the exchange.
    for (int extra = 0; rc == 0 && hdr->refCode != refCode; extra++) {
      if (!store) free(reply.data);
      reply = {};
      if (extra >= MAX_DROPPED_REPLIES) {
        vnerrno = VNE_PROTOCOL;
        rc = -1;
        break;
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        vnerrno = VNE_TIMEOUT;
        rc = -1;
        break;
      }
      rc = chanRPCInto_(limchans_[SLOT_TCP], nullptr, &reply, hdr, int(left.count()), store);
    }
    if (rc < 0) {
      if (!store) free(reply.data);
      closeSlot(SLOT_TCP);
      return -1;
    }
    if (hdr->opCode == lsReplyCode::VNE_MASTER_UNKNW) {
      vnerrno = VNE_NO_MASTER;
      if (!store) free(reply.data);
      closeSlot(SLOT_TCP);
      return -1;
    }
    if (hdr->opCode != lsReplyCode::VNE_WRONG_MASTER) {
      if (!(options & LS_KEEP_CONN)) closeSlot(SLOT_TCP);
      *body = reply.data;
      return 0;
    }
    XDR xdrs;
    xdrmem_create(&xdrs, reply.data ? reply.data : requestBuf, reply.data ? hdr->length : 0,
                  XDR_DECODE);
    bool ok = xdr_masterInfo(&xdrs, &masterInfo_, hdr);
    xdr_destroy(&xdrs);
    if (!store) free(reply.data);
    closeSlot(SLOT_TCP);
    if (!ok) {
      vnerrno = VNE_RPC;
      return -1;
    }
    in_addr_t addr = masterInfo_.addr;
    if (addr == 0 || addr == sockIds_[SLOT_MASTER].sin_addr.s_addr) {
      masterInfo_.addr = sockIds_[SLOT_MASTER].sin_addr.s_addr;
      vnerrno = VNE_NO_MASTER;
      return -1;
    }
    setLimMaster_(addr, masterInfo_.portno);
    if (retried) {
      vnerrno = VNE_LS_DOWN;
      return -1;
    }
    retried = true;
  }
}

} // namespace

int initLimSock_() {
  if (initenv_(nullptr, nullptr) < 0) return -1;
  const char *port = genParams_[VN_LS_PORT].paramValue;
  int value = port ? atoi(port) : 0;
  if ((value & 0xffff) == 0) {
    vnerrno = VNE_LS_NO_SERVICE;
    return -1;
  }
  lsPort = htons(uint16_t(value & 0xffff));
  const in_addr_t loopback = htonl(INADDR_LOOPBACK);
  for (int slot : {SLOT_LOCAL, SLOT_MASTER, SLOT_NAMED}) setSlot(slot, loopback, lsPort);
  setSlot(SLOT_TCP, 0, 0);
  for (int &ch : limchans_) ch = -1;
  return 0;
}

int createLimSock_(sockaddr_in *peer) {
  int ch = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
  if (ch < 0) return -1;
  if (peer && chanConnect(ch, peer, conntimeout_ * 1000, 0) < 0) {
    chanClose_(ch);
    return -1;
  }
  return ch;
}

int rcvreply_(int chan, char *buf, sockaddr_in *from, int *got) {
  sockaddr_in peer{};
  int n = chanReceiveDatagram_(chan, buf, UDP_REPLY_MAX, &peer, conntimeout_ * 1000);
  if (from) *from = peer;
  if (got) *got = n < 0 ? 0 : n;
  return n < 0 ? -1 : 0;
}

void setLimMaster_(in_addr_t addr, u_short port, bool closeChannels) {
  sockIds_[SLOT_MASTER].sin_addr.s_addr = addr;
  setSlot(SLOT_TCP, addr, port);
  if (closeChannels) {
    closeSlot(SLOT_TCP);
    closeSlot(SLOT_MASTER);
  }
}

void err_return_(int replyCode) {
  // Reply code -> base error number; 0 marks codes without an equivalent.
  static const int codeMap[] = {
      0,                     // 0
      0,                     // 1 success
      VNE_NO_MASTER,         // 2 wrong master, when not followed
      VNE_BAD_RESREQ,        // 3
      VNE_FEW_HOSTS,         // 4
      VNE_NO_HOST,           // 5
      VNE_BAD_ARGS,          // 6
      VNE_LS_PROTOCOL,       // 7
      VNE_NO_MASTER,         // 8
      VNE_LS_DENIED,         // 9
      VNE_LS_IGNORED,        // 10
      VNE_LS_UNKNOWN_HOST,   // 11
      VNE_UNKNOWN_MODEL,     // 12
      VNE_LOCKED,            // 13
      VNE_NOT_LOCKED,        // 14
      VNE_BAD_SERVICE_ID,    // 15
      VNE_NOT_ZEL_HOST,      // 16
      VNE_UNKNOWN_RES_NAME,  // 17
      VNE_UNKNOWN_RES_VALUE, // 18
      0,                     // 19
      0,                     // 20 no eligible cluster
      VNE_LS_NO_MEM,         // 21
      VNE_BAD_INDEX_LIST,    // 22
      VNE_BAD_RES_NAME,      // 23
      VNE_NO_SHARED_RES,     // 24
      VNE_HOST_EXISTS,       // 25
      VNE_LS_DENIED,         // 26
  };
  static_assert(sizeof codeMap / sizeof codeMap[0] == 27);
  if (replyCode >= 0 && replyCode < int(sizeof codeMap / sizeof codeMap[0]) && codeMap[replyCode])
    vnerrno = codeMap[replyCode];
  else
    vnerrno = VNE_SERVICE_BASE + replyCode;
}

namespace {
int callLimOnce(int reqCode, void *dsend, vnXdrCodec xdr_sfunc, void *drecv, vnXdrCodec xdr_rfunc,
                const char *host, int options, VNHeader *hdr);
} // namespace

bool lsExchangeInProgress_() {
  return exchangesInProgress > 0;
}

int callLim_(int reqCode, void *dsend, vnXdrCodec xdr_sfunc, void *drecv, vnXdrCodec xdr_rfunc,
             const char *host, int options, VNHeader *hdr) {
  try {
    return callLimOnce(reqCode, dsend, xdr_sfunc, drecv, xdr_rfunc, host, options, hdr);
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
}

namespace {

// The storage of the TCP reply bodies, kept from one exchange to the next: a process that
// queries again reads into pages it already has. A body that needed new storage gives its
// pages back as it is decoded (below), so that a command querying once peaks low; the
// storage itself stays for the next reply.
struct KeptBody {
  ReplyStore_ store;
  ~KeptBody() { releaseReplyStore_(&store); }
} keptBody;
// Storage larger than this goes once its reply is decoded, so that one exceptional reply
// does not hold its memory for the life of the process.
constexpr size_t MAX_KEPT_BODY = size_t(64) << 20;

// The TCP reply body being decoded, which nothing reads again once decoded, and how far
// its pages have been given back.
struct DisposableBody {
  XDR *xdrs = nullptr;
  char *base = nullptr;
  size_t released = 0; // bytes from base
};
DisposableBody disposable;

// Pages go back in runs of this many bytes at least, so that the calls stay few.
constexpr size_t RELEASE_STEP = size_t(1) << 20;

} // namespace

void lsBodyConsumed_(XDR *xdrs) {
  if (!xdrs || xdrs != disposable.xdrs) return;
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(disposable.base);
  const uintptr_t firstPage = (start + page - 1) / page * page;
  const uintptr_t upTo = (start + xdr_getpos(xdrs)) / page * page;
  const uintptr_t from = std::max<uintptr_t>(firstPage, start + disposable.released);
  if (upTo <= from || upTo - from < RELEASE_STEP) return;
  // The pages lie wholly inside the body's allocation; they read as zeros afterwards.
  if (madvise(reinterpret_cast<void *>(from), upTo - from, MADV_DONTNEED) == 0)
    disposable.released = upTo - start;
}

namespace {

int callLimOnce(int reqCode, void *dsend, vnXdrCodec xdr_sfunc, void *drecv, vnXdrCodec xdr_rfunc,
                const char *host, int options, VNHeader *hdr) {
  InProgress busy;
  if (firstCall) {
    if (initLimSock_() < 0) return -1;
    conntimeout_ = timeoutParam(VN_API_CONNTIMEOUT, DEFAULT_CONNTIMEOUT);
    recvtimeout_ = timeoutParam(VN_API_RECVTIMEOUT, DEFAULT_RECVTIMEOUT);
    firstCall = false;
  }
  VNHeader reqHdr;
  initVNHeader_(&reqHdr);
  reqHdr.opCode = int16_t(reqCode);
  reqHdr.refCode = uint16_t(getRefNum_());
  XDR xdrs;
  xdrmem_create(&xdrs, requestBuf, REQUEST_BUF, XDR_ENCODE);
  bool encoded = xdr_encodeMsg(&xdrs, dsend, &reqHdr, dsend ? xdr_sfunc : nullptr, 0, nullptr);
  int len = int(xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  if (!encoded) {
    vnerrno = VNE_RPC;
    return -1;
  }
  // The exchanges may ask for the master (another request) before they send this one.
  const std::vector<char> request(requestBuf, requestBuf + len);

  VNHeader reply{};
  char *tcpBody = nullptr;
  const char *body;
  u_int bodyLen;
  // The outermost exchange reads its TCP reply into the kept storage; one started while
  // another is under way gets storage of its own.
  ReplyStore_ *store = exchangesInProgress == 1 ? &keptBody.store : nullptr;
  struct OwnBody {
    char *&body;
    ReplyStore_ *store;
    ~OwnBody() {
      if (!store)
        free(body);
      else if (store->size > MAX_KEPT_BODY)
        releaseReplyStore_(store);
    }
  } ownBody{tcpBody, store};
  if (options & LS_TCP) {
    if (callLSTCP(request.data(), len, reqHdr.refCode, options, &reply, &tcpBody, store) < 0)
      return -1;
    body = tcpBody;
    bodyLen = tcpBody ? reply.length : 0;
  } else {
    UdpExchange exchange(request.data(), len, reqHdr.refCode, host, options);
    if (exchange.run() < 0) return -1;
    if (options & LS_SEND_ONLY) return 0;
    XDR hx;
    xdrmem_create(&hx, udpReply, VN_HDR_LEN, XDR_DECODE);
    bool ok = xdr_VNHeader(&hx, &reply);
    xdr_destroy(&hx);
    if (!ok) {
      vnerrno = VNE_RPC;
      return -1;
    }
    body = udpReply + VN_HDR_LEN;
    bodyLen = reply.length; // within the datagram: the exchange checked it
  }
  if (reply.opCode != lsReplyCode::VNE_NO_ERR_EX) {
    err_return_(reply.opCode);
    return -1;
  }
  if (xdr_rfunc && drecv) {
    XDR rx;
    xdrmem_create(&rx, const_cast<char *>(body ? body : udpReply), bodyLen, XDR_DECODE);
    struct Disposing {
      Disposing(XDR *x, char *b) {
        if (b) disposable = {x, b, 0};
      }
      ~Disposing() { disposable = {}; }
    } disposing(&rx, !store || store->fresh ? tcpBody : nullptr);
    bool ok = xdr_rfunc(&rx, drecv, &reply);
    xdr_destroy(&rx);
    if (!ok) {
      vnerrno = VNE_RPC;
      return -1;
    }
  }
  if (hdr) *hdr = reply;
  return 0;
}

} // namespace

void vnLsReset_() {
  for (int slot = 0; slot < SLOT_COUNT; slot++) closeSlot(slot);
  firstCall = true;
  conntimeout_ = DEFAULT_CONNTIMEOUT;
  recvtimeout_ = DEFAULT_RECVTIMEOUT;
  masterInfo_ = {};
  lsQueryReset_();
}
