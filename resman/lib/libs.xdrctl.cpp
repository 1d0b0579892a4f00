// Codecs of the job control requests (signal, peek, switch, move, migration, force run,
// attributes, reduction), queue and host control, passwords and the small records of
// job messages, dependencies and job groups.
#include "lib.h"
#include "libs.xdr.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each codec serves encode, decode and free with one function, branching on xdrs->x_op, so the
// field order in its body is the wire order for both directions. A 64-bit job id travels as two
// words through xdrJobId_, and in several requests other fields lie between num() and idx().
// Decoded data lives in the record's own arrays, in heap memory that free mode returns, or in
// static buffers that later decodes overwrite. Records passed to a decode must be zeroed or hold
// an earlier result, because what they hold may be freed first.
constexpr u_int WIRE_STRING = 4;
// Both sizes are the least an element can take on the wire. The decoders pass them along with a
// count, so that a count too large for the bytes left fails before a large array is allocated.
constexpr u_int WIRE_SECTION = 8; // a reduce section's slot count and requirement id
constexpr u_int HOST_BUF = VN_SUB_HOST_LEN + 1;
constexpr u_int PATH_BUF = VN_SUB_PATH_LEN + 1;

// The signal values whose request carries a period and flags.
bool carriesPeriod(int sigValue) {
  // Encoder and decoder both ask this, so a value added here changes the message layout and both
  // ends must agree on it.
  return sigValue == -1 || sigValue == -3 || sigValue == -23;
}

void releaseStr(char **s) {
  // The pointer is cleared as well, so releasing the same record twice does nothing the second
  // time.
  free(*s);
  *s = nullptr;
}

} // namespace

bool_t xdr_signalReq(XDR *xdrs, signalReq *req, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  xdrJobId_ id(xdrs, &req->jobId);
  // The signal goes first because the decoder needs it to know whether two more words follow the
  // job number.
  if (!xdr_int(xdrs, &req->sigValue) || !id.num()) return FALSE;
  int period = 0;
  if (carriesPeriod(req->sigValue)) {
    if (xdrs->x_op == XDR_ENCODE) {
      // The wire word is an int while chkPeriod is wider. A period outside the int range fails
      // here, since the cast would send another number.
      if (req->chkPeriod < INT_MIN || req->chkPeriod > INT_MAX) return FALSE;
      period = int(req->chkPeriod);
    }
    if (!xdr_int(xdrs, &period) || !xdr_int(xdrs, &req->actFlags)) return FALSE;
  }
  if (!id.idx()) return FALSE;
  // Without a period word the local is still 0, which replaces whatever the caller's record held.
  if (xdrs->x_op == XDR_DECODE) req->chkPeriod = period;
  return TRUE;
}

bool_t xdr_jobPeekReq(XDR *xdrs, jobPeekReq *req, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return xdr_jobID(xdrs, &req->jobId, hdr);
}

bool_t xdr_jobPeekReply(XDR *xdrs, jobPeekReply *reply, VNHeader *) {
  // Both buffers live as long as the process; every decode reuses them.
  static char jobFile[PATH_BUF];
  // The record only borrows these two buffers, so free mode leaves them alone and releases just
  // pSpoolDir, which is the record's own.
  static char execHost[HOST_BUF];
  if (xdrs->x_op == XDR_FREE) {
    releaseStr(&reply->pSpoolDir);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) {
    releaseStr(&reply->pSpoolDir);
    reply->jobFile = jobFile;
    reply->execHost = execHost;
    // Both are emptied before reading, so a decode that stops early does not show the previous
    // reply's host.
    jobFile[0] = execHost[0] = '\0';
  }
  return xdr_stringBuf_(xdrs, reply->jobFile, PATH_BUF) &&
         xdr_var_string(xdrs, &reply->pSpoolDir) &&
         xdr_stringBuf_(xdrs, reply->execHost, HOST_BUF) && xdr_int(xdrs, &reply->hasErrFile);
}

bool_t xdr_jobSwitchReq(XDR *xdrs, jobSwitchReq *req, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  xdrJobId_ id(xdrs, &req->jobId);
  return id.num() && xdr_stringBuf_(xdrs, req->queue, sizeof req->queue) && id.idx();
}

bool_t xdr_jobMoveReq(XDR *xdrs, jobMoveReq *req, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  xdrJobId_ id(xdrs, &req->jobId);
  return xdr_int(xdrs, &req->opCode) && id.num() && xdr_int(xdrs, &req->position) && id.idx();
}

