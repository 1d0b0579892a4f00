// The bodies of the remote execution, remote file and task terminal link messages, the
// four-word resource limits and the portable terminal settings.
#include "lib.rexec.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <iterator>

namespace {

// A variable string of at most max characters; decoding allocates it.
bool_t codeVarStringMax(XDR *xdrs, char **sp, size_t max) {
  // The limit is tested before writing when encoding, but when decoding only after the string has
  // been allocated, so the second check also has to free it. A string of exactly max characters
  // passes.
  if (xdrs->x_op == XDR_ENCODE && *sp && strlen(*sp) > max) return FALSE;
  if (!xdr_var_string(xdrs, sp)) return FALSE;
  if (xdrs->x_op == XDR_DECODE && strlen(*sp) > max) {
    free(*sp);
    *sp = nullptr;
    return FALSE;
  }
  return TRUE;
}

// Stops at the null terminator, so a partly decoded array from codeStringArray is released as far
// as it was filled. Clearing the pointer makes a second call do nothing.
void freeStringArray(char ***array) {
  if (!*array) return;
  for (char **p = *array; *p; p++) free(*p);
  free(*array);
  *array = nullptr;
}

int stringCount(char **array) {
  int n = 0;
  while (array && array[n]) n++;
  return n;
}

// A count, then that many variable strings into a null-terminated array. rewrite, when
// given, turns each string into the one that travels.
bool_t codeStringArray(XDR *xdrs, char ***array, char *(*rewrite)(char *) = nullptr) {
  switch (xdrs->x_op) {
  case XDR_ENCODE: {
    int n = stringCount(*array);
    if (!xdr_int(xdrs, &n)) return FALSE;
    for (int i = 0; i < n; i++) {
      char *s = rewrite ? rewrite((*array)[i]) : (*array)[i];
      if (!xdr_var_string(xdrs, &s)) return FALSE;
    }
    return TRUE;
  }
  case XDR_DECODE: {
    *array = nullptr;
    int n;
    // Each string takes at least the four bytes of its length word, so the count is checked
    // against the input before memory is asked for.
    if (!xdr_int(xdrs, &n) || !xdrFits_(xdrs, n, 4)) return FALSE;
    // The extra zeroed slot is the terminator that stringCount and freeStringArray look for. A
    // count of 0 therefore gives an array with one null slot, not a null array.
    char **out = static_cast<char **>(calloc(size_t(n) + 1, sizeof(char *)));
    if (!out) return FALSE;
    for (int i = 0; i < n; i++)
      if (!xdr_var_string(xdrs, &out[i])) {
        freeStringArray(&out);
        return FALSE;
      }
    *array = out;
    return TRUE;
  }
  case XDR_FREE:
    freeStringArray(array);
    break;
  }
  return TRUE;
}

char *displayRewrite(char *s) {
  return strncmp(s, "DISPLAY=", 8) == 0 ? chDisplay_(s) : s;
}

// The passwd bytes as 64 lowercase hexadecimal digits.
bool_t codePasswd(XDR *xdrs, char *passwd) {
  char hex[2 * VN_EXE_PASSWD_LEN + 1];
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op == XDR_ENCODE) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < VN_EXE_PASSWD_LEN; i++) {
      // The cast keeps a byte such as 0xab from turning negative where char is signed; its halves
      // index digits at 10 and 11 and give "ab".
      unsigned char c = static_cast<unsigned char>(passwd[i]);
      hex[2 * i] = digits[c >> 4];
      hex[2 * i + 1] = digits[c & 0xf];
    }
    hex[2 * VN_EXE_PASSWD_LEN] = '\0';
    return xdr_stringBuf_(xdrs, hex, sizeof hex);
  }
  // Clearing first means that fewer digits than the full number leave zero bytes at the end:
  // "ab01" gives 0xab, 0x01 and zeros. The buffer needs one byte more than VN_EXE_PASSWD_LEN.
  memset(passwd, 0, VN_EXE_PASSWD_LEN + 1);
  if (!xdr_stringBuf_(xdrs, hex, sizeof hex)) return FALSE;
  size_t n = strlen(hex);
  if (n % 2 != 0) return FALSE;
  for (size_t i = 0; i < n; i += 2) {
    // strtoul alone would also take a sign or a leading blank, so both characters are tested
    // first.
    if (!isxdigit(static_cast<unsigned char>(hex[i])) ||
        !isxdigit(static_cast<unsigned char>(hex[i + 1])))
      return FALSE;
    char pair[3] = {hex[i], hex[i + 1], '\0'};
    passwd[i / 2] = char(strtoul(pair, nullptr, 16));
  }
  return TRUE;
}

