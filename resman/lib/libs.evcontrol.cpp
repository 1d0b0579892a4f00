// libs.evcontrol.cpp: the short event types: job control, job groups, preemption, queue
// and host control, the scheduler's start and exit, load index names and log markers.
#include "libs.events.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The readers return this when a required field is missing or malformed, and 0 when the line was
// read.
constexpr int FMT = VNSE_EVENT_FORMAT;

// A text value of at most maxLen characters into a new allocation: 0, 45 or 52.
int boundedText(char **line, char **out, long maxLen) {
  const char *end;
  // Measures the text without moving *line, so an overlong text is refused before anything is
  // allocated. A negative length means there is no text to take.
  long len = evPeekText_(*line, &end);
  if (len < 0 || len > maxLen) return FMT;
  return evGetText_(line, out);
}

} // namespace

// Takes the part of the line after the event header. Each helper moves line past the field it
// reads, so the calls must stand in the order in which writeJobSwitch puts the fields out. The
// results of copyQStr are not checked: a missing queue shows up when the number after it fails to
// parse, but a line ending before the user name still returns 0.
int readJobSwitch(char *line, jobSwitchLog *log) {
  if (!evGetInts_(&line, {&log->userId, &log->jobId})) return FMT;
  copyQStr(&line, VN_EV_NAME_LEN, 1, log->queue);
  if (!evGetInt_(&line, &log->idx)) return FMT;
  copyQStr(&line, VN_EV_NAME_LEN, 1, log->userName);
  return 0;
}

// Must keep the field order of readJobSwitch, user id before job id. The outcome is asked for
// once, after end(), instead of after each field.
int writeJobSwitch(FILE *fp, jobSwitchLog *log) {
  evOut_ out{fp};
  out.num(log->userId);
  out.num(log->jobId);
  out.text(log->queue);
  out.num(log->idx);
  out.text(log->userName);
  out.end();
  return out.result();
}

// All five numbers are required; the user name that closes the line is not checked.
int readJobMove(char *line, jobMoveLog *log) {
  if (!evGetInts_(&line, {&log->userId, &log->jobId, &log->position, &log->base})) return FMT;
  if (!evGetInt_(&line, &log->idx)) return FMT;
  copyQStr(&line, VN_EV_NAME_LEN, 1, log->userName);
  return 0;
}

int writeJobMove(FILE *fp, jobMoveLog *log) {
  evOut_ out{fp};
  // The order of this list is the order on the line, so reordering it breaks readJobMove without
  // any compile error.
  for (int v : {log->userId, log->jobId, log->position, log->base, log->idx}) out.num(v);
  out.text(log->userName);
  out.end();
  return out.result();
}

int readQueueCtrl(char *line, queueCtrlLog *log) {
  if (!evGetInt_(&line, &log->opCode)) return FMT;
  copyQStr(&line, VN_EV_NAME_LEN, 1, log->queue);
  // This number stands between two texts, so a line cut off after the queue name is caught here.
  if (!evGetInt_(&line, &log->userId)) return FMT;
  copyQStr(&line, VN_EV_NAME_LEN, 1, log->userName);
  return 0;
}

int writeQueueCtrl(FILE *fp, queueCtrlLog *log) {
  evOut_ out{fp};
  out.num(log->opCode);
  out.text(log->queue);
  out.num(log->userId);
  out.text(log->userName);
  out.end();
  return out.result();
}

// The operation code and user id must parse. The two texts at the end are not checked, so a line
// that stops after the user id still returns 0.
int readHostCtrl(char *line, hostCtrlLog *log) {
  if (!evGetInt_(&line, &log->opCode)) return FMT;
  copyQStr(&line, VN_EV_HOST_LEN, 0, log->host);
  if (!evGetInt_(&line, &log->userId)) return FMT;
  copyQStr(&line, VN_EV_NAME_LEN, 1, log->userName);
  copyQStr(&line, VN_EV_PATH_LEN, 0, log->message);
  return 0;
}

