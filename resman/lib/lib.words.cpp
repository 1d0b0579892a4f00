// Word, line and string utilities: the logical-line reader, word and token splitters,
// quoted values and strings, number tests, bounded append, command words and my_getopt.
#include "lib.h"
#include "lib.words.bytes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t LINE_STEP = 4096;
constexpr size_t WORD_BUF = VN_MAX_WORD + 1;
constexpr size_t TOKEN_BUF = 4096;
constexpr size_t DIR_BUF = 4096;
constexpr size_t NEXTLINE_BUF = 8192;
constexpr size_t GETOPT_TEMPLATE_BUF = 256;
constexpr size_t MYGETC_BUF = 64 * 1024;

// White space as the C locale has it, whatever locale the program runs in.
bool isWhite(unsigned char c) {
  return vnIsWhite_(char(c));
}

// ---- mygetc --------------------------------------------------------------------------

struct ReadBuffer {
  unsigned char data[MYGETC_BUF];
  size_t pos = 0;
  size_t fill = 0;
  int fd = -1;
} rbuf;

// Refills the buffer from fd; false at end of file or on a read error.
bool refill(int fd) {
  // Bytes left over from another descriptor never belong to this one.
  if (fd != rbuf.fd) {
    rbuf.pos = rbuf.fill = 0;
    rbuf.fd = fd;
  }
  if (rbuf.pos < rbuf.fill) return true;
  ssize_t n;
  do n = read(fd, rbuf.data, sizeof rbuf.data);
  while (n < 0 && errno == EINTR);
  rbuf.pos = 0;
  rbuf.fill = n > 0 ? size_t(n) : 0;
  return n > 0;
}

// ---- logical lines -------------------------------------------------------------------

// The line under construction. Characters past maxStored are not kept, but end still
// follows them so that the caller learns the line's whole length.
struct LineSink {
  char *&buf;
  size_t &cap;
  size_t maxStored;
  size_t len = 0;   // characters stored
  size_t total = 0; // characters of the line, stored or not
  size_t end = 0;   // total just after the last non-blank
  bool failed = false;

  bool reserve(size_t need) {
    if (need <= cap) return true;
    size_t want = (need + LINE_STEP - 1) / LINE_STEP * LINE_STEP;
    char *grown = static_cast<char *>(realloc(buf, want));
    if (!grown) {
      failed = true;
      vnerrno = VNE_NO_MEM;
      return false;
    }
    buf = grown;
    cap = want;
    return true;
  }
  bool put(char c) {
    if (total < maxStored) {
      if (!reserve(len + 2)) return false;
      buf[len++] = c;
    }
    total++;
    if (c != ' ') end = total;
    return true;
  }
  // Copies a run of raw-mode bytes, every white-space character becoming a blank.
  bool putSpan(const unsigned char *p, size_t n) {
    size_t keep = total < maxStored ? std::min(n, maxStored - total) : 0;
    if (keep && !reserve(len + keep + 1)) return false;
    // Written as a select over bytes so that the compiler can vectorise it: the white
    // space other than the blank is the run '\t' to '\r'.
    auto *out = reinterpret_cast<unsigned char *>(buf + len);
    for (size_t i = 0; i < keep; i++) out[i] = (unsigned char)(p[i] - '\t') < 5 ? ' ' : p[i];
    len += keep;
    for (size_t i = n; i > 0; i--)
      if (!isWhite(p[i - 1])) {
        end = total + i;
        break;
      }
    total += n;
    return true;
  }
  // Drops trailing blanks and terminates; returns the line's whole length.
  size_t finish() {
    len = std::min(len, end);
    buf[len] = '\0';
    return end;
  }
};

// Raw mode: the line is the bytes up to the newline, read straight from the buffer.
bool readRawLine(FILE *fp, LineSink &sink, int *count, bool &gotNewline) {
  const int fd = fileno(fp);
  while (refill(fd)) {
    const unsigned char *start = rbuf.data + rbuf.pos;
    size_t avail = rbuf.fill - rbuf.pos;
    auto *nl = static_cast<const unsigned char *>(memchr(start, '\n', avail));
    size_t span = nl ? size_t(nl - start) : avail;
    if (!sink.putSpan(start, span)) return true;
    rbuf.pos += span;
    if (nl) {
      rbuf.pos++;
      (*count)++;
      gotNewline = true;
      return true;
    }
  }
  return sink.total > 0;
}