// An entry's position is its bit number on the wire and its value is the local flag, so entries
// cannot be reordered without changing the format.
constexpr tcflag_t in_table[] = {0x1,  0x2,   0x4,   0x8,   0x10,  0x20,  0x40,
                                 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000};
// Zero entries hold a position that has no local flag, and some local bits occur in several
// entries. A c_oflag of 0x600 matches positions 11, 13, 14 and 15.
constexpr tcflag_t out_table[] = {0x1,    0x2, 0x4,    0x8,    0x10,   0x20,   0x40,  0x80,
                                  0x100,  0,   0x100,  0x600,  0,      0x200,  0x400, 0x600,
                                  0x1800, 0,   0x800,  0x1000, 0x1800, 0x2000, 0,     0x2000,
                                  0x4000, 0,   0x4000, 0x8000, 0,      0x8000};
constexpr tcflag_t ctrl_table[] = {0x800, 0x80, 0x30,  0,     0x10,  0x20,
                                   0x30,  0x40, 0x400, 0x100, 0x200, 0x4000};
constexpr tcflag_t loc_table[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x8000};
static_assert(std::size(in_table) == 13 && std::size(out_table) == 30 &&
              std::size(ctrl_table) == 12 && std::size(loc_table) == 10);
// The index is the speed code on the wire: B9600 is code 13 and B38400, the last, is 15.
constexpr speed_t baud_table[] = {B0,   B50,   B75,   B110,  B134,  B150,  B200,   B300,
                                  B600, B1200, B1800, B2400, B4800, B9600, B19200, B38400};
// The order in which control characters travel, as indexes into c_cc: the sixth value sent is
// c_cc[11] and the seventh c_cc[16].
constexpr int chr_table[] = {0, 1, 2, 3, 4, 11, 16, 7, 8, 9, 6, 5, 10, 11, 12, 13, 14, 15};
constexpr int VN_TTY_CC = 32;
// decodeTermios_ clears c_cc up to VN_TTY_CC, so the local array must be at least that long.
static_assert(NCCS >= VN_TTY_CC);

struct modeWord {
  tcflag_t termios::*field;
  const tcflag_t *table;
  int n;
};
// The order of these rows is the order of the four flag words on the wire, for encodeTermios_ and
// decodeTermios_ alike.
constexpr modeWord modeWords[] = {{&termios::c_iflag, in_table, int(std::size(in_table))},
                                  {&termios::c_oflag, out_table, int(std::size(out_table))},
                                  {&termios::c_cflag, ctrl_table, int(std::size(ctrl_table))},
                                  {&termios::c_lflag, loc_table, int(std::size(loc_table))}};

bool_t codeWinsize(XDR *xdrs, winsize *ws) {
  return xdr_u_short(xdrs, &ws->ws_row) && xdr_u_short(xdrs, &ws->ws_col) &&
         xdr_u_short(xdrs, &ws->ws_xpixel) && xdr_u_short(xdrs, &ws->ws_ypixel);
}

bool_t xdrLimitElem(XDR *xdrs, vnLimit *lim, VNHeader *hdr) {
  return xdr_vnLimit(xdrs, lim, hdr);
}

bool_t xdrRusageElem(XDR *xdrs, vnRusage *ru, VNHeader *hdr) {
  return xdr_vnRusage(xdrs, ru, hdr);
}

