// libs.evsubmit.cpp: the job submission and modification events: "JNEW" and "JMOD" with
// the whole submission, and "JMOD2" with the changed parts selected by option bits.
#include "libs.events.h"

#include <cstdlib>
#include <cstring>

namespace {

// The answer to a number that is missing or malformed. The helpers for texts and lists return
// their own code, which the readers pass on unchanged.
constexpr int FMT = VNSE_EVENT_FORMAT;

// The size limits are kept in KB in the record and written in bytes unless the
// submission says its limits already are in KB.
// The byte values are carried in 64 bits, so a limit above 2 GB does not overflow.
constexpr bool isSizeLimit(int i) {
  // Indexes 1 to 5 and 8 are scaled; index 0 and the rest go through as they are. Reader and
  // writer both ask this function, so a change here changes both directions together.
  return (i >= 1 && i <= 5) || i == 8;
}

// Takes the numbers without any scaling, since "JNEW" and "JMOD2" treat their units differently.
// Values must stay in 64 bits here: 3000000 KB arrives as 3072000000 bytes, which an int cannot
// hold.
int readLimits(char **p, int64_t *limits) {
  for (int i = 0; i < VN_EV_NLIMITS; i++)
    if (!evGetInt64_(p, &limits[i])) return FMT;
  return 0;
}

// Scales a local copy, so the caller's record stays in KB and can be written again with the same
// result.
void writeLimits(evOut_ &out, const int *rLimits, bool inBytes) {
  for (int i = 0; i < VN_EV_NLIMITS; i++) {
    int64_t v = rLimits[i];
    // Only positive sizes are scaled: 2048 becomes 2097152, while -1 must stay -1 for the reader
    // to recognise it.
    if (inBytes && isSizeLimit(i) && v > 0) v *= 1024;
    out.num64(v);
  }
}

// Expects the count already read into *nxf. With a count of zero or less it reads nothing and
// leaves *xf as it was.
int readXf(char **p, int *nxf, xFile **xf) {
  if (*nxf <= 0) return 0;
  // The count comes from the line, so it is held against the text that is left before memory is
  // requested for it. On this failure and the next one the count goes back to 0, so that it never
  // promises entries that were not allocated.
  if (!evCountFits_(*p, *nxf)) {
    *nxf = 0;
    return FMT;
  }
  if (!(*xf = static_cast<xFile *>(calloc(size_t(*nxf), sizeof(xFile))))) {
    *nxf = 0;
    return VNSE_NO_MEM;
  }
  for (int i = 0; i < *nxf; i++) {
    // sizeof applies to the whole expression up to subFn, so the bound is the size of the array
    // inside xFile and follows it if that size changes.
    copyQStr(p, int(sizeof(*xf)[i].subFn), 0, (*xf)[i].subFn);
    copyQStr(p, int(sizeof(*xf)[i].execFn), 0, (*xf)[i].execFn);
    // A failure in the middle leaves the block in the record. As the names lie inside the entries,
    // one free in freeJobNew_ or freeJobMod_ releases everything.
    if (!evGetInt_(p, &(*xf)[i].options)) return FMT;
  }
  return 0;
}

// Transfer names are written as every other text: a quote inside one is doubled, so a
// user's file name cannot shift the fields after it.
void writeXf(evOut_ &out, int nxf, const xFile *xf) {
  // The caller writes the count first. The order of name, name, options is the one readXf relies
  // on.
  for (int i = 0; i < nxf; i++) {
    out.text(xf[i].subFn);
    out.text(xf[i].execFn);
    out.num(xf[i].options);
  }
}

} // namespace

// ---- JNEW and JMOD -------------------------------------------------------------------------

