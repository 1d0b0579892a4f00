// lib.taskacct.cpp: the text forms of a parallel task's entry and of a remote task's
// accounting record, with their writers and readers.
#include "libs.events.h"

#include "lib.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The order here is the order of the quoted texts in an entry. Writer, reader, copy and release
// all walk this table, so adding or moving a member changes the text format on both sides at once.
char *taskInfo::*const taskTexts[] = {&taskInfo::tUUID, &taskInfo::command,
                                      &taskInfo::componentName, &taskInfo::execHost,
                                      &taskInfo::statusReason};
// The texts after the numbers of an accounting line, in line order. The username is handled apart
// because it stands before the numbers.
char *vnAcctRec::*const acctTexts[] = {&vnAcctRec::fromHost, &vnAcctRec::execHost, &vnAcctRec::cwd,
                                       &vnAcctRec::cmdln};

// Writes the usage text; false when the stream failed.
bool putUsage(evOut_ &out, const vnRusage &ru) {
  // A failure is sticky: once out.ok is false nothing more is written here, and the caller tests
  // it once at the end.
  if (out.ok && vnRu2Str(out.fp, &ru) < 0) out.ok = false;
  return out.ok;
}

// Reads the usage text, which must hold all its values, and moves past it.
bool getUsage(char **pos, vnRusage *ru) {
  int used = 0;
  // A short count rejects the text before *pos moves, so the caller's position still points at the
  // usage values.
  if (str2vnRu(*pos, ru, &used) != int(VN_RUSAGE_NFIELDS)) return false;
  *pos += used;
  return true;
}

// Clearing each pointer lets a partly filled entry be released, and released again later, without
// freeing a text twice.
void freeTaskTexts(taskInfo *t) {
  for (auto f : taskTexts) {
    free(t->*f);
    t->*f = nullptr;
  }
}

// The single entry that _gettaskinfo fills and returns. Callers don't own it and the next read
// overwrites it; evCopyTask_ makes one that lasts.
taskInfo taskRead{};

} // namespace

void evPutTask_(evOut_ &out, const taskInfo *task) {
  // These seven numbers must keep the order in which _gettaskinfo reads them. The times travel as
  // int.
  for (int v : {task->pid, task->tid, task->status, task->exitStatus, task->exitCode,
                int(task->startTime), int(task->endTime)})
    out.num(v);
  for (auto f : taskTexts) out.text(task->*f);
  putUsage(out, task->vnRusage);
}

// With lineFlag 0 the entry gets an extra leading blank and no line end, so that several can stand
// on one line; otherwise it is a line of its own.
int vnWriteTaskInfo(FILE *fp, taskInfo *task, int lineFlag) {
  evOut_ out{fp};
  if (!lineFlag) out.fmt(" ");
  evPutTask_(out, task);
  if (lineFlag) out.end();
  if (!out.ok) {
    vnerrno = VNE_FILE;
    return -1;
  }
  return 0;
}

// *pos advances past the entry only on success, so repeated calls step through the entries of one
// line.
taskInfo *_gettaskinfo(char **pos, int hint) {
  (void)hint; // texts are sized by what the line holds, not by the hint
  // The texts must go before the memset, which would otherwise lose their pointers.
  freeTaskTexts(&taskRead);
  memset(&taskRead, 0, sizeof(taskRead));
  char *p = *pos;
  int start = 0, end = 0;
  if (!evGetInts_(&p, {&taskRead.pid, &taskRead.tid, &taskRead.status, &taskRead.exitStatus,
                       &taskRead.exitCode, &start, &end})) {
    vnerrno = VNE_ACCT_FORMAT;
    return nullptr;
  }
  taskRead.startTime = start;
  taskRead.endTime = end;
  for (auto f : taskTexts) {
    if (int rc = evGetText_(&p, &(taskRead.*f))) {
      vnerrno = rc == VNSE_NO_MEM ? VNE_NO_MEM : VNE_ACCT_FORMAT;
      return nullptr;
    }
  }
  if (!getUsage(&p, &taskRead.vnRusage)) {
    vnerrno = VNE_ACCT_FORMAT;
    return nullptr;
  }
  *pos = p;
  return &taskRead;
}

taskInfo *vnReadTaskInfo(FILE *fp) {
  char *line = getNextLine_(fp, 0);
  if (!line) {
    // Except for lack of memory, a missing line is reported as end of file.
    if (vnerrno != VNE_NO_MEM) vnerrno = VNE_EOF;
    return nullptr;
  }
  return _gettaskinfo(&line, int(strlen(line)));
}