struct openFlag {
  int local;
  int wire;
};
// O_RDONLY has no entry: it travels as neither 0x1 nor 0x2 being set.
constexpr openFlag openFlags[] = {
    {O_WRONLY, 0x1},  {O_RDWR, 0x2},    {O_NONBLOCK, 0x4 | 0x8 | 0x800},
    {O_APPEND, 0x10}, {O_CREAT, 0x20},  {O_TRUNC, 0x40},
    {O_EXCL, 0x80},   {O_NOCTTY, 0x100}};

} // namespace

// ---- limits and terminal settings ----

void rlimitEncode_(vnLimit *lim, const struct rlimit *rl, int limitIdx) {
  auto halves = [](rlim_t v, uint32_t *low, uint32_t *high) {
    // Unlimited travels as high word 0x7fffffff and low word all ones, whatever RLIM_INFINITY is
    // here. Other values are split at 32 bits: 5368709120 becomes high 1 and low 1073741824.
    if (v == RLIM_INFINITY) {
      *low = UINT32_MAX;
      *high = 0x7fffffff;
    } else {
      *low = uint32_t(v);
      *high = uint32_t(uint64_t(v) >> 32);
    }
  };
  halves(rl->rlim_cur, &lim->rlim_curl, &lim->rlim_curh);
  halves(rl->rlim_max, &lim->rlim_maxl, &lim->rlim_maxh);
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG3, "rlimitEncode_: limit %d cur %u/%u max %u/%u", limitIdx, lim->rlim_curh,
             lim->rlim_curl, lim->rlim_maxh, lim->rlim_maxl);
}

void rlimitDecode_(const vnLimit *lim, struct rlimit *rl, int limitIdx) {
  auto whole = [](uint32_t low, uint32_t high) -> rlim_t {
    if (low == UINT32_MAX && high == 0x7fffffff) return RLIM_INFINITY;
    return rlim_t(uint64_t(high) << 32 | low);
  };
  rl->rlim_cur = whole(lim->rlim_curl, lim->rlim_curh);
  rl->rlim_max = whole(lim->rlim_maxl, lim->rlim_maxh);
  // Index 6 is the open-file limit. Both received values, the maximum too, are capped at this
  // process's soft limit; if getrlimit fails, they stand as received.
  if (limitIdx == 6) {
    struct rlimit own;
    if (getrlimit(RLIMIT_NOFILE, &own) == 0) {
      if (rl->rlim_cur > own.rlim_cur) rl->rlim_cur = own.rlim_cur;
      if (rl->rlim_max > own.rlim_cur) rl->rlim_max = own.rlim_cur;
    }
  }
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG3, "rlimitDecode_: limit %d cur %llu max %llu", limitIdx,
             (unsigned long long)rl->rlim_cur, (unsigned long long)rl->rlim_max);
}

int encode_mode(tcflag_t flags, const tcflag_t *table, int n) {
  int wire = 0;
  // An entry of several bits counts only when all of them are set, so 0x300 does not match 0x600.
  // Zero entries are skipped because the comparison would hold for any flags.
  for (int i = 0; i < n; i++)
    if (table[i] != 0 && (flags & table[i]) == table[i]) wire |= 1 << i;
  return wire;
}

tcflag_t decode_mode(int wire, const tcflag_t *table, int n) {
  tcflag_t flags = 0;
  for (int i = 0; i < n; i++)
    if (wire & (1 << i)) flags |= table[i];
  return flags;
}

bool_t encodeTermios_(XDR *xdrs, struct termios *tio) {
  for (const modeWord &m : modeWords) {
    int w = encode_mode(tio->*m.field, m.table, m.n);
    if (!xdr_int(xdrs, &w)) return FALSE;
  }
  // Code 0 belongs to B0 and is also what a speed missing from baud_table travels as.
  int code = 0;
  speed_t speed = cfgetospeed(tio);
  for (int i = 0; i < int(std::size(baud_table)); i++)
    if (baud_table[i] == speed) code = i;
  if (!xdr_int(xdrs, &code)) return FALSE;
  for (int pos : chr_table) {
    int c = tio->c_cc[pos];
    if (!xdr_int(xdrs, &c)) return FALSE;
  }
  return TRUE;
}

