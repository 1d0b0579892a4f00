// Job submission: the caller's record checked and turned into the scheduler's request, the
// submitting user's context gathered by the user child, the request sent with the job
// script behind it, and the submission message.
#include "libs.submit.h"
#include "libs.esub.h"
#include "libs.spool.h"
#include "libs.xdr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// A job's description is turned into a scheduler request, sent, and the job's number handed back.
// vnSubmit drives it: getCommonParams fills the request, the user child and the esub step may
// change the caller's record, getCommonParams runs again over the result, and after authentication
// subRestart or subJob takes over. subJob adds the rest through getOtherParams, sends request and
// script through send_batch, and passes interactive or blocking jobs to startTt. Request fields
// mostly point into the caller's record or into static buffers, so the record must outlive the
// request and two submissions must not run at once. Failures return -1, and subJob then removes
// what was spooled.
bool bsub = false;

namespace {

// These limits count characters without the closing null and are themselves allowed: a path of
// 4094 characters passes and one of 4095 is refused. Buffers for long texts are therefore
// MAX_LONG_TEXT + 1 bytes.
constexpr size_t MAX_PATH_TEXT = 4094; // file names, commands of pre- and post-execution
constexpr size_t MAX_LONG_TEXT = 4095; // descriptions, profiles, requirements, commands
constexpr size_t MAX_HOST_NAME = 62;   // asked hosts, host specifications, mail users
constexpr size_t MAX_PROJECT = 58;     // projects and login shells
constexpr size_t MAX_USER_GROUP = 158; // fair-share user groups
// Counts the repeats after the first try: 5 means up to six calls for a token with five one-second
// pauses between them.
constexpr int DEFAULT_AUTH_TRIES = 5;
// The processor count an esub reset leaves; it travels unchanged.
constexpr int ESUB_RESET_PROCS = 2147483646;
// Size limits (file, data, stack, core, resident memory, swap) and the rest.
constexpr int LIM_CPU = 0, LIM_FSIZE = 1, LIM_DATA = 2, LIM_STACK = 3, LIM_CORE = 4, LIM_RSS = 5,
              LIM_OPEN = 6, LIM_PTIME = 7, LIM_SWAP = 8, LIM_RUN = 9, LIM_PROC = 10;

// Shared by many request fields and only one byte long. Code that writes into a field must first
// point it at a buffer of its own, as is done for cwd.
char emptyText[] = "";

char *text(char *s) {
  return s ? s : emptyText;
}
bool given(const char *s) {
  return s && *s;
}

// Fails with vnserrno err (and "name too long" as the system error when tooLong).
int refuse(int err, bool tooLong = false) {
  vnserrno = err;
  if (tooLong) errno = ENAMETOOLONG;
  return -1;
}

// A text field under its option bit: given and at most max characters.
int checkText(const char *s, size_t max, int missing, int longErr) {
  // A null pointer and an overlong text can carry different error codes; only the overlong one
  // also sets errno. An empty text passes.
  if (!s) return refuse(missing);
  if (strlen(s) > max) return refuse(longErr, true);
  return 0;
}

// Changes the caller's strings in place. The pointers are followed whether or not their option
// bits are set, so unused fields must be null. The command is left out because its newlines
// separate the lines of a script, which oneLine joins later.
void stripNewLines(submit *s) {
  for (char *p : {s->resReq, s->dependCond, s->preExecCmd, s->postExecCmd, s->mailUser, s->jobName,
                  s->queue, s->inFile, s->outFile, s->errFile, s->chkpntDir, s->projectName,
                  s->job_description, s->app, s->elNotifyCmd, s->rerunExit})
    if (p) subNewLine_(p);
  for (int i = 0; s->askedHosts && i < s->numAskedHosts; i++)
    if (s->askedHosts[i]) subNewLine_(s->askedHosts[i]);
}

// An existing LINES is taken as the whole answer, and COLUMNS is then left alone too. Otherwise
// both are set together, so they describe the same terminal.
void setTerminalSize() {
  if (getenv("LINES")) return;
  winsize ws{};
  // The ioctl can succeed and still report zero rows or columns, so both must be nonzero; if not,
  // 24 by 80 is used.
  const bool known = ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row && ws.ws_col;
  setenv("LINES", known ? std::to_string(ws.ws_row).c_str() : "24", 1);
  setenv("COLUMNS", known ? std::to_string(ws.ws_col).c_str() : "80", 1);
}

// The closing null counts as an end, so an empty command has no first word.
bool isCommandEnd(char c) {
  return c == '\0' || c == ';' || c == ' ' || c == '&' || c == '>' || c == '<' || c == '|' ||
         c == '\t' || c == '\n';
}

// The first command word is there, or the command begins with a blank.
bool hasFirstWord(const char *cmd) {
  // "ls" and " ls" pass, while "", ";ls" and a command that begins with a tab are refused.
  return cmd && (cmd[0] == ' ' || !isCommandEnd(cmd[0]));
}

// The one-line form of a command: the wrapped script's body when it holds one, newlines
// joined as the shell would read them, a final ";" dropped.
std::string oneLine(const char *command) {
  std::string cmd(command, std::min(strlen(command), MAX_LONG_TEXT));
  static const std::string marker = "SCRIPT_\n";
  // From the text behind the first marker, "ls\npwd\nSCRIPT_\n", the closing marker's line is cut
  // off with the newline before it, which leaves "ls\npwd". A closing marker on the very first
  // line leaves nothing.
  if (const size_t first = cmd.find(marker); first != std::string::npos) {
    cmd.erase(0, first + marker.size());
    if (const size_t second = cmd.find("SCRIPT_"); second != std::string::npos) {
      const size_t lineStart = cmd.rfind('\n', second);
      cmd.resize(lineStart == std::string::npos ? 0 : lineStart);
    }
  }
  std::string out;
  for (char c : cmd) {
    if (c != '\n') {
      out += c;
      continue;
    }
    // Blanks at the end of a line are skipped when looking for its last character, so "a & " still
    // counts as ending in "&".
    const size_t last = out.find_last_not_of(" \t");
    const char before = last == std::string::npos ? '\0' : out[last];
    // The shell rejects "&;" and a doubled ";" between commands, so after either sign a newline
    // becomes a blank. "a &\nb;\nc\n" turns into "a & b; c;" and loses its final ";" below.
    out += (before == ';' || before == '&') ? ' ' : ';';
  }
  if (!out.empty() && out.back() == ';') out.pop_back();
  return out;
}

// Lives at file level because both the request and the caller's record point into it, the record
// even after vnSubmit has returned. The next submission that takes its queue from the environment
// overwrites it.
std::string defaultQueueText;

} // namespace