int writeHostCtrl(FILE *fp, hostCtrlLog *log) {
  evOut_ out{fp};
  out.num(log->opCode);
  out.text(log->host);
  out.num(log->userId);
  out.text(log->userName);
  out.text(log->message);
  out.end();
  return out.result();
}

// The text comes first here and both numbers after it are required: a line holding "m1" 3 fills
// numRemoveJobs, finds no exitCode and fails.
int readSchedExit(char *line, schedExitLog *log) {
  copyQStr(&line, VN_EV_HOST_LEN, 0, log->master);
  return evGetInts_(&line, {&log->numRemoveJobs, &log->exitCode}) ? 0 : FMT;
}

int writeSchedExit(FILE *fp, schedExitLog *log) {
  evOut_ out{fp};
  out.text(log->master);
  out.num(log->numRemoveJobs);
  out.num(log->exitCode);
  out.end();
  return out.result();
}

int readUnfulfill(char *line, unfulfillLog *log) {
  // chkPeriod is read by evGetTime_ rather than evGetInts_, which splits the numbers into several
  // calls. The || chain stops at the first field that fails, leaving the later ones untouched.
  if (!evGetInts_(&line,
                  {&log->jobId, &log->notSwitched, &log->sig, &log->sig1, &log->sig1Flags}) ||
      !evGetTime_(&line, &log->chkPeriod) || !evGetInt_(&line, &log->notModified) ||
      !evGetInt_(&line, &log->idx))
    return FMT;
  return 0;
}

int writeUnfulfill(FILE *fp, unfulfillLog *log) {
  evOut_ out{fp};
  // A braced list in a range-for needs a single element type, hence the cast of chkPeriod to int.
  // The list follows the order of readUnfulfill.
  for (int v : {log->jobId, log->notSwitched, log->sig, log->sig1, log->sig1Flags,
                int(log->chkPeriod), log->notModified, log->idx})
    out.num(v);
  out.end();
  return out.result();
}

int readLoadIndex(char *line, loadIndexLog *log) {
  // The count has to be known before the names, since it tells the list reader how many texts to
  // take.
  if (!evGetInt_(&line, &log->nIdx)) return FMT;
  // LONG_MAX sets no practical bound on a name's length. The helper's code is returned as it is,
  // so a failure other than a format error reaches the caller.
  return evGetTextList_(&line, &log->nIdx, &log->name, LONG_MAX);
}

int writeLoadIndex(FILE *fp, loadIndexLog *log) {
  evOut_ out{fp};
  out.num(log->nIdx);
  out.texts(log->name, log->nIdx);
  out.end();
  return out.result();
}

int readChkpnt(char *line, chkpntLog *log) {
  // The period needs the time reader, so idx and the other integers are read in calls around it;
  // all six fields are required.
  if (!evGetInt_(&line, &log->jobId) || !evGetTime_(&line, &log->period) ||
      !evGetInts_(&line, {&log->pid, &log->ok, &log->flags}) || !evGetInt_(&line, &log->idx))
    return FMT;
  return 0;
}

int writeChkpnt(FILE *fp, chkpntLog *log) {
  evOut_ out{fp};
  // The period is narrowed to int to share the list, so it has to fit in one.
  for (int v : {log->jobId, int(log->period), log->pid, log->ok, log->flags, log->idx}) out.num(v);
  out.end();
  return out.result();
}

int readMig(char *line, migLog *log) {
  if (!evGetInts_(&line, {&log->jobId, &log->numAskedHosts})) return FMT;
  // The bound is one below the host buffer size, leaving room for the terminator. Any nonzero code
  // is passed on unchanged, because it need not be the format error.
  if (int rc = evGetTextList_(&line, &log->numAskedHosts, &log->askedHosts, VN_EV_HOST_LEN - 1))
    return rc;
  if (!evGetInts_(&line, {&log->userId, &log->idx})) return FMT;
  copyQStr(&line, VN_EV_NAME_LEN, 1, log->userName);
  return 0;
}

