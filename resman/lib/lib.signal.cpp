// The portable signal numbering that crosses host boundaries, signal name look-ups,
// handler installation, blocking around critical sections and the millisecond sleep.
#include "lib.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Rows 7 and 10 share SIGBUS, rows 22 and 28 share SIGIO: encoding takes the first.
const int sig_map[NSIG_MAP] = {0,       SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGIOT,
                               7,       SIGFPE,  SIGKILL, SIGBUS,  SIGSEGV,   SIGSYS,  SIGPIPE,
                               SIGALRM, SIGTERM, SIGSTOP, SIGTSTP, SIGCONT,   SIGCHLD, SIGTTIN,
                               SIGTTOU, SIGIO,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGWINCH,
                               29,      SIGUSR1, SIGUSR2};

// Names for the same rows as sig_map, so the two tables must change together. Row 0 is the empty
// string, which is why getSigSymbolList starts at row 1.
const char *const sigSymbol[NSIG_MAP] = {
    "",     "HUP",  "INT",  "QUIT",   "ILL",  "TRAP",  "IOT",  "EMT",  "FPE",  "KILL", "BUS",
    "SEGV", "SYS",  "PIPE", "ALRM",   "TERM", "STOP",  "TSTP", "CONT", "CHLD", "TTIN", "TTOU",
    "IO",   "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH", "LOST", "USR1", "USR2"};

// Scans sig_map from the start, so the lowest matching row wins. A local signal below NSIG_MAP
// without a row becomes 0, since its own number would name another row; from NSIG_MAP up it passes
// unchanged.
int sig_encode(int sig) {
  if (sig < 0) return sig;
  for (int i = 0; i < NSIG_MAP; i++)
    if (sig_map[i] == sig) return i;
  return sig < NSIG_MAP ? 0 : sig;
}

int sig_decode(int sig) {
  if (sig < 0) return sig;
  if (sig < NSIG_MAP) return sig_map[sig];
  return sig <= 64 ? sig : 0;
}

int getSigVal(const char *sigString) {
  if (!sigString || !*sigString) return -1;
  if (isint_(sigString)) {
    int value = atoi(sigString);
    return value < 66 ? value : -1;
  }
  for (int i = 0; i < NSIG_MAP; i++) {
    // The match is exact and case-sensitive, and the result is the local number from sig_map, not
    // the row.
    if (strcmp(sigString, sigSymbol[i]) == 0) return sig_map[i];
    if (strncmp(sigString, "SIG", 3) == 0 && strcmp(sigString + 3, sigSymbol[i]) == 0)
      return sig_map[i];
  }
  return -1;
}

// sig is a row of the portable table, so 16 gives "STOP" whatever SIGSTOP is locally. The static
// buffer is overwritten by the next call.
char *getSigSymbol(int sig) {
  static char symbol[32];
  snprintf(symbol, sizeof symbol, "%s", sig >= 0 && sig < NSIG_MAP ? sigSymbol[sig] : "UNKNOWN");
  return symbol;
}

char *getSigSymbolList() {
  static char list[512];
  size_t len = 0;
  list[0] = '\0';
  for (int i = 1; i < NSIG_MAP; i++)
    len += snprintf(list + len, sizeof list - len, "%s ", sigSymbol[i]);
  return list;
}

SIGFUNCPTR Signal_(int sig, SIGFUNCPTR handler) {
  struct sigaction act {
  }, old{};
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  sigaddset(&act.sa_mask, sig);
  act.sa_flags = 0;
  if (sigaction(sig, &act, &old) < 0) return SIG_ERR;
  return old.sa_handler;
}

int blockALL_SIGS_(sigset_t *newMask, sigset_t *oldMask) {
  sigfillset(newMask);
  sigdelset(newMask, SIGTRAP);
  sigdelset(newMask, SIGBUS);
  return sigprocmask(SIG_BLOCK, newMask, oldMask);
}

void millisleep_(int msec) {
  if (msec <= 0) return;
  // tv_nsec has to stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
  struct timespec left = {msec / 1000, (long)(msec % 1000) * 1000000L};
  const int saved = errno;
  // nanosleep writes the unslept time back into left, so an interrupted sleep continues with the
  // remainder instead of starting over.
  while (nanosleep(&left, &left) < 0 && errno == EINTR) {
  }
  errno = saved;
}
