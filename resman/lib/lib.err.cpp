// Error numbers, their message texts, the log directives and the error-log line writer.
#include "lib.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

// Turns a library error number and the system's errno into readable text, and builds log lines
// around it. vnSysMsg looks vnerrno up in the message table and, for some numbers, adds the errno
// text; vnPerror prints the result. In logErrorf, err_str_ expands one directive of the format,
// vsnprintf fills in the arguments, and the finished text is compared with the last one written
// before a line goes out. errno is an input on both paths, so vnSysMsg and logErrorf save it on
// entry and restore it before they return.
int vnerrno = VNE_NONE;

// The position of a text is its error number, so a new text goes where its VNE_ constant points.
// The assertion below checks only the count: two swapped lines would still compile and give wrong
// messages.
const char *const vnErrMsg[] = {
    "Error 0",
    "RPC operation error",
    "Failed in sending or receiving a message",
    "Invalid arguments",
    "Cannot locate master VNLS now. Try later",
    "VNLS is down. Try later",
    "VNLS protocol error",
    "A socket operation has failed",
    "Failed in an accept system call",
    "Invalid task configuration file format",
    "Not enough hosts currently eligible",
    "No host is eligible",
    "Communication time out",
    "VNTT has not been started",
    "Operation permission denied by VNLS",
    "Operation ignored by VNLS",
    "Host name not recognizable by VNLS",
    "Host already locked",
    "Host was not locked",
    "Unknown host model",
    "A signal related system call failed",
    "Invalid resource requirement syntax",
    "No remote child",
    "Memory allocation failed",
    "Unable to open file vn.conf",
    "Invalid configuration environment",
    "VNLS is not a registered service",
    "VNEXE is not a registered service",
    "VNEXE is serving too many connections",
    "Invalid user ID",
    "Root user rejected",
    "User permission denied",
    "Invalid operation code",
    "Protocol error with VNEXE",
    "VNEXE callback fails; see VNEXE error log for more details",
    "VNEXE malloc fails",
    "Fatal error in VNEXE; check VNEXE error log for more details",
    "VNEXE cannot alloc pty",
    "VNEXE cannot allocate socketpair for task",
    "VNEXE fork fails",
    "Running out of privileged socks",
    "getwd failed",
    "Connection is lost",
    "No such remote child",
    "Permission denied",
    "Ptymode inconsistency on vnRtask",
    "Invalid host name",
    "VNTT protocol error",
    "A wait system call failed",
    "Invalid parameters for setstdin",
    "Insufficient list length for returned rpids",
    "Invalid cluster name",
    "Incompatible versions of tty params",
    "Failed in a execv() system call",
    "No such directory",
    "Directory may not be accessible",
    "Invalid service Id",
    "Request from a non ZEL host",
    "Unknown resource name",
    "Unknown resource value",
    "Task already exists",
    "Task does not exist",
    "Task table is full",
    "A resource limit system call failed",
    "Invalid index name list",
    "VNLS malloc failed",
    "VNTT not initialized",
    "Invalid syntax in vn.conf",
    "File operation failed",
    "A connect sys call failed",
    "A select system call failed",
    "End of file",
    "Invalid accounting record format",
    "Invalid time specification",
    "Unable to fork child",
    "Failed to setup pipe",
    "Unable to access esub/eexec file",
    "Authentication failed",
    "Cannot open file",
    "Out of communication channels",
    "Invalid communication channel",
    "Internal library error",
    "Protocol error with server",
    "A system call failed",
    "Failed to get rusage",
    "No shared resources",
    "Invalid resource name",
    "Failed to contact VNEXE parent",
    "i18n setlocale failed",
    "i18n catopen failed",
    "i18n malloc failed",
    "Cannot allocate memory",
    "Close a NULL-FILE pointer",
    "Slave VNLS configuration is not ready yet",
    "Master VNLS is down; try later",
    "The host name is invalid",
    "The hostname is not allowedper configuration",
    "The host is rejected by /etc/rhost.conf",
    "The host exists already",
};
static_assert(std::size(vnErrMsg) == VNE_NERR, "one message per base error number");
int vnNerr = VNE_NERR;

