// The requests of a connected client: read, framed and handed to the handler of their code;
// the replies that carry only a code. The handlers and the task relay hang off here.
#include "vnexe.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int sendReturnCode(int s, int code) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(code);
  hdr.refCode = uint16_t(exeSeqNo);
  return writeEncodeHdr_(s, &hdr, b_write_fix) < 0 ? -1 : 0;
}

exeHandler exeHandlerOf(int code) {
  switch (code) {
  case EXE_SETENV:
  case EXE_SETENV_ASYNC:
    return exeSetenv;
  case EXE_INITTTY:
  case EXE_INITTTY_ASYNC:
    return exeStty;
  case EXE_RKILL:
    return exeRKill;
  case EXE_CHDIR:
    return exeChdir;
  case EXE_GETPID:
    return exeGetpid;
  case EXE_RUSAGE:
    return exeRusage;
  case EXE_NONEXE:
    return exeFwdMsg;
  case EXE_EXEC:
  case EXE_SERVER:
    return exeRexec;
  case EXE_CONTROL:
    return exeControlReq;
  case EXE_DEBUGREQ:
    return exeDebugReqHandler;
  default:
    return nullptr;
  }
}

void doclient(client *cl) {
  const int s = cl->client_sock;
  char hbuf[sizeof(VNHeader)];
  XDR xdrs;
  VNHeader hdr;
  xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
  errno = 0;
  const int rc = readDecodeHdr_(s, hbuf, b_read_fix, &xdrs, &hdr);
  xdr_destroy(&xdrs);
  if (rc < 0) {
    // End of file reads as a reset: nobody is left to answer.
    if (rc != -2 || (errno != ECONNRESET && errno != 0)) sendReturnCode(s, EXEE_REQUEST);
    delete_client(cl);
    return;
  }
  exeSeqNo = hdr.refCode;
  if (hdr.length > uint32_t(EXE_REQUEST_MAX)) {
    // No request is this large; reading it would let a peer make the server allocate at will.
    vnSysLog(LOG_ERR, "%s: request %d announces %u bytes, dropping the connection", "doclient",
             hdr.opCode, unsigned(hdr.length));
    sendReturnCode(s, EXEE_REQUEST);
    delete_client(cl);
    return;
  }
  char *body = static_cast<char *>(malloc(hdr.length ? hdr.length : 1));
  if (!body) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "doclient", "malloc");
    sendReturnCode(s, EXEE_NOMEM);
    delete_client(cl);
    return;
  }
  if (hdr.length > 0 && b_read_fix(s, body, int(hdr.length)) != int(hdr.length)) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "doclient", "SOCK_READ_FIX", int(hdr.length));
    sendReturnCode(s, EXEE_REQUEST);
    free(body);
    delete_client(cl);
    return;
  }
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG, "%s: VNEXE got request=<%d>", "doclient", hdr.opCode);
  if (exeHandler handler = exeHandlerOf(hdr.opCode)) {
    xdrmem_create(&xdrs, body, hdr.length, XDR_DECODE);
    exeReqBody = body;
    handler(cl, &hdr, &xdrs);
    exeReqBody = nullptr;
    xdr_destroy(&xdrs);
  } else {
    vnSysLog(LOG_ERR, "%s: Unrecognized service request %d", "doclient", hdr.opCode);
    sendReturnCode(s, EXEE_REQUEST);
  }
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG, "%s: VNEXE request <%d> has been processed, back to the main loop",
             "doclient", hdr.opCode);
  free(body);
}

void sendNotifications() {
  deliver_notifications(exeNotifyList);
}