int writeMig(FILE *fp, migLog *log) {
  evOut_ out{fp};
  out.num(log->jobId);
  // The count goes out even when it is 0; readMig depends on it to know where the names stop and
  // the user id begins.
  out.num(log->numAskedHosts);
  out.texts(log->askedHosts, log->numAskedHosts);
  out.num(log->userId);
  out.num(log->idx);
  out.text(log->userName);
  out.end();
  return out.result();
}

int readSchedStart(char *line, schedStartLog *log) {
  copyQStr(&line, VN_EV_HOST_LEN, 0, log->master);
  copyQStr(&line, VN_EV_CLUSTER_LEN, 0, log->cluster);
  // Both counts must follow the two names. As the names are not checked, these numbers are what
  // exposes a short line.
  return evGetInts_(&line, {&log->numHosts, &log->numQueues}) ? 0 : FMT;
}

int writeSchedStart(FILE *fp, schedStartLog *log) {
  evOut_ out{fp};
  out.text(log->master);
  out.text(log->cluster);
  out.num(log->numHosts);
  out.num(log->numQueues);
  out.end();
  return out.result();
}

int readJobSignal(char *line, signalLog *log) {
  if (!evGetInts_(&line, {&log->jobId, &log->userId, &log->runCount})) return FMT;
  // The symbol is a new allocation that the record keeps, unlike userName, which is copied into
  // the record. A missing or overlong symbol ends the read with the code from boundedText.
  if (int rc = boundedText(&line, &log->signalSymbol, VN_EV_PATH_LEN - 1)) return rc;
  if (!evGetInt_(&line, &log->idx)) return FMT;
  copyQStr(&line, VN_EV_NAME_LEN, 1, log->userName);
  return 0;
}

int writeJobSignal(FILE *fp, signalLog *log) {
  evOut_ out{fp};
  // The job id comes before the user id here, the reverse of the job switch and job move events.
  out.num(log->jobId);
  out.num(log->userId);
  out.num(log->runCount);
  out.text(log->signalSymbol);
  out.num(log->idx);
  out.text(log->userName);
  out.end();
  return out.result();
}

// ---- job messages --------------------------------------------------------------------------

namespace {
// Shared by convertWJMsg and convertRJMsg, so a result lasts only until the next call of either.
// The extra byte is for the terminator.
char jmsgBuf[EV_JMSG_MAX + 1];
} // namespace

// Turns a message into text that stays on one line, since a raw line break would cut the event
// record in two. Newline and carriage return both become a backslash and an n, so a carriage
// return comes back as a newline. A null message gives "".
char *convertWJMsg(const char *msg) {
  size_t n = 0;
  for (const char *p = msg ? msg : ""; *p; p++) {
    if (*p == '\n' || *p == '\r') {
      // An escape is written whole or not at all. With 4094 characters stored, 4094 + 2 exceeds
      // 4095, so the message ends there instead of with a lone backslash.
      if (n + 2 > EV_JMSG_MAX) break;
      jmsgBuf[n++] = '\\';
      jmsgBuf[n++] = 'n';
    } else {
      if (n + 1 > EV_JMSG_MAX) break;
      jmsgBuf[n++] = *p;
    }
  }
  jmsgBuf[n] = '\0';
  return jmsgBuf;
}

// Reverses convertWJMsg. Each step stores one character and an escape shrinks from two to one, so
// checking n once per round is enough. Null gives "".
char *convertRJMsg(const char *msg) {
  size_t n = 0;
  for (const char *p = msg ? msg : ""; *p && n < EV_JMSG_MAX; p++) {
    // Looking at p[1] stays within the string: p[0] is a backslash, so the next byte is at worst
    // the terminator.
    if (p[0] == '\\' && p[1] == 'n') {
      jmsgBuf[n++] = '\n';
      // Steps over the n; the loop's own increment then moves past the escape.
      p++;
    } else {
      jmsgBuf[n++] = *p;
    }
  }
  jmsgBuf[n] = '\0';
  return jmsgBuf;
}