int dependCondSyntax(const char *) {
  return 0;
}

// Runs twice per submission, so it has to give the same result when repeated. It mostly stores
// pointers, not copies, and several refusals return -1 without setting vnserrno, leaving whatever
// code was there before.
int getCommonParams(submit *jobSubReq, submitReq *req, submitReply *reply) {
  if (!jobSubReq || !req) return -1;
  const int options = jobSubReq->options, options2 = jobSubReq->options2;
  // Both option words are overwritten from the record, so a bit set only in the request during the
  // first pass is gone after the second. Whatever must last has to be set in the record as well.
  req->options = unsigned(options);
  req->options2 = options2;
  if (options & SUB_DEPEND_COND) {
    if (dependCondSyntax(jobSubReq->dependCond) != 0) return -1;
    req->dependCond = text(jobSubReq->dependCond);
  }
  if (options & SUB_PRE_EXEC) {
    if (!jobSubReq->preExecCmd || strlen(jobSubReq->preExecCmd) > MAX_PATH_TEXT) return -1;
    req->preExecCmd = jobSubReq->preExecCmd;
  }
  if (options & SUB_POST_EXEC) {
    if (!jobSubReq->postExecCmd || strlen(jobSubReq->postExecCmd) > MAX_PATH_TEXT) return -1;
    req->postExecCmd = jobSubReq->postExecCmd;
  }
  if (options & SUB_QUEUE) {
    if (!jobSubReq->queue) return refuse(VNSE_BAD_QUEUE);
    req->queue = jobSubReq->queue;
  }
  // Reset first, so that a record which no longer asks for hosts on the second pass does not keep
  // the old count.
  req->numAskedHosts = 0;
  if (options & SUB_HOST) {
    if (jobSubReq->numAskedHosts < 0) return -1;
    for (int i = 0; i < jobSubReq->numAskedHosts; i++) {
      const char *h = jobSubReq->askedHosts ? jobSubReq->askedHosts[i] : nullptr;
      if (!h || strlen(h) > MAX_HOST_NAME) {
        // Tells the caller which host was refused, counted from 0: a bad third name gives 2. The
        // list reaches the request only after all names have passed.
        if (reply) reply->invalidReqIndx = i;
        return refuse(VNSE_BAD_HOST);
      }
    }
    req->numAskedHosts = jobSubReq->numAskedHosts;
    req->askedHosts = jobSubReq->askedHosts;
  }
  if (options & SUB_HOST_SPEC) {
    if (!jobSubReq->hostSpec || strlen(jobSubReq->hostSpec) > MAX_HOST_NAME) return -1;
    req->hostSpec = jobSubReq->hostSpec;
  }
  req->beginTime = jobSubReq->beginTime;
  req->termTime = jobSubReq->termTime;

  // Size limits travel in bytes unless one of them does not fit; then all go in KB.
  const bool inBytes = limitIsOk_(jobSubReq->rLimits) != 0;
  if (!inBytes) req->options |= unsigned(SUB_RLIMIT_KB);
  // 2048 KB becomes 2097152 bytes. The largest value that still fits an int after the shift is
  // 2097151 KB; one more would overflow, hence the common switch to KB.
  auto size = [&](int kb) { return inBytes ? kb << 10 : kb; };
  const int *lim = jobSubReq->rLimits;
  // -1 stands for a limit that was not given.
  for (int &l : req->rLimits) l = -1;
  // Zero is kept as a real value for the CPU and run limits and for the core size below. For the
  // other sizes, and for the two limits after them, zero counts as not given and stays -1.
  for (int i : {LIM_CPU, LIM_RUN})
    if (lim[i] >= 0) req->rLimits[i] = lim[i];
  if (lim[LIM_CORE] >= 0) req->rLimits[LIM_CORE] = size(lim[LIM_CORE]);
  for (int i : {LIM_FSIZE, LIM_DATA, LIM_STACK, LIM_RSS, LIM_SWAP})
    if (lim[i] > 0) req->rLimits[i] = size(lim[i]);
  for (int i : {LIM_PTIME, LIM_PROC})
    if (lim[i] > 0) req->rLimits[i] = lim[i];
  // A limit on open files set by the caller is not passed on.
  req->rLimits[LIM_OPEN] = -1;

  // The two times are compared only when both are given, and equal times are accepted.
  if (req->beginTime > 0 && req->termTime > 0 && req->termTime < req->beginTime)
    return refuse(VNSE_START_TIME);
  if (options & SUB_USER_GROUP) {
    if (!jobSubReq->userGroup) return refuse(VNSE_BAD_ARG);
    if (strlen(jobSubReq->userGroup) > MAX_USER_GROUP) return refuse(VNSE_BAD_ARG, true);
    req->userGroup = jobSubReq->userGroup;
  } else if (const char *dflt = vnParams[VNB_DEFAULT_USER_GROUP].paramValue; dflt) {
    // The default goes into the caller's record as well as the request, so the second pass and
    // later readers of the record see the same group and option bit.
    jobSubReq->userGroup = const_cast<char *>(dflt);
    jobSubReq->options |= SUB_USER_GROUP;
    req->userGroup = jobSubReq->userGroup;
    req->options |= unsigned(SUB_USER_GROUP);
  }
  req->submitTime = time(nullptr);
  // -1 tells the scheduler's side that no priority was asked for, whatever the record's field
  // holds.
  req->userPriority = (options2 & SUB2_JOB_PRIORITY) ? jobSubReq->userPriority : -1;
  if ((options2 & SUB2_JOB_GROUP) && jobSubReq->job_group) {
    // Static because the request keeps a pointer into it after the return. "proj" becomes "/proj",
    // an empty name becomes "/", and a name with a leading slash is unchanged.
    static std::string group;
    group = jobSubReq->job_group;
    if (group.empty() || group[0] != '/') group.insert(0, "/");
    req->job_group = group.data();
  }
  if (options2 & SUB2_CWD) req->cwd = jobSubReq->cwd;
  // These four texts are taken over as they are; getOtherParams checks that they are present and
  // not too long before subJob sends anything.
  if (options2 & SUB2_JOB_DESC) req->job_description = jobSubReq->job_description;
  if (options2 & SUB2_APP) req->app = jobSubReq->app;
  if (options2 & SUB2_EL_NOTIFY_CMD) req->elNotifyCmd = jobSubReq->elNotifyCmd;
  if (options2 & SUB2_RERUNEXIT) req->rerunExit = jobSubReq->rerunExit;
  return 0;
}