int readJobNew(char *line, jobNewLog *log) {
  // Each call below moves p past one field, so the order of the statements is the layout of the
  // line: a step added, dropped or moved here needs the same change in writeJobNew. An early
  // return leaves the texts read so far in the record for freeJobNew_, which therefore needs the
  // pointers not yet reached to be null.
  char *p = line;
  // The version belongs to the line being read, not to the record, and must have been set before
  // this call. It decides which of the later fields are expected.
  const int ver = eventLineVersion_;
  if (!evGetInts_(&p, {&log->jobId, &log->userId, &log->options, &log->numProcessors})) return FMT;
  for (time_t *t : {&log->submitTime, &log->beginTime, &log->termTime})
    if (!evGetTime_(&p, t)) return FMT;
  if (!evGetInts_(&p, {&log->sigValue, &log->chkpntPeriod, &log->restartPid})) return FMT;
  // Texts read with copyQStr go into arrays inside the record and need no release; those read with
  // evGetText_ and its relatives are allocated.
  copyQStr(&p, VN_EV_NAME_LEN, 1, log->userName);
  // The limits are taken as they stand and brought to KB once the line proved whole up
  // to the second terminal port.
  int64_t limits[VN_EV_NLIMITS];
  if (readLimits(&p, limits)) return FMT;
  copyQStr(&p, VN_EV_HOST_LEN, 0, log->hostSpec);
  if (!evGetFloat_(&p, &log->hostFactor) || !evGetInt_(&p, &log->umask)) return FMT;
  copyQStr(&p, VN_EV_NAME_LEN, 1, log->queue);
  if (int rc = evGetText_(&p, &log->resReq)) return rc;
  copyQStr(&p, VN_EV_HOST_LEN, 1, log->fromHost);
  for (char *f :
       {log->cwd, log->chkpntDir, log->inFile, log->outFile, log->errFile, log->subHomeDir})
    copyQStr(&p, VN_EV_PATH_LEN, 0, f);
  copyQStr(&p, VN_EV_PATH_LEN, 1, log->jobFile);
  if (!evGetInt_(&p, &log->numAskedHosts)) return FMT;
  if (int rc = evGetTextList_(&p, &log->numAskedHosts, &log->askedHosts, VN_EV_PATH_LEN - 1))
    return rc;
  if (int rc = evGetText_(&p, &log->dependCond)) return rc;
  if (int rc = evGetText_(&p, &log->preExecCmd)) return rc;
  copyQStr(&p, VN_EV_PATH_LEN, 0, log->jobName);
  copyQStr(&p, VN_EV_PATH_LEN, 0, log->command);
  if (!evGetInt_(&p, &log->nxf)) return FMT;
  if (int rc = readXf(&p, &log->nxf, &log->xf)) return rc;
  if (int rc = evGetText_(&p, &log->mailUser)) return rc;
  if (int rc = evGetText_(&p, &log->projectName)) return rc;
  // The bit is tested first, so without it no number is consumed and the next field is read from
  // the right place.
  if ((log->options & SUB_INTERACTIVE) && !evGetInt_(&p, &log->ttPort)) return FMT;
  if (!evGetInt_(&p, &log->maxNumProcessors)) return FMT;
  if (int rc = evGetText_(&p, &log->schedHostType)) return rc;
  if (int rc = evGetText_(&p, &log->loginShell)) return rc;
  if (!evGetInts_(&p, {&log->options2, &log->idx})) return FMT;
  // A job with both bits carries the port a second time, and this later value replaces the first.
  // The bit is known only now, because options2 stands behind the first port.
  if ((log->options2 & SUB2_BLOCK) && !evGetInt_(&p, &log->ttPort)) return FMT;
  const bool inBytes = !(log->options & SUB_RLIMIT_KB);
  // The division is done in 64 bits and only the result is narrowed: 3072000000 / 1024 gives
  // 3000000, which fits an int. Values of zero or below are kept, so -1 does not turn into 0.
  for (int i = 0; i < VN_EV_NLIMITS; i++)
    log->rLimits[i] =
        int(inBytes && isSizeLimit(i) && limits[i] > 0 ? limits[i] / 1024 : limits[i]);
  for (char *f : {log->inFileSpool, log->commandSpool, log->jobSpoolDir})
    copyQStr(&p, VN_EV_PATH_LEN, 0, f);
  if (!evGetInt_(&p, &log->userPriority)) return FMT;
  // When the condition is false, evTextIf_ takes nothing from the line and the text becomes "", so
  // callers see an empty text for an older line instead of null.
  if (int rc = evTextIf_(&p, ver >= EV_VER_USER_GROUP, &log->userGroup)) return rc;
  // Set before the gate, so that a line from before this field reads as -1 and not as a limit of
  // 0. The priority below works in the same way.
  log->abs_run_limit = -1;
  if (ver >= EV_VER_ABS_RUN_LIMIT && !evGetInt_(&p, &log->abs_run_limit)) return FMT;
  if (int rc = evTextIf_(&p, ver >= EV_VER_JOB_GROUP, &log->job_group)) return rc;
  // Bound to its option bit alone, with no version gate: a version-29 line with the bit set must
  // carry it.
  if (int rc = evTextIf_(&p, log->options2 & SUB2_JOB_DESC, &log->job_description)) return rc;
  log->priority = -1;
  if (ver >= EV_VER_PRIORITY && !evGetInt64_(&p, &log->priority)) return FMT;
  if (int rc = evTextIf_(&p, log->options2 & SUB2_APP, &log->app)) return rc;
  if (int rc = evTextIf_(&p, log->options2 & SUB2_EL_NOTIFY_CMD, &log->elNotifyCmd)) return rc;
  // The last two texts need both the version and their bit. An older line may have the bit set
  // without having the text, and asking for it would make that line fail.
  const bool late = ver >= EV_VER_RERUN_POSTEXEC;
  if (int rc = evTextIf_(&p, late && (log->options2 & SUB2_RERUNEXIT), &log->rerunExit)) return rc;
  if (int rc = evTextIf_(&p, late && (log->options & SUB_POST_EXEC), &log->postExecCmd)) return rc;
  return 0;
}

