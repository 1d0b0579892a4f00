// Restart from a checkpoint: a child with the real user id reads the job's first events
// from the checkpoint log and streams them to the parent, which rebuilds the request from
// the old submission and sends it like a new one with a fresh job script.
#include "libs.esub.h"
#include "libs.events.h"
#include "libs.submit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Restarts a checkpointed job by sending its old submission again. subRestart forks a child that
// drops to the real user id, finds the checkpoint directory and writes the old job's data to a
// socket pair; the parent reads it into an OldJob, and fillRequest points the new request at those
// buffers. Nothing in the stream names its parts, so restartChild and receiveOld must keep the
// same order and the same conditions. The OldJob has to live until send_batch returns.
constexpr size_t kPathField = 4096;
// Limits for the length word, which counts the terminating zero and must stay below them: a short
// text can have 58 characters, a long one 4094 and a host name 62.
constexpr int32_t kShortText = 60, kLongText = 4096, kHostText = 64;
// More transfers than any option line could give point at a broken stream.
constexpr int kMaxTransfers = 65536;

// ---- the child's side

void sendWord(int fd, int32_t v) {
  // A failed write ends the child at once. The parent then sees the stream stop short and reports
  // the failure itself.
  if (!subWriteAll_(fd, &v, sizeof v)) _exit(255);
}
// A null pointer goes out as an empty text of length 1, because readText refuses a length below 1.
void sendText(int fd, const char *s) {
  const char *t = s ? s : "";
  const int32_t len = int32_t(strlen(t) + 1);
  sendWord(fd, len);
  if (!subWriteAll_(fd, t, size_t(len))) _exit(255);
}

// Never returns, so a child that has failed cannot run on into the parent's part of subRestart.
[[noreturn]] void fail(int fd, int err) {
  vnserrno = err;
  subSendStatus_(fd, true);
  _exit(255);
}

[[noreturn]] void restartChild(int fd, const char *arg) {
  // The parent waits for everything the child sent even when it ends at once.
  const linger keep{1, 5};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &keep, sizeof keep);
  // Zeroed in full because the whole array is sent, even when no directory was found.
  char dir[kPathField] = {};
  int err = 0;
  // Comes before any path is opened, so the directory and the log are read with the rights of the
  // real user. If it fails, getChkDir is not called at all.
  if (setuid(getuid()) != 0)
    err = VNSE_BAD_USER;
  else if (getChkDir(arg, dir) < 0)
    err = VNSE_BAD_CHKLOG;
  // The directory goes out before the status, also on an error, because the parent reads the two
  // in that order.
  if (!subWriteAll_(fd, dir, sizeof dir)) _exit(255);
  if (err) fail(fd, err);

  const std::string log = std::string(dir) + "/chklog";
  FILE *fp = fopen(log.c_str(), "r");
  if (!fp) fail(fd, VNSE_BAD_CHKLOG);
  int lineNum = 0;
  const eventRec *rec = vnGetEventRec(fp, &lineNum);
  if (!rec || rec->type != EVENT_JOB_NEW) fail(fd, VNSE_BAD_CHKLOG);
  const jobNewLog &j = rec->eventLog.jobNewLog;
  // After this success status a later failure has no message of its own; the child can only end
  // early and leave the parent with a short stream.
  subSendStatus_(fd, false);

  // A copy whose pointers are cleared, since addresses in the child mean nothing to the parent.
  // The texts behind them follow one by one.
  jobNewLog fixed = j;
  fixed.resReq = nullptr;
  fixed.askedHosts = nullptr;
  fixed.dependCond = nullptr;
  fixed.xf = nullptr;
  fixed.preExecCmd = fixed.mailUser = fixed.projectName = fixed.schedHostType = nullptr;
  fixed.loginShell = fixed.userGroup = fixed.job_group = fixed.job_description = nullptr;
  fixed.app = fixed.elNotifyCmd = fixed.rerunExit = fixed.postExecCmd = nullptr;
  // The parent decides by nxf alone whether transfer records follow, so it must be 0 when none are
  // sent.
  if (!(j.options & SUB_OTHER_FILES) || !j.xf) fixed.nxf = 0;
  if (!subWriteAll_(fd, &fixed, sizeof fixed)) _exit(255);
  sendText(fd, j.resReq);
  if (fixed.nxf > 0 && !subWriteAll_(fd, j.xf, sizeof(xFile) * size_t(fixed.nxf))) _exit(255);
  // Each of these texts is sent only when its option bit is set. The parent tests the same bits in
  // the structure it has just received, so a pair added or moved here needs the same change in
  // receiveOld.
  const std::pair<int, char *> shortTexts[] = {{SUB_MAIL_USER, j.mailUser},
                                               {SUB_PROJECT_NAME, j.projectName},
                                               {SUB_LOGIN_SHELL, j.loginShell}};
  for (const auto &[bit, text] : shortTexts)
    if (j.options & bit) sendText(fd, text);
  const std::pair<int, char *> longTexts[] = {{SUB2_JOB_DESC, j.job_description},
                                              {SUB2_APP, j.app},
                                              {SUB2_EL_NOTIFY_CMD, j.elNotifyCmd},
                                              {SUB2_RERUNEXIT, j.rerunExit}};
  for (const auto &[bit, text] : longTexts)
    if (j.options2 & bit) sendText(fd, text);
  sendText(fd, j.schedHostType);

  // The start event must follow; without it the stream stops short.
  const eventRec *start = vnGetEventRec(fp, &lineNum);
  if (!start || start->type != EVENT_JOB_START) _exit(255);
  const jobStartLog &s = start->eventLog.jobStartLog;
  sendWord(fd, s.jobPGid);
  sendText(fd, s.numExHosts > 0 && s.execHosts ? s.execHosts[0] : "");
  _exit(0);
}