// A failure part way leaves tio partly filled, so a caller must not use it after FALSE.
bool_t decodeTermios_(XDR *xdrs, struct termios *tio) {
  memset(tio, 0, sizeof *tio);
  for (const modeWord &m : modeWords) {
    int w;
    if (!xdr_int(xdrs, &w)) return FALSE;
    tio->*m.field = decode_mode(w, m.table, m.n);
  }
  int code;
  // A speed this side has no code for is refused rather than guessed.
  if (!xdr_int(xdrs, &code) || code < 0 || code >= int(std::size(baud_table))) return FALSE;
  cfsetospeed(tio, baud_table[code]);
  for (int i = 0; i < VN_TTY_CC; i++) tio->c_cc[i] = 0;
  for (int pos : chr_table) {
    int c;
    if (!xdr_int(xdrs, &c)) return FALSE;
    tio->c_cc[pos] = cc_t(c);
  }
  return TRUE;
}

int openFlagsEncode_(int flags) {
  int wire = 0;
  for (const openFlag &f : openFlags)
    if ((flags & f.local) == f.local) wire |= f.wire;
  return wire;
}

// One matching bit is enough: 0x4, 0x8 or 0x800 alone gives O_NONBLOCK, although openFlagsEncode_
// sends all three.
int openFlagsDecode_(int wire) {
  int flags = 0;
  for (const openFlag &f : openFlags)
    if (wire & f.wire) flags |= f.local;
  return flags;
}

// ---- remote execution requests ----

bool_t xdr_exeConnect(XDR *xdrs, exeConnect *ec, VNHeader *) {
  if (xdrs->x_op == XDR_DECODE) {
    ec->eexec = {0, nullptr};
    ec->umap[0] = '\0';
  }
  if (!xdr_lenData(xdrs, &ec->eexec)) return FALSE;
  // Only eexec holds allocated data; passwd and umap are buffers inside the record.
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (codePasswd(xdrs, ec->passwd) && xdr_stringBuf_(xdrs, ec->umap, sizeof ec->umap)) return TRUE;
  if (xdrs->x_op == XDR_DECODE) {
    free(ec->eexec.data);
    ec->eexec = {0, nullptr};
  }
  return FALSE;
}

bool_t xdr_exeBill(XDR *xdrs, exeBill *eb, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    freeStringArray(&eb->argv);
    return TRUE;
  }
  // The client-only bits are masked out of the copy that is written, so they do not reach the
  // peer.
  int options = eb->options & ~EXE_OPT_CLIENT_ONLY;
  if (!xdr_portno(xdrs, &eb->retport) || !xdr_int(xdrs, &eb->rpid) ||
      !xdr_int(xdrs, &eb->filemask) || !xdr_int(xdrs, &eb->priority) || !xdr_int(xdrs, &options) ||
      !xdr_stringBuf_(xdrs, eb->cwd, sizeof eb->cwd) || !codeStringArray(xdrs, &eb->argv))
    return FALSE;
  eb->options = options;
  // Encoding sends VN_NLIMITS; decoding replaces it with the sender's count. If that is smaller,
  // the remaining vnLimits entries keep what the caller had in them.
  int nlimits = VN_NLIMITS;
  bool_t ok = xdr_int(xdrs, &nlimits) && xdrFits_(xdrs, nlimits, 4);
  for (int i = 0; ok && i < nlimits; i++) {
    if (i < VN_NLIMITS) {
      ok = xdr_arrayElement(xdrs, &eb->vnLimits[i], hdr, xdrLimitElem);
    } else {
      // Limits this side does not know are passed over whole.
      vnLimit spare;
      ok = xdr_arrayElement(xdrs, &spare, hdr, xdrLimitElem);
    }
  }
  ok = ok && xdr_int(xdrs, &eb->rppid);
  // argv is already allocated when a limit or rppid fails to decode, and codeStringArray cleans up
  // only after its own failures.
  if (!ok && xdrs->x_op == XDR_DECODE) freeStringArray(&eb->argv);
  return ok;
}

bool_t xdr_exeSetenv(XDR *xdrs, exeSetenv *es, VNHeader *) {
  return codeStringArray(xdrs, &es->env, xdrs->x_op == XDR_ENCODE ? displayRewrite : nullptr);
}