int writeJobNew(FILE *fp, jobNewLog *log) {
  // Writes one layout whatever version the record names, so nothing here is gated by version; only
  // the option bits decide about optional fields. The bits tested must be the ones readJobNew
  // tests, or all later fields shift.
  evOut_ out{fp};
  for (int v :
       {log->jobId, log->userId, log->options, log->numProcessors, int(log->submitTime),
        int(log->beginTime), int(log->termTime), log->sigValue, log->chkpntPeriod, log->restartPid})
    out.num(v);
  out.text(log->userName);
  writeLimits(out, log->rLimits, !(log->options & SUB_RLIMIT_KB));
  out.text(log->hostSpec);
  // Two decimals, padded to a width of six: 1.0 is written as "1.00" with two spaces of padding
  // after the separating one. Further decimals are lost.
  out.fmt(" %6.2f", double(log->hostFactor));
  out.num(log->umask);
  out.text(log->queue);
  out.text(log->resReq);
  out.text(log->fromHost);
  for (const char *f : {log->cwd, log->chkpntDir, log->inFile, log->outFile, log->errFile,
                        log->subHomeDir, log->jobFile})
    out.text(f);
  // The count goes ahead of the list, because the reader needs it to know how many texts follow.
  out.num(log->numAskedHosts);
  out.texts(log->askedHosts, log->numAskedHosts);
  out.text(log->dependCond);
  out.text(log->preExecCmd);
  out.text(log->jobName);
  out.text(log->command);
  out.num(log->nxf);
  writeXf(out, log->nxf, log->xf);
  out.text(log->mailUser);
  out.text(log->projectName);
  if (log->options & SUB_INTERACTIVE) out.num(log->ttPort);
  out.num(log->maxNumProcessors);
  out.text(log->schedHostType);
  out.text(log->loginShell);
  out.num(log->options2);
  out.num(log->idx);
  // The second copy of the port, placed after options2 where the reader first learns of this bit.
  if (log->options2 & SUB2_BLOCK) out.num(log->ttPort);
  out.text(log->inFileSpool);
  out.text(log->commandSpool);
  out.text(log->jobSpoolDir);
  out.num(log->userPriority);
  out.text(log->userGroup);
  out.num(log->abs_run_limit);
  out.text(log->job_group);
  if (log->options2 & SUB2_JOB_DESC) out.text(log->job_description);
  out.num64(log->priority);
  if (log->options2 & SUB2_APP) out.text(log->app);
  if (log->options2 & SUB2_EL_NOTIFY_CMD) out.text(log->elNotifyCmd);
  if (log->options2 & SUB2_RERUNEXIT) out.text(log->rerunExit);
  if (log->options & SUB_POST_EXEC) out.text(log->postExecCmd);
  out.end();
  // Single writes are not checked one by one; the outcome of the whole line is taken here, after
  // its end has been written.
  return out.result();
}

// Releases what the record points to, not the record itself. The pointers are not reset, so a
// second call on the same record would free them twice. Fields never read may be null. A new
// allocated text in readJobNew has to be added to this list as well.
void freeJobNew_(jobNewLog *log) {
  evFreeTexts_(log->askedHosts, log->numAskedHosts);
  free(log->xf);
  for (char *t :
       {log->resReq, log->dependCond, log->preExecCmd, log->mailUser, log->projectName,
        log->schedHostType, log->loginShell, log->userGroup, log->job_group, log->job_description,
        log->app, log->elNotifyCmd, log->rerunExit, log->postExecCmd})
    free(t);
}

// ---- JMOD2 -----------------------------------------------------------------------------------

