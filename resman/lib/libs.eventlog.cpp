// libs.eventlog.cpp: event log framing: the type table, the line buffer, the reading and
// writing of values, and the dispatch of one event line to its type's reader or writer.
#include "libs.events.h"

#include "lib.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

const eventTypeWord_ eventTypeWords_[EVENT_NTYPES + 1] = {
    {nullptr, nullptr, 0},
    {"JNEW", "JOB_NEW", 1},
    {"JSTART", "JOB_START", 1},
    {"JSTATUS", "JOB_STATUS", 1},
    {"JSWITCH", "JOB_SWITCH", 1},
    {"JMOVE", "JOB_MOVE", 1},
    {"QCTRL", "QUEUE_CTRL", 0},
    {"HCTRL", "HOST_CTRL", 0},
    {"SCHED_DIE", "MBD_DIE", 0},
    {"UNFULFULL", nullptr, 0},
    {"JFIN", "JOB_FINISH", 1},
    {"LINDEX", "LOAD_INDEX", 0},
    {"CHKPNT", nullptr, 1},
    {"MIG", nullptr, 1},
    {"PREEXEC_START", "PRE_EXEC_START", 1},
    {"SCHED_START", "MBD_START", 0},
    {"JMOD", "JOB_MODIFY", 1},
    {"JSIG", "JOB_SIGNAL", 1},
    {"JEXEC", "JOB_EXECUTE", 1},
    {"JMSG", "JOB_MSG", 1},
    {"JMSG_ACK", nullptr, 1},
    {"JREQUEUE", "JOB_REQUEUE", 1},
    {"JSIGACT", "JOB_SIGACT", 1},
    {"JM_JSTATUS", "JM_JOB_STATUS", 1},
    {"JSTART_ACPT", "JOB_START_ACCEPT", 1},
    {"JCLEAN", "JOB_CLEAN", 1},
    {"JFORCE", "JOB_FORCE", 1},
    {"LOGSWITCH", "LOG_SWITCH", 0},
    {"JMOD2", "JOB_MODIFY2", 1},
    {"JATTR_SET", "JOB_ATTR_SET", 1},
    {"STREAM_END", nullptr, 0},
    {"JGRP_NEW", "NEW_JGRP", 0},
    {"JGRP_DEL", "DEL_JGRP", 0},
    {"JGRP_MOD", "MOD_JGRP", 0},
    {"JPREEMPTING", "JOB_PREEMPTING", 0},
    {"JPREEMPTED", "JOB_PREEMPTED", 0},
    {"ELJOB_NEW", nullptr, 1},
    {"ELJOB_SCHED", nullptr, 1},
    {"JOB_EXPAND", nullptr, 1},
    {"JOB_REDUCE", nullptr, 1},
};

int eventLineVersion_ = 0;

// ---- reading values ------------------------------------------------------------------------

namespace {

// One past a value, unless the value ended the line.
char *pastSeparator(char *end) {
  return *end ? end + 1 : end;
}

} // namespace

bool evGetInt_(char **line, int *n) {
  char *end;
  long v = strtol(*line, &end, 10);
  if (end == *line) return false;
  *n = int(v);
  *line = pastSeparator(end);
  return true;
}

bool evGetInts_(char **line, std::initializer_list<int *> fields) {
  for (int *f : fields)
    if (!evGetInt_(line, f)) return false;
  return true;
}

bool evGetTime_(char **line, time_t *t) {
  int v;
  if (!evGetInt_(line, &v)) return false;
  *t = v;
  return true;
}

bool evGetInt64_(char **line, int64_t *n) {
  char *end;
  long long v = strtoll(*line, &end, 10);
  if (end == *line) return false;
  *n = int64_t(v);
  *line = pastSeparator(end);
  return true;
}

bool evGetFloat_(char **line, float *f) {
  char *end;
  float v = strtof(*line, &end);
  if (end == *line) return false;
  *f = v;
  *line = pastSeparator(end);
  return true;
}

long evPeekText_(const char *line, const char **end) {
  const char *p = strchr(line, '"');
  if (!p) return -1;
  long len = 0;
  for (p++;; p++) {
    const char *q = strchr(p, '"');
    if (!q) return -1;
    len += q - p;
    if (q[1] != '"') {
      *end = q + 1;
      return len;
    }
    len++;
    p = q + 1;
  }
}