// ---- the parent's side

// What the child sent, checked for size before it is kept.
struct OldJob {
  char chkDir[kPathField] = {};
  jobNewLog j{};
  std::string resReq;
  std::vector<xFile> xf;
  std::string mailUser, projectName, loginShell;
  std::string description, app, notifyCmd, rerunExit;
  std::string schedHostType;
  int32_t pgid = 0;
  std::string execHost;
};

bool readWord(int fd, int32_t &v) {
  return subReadAll_(fd, &v, sizeof v);
}
// A text of a length word (its terminating zero counted) below limit.
bool readText(int fd, int32_t limit, std::string &out) {
  int32_t len = 0;
  // The length is checked before memory is taken for it, so a broken stream cannot ask for a huge
  // or negative size.
  if (!readWord(fd, len) || len < 1 || len >= limit) return false;
  out.assign(size_t(len), '\0');
  if (!subReadAll_(fd, out.data(), size_t(len))) return false;
  // Cuts at the first zero, so the string's size matches what C code sees through data().
  out.resize(strnlen(out.data(), out.size()));
  return true;
}

bool receiveOld(int fd, OldJob &o, int &savedErrno) {
  if (!subReadAll_(fd, o.chkDir, sizeof o.chkDir)) {
    vnserrno = VNSE_SYS_CALL;
    return false;
  }
  // Guarantees an end to the path whatever bytes arrived.
  o.chkDir[sizeof o.chkDir - 1] = '\0';
  if (!subReceiveStatus_(fd, savedErrno)) return false;
  jobNewLog &j = o.j;
  bool ok = subReadAll_(fd, &j, sizeof j) && readText(fd, kLongText, o.resReq);
  if (ok && j.nxf > 0) {
    // The count comes from the stream, so it is bounded before the resize.
    ok = j.nxf <= kMaxTransfers;
    if (ok) {
      o.xf.resize(size_t(j.nxf));
      ok = subReadAll_(fd, o.xf.data(), sizeof(xFile) * o.xf.size());
    }
  }
  const std::pair<int, std::string *> shortTexts[] = {{SUB_MAIL_USER, &o.mailUser},
                                                      {SUB_PROJECT_NAME, &o.projectName},
                                                      {SUB_LOGIN_SHELL, &o.loginShell}};
  // Once ok is false nothing more is read, as the place in the stream is no longer known.
  for (const auto &[bit, text] : shortTexts)
    if (ok && (j.options & bit)) ok = readText(fd, kShortText, *text);
  const std::pair<int, std::string *> longTexts[] = {{SUB2_JOB_DESC, &o.description},
                                                     {SUB2_APP, &o.app},
                                                     {SUB2_EL_NOTIFY_CMD, &o.notifyCmd},
                                                     {SUB2_RERUNEXIT, &o.rerunExit}};
  for (const auto &[bit, text] : longTexts)
    if (ok && (j.options2 & bit)) ok = readText(fd, kLongText, *text);
  ok = ok && readText(fd, kShortText, o.schedHostType) && readWord(fd, o.pgid) &&
       readText(fd, kHostText, o.execHost);
  if (!ok) {
    vnSysLog(LOG_DEBUG, "%s: Parent failed in receiving messages from child", "subRestart");
    vnserrno = VNSE_SYS_CALL;
  }
  return ok;
}