int readJobMod(char *line, jobModLog *log) {
  // The option words stand near the front because they decide which of the later fields exist. As
  // in readJobNew the order of statements is the layout, here shared with writeJobMod, and an
  // early return leaves its texts for freeJobMod_.
  char *p = line;
  if (int rc = evGetText_(&p, &log->jobIdStr)) return rc;
  if (!evGetInts_(&p, {&log->options, &log->options2, &log->delOptions, &log->userId})) return FMT;
  if (int rc = evGetText_(&p, &log->userName)) return rc;
  if (!evGetInts_(&p, {&log->submitTime, &log->umask, &log->numProcessors, &log->beginTime,
                       &log->termTime, &log->sigValue, &log->restartPid}))
    return FMT;
  const int opt = log->options;
  const int opt2 = log->options2;
  // An absent text leaves its pointer untouched and counts as success. In a zeroed record it
  // therefore stays null, which tells "not changed" from "changed to empty"; evTextIf_ in
  // readJobNew gives "" instead.
  auto text = [&p](bool present, char **out) { return present ? evGetText_(&p, out) : 0; };
  if (int rc = text(opt & SUB_JOB_NAME, &log->jobName)) return rc;
  if (int rc = text(opt & SUB_QUEUE, &log->queue)) return rc;
  if (opt & SUB_HOST) {
    if (!evGetInt_(&p, &log->numAskedHosts)) return FMT;
    if (int rc = evGetTextList_(&p, &log->numAskedHosts, &log->askedHosts, VN_EV_PATH_LEN - 1))
      return rc;
  }
  if (int rc = text(opt & SUB_RES_REQ, &log->resReq)) return rc;
  int64_t limits[VN_EV_NLIMITS];
  if (readLimits(&p, limits)) return FMT;
  // No change of units here, unlike "JNEW": 2048 on the line is 2048 in the record, for sizes too.
  // writeJobMod passes false to writeLimits to match.
  for (int i = 0; i < VN_EV_NLIMITS; i++) log->rLimits[i] = int(limits[i]);
  if (int rc = text(opt & SUB_HOST_SPEC, &log->hostSpec)) return rc;
  if (int rc = text(opt & SUB_DEPEND_COND, &log->dependCond)) return rc;
  if (int rc = text(true, &log->subHomeDir)) return rc;
  // Either bit brings the input file. The spooled name is a separate text further down and depends
  // on the second bit only.
  if (int rc = text((opt & SUB_IN_FILE) || (opt2 & SUB2_IN_FILE_SPOOL), &log->inFile)) return rc;
  if (int rc = text(opt & SUB_OUT_FILE, &log->outFile)) return rc;
  if (int rc = text(opt & SUB_ERR_FILE, &log->errFile)) return rc;
  if (int rc = text(opt2 & SUB2_MODIFY_CMD, &log->command)) return rc;
  if ((opt & SUB_CHKPNT_PERIOD) && !evGetInt_(&p, &log->chkpntPeriod)) return FMT;
  if (int rc = text(opt & SUB_CHKPNT_DIR, &log->chkpntDir)) return rc;
  if (opt & SUB_OTHER_FILES) {
    if (!evGetInt_(&p, &log->nxf)) return FMT;
    if (int rc = readXf(&p, &log->nxf, &log->xf)) return rc;
  }
  for (char **t : {&log->jobFile, &log->fromHost, &log->cwd})
    if (int rc = text(true, t)) return rc;
  if (int rc = text(opt & SUB_PRE_EXEC, &log->preExecCmd)) return rc;
  if (int rc = text(opt & SUB_MAIL_USER, &log->mailUser)) return rc;
  if (int rc = text(opt & SUB_PROJECT_NAME, &log->projectName)) return rc;
  // Both numbers are on every line, so the port appears once and without an option bit, other than
  // in "JNEW".
  if (!evGetInts_(&p, {&log->ttPort, &log->maxNumProcessors})) return FMT;
  if (int rc = text(opt & SUB_LOGIN_SHELL, &log->loginShell)) return rc;
  if (int rc = text(true, &log->schedHostType)) return rc;
  if (!evGetInt_(&p, &log->delOptions2)) return FMT;
  if (int rc = text(opt2 & SUB2_IN_FILE_SPOOL, &log->inFileSpool)) return rc;
  if (int rc = text(opt2 & SUB2_JOB_CMD_SPOOL, &log->commandSpool)) return rc;
  if ((opt2 & SUB2_JOB_PRIORITY) && !evGetInt_(&p, &log->userPriority)) return FMT;
  if (int rc = text(opt2 & SUB2_JOB_DESC, &log->job_description)) return rc;
  // The bit alone is not enough: an older line can have it set with no group behind it, and the
  // text after it would then be taken for the group.
  const bool group = (opt & SUB_USER_GROUP) && eventLineVersion_ >= EV_VER_MOD2_USER_GROUP;
  if (int rc = text(group, &log->userGroup)) return rc;
  if (int rc = text(opt2 & SUB2_APP, &log->app)) return rc;
  if (int rc = text(opt2 & SUB2_EL_NOTIFY_CMD, &log->elNotifyCmd)) return rc;
  // This text and the next depend on their bits only; the version gate that readJobNew puts on
  // them does not apply to this event.
  if (int rc = text(opt2 & SUB2_RERUNEXIT, &log->rerunExit)) return rc;
  if (int rc = text(opt & SUB_POST_EXEC, &log->postExecCmd)) return rc;
  return 0;
}

