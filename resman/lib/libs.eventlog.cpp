// libs.eventlog.cpp: event log framing: the type table, the line buffer, the reading and
// writing of values, and the dispatch of one event line to its type's reader or writer.
#include "libs.events.h"

#include "lib.h"
#include "lib.numtext.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// Number of the version text on the last line whose header was accepted. vnGetEventRec sets it
// before the type's reader runs, so a reader can go by it. A line with a bad header leaves the
// earlier value, while an unknown type word still updates it.
int eventLineVersion_ = 0;

// ---- reading values ------------------------------------------------------------------------

namespace {

// One past a value, unless the value ended the line.
char *pastSeparator(char *end) {
  // Exactly one character is passed over, whatever it is, so after 5 in "5,x" reading goes on at
  // x. At the terminator the position stays put, and later reads see an empty string instead of
  // running past the buffer.
  return *end ? end + 1 : end;
}

} // namespace

// Tries plainLong_ first and falls back to strtol for what that declines. On failure neither the
// target nor the line position changes, so the caller can still tell where the bad value starts.
bool evGetInt_(char **line, int *n) {
  long v;
  const char *plain;
  if (plainLong_(*line, &v, &plain)) {
    *n = int(v);
    *line = pastSeparator(const_cast<char *>(plain));
    return true;
  }
  char *end;
  v = strtol(*line, &end, 10);
  // strtol leaves end at its starting point when it finds no digits, which is the one sign that
  // separates "no number" from a real 0.
  if (end == *line) return false;
  *n = int(v);
  *line = pastSeparator(end);
  return true;
}

// Reads in list order and stops at the first bad value. On "1 2 x" with three fields, the first
// two are already set and the position stands at x when false is returned.
bool evGetInts_(char **line, std::initializer_list<int *> fields) {
  for (int *f : fields)
    if (!evGetInt_(line, f)) return false;
  return true;
}

// Goes through evGetInt_, so the time is read as an int and a failed read leaves both the time and
// the position untouched.
bool evGetTime_(char **line, time_t *t) {
  int v;
  if (!evGetInt_(line, &v)) return false;
  *t = v;
  return true;
}

// Works like evGetInt_, with strtoll as the fallback. There a word such as 99999999999999999999 is
// held at the largest long long, and its digits are still consumed to the end.
bool evGetInt64_(char **line, int64_t *n) {
  long plain;
  const char *plainEnd;
  if (plainLong_(*line, &plain, &plainEnd)) {
    *n = int64_t(plain);
    *line = pastSeparator(const_cast<char *>(plainEnd));
    return true;
  }
  char *end;
  long long v = strtoll(*line, &end, 10);
  if (end == *line) return false;
  *n = int64_t(v);
  *line = pastSeparator(end);
  return true;
}

// The strtof fallback also takes exponents, hexadecimal forms, inf and nan. A word it cannot start
// on, such as "x", leaves the target and the position as they were.
bool evGetFloat_(char **line, float *f) {
  const char *plain;
  if (plainReal_(*line, f, &plain)) {
    *line = pastSeparator(const_cast<char *>(plain));
    return true;
  }
  char *end;
  float v = strtof(*line, &end);
  if (end == *line) return false;
  *f = v;
  *line = pastSeparator(end);
  return true;
}

// Measures the next text without moving the caller's position or allocating, so the length can be
// checked before memory is spent. Whatever stands before the opening quote is skipped. The result
// is the length after unquoting, or -1 when either quote is missing, and in that case end is not
// set.
long evPeekText_(const char *line, const char **end) {
  // The opening quote is next to the last value: a loop finds it sooner than strchr.
  const char *p = line;
  while (*p && *p != '"') p++;
  if (!*p) return -1;
  long len = 0;
  for (p++;; p++) {
    const char *q = strchr(p, '"');
    if (!q) return -1;
    len += q - p;
    // A quote followed by another is one literal quote; a quote followed by anything else closes
    // the text. For "a""b" the sum is 1 for a, 1 for the pair and 1 for b, giving 3.
    if (q[1] != '"') {
      *end = q + 1;
      return len;
    }
    len++;
    p = q + 1;
  }
}

namespace {

// Copies the value found by evPeekText_ (len characters, ending before end; doubled
// quotes made single) into out.
void unquoteInto(const char *line, long len, const char *end, char *out) {
  // The searches for quotes below have no null check because evPeekText_ has already found both
  // ends of this text. The destination needs room for len + 1 bytes.
  const char *p = line;
  while (*p != '"') p++;
  // A text without doubled quotes is the bytes between its quotes.
  if (p + len + 2 == end) {
    // For "abc" the length is 3 and the span from opening quote to end is 5, so the bytes are
    // copied in one go. For "a""b" the length is also 3, but the span is 6, which leads to the
    // loop below.
    memcpy(out, p + 1, size_t(len));
    out[len] = '\0';
    return;
  }
  p++;
  for (;;) {
    // Each pass copies the run up to the next quote. With "a""b" it copies a, writes one quote,
    // jumps past the pair, copies b and stops at the closing quote.
    const char *q = strchr(p, '"');
    memcpy(out, p, size_t(q - p));
    out += q - p;
    if (q[1] != '"') break;
    *out++ = '"';
    p = q + 2;
  }
  *out = '\0';
}

} // namespace