namespace {

// The numbers whose message is followed by the system's error text.
constexpr bool isSystemError(int n) {
  switch (n) {
  case VNE_MSG_IO:
  case VNE_SOCKET:
  case VNE_ACCEPT:
  case VNE_SIGNAL:
  case VNE_WAIT:
  case VNE_EXECV:
  case VNE_RLIMIT:
  case VNE_FILE:
  case VNE_CONNECT:
  case VNE_SELECT:
  case VNE_PIPE:
  case VNE_ESUB:
  case VNE_SYSCALL:
    return true;
  default:
    return false;
  }
}

constexpr const char *levelLetters[] = {"M", "A", "C", "E", "W", "N", "I", "D", "D1", "D2", "D3"};
static_assert(std::size(levelLetters) == LOG_DEBUG3 + 1);

constexpr size_t LOG_MSG_BUF = 16384;

// Repeat suppression is one state per process, shared by every stream.
struct RepeatState {
  char last[LOG_MSG_BUF] = "";
  // Until the first line is out, last is an empty string that an empty message would match; this
  // flag keeps that from counting as a repeat.
  bool written = false;
  time_t lastWritten = 0;
  time_t lastRepeat = 0;
  int repeats = 0;
} repeat;

// Appends text to a format under construction, doubling '%' so that the inserted text
// is printed as it stands and never read as a conversion.
bool appendLiteral(std::string_view text, char *buf, size_t &len, size_t cap) {
  for (char c : text) {
    size_t need = c == '%' ? 2 : 1;
    // Tests the room for the whole pair before storing anything, so a doubled '%' is never split,
    // and one byte stays free for the terminator.
    if (len + need >= cap) return false;
    buf[len++] = c;
    if (c == '%') buf[len++] = '%';
  }
  return true;
}

bool appendRaw(std::string_view text, char *buf, size_t &len, size_t cap) {
  // Needs len below cap on entry, or the room computed here would wrap around. Text that does not
  // fit is cut, filling the buffer up to the byte kept for the terminator.
  if (len + text.size() >= cap) {
    size_t room = cap - 1 - len;
    std::memcpy(buf + len, text.data(), room);
    len += room;
    return false;
  }
  std::memcpy(buf + len, text.data(), text.size());
  len += text.size();
  return true;
}

// The length of a cut format up to its last whole conversion: a conversion cut after
// its "%", flags, width or length letters must not reach the formatter.
size_t completeConversions(const char *buf, size_t len) {
  for (size_t i = 0; i < len; i++) {
    if (buf[i] != '%') continue;
    if (i + 1 < len && buf[i + 1] == '%') {
      i++;
      continue;
    }
    // Example: in "ab%l" the '%' is at 2, the scan passes 'l' and reaches the end, so 2 is
    // returned and "ab" remains.
    size_t j = i + 1;
    while (j < len && strchr("#0- +'.123456789*hlLqjzt", buf[j])) j++;
    if (j >= len || !strchr("diouxXeEfFgGaAcspnm", buf[j])) return i;
    i = j;
  }
  return len;
}

void stampTime(FILE *fp, time_t when) {
  struct tm tm;
  localtime_r(&when, &tm);
  fprintf(fp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
          tm.tm_hour, tm.tm_min, tm.tm_sec);
}
} // namespace