namespace {

// Copies the value found by evPeekText_ (doubled quotes made single) into out.
void unquoteInto(const char *line, char *out) {
  const char *p = strchr(line, '"') + 1;
  for (;;) {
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

int evGetText_(char **line, char **out) {
  const char *end;
  long len = evPeekText_(*line, &end);
  if (len < 0) return VNSE_EVENT_FORMAT;
  char *s = static_cast<char *>(malloc(size_t(len) + 1));
  if (!s) return VNSE_NO_MEM;
  unquoteInto(*line, s);
  *out = s;
  *line = pastSeparator(const_cast<char *>(end));
  return 0;
}

int evEmptyText_(char **out) {
  *out = strdup("");
  return *out ? 0 : VNSE_NO_MEM;
}

int evTextIf_(char **line, bool present, char **out) {
  return present ? evGetText_(line, out) : evEmptyText_(out);
}

int copyQStr(char **line, int maxLen, int nonNil, char *destStr) {
  const char *end;
  long len = evPeekText_(*line, &end);
  if (len < 0) return VNSE_EVENT_FORMAT;
  const char *start = *line;
  *line = pastSeparator(const_cast<char *>(end));
  if (len >= maxLen || len >= EV_QSTR_SCRATCH || (len == 0 && nonNil)) return VNSE_EVENT_FORMAT;
  unquoteInto(start, destStr);
  return 0;
}

bool getInteger(char **line, int *n) {
  char *p = *line;
  // Digits beyond the range of an int stay at its largest value instead of wrapping to
  // a negative number that no digit list could carry.
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; p++) v = std::min(v * 10 + (*p - '0'), (long long)INT_MAX);
  *n = int(v);
  bool any = p != *line;
  *line = pastSeparator(p);
  return any;
}

bool evCountFits_(const char *line, int count) {
  return count >= 0 && strnlen(line, size_t(count)) >= size_t(count);
}

void evFreeTexts_(char **texts, int count) {
  if (!texts) return;
  for (int i = 0; i < count; i++) free(texts[i]);
  free(texts);
}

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
  for (int i = 0; i < *count; i++) {
    const char *end;
    long len = evPeekText_(*line, &end);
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
  if (!ok) return;
  va_list ap;
  va_start(ap, format);
  if (vfprintf(fp, format, ap) < 0) ok = false;
  va_end(ap);
}

void evOut_::num(int v) {
  fmt(" %d", v);
}

void evOut_::num64(int64_t v) {
  fmt(" %ld", long(v));
}

void evOut_::text(const char *s) {
  if (!ok) return;
  if (fputs(" \"", fp) == EOF) {
    ok = false;
    return;
  }
  for (const char *p = s ? s : ""; *p;) {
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
    if (*p) p++;
  }
  if (fputc('"', fp) == EOF) ok = false;
}

void evOut_::texts(char *const *s, int count) {
  for (int i = 0; i < count; i++) text(s[i]);
}

// ---- the line buffer -----------------------------------------------------------------------

namespace {
char *lineBuf = nullptr;
size_t lineCap = 0;
} // namespace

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
  ssize_t n = getline(&lineBuf, &lineCap, log_fp);
  if (n < 0) {
    if (errno == ENOMEM) vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  if (char *nl = static_cast<char *>(memchr(lineBuf, '\n', size_t(n)))) *nl = '\0';
  if (lineCount) ++*lineCount;
  return lineBuf;
}

// ---- the type table ------------------------------------------------------------------------

int getEventTypeAndKind(char *typeStr, int *eventKind) {
  for (int t = 1; t <= EVENT_NTYPES; t++) {
    const eventTypeWord_ &w = eventTypeWords_[t];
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
  eventLog &e = log->eventLog;
  int rc = VNSE_UNKNOWN_EVENT;
  switch (log->type) {
  case EVENT_JOB_NEW:
  case EVENT_JOB_MODIFY:
    rc = readJobNew(line, &e.jobNewLog);
    break;
  case EVENT_JOB_START:
  case EVENT_PRE_EXEC_START:
    rc = readJobStart(line, &e.jobStartLog);
    break;
  case EVENT_JOB_STATUS:
    rc = readJobStatus(line, &e.jobStatusLog);
    break;
  case EVENT_JOB_SWITCH:
    rc = readJobSwitch(line, &e.jobSwitchLog);
    break;
  case EVENT_JOB_MOVE:
    rc = readJobMove(line, &e.jobMoveLog);
    break;
  case EVENT_QUEUE_CTRL:
    rc = readQueueCtrl(line, &e.queueCtrlLog);
    break;
  case EVENT_HOST_CTRL:
    rc = readHostCtrl(line, &e.hostCtrlLog);
    break;
  case EVENT_SCHED_DIE:
    rc = readSchedExit(line, &e.schedExitLog);
    break;
  case EVENT_SCHED_UNFULFILL:
    rc = readUnfulfill(line, &e.unfulfillLog);
    break;
  case EVENT_JOB_FINISH:
    rc = readJobFinish(line, &e.jobFinishLog, log->eventTime);
    break;
  case EVENT_LOAD_INDEX:
    rc = readLoadIndex(line, &e.loadIndexLog);
    break;
  case EVENT_CHKPNT:
    rc = readChkpnt(line, &e.chkpntLog);
    break;
  case EVENT_MIG:
    rc = readMig(line, &e.migLog);
    break;
  case EVENT_SCHED_START:
    rc = readSchedStart(line, &e.schedStartLog);
    break;
  case EVENT_JOB_SIGNAL:
    rc = readJobSignal(line, &e.signalLog);
    break;
  case EVENT_JOB_EXECUTE:
    rc = readJobExecute(line, &e.jobExecuteLog);
    break;
  case EVENT_JOB_MSG:
    rc = readJobMsg(line, &e.jobMsgLog);
    break;
  case EVENT_JOB_MSG_ACK:
  case EVENT_STREAM_END:
    rc = 0;
    break;
  case EVENT_JOB_REQUEUE:
    rc = readJobRequeue(line, &e.jobRequeueLog);
    break;
  case EVENT_JOB_SIGACT:
    rc = readJobSigAct(line, &e.sigactLog);
    break;
  case EVENT_JM_JOB_STATUS:
    rc = readJmJobStatus(line, &e.jmJobStatusLog);
    break;
  case EVENT_JOB_START_ACCEPT:
    rc = readJobStartAccept(line, &e.jobStartAcceptLog);
    break;
  case EVENT_JOB_CLEAN:
    rc = readJobClean(line, &e.jobCleanLog);
    break;
  case EVENT_JOB_FORCE:
    rc = readJobForce(line, &e.jobForceRequestLog);
    break;
  case EVENT_LOG_SWITCH:
    rc = readLogSwitch(line, &e.logSwitchLog);
    break;
  case EVENT_JOB_MODIFY2:
    rc = readJobMod(line, &e.jobModLog);
    break;
  case EVENT_JOB_ATTR_SET:
    rc = readJobAttrSet(line, &e.jobAttrSetLog);
    break;
  case EVENT_JGRP_ADD:
    rc = readNewJgrp(line, &e.jgrpLog);
    break;
  case EVENT_JGRP_DEL:
    rc = readDelJgrp(line, &e.jgrpLog);
    break;
  case EVENT_JGRP_MOD:
    rc = readModJgrp(line, &e.jgrpMod);
    break;
  case EVENT_JOB_PREEMPTING:
    rc = readJobPreempting(line, &e.jobPreempting);
    break;
  case EVENT_JOB_PREEMPTED:
    rc = readJobPreempted(line, &e.jobPreempted);
    break;
  case EVENT_ELJOB_NEW:
    rc = readElJobNew(line, &e.elJobNewLog);
    break;
  case EVENT_ELJOB_SCHED:
    rc = readElJobSched(line, &e.elJobSchedLog);
    break;
  case EVENT_JOB_EXPAND:
    rc = readJobExpand(line, &e.jobExpandLog);
    break;
  case EVENT_JOB_REDUCE:
    rc = readJobReduce(line, &e.jobReduceLog);
    break;
  default:
    break;
  }
  vnserrno = rc;
}

namespace {

// The bytes of the union that a type's record takes: clearing only those keeps the cost
// of a small event small, while the submission records hold tens of kilobytes.
size_t recordSize(int type) {
  const eventLog *e = nullptr;
  switch (type) {
  case EVENT_JOB_NEW:
  case EVENT_JOB_MODIFY:
    return sizeof e->jobNewLog;
  case EVENT_JOB_START:
  case EVENT_PRE_EXEC_START:
    return sizeof e->jobStartLog;
  case EVENT_JOB_STATUS:
    return sizeof e->jobStatusLog;
  case EVENT_JOB_SWITCH:
    return sizeof e->jobSwitchLog;
  case EVENT_JOB_MOVE:
    return sizeof e->jobMoveLog;
  case EVENT_QUEUE_CTRL:
    return sizeof e->queueCtrlLog;
  case EVENT_HOST_CTRL:
    return sizeof e->hostCtrlLog;
  case EVENT_SCHED_DIE:
    return sizeof e->schedExitLog;
  case EVENT_SCHED_UNFULFILL:
    return sizeof e->unfulfillLog;
  case EVENT_JOB_FINISH:
    return sizeof e->jobFinishLog;
  case EVENT_LOAD_INDEX:
    return sizeof e->loadIndexLog;
  case EVENT_CHKPNT:
    return sizeof e->chkpntLog;
  case EVENT_MIG:
    return sizeof e->migLog;
  case EVENT_SCHED_START:
    return sizeof e->schedStartLog;
  case EVENT_JOB_SIGNAL:
    return sizeof e->signalLog;
  case EVENT_JOB_EXECUTE:
    return sizeof e->jobExecuteLog;
  case EVENT_JOB_MSG:
    return sizeof e->jobMsgLog;
  case EVENT_JOB_MSG_ACK:
    return sizeof e->jobMsgAckLog;
  case EVENT_JOB_REQUEUE:
    return sizeof e->jobRequeueLog;
  case EVENT_JOB_SIGACT:
    return sizeof e->sigactLog;
  case EVENT_JM_JOB_STATUS:
    return sizeof e->jmJobStatusLog;
  case EVENT_JOB_START_ACCEPT:
    return sizeof e->jobStartAcceptLog;
  case EVENT_JOB_CLEAN:
    return sizeof e->jobCleanLog;
  case EVENT_JOB_FORCE:
    return sizeof e->jobForceRequestLog;
  case EVENT_LOG_SWITCH:
    return sizeof e->logSwitchLog;
  case EVENT_JOB_MODIFY2:
    return sizeof e->jobModLog;
  case EVENT_JOB_ATTR_SET:
    return sizeof e->jobAttrSetLog;
  case EVENT_STREAM_END:
    return sizeof e->eos;
  case EVENT_JGRP_ADD:
  case EVENT_JGRP_DEL:
    return sizeof e->jgrpLog;
  case EVENT_JGRP_MOD:
    return sizeof e->jgrpMod;
  case EVENT_JOB_PREEMPTING:
    return sizeof e->jobPreempting;
  case EVENT_JOB_PREEMPTED:
    return sizeof e->jobPreempted;
  case EVENT_ELJOB_NEW:
    return sizeof e->elJobNewLog;
  case EVENT_ELJOB_SCHED:
    return sizeof e->elJobSchedLog;
  case EVENT_JOB_EXPAND:
    return sizeof e->jobExpandLog;
  case EVENT_JOB_REDUCE:
    return sizeof e->jobReduceLog;
  default:
    return 0;
  }
}

// A fixed text field of a record. Readers write such a field only as one text and its
// terminator, so the bytes past the terminator are still zero from the last clearing.
struct fixedText {
  size_t off, size;
};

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
    memset(base + at, 0, t.off - at);
    memset(base + t.off, 0, strnlen(base + t.off, t.size - 1) + 1);
    at = t.off + t.size;
  }
  memset(base + at, 0, size - at);
}

} // namespace

void freeLogRec(eventRec *log) {
  if (!log) return;
  eventLog &e = log->eventLog;
  switch (log->type) {
  case EVENT_JOB_NEW:
  case EVENT_JOB_MODIFY:
    freeJobNew_(&e.jobNewLog);
    break;
  case EVENT_JOB_MODIFY2:
    freeJobMod_(&e.jobModLog);
    break;
  case EVENT_JOB_START:
  case EVENT_PRE_EXEC_START:
    freeJobStart_(&e.jobStartLog);
    break;
  case EVENT_ELJOB_SCHED:
    freeElJobSched_(&e.elJobSchedLog);
    break;
  case EVENT_ELJOB_NEW:
    free(e.elJobNewLog.minSlots);
    free(e.elJobNewLog.maxSlots);
    break;
  case EVENT_JOB_EXECUTE:
    free(e.jobExecuteLog.execHome);
    free(e.jobExecuteLog.execCwd);
    free(e.jobExecuteLog.execUsername);
    break;
  case EVENT_JOB_EXPAND:
    free(e.jobExpandLog.resReq);
    break;
  case EVENT_JOB_REDUCE:
    if (e.jobReduceLog.req) free(e.jobReduceLog.req->redSects);
    free(e.jobReduceLog.req);
    break;
  case EVENT_JOB_STATUS:
    freeTaskInfoList(&e.jobStatusLog.taskInfos, &e.jobStatusLog.numTaskInfo, 1);
    break;
  case EVENT_JM_JOB_STATUS:
    freeJmJobStatus_(&e.jmJobStatusLog);
    break;
  case EVENT_JOB_FINISH:
    freeJobFinish_(&e.jobFinishLog);
    break;
  case EVENT_LOAD_INDEX:
    evFreeTexts_(e.loadIndexLog.name, e.loadIndexLog.nIdx);
    break;
  case EVENT_MIG:
    evFreeTexts_(e.migLog.askedHosts, e.migLog.numAskedHosts);
    break;
  case EVENT_JOB_SIGNAL:
    free(e.signalLog.signalSymbol);
    break;
  case EVENT_JOB_SIGACT:
    free(e.sigactLog.signalSymbol);
    break;
  case EVENT_JOB_MSG:
    free(e.jobMsgLog.msg);
    break;
  case EVENT_JOB_FORCE:
    evFreeTexts_(e.jobForceRequestLog.execHosts, e.jobForceRequestLog.numExecHosts);
    break;
  case EVENT_JOB_PREEMPTING:
    evFreeTexts_(e.jobPreempting.hosts, e.jobPreempting.numHosts);
    break;
  default:
    break;
  }
  if (log->type == EVENT_JOB_NEW || log->type == EVENT_JOB_MODIFY)
    clearRecord(&e.jobNewLog, sizeof e.jobNewLog, jobNewTexts);
  else if (log->type == EVENT_JOB_FINISH)
    clearRecord(&e.jobFinishLog, sizeof e.jobFinishLog, jobFinishTexts);
  else
    memset(&log->eventLog, 0, recordSize(log->type));
}

namespace {

eventRec *currentRec = nullptr;

// Reads the type word or the version: a text value that something follows on the line.
bool headerText(char **p, char *out, size_t maxChars) {
  const char *end;
  long len = evPeekText_(*p, &end);
  if (len < 0 || *end == '\0' || size_t(len) > maxChars) return false;
  unquoteInto(*p, out);
  *p = pastSeparator(const_cast<char *>(end));
  return true;
}

} // namespace

eventRec *vnGetEventRec(FILE *log_fp, int *LineNum) {
  // One record serves every call. freeLogRec clears the part of the union its type used,
  // and no other part is ever written, so the record is as zeroed as a fresh one.
  if (currentRec) {
    freeLogRec(currentRec);
  } else if (!(currentRec = static_cast<eventRec *>(calloc(1, sizeof(eventRec))))) {
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  }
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
  if (type < 0) return nullptr;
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

int writeStreamEnd(FILE *fp, endStream *log) {
  evOut_ out{fp};
  out.fmt(" %d \n", log->numRecords);
  return out.result();
}

namespace {

int writeFields(FILE *fp, eventRec *log) {
  eventLog &e = log->eventLog;
  switch (log->type) {
  case EVENT_JOB_NEW:
  case EVENT_JOB_MODIFY:
    return writeJobNew(fp, &e.jobNewLog);
  case EVENT_JOB_START:
  case EVENT_PRE_EXEC_START:
    return writeJobStart(fp, &e.jobStartLog);
  case EVENT_JOB_STATUS:
    return writeJobStatus(fp, &e.jobStatusLog);
  case EVENT_JOB_SWITCH:
    return writeJobSwitch(fp, &e.jobSwitchLog);
  case EVENT_JOB_MOVE:
    return writeJobMove(fp, &e.jobMoveLog);
  case EVENT_QUEUE_CTRL:
    return writeQueueCtrl(fp, &e.queueCtrlLog);
  case EVENT_HOST_CTRL:
    return writeHostCtrl(fp, &e.hostCtrlLog);
  case EVENT_SCHED_DIE:
    return writeSchedExit(fp, &e.schedExitLog);
  case EVENT_SCHED_UNFULFILL:
    return writeUnfulfill(fp, &e.unfulfillLog);
  case EVENT_JOB_FINISH:
    return writeJobFinish(fp, &e.jobFinishLog);
  case EVENT_LOAD_INDEX:
    return writeLoadIndex(fp, &e.loadIndexLog);
  case EVENT_CHKPNT:
    return writeChkpnt(fp, &e.chkpntLog);
  case EVENT_MIG:
    return writeMig(fp, &e.migLog);
  case EVENT_SCHED_START:
    return writeSchedStart(fp, &e.schedStartLog);
  case EVENT_JOB_SIGNAL:
    return writeJobSignal(fp, &e.signalLog);
  case EVENT_JOB_EXECUTE:
    return writeJobExecute(fp, &e.jobExecuteLog);
  case EVENT_JOB_MSG:
    return writeJobMsg(fp, &e.jobMsgLog);
  case EVENT_JOB_MSG_ACK:
    return writeJobMsgAck(fp, &e.jobMsgAckLog);
  case EVENT_JOB_REQUEUE:
    return writeJobRqueue(fp, &e.jobRequeueLog);
  case EVENT_JOB_SIGACT:
    return writeJobSigAct(fp, &e.sigactLog);
  case EVENT_JM_JOB_STATUS:
    return writeJmJobStatus(fp, &e.jmJobStatusLog);
  case EVENT_JOB_START_ACCEPT:
    return writeJobStartAccept(fp, &e.jobStartAcceptLog);
  case EVENT_JOB_CLEAN:
    return writeJobClean(fp, &e.jobCleanLog);
  case EVENT_JOB_FORCE:
    return writeJobForce(fp, &e.jobForceRequestLog);
  case EVENT_LOG_SWITCH:
    return writeLogSwitch(fp, &e.logSwitchLog);
  case EVENT_JOB_MODIFY2:
    return writeJobMod(fp, &e.jobModLog);
  case EVENT_JOB_ATTR_SET:
    return writeJobAttrSet(fp, &e.jobAttrSetLog);
  case EVENT_STREAM_END:
    return writeStreamEnd(fp, &e.eos);
  case EVENT_JGRP_ADD:
    return writeNewJgrp(fp, &e.jgrpLog);
  case EVENT_JGRP_DEL:
    return writeDelJgrp(fp, &e.jgrpLog);
  case EVENT_JGRP_MOD:
    return writeModJgrp(fp, &e.jgrpMod);
  case EVENT_JOB_PREEMPTING:
    return writeJobPreempting(fp, &e.jobPreempting);
  case EVENT_JOB_PREEMPTED:
    return writeJobPreempted(fp, &e.jobPreempted);
  case EVENT_ELJOB_NEW:
    return writeElJobNew(fp, &e.elJobNewLog);
  case EVENT_ELJOB_SCHED:
    return writeElJobSched(fp, &e.elJobSchedLog);
  case EVENT_JOB_EXPAND:
    return writeJobExpand(fp, &e.jobExpandLog);
  case EVENT_JOB_REDUCE:
    return writeJobReduce(fp, &e.jobReduceLog);
  default:
    return VNSE_UNKNOWN_EVENT;
  }
}

} // namespace

int vnPutEventRec(FILE *log_fp, eventRec *log) {
  if (!log || log->type < 1 || log->type > EVENT_NTYPES) {
    vnserrno = VNSE_UNKNOWN_EVENT;
    return -1;
  }
  // The version goes through the text form too: a stray quote or line end in it must
  // not break the line.
  char version[sizeof(log->version)];
  memcpy(version, log->version, sizeof(version) - 1);
  version[sizeof(version) - 1] = '\0';
  evOut_ out{log_fp};
  out.fmt("\"%s\"", eventTypeWords_[log->type].word);
  out.text(version);
  out.num(int(log->eventTime));
  if (!out.ok) {
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  vnserrno = writeFields(log_fp, log);
  return vnserrno == 0 ? 0 : -1;
}