int readJobMsg(char *line, jobMsgLog *log) {
  if (!evGetInts_(&line, {&log->jobId, &log->idx})) return FMT;
  char *raw;
  if (int rc = evGetText_(&line, &raw)) return rc;
  // The converted text lies in the shared buffer, which the next message overwrites, so the record
  // gets its own copy.
  log->msg = strdup(convertRJMsg(raw));
  // The text as read is no longer needed once converted, and it is released even if the copy
  // failed.
  free(raw);
  return log->msg ? 0 : VNSE_NO_MEM;
}

int writeJobMsg(FILE *fp, jobMsgLog *log) {
  evOut_ out{fp};
  out.num(log->jobId);
  out.num(log->idx);
  // The shared buffer is written out at once, before another conversion can replace it.
  out.text(convertWJMsg(log->msg));
  out.end();
  return out.result();
}

// ---- requeue, signal actions, cleaning, forced runs ----------------------------------------

int readJobRequeue(char *line, jobRequeueLog *log) {
  return evGetInt_(&line, &log->jobId) && evGetInt_(&line, &log->idx) ? 0 : FMT;
}

int writeJobRqueue(FILE *fp, jobRequeueLog *log) {
  evOut_ out{fp};
  out.num(log->jobId);
  out.num(log->idx);
  out.end();
  return out.result();
}

int readJobSigAct(char *line, sigactLog *log) {
  if (!evGetInt_(&line, &log->jobId) || !evGetTime_(&line, &log->period) ||
      !evGetInts_(&line, {&log->pid, &log->jStatus, &log->reasons, &log->flags, &log->actStatus}))
    return FMT;
  // The symbol stands between actStatus and idx. If idx then fails, the allocated symbol stays in
  // the log structure for whoever releases the record.
  if (int rc = boundedText(&line, &log->signalSymbol, VN_EV_PATH_LEN - 1)) return rc;
  return evGetInt_(&line, &log->idx) ? 0 : FMT;
}

int writeJobSigAct(FILE *fp, sigactLog *log) {
  evOut_ out{fp};
  // These seven numbers come before the symbol and idx after it, so idx cannot join the list.
  for (int v : {log->jobId, int(log->period), log->pid, log->jStatus, log->reasons, log->flags,
                log->actStatus})
    out.num(v);
  out.text(log->signalSymbol);
  out.num(log->idx);
  out.end();
  return out.result();
}

int readJobClean(char *line, jobCleanLog *log) {
  return evGetInts_(&line, {&log->jobId, &log->idx}) ? 0 : FMT;
}

int writeJobClean(FILE *fp, jobCleanLog *log) {
  evOut_ out{fp};
  out.num(log->jobId);
  out.num(log->idx);
  out.end();
  return out.result();
}

int readJobForce(char *line, jobForceRequestLog *log) {
  // numExecHosts is the last of the five numbers because the host list follows it directly.
  if (!evGetInts_(&line, {&log->jobId, &log->userId, &log->idx, &log->options, &log->numExecHosts}))
    return FMT;
  if (int rc = evGetTextList_(&line, &log->numExecHosts, &log->execHosts, VN_EV_PATH_LEN - 1))
    return rc;
  copyQStr(&line, VN_EV_NAME_LEN, 1, log->userName);
  return 0;
}

int writeJobForce(FILE *fp, jobForceRequestLog *log) {
  evOut_ out{fp};
  // The format ends in a blank of its own. With no hosts, the user name's leading blank follows
  // it, and the line shows two blanks before the name.
  out.fmt(" %d %d %d %d %d ", log->jobId, log->userId, log->idx, log->options, log->numExecHosts);
  out.texts(log->execHosts, log->numExecHosts);
  out.text(log->userName);
  out.end();
  return out.result();
}

// ---- markers -------------------------------------------------------------------------------

int readLogSwitch(char *line, logSwitchLog *log) {
  return evGetInt_(&line, &log->lastJobId) ? 0 : FMT;
}

int writeLogSwitch(FILE *fp, logSwitchLog *log) {
  evOut_ out{fp};
  // The format carries its own final blank and line end, so end() is not called.
  out.fmt(" %d \n", log->lastJobId);
  return out.result();
}