// Expects req->command, req->resReq and req->subHomeDir to point at buffers of MAX_LONG_TEXT + 1
// bytes, as subJob arranges. It also changes the record, which may get the default-processors bit
// and a command that names the spooled copy. After a failure, spool tells which copies were
// already made.
int getOtherParams(submit *s, submitReq *req, submitReply *, vnAuth *auth, vnSubSpoolFile *spool) {
  const int options = s->options, options2 = s->options2;
  if (options & SUB_JOB_NAME) {
    if (!s->jobName || strlen(s->jobName) > MAX_PATH_TEXT) return refuse(VNSE_BAD_JOB_NAME);
    req->jobName = s->jobName;
  }
  const std::pair<int, char *> longTexts[] = {{SUB2_JOB_DESC, s->job_description},
                                              {SUB2_APP, s->app},
                                              {SUB2_EL_NOTIFY_CMD, s->elNotifyCmd},
                                              {SUB2_RERUNEXIT, s->rerunExit}};
  for (const auto &[bit, value] : longTexts)
    if ((options2 & bit) && checkText(value, MAX_LONG_TEXT, VNSE_BAD_ARG, VNSE_BAD_ARG) < 0)
      return -1;
  // An input file to be read in place wins over one to be spooled when both bits are set.
  if (options & SUB_IN_FILE) {
    if (checkText(s->inFile, MAX_PATH_TEXT, VNSE_BAD_ARG, VNSE_SYS_CALL) < 0) return -1;
    req->inFile = s->inFile;
  } else if (options2 & SUB2_IN_FILE_SPOOL) {
    if (checkText(s->inFile, MAX_PATH_TEXT, VNSE_BAD_ARG, VNSE_SYS_CALL) < 0) return -1;
    const vnSpoolInfo *copy = chUserCopySpoolFile(s->inFile, SPOOL_INPUT_FILE);
    if (!copy) return -1;
    if (strlen(copy->spoolFile) > MAX_LONG_TEXT) return refuse(VNSE_SYS_CALL, true);
    // subJob has already pointed req->inFileSpool at this buffer, so filling it puts the path into
    // the request. From here on removeSpooled can also find the copy if a later check fails.
    snprintf(spool->inFileSpool, sizeof spool->inFileSpool, "%s", copy->spoolFile);
    req->inFile = s->inFile;
  }
  if (options & SUB_MAIL_USER) {
    if (checkText(s->mailUser, MAX_HOST_NAME, VNSE_BAD_ARG, VNSE_SYS_CALL) < 0) return -1;
    req->mailUser = s->mailUser;
  }
  if (options & SUB_PROJECT_NAME) {
    if (checkText(s->projectName, MAX_PROJECT, VNSE_BAD_ARG, VNSE_BAD_ARG) < 0) return -1;
    req->projectName = s->projectName;
  }
  if (options & SUB_OUT_FILE) {
    if (checkText(s->outFile, MAX_PATH_TEXT, VNSE_BAD_ARG, VNSE_SYS_CALL) < 0) return -1;
    req->outFile = s->outFile;
  }
  if (options & SUB_ERR_FILE) {
    if (checkText(s->errFile, MAX_PATH_TEXT, VNSE_BAD_ARG, VNSE_SYS_CALL) < 0) return -1;
    req->errFile = s->errFile;
  }
  if (options & SUB_CHKPNT_PERIOD) {
    // A checkpoint period makes sense only with a directory to write to, so the period alone is
    // refused.
    if (!(options & SUB_CHKPNT_DIR) || s->chkpntPeriod < 0) return -1;
    req->chkpntPeriod = s->chkpntPeriod;
  }
  if (options & SUB_CHKPNT_DIR) {
    if (checkText(s->chkpntDir, MAX_PATH_TEXT, VNSE_BAD_ARG, VNSE_SYS_CALL) < 0) return -1;
    req->chkpntDir = s->chkpntDir;
  }

  // The maximum must be set along with the count: 4 with a maximum of 0 is refused, as is 8 with
  // 4.
  if (s->numProcessors < 0 || s->numProcessors > s->maxNumProcessors) return refuse(VNSE_BAD_ARG);
  // Neither number was given, and the bit records that, because the request itself will carry 1
  // and 1 like a job that asked for one processor.
  if (s->numProcessors == 0 && s->maxNumProcessors == 0) {
    s->options2 |= SUB2_DEFAULT_PROCS;
    req->options2 |= SUB2_DEFAULT_PROCS;
  }
  if (s->numProcessors == ESUB_RESET_PROCS || s->maxNumProcessors == ESUB_RESET_PROCS) {
    req->numProcessors = req->maxNumProcessors = ESUB_RESET_PROCS;
  } else {
    // Zero becomes 1, so a count of 0 with a maximum of 8 travels as 1 to 8.
    req->numProcessors = s->numProcessors ? s->numProcessors : 1;
    req->maxNumProcessors = s->maxNumProcessors ? s->maxNumProcessors : 1;
  }
  if (options & SUB_LOGIN_SHELL) {
    if (checkText(s->loginShell, MAX_PROJECT, VNSE_BAD_ARG, VNSE_BAD_ARG) < 0) return -1;
    req->loginShell = s->loginShell;
  }

  if (!s->command) return refuse(VNSE_BAD_CMD);
  if (!hasFirstWord(s->command)) return refuse(VNSE_BAD_CMD);
  snprintf(req->command, MAX_LONG_TEXT + 1, "%s", oneLine(s->command).c_str());
  // For a changed command the request points straight at the caller's new text instead of the
  // one-line form. When it is also to be spooled, that happens further down.
  if (options2 & SUB2_MODIFY_CMD) {
    if (!hasFirstWord(s->newCommand)) return refuse(VNSE_BAD_CMD);
    if (!(options2 & SUB2_JOB_CMD_SPOOL)) req->command = s->newCommand;
  }
  if (options2 & SUB2_JOB_CMD_SPOOL) {
    // The file of the first command word (in the wrapped form, the first word of the
    // script) is copied; the job then runs the copy.
    char *from = (options & SUB_MODIFY) ? s->newCommand : s->command;
    if (!from) return refuse(VNSE_BAD_CMD);
    // text moves forward inside the same string and is not a copy, so the word found in it can
    // later be located in the original command by its offset.
    char *text = from;
    if (char *marker = strstr(from, "SCRIPT_\n")) text = marker + strlen("SCRIPT_\n");
    int len = 0;
    const char *word = getCmdPathName_(text, &len);
    if (!word || len <= 0) return refuse(VNSE_BAD_CMD);
    if (size_t(len) > MAX_LONG_TEXT) return refuse(VNSE_SYS_CALL, true);
    const std::string path(word, size_t(len));
    // The path is cut out into a string of its own because the word is followed by the rest of the
    // command, not by a null.
    const vnSpoolInfo *copy = chUserCopySpoolFile(path.c_str(), SPOOL_COMMAND);
    if (!copy) return -1;
    if (strlen(copy->spoolFile) > MAX_LONG_TEXT) return refuse(VNSE_SYS_CALL, true);
    snprintf(spool->commandSpool, sizeof spool->commandSpool, "%s", copy->spoolFile);
    if (options & SUB_MODIFY) {
      req->command = s->newCommand;
    } else {
      static std::string replaced;
      replaced = s->command;
      // With "./run.sh -v" the word is at offset 0 with length 8, so only the path is exchanged
      // and " -v" stays. req->command was filled earlier and keeps the original text, while the
      // job file subJob makes next from the record names the copy.
      replaced.replace(size_t(word - s->command), size_t(len), copy->spoolFile);
      s->command = replaced.data();
    }
  }

  const char *host = vnGetHostName();
  if (!host) return refuse(VNSE_LIB_CALL);
  // Static because the request holds the pointer after this function has returned.
  static char fromHost[256];
  snprintf(fromHost, sizeof fromHost, "%s", host);
  req->fromHost = fromHost;

  if ((options & SUB_RES_REQ) && given(s->resReq)) {
    if (strlen(s->resReq) > MAX_LONG_TEXT) return refuse(VNSE_BAD_RESREQ);
    snprintf(req->resReq, MAX_LONG_TEXT + 1, "%s", s->resReq);
  } else {
    int len = 0;
    // Without a requirement of its own, the job is looked up by its first command word, and the
    // answer goes into the resReq buffer. The command may already name a spooled copy here, so the
    // word can be that copy's path.
    const char *first = getCmdPathName_(s->command, &len);
    const std::string task = first ? std::string(first, size_t(std::max(len, 0))) : "";
    vnIsEligible(task.c_str(), req->resReq, 2);
  }

  // The mask can be read only by setting it, so the old value is put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  req->umask = int(mask);
  if ((options & SUB_OTHER_FILES) && s->nxf > 0) {
    req->nxf = s->nxf;
    req->xf = s->xf;
  } else {
    // Count and array are cleared together, so a count above zero does not meet a null array.
    req->nxf = 0;
    req->xf = nullptr;
  }

  passwd pw, *found = nullptr;
  char pwbuf[4096];
  // getpwnam_r returns 0 for an unknown user as well and shows it only by a null result. The
  // fields of pw point into pwbuf, which is why the home directory is copied below.
  if (getpwnam_r(auth->vnUserName, &pw, pwbuf, sizeof pwbuf, &found) != 0 || !found || !pw.pw_dir)
    return refuse(VNSE_SYS_CALL);
  const size_t homeLen = strlen(pw.pw_dir);
  if (homeLen >= MAX_LONG_TEXT) return refuse(VNSE_SYS_CALL, true);
  snprintf(req->subHomeDir, MAX_LONG_TEXT + 1, "%s", pw.pw_dir);
  // The working directory is sent relative to the home directory. With home /home/ann, "/home/ann"
  // becomes "" and "/home/ann/run" becomes "run", while "/home/annex" stays, since the next
  // character is no slash.
  if (req->cwd) {
    const char *home = req->subHomeDir;
    if (strcmp(req->cwd, home) == 0) {
      req->cwd[0] = '\0';
    } else if (homeLen > 0 && strncmp(req->cwd, home, homeLen) == 0 &&
               (req->cwd[homeLen] == '/' || home[homeLen - 1] == '/')) {
      // A home that itself ends in a slash has no separator left to skip: with home "/", "/tmp"
      // becomes "tmp". The text is moved within its own buffer, so the ranges overlap and memmove
      // is needed.
      const char *below = req->cwd + homeLen + (req->cwd[homeLen] == '/' ? 1 : 0);
      memmove(req->cwd, below, strlen(below) + 1);
    }
  }
  if (options & SUB_WINDOW_SIG) {
    const int sig = sig_encode(s->sigValue);
    if (sig < 0 || sig > 31) return refuse(VNSE_BAD_SIGNAL);
    req->sigValue = sig;
  }
  return 0;
}

