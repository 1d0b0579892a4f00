// The library environment: genParams_, the vn.conf reader, the defaults and environment
// steps of initenv_, and the start-up services that read them (temporary directory,
// enabled services, version banner, working directory).
#include "lib.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

config_param genParams_[VN_GEN_PARAM_COUNT + 1] = {
    {"VN_CONFDIR", nullptr},
    {"VN_SERVERDIR", nullptr},
    {"VN_LS_DEBUG", nullptr},
    {"VN_EXE_DEBUG", nullptr},
    {"VN_STRIP_DOMAIN", nullptr},
    {"VN_LS_PORT", nullptr},
    {"VN_EXE_PORT", nullptr},
    {"VN_LOG_MASK", nullptr},
    {"VN_SERVER_HOSTS", nullptr},
    {"VN_AUTH", nullptr},
    {"VN_USE_HOSTEQUIV", nullptr},
    {"VN_ID_PORT", nullptr},
    {"VN_EXE_TIMEOUT", nullptr},
    {"VN_API_CONNTIMEOUT", nullptr},
    {"VN_API_RECVTIMEOUT", nullptr},
    {"VN_AM_OPTIONS", nullptr},
    {"VN_TMPDIR", nullptr},
    {"VN_LOGDIR", nullptr},
    {"VN_INTERACTIVE_STDERR", nullptr},
    {"HOSTS_FILE", nullptr},
    {"VN_SHAREDIR", nullptr},
    {"CGROUP_ROOT", nullptr},
    {"CGROUP_CPU", nullptr},
    {"CGROUP_MEM", nullptr},
    {"CGROUP_GPU", nullptr},
    {"VNTT_RWAIT_SELECT", nullptr},
    {"VN_NORESREQ_CHECK", nullptr},
    {"VN_ENV_PREFIX", nullptr},
    {"VN_PORTS", nullptr},
    {"CGROUP_ACCT", nullptr},
    {"VN_LIMIT_VIEW", nullptr},
    {"VN_SIMULATE_NUMA", nullptr},
    {nullptr, nullptr},
};

int errLineNum_ = 0;
char *vnTmpDir_ = nullptr;