// The field when it is terminated within its array and at most max characters long.
template <size_t N> char *fits(char (&field)[N], size_t max) {
  // Searches only the N bytes of the array, so a field without a terminator is refused instead of
  // being read beyond its end.
  const void *end = memchr(field, '\0', N);
  if (!end || size_t(static_cast<const char *>(end) - field) > max) return nullptr;
  return field;
}

// The request from the old submission; false when a field does not pass (vnserrno 32).
bool fillRequest(submit *s, submitReq *req, OldJob &o) {
  // The request gets pointers into o rather than copies, so o has to stay in place and unchanged
  // while req is in use.
  jobNewLog &j = o.j;
  auto bad = [] {
    vnserrno = VNSE_BAD_CHKLOG;
    return false;
  };
  // Options are taken over one bit at a time; an old option that is not named in this function
  // does not reach the new request.
  auto carry = [&](int bit) {
    if (j.options & bit) req->options |= unsigned(bit);
  };
  auto carry2 = [&](int bit) {
    if (j.options2 & bit) req->options2 |= bit;
  };

  char *name = fits(j.jobName, kPathField - 1);
  if (!name) return bad();
  // A restarted array element is one job, never a new array.
  if (char *bracket = strchr(name, '[')) *bracket = '\0';
  // Drops the part before the slash only when there is exactly one: "grp/arr[1-5]" has already
  // lost its bracket and becomes "arr", while "/a/b" stays whole.
  if (char *slash = strchr(name, '/'); slash && !strchr(slash + 1, '/')) name = slash + 1;
  req->jobName = name;
  req->options |= unsigned(SUB_JOB_NAME);
  // A queue given with the restart takes precedence, and then the old queue is not even checked.
  if (!(s->options & SUB_QUEUE)) {
    if (!(req->queue = fits(j.queue, 58))) return bad();
    req->options |= unsigned(SUB_QUEUE);
  }
  if (o.resReq.size() >= 4095) return bad();
  req->resReq = o.resReq.data();
  carry(SUB_RES_REQ);
  if (j.numProcessors < 0 || j.maxNumProcessors < 0) return bad();
  req->numProcessors = j.numProcessors;
  req->maxNumProcessors = j.maxNumProcessors;
  if (!(req->inFile = fits(j.inFile, 4094)) || !(req->outFile = fits(j.outFile, 4094)) ||
      !(req->errFile = fits(j.errFile, 4094)))
    return bad();
  carry(SUB_IN_FILE);
  carry(SUB_OUT_FILE);
  carry(SUB_ERR_FILE);
  if (!(req->inFileSpool = fits(j.inFileSpool, 4095)) ||
      !(req->commandSpool = fits(j.commandSpool, 4095)))
    return bad();
  carry2(SUB2_IN_FILE_SPOOL);
  carry2(SUB2_JOB_CMD_SPOOL);
  if (!(req->command = fits(j.command, 4095))) return bad();
  // Without a positive old priority the value already in the request stays.
  if (j.userPriority > 0) req->userPriority = j.userPriority;
  req->chkpntPeriod = j.chkpntPeriod;
  carry(SUB_CHKPNT_PERIOD);
  if (!fits(j.chkpntDir, 4094)) return bad();
  // The old directory field is only checked; the request uses the directory that the child found.
  req->chkpntDir = o.chkDir;
  req->options |= unsigned(SUB_CHKPNT_DIR);
  if (!(req->jobFile = fits(j.jobFile, 4094)) || !(req->cwd = fits(j.cwd, 4094)) ||
      !(req->subHomeDir = fits(j.subHomeDir, 4094)))
    return bad();
  req->umask = j.umask;
  req->sigValue = 0;
  if (j.options & SUB_WINDOW_SIG) {
    const int sig = sig_encode(j.sigValue);
    // Refuses an encoded signal outside 0 to 31.
    if (sig < 0 || sig > 31) return bad();
    req->sigValue = sig;
    req->options |= unsigned(SUB_WINDOW_SIG);
  }
  // Static because the request keeps pointing at it after this function returns.
  static char empty[] = "";
  auto text = [&](int bit, std::string &value) { return (j.options & bit) ? value.data() : empty; };
  auto text2 = [&](int bit, std::string &value) {
    return (j.options2 & bit) ? value.data() : empty;
  };
  req->mailUser = text(SUB_MAIL_USER, o.mailUser);
  req->projectName = text(SUB_PROJECT_NAME, o.projectName);
  req->loginShell = text(SUB_LOGIN_SHELL, o.loginShell);
  carry(SUB_MAIL_USER);
  carry(SUB_PROJECT_NAME);
  carry(SUB_LOGIN_SHELL);
  carry(SUB_RERUNNABLE);
  carry2(SUB2_HOLD);
  req->nxf = int(o.xf.size());
  req->xf = o.xf.empty() ? nullptr : o.xf.data();
  // The names came as raw bytes, so each is given an end before it is used as a string.
  for (xFile &x : o.xf) {
    x.subFn[sizeof x.subFn - 1] = '\0';
    x.execFn[sizeof x.execFn - 1] = '\0';
  }
  // Follows from the records received, not from the old option bit, so the flag and the list
  // agree.
  if (!o.xf.empty()) req->options |= unsigned(SUB_OTHER_FILES);
  req->job_description = text2(SUB2_JOB_DESC, o.description);
  req->app = text2(SUB2_APP, o.app);
  req->elNotifyCmd = text2(SUB2_EL_NOTIFY_CMD, o.notifyCmd);
  req->rerunExit = text2(SUB2_RERUNEXIT, o.rerunExit);
  carry2(SUB2_JOB_DESC);
  carry2(SUB2_APP);
  carry2(SUB2_EL_NOTIFY_CMD);
  carry2(SUB2_RERUNEXIT);
  req->schedHostType = o.schedHostType.data();
  req->restartPid = o.pgid;
  req->fromHost = o.execHost.data();
  return true;
}

} // namespace