// The result decides the buffer size in subEncodeReq_, and a buffer that is too small makes the
// encoding fail with VNSE_XDR. A string added to the request must be added here too. "hosta"
// counts 4 + 8 = 12 bytes, and a null or empty string counts 4.
size_t xdrSubReqSize(const submitReq *r) {
  // Each string: its length word and its bytes padded to a word.
  auto str = [](const char *s) -> size_t { return 4 + ((s ? strlen(s) : 0) + 3) / 4 * 4; };
  size_t size = 1612;
  for (const char *s :
       {r->queue,           r->fromHost,      r->dependCond,  r->jobName,     r->command,
        r->jobFile,         r->inFile,        r->outFile,     r->errFile,     r->inFileSpool,
        r->commandSpool,    r->preExecCmd,    r->postExecCmd, r->hostSpec,    r->chkpntDir,
        r->subHomeDir,      r->cwd,           r->mailUser,    r->projectName, r->userGroup,
        r->job_description, r->app,           r->elNotifyCmd, r->rerunExit,   r->resReq,
        r->loginShell,      r->schedHostType, r->job_group})
    size += str(s);
  for (int i = 0; r->askedHosts && i < r->numAskedHosts; i++) size += 4 + str(r->askedHosts[i]);
  // A negative count is taken as 0; turned into size_t it would make the size enormous.
  size += 8216 * size_t(std::max(r->nxf, 0));
  return size;
}

