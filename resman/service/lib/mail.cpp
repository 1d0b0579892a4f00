// Mail from the batch daemons: the administrator's error report and a user's job report,
// handed to the sendmail-compatible program of VN_MAILPROG through a pipe. A mail that
// cannot be started is written to standard error instead.
#include "daemon.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Sends mail by forking a mail program and handing the caller the writing end of a pipe to it.
// smail builds the address with addr_process, starts the program and writes the To and From lines;
// the caller adds the subject and text and calls mclose, which ends the program's input. If no
// mail can be started the stream is stderr, so callers print without testing for null. vnMErr
// reports to the administrator named here and ends the process when that name is missing or has no
// account; vnMpErr adds the errno text, and merr_user writes to a job's user.
char *vnManager = nullptr;

extern char **environ;

namespace {

// Counts the terminating NUL, so the longest address accepted has 255 characters.
constexpr size_t ADDR_BYTES = 256;

const char *param(const char *name) {
  return daemonParamValue_(name);
}

const char *localHost(const char *fn) {
  const char *host = vnGetHostName();
  if (!host) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", fn, "vnGetHostName");
    die(DIE_SCHED_FATAL);
  }
  return host;
}

// The mail program's child: the pipe as its input, the service's effective user as its
// only user, the program run directly with each argument as one word.
[[noreturn]] void runMailer(int readEnd, int writeEnd, const char *toaddr) {
  static const char fn[] = "smail";
  dup2(readEnd, STDIN_FILENO);
  // If the pipe already sits on descriptor 0, dup2 changes nothing and closing it would lose the
  // input.
  if (readEnd != STDIN_FILENO) close(readEnd);
  // While the child itself held a writing end, it would never see the end of its input.
  close(writeEnd);
  // A mail program that outlives the daemon would otherwise keep the listening socket open.
  if (daemonListenSock_ >= 0) close(daemonListenSock_);
  const uid_t euid = geteuid();
  chuser(euid);
  if (setuid(euid) < 0) _exit(255);
  const char *prog = param("VN_MAILPROG");
  if (!prog) prog = "/usr/lib/sendmail";
  const std::string from = vnManager ? vnManager : "";
  char *const argv[] = {const_cast<char *>(prog),   const_cast<char *>("-oi"),
                        const_cast<char *>("-F"),   const_cast<char *>("ZEL"),
                        const_cast<char *>("-f"),   const_cast<char *>(from.c_str()),
                        const_cast<char *>(toaddr), nullptr};
  execve(prog, argv, environ);
  vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "execle", prog);
  // Unlike exit, this neither flushes stdio buffers copied from the daemon nor runs its exit
  // handlers.
  _exit(255);
}

} // namespace

bool addr_process(char *buf, size_t size, const char *user, const char *host, const char *pattern) {
  std::string out;
  if (strchr(user, '@')) {
    out = user;
  } else {
    for (const char *p = pattern ? pattern : "^U"; *p; p++) {
      // At the last character p[1] is the terminating NUL, so a trailing '^' is copied as it
      // stands.
      if ((*p == '^' || *p == '!') && p[1] == 'U') {
        out += user;
        p++;
      } else if ((*p == '^' || *p == '!') && p[1] == 'H') {
        out += host;
        p++;
      } else {
        out += *p;
      }
    }
  }
  if (out.size() >= size) return false;
  memcpy(buf, out.c_str(), out.size() + 1);
  return true;
}

// Returns a stream in every case, never null; it has to go to mclose, which knows not to close
// stderr. The child is not waited for here.
FILE *smail(const char *to, const char *tohost) {
  static const char fn[] = "smail";
  if (!to || !tohost) {
    vnSysLog(LOG_ERR, "%s: Internal error: user name or host name is null", fn);
    return stderr;
  }
  char toaddr[ADDR_BYTES];
  // A recipient the buffer cannot hold, or one the mail program would read as an option,
  // is never mailed: a cut address could reach somebody else.
  if (!addr_process(toaddr, sizeof toaddr, to, tohost, param("VN_MAILTO")) || toaddr[0] == '-' ||
      toaddr[0] == '\0') {
    vnSysLog(LOG_ERR, "%s: unusable mail address for user <%s>", fn, to);
    return stderr;
  }
  int fds[2];
  if (pipe(fds) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "pipe", to);
    return stderr;
  }
  if (logclass & (LC_EXEC | LC_TRACE))
    vnSysLog(LOG_DEBUG1, "%s: user=%s host=%s toaddr=%s spec=%s", fn, to, tohost, toaddr,
             param("VN_MAILTO") ? param("VN_MAILTO") : "");
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "fork", to);
    return stderr;
  }
  if (pid == 0) runMailer(fds[0], fds[1], toaddr);
  // With no reader left in the daemon, writing to a mail program that has exited fails instead of
  // filling the pipe.
  close(fds[0]);
  FILE *fp = fdopen(fds[1], "w");
  if (!fp) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "fdopen", to);
    close(fds[1]);
    return stderr;
  }
  fprintf(fp, "To: %s\n", toaddr);
  fprintf(fp, "From: ZEL <%s>\n", vnManager ? vnManager : "");
  // Forces the header out now, so that a broken pipe is noticed here and the caller gets stderr
  // instead.
  fflush(fp);
  if (ferror(fp)) {
    fclose(fp);
    vnSysLog(LOG_ERR, "%s: %s(%s, %s) failed, %m.", fn, "fprintf", "header", to);
    return stderr;
  }
  return fp;
}

void mclose(FILE *file) {
  if (file == stderr)
    fflush(stderr);
  else if (file)
    fclose(file);
}

void vnMErr(const char *text) {
  static const char fn[] = "vnMErr";
  const char *host = localHost(fn);
  if (vnManager && getpwnam(vnManager)) {
    FILE *fp = smail(vnManager, host);
    fprintf(fp, "Subject: VNSCHED on %s: %s\n", host, text ? text : "");
    mclose(fp);
    return;
  }
  if (vnManager)
    vnSysLog(LOG_ERR, "%s: Invalid ZEL administrator name <%s>", fn, vnManager);
  else
    vnSysLog(LOG_ERR, "%s: ZEL administrator name is NULL", fn);
  // This second way into die cannot loop: die calls vnMErr for DIE_JM_NOMEM only, not for this
  // code.
  die(DIE_SCHED_FATAL);
}

void vnMpErr(const char *msg) {
  static const char fn[] = "vnMpErr";
  // Saved first, because the library calls below may change errno.
  const int err = errno;
  char text[4096];
  snprintf(text, sizeof text, "%s", msg ? msg : "");
  // The text becomes part of the Subject line, where a newline would end the header early.
  if (char *nl = strchr(text, '\n')) *nl = '\0';
  char unknown[64];
  const char *errText = err > 0 ? strerror(err) : nullptr;
  if (!errText) {
    snprintf(unknown, sizeof unknown, "%s: Unknown error", fn);
    errText = unknown;
  }
  static char errbuf[4096];
  snprintf(errbuf, sizeof errbuf, "%s: %s\n", text, errText);
  vnMErr(errbuf);
}

void merr_user(const char *user, const char *host, const char *msg, const char *type) {
  static const char fn[] = "merr_user";
  const char *local = localHost(fn);
  FILE *fp = smail(user, host);
  fprintf(fp, "Subject: job %s report from %s\n", type ? type : "", local);
  // The first newline leaves a blank line after the Subject, which separates the headers from the
  // body.
  fprintf(fp, "\n\nDear %s,\n\n%s\n\n", user ? user : "", msg ? msg : "");
  mclose(fp);
}