// Accepts either a job's own directory or the one above it, and needs room for kPathField bytes in
// chkDir. "/ckpt/120/" ends in a number and is taken as "/ckpt/120" without a look at the disk.
// "/ckpt" is searched for its highest numbered subdirectory.
int getChkDir(const char *arg, char *chkDir) {
  if (!arg || !*arg) return -1;
  std::string dir = arg;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const size_t slash = dir.rfind('/');
  const std::string last = slash == std::string::npos ? dir : dir.substr(slash + 1);
  if (islongint_(last.c_str())) {
    if (dir.size() >= kPathField) return -1;
    memcpy(chkDir, dir.c_str(), dir.size() + 1);
    return 0;
  }
  DIR *d = opendir(dir.c_str());
  if (!d) return -1;
  // Below every accepted number, so a directory named 0 can still be chosen.
  long best = -1;
  std::string bestName;
  while (const dirent *e = readdir(d)) {
    if (!islongint_(e->d_name)) continue;
    const long id = atol(e->d_name);
    struct stat st;
    // Compares as numbers, so 120 beats 99, which a comparison of names would get wrong. stat is
    // called only for a number higher than the best so far, and a plain file with such a name is
    // passed over.
    if (id <= best || stat((dir + "/" + e->d_name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      continue;
    best = id;
    bestName = e->d_name;
  }
  closedir(d);
  if (best < 0) return -1;
  const int n = snprintf(chkDir, kPathField, "%s/%s", dir.c_str(), bestName.c_str());
  // A path that did not fit is reported as a failure, not returned cut short.
  return n > 0 && size_t(n) < kPathField ? 0 : -1;
}

VN_LONG_INT subRestart(submit *s, submitReq *req, submitReply *reply, vnAuth *auth) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  makeCleanToRunEsub();
  // Empties the stdio buffers before the fork, so the child does not inherit a copy of unwritten
  // output.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(sv[0]);
    close(sv[1]);
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  if (pid == 0) {
    close(sv[0]);
    restartChild(sv[1], s->command);
  }
  // Must be closed before reading: while the parent itself held the child's end open, a child that
  // died early would leave the read waiting instead of ending the stream.
  close(sv[1]);
  OldJob old;
  int savedErrno = 0;
  const bool received = receiveOld(sv[0], old, savedErrno);
  // Closed before the wait, so that a child still writing after the parent gave up gets an error
  // and ends; otherwise both could wait for each other.
  close(sv[0]);
  int status = 0;
  bool reaped = true;
  // An interrupted wait is repeated, and other errors are only noted here. The exit status is not
  // looked at, as a complete stream already shows that the child did its work.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      reaped = false;
      break;
    }
  if (!received) {
    // Put back last because close and waitpid may have changed errno.
    errno = savedErrno;
    return -1;
  }
  if (!fillRequest(s, req, old)) return -1;
  if (!reaped) {
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  lenData jf{};
  if (createJobInfoFile(s, &jf) < 0) return -1;
  const VN_LONG_INT jobId = send_batch(req, &jf, reply, auth);
  // The script data is needed until send_batch returns and is freed whether or not the job was
  // accepted.
  free(jf.data);
  if (jobId > 0 && !getenv("VSUB_QUIET")) postSubMsg(s, jobId, reply);
  return jobId;
}