// Returns a buffer the caller must free, or null with vnserrno set. len receives the number of
// bytes really encoded, which may be less than was allocated.
char *subEncodeReq_(submitReq *req, vnAuth *auth, uint16_t reserved, int *len) {
  const size_t size = VN_HDR_LEN + xdrSubReqSize(req) + size_t(xdr_vnAuthSize(auth));
  char *buf = static_cast<char *>(malloc(size));
  if (!buf) {
    vnserrno = VNSE_NO_MEM;
    vnSysLog(LOG_ERR, "%s: request_buf malloc (%d) failed: %m", __func__, int(size));
    return nullptr;
  }
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = BATCH_JOB_SUB;
  hdr.reserved = reserved;
  XDR x;
  xdrmem_create(&x, buf, u_int(size), XDR_ENCODE);
  const bool ok = xdr_encodeMsg(&x, req, &hdr, xdr_submitReq, 0, auth);
  *len = int(xdr_getpos(&x));
  xdr_destroy(&x);
  if (!ok) {
    free(buf);
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  return buf;
}

bool subDecodeReply_(char *buf, int len, VNHeader *hdr, submitSchedReply *answer) {
  XDR in;
  xdrmem_create(&in, buf, u_int(len), XDR_DECODE);
  const bool decoded = xdr_submitSchedReply(&in, answer, hdr);
  xdr_destroy(&in);
  // Replaces the code send_batch has just taken from the reply's header, since the body behind
  // that header could not be read.
  if (!decoded) vnserrno = VNSE_XDR;
  return decoded;
}

// Returns the job's number, -1 with vnserrno set, or 0 when the scheduler reported success without
// giving a number. subJob treats the last two differently.
VN_LONG_INT send_batch(submitReq *req, lenData *jf, submitReply *reply, vnAuth *auth) {
  int len = 0;
  char *buf = subEncodeReq_(req, auth, 0, &len);
  if (!buf) return -1;
  char *replyBuf = nullptr;
  VNHeader replyHdr;
  // The request goes out first, and callSched gets sndJobFile_ with jf to send the script behind
  // it. The encoded request is freed whatever the outcome.
  const int cc = callSched(nullptr, buf, len, &replyBuf, &replyHdr, nullptr, sndJobFile_, jf);
  free(buf);
  if (cc < 0) return -1;
  // The header's operation code is the scheduler's result, so vnserrno is set from it on success
  // too.
  vnserrno = replyHdr.opCode;
  if (cc == 0) {
    free(replyBuf);
    *reply = submitReply{};
    // A reply that says nothing of the job is no success.
    if (vnserrno == VNSE_NO_ERROR) vnserrno = VNSE_PROTOCOL;
    return -1;
  }
  submitSchedReply answer{};
  const bool decoded = subDecodeReply_(replyBuf, cc, &replyHdr, &answer);
  free(replyBuf);
  if (!decoded) return -1;
  reply->invalidJobId = answer.jobId;
  // The strings are duplicated, so they belong to the reply and its holder has to free them. They
  // are filled in before the result is looked at, so a refused submission still tells its queue,
  // job name and index.
  reply->queue = strdup(answer.queue ? answer.queue : "");
  reply->invalidReqIndx = answer.invalidReqIndx;
  reply->invalidJobName = strdup(answer.invalidJobName ? answer.invalidJobName : "");
  if (replyHdr.opCode != VNSE_NO_ERROR) return -1;
  if (answer.jobId == 0) {
    vnserrno = VNSE_PROTOCOL;
    return 0;
  }
  return answer.jobId;
}

void prtBETime_(submit *req, const char *jobIdText) {
  auto when = [](time_t t) {
    char buf[64];
    ctime_r(&t, buf);
    // ctime_r writes 24 characters, a newline and a null; cutting at index 24 drops the newline so
    // the sentence can go on.
    buf[24] = '\0';
    return std::string(buf);
  };
  if (req->beginTime > 0)
    fprintf(stderr, "Job %s will be scheduled after %s.\n", jobIdText,
            when(req->beginTime).c_str());
  if (req->termTime > 0)
    fprintf(stderr, "Job %s will be terminated by %s.\n", jobIdText, when(req->termTime).c_str());
}

// Writes the submission line in one of two wordings chosen by bsub, to standard output unless
// VSUB_STDERR is set. Start and end times and the waiting notice go to standard error in either
// case.
void postSubMsg(submit *req, VN_LONG_INT jobId, submitReply *reply) {
  FILE *out = getenv("VSUB_STDERR") ? stderr : stdout;
  const std::string id = vnJobId2Str(jobId);
  const char *queue = reply && reply->queue ? reply->queue : "";
  // A queue taken from VN_DEFAULTQUEUE counts as named, because vnSubmit sets its bit in the
  // record. The default wording is left for jobs whose queue the scheduler chose.
  if (req->options & (SUB_QUEUE | SUB_RESTART))
    fprintf(out,
            bsub ? "Job <%s> is submitted to queue <%s>."
                 : "Job %s has been submitted to the queue [%s].",
            id.c_str(), queue);
  else
    fprintf(out,
            bsub ? "Job <%s> is submitted to default queue <%s>."
                 : "Job %s has been submitted to the default queue [%s].",
            id.c_str(), queue);
  if (getenv("PORTALWD") && !bsub) {
    const char *name = (req->options & SUB_JOB_NAME) ? req->jobName : nullptr;
    const char *cmd = req->command ? req->command : "";
    bool portalApp = false;
    // Only a named job can be recognized as a portal application, and then its command is not
    // shown. Without a job name the command is printed, even the sleeping loop compared below.
    if (name)
      portalApp = strcmp(name, "vornvnc") == 0 || strcmp(name, "dcv") == 0 ||
                  strcmp(name, "jupyter") == 0 || strstr(name, "GUI") != nullptr ||
                  strcmp(cmd, "'while true; do sleep 3600; done'") == 0;
    if (!portalApp) fprintf(out, " Command: %s", cmd);
  }
  // Ends the line begun above, after the optional command; the flush then gets it out before the
  // lines on standard error.
  fprintf(out, "\n");
  fflush(out);
  prtBETime_(req, id.c_str());
  if ((req->options2 & (SUB2_BLOCK | SUB2_XF)) || (req->options & SUB_INTERACTIVE))
    fprintf(stderr, "Job %s is waiting to be started...\n", id.c_str());
}

namespace {

// Removes what a failed submission spooled, on the host each copy lies on.
void removeSpooled(const vnSubSpoolFile &spool) {
  // An empty path means that copy was not made. The host is read back from the name of the spool
  // directory, and a failed removal is only reported, so callers save vnserrno first and put their
  // own error back.
  for (const char *path : {spool.inFileSpool, spool.commandSpool}) {
    if (!path[0]) continue;
    const char *host = getSpoolHostBySpoolFile(path);
    if (!host || chUserRemoveSpoolFile(host, path) != 0)
      fprintf(stderr,
              "Submission failed, and the spooled file <%s> can not be removed on host <%s>, "
              "please manually remove it\n",
              path, host ? host : "");
  }
}

} // namespace

// Owns the spool paths, the job file's data and the listening socket, and each early return has to
// release those that exist by then.
VN_LONG_INT subJob(submit *s, submitReq *req, submitReply *reply, vnAuth *auth) {
  static char command[MAX_LONG_TEXT + 1], resReq[MAX_LONG_TEXT + 1], home[MAX_LONG_TEXT + 1];
  // The buffers are static and still hold the previous submission's text.
  command[0] = resReq[0] = home[0] = '\0';
  req->command = command;
  req->resReq = resReq;
  req->subHomeDir = home;
  vnSubSpoolFile spool{};
  // These two pointers lead into a local variable, so the request must not be used for its spool
  // paths once this function has returned.
  req->inFileSpool = spool.inFileSpool;
  req->commandSpool = spool.commandSpool;
  if (getOtherParams(s, req, reply, auth, &spool) < 0) {
    // Removing the copies can set vnserrno itself, so the reason for the failure is kept and put
    // back.
    const int err = vnserrno;
    removeSpooled(spool);
    vnserrno = err;
    return -1;
  }
  lenData jf{};
  if (createJobInfoFile(s, &jf) < 0) {
    removeSpooled(spool);
    vnserrno = VNSE_NO_MEM;
    return -1;
  }

  const bool interactive = (s->options & SUB_INTERACTIVE) || (s->options2 & SUB2_XF);
  const bool blocking = (s->options2 & SUB2_BLOCK) != 0;
  int listenFd = -1;
  if (interactive || blocking) {
    // The pseudo-terminal is dropped only when neither standard input nor output is a terminal;
    // one of them is enough to keep it. The change is made in the request, not in the record.
    if (interactive && (req->options & unsigned(SUB_PTY)) && !isatty(STDIN_FILENO) &&
        !isatty(STDOUT_FILENO))
      req->options &= ~unsigned(SUB_PTY);
    // The socket has to be listening before the request is sent, because the job may start and
    // connect as soon as the scheduler has it.
    listenFd = createTtSock(req);
    if (listenFd < 0) {
      free(jf.data);
      removeSpooled(spool);
      vnserrno = VNSE_LIB_CALL;
      return -1;
    }
  }
  const VN_LONG_INT jobId = send_batch(req, &jf, reply, auth);
  free(jf.data);
  if (jobId <= 0) {
    if (listenFd >= 0) close(listenFd);
    // With -1 no job was accepted, so the copies can go. With 0 the scheduler reported success
    // without a number, and a job that needs the files may exist, so they stay.
    if (jobId < 0) {
      const int err = vnserrno;
      removeSpooled(spool);
      vnserrno = err;
    }
    return jobId;
  }
  // An interrupt from the terminal now stays pending instead of ending this process between the
  // submission and the hand-over to startTt.
  if (interactive) {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, nullptr);
  }
  if (!getenv("VSUB_QUIET")) postSubMsg(s, jobId, reply);
  if (!interactive && !blocking) return jobId;
  if (interactive) {
    if (const char *fdText = getenv("JOBID_FD")) {
      const int fd = atoi(fdText);
      int64_t id = jobId;
      int32_t answer = 0;
      // The process behind JOBID_FD gets the number as 8 bytes and must answer with 4 before the
      // terminal is attached. Only the arrival of the answer counts, not its value; if it fails,
      // the socket is closed and the number is returned without attaching.
      const bool exchanged = write(fd, &id, sizeof id) == ssize_t(sizeof id) &&
                             read(fd, &answer, sizeof answer) == ssize_t(sizeof answer);
      close(fd);
      if (!exchanged) {
        close(listenFd);
        return jobId;
      }
    }
  }
  // Control must not come back from here, as no value is returned after it.
  startTt(req, listenFd, jobId);
}