namespace {

constexpr const char *DEFAULT_CONFDIR = "/vorntop/etc";
constexpr size_t PATH_BUF = 4096;

bool loaded = false; // the once flag: genParams_ has had its first load
char *tempDir = nullptr;
bool tempDirOwned = false;

// An empty VN_ENVDIR or VN_CONFDIR counts as unset: it would otherwise send every
// reader to files at the root of the file system.
const char *envDir(const char *name) {
  const char *v = getenv(name);
  return v && *v ? v : nullptr;
}

// Step 1: VN_ENVDIR, else VN_CONFDIR, else the caller's directory, else the default.
const char *confDirectory(const char *pathname) {
  if (const char *d = envDir("VN_ENVDIR")) return d;
  if (const char *d = envDir("VN_CONFDIR")) return d;
  return pathname ? pathname : DEFAULT_CONFDIR;
}

bool setValue(config_param &entry, const char *value) {
  char *copy = putstr_(value);
  if (!copy) {
    vnerrno = VNE_NO_MEM;
    return false;
  }
  free(entry.paramValue);
  entry.paramValue = copy;
  return true;
}

bool fillValue(config_param &entry, const char *value) {
  return entry.paramValue || setValue(entry, value);
}

bool anySet(const config_param *list) {
  for (; list && list->paramName; list++)
    if (list->paramValue) return true;
  return false;
}

bool hasText(const char *v) {
  return v && *v;
}

// ---- vn.conf lines ---------------------------------------------------------------------------

// Splits one logical line into key and value; returns 0 or the line's error number.
// Words are not bounded by the word splitters' buffer: any value that fits in a line
// shorter than VN_CONF_MAX_LINE is kept whole.
int parseConfLine(const char *line, std::string &key, std::string &value) {
  const char *p = line + strspn(line, " ");
  const char *wordEnd = p + strcspn(p, " ");
  const char *eq = static_cast<const char *>(memchr(p, '=', size_t(wordEnd - p)));
  if (!eq) return VNE_CONF_SYNTAX;
  key.assign(p, eq);
  const char *v = eq + 1;
  if (*v != '"') {
    // A blank right after '=' or any second word leaves text after the first word.
    if (*wordEnd) return VNE_CONF_SYNTAX;
    value.assign(v, wordEnd);
    return 0;
  }
  const char *close = strchr(v + 1, '"');
  if (!close || close[1] != '\0') return VNE_CONF_SYNTAX;
  value.clear();
  for (const char *w = v + 1; w < close;) {
    w += strspn(w, " ");
    if (w >= close) break;
    size_t n = std::min(strcspn(w, " "), size_t(close - w));
    if (!value.empty()) value += ' ';
    value.append(w, n);
    w += n;
  }
  return 0;
}

bool storeValue(config_param *list, const std::string &key, const std::string &value) {
  for (; list && list->paramName; list++)
    if (key == list->paramName && !setValue(*list, value.c_str())) return false;
  return true;
}

// Reads the open file into both lists; false only when memory ran out.
bool readConfLines(FILE *fp, config_param *pList1, config_param *pList2, int &keptError) {
  vnLineReader_ reader(VN_CONF_MAX_LINE);
  int lineCount = 0;
  std::string key, value;
  while (const char *line = reader.next(fp, &lineCount, 1)) {
    int err = reader.length() >= VN_CONF_MAX_LINE ? VNE_BAD_ENV
              : strlen(line) != reader.length()   ? VNE_CONF_SYNTAX // a NUL byte inside
                                                  : parseConfLine(line, key, value);
    if (err) {
      // A line continued over several physical lines is reported by its first one.
      if (errLineNum_ == 0) {
        errLineNum_ = reader.lineNumber();
        keptError = err;
      }
      continue;
    }
    if (!storeValue(pList1, key, value) || !storeValue(pList2, key, value)) return false;
  }
  return vnerrno != VNE_NO_MEM;
}

// ---- defaults and environment --------------------------------------------------------------

struct ListDefault {
  const char *key;
  const char *value;
  bool belowTop; // value is a directory below top
};

constexpr ListDefault listDefaults[] = {
    {"VN_SERVERDIR", "/sbin", true},
    {"VN_BINDIR", "/bin", true},
    {"VN_SHAREDIR", "/work", true},
    {"VN_ENVDIR", "/etc", true},
    {"VN_LIBDIR", "/lib", true},
    {"VN_CONFDIR", "/etc", true},
    {"VN_LOGDIR", "/log", true},
    {"VN_LS_PORT", "16322", false},
    {"VN_EXE_PORT", "16323", false},
    {"VN_SCHED_PORT", "16324", false},
    {"VN_JM_PORT", "16325", false},
    {"VN_SERVICE_PORT", "16329", false},
    {"VN_AUTH", "vnauth", false},
    {"VN_MAILTO", "!U", false},
    {"VN_SHORT_HOSTLIST", "1", false},
    {"VN_JM_CONNTIMEOUT", "1", false},
    {"VN_SCHED_CONNTIMEOUT", "1", false},
    {"VN_ROOT_REX", "y", false},
    {"ENABLE_CONTAINER_RUSAGE", "y", false},
    {"VN_MOD_ALL_JOBS", "y", false},
    {"VN_JOB_MEMLIMIT", "y", false},
    {"VN_SUB_COMMANDNAME", "yes", false},
};

const ListDefault *listDefault(const char *key) {
  for (const auto &d : listDefaults)
    if (strcmp(d.key, key) == 0) return &d;
  return nullptr;
}

std::string defaultValue(const ListDefault &d, const std::string &top) {
  return d.belowTop ? top + d.value : std::string(d.value);
}

// The parent directory of VN_CONFDIR, by the system's dirname rule.
std::string topDirectory() {
  std::string copy = genParams_[VN_CONFDIR].paramValue;
  return dirname(copy.data());
}

// Step 3. Works on genParams_ always and fills the caller list's defaults when given.
void applyDefaults(config_param *list, const char *confDir) {
  fillValue(genParams_[VN_CONFDIR], confDir);
  if (!genParams_[VN_CONFDIR].paramValue) return;
  const std::string top = topDirectory();
  for (int index : {VN_SERVERDIR, VN_LOGDIR, VN_SHAREDIR, VN_AUTH, VN_LS_PORT, VN_EXE_PORT}) {
    config_param &entry = genParams_[index];
    fillValue(entry, defaultValue(*listDefault(entry.paramName), top).c_str());
  }
  fillValue(genParams_[VN_LOG_MASK], "LOG_WARNING");
  initenvStoreOverrides_(list);
  setValue(genParams_[CGROUP_ROOT], "/sys/fs/cgroup");
  for (; list && list->paramName; list++)
    if (const ListDefault *d = listDefault(list->paramName))
      if (!initenvStoreSkipsDefault_(list->paramName))
        fillValue(*list, defaultValue(*d, top).c_str());
}

// Step 4: an environment variable of a key's exact name replaces its value.
bool applyEnvironment(config_param *list) {
  for (; list && list->paramName; list++)
    if (const char *v = getenv(list->paramName))
      if (!setValue(*list, v)) return false;
  return true;
}

// After the first load genParams_ only takes keys still unset: the environment overrides
// vn.conf and vn.yaml for the life of the process, so a later defaults step (every later
// initenv_ and vnReadConfEnv repeats it) must not reset CGROUP_ROOT or re-apply the store
// over what the first load decided.
class KeepLoadedParams {
public:
  KeepLoadedParams() {
    for (int i = 0; i < VN_GEN_PARAM_COUNT; i++)
      if (genParams_[i].paramValue) kept_[i] = putstr_(genParams_[i].paramValue);
  }
  ~KeepLoadedParams() {
    for (int i = 0; i < VN_GEN_PARAM_COUNT; i++) {
      char *&current = genParams_[i].paramValue;
      if (kept_[i] && (!current || strcmp(current, kept_[i]) != 0)) {
        free(current);
        current = kept_[i];
      } else {
        free(kept_[i]);
      }
    }
  }
  KeepLoadedParams(const KeepLoadedParams &) = delete;
  KeepLoadedParams &operator=(const KeepLoadedParams &) = delete;

private:
  std::array<char *, VN_GEN_PARAM_COUNT> kept_{};
};

int firstLoad(config_param *userEnv, const char *pathname) {
  if (chanInit_() < 0) return -1;
  const char *dir = confDirectory(pathname);
  int rc = readconfenv_(genParams_, userEnv, dir);
  // A caller list handed in with values must not cost the library's own table its vn.conf.
  if (rc < 0 && vnerrno == VNE_BAD_ARGS && !anySet(genParams_))
    rc = readconfenv_(genParams_, nullptr, dir);
  if (rc < 0) setValue(genParams_[VN_CONFDIR], dir);
  applyDefaults(userEnv, dir);
  applyDefaults(genParams_, dir);
  if (!applyEnvironment(genParams_)) return -1;
  loaded = true;
  const bool listOk = applyEnvironment(userEnv);
  // An empty directory is no directory: the services would run programs from "/".
  if (!hasText(genParams_[VN_CONFDIR].paramValue) ||
      !hasText(genParams_[VN_SERVERDIR].paramValue)) {
    vnerrno = VNE_BAD_ENV;
    return -1;
  }
  if (char *hosts = genParams_[VN_SERVER_HOSTS].paramValue)
    for (char *p = hosts; *p; p++)
      if (*p == '"') *p = ' ';
  vnTmpDir_ = getTempDir_();
  if (!listOk) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  return 0;
}

int laterLoad(config_param *userEnv, const char *pathname) {
  const char *dir = confDirectory(pathname);
  {
    KeepLoadedParams keep;
    if (readconfenv_(userEnv, nullptr, dir) < 0) fillValue(genParams_[VN_CONFDIR], dir);
    applyDefaults(userEnv, dir);
  }
  return applyEnvironment(userEnv) ? 0 : -1;
}

bool isDirectory(const char *path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// ---- public calls ---------------------------------------------------------------------------

FILE *fopenRegular_(const char *path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  // Regular files never block; the flag only kept a FIFO's open from waiting for a writer.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *fp = fdopen(fd, "r");
  if (!fp) close(fd);
  return fp;
}

int timeoutSeconds_(const char *key, const char *value) {
  long long n = strtoll(value, nullptr, 10);
  if (n > VN_MAX_TIMEOUT_SECONDS) {
    vnSysLog(LOG_WARNING, "%s: %s=%s is above the largest time-out; %d seconds are used", __func__,
             key ? key : "time-out", value, VN_MAX_TIMEOUT_SECONDS);
    return VN_MAX_TIMEOUT_SECONDS;
  }
  return n < INT_MIN ? INT_MIN : int(n);
}

int readconfenv_(config_param *pList1, config_param *pList2, const char *confPath) {
  if (anySet(pList1) || anySet(pList2)) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  if (!confPath) confPath = envDir("VN_ENVDIR") ? envDir("VN_ENVDIR") : DEFAULT_CONFDIR;
  // A name cut to fit the buffer would name another file: treat it as one that cannot
  // be opened.
  char name[PATH_BUF] = "";
  FILE *fp = nullptr;
  if (vnStrcat(name, sizeof name, confPath) == 0 && vnStrcat(name, sizeof name, "/vn.conf") == 0)
    fp = fopenRegular_(name);
  if (!fp) {
    vnerrno = VNE_NONE;
    return -1;
  }
  errLineNum_ = 0;
  int keptError = 0;
  bool stored;
  try {
    stored = readConfLines(fp, pList1, pList2, keptError);
  } catch (const std::bad_alloc &) {
    stored = false;
  }
  fclose(fp);
  if (!stored) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  if (errLineNum_) {
    vnerrno = keptError;
    return -1;
  }
  return 0;
}

int initenv_(config_param *userEnv, const char *pathname) {
  try {
    if (!loaded) return firstLoad(userEnv, pathname);
    return userEnv ? laterLoad(userEnv, pathname) : 0;
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
}

// The first library call loads the environment; vnReadConfEnv is one such call, and if
// it ran its defaults step over a table never loaded, the first load would find
// genParams_ already set and refuse to read vn.conf into it.
int vnReadConfEnv(config_param *paramList, const char *confPath) {
  if (!loaded) initenv_(nullptr, nullptr);
  const char *dir = confPath              ? confPath
                    : envDir("VN_ENVDIR") ? envDir("VN_ENVDIR")
                                          : DEFAULT_CONFDIR;
  try {
    readconfenv_(paramList, nullptr, dir);
    KeepLoadedParams keep;
    applyDefaults(paramList, dir);
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
  }
  return 0;
}

// The answer is kept for the life of the process even if the directory later goes away:
// programs name their files by it and one process must not scatter them over two places.
char *getTempDir_() {
  if (tempDir) return tempDir;
  if (!loaded) initenv_(nullptr, nullptr);
  if (tempDir) return tempDir;
  const char *candidate = nullptr;
  if (isDirectory(genParams_[VN_TMPDIR].paramValue))
    candidate = genParams_[VN_TMPDIR].paramValue;
  else if (isDirectory(getenv("TMPDIR")))
    candidate = getenv("TMPDIR");
  if (candidate && (tempDir = putstr_(candidate))) {
    tempDirOwned = true;
  } else {
    static char fallback[] = "/tmp";
    tempDir = fallback;
    tempDirOwned = false;
  }
  return tempDir;
}

void initenvReset_() {
  for (int i = 0; i < VN_GEN_PARAM_COUNT; i++) {
    free(genParams_[i].paramValue);
    genParams_[i].paramValue = nullptr;
  }
  loaded = false;
  errLineNum_ = 0;
  if (tempDirOwned) free(tempDir);
  tempDir = nullptr;
  tempDirOwned = false;
  vnTmpDir_ = nullptr;
}

// A line longer than the buffer is read in pieces; only a piece that starts a line may
// hold a switch, or the tail of a long comment could pass for one.
int enabledServices() {
  static const struct {
    const char *prefix;
    int bit;
  } switches[] = {
      {"jobwatchd_enabled: ", VN_ENABLED_JOBWATCHD},
      {"vncrond_enabled: ", VN_ENABLED_VNCROND},
      {"zelrestd_enabled: ", VN_ENABLED_ZELRESTD},
  };
  int bits = VN_ENABLED_VNCROND;
  const char *dir = envDir("VN_ENVDIR");
  char name[PATH_BUF];
  if (!dir || snprintf(name, sizeof name, "%s/jobwatchd.yaml", dir) >= int(sizeof name))
    return bits;
  FILE *fp = fopenRegular_(name);
  if (!fp) return bits;
  char line[1024];
  bool atLineStart = true;
  while (fgets(line, sizeof line, fp)) {
    const bool starts = atLineStart;
    atLineStart = strchr(line, '\n') != nullptr;
    if (!starts || line[0] == '#') continue;
    for (const auto &s : switches) {
      const size_t n = strlen(s.prefix);
      if (strncmp(line, s.prefix, n) != 0) continue;
      if (line[n] == 'y') bits |= s.bit;
      if (line[n] == 'n') bits &= ~s.bit;
    }
  }
  fclose(fp);
  return bits;
}

const char *vnNoConfiguration() {
  static std::string message;
  const char *dir = confDirectory(nullptr);
  char name[PATH_BUF];
  if (snprintf(name, sizeof name, "%s/vn.conf", dir) < int(sizeof name)) {
    if (FILE *fp = fopenRegular_(name)) {
      fclose(fp);
      return nullptr;
    }
  }
  const int err = errno;
  if (!envDir("VN_ENVDIR") && !envDir("VN_CONFDIR"))
    message = std::string("no configuration: set VN_ENVDIR or create ") + name;
  else
    message = std::string("no configuration: ") + name + ": " + strerror(err) +
              " (set VN_ENVDIR to the directory of vn.conf)";
  return message.c_str();
}

void printVersion(const char *argv0) {
  const char *name = argv0 ? argv0 : "";
  if (const char *slash = strrchr(name, '/')) name = slash + 1;
  const char *dir = envDir("VN_ENVDIR");
  char path[PATH_BUF];
  FILE *fp = nullptr;
  if (dir && snprintf(path, sizeof path, "%s/product.%s", dir, name) < int(sizeof path))
    fp = fopenRegular_(path);
  if (!fp) {
    fprintf(stderr, "%s\n", VN_BANNER);
    return;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) fwrite(buf, 1, n, stderr);
  fclose(fp);
}

// Only an absolute PWD is the user's view of the directory; a relative one such as "."
// names the same inode but tells a remote host nothing.
char *mygetwd_(char *path) {
  const char *env = getenv("PWD");
  if (!env) env = getenv("CWD");
  struct stat named, here;
  if (env && env[0] == '/' && strlen(env) < PATH_BUF && stat(env, &named) == 0 &&
      stat(".", &here) == 0 && named.st_dev == here.st_dev && named.st_ino == here.st_ino) {
    strcpy(path, env);
    return path;
  }
  if (getcwd(path, PATH_BUF)) return path;
  vnerrno = VNE_GETWD;
  return nullptr;
}