// Stream modes. In configuration mode a '#' outside double quotes starts a comment and a
// backslash escapes the next character; an escaped double quote is kept with its
// backslash and does not open or close a quoted part.
bool readStreamLine(FILE *fp, LineSink &sink, int *count, bool conf, bool &gotNewline) {
  bool inQuotes = false;
  bool readAny = false;
  int c;
  while ((c = getc_unlocked(fp)) != EOF) {
    readAny = true;
    if (c == '\n') {
      (*count)++;
      gotNewline = true;
      break;
    }
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (conf && c == '#' && !inQuotes) {
      while ((c = getc_unlocked(fp)) != EOF && c != '\n') {
      }
      if (c == '\n') {
        (*count)++;
        gotNewline = true;
      }
      break;
    } else if (conf && c == '\\') {
      int next = getc_unlocked(fp);
      if (next == EOF) break;
      if (next == '\n') {
        (*count)++;
        c = ' ';
      } else if (isWhite(next)) {
        c = ' ';
      } else {
        if (!sink.put('\\')) break;
        c = next;
      }
    } else if (isWhite(c)) {
      c = ' ';
    }
    if (!sink.put(char(c))) break;
  }
  return readAny;
}

// Reads one logical line into buf; returns false at end of input. length gets the
// whole length of the line after trailing blanks were dropped.
bool readLogicalLine(FILE *fp, int *LineCount, int confFormat, char *&buf, size_t &cap,
                     size_t maxStored, size_t &length) {
  int dummy = 0;
  int *count = LineCount ? LineCount : &dummy;
  LineSink sink{buf, cap, maxStored};
  length = 0;
  if (!sink.reserve(1)) return false;
  bool gotNewline = false;
  bool any = confFormat == 0 ? readRawLine(fp, sink, count, gotNewline)
                             : readStreamLine(fp, sink, count, confFormat == 1, gotNewline);
  length = sink.finish();
  // An unterminated last line counts only when it holds something.
  return gotNewline || (any && length > 0) || (sink.failed && sink.len > 0);
}

char *lineD = nullptr;
size_t lineDCap = 0;

// Words are mostly short: copied in line, without a call.
[[gnu::always_inline]] inline char *copyWord(char *buf, const char *start, size_t n,
                                             size_t bufSize) {
  n = std::min(n, bufSize - 1);
  vnCopyBytes_(buf, start, n);
  buf[n] = '\0';
  return buf;
}

// The next run of characters for which isDelim is false, after skipping those for which
// isSkip is true. The cursor stops at the character that ended the run.
template <class Skip, class Delim>
char *nextRun(char **line, char *buf, size_t bufSize, Skip isSkip, Delim isDelim) {
  if (!line || !*line) return nullptr;
  char *p = *line;
  while (*p && isSkip(static_cast<unsigned char>(*p))) p++;
  char *start = p;
  while (*p && !isDelim(static_cast<unsigned char>(*p))) p++;
  *line = p;
  if (p == start) return nullptr;
  return copyWord(buf, start, size_t(p - start), bufSize);
}

// errno of the caller survives the conversions below.
struct KeepErrno {
  int saved = errno;
  ~KeepErrno() { errno = saved; }
};

} // namespace

// ---- line readers ----------------------------------------------------------------------

int mygetc(FILE *f) {
  if (!refill(fileno(f))) return -1;
  return rbuf.data[rbuf.pos++];
}

void reset_mygetc() {
  rbuf.pos = rbuf.fill = 0;
  rbuf.fd = -1;
}

char *getNextLineD_(FILE *fp, int *LineCount, int confFormat) {
  vnerrno = VNE_NONE;
  // The line is always terminated, so its buffer needs no zeroing. Sanitizer builds free
  // it on every call, which keeps a stale pointer of the caller's visible to them; other
  // builds keep it for the next line instead of a malloc and free per line.
  if (VN_RELEASE_AT_EXIT || !lineD) {
    free(lineD);
    lineD = static_cast<char *>(malloc(LINE_STEP));
    lineDCap = lineD ? LINE_STEP : 0;
    if (!lineD) {
      vnerrno = VNE_NO_MEM;
      return nullptr;
    }
  }
  size_t length;
  if (readLogicalLine(fp, LineCount, confFormat, lineD, lineDCap, SIZE_MAX, length)) return lineD;
  free(lineD);
  lineD = nullptr;
  lineDCap = 0;
  return nullptr;
}

char *getNextLineC_(FILE *fp, int *LineCount, int confFormat) {
  char *line;
  while ((line = getNextLineD_(fp, LineCount, confFormat)) && line[0] == '\0') {
  }
  return line;
}