// Stores a heap copy that the caller owns and must free. A missing quote or a failed allocation
// leaves both the output pointer and the line position unchanged.
int evGetText_(char **line, char **out) {
  const char *end;
  long len = evPeekText_(*line, &end);
  if (len < 0) return VNSE_EVENT_FORMAT;
  char *s = static_cast<char *>(malloc(size_t(len) + 1));
  if (!s) return VNSE_NO_MEM;
  unquoteInto(*line, len, end, s);
  *out = s;
  *line = pastSeparator(const_cast<char *>(end));
  return 0;
}

// Makes a heap copy instead of pointing at a literal, so whoever frees the record can pass this
// field to free like one that was read.
int evEmptyText_(char **out) {
  *out = strdup("");
  return *out ? 0 : VNSE_NO_MEM;
}

// When the text is absent nothing is consumed from the line, so the next read starts at the same
// value. The field still gets an owned empty string.
int evTextIf_(char **line, bool present, char **out) {
  return present ? evGetText_(line, out) : evEmptyText_(out);
}

// Reads into a fixed field of maxLen bytes, terminator included. A text that is too long, or empty
// where nonNil demands one, is refused without touching the field, but the position still moves
// past it so that the next value can be read. Without a complete text the position stays.
int copyQStr(char **line, int maxLen, int nonNil, char *destStr) {
  const char *end;
  long len = evPeekText_(*line, &end);
  if (len < 0) return VNSE_EVENT_FORMAT;
  // The start is kept because the position moves on before the length check, while the copy below
  // still needs the beginning of the text.
  const char *start = *line;
  *line = pastSeparator(const_cast<char *>(end));
  // Using >= reserves the terminator's byte: with maxLen 4, "abc" is accepted and "abcd" is
  // refused.
  if (len >= maxLen || len >= EV_QSTR_SCRATCH || (len == 0 && nonNil)) return VNSE_EVENT_FORMAT;
  unquoteInto(start, len, end, destStr);
  return 0;
}

// Takes bare digits only: no sign and no leading blanks. Even when it returns false it stores 0
// and steps over one character, so "-1 3" gives false, 0 and a position at "1 3".
bool getInteger(char **line, int *n) {
  char *p = *line;
  // Digits beyond the range of an int stay at its largest value instead of wrapping to
  // a negative number that no digit list could carry.
  long long v = 0;
  // Clamping at each digit also keeps the arithmetic in range: the largest intermediate value is
  // INT_MAX * 10 + 9, far below the limit of long long.
  for (; *p >= '0' && *p <= '9'; p++) v = std::min(v * 10 + (*p - '0'), (long long)INT_MAX);
  *n = int(v);
  bool any = p != *line;
  *line = pastSeparator(p);
  return any;
}

// A listed value takes at least one character, so a count above the number of characters left
// cannot be true. A count of 2000000000 before a five-character tail is thus refused before an
// array of that size is requested. strnlen stops at count and need not walk a long line. Negative
// counts go first, since size_t would make them huge.
bool evCountFits_(const char *line, int count) {
  return count >= 0 && strnlen(line, size_t(count)) >= size_t(count);
}

// Frees the texts and then the array that holds them. The count must not exceed the entries of the
// array; entries still null from calloc do no harm.
void evFreeTexts_(char **texts, int count) {
  if (!texts) return;
  for (int i = 0; i < count; i++) free(texts[i]);
  free(texts);
}

// Reads count texts of at most maxLen characters each, the terminator not counted, unlike the
// limit in copyQStr. A count of zero or less succeeds with a null list. On failure the count is
// lowered to the texts really read, so evFreeTexts_ can be called with the same pair.
int evGetTextList_(char **line, int *count, char ***texts, long maxLen) {
  *texts = nullptr;
  if (*count <= 0) return 0;
  if (!evCountFits_(*line, *count)) {
    *count = 0;
    return VNSE_EVENT_FORMAT;
  }
  char **list = static_cast<char **>(calloc(size_t(*count), sizeof(char *)));
  if (!list) {
    *count = 0;
    return VNSE_NO_MEM;
  }
  *texts = list;
  // The list is handed to the caller before the first text is read. If the third of five fails,
  // the record already owns the array with two texts and a count of 2, and its free function
  // releases both.
  for (int i = 0; i < *count; i++) {
    const char *end;
    long len = evPeekText_(*line, &end);
    // The length is checked on the peeked value, so an overlong text costs no allocation.
    if (len < 0 || len > maxLen) {
      *count = i;
      return VNSE_EVENT_FORMAT;
    }
    if (int rc = evGetText_(line, &list[i])) {
      *count = i;
      return rc;
    }
  }
  return 0;
}