bool_t xdr_exeRKill(XDR *xdrs, exeRKill *rk, VNHeader *) {
  return xdr_int(xdrs, &rk->rid) && xdr_int(xdrs, &rk->whatid) && xdr_int(xdrs, &rk->signal);
}

bool_t xdr_exeGetpid(XDR *xdrs, exePid *ep, VNHeader *) {
  return xdr_int(xdrs, &ep->rpid) && xdr_int(xdrs, &ep->pid);
}

bool_t xdr_exeGetRusage(XDR *xdrs, exeRusage *er, VNHeader *) {
  return xdr_int(xdrs, &er->rid) && xdr_int(xdrs, &er->whatid) && xdr_int(xdrs, &er->options);
}

bool_t xdr_exeChdir(XDR *xdrs, exeChdir *ec, VNHeader *) {
  return xdr_stringBuf_(xdrs, ec->dir, sizeof ec->dir);
}

bool_t xdr_exeControl(XDR *xdrs, exeControl *ec, VNHeader *) {
  return xdr_int(xdrs, &ec->opCode) && xdr_int(xdrs, &ec->data);
}

bool_t xdr_exeStty(XDR *xdrs, exeStty *es, VNHeader *) {
  switch (xdrs->x_op) {
  case XDR_ENCODE:
    return encodeTermios_(xdrs, &es->termattr) && codeWinsize(xdrs, &es->ws);
  case XDR_DECODE:
    return decodeTermios_(xdrs, &es->termattr) && codeWinsize(xdrs, &es->ws);
  case XDR_FREE:
    break;
  }
  return TRUE;
}

// ---- remote file records ----

bool_t xdr_ropenReq(XDR *xdrs, ropenReq *req, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return xdr_var_string(xdrs, &req->fn);
  // The request holds local O_ bits and the wire portable ones. When decoding, xdr_int overwrites
  // this first value and openFlagsDecode_ turns the result back.
  int flags = openFlagsEncode_(req->flags);
  if (!codeVarStringMax(xdrs, &req->fn, VN_EXE_PATH_MAX)) return FALSE;
  if (xdr_int(xdrs, &flags) && xdr_int(xdrs, &req->mode)) {
    if (xdrs->x_op == XDR_DECODE) req->flags = openFlagsDecode_(flags);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) {
    free(req->fn);
    req->fn = nullptr;
  }
  return FALSE;
}

bool_t xdr_rrdwrReq(XDR *xdrs, rrdwrReq *req, VNHeader *) {
  return xdr_int(xdrs, &req->fd) && xdr_int(xdrs, &req->len);
}

bool_t xdr_rlseekReq(XDR *xdrs, rlseekReq *req, VNHeader *) {
  // On the wire 0 is the start of the file, 2 the current position and 4 the end; decoding refuses
  // any other code.
  int whence = req->whence == SEEK_CUR ? 2 : req->whence == SEEK_END ? 4 : 0;
  uint64_t off = uint64_t(req->offset);
  u_int high = u_int(off >> 32), low = u_int(off);
  if (!xdr_int(xdrs, &req->fd) || !xdr_int(xdrs, &whence) || !xdr_u_int(xdrs, &high) ||
      !xdr_u_int(xdrs, &low))
    return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    if (whence != 0 && whence != 2 && whence != 4) return FALSE;
    req->whence = whence == 2 ? SEEK_CUR : whence == 4 ? SEEK_END : SEEK_SET;
    req->offset = off_t(uint64_t(high) << 32 | low);
  }
  return TRUE;
}

bool_t xdr_rmkdirReq(XDR *xdrs, rmkdirReq *req, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return xdr_var_string(xdrs, &req->fn);
  if (!codeVarStringMax(xdrs, &req->fn, VN_EXE_PATH_MAX)) return FALSE;
  if (xdr_int(xdrs, &req->mode)) return TRUE;
  if (xdrs->x_op == XDR_DECODE) {
    free(req->fn);
    req->fn = nullptr;
  }
  return FALSE;
}