// The listed strings start out as the shared empty text, so unset ones can be read like any other.
// Left out are those that get their own buffers later: cwd in vnSubmit, fromHost in
// getOtherParams, and command, resReq and subHomeDir in subJob.
void subInitReq_(submitReq *r) {
  *r = submitReq{};
  for (char **f :
       {&r->jobName,       &r->queue,      &r->hostSpec,    &r->dependCond,      &r->inFile,
        &r->outFile,       &r->errFile,    &r->inFileSpool, &r->commandSpool,    &r->chkpntDir,
        &r->jobFile,       &r->preExecCmd, &r->mailUser,    &r->projectName,     &r->loginShell,
        &r->schedHostType, &r->userGroup,  &r->job_group,   &r->job_description, &r->app,
        &r->elNotifyCmd,   &r->rerunExit,  &r->postExecCmd})
    *f = emptyText;
}

// Returns the job's number, or a value of 0 or below as send_batch describes. It changes the
// caller's record and this process's environment, and a blocking or interactive job stays inside
// until startTt takes over.
VN_LONG_INT vnSubmit(submit *s, submitReply *reply) {
  if (!s || !reply) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  submitReq req;
  subInitReq_(&req);
  unsetZELEnv();
  // Preset because some checks in getCommonParams return -1 without naming a reason.
  vnserrno = VNSE_SYS_CALL;
  stripNewLines(s);
  setTerminalSize();
  if (getCommonParams(s, &req, reply) < 0) return -1;

  bool defaultQueue = false;
  if (!(s->options & SUB_QUEUE))
    if (const char *q = getenv("VN_DEFAULTQUEUE"); given(q)) {
      // Goes only into the request for now, so that getUserInfo sees the queue; the record follows
      // after that call.
      defaultQueueText = q;
      req.queue = defaultQueueText.data();
      req.options |= unsigned(SUB_QUEUE);
      defaultQueue = true;
    }
  // The working directory lives in a buffer of the call, whatever the caller gave.
  static char cwd[MAX_LONG_TEXT + 1];
  auto ownCwd = [&]() -> bool {
    // Once the request points at the static buffer there is nothing to copy. Otherwise the text is
    // moved there, since getOtherParams shortens the directory in place and must not do that to
    // the caller's string.
    if (req.cwd == cwd) return true;
    const char *given = req.cwd ? req.cwd : "";
    if (strlen(given) > MAX_LONG_TEXT) return refuse(VNSE_BAD_ARG, true), false;
    memmove(cwd, given, strlen(given) + 1);
    req.cwd = cwd;
    return true;
  };
  cwd[0] = '\0';
  if (!ownCwd()) return -1;

  // A group id without an entry gives null, and VN_UNIXGROUP is then left as it was.
  if (const group *g = getgrgid(getgid())) setenv("VN_UNIXGROUP", g->gr_name, 1);
  makeCleanToRunEsub();
  if (getUserInfo(&req, s) < 0) return -1;
  // The second getCommonParams rebuilds the request's options from the record, so without this the
  // queue from the environment would lose its bit.
  if (defaultQueue) {
    s->queue = defaultQueueText.data();
    s->options |= SUB_QUEUE;
  }
  const std::pair<const char *, int> envBits[] = {{"VN_DOCKER_IMAGE", SUB2_DOCKER},
                                                  {"VN_SINGULARITY_IMAGE", SUB2_SINGULARITY},
                                                  {"VN_REMOTE_DESKTOP", SUB2_REMOTE_DESKTOP},
                                                  {"VN_SLURM_SUBCLUSTER", SUB2_SLURM_SUBCLUSTER}};
  for (const auto &[name, bit] : envBits)
    if (getenv(name)) s->options2 |= bit;
  modifyJobInformation(s);
  // modifyJobInformation may have changed the record, so it is checked and carried over again from
  // the start.
  if (getCommonParams(s, &req, reply) < 0) return -1;
  // With SUB2_CWD set, the pass above pointed cwd back at the record's own text, so it is moved
  // into the buffer once more.
  if (!ownCwd()) return -1;
  if (const char *v = vnParams[VNB_INTERACTIVE_STDERR].paramValue; v && strcasecmp(v, "y") == 0)
    setenv("VN_INTERACTIVE_STDERR", "y", 1);

  const char *triesText = vnParams[VNB_AUTH_NTRIES].paramValue;
  // A negative or unreadable number becomes 0, which still allows one try.
  const int retries = triesText ? std::max(atoi(triesText), 0) : DEFAULT_AUTH_TRIES;
  vnAuth auth;
  for (int attempt = 0;; attempt++) {
    if (getAuthTokens(&auth, nullptr) == 0) break;
    if (attempt >= retries) return -1;
    vnSleep_(1);
  }
  if (s->options & SUB_RESTART) return subRestart(s, &req, reply, &auth);
  return subJob(s, &req, reply, &auth);
}