// ---- writing values ------------------------------------------------------------------------

void evOut_::fmt(const char *format, ...) {
  // The flag is sticky: after the first failed write the later ones are skipped, so a writer can
  // emit all its fields and check the result once at the end.
  if (!ok) return;
  va_list ap;
  va_start(ap, format);
  if (vfprintf(fp, format, ap) < 0) ok = false;
  va_end(ap);
}

// The blank comes before the value, not after it, so each value brings its own separator from the
// one before.
void evOut_::num(int v) {
  fmt(" %d", v);
}

void evOut_::num64(int64_t v) {
  fmt(" %ld", long(v));
}

// Writes a blank and the quoted text, with null written as an empty text. Inner quotes are
// doubled, as evPeekText_ expects, and carriage returns and newlines are dropped because an event
// must stay on one physical line.
void evOut_::text(const char *s) {
  if (!ok) return;
  if (fputs(" \"", fp) == EOF) {
    ok = false;
    return;
  }
  for (const char *p = s ? s : ""; *p;) {
    // Takes the longest run that needs no treatment. The run is empty when a quote or line end
    // comes first, and then the fwrite is skipped.
    size_t n = strcspn(p, "\"\r\n");
    if (n && fwrite(p, 1, n, fp) != n) {
      ok = false;
      return;
    }
    p += n;
    if (*p == '"' && fputs("\"\"", fp) == EOF) {
      ok = false;
      return;
    }
    // Steps over the character that ended the run: a quote was already written as a pair, and a
    // line end is left out. At the terminator the pointer must stay so that the loop ends.
    if (*p) p++;
  }
  if (fputc('"', fp) == EOF) ok = false;
}

void evOut_::texts(char *const *s, int count) {
  for (int i = 0; i < count; i++) text(s[i]);
}

// ---- the line buffer -----------------------------------------------------------------------

namespace {
// One buffer serves all reads and is kept between calls, so a returned line is valid only until
// the next readNextLogLine.
char *lineBuf = nullptr;
size_t lineCap = 0;
} // namespace