// Frees what rf points to but not rf itself, and leaves an empty listing, so a second call finds
// nothing to free.
void free_rfiles(rfiles *rf) {
  if (!rf) return;
  for (int i = 0; rf->files && i < rf->nfiles; i++) free(rf->files[i]);
  free(rf->files);
  free(rf->dir);
  rf->files = nullptr;
  rf->dir = nullptr;
  rf->nfiles = 0;
}

bool_t xdr_rffiles(XDR *xdrs, rfiles *rf, VNHeader *) {
  switch (xdrs->x_op) {
  case XDR_FREE:
    free_rfiles(rf);
    return TRUE;
  case XDR_ENCODE: {
    if (!xdr_int(xdrs, &rf->nfiles)) return FALSE;
    for (int i = 0; i < rf->nfiles; i++)
      if (!xdr_var_string(xdrs, &rf->files[i])) return FALSE;
    // The directory is written only after at least one file. The decoder likewise stops at a count
    // below 1, so the two conditions must change together.
    return rf->nfiles < 1 || xdr_var_string(xdrs, &rf->dir);
  }
  case XDR_DECODE:
    rf->files = nullptr;
    rf->dir = nullptr;
    if (!xdr_int(xdrs, &rf->nfiles)) return FALSE;
    if (rf->nfiles < 1) {
      rf->nfiles = 0;
      return TRUE;
    }
    if (!xdrAllocArray_(xdrs, &rf->files, rf->nfiles, 4)) {
      rf->nfiles = 0;
      return FALSE;
    }
    for (int i = 0; i < rf->nfiles; i++)
      if (!xdr_var_string(xdrs, &rf->files[i])) {
        // nfiles is the full count by now, so free_rfiles walks all the slots and those not yet
        // read must be null.
        free_rfiles(rf);
        return FALSE;
      }
    if (!xdr_var_string(xdrs, &rf->dir)) {
      free_rfiles(rf);
      return FALSE;
    }
    return TRUE;
  }
  return TRUE;
}

// ---- task terminal link ----

bool_t xdr_ttConnect(XDR *xdrs, ttConnect *tc, VNHeader *) {
  return xdr_int(xdrs, &tc->rpid) && xdr_int(xdrs, &tc->exitStatus) &&
         xdr_int(xdrs, &tc->terWhiPendStatus);
}

bool_t xdr_ttStatus(XDR *xdrs, ttStatus *ts, VNHeader *hdr) {
  if (!xdr_int(xdrs, &ts->ack)) return FALSE;
  if (ts->ack != EXEE_SIGCHLD) return TRUE;
  // The usage travels as a vnRusage, converted before writing and after reading.
  vnRusage vr{};
  if (xdrs->x_op == XDR_ENCODE) vnRuUnix2Vn(&ts->ru, &vr);
  if (!xdr_int(xdrs, &ts->ss) || !xdr_arrayElement(xdrs, &vr, hdr, xdrRusageElem)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) vnRuVn2Unix(&vr, &ts->ru);
  return TRUE;
}

bool_t xdrTtSshXinfo(XDR *xdrs, resSshX *sx, VNHeader *) {
  return xdr_stringBuf_(xdrs, sx->execHost, sizeof sx->execHost) && xdr_int(xdrs, &sx->exePid) &&
         xdr_int(xdrs, &sx->exePort);
}

bool_t xdr_resSshDisplay(XDR *xdrs, int *display, VNHeader *) {
  return xdr_int(xdrs, display);
}

bool_t xdr_exeSignal(XDR *xdrs, exeSignal *es, VNHeader *) {
  return xdr_int(xdrs, &es->pid) && xdr_int(xdrs, &es->sigval);
}

bool_t xdr_noxdr(XDR *xdrs, int size, VNHeader *) {
  // The upper bound keeps VN_HDR_LEN + size from overflowing an int.
  if (size < 0 || size > INT_MAX - VN_HDR_LEN) return FALSE;
  // The position is counted from the start of the stream, so the header must begin there: a
  // 16-byte header and size 20 lead to position 36.
  return xdr_setpos(xdrs, u_int(VN_HDR_LEN + size));
}