char *getNextLine_(FILE *fp, int confFormat) {
  return getNextLineC_(fp, nullptr, confFormat);
}

vnLineReader_::~vnLineReader_() {
  free(buf_);
}

const char *vnLineReader_::next(FILE *fp, int *LineCount, int confFormat) {
  int own = 0;
  int *count = LineCount ? LineCount : &own;
  vnerrno = VNE_NONE;
  for (;;) {
    const int start = *count + 1;
    if (!readLogicalLine(fp, count, confFormat, buf_, cap_, maxStored_, length_)) return nullptr;
    if (length_ > 0) {
      lineNumber_ = start;
      return buf_;
    }
  }
}

char *nextline_(FILE *f) {
  static char buf[NEXTLINE_BUF];
  while (fgets(buf, sizeof buf, f)) {
    char *p = buf;
    while (*p && isWhite(static_cast<unsigned char>(*p))) p++;
    if (*p != '\0' && *p != '#') return p;
  }
  return nullptr;
}

void subNewLine_(char *instr) {
  if (!instr) return;
  char *out = instr;
  for (char *in = instr; *in; in++)
    if (*in != '\n') *out++ = *in;
  *out = '\0';
}

// ---- words and tokens -------------------------------------------------------------------

char *getNextWord_(char **line) {
  static char word[WORD_BUF];
  if (!line || !*line) return nullptr;
  char *p = *line;
  while (vnIsWhite_(*p)) p++;
  char *start = p;
  while (!vnEndsWord_(*p)) p++;
  *line = p;
  if (p == start) return nullptr;
  return copyWord(word, start, size_t(p - start), sizeof word);
}

// A ',', '[' or ']' right at the cursor gives null with the cursor left on it, so that
// the caller can take the delimiter itself.
char *getNextWord1_(char **line) {
  static char word[WORD_BUF];
  return nextRun(line, word, sizeof word, isWhite,
                 [](unsigned char c) { return isWhite(c) || c == ',' || c == '[' || c == ']'; });
}

int charInSet(char c, const char *set) {
  return c != '\0' && set && strchr(set, c) != nullptr;
}

char *getNextWordSet(char **line, const char *set) {
  static char word[WORD_BUF];
  auto inSet = [set](unsigned char c) { return charInSet(char(c), set) != 0; };
  return nextRun(line, word, sizeof word, inSet, inSet);
}

char *getNextValueQ_(char **line, char ch1, char ch2) {
  static char *value = nullptr;
  static size_t cap = 0;
  vnerrno = VNE_NONE;
  // The value is kept in its own buffer, so that the next getNextWord_ leaves it alone.
  auto store = [](const char *text, size_t at) {
    size_t need = at + strlen(text) + 1;
    if (need > cap) {
      size_t want = cap ? cap : std::max(LINE_STEP, 2 * strlen(text));
      while (want < need) want += LINE_STEP;
      char *grown = static_cast<char *>(realloc(value, want));
      if (!grown) {
        vnerrno = VNE_NO_MEM;
        return false;
      }
      value = grown;
      cap = want;
    }
    strcpy(value + at, text);
    return true;
  };
  const char *word = getNextWord_(line);
  if (!word) return nullptr;
  if (word[0] != ch1) return store(word, 0) ? value : nullptr;
  if (word[1] == '\0') {
    word = getNextWord_(line);
    if (!word) {
      vnerrno = VNE_CONF_SYNTAX;
      return nullptr;
    }
  } else {
    word++;
  }
  if (!store(word, 0)) return nullptr;
  if (char *close = strchr(value, ch2)) {
    *close = '\0';
    return value;
  }
  for (;;) {
    word = getNextWord_(line);
    if (!word) {
      free(value);
      value = nullptr;
      cap = 0;
      vnerrno = VNE_CONF_SYNTAX;
      return nullptr;
    }
    if (word[0] == ch2 && word[1] == '\0') return value;
    size_t at = strlen(value);
    if (!store(" ", at) || !store(word, at + 1)) return nullptr;
    if (char *close = strrchr(value, ch2)) {
      *close = '\0';
      return value;
    }
  }
}

char *getNextToken(char **sp) {
  static char token[TOKEN_BUF];
  if (!sp || !*sp || !**sp) return nullptr;
  char *p = *sp;
  if (strchr(":= ,", *p)) p++;
  *sp = p;
  if (!*p) return nullptr;
  size_t n = strcspn(p, ":=,");
  *sp = p + n;
  return copyWord(token, p, n, sizeof token);
}