// Returns the next line without its newline, or null at the end of the stream and on failure;
// vnerrno is nonzero only when memory ran out. The optional counter rises for lines returned, not
// for the failing call.
char *readNextLogLine(FILE *log_fp, int *lineCount) {
  vnerrno = 0;
  if (!lineBuf) {
    lineBuf = static_cast<char *>(malloc(EV_LINE_BUF_INITIAL));
    if (!lineBuf) {
      vnerrno = VNE_NO_MEM;
      return nullptr;
    }
    lineCap = EV_LINE_BUF_INITIAL;
  }
  // getline keeps what it has read and doubles the buffer when a line does not fit.
  errno = 0;
  // getline may move the buffer when it grows, so it gets the addresses of both pointer and
  // capacity, and the two must be kept in step.
  ssize_t n = getline(&lineBuf, &lineCap, log_fp);
  if (n < 0) {
    // getline gives -1 for the end of the file as well as for errors. Since errno was cleared just
    // before, ENOMEM here belongs to this call.
    if (errno == ENOMEM) vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  // The search is bounded by the bytes read. A last line without a newline is simply left as it
  // is.
  if (char *nl = static_cast<char *>(memchr(lineBuf, '\n', size_t(n)))) *nl = '\0';
  if (lineCount) ++*lineCount;
  return lineBuf;
}

// ---- type words ----------------------------------------------------------------------------

int getEventTypeAndKind(char *typeStr, int *eventKind) {
  // Starts at 1 because row 0 is a placeholder whose word is null and must not reach strcmp.
  for (int t = 1; t <= EVENT_NTYPES; t++) {
    const eventType_ &w = eventTypes_[t];
    // The match is exact and depends on case. Several types have no alias, hence the null test
    // before the second comparison.
    if (strcmp(typeStr, w.word) == 0 || (w.alias && strcmp(typeStr, w.alias) == 0)) {
      *eventKind = w.kind;
      return t;
    }
  }
  *eventKind = 0;
  vnserrno = VNSE_UNKNOWN_EVENT;
  return -1;
}

// ---- dispatch ------------------------------------------------------------------------------

void readEventRecord(char *line, eventRec *log) {
  // The number is checked before it indexes the table. The reader's return value then becomes
  // vnserrno, so a good read also clears an earlier error.
  bool known = log->type >= 1 && log->type <= EVENT_NTYPES;
  vnserrno = known ? eventTypes_[log->type].read(line, log) : VNSE_UNKNOWN_EVENT;
}

namespace {

// The bytes of the union that a type's record takes: clearing only those keeps the cost
// of a small event small, while the submission records hold tens of kilobytes.
size_t recordSize(int type) {
  // Type 0, which a record has after a failed header, gives size 0 and thus nothing to clear.
  return type >= 1 && type <= EVENT_NTYPES ? eventTypes_[type].size : 0;
}

// A fixed text field of a record. Readers write such a field only as one text and its
// terminator, so the bytes past the terminator are still zero from the last clearing.
struct fixedText {
  size_t off, size;
};

// Offsets must rise from entry to entry, since clearRecord computes each gap as an unsigned
// difference that would wrap if two were swapped. A text field left out of the list is still
// cleared, only in full as part of a gap.
constexpr fixedText jobNewTexts[] = {
    {offsetof(jobNewLog, userName), VN_EV_NAME_LEN},
    {offsetof(jobNewLog, hostSpec), VN_EV_HOST_LEN},
    {offsetof(jobNewLog, queue), VN_EV_NAME_LEN},
    {offsetof(jobNewLog, fromHost), VN_EV_HOST_LEN},
    {offsetof(jobNewLog, cwd), VN_EV_PATH_LEN},
    {offsetof(jobNewLog, chkpntDir), VN_EV_PATH_LEN},
    {offsetof(jobNewLog, inFile), VN_EV_PATH_LEN},
    {offsetof(jobNewLog, outFile), VN_EV_PATH_LEN},
    {offsetof(jobNewLog, errFile), VN_EV_PATH_LEN},
    {offsetof(jobNewLog, inFileSpool), VN_EV_PATH_LEN},
    {offsetof(jobNewLog, commandSpool), VN_EV_PATH_LEN},
    {offsetof(jobNewLog, jobSpoolDir), VN_EV_PATH_LEN},
    {offsetof(jobNewLog, subHomeDir), VN_EV_PATH_LEN},
    {offsetof(jobNewLog, jobFile), VN_EV_PATH_LEN},
    {offsetof(jobNewLog, jobName), VN_EV_PATH_LEN},
    {offsetof(jobNewLog, command), VN_EV_PATH_LEN},
};

// The same order rule holds as for jobNewTexts.
constexpr fixedText jobFinishTexts[] = {
    {offsetof(jobFinishLog, userName), VN_EV_NAME_LEN},
    {offsetof(jobFinishLog, queue), VN_EV_NAME_LEN},
    {offsetof(jobFinishLog, fromHost), VN_EV_HOST_LEN},
    {offsetof(jobFinishLog, cwd), VN_EV_PATH_LEN},
    {offsetof(jobFinishLog, inFile), VN_EV_PATH_LEN},
    {offsetof(jobFinishLog, outFile), VN_EV_PATH_LEN},
    {offsetof(jobFinishLog, errFile), VN_EV_PATH_LEN},
    {offsetof(jobFinishLog, inFileSpool), VN_EV_PATH_LEN},
    {offsetof(jobFinishLog, commandSpool), VN_EV_PATH_LEN},
    {offsetof(jobFinishLog, jobFile), VN_EV_PATH_LEN},
    {offsetof(jobFinishLog, jobName), VN_EV_PATH_LEN},
    {offsetof(jobFinishLog, command), VN_EV_PATH_LEN},
};

// Zeroes a record whose fixed texts (in declaration order) only their text dirtied, in
// time proportional to what was read instead of to the size of the fields.
template <size_t N> void clearRecord(void *rec, size_t size, const fixedText (&texts)[N]) {
  char *base = static_cast<char *>(rec);
  size_t at = 0;
  for (const fixedText &t : texts) {
    // The gap up to the next fixed text holds numbers, pointers and counts, and is cleared
    // completely.
    memset(base + at, 0, t.off - at);
    // A field holding "abc" costs 4 bytes to clear, whatever its size. Bounding strnlen at size -
    // 1 keeps the extra byte for the terminator inside the field.
    memset(base + t.off, 0, strnlen(base + t.off, t.size - 1) + 1);
    at = t.off + t.size;
  }
  memset(base + at, 0, size - at);
}

} // namespace

void freeLogRec(eventRec *log) {
  if (!log) return;
  eventLog &e = log->eventLog;
  // The type's free function runs before the clearing because it needs the pointers and counts in
  // the record. Clearing afterwards leaves those pointers null.
  if (log->type >= 1 && log->type <= EVENT_NTYPES && eventTypes_[log->type].free)
    eventTypes_[log->type].free(log);
  if (log->type == EVENT_JOB_NEW || log->type == EVENT_JOB_MODIFY)
    clearRecord(&e.jobNewLog, sizeof e.jobNewLog, jobNewTexts);
  else if (log->type == EVENT_JOB_FINISH)
    clearRecord(&e.jobFinishLog, sizeof e.jobFinishLog, jobFinishTexts);
  else
    memset(&log->eventLog, 0, recordSize(log->type));
}

namespace {

// The record handed out by vnGetEventRec. It stays owned here, and its contents last until the
// next call.
eventRec *currentRec = nullptr;

// Reads the type word or the version: a text value that something follows on the line.
bool headerText(char **p, char *out, size_t maxChars) {
  const char *end;
  long len = evPeekText_(*p, &end);
  // The length is tested first because end is not set when it is negative. maxChars leaves out the
  // terminator, so the output buffer needs one byte more.
  if (len < 0 || *end == '\0' || size_t(len) > maxChars) return false;
  unquoteInto(*p, len, end, out);
  *p = pastSeparator(const_cast<char *>(end));
  return true;
}

} // namespace

// Reads one event and returns the shared record, or null with the reason in vnserrno. A bad line
// has been consumed by then, so the caller can go on with the next call; VNSE_EOF tells it to
// stop.
eventRec *vnGetEventRec(FILE *log_fp, int *LineNum) {
  // One record serves every call. freeLogRec clears the part of the union its type used,
  // and no other part is ever written, so the record is as zeroed as a fresh one.
  if (currentRec) {
    // Must come before the type is reset below, since the type decides what is freed and how much
    // is cleared.
    freeLogRec(currentRec);
  } else if (!(currentRec = static_cast<eventRec *>(calloc(1, sizeof(eventRec))))) {
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  }
  // With type 0 a header that fails leaves a record in which the next freeLogRec finds nothing to
  // release.
  currentRec->type = 0;
  currentRec->version[0] = '\0';
  currentRec->eventTime = 0;
  if (LineNum) ++*LineNum;
  char *line;
  int physical = 0;
  do {
    line = readNextLogLine(log_fp, &physical);
    if (!line) {
      vnserrno = vnerrno == VNE_NO_MEM ? VNSE_NO_MEM : VNSE_EOF;
      return nullptr;
    }
  } while (line[0] == '#');
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG2, "%s: line=%s", __func__, line);

  char typeWord[EV_TYPE_WORD_MAX + 1];
  char *p = line;
  int version = 0;
  int time32 = 0;
  // The order of the tests is the layout of the line: type word, version, time, each moving p to
  // the next. A version that atoi turns into 0, such as "abc", is refused like a literal 0.
  if (!headerText(&p, typeWord, EV_TYPE_WORD_MAX) ||
      !headerText(&p, currentRec->version, EV_VERSION_MAX) ||
      (version = atoi(currentRec->version)) == 0 || !evGetInt_(&p, &time32)) {
    vnserrno = VNSE_EVENT_FORMAT;
    return nullptr;
  }
  eventLineVersion_ = version;
  currentRec->eventTime = time32;
  int kind;
  int type = getEventTypeAndKind(typeWord, &kind);
  // getEventTypeAndKind has already set vnserrno, and the record's type is still 0.
  if (type < 0) return nullptr;
  // The type is stored before the fields are read, so whatever a reader allocated before failing
  // halfway is freed on the next call.
  currentRec->type = type;
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG2, "%s: log.type=%x", __func__, type);
  readEventRecord(p, currentRec);
  return vnserrno == 0 ? currentRec : nullptr;
}