bool_t xdr_migReq(XDR *xdrs, migReq *req, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    freeStrings_(req->askedHosts, req->numAskedHosts);
    req->askedHosts = nullptr;
    req->numAskedHosts = 0;
    return TRUE;
  }
  // The codec hands itself over so that a list kept from an earlier decode can go through the free
  // branch above before the record is filled again.
  xdrReleaseHeld_(xdrs, xdr_migReq, req, hdr);
  xdrJobId_ id(xdrs, &req->jobId);
  if (!id.num() || !xdr_int(xdrs, &req->options)) return FALSE;
  if (xdrs->x_op == XDR_ENCODE) {
    // The checks run before the count is written, and the loop below relies on them to index
    // askedHosts.
    if (req->numAskedHosts < 0 || (req->numAskedHosts > 0 && !req->askedHosts) ||
        !xdr_int(xdrs, &req->numAskedHosts))
      return FALSE;
    for (int i = 0; i < req->numAskedHosts; i++)
      if (!xdrStrEncode_(xdrs, req->askedHosts[i], VN_SUB_HOST_LEN)) return FALSE;
    return id.idx();
  }
  int n;
  char **hosts;
  if (!xdrCount_(xdrs, &n, WIRE_STRING) || !xdrAllocArray_(xdrs, &hosts, n, WIRE_STRING))
    return FALSE;
  // Every buffer exists before the first name is read.
  for (int i = 0; i < n; i++) {
    if (!(hosts[i] = static_cast<char *>(malloc(HOST_BUF)))) {
      // Only the first i buffers exist at this point; once the loop is done, a failure has all n
      // to free.
      freeStrings_(hosts, i);
      return FALSE;
    }
  }
  for (int i = 0; i < n; i++) {
    if (!xdr_stringBuf_(xdrs, hosts[i], HOST_BUF)) {
      freeStrings_(hosts, n);
      return FALSE;
    }
  }
  // The list joins the record only when every name has been read, so a bad name leaves the record
  // with no hosts.
  req->askedHosts = hosts;
  req->numAskedHosts = n;
  return id.idx();
}

bool_t xdr_runJobReq(XDR *xdrs, runJobRequest *req, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    freeStrings_(req->hostname, req->numHosts);
    req->hostname = nullptr;
    req->numHosts = 0;
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_runJobReq, req, hdr);
  xdrJobId_ id(xdrs, &req->jobId);
  int n = req->numHosts;
  if (xdrs->x_op == XDR_ENCODE) {
    if (n < 0 || (n > 0 && !req->hostname)) return FALSE;
    if (!xdr_int(xdrs, &n) || !id.num() || !xdr_int(xdrs, &req->options)) return FALSE;
    for (int i = 0; i < n; i++)
      if (!xdr_var_string(xdrs, &req->hostname[i])) return FALSE;
    return id.idx();
  }
  char **hosts;
  if (!xdrCount_(xdrs, &n, WIRE_STRING) || !id.num() || !xdr_int(xdrs, &req->options) ||
      !xdrAllocArray_(xdrs, &hosts, n, WIRE_STRING))
    return FALSE;
  // Unlike the migration request, the array joins the record before its names are read, so
  // numHosts has to tell how many are filled.
  req->hostname = hosts;
  for (int i = 0; i < n; i++) {
    if (!xdrStrCopy_(xdrs, &hosts[i], UINT_MAX)) {
      // If the third name fails, i is 2 and a later free releases the two names that were read.
      req->numHosts = i;
      return FALSE;
    }
  }
  req->numHosts = n;
  return id.idx();
}

bool_t xdr_jobAttrReq(XDR *xdrs, jobAttrInfoEnt *attr, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  xdrJobId_ id(xdrs, &attr->jobId);
  return id.num() && xdr_u_short(xdrs, &attr->port) &&
         xdr_stringBuf_(xdrs, attr->hostname, sizeof attr->hostname) && id.idx();
}

bool_t xdr_reduceReq(XDR *xdrs, reduceReq *req, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    free(req->redSects);
    req->redSects = nullptr;
    req->nRedSects = 0;
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) {
    // The array is freed before the reset, which would lose the pointer. Sections hold their slots
    // inline, so this one free covers them all.
    free(req->redSects);
    *req = reduceReq{};
  }
  if (!xdr_jobID(xdrs, &req->jobId, hdr) || !xdr_int(xdrs, &req->redTrail)) return FALSE;
  int n = req->nRedSects;
  if (xdrs->x_op == XDR_ENCODE) {
    if (n < 0 || (n > 0 && !req->redSects) || !xdr_int(xdrs, &n)) return FALSE;
  } else {
    if (!xdrCount_(xdrs, &n, WIRE_SECTION) ||
        !xdrAllocArray_(xdrs, &req->redSects, n, WIRE_SECTION))
      return FALSE;
    req->nRedSects = n;
  }
  for (int i = 0; i < n; i++) {
    redSect *sect = &req->redSects[i];
    // The count is checked before the loop uses it to index the fixed slot array, in both
    // directions. With a limit of 512, a section of 600 slots fails before its first slot is read.
    if (!xdr_int(xdrs, &sect->nSlots) || sect->nSlots < 0 || sect->nSlots > VN_EV_MAX_SLOTS ||
        !xdr_int(xdrs, &sect->resreqId))
      return FALSE;
    for (int s = 0; s < sect->nSlots; s++)
      if (!xdr_int(xdrs, &sect->slot[s])) return FALSE;
  }
  return TRUE;
}