// The caller owns the copy and its texts.
taskInfo *evCopyTask_(const taskInfo *src) {
  taskInfo *t = static_cast<taskInfo *>(calloc(1, sizeof(taskInfo)));
  if (!t) return nullptr;
  t->jobId = src->jobId;
  t->tSeqNo = src->tSeqNo;
  t->pid = src->pid;
  t->tid = src->tid;
  t->status = src->status;
  t->exitStatus = src->exitStatus;
  t->exitCode = src->exitCode;
  t->vnRusage = src->vnRusage;
  t->startTime = src->startTime;
  t->endTime = src->endTime;
  t->lastUpdateTime = src->lastUpdateTime;
  // Entries read from a line carry no usage arrays; only the scalars travel.
  t->taskRusage.mem = src->taskRusage.mem;
  t->taskRusage.swap = src->taskRusage.swap;
  t->taskRusage.utime = src->taskRusage.utime;
  t->taskRusage.stime = src->taskRusage.stime;
  t->taskRusage.nthreads = src->taskRusage.nthreads;
  t->taskRusage.io = src->taskRusage.io;
  t->taskRusage.gmem = src->taskRusage.gmem;
  for (auto f : taskTexts) {
    // A null text stays null. When strdup fails, calloc has left the texts not yet copied null, so
    // the release below frees just those already made.
    if (src->*f && !(t->*f = strdup(src->*f))) {
      freeTaskTexts(t);
      free(t);
      return nullptr;
    }
  }
  return t;
}

// ---- accounting lines ------------------------------------------------------------------------

int vnWriteAcctRecord(FILE *fp, vnAcctRec *acctRec) {
  evOut_ out{fp};
  // Written without the blank that num puts ahead of its value, so the line starts with the pid
  // itself.
  out.fmt("%d", acctRec->pid);
  out.text(acctRec->username);
  for (int v : {acctRec->exitStatus, int(acctRec->dispTime), int(acctRec->termTime)}) out.num(v);
  for (auto f : acctTexts) out.text(acctRec->*f);
  putUsage(out, acctRec->vnRu);
  out.end();
  if (!out.ok) {
    vnerrno = VNE_FILE;
    return -1;
  }
  return 0;
}

namespace {

vnAcctRec acctRead{};
// getline grows this buffer and it is reused from call to call; the record's texts are separate
// allocations.
char *acctLine = nullptr;
size_t acctCap = 0;

void freeAcctTexts() {
  free(acctRead.username);
  for (auto f : acctTexts) free(acctRead.*f);
  memset(&acctRead, 0, sizeof(acctRead));
}

} // namespace

vnAcctRec *vnReadAcctRecord(FILE *fp, int *lineNum) {
  freeAcctTexts();
  // Counted before reading, so a rejected line and the end of the file also raise the number.
  if (lineNum) ++*lineNum;
  // getline returns -1 both at the end and on failure; clearing errno keeps an old ENOMEM from
  // being taken for this call's result.
  errno = 0;
  ssize_t n = getline(&acctLine, &acctCap, fp);
  if (n < 0) {
    vnerrno = errno == ENOMEM ? VNE_NO_MEM : VNE_EOF;
    return nullptr;
  }
  if (char *nl = static_cast<char *>(memchr(acctLine, '\n', size_t(n)))) *nl = '\0';
  char *p = acctLine;
  // Declared ahead of the first goto, because C++ forbids jumping forward past an initialisation
  // into its scope.
  int disp = 0, term = 0;
  int rc = 0;
  // rc is nonzero only when a text fails. A bad number leaves it 0, which ends as VNE_ACCT_FORMAT
  // below.
  if (!evGetInt_(&p, &acctRead.pid) || (rc = evGetText_(&p, &acctRead.username)) ||
      !evGetInts_(&p, {&acctRead.exitStatus, &disp, &term}))
    goto bad;
  acctRead.dispTime = disp;
  acctRead.termTime = term;
  for (auto f : acctTexts)
    if ((rc = evGetText_(&p, &(acctRead.*f)))) goto bad;
  if (!getUsage(&p, &acctRead.vnRu)) goto bad;
  return &acctRead;
bad:
  vnerrno = rc == VNSE_NO_MEM ? VNE_NO_MEM : VNE_ACCT_FORMAT;
  return nullptr;
}