int readJobAttrSet(char *line, jobAttrSetLog *log) {
  // These four numbers are the whole event. A host name in the record is neither written nor read
  // back.
  return evGetInts_(&line, {&log->jobId, &log->idx, &log->uid, &log->port}) ? 0 : FMT;
}

int writeJobAttrSet(FILE *fp, jobAttrSetLog *log) {
  evOut_ out{fp};
  out.fmt(" %d %d %d %d \n", log->jobId, log->idx, log->uid, log->port);
  return out.result();
}

// ---- job groups ----------------------------------------------------------------------------

int readNewJgrp(char *line, jgrpLog *log) {
  // Set before parsing, because the limit may be absent from the line and the record then has to
  // mean no limit.
  log->max_jobs = EV_JGRP_NO_LIMIT;
  copyQStr(&line, VN_EV_CLUSTER_LEN, 0, log->name);
  copyQStr(&line, VN_EV_PATH_LEN, 0, log->path);
  copyQStr(&line, VN_EV_CLUSTER_LEN, 0, log->user);
  if (!evGetInts_(&line, {&log->uid, &log->status}) || !evGetTime_(&line, &log->submit_time))
    return FMT;
  // Blanks are skipped so that trailing ones do not count as a field. After the time, "   " leaves
  // the default in place, while "ten" is taken as a limit and fails.
  line += strspn(line, " \t");
  if (*line && !evGetInt_(&line, &log->max_jobs)) return FMT;
  return 0;
}

int writeNewJgrp(FILE *fp, jgrpLog *log) {
  evOut_ out{fp};
  out.text(log->name);
  out.text(log->path);
  out.text(log->user);
  // max_jobs is written in every case, so an unlimited group puts the EV_JGRP_NO_LIMIT value on
  // the line although the reader could do without it.
  for (int v : {log->uid, log->status, int(log->submit_time), log->max_jobs}) out.num(v);
  out.end();
  return out.result();
}

// Cannot fail: with no text on the line the path is read as empty and the result is still 0.
int readDelJgrp(char *line, jgrpLog *log) {
  copyQStr(&line, VN_EV_PATH_LEN, 0, log->path);
  return 0;
}

int writeDelJgrp(FILE *fp, jgrpLog *log) {
  evOut_ out{fp};
  out.text(log->path);
  out.end();
  return out.result();
}

int readModJgrp(char *line, jgrpModLog *log) {
  copyQStr(&line, VN_EV_PATH_LEN, 0, log->path);
  // The limit is required here, unlike in readNewJgrp, since this event has no default to fall
  // back on.
  return evGetInt_(&line, &log->max_jobs) ? 0 : FMT;
}

int writeModJgrp(FILE *fp, jgrpModLog *log) {
  evOut_ out{fp};
  out.text(log->path);
  out.num(log->max_jobs);
  out.end();
  return out.result();
}

// ---- preemption ----------------------------------------------------------------------------

int readJobPreempting(char *line, jobPreemptingLog *log) {
  if (!evGetInts_(&line, {&log->jobid, &log->idx, &log->numHosts})) return FMT;
  // The count is passed by address together with the list, as the helper fills the array to match
  // it.
  return evGetTextList_(&line, &log->numHosts, &log->hosts, VN_EV_HOST_LEN - 1);
}

int writeJobPreempting(FILE *fp, jobPreemptingLog *log) {
  evOut_ out{fp};
  out.num(log->jobid);
  out.num(log->idx);
  // The count has to precede the names so that readJobPreempting knows how many to take.
  out.num(log->numHosts);
  out.texts(log->hosts, log->numHosts);
  out.end();
  return out.result();
}

int readJobPreempted(char *line, jobPreemptedLog *log) {
  // A line with fewer than four numbers is a format error.
  return evGetInts_(&line, {&log->jobid, &log->idx, &log->preempted_by, &log->preempted_by_idx})
             ? 0
             : FMT;
}

int writeJobPreempted(FILE *fp, jobPreemptedLog *log) {
  evOut_ out{fp};
  for (int v : {log->jobid, log->idx, log->preempted_by, log->preempted_by_idx}) out.num(v);
  out.end();
  return out.result();
}