bool_t xdr_controlReq(XDR *xdrs, controlReq *req, VNHeader *hdr) {
  // The codec's two buffers, made by the first decode and reused by every later one.
  static char *name;
  static char *message;
  constexpr unsigned VER_NO_MESSAGE = 19;
  switch (xdrs->x_op) {
  case XDR_FREE:
    // The decoded name and message belong to the codec; freeing them here would leave later
    // decodes with dangling buffers.
    return TRUE;
  case XDR_ENCODE:
    // The message is written for every peer version; only the decoder looks at the version.
    return xdr_int(xdrs, &req->opCode) && xdrStrEncode_(xdrs, req->name, VN_SUB_HOST_LEN) &&
           xdrStrEncode_(xdrs, req->message, VN_SUB_PATH_LEN);
  case XDR_DECODE:
    break;
  }
  if (!name && !(name = static_cast<char *>(calloc(HOST_BUF, 1)))) return FALSE;
  if (!message && !(message = static_cast<char *>(calloc(PATH_BUF, 1)))) return FALSE;
  req->name = name;
  req->message = message;
  // A version 19 peer's message is never read, so this line is what makes it empty instead of the
  // previous request's text.
  name[0] = message[0] = '\0';
  if (!xdr_int(xdrs, &req->opCode) || !xdr_stringBuf_(xdrs, name, HOST_BUF)) return FALSE;
  // At version 19 the decode ends after the name; from version 20 on the message must follow.
  return xdrVersion_(hdr) <= VER_NO_MESSAGE || xdr_stringBuf_(xdrs, message, PATH_BUF);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

// The password is a block of VN_PASSWD_BLOCK raw bytes, not a C string, and travels as two hex
// digits per byte. The encoder reads the full block, zero bytes included, so pw_passwd must be
// null or that long.
bool_t xdr_passwd(XDR *xdrs, passwd *pw, VNHeader *hdr) {
  constexpr u_int DIGITS = 2 * VN_PASSWD_BLOCK;
  if (xdrs->x_op == XDR_FREE) {
    releaseStr(&pw->pw_name);
    releaseStr(&pw->pw_passwd);
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_passwd, pw, hdr);
  if (!xdr_var_string(xdrs, &pw->pw_name)) return FALSE;
  if (xdrs->x_op == XDR_ENCODE) {
    static const char digits[] = "0123456789abcdef";
    char text[DIGITS + 1];
    const unsigned char *block = reinterpret_cast<const unsigned char *>(pw->pw_passwd);
    for (u_int i = 0; i < VN_PASSWD_BLOCK; i++) {
      unsigned char b = block ? block[i] : 0;
      // The high half goes first, so byte 0xa5 becomes "a5". The unsigned type keeps the shifted
      // value between 0 and 15.
      text[2 * i] = digits[b >> 4];
      text[2 * i + 1] = digits[b & 0xf];
    }
    return xdrStrPut_(xdrs, text, DIGITS);
  }
  std::string text;
  // The limit of DIGITS characters also bounds the writes below: with 64 digits the last pair
  // starts at 62 and fills block[31].
  if (!xdrStrInto_(xdrs, text, DIGITS)) return FALSE;
  char *block = static_cast<char *>(calloc(VN_PASSWD_BLOCK, 1));
  if (!block) return FALSE;
  // The test on i + 1 leaves out an odd last digit, and calloc has already zeroed the bytes that
  // no pair reaches.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    block[i / 2] = char(hi << 4 | lo);
  }
  pw->pw_passwd = block;
  return TRUE;
}

bool_t xdr_vnMsg(XDR *xdrs, vnMsg *msg, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    releaseStr(&msg->msg);
    return TRUE;
  }
  // Decoded strings are allocated for the record, so the old text has to go before xdr_var_string
  // stores a new pointer.
  xdrReleaseHeld_(xdrs, xdr_vnMsg, msg, hdr);
  return xdr_time_t(xdrs, &msg->t) && xdr_var_string(xdrs, &msg->msg);
}

bool_t xdr_jobdep(XDR *xdrs, job_dep *dep, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    releaseStr(&dep->dependency);
    releaseStr(&dep->jobid);
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_jobdep, dep, hdr);
  return xdr_var_string(xdrs, &dep->dependency) && xdr_var_string(xdrs, &dep->jobid) &&
         xdr_int(xdrs, &dep->jstatus) && xdr_int(xdrs, &dep->depstatus);
}

bool_t xdr_jgroup(XDR *xdrs, job_group *grp, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    releaseStr(&grp->group_name);
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_jgroup, grp, hdr);
  return xdr_var_string(xdrs, &grp->group_name) && xdr_int(xdrs, &grp->max_jobs);
}