// Mirrors readJobMod field by field. The user group is written on its bit alone, with no look at
// the version, so such a record must be labelled with a version that reads it.
int writeJobMod(FILE *fp, jobModLog *log) {
  evOut_ out{fp};
  const int opt = log->options;
  const int opt2 = log->options2;
  // A text whose bit is off is left out completely, even if the record holds one. Writing "" in
  // its place would shift the fields after it.
  auto text = [&out](bool present, const char *s) {
    if (present) out.text(s);
  };
  out.text(log->jobIdStr);
  for (int v : {log->options, log->options2, log->delOptions, log->userId}) out.num(v);
  out.text(log->userName);
  for (int v : {log->submitTime, log->umask, log->numProcessors, log->beginTime, log->termTime,
                log->sigValue, log->restartPid})
    out.num(v);
  text(opt & SUB_JOB_NAME, log->jobName);
  text(opt & SUB_QUEUE, log->queue);
  if (opt & SUB_HOST) {
    out.num(log->numAskedHosts);
    out.texts(log->askedHosts, log->numAskedHosts);
  }
  text(opt & SUB_RES_REQ, log->resReq);
  writeLimits(out, log->rLimits, false);
  text(opt & SUB_HOST_SPEC, log->hostSpec);
  text(opt & SUB_DEPEND_COND, log->dependCond);
  text(true, log->subHomeDir);
  text((opt & SUB_IN_FILE) || (opt2 & SUB2_IN_FILE_SPOOL), log->inFile);
  text(opt & SUB_OUT_FILE, log->outFile);
  text(opt & SUB_ERR_FILE, log->errFile);
  text(opt2 & SUB2_MODIFY_CMD, log->command);
  if (opt & SUB_CHKPNT_PERIOD) out.num(log->chkpntPeriod);
  text(opt & SUB_CHKPNT_DIR, log->chkpntDir);
  if (opt & SUB_OTHER_FILES) {
    out.num(log->nxf);
    writeXf(out, log->nxf, log->xf);
  }
  for (const char *t : {log->jobFile, log->fromHost, log->cwd}) text(true, t);
  text(opt & SUB_PRE_EXEC, log->preExecCmd);
  text(opt & SUB_MAIL_USER, log->mailUser);
  text(opt & SUB_PROJECT_NAME, log->projectName);
  out.num(log->ttPort);
  out.num(log->maxNumProcessors);
  text(opt & SUB_LOGIN_SHELL, log->loginShell);
  text(true, log->schedHostType);
  out.num(log->delOptions2);
  text(opt2 & SUB2_IN_FILE_SPOOL, log->inFileSpool);
  text(opt2 & SUB2_JOB_CMD_SPOOL, log->commandSpool);
  if (opt2 & SUB2_JOB_PRIORITY) out.num(log->userPriority);
  text(opt2 & SUB2_JOB_DESC, log->job_description);
  text(opt & SUB_USER_GROUP, log->userGroup);
  text(opt2 & SUB2_APP, log->app);
  text(opt2 & SUB2_EL_NOTIFY_CMD, log->elNotifyCmd);
  text(opt2 & SUB2_RERUNEXIT, log->rerunExit);
  text(opt & SUB_POST_EXEC, log->postExecCmd);
  out.end();
  return out.result();
}

// Every text of this record is allocated, the user name and paths included, so the list is longer
// than in freeJobNew_. The same rules hold: null is fine, and one call per record.
void freeJobMod_(jobModLog *log) {
  evFreeTexts_(log->askedHosts, log->numAskedHosts);
  free(log->xf);
  for (char *t : {log->jobIdStr,    log->userName,     log->jobName,       log->queue,
                  log->resReq,      log->hostSpec,     log->dependCond,    log->subHomeDir,
                  log->inFile,      log->outFile,      log->errFile,       log->command,
                  log->inFileSpool, log->commandSpool, log->chkpntDir,     log->jobFile,
                  log->fromHost,    log->cwd,          log->preExecCmd,    log->mailUser,
                  log->projectName, log->loginShell,   log->schedHostType, log->job_description,
                  log->app,         log->userGroup,    log->elNotifyCmd,   log->rerunExit,
                  log->postExecCmd})
    free(t);
}
