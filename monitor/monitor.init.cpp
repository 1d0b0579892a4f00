// The monitor library's start-up: its global state, the pause and clock seam, the log, the
// batch library and the scheduler's event directory.
#include "monitor.h"
#include "vnsched.h"
#include "vorn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MONITOR_WORK_DATA_DIR
// Can be set at build time. getEventDir falls back on it when the scheduler gives no local
// directory.
#define MONITOR_WORK_DATA_DIR "/vorntop/work/data"
#endif

// Doubles as the mark of a finished start-up: initialization returns at once when it is set. It is
// already allocated while initialization runs, so each failure after that must go through fail()
// to make it null again.
esURL *esurl = nullptr;
int goodurl = 0;
char *es_username = nullptr;
char *es_password = nullptr;
char *cluster_name = nullptr;
char eventdir[MON_PATH_LEN];
char log_dir[MON_PATH_LEN] = "/var/log/statwatch";
int log_mode = 0;
float memunit = 1048576;
float memrequnit = 1024;
char *ecol = nullptr;
licServers *licservers = nullptr;
dlist *logfile_list = nullptr;
int scan_logdir = 0;
int use_estream = 0;
int tool_tries = 3;
int tool_timeout = 30;

namespace {

// sleep returns early when a signal arrives and reports the seconds left, so the loop goes on
// until the whole pause has passed.
void systemSleep(unsigned seconds) {
  while (seconds > 0) seconds = sleep(seconds);
}
time_t systemClock() {
  return time(nullptr);
}
// Neither pointer is ever null, because the setters put the system function in place of null; the
// callers need no check.
monSleepFn currentSleep = systemSleep;
monClockFn currentClock = systemClock;

const char *const ME = "initialization";

// In tool mode a wait gives up after tool_tries tries; the service waits for ever.
bool keepTrying(int triesDone) {
  // The caller counts a try before asking, so tool_tries = 3 means three calls with two pauses
  // between them. Even a value of 0 allows the first call.
  return log_mode == 0 || triesDone < tool_tries;
}

// The variable counts only if all of it is a number from 0 to 86400. "12x", "-1", an empty value
// or a number too large leaves the setting as it was.
void overrideFromEnv(int &setting, const char *name) {
  const char *v = getenv(name);
  if (!v || !*v) return;
  char *end = nullptr;
  long n = strtol(v, &end, 10);
  if (*end == '\0' && n >= 0 && n <= 86400) setting = int(n);
}

// The old text is freed before the new one is copied, so value must not point into the field
// itself.
void setText(char *&field, const char *value) {
  free(field);
  field = value ? strdup(value) : nullptr;
}

// The parent directory of a path: "/a/b/" gives "/a", "b" gives ".".
std::string parentDir(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A path directly below the root gives an empty string, so that appending "/log" still makes an
  // absolute path.
  return path.substr(0, slash);
}

// The log directory lies beside the configuration directory: "/a/conf" gives "/a/log".
void setLogDir(const char *envdir) {
  std::string dir = parentDir(envdir) + "/log";
  struct stat st;
  // mkdir also fails when the name exists, which is fine if it is a directory. In any other case
  // the log goes to /tmp.
  if (mkdir(dir.c_str(), 0755) != 0 && !(stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    dir = "/tmp";
  snprintf(log_dir, sizeof log_dir, "%s", dir.c_str());
}

bool askClusterName() {
  for (int tries = 0;;) {
    const char *name = vnGetClusterName();
    if (name) {
      setText(cluster_name, name);
      return cluster_name != nullptr;
    }
    vnSysLog(LOG_ERR, "%s: getclustername error: %s", ME, vnSysMsg());
    // Tested before the pause, so a tool that gives up does not sleep once more for nothing.
    if (!keepTrying(++tries)) return false;
    monSleep_(10);
  }
}

// Returns 1 so that a failing step can write "return fail()". It releases the server list only;
// what else was read stays until monReset_ runs at the start of the next attempt.
int fail() {
  if (esurl) {
    for (int i = 0; i < esurl->num; i++) free(esurl->url[i]);
    free(esurl);
    esurl = nullptr;
  }
  return 1;
}

} // namespace

monSleepFn monSetSleep_(monSleepFn fn) {
  monSleepFn previous = currentSleep;
  currentSleep = fn ? fn : systemSleep;
  return previous;
}

monClockFn monSetClock_(monClockFn fn) {
  monClockFn previous = currentClock;
  currentClock = fn ? fn : systemClock;
  return previous;
}

void monSleep_(unsigned seconds) {
  currentSleep(seconds);
}

time_t monTime_() {
  return currentClock();
}

void monReset_() {
  fail();
  esClientReset_();
  setText(es_username, nullptr);
  setText(es_password, nullptr);
  setText(ecol, nullptr);
  if (licservers) {
    for (int i = 0; i < licservers->num; i++) free(licservers->lic[i]);
    free(licservers->lmstat);
    free(licservers);
    licservers = nullptr;
  }
  if (logfile_list) {
    while (logfile_list->num > 0) {
      auto *f = static_cast<logfile *>(dlist_rmfirst(logfile_list));
      // Ends the loop if the list hands out nothing although its count is above zero; otherwise it
      // would never finish.
      if (!f) break;
      if (f->fp) fclose(f->fp);
      free(f->filename);
      free(f->indexname);
      free(f);
    }
    dlist_destroy(logfile_list);
    logfile_list = nullptr;
  }
  scan_logdir = 0;
  use_estream = 0;
}

int useStream() {
  const char *envdir = getenv("VN_ENVDIR");
  if (!envdir) return 0;
  std::string path = std::string(envdir) + "/jobwatchd.yaml";
  FILE *fp = fopen(path.c_str(), "r");
  if (!fp) return 0;
  int found = 0;
  // Only the first 14 characters are compared, so "use_estream: yes" counts and an indented line
  // does not.
  char line[MON_PATH_LEN];
  while (!found && fgets(line, sizeof line, fp)) found = strncmp(line, "use_estream: y", 14) == 0;
  fclose(fp);
  return found;
}

int getEventDir() {
  parameterInfo *p = nullptr;
  for (int tries = 0;;) {
    p = vnParameterInfo(nullptr, nullptr, 0);
    // With VNSE_XDR the wait ends without a record, and the directory set at build time is used.
    // Any other failure is taken as a scheduler that is down.
    if (p || vnserrno == VNSE_XDR) break;
    // Logged at the first failure only, since the service may repeat this loop without end.
    if (tries == 0) vnSysLog(LOG_ERR, "%s: the scheduler is down. Trying...", "getEventDir");
    if (!keepTrying(++tries)) return -1;
    monSleep_(5);
  }
  // Users other than the administrators get a record without the local directory; the
  // installation's own directory is then the best guess rather than "(null)/data".
  if (p && p->localdir && *p->localdir)
    snprintf(eventdir, sizeof eventdir, "%s/data", p->localdir);
  else
    snprintf(eventdir, sizeof eventdir, "%s", MONITOR_WORK_DATA_DIR);
  return 0;
}

// The order matters: the log directory comes from VN_ENVDIR, the batch library gets that directory
// through the environment, and the event directory is asked for only once vnInit has succeeded.
int initialization(const char *progname) {
  if (esurl) return 0;
  // Clears what a failed attempt may have left, so that settings are not added to old ones.
  monReset_();
  if (log_mode != 0) {
    overrideFromEnv(tool_tries, "STATWATCH_TOOL_TRIES");
    overrideFromEnv(tool_timeout, "STATWATCH_TOOL_TIMEOUT");
  }
  snprintf(log_dir, sizeof log_dir, "%s", "/var/log/statwatch");
  // A first log without a directory, so that failures before the directory is known are still
  // reported. It is closed and opened again once log_dir is set.
  vnOpenLog("statwatch", nullptr, 1, "LOG_INFO");

  esurl = static_cast<esURL *>(calloc(1, sizeof(esURL)));
  if (!esurl) {
    vnSysLog(LOG_ERR, "%s: can't allocate memory", ME);
    return fail();
  }
  const char *envdir = getenv("VN_ENVDIR");
  if (!envdir) {
    vnSysLog(LOG_ERR, "%s: The scheduler ENVDIR is not set", ME);
    return fail();
  }
  if (!askClusterName()) return fail();
  setLogDir(envdir);

  vnCloseLog();
  vnOpenLog("statwatch", log_dir, log_mode != 0, "LOG_INFO");
  vnSysLog(LOG_INFO, "%s started for %s", progname, "ZEL");
  vnSysLog(LOG_INFO, "GB/memory unit=%f", double(memunit));

  // vnInit reads its keys afresh from vn.conf and the environment, so the presets travel
  // through the environment, where they take precedence.
  if (log_mode == 0) setenv("VN_CMD_LOGDIR", log_dir, 1);
  setenv("VN_CMD_LOG_MASK", "LOG_INFO", 1);
  if (vnInit("statwatch") < 0) {
    vnSysLog(LOG_ERR, "%s: Scheduler Init failed %s", ME, vnSSysMsg());
    return fail();
  }
  if (getEventDir() < 0) return fail();

  std::string conf = std::string(envdir) + "/statwatch.conf";
  FILE *fp = fopen(conf.c_str(), "r");
  if (!fp) {
    vnSysLog(LOG_ERR, "%s: can't open statwatch.conf", ME);
    return fail();
  }
  readStatwatchConf_(fp);
  fclose(fp);

  // A setting already made by statwatch.conf wins; jobwatchd.yaml is read only when the value is
  // still 0.
  if (!use_estream) use_estream = useStream();
  if (licservers && licservers->num > 0 && !licservers->lmstat)
    vnSysLog(LOG_ERR, "%s: License servers configured but lmstat is not configured", ME);
  // At least one Elasticsearch server is required, whereas a missing lmstat is only logged.
  if (esurl->num > 0) return 0;
  vnSysLog(LOG_ERR, "%s: HOSTMETRICSS is not configured correctly in statwatch.conf", ME);
  return fail();
}