// Reads [[month:]day:]hour:minute and gives the next time that matches, in local time. tp is
// written only on success; a bad form or a value out of range returns -1.
int gettimefor(char *toptarg, time_t *tp) {
  if (!toptarg || !tp) return -1;
  const time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  const tm today = t;
  t.tm_sec = 0;
  // The parts from the right: minute, hour, day, month.
  std::vector<std::string> parts;
  const std::string all = toptarg;
  for (size_t start = 0;;) {
    const size_t colon = all.find(':', start);
    // For "12:25:18:30" the parts are 12, 25, 18 and 30, and reversed they are minute 30, hour 18,
    // day 25, month 12, so an index means the same however many parts there are.
    parts.push_back(all.substr(start, colon == std::string::npos ? colon : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  std::reverse(parts.begin(), parts.end());
  // A lone number has no hour to go with it and is refused, as is anything beyond four parts.
  if (parts.size() < 2 || parts.size() > 4) return -1;
  int v[4] = {};
  for (size_t i = 0; i < parts.size(); i++) {
    // isint_ is given a writable, null-ended copy rather than the string's own memory.
    std::vector<char> word(parts[i].begin(), parts[i].end());
    word.push_back('\0');
    if (!isint_(word.data())) return -1;
    v[i] = atoi(word.data());
  }
  const int minute = v[0], hour = v[1];
  if (minute < 0 || minute > 59 || hour < 0 || hour > 23) return -1;
  t.tm_min = minute;
  t.tm_hour = hour;
  // The current minute does not count as earlier; that case is caught by the comparison with now
  // at the end.
  const bool earlierToday =
      hour < today.tm_hour || (hour == today.tm_hour && minute < today.tm_min);
  if (parts.size() >= 3) {
    const int day = v[2];
    if (day < 1 || day > 31) return -1;
    t.tm_mday = day;
    if (parts.size() == 4) {
      const int month = v[3];
      if (month < 1 || month > 12) return -1;
      t.tm_mon = month - 1;
      // A date already past this year means next year: on 10 March "3:9:8:00" gives 9 March of the
      // following year.
      if (t.tm_mon < today.tm_mon || (t.tm_mon == today.tm_mon && day < today.tm_mday) ||
          (t.tm_mon == today.tm_mon && day == today.tm_mday && earlierToday))
        t.tm_year++;
    } else if (day < today.tm_mday || (day == today.tm_mday && earlierToday)) {
      // A day already past means next month: on 10 March "9:8:00" gives 9 April. In December the
      // month becomes 12, which mktime carries over to January of the next year.
      t.tm_mon++;
    }
  }
  // Lets mktime work out whether daylight saving applies on the target date, which may differ from
  // today.
  t.tm_isdst = -1;
  time_t when = mktime(&t);
  if (when == time_t(-1)) return -1;
  // At 15:00:20 both "9:00" and "15:00" are not after now, the second because the seconds were set
  // to 0, so a day is added and they mean tomorrow.
  if (when <= now) when += 86400;
  *tp = when;
  return 0;
}

// Shortens the text in place and leaves the blanks around a removed span: "select[mem>1]
// span[hosts=-1]" keeps its blank at the end.
void strip_invalidspan(char *resReq) {
  if (!resReq) return;
  static const char span[] = "span[hosts=-1]";
  const size_t n = sizeof span - 1;
  // The search begins at the front again after each removal, so repeated spans go too, including
  // one formed when the text on both sides closes up. The length + 1 brings the closing null
  // along.
  for (char *at; (at = strstr(resReq, span));) memmove(at, at + n, strlen(at + n) + 1);
}