int writeJobMsgAck(FILE *fp, jobMsgAckLog *) {
  evOut_ out{fp};
  out.end();
  return out.result();
}

// The number of records goes out for other readers of the line; the table pairs this type with
// readNothing, so reading it back leaves the field at 0.
int writeStreamEnd(FILE *fp, endStream *log) {
  evOut_ out{fp};
  out.fmt(" %d \n", log->numRecords);
  return out.result();
}

// ---- the type table ------------------------------------------------------------------------

namespace {

// A type's reader and writer take the union member that holds its record.
template <auto Member, auto Read> int readAs(char *line, eventRec *log) {
  // The member is a template argument, so each instance is an ordinary function with the table's
  // signature, and a reader paired with a member of the wrong type does not compile.
  return Read(line, &(log->eventLog.*Member));
}
template <auto Member, auto Write> int writeAs(FILE *fp, eventRec *log) {
  return Write(fp, &(log->eventLog.*Member));
}
template <auto Member, auto Free> void freeAs(eventRec *log) {
  Free(&(log->eventLog.*Member));
}
// Types whose line carries nothing that is kept.
int readNothing(char *, eventRec *) {
  // Succeeds whatever the rest of the line says and leaves the record zeroed.
  return 0;
}

} // namespace

// Declared with its size in libs.events.h: a missing or extra row fails the build.
constexpr eventType_ eventTypes_[] = {
    {0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr},
    {EVENT_JOB_NEW, "JNEW", "JOB_NEW", 1, readAs<&eventLog::jobNewLog, readJobNew>,
     writeAs<&eventLog::jobNewLog, writeJobNew>, sizeof(eventLog::jobNewLog),
     freeAs<&eventLog::jobNewLog, freeJobNew_>},
    {EVENT_JOB_START, "JSTART", "JOB_START", 1, readAs<&eventLog::jobStartLog, readJobStart>,
     writeAs<&eventLog::jobStartLog, writeJobStart>, sizeof(eventLog::jobStartLog),
     freeAs<&eventLog::jobStartLog, freeJobStart_>},
    {EVENT_JOB_STATUS, "JSTATUS", "JOB_STATUS", 1, readAs<&eventLog::jobStatusLog, readJobStatus>,
     writeAs<&eventLog::jobStatusLog, writeJobStatus>, sizeof(eventLog::jobStatusLog),
     [](eventRec *r) {
       freeTaskInfoList(&r->eventLog.jobStatusLog.taskInfos, &r->eventLog.jobStatusLog.numTaskInfo,
                        1);
     }},
    {EVENT_JOB_SWITCH, "JSWITCH", "JOB_SWITCH", 1, readAs<&eventLog::jobSwitchLog, readJobSwitch>,
     writeAs<&eventLog::jobSwitchLog, writeJobSwitch>, sizeof(eventLog::jobSwitchLog), nullptr},
    {EVENT_JOB_MOVE, "JMOVE", "JOB_MOVE", 1, readAs<&eventLog::jobMoveLog, readJobMove>,
     writeAs<&eventLog::jobMoveLog, writeJobMove>, sizeof(eventLog::jobMoveLog), nullptr},
    {EVENT_QUEUE_CTRL, "QCTRL", "QUEUE_CTRL", 0, readAs<&eventLog::queueCtrlLog, readQueueCtrl>,
     writeAs<&eventLog::queueCtrlLog, writeQueueCtrl>, sizeof(eventLog::queueCtrlLog), nullptr},
    {EVENT_HOST_CTRL, "HCTRL", "HOST_CTRL", 0, readAs<&eventLog::hostCtrlLog, readHostCtrl>,
     writeAs<&eventLog::hostCtrlLog, writeHostCtrl>, sizeof(eventLog::hostCtrlLog), nullptr},
    {EVENT_SCHED_DIE, "SCHED_DIE", "MBD_DIE", 0, readAs<&eventLog::schedExitLog, readSchedExit>,
     writeAs<&eventLog::schedExitLog, writeSchedExit>, sizeof(eventLog::schedExitLog), nullptr},
    {EVENT_SCHED_UNFULFILL, "UNFULFULL", nullptr, 0, readAs<&eventLog::unfulfillLog, readUnfulfill>,
     writeAs<&eventLog::unfulfillLog, writeUnfulfill>, sizeof(eventLog::unfulfillLog), nullptr},
    {EVENT_JOB_FINISH, "JFIN", "JOB_FINISH", 1,
     [](char *line, eventRec *r) {
       // This reader also needs the event time from the header, which readAs does not pass, so the
       // row has its own wrapper.
       return readJobFinish(line, &r->eventLog.jobFinishLog, r->eventTime);
     },
     writeAs<&eventLog::jobFinishLog, writeJobFinish>, sizeof(eventLog::jobFinishLog),
     freeAs<&eventLog::jobFinishLog, freeJobFinish_>},
    {EVENT_LOAD_INDEX, "LINDEX", "LOAD_INDEX", 0, readAs<&eventLog::loadIndexLog, readLoadIndex>,
     writeAs<&eventLog::loadIndexLog, writeLoadIndex>, sizeof(eventLog::loadIndexLog),
     [](eventRec *r) {
       evFreeTexts_(r->eventLog.loadIndexLog.name, r->eventLog.loadIndexLog.nIdx);
     }},
    {EVENT_CHKPNT, "CHKPNT", nullptr, 1, readAs<&eventLog::chkpntLog, readChkpnt>,
     writeAs<&eventLog::chkpntLog, writeChkpnt>, sizeof(eventLog::chkpntLog), nullptr},
    {EVENT_MIG, "MIG", nullptr, 1, readAs<&eventLog::migLog, readMig>,
     writeAs<&eventLog::migLog, writeMig>, sizeof(eventLog::migLog),
     [](eventRec *r) {
       evFreeTexts_(r->eventLog.migLog.askedHosts, r->eventLog.migLog.numAskedHosts);
     }},
    {EVENT_PRE_EXEC_START, "PREEXEC_START", "PRE_EXEC_START", 1,
     readAs<&eventLog::jobStartLog, readJobStart>, writeAs<&eventLog::jobStartLog, writeJobStart>,
     sizeof(eventLog::jobStartLog), freeAs<&eventLog::jobStartLog, freeJobStart_>},
    {EVENT_SCHED_START, "SCHED_START", "MBD_START", 0,
     readAs<&eventLog::schedStartLog, readSchedStart>,
     writeAs<&eventLog::schedStartLog, writeSchedStart>, sizeof(eventLog::schedStartLog), nullptr},
    {EVENT_JOB_MODIFY, "JMOD", "JOB_MODIFY", 1, readAs<&eventLog::jobNewLog, readJobNew>,
     writeAs<&eventLog::jobNewLog, writeJobNew>, sizeof(eventLog::jobNewLog),
     freeAs<&eventLog::jobNewLog, freeJobNew_>},
    {EVENT_JOB_SIGNAL, "JSIG", "JOB_SIGNAL", 1, readAs<&eventLog::signalLog, readJobSignal>,
     writeAs<&eventLog::signalLog, writeJobSignal>, sizeof(eventLog::signalLog),
     [](eventRec *r) { free(r->eventLog.signalLog.signalSymbol); }},
    {EVENT_JOB_EXECUTE, "JEXEC", "JOB_EXECUTE", 1, readAs<&eventLog::jobExecuteLog, readJobExecute>,
     writeAs<&eventLog::jobExecuteLog, writeJobExecute>, sizeof(eventLog::jobExecuteLog),
     [](eventRec *r) {
       jobExecuteLog &x = r->eventLog.jobExecuteLog;
       // Any of these may still be null if the reader stopped early, which free accepts.
       free(x.execHome);
       free(x.execCwd);
       free(x.execUsername);
     }},
    {EVENT_JOB_MSG, "JMSG", "JOB_MSG", 1, readAs<&eventLog::jobMsgLog, readJobMsg>,
     writeAs<&eventLog::jobMsgLog, writeJobMsg>, sizeof(eventLog::jobMsgLog),
     [](eventRec *r) { free(r->eventLog.jobMsgLog.msg); }},
    {EVENT_JOB_MSG_ACK, "JMSG_ACK", nullptr, 1, readNothing,
     writeAs<&eventLog::jobMsgAckLog, writeJobMsgAck>, sizeof(eventLog::jobMsgAckLog), nullptr},
    {EVENT_JOB_REQUEUE, "JREQUEUE", "JOB_REQUEUE", 1,
     readAs<&eventLog::jobRequeueLog, readJobRequeue>,
     writeAs<&eventLog::jobRequeueLog, writeJobRqueue>, sizeof(eventLog::jobRequeueLog), nullptr},
    {EVENT_JOB_SIGACT, "JSIGACT", "JOB_SIGACT", 1, readAs<&eventLog::sigactLog, readJobSigAct>,
     writeAs<&eventLog::sigactLog, writeJobSigAct>, sizeof(eventLog::sigactLog),
     [](eventRec *r) { free(r->eventLog.sigactLog.signalSymbol); }},
    {EVENT_JM_JOB_STATUS, "JM_JSTATUS", "JM_JOB_STATUS", 1,
     readAs<&eventLog::jmJobStatusLog, readJmJobStatus>,
     writeAs<&eventLog::jmJobStatusLog, writeJmJobStatus>, sizeof(eventLog::jmJobStatusLog),
     freeAs<&eventLog::jmJobStatusLog, freeJmJobStatus_>},
    {EVENT_JOB_START_ACCEPT, "JSTART_ACPT", "JOB_START_ACCEPT", 1,
     readAs<&eventLog::jobStartAcceptLog, readJobStartAccept>,
     writeAs<&eventLog::jobStartAcceptLog, writeJobStartAccept>,
     sizeof(eventLog::jobStartAcceptLog), nullptr},
    {EVENT_JOB_CLEAN, "JCLEAN", "JOB_CLEAN", 1, readAs<&eventLog::jobCleanLog, readJobClean>,
     writeAs<&eventLog::jobCleanLog, writeJobClean>, sizeof(eventLog::jobCleanLog), nullptr},
    {EVENT_JOB_FORCE, "JFORCE", "JOB_FORCE", 1, readAs<&eventLog::jobForceRequestLog, readJobForce>,
     writeAs<&eventLog::jobForceRequestLog, writeJobForce>, sizeof(eventLog::jobForceRequestLog),
     [](eventRec *r) {
       jobForceRequestLog &x = r->eventLog.jobForceRequestLog;
       evFreeTexts_(x.execHosts, x.numExecHosts);
     }},
    {EVENT_LOG_SWITCH, "LOGSWITCH", "LOG_SWITCH", 0, readAs<&eventLog::logSwitchLog, readLogSwitch>,
     writeAs<&eventLog::logSwitchLog, writeLogSwitch>, sizeof(eventLog::logSwitchLog), nullptr},
    {EVENT_JOB_MODIFY2, "JMOD2", "JOB_MODIFY2", 1, readAs<&eventLog::jobModLog, readJobMod>,
     writeAs<&eventLog::jobModLog, writeJobMod>, sizeof(eventLog::jobModLog),
     freeAs<&eventLog::jobModLog, freeJobMod_>},
    {EVENT_JOB_ATTR_SET, "JATTR_SET", "JOB_ATTR_SET", 1,
     readAs<&eventLog::jobAttrSetLog, readJobAttrSet>,
     writeAs<&eventLog::jobAttrSetLog, writeJobAttrSet>, sizeof(eventLog::jobAttrSetLog), nullptr},
    {EVENT_STREAM_END, "STREAM_END", nullptr, 0, readNothing,
     writeAs<&eventLog::eos, writeStreamEnd>, sizeof(eventLog::eos), nullptr},
    {EVENT_JGRP_ADD, "JGRP_NEW", "NEW_JGRP", 0, readAs<&eventLog::jgrpLog, readNewJgrp>,
     writeAs<&eventLog::jgrpLog, writeNewJgrp>, sizeof(eventLog::jgrpLog), nullptr},
    {EVENT_JGRP_DEL, "JGRP_DEL", "DEL_JGRP", 0, readAs<&eventLog::jgrpLog, readDelJgrp>,
     writeAs<&eventLog::jgrpLog, writeDelJgrp>, sizeof(eventLog::jgrpLog), nullptr},
    {EVENT_JGRP_MOD, "JGRP_MOD", "MOD_JGRP", 0, readAs<&eventLog::jgrpMod, readModJgrp>,
     writeAs<&eventLog::jgrpMod, writeModJgrp>, sizeof(eventLog::jgrpMod), nullptr},
    {EVENT_JOB_PREEMPTING, "JPREEMPTING", "JOB_PREEMPTING", 0,
     readAs<&eventLog::jobPreempting, readJobPreempting>,
     writeAs<&eventLog::jobPreempting, writeJobPreempting>, sizeof(eventLog::jobPreempting),
     [](eventRec *r) {
       evFreeTexts_(r->eventLog.jobPreempting.hosts, r->eventLog.jobPreempting.numHosts);
     }},
    {EVENT_JOB_PREEMPTED, "JPREEMPTED", "JOB_PREEMPTED", 0,
     readAs<&eventLog::jobPreempted, readJobPreempted>,
     writeAs<&eventLog::jobPreempted, writeJobPreempted>, sizeof(eventLog::jobPreempted), nullptr},
    {EVENT_ELJOB_NEW, "ELJOB_NEW", nullptr, 1, readAs<&eventLog::elJobNewLog, readElJobNew>,
     writeAs<&eventLog::elJobNewLog, writeElJobNew>, sizeof(eventLog::elJobNewLog),
     [](eventRec *r) {
       free(r->eventLog.elJobNewLog.minSlots);
       free(r->eventLog.elJobNewLog.maxSlots);
     }},
    {EVENT_ELJOB_SCHED, "ELJOB_SCHED", nullptr, 1, readAs<&eventLog::elJobSchedLog, readElJobSched>,
     writeAs<&eventLog::elJobSchedLog, writeElJobSched>, sizeof(eventLog::elJobSchedLog),
     freeAs<&eventLog::elJobSchedLog, freeElJobSched_>},
    {EVENT_JOB_EXPAND, "JOB_EXPAND", nullptr, 1, readAs<&eventLog::jobExpandLog, readJobExpand>,
     writeAs<&eventLog::jobExpandLog, writeJobExpand>, sizeof(eventLog::jobExpandLog),
     [](eventRec *r) { free(r->eventLog.jobExpandLog.resReq); }},
    {EVENT_JOB_REDUCE, "JOB_REDUCE", nullptr, 1, readAs<&eventLog::jobReduceLog, readJobReduce>,
     writeAs<&eventLog::jobReduceLog, writeJobReduce>, sizeof(eventLog::jobReduceLog),
     [](eventRec *r) {
       reduceReq *req = r->eventLog.jobReduceLog.req;
       // The sections hang off the request and are reached through it, so they go first; the
       // request itself may be null after an early failure.
       if (req) free(req->redSects);
       free(req);
     }},
};