int getValPair(char **resReq, int *val1, int *val2) {
  *val1 = *val2 = INT32_MAX;
  char *token = getNextToken(resReq);
  if (!token || !*token) return 0;
  const char *first = token;
  const char *second = "";
  if (char *slash = strchr(token, '/')) {
    *slash = '\0';
    second = slash + 1;
  }
  const bool hasFirst = *first != '\0';
  const bool hasSecond = *second != '\0';
  if (!hasFirst && !hasSecond) return -1;
  if ((hasFirst && !isint_(first)) || (hasSecond && !isint_(second))) return -1;
  if (hasFirst) *val1 = atoi(first);
  if (hasSecond) *val2 = atoi(second);
  return 0;
}

// ---- quoted strings -------------------------------------------------------------------------

int addQStr(FILE *log_fp, const char *str) {
  try {
    std::string out = " \"";
    for (const char *p = str ? str : ""; *p; p++) {
      out += *p;
      if (*p == '"') out += '"';
    }
    out += '"';
    return fwrite(out.data(), 1, out.size(), log_fp) == out.size() ? 0 : -1;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

int stripQStr(const char *q, char *str) {
  const char *p = strchr(q, '"');
  if (!p) return -1;
  char *out = str;
  for (p++; *p; p++) {
    if (*p == '"') {
      if (p[1] != '"') {
        *out = '\0';
        return int(p - q + 1);
      }
      p++;
    }
    *out++ = *p;
  }
  *out = '\0';
  return -1;
}

// ---- numbers and strings -------------------------------------------------------------------

int isdigitstr_(const char *string) {
  if (!string) return 0;
  for (const char *p = string; *p; p++)
    if (*p < '0' || *p > '9') return 0;
  return 1;
}

int isint_(const char *word) {
  if (!word || !*word) return 0;
  KeepErrno keep;
  errno = 0;
  char *end;
  long long v = strtoll(word, &end, 10);
  if (end == word || *end != '\0' || errno == ERANGE) return 0;
  return v >= VN_INT_MIN && v <= VN_INT_MAX;
}

int islongint_(const char *word) {
  if (!word || !*word || !isdigitstr_(word)) return 0;
  KeepErrno keep;
  errno = 0;
  long long v = strtoll(word, nullptr, 10);
  return errno != ERANGE && v <= VN_INT_MAX;
}

int64_t atoi64_(const char *word) {
  if (!word || !*word) return 0;
  KeepErrno keep;
  errno = 0;
  char *end;
  long long v = strtoll(word, &end, 10);
  if (end == word || errno == ERANGE || v < VN_INT_MIN || v > VN_INT_MAX) return 0;
  return v;
}

// Hexadecimal forms, which strtod also reads, are not decimal numbers.
int isanumber_(const char *word) {
  if (!word || !*word || strpbrk(word, "xX")) return 0;
  constexpr double FLOAT_LIMIT = 3.4028234663852886e38;
  KeepErrno keep;
  errno = 0;
  char *end;
  double v = strtod(word, &end);
  if (end == word || *end != '\0') return 0;
  if (errno == ERANGE && std::fabs(v) == HUGE_VAL) return 0;
  return v > -FLOAT_LIMIT && v <= FLOAT_LIMIT;
}

char *putstr_(const char *s) {
  return strdup(s ? s : "");
}

void strToLower_(char *name) {
  if (!name) return;
  for (char *p = name; *p; p++) *p = char(tolower(static_cast<unsigned char>(*p)));
}

char *strReplaceReturnWith(char *s, char r) {
  if (!s) return s;
  for (char *p = s; *p; p++)
    if (*p == '\n' || *p == '\r') *p = r;
  return s;
}

char *strReplaceReturn(char *s) {
  return strReplaceReturnWith(s, '_');
}

int vnStrcat(char *trustedBuffer, int bufferLength, const char *strToAdd) {
  if (!strToAdd || !trustedBuffer || bufferLength <= 0) return -1;
  const size_t cap = size_t(bufferLength);
  size_t len = strnlen(trustedBuffer, cap);
  // A buffer with no terminator inside its length is cut to fit, never read beyond.
  if (len == cap) {
    trustedBuffer[cap - 1] = '\0';
    return -1;
  }
  while (*strToAdd && len + 1 < cap) trustedBuffer[len++] = *strToAdd++;
  trustedBuffer[len] = '\0';
  return *strToAdd ? -1 : 0;
}

void *myrealloc(void *ptr, size_t size) {
  return ptr ? realloc(ptr, size) : malloc(size);
}

// ---- command lines ---------------------------------------------------------------------------

char *getCmdPathName_(const char *cmdStr, int *cmdLen) {
  *cmdLen = 0;
  if (!cmdStr) return nullptr;
  const char *p = cmdStr;
  while (*p == ' ' || *p == '\t' || *p == '\n') p++;
  const char *end;
  if (*p == '\'' || *p == '"') {
    const char quote = *p++;
    end = strchr(p, quote);
    if (!end) end = p + strlen(p);
  } else {
    end = p + strcspn(p, "; &><|\t\n");
  }
  *cmdLen = int(end - p);
  return const_cast<char *>(p);
}

int replace1stCmd_(const char *oldCmdArgs, const char *newCmdArgs, char *outCmdArgs, int outLen) {
  int oldLen, newLen;
  const char *oldWord = getCmdPathName_(oldCmdArgs, &oldLen);
  const char *newWord = getCmdPathName_(newCmdArgs, &newLen);
  if (!oldWord || !newWord || outLen <= 0) return -1;
  const size_t total = strlen(oldCmdArgs) - size_t(oldLen) + size_t(newLen);
  if (total >= size_t(outLen)) return -1;
  const size_t head = size_t(oldWord - oldCmdArgs);
  char *out = outCmdArgs;
  memcpy(out, oldCmdArgs, head);
  out += head;
  memcpy(out, newWord, size_t(newLen));
  out += newLen;
  strcpy(out, oldWord + oldLen);
  return 0;
}

// A directory part too long for the buffer gives null: a cut one would name another
// directory.
char *getLowestDir_(const char *filePath) {
  static char dir[DIR_BUF];
  if (!filePath) return nullptr;
  const char *slash = strrchr(filePath, '/');
  const char *back = strrchr(filePath, '\\');
  const char *sep = !back || (slash && slash > back) ? slash : back;
  if (!sep || sep == filePath) return nullptr;
  size_t n = size_t(sep - filePath);
  if (n >= sizeof dir) return nullptr;
  return copyWord(dir, filePath, n, sizeof dir);
}

// ---- long options -------------------------------------------------------------------------------

namespace {
__attribute__((format(printf, 2, 3))) void getoptError(char **errMsg, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (errMsg && *errMsg)
    vsnprintf(*errMsg, VN_GETOPT_MSG_LEN, fmt, ap);
  else
    vfprintf(stderr, fmt, ap);
  va_end(ap);
}
} // namespace

// An option template longer than the 255-character copy is refused (":" with vnerrno 3 and
// no message) rather than cut, which would silently drop options. Every error consumes
// the word it is about, so a caller that goes on never meets it again.
char *my_getopt(int nargc, char **nargv, const char *ostr, char **errMsg) {
  static char tmpl[GETOPT_TEMPLATE_BUF];
  static char colon[] = ":";
  optarg = nullptr;
  if (optind >= nargc || !nargv[optind] || nargv[optind][0] != '-') return nullptr;
  const char *word = nargv[optind];
  if (word[1] == '-') {
    optind++;
    return nullptr;
  }
  const char *prog = nargv[0] ? nargv[0] : "";
  const char *optName = word[1] ? word + 1 : word;
  if (!ostr || strlen(ostr) >= sizeof tmpl) {
    optind++;
    vnerrno = VNE_BAD_ARGS;
    return colon;
  }
  strcpy(tmpl, ostr);
  for (char *name = tmpl; *name;) {
    char *sep = strpbrk(name, "|:");
    if (!sep) {
      optind++;
      return colon;
    }
    const bool takesArg = *sep == ':';
    *sep = '\0';
    const size_t nameLen = strlen(name);
    if (strcmp(optName, name) == 0) {
      if (takesArg) {
        if (optind + 1 >= nargc || !nargv[optind + 1]) {
          optind++;
          getoptError(errMsg, "%s: option requires an argument -- %s\n", prog, optName);
          return colon;
        }
        optarg = nargv[++optind];
      }
      optind++;
      return name;
    }
    if (strncmp(optName, name, nameLen) == 0) {
      optind++;
      if (!takesArg) {
        getoptError(errMsg, "%s: option cannot have an argument -- %s\n", prog, name);
        return colon;
      }
      optarg = const_cast<char *>(optName + nameLen);
      return name;
    }
    name = sep + 1;
  }
  optind++;
  getoptError(errMsg, "%s: illegal option -- %s\n", prog, optName);
  return colon;
}