const char *vnSysMsg() {
  // The returned text lives here until the next call overwrites it; callers must not free it.
  static char buf[256];
  const int syserr = errno;
  if (vnerrno < 0 || vnerrno >= vnNerr) {
    snprintf(buf, sizeof buf, "Error %d", vnerrno);
  } else if (isSystemError(vnerrno)) {
    // strerrordesc_np gives null for a number it does not know, and 0 is kept away from it, since
    // its text for 0 would report success.
    const char *systext = syserr > 0 ? strerrordesc_np(syserr) : nullptr;
    if (systext)
      snprintf(buf, sizeof buf, "%s: %s", vnErrMsg[vnerrno], systext);
    else
      snprintf(buf, sizeof buf, "%s: unknown system error %d", vnErrMsg[vnerrno], syserr);
  } else {
    snprintf(buf, sizeof buf, "%s", vnErrMsg[vnerrno]);
  }
  errno = syserr;
  return buf;
}

void vnPerror(const char *usrMsg) {
  if (usrMsg) fprintf(stderr, "%s: ", usrMsg);
  fprintf(stderr, "%s\n", vnSysMsg());
}

const char *err_str_(int errnum, const char *fmt, char *buf) {
  std::string_view f(fmt);
  size_t at;
  char numText[32];
  const char *text;
  // %M is looked for first, wherever it stands, then %m, then %k. A format with %m before %M
  // therefore has its %M expanded.
  if ((at = f.find("%M")) != f.npos) {
    text = vnSysMsg();
  } else if ((at = f.find("%m")) != f.npos || (at = f.find("%k")) != f.npos) {
    text = strerrordesc_np(errnum);
    if (!text) {
      snprintf(numText, sizeof numText, "error %d", errnum);
      text = numText;
    }
  } else {
    // Without a directive the caller's own format comes back and buf stays untouched, so use the
    // return value, not buf.
    return fmt;
  }
  size_t len = 0;
  // The && stops at the first part that does not fit, so nothing is added after a cut. Only the
  // inserted text has its '%' doubled; the caller's conversions on both sides must stay live.
  bool fits = appendRaw(f.substr(0, at), buf, len, VN_ERR_FMT_BUF) &&
              appendLiteral(text, buf, len, VN_ERR_FMT_BUF) &&
              appendRaw(f.substr(at + 2), buf, len, VN_ERR_FMT_BUF);
  if (!fits) len = completeConversions(buf, len);
  buf[len] = '\0';
  return buf;
}

void logErrorf(int level, FILE *fp, const char *fmt, va_list ap) {
  const int syserr = errno;
  char format[VN_ERR_FMT_BUF];
  char msg[LOG_MSG_BUF];
  // For %M, err_str_ reaches vnSysMsg, which reads errno itself instead of the number passed in.
  errno = syserr;
  vsnprintf(msg, sizeof msg, err_str_(syserr, fmt, format), ap);

  const time_t now = vnTime_();
  // The window runs from the last written copy and a repeat does not move it, so a steady message
  // is written again once 600 seconds have passed. Level and stream are not compared.
  if (repeat.written && now - repeat.lastWritten < 600 && strcmp(msg, repeat.last) == 0) {
    repeat.repeats++;
    repeat.lastRepeat = now;
    errno = syserr;
    return;
  }
  // The count goes to the stream of the message that ends the run, stamped with the time of the
  // last repeat rather than the present.
  if (repeat.repeats > 0) {
    stampTime(fp, repeat.lastRepeat);
    fprintf(fp, "The previous message has occurred %d times\n", repeat.repeats);
  }
  char line[LOG_MSG_BUF];
  if (level >= 0 && level <= LOG_DEBUG3)
    snprintf(line, sizeof line, "%s %s %d %s", levelLetters[level], VN_VERSION, (int)getpid(), msg);
  else
    snprintf(line, sizeof line, "%s %d %s", VN_VERSION, (int)getpid(), msg);
  stampTime(fp, now);
  fputs(line, fp);
  fputc('\n', fp);
  fflush(fp);

  memcpy(repeat.last, msg, sizeof msg);
  repeat.written = true;
  repeat.lastWritten = now;
  repeat.repeats = 0;
  errno = syserr;
}

void vnErrLog(FILE *fp, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // -1 lies outside the levels, so the line has no letter.
  logErrorf(-1, fp, fmt, ap);
  va_end(ap);
}