namespace {
// Lookups index the table by type number, and getEventTypeAndKind returns the index as the type. A
// row out of place would send lines to another type's reader, so the order is checked at compile
// time, row 0 included.
constexpr bool rowsInTypeOrder() {
  for (int t = 0; t <= EVENT_NTYPES; t++)
    if (eventTypes_[t].type != t) return false;
  return true;
}
static_assert(rowsInTypeOrder(), "the row of each event type sits at its number");
} // namespace

// Appends one event line and returns 0, or -1 with the reason in vnserrno. The header comes from
// here and ends after the time; the type's writer adds the fields and the line end.
int vnPutEventRec(FILE *log_fp, eventRec *log) {
  if (!log || log->type < 1 || log->type > EVENT_NTYPES) {
    vnserrno = VNSE_UNKNOWN_EVENT;
    return -1;
  }
  // The version goes through the text form too: a stray quote or line end in it must
  // not break the line.
  char version[sizeof(log->version)];
  // Copying one byte less and ending the copy by hand bounds the text even when the version field
  // has no terminator.
  memcpy(version, log->version, sizeof(version) - 1);
  version[sizeof(version) - 1] = '\0';
  evOut_ out{log_fp};
  // The word is written first and without a leading blank, and it is the short form even if the
  // record was read under its alias.
  out.fmt("\"%s\"", eventTypes_[log->type].word);
  out.text(version);
  out.num(int(log->eventTime));
  // Checked before the writer runs, because writers such as writeStreamEnd start an evOut_ of
  // their own that knows nothing of a failure here.
  if (!out.ok) {
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  vnserrno = eventTypes_[log->type].write(log_fp, log);
  return vnserrno == 0 ? 0 : -1;
}
