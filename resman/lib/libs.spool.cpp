// Spooling of a job's input and command files: the copy into a per-submission directory
// of the cluster's spool directory in a child with the real user id, its removal (only
// of what the spool layout holds), the spool host list, and the spool directory lookup.
#include "libs.spool.h"
#include "lib.eexec.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Seconds for which a host list is reused. A list made at time 1000 still serves at 1300 and is
// rebuilt at 1301.
constexpr int SPOOL_LIST_AGE = 300;
// Indexed by spoolOptions, so the order must follow the enum: 0 is the input directory and 1 the
// command directory. inSpoolLayout accepts the same two names for removal.
const char *const kindDirs[] = {"vn_indir", "vn_cmddir"};

// The result buffer that copySpoolFile and chUserCopySpoolFile both return; the next successful
// copy overwrites it.
vnSpoolInfo spoolInfo;
listHeader *spoolHosts = nullptr;
std::string officialName;
std::string spoolHostBuf;
std::string spoolDirBuf;
// The last configured spool directory text. It is kept so that findSpoolDir still has an answer
// when a later parameter query returns nothing.
std::string lastSpoolParam;
std::string defaultSpoolDir;
// Set once the default directory has been worked out, even when that gave nothing, so findSpoolDir
// does not repeat the lookup.
bool defaultComputed = false;
// The submitting process, which names the copy's directory also when a child copies.
pid_t submitter = 0;

bool dropToRealUser() {
  // The group goes first: once setuid has given up root, setgid could no longer change it. Callers
  // must not touch user files when this returns false.
  return setgid(getgid()) == 0 && setuid(getuid()) == 0;
}

// Waits for a spool child: 0 when it exited 0, else -1 after saying why.
int childResult(pid_t pid, const char *what) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal that interrupts the wait does not end it; the child still has to be reaped.
    if (errno == EINTR) continue;
    perror((std::string(what) + ":waitpid").c_str());
    return -1;
  }
  if (WIFSIGNALED(status)) {
    fputs("Child process killed by signal.\n", stderr);
    return -1;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

std::string hostOfficial(const char *host) {
  // Falls back to the name as given when the lookup fails, so an unresolvable host can still be
  // compared by its spelling.
  hostent *hp = Gethostbyname_(host);
  return hp ? hp->h_name : host;
}

// The text quoted for a POSIX shell.
std::string shellQuote(const std::string &s) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and opens a new one: a'b becomes 'a'\''b'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Whether path (resolved when it is on this host) names a per-submission spool directory
// or a file directly in one: spool directory, kind directory, one directory, at most one
// file. Nothing else is ever removed.
bool inSpoolLayout(const std::string &path, const char *host, bool local) {
  const char *dir = findSpoolDir(host);
  if (!dir || !*dir) return false;
  // Copied at once, because dir points into the shared buffer that the next findSpoolDir call
  // rewrites.
  std::string root = dir, target = path;
  // On this host both sides are resolved, so symbolic links cannot make a path elsewhere look as
  // if it lay in the spool directory. A path that does not exist cannot be resolved and is
  // refused.
  if (local) {
    char resolvedRoot[PATH_MAX], resolvedTarget[PATH_MAX];
    if (!realpath(dir, resolvedRoot) || !realpath(path.c_str(), resolvedTarget)) return false;
    root = resolvedRoot;
    target = resolvedTarget;
  }
  // A path on another host is judged by its text alone. /spool/vn_indir/../x would match the
  // prefix yet lie outside the kind directory.
  if (target.find("/../") != std::string::npos || target.find("/./") != std::string::npos)
    return false;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The slash is part of the comparison, so root /spool does not match /spool2/vn_indir/x.
  if (target.compare(0, root.size() + 1, root + "/") != 0) return false;
  std::string rest = target.substr(root.size() + 1);
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string kind = rest.substr(0, slash);
  if (kind != kindDirs[0] && kind != kindDirs[1]) return false;
  rest.erase(0, slash + 1);
  // Counts components below the kind directory: d.1/file has one slash and gives 2, the most
  // allowed. The kind directory itself leaves nothing in rest and is refused.
  size_t parts = 1;
  for (char c : rest) parts += c == '/';
  bool ok = !rest.empty() && rest != "." && rest != ".." && rest.back() != '/' && parts <= 2;
  // Checks each component by itself. This catches what the count lets through, such as /a, which
  // has two parts but an empty first one.
  for (size_t at = 0, next; ok && at < rest.size(); at = next + 1) {
    next = rest.find('/', at);
    if (next == std::string::npos) next = rest.size();
    std::string part = rest.substr(at, next - at);
    ok = !part.empty() && part != "." && part != "..";
  }
  return ok;
}

} // namespace

// ---- the list primitives ----

listHeader *createListHeader() {
  auto *l = static_cast<listHeader *>(calloc(1, sizeof(listHeader)));
  if (l) l->creationTime = vnTime_();
  return l;
}

int deleteListHeader(listHeader *list) {
  // A header that still has elements is refused, since freeing it would lose them. deleteList
  // empties the list first.
  if (!list || list->firstElement) return -1;
  free(list);
  return 0;
}

void deleteList(listHeader *list) {
  // Accepting null lets createSpoolHostsList and spoolReset_ call this without checking whether a
  // list was ever made.
  if (!list) return;
  while (list->firstElement) removeElementFromList(list->firstElement, list);
  deleteListHeader(list);
}

listElement *createListElement(const char *name) {
  auto *e = static_cast<listElement *>(calloc(1, sizeof(listElement)));
  // The element owns its own copy of the name, which deleteListElement frees. A null name is
  // stored as an empty string, so elementName is never null in an element returned here.
  if (e && !(e->elementName = strdup(name ? name : ""))) {
    free(e);
    return nullptr;
  }
  return e;
}

void deleteListElement(listElement *e) {
  if (!e) return;
  free(e->elementName);
  free(e);
}

void addElementToList(listElement *e, listHeader *list) {
  // Inserts at the front, so without a chosen best element the newest one is preferred.
  e->nextElement = list->firstElement;
  list->firstElement = e;
}

void removeElementFromList(listElement *e, listHeader *list) {
  // Walks the links rather than the elements, so removing the first element needs no special case.
  // An element that is not in the list is left alone and not freed.
  for (listElement **p = &list->firstElement; *p; p = &(*p)->nextElement)
    if (*p == e) {
      *p = e->nextElement;
      // bestElement would otherwise point at freed memory. Once cleared, getBestListElement falls
      // back to the first element.
      if (list->bestElement == e) list->bestElement = nullptr;
      deleteListElement(e);
      return;
    }
}

void setBestListElement(listElement *e, listHeader *list) {
  list->bestElement = e;
}

listElement *getBestListElement(listHeader *list) {
  if (!list) return nullptr;
  // Null here means the list is empty, which copySpoolFile takes as having no host left to try.
  return list->bestElement ? list->bestElement : list->firstElement;
}

// ---- the spool host list ----

listHeader *createSpoolHostsList() {
  listHeader *list = createListHeader();
  const char *me = vnGetHostName();
  if (!list || !me) {
    deleteList(list);
    return nullptr;
  }
  listElement *e = createListElement(me);
  if (!e) {
    deleteList(list);
    return nullptr;
  }
  // The list starts with this host as its only element and its preferred one.
  addElementToList(e, list);
  setBestListElement(e, list);
  return list;
}

listHeader *getSpoolHostsList() {
  return spoolHosts;
}

listHeader *updateSpoolHostsListIfOld(listHeader *list, int seconds) {
  // Takes over the list it is given: either the same pointer comes back, or the old list is freed
  // and a new one, possibly null, replaces it. Callers must go on with the returned pointer only.
  if (list && vnTime_() - list->creationTime <= seconds) return list;
  deleteList(list);
  return createSpoolHostsList();
}

listHeader *createOrUpdateSpoolHostsList(int seconds) {
  // The stored pointer must be replaced here, since the old list may just have been freed.
  spoolHosts = updateSpoolHostsListIfOld(spoolHosts, seconds);
  return spoolHosts;
}

// ---- names and directories ----

char *getLocalHostOfficialName() {
  // Cached after the first success, so the pointer stays usable and later calls do no lookup. A
  // failure is not cached and is tried again next time.
  if (!officialName.empty()) return officialName.data();
  const char *me = vnGetHostName();
  if (!me) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "getLocalHostOfficialName", "gethostname");
    vnserrno = VNSE_SYS_CALL;
    return nullptr;
  }
  officialName = me;
  return officialName.data();
}

char *getTrimmedString(char *s) {
  if (!s) return s;
  char *start = s + strspn(s, " \t");
  size_t n = strlen(start);
  while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t')) n--;
  // The regions may overlap when leading blanks are dropped, hence memmove. The trimming is in
  // place, so s must be writable: "  /a b " becomes "/a b".
  memmove(s, start, n);
  s[n] = '\0';
  return s;
}

char *getDefaultSpoolDir() {
  const char *share = genParams_[VN_SHAREDIR].paramValue;
  const char *cluster = share ? vnGetClusterName() : nullptr;
  if (!share || !cluster) return nullptr;
  // The directory is named after the cluster below the shared directory, for example /share and c1
  // give /share/c1.
  defaultSpoolDir = std::string(share) + "/" + cluster;
  return defaultSpoolDir.data();
}

char *findSpoolDir(const char *hostName) {
  if (!hostName) {
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  // Asked again on each call, so a changed setting takes effect. An answer without a directory
  // clears the remembered text, but no answer at all keeps it.
  if (parameterInfo *p = vnParameterInfo(nullptr, nullptr, 0))
    lastSpoolParam = p->pjobSpoolDir ? p->pjobSpoolDir : "";
  std::string dir;
  if (!lastSpoolParam.empty()) {
    std::string text = lastSpoolParam;
    // Only the part before the bar is used: "/spool |other" gives "/spool ", which is trimmed
    // below.
    size_t bar = text.find('|');
    dir = bar == std::string::npos ? text : text.substr(0, bar);
  }
  // A missing or blank setting falls back in order to the default below the shared directory, then
  // vnTmpDir_, then /tmp.
  if (dir.find_first_not_of(" \t") == std::string::npos) {
    if (!defaultComputed) {
      getDefaultSpoolDir();
      defaultComputed = true;
    }
    dir = !defaultSpoolDir.empty() ? defaultSpoolDir : vnTmpDir_ ? vnTmpDir_ : "/tmp";
  }
  spoolDirBuf = dir;
  // The trimming works on the raw characters and does not tell the string its new length, so the
  // resize after it is needed. The returned pointer is valid until the next call.
  getTrimmedString(spoolDirBuf.data());
  spoolDirBuf.resize(strlen(spoolDirBuf.c_str()));
  return spoolDirBuf.data();
}

char *getSpoolHostBySpoolFile(const char *spoolFile) {
  // Works backwards from the directory name that copySpoolFile builds: local host, target host,
  // time and process id, joined by dots, with the file name below it.
  std::string path = spoolFile ? spoolFile : "";
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  path.erase(slash);
  // Drops the process id and then the time. A dot that lies before the last slash belongs to a
  // parent directory, so it does not count.
  for (int k = 0; k < 2; k++) {
    size_t dot = path.rfind('.');
    size_t last = path.rfind('/');
    if (dot == std::string::npos || (last != std::string::npos && dot < last)) {
      vnserrno = VNSE_BAD_ARG;
      return nullptr;
    }
    path.erase(dot);
  }
  size_t last = path.rfind('/');
  std::string name = last == std::string::npos ? path : path.substr(last + 1);
  int dots = 0;
  for (char c : name) dots += c == '.';
  if (dots == 0) {
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  size_t at = 0;
  // Two host names with equally many labels leave an odd number of dots, and the middle one
  // separates them. a.x.b.x has 3 dots, so it skips 3 / 2 + 1 = 2 and yields b.x; hosta.hostb has
  // 1 and yields hostb.
  for (int k = 0; k < dots / 2 + 1; k++) at = name.find('.', at) + 1;
  spoolHostBuf = name.substr(at);
  return spoolHostBuf.data();
}

// ---- copies ----

spoolCopyStatus cpLocalFiles(const char *srcFile, const char *target) {
  int in = open(srcFile, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    vnSysLog(LOG_DEBUG, "%s: %s, spoolCopyStatus = SPOOL_COPY_FAILURE\n", "cpLocalFiles",
             "Unable to open source file ");
    return SPOOL_COPY_FAILURE;
  }
  // O_EXCL makes creation fail rather than overwrite another submission's file. That case is
  // reported as SPOOL_COPY_EXISTS, which copySpoolFile answers with a new directory name.
  int out = open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (out < 0 && errno == EEXIST) {
    close(in);
    return SPOOL_COPY_EXISTS;
  }
  if (out < 0) {
    vnSysLog(LOG_DEBUG, "%s: %s '%s', spoolCopyStatus = SPOOL_COPY_FAILURE\n", "cpLocalFiles",
             "Unable to create outputfile ", target);
    // The per-submission directory normally does not exist yet, so the first open fails; it is
    // made only now and the open tried once more.
    if (createSpoolSubDir(target) == 0) out = open(target, O_WRONLY | O_CREAT | O_EXCL, 0700);
    if (out < 0) {
      close(in);
      vnserrno = VNSE_SYS_CALL;
      return SPOOL_COPY_FAILURE;
    }
  }
  char buf[4096];
  spoolCopyStatus rc = SPOOL_COPY_SUCCESS;
  for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
    if (write(out, buf, size_t(n)) != n) {
      rc = SPOOL_COPY_FAILURE;
      break;
    }
  close(in);
  // Some file systems report a failed write only at close, so its result also decides whether the
  // copy counts.
  if (close(out) != 0) rc = SPOOL_COPY_FAILURE;
  return rc;
}

spoolCopyStatus cpRemoteFiles(const char *srcFile, const char *host, const char *dir,
                              const char *target) {
  // The target must contain the directory it is meant for; otherwise nothing is touched.
  if (!strstr(target, dir)) return SPOOL_COPY_FAILURE;
  // These signals are ignored during the transfer so that terminal access or an interrupt does not
  // stop it midway. The old actions are saved by index and put back at the end, so a return added
  // in between would have to restore them too.
  const int quiet[] = {SIGTTIN, SIGTTOU, SIGINT, SIGUSR1};
  struct sigaction saved[4];
  for (int k = 0; k < 4; k++) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(quiet[k], &ign, &saved[k]);
  }
  spoolCopyStatus rc = SPOOL_COPY_FAILURE;
  struct stat st;
  // A target that can already be seen on the other host is reported and not overwritten, as in
  // cpLocalFiles.
  if (vnRstat(host, target, &st) == 0) {
    rc = SPOOL_COPY_EXISTS;
  } else {
    rcpXfer x;
    createXfer(&x);
    char *user = nullptr, *h = nullptr, *p = nullptr;
    // The leading @ leaves the user part empty, as in @hostb:/spool/vn_indir/d/f.
    std::string dest = std::string("@") + host + ":" + target;
    if (parseXferArg(srcFile, &x.szHostUser, &x.szHost, &x.ppszHostFnames[0]) >= 0 &&
        parseXferArg(dest.c_str(), &user, &h, &p) >= 0) {
      x.szDestUser = user;
      x.szDest = h;
      x.ppszDestFnames[0] = p;
      x.szSourceArg = strdup(srcFile);
      x.szDestArg = strdup((std::string(host) + ":" + target).c_str());
      std::string buf(1 << 20, '\0');
      // The remote copy is tried first and doXferRcp only when it fails. Both work from the same
      // x, so its names must be complete before this point.
      if (copyFile(&x, buf.data(), 0, 0) == 0) {
        rc = SPOOL_COPY_SUCCESS;
      } else {
        vnDoneRex();
        vnSysLog(LOG_ERR, "%s: %s() failed, %s.", "cpRemoteFiles", "IO_SPOOL", "try rcp...");
        if (doXferRcp(&x, 0) == 0) rc = SPOOL_COPY_SUCCESS;
      }
    }
    destroyXfer(&x);
  }
  vnDoneRex();
  for (int k = 0; k < 4; k++) sigaction(quiet[k], &saved[k], nullptr);
  return rc;
}

spoolCopyStatus copyFileToHost(const char *srcFile, const char *host, const char *dir,
                               const char *name) {
  if (!srcFile || !host || !dir || !name) {
    vnserrno = VNSE_BAD_ARG;
    return SPOOL_COPY_FAILURE;
  }
  std::string target = std::string(dir) + "/" + name;
  const char *me = getLocalHostOfficialName();
  // Only a host whose official name equals the local one is copied to directly. Without a local
  // name the remote path is taken.
  spoolCopyStatus rc = me && hostOfficial(host) == me
                           ? cpLocalFiles(srcFile, target.c_str())
                           : cpRemoteFiles(srcFile, host, dir, target.c_str());
  if (rc == SPOOL_COPY_FAILURE) vnserrno = VNSE_SP_COPY_FAILED;
  return rc;
}

vnSpoolInfo *copySpoolFile(const char *srcFile, spoolOptions option) {
  static const char fname[] = "copySpoolFile";
  if (!srcFile || !*srcFile) {
    vnSysLog(LOG_ERR, "%s: srcFilePath is NULL or empty", fname);
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  // Also protects the lookup in kindDirs, which has just these two entries.
  if (option != SPOOL_INPUT_FILE && option != SPOOL_COMMAND) {
    vnSysLog(LOG_ERR, "%s: option parameter is wrong", fname);
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  std::string src = srcFile;
  // A relative path is made absolute, because it is recorded in the result and used beyond the
  // current directory. The test on the last character avoids a double slash when the directory is
  // the root.
  if (src[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fname, "getcwd");
      vnserrno = VNSE_SYS_CALL;
      return nullptr;
    }
    std::string dir = cwd;
    src = dir + (dir.back() == '/' ? "" : "/") + src;
  }
  if (access(src.c_str(), F_OK) != 0) {
    vnSysLog(LOG_ERR, "%s: source file '%s' does not exist", fname, src.c_str());
    vnserrno = VNSE_SP_SRC_NOT_SEEN;
    return nullptr;
  }
  // src is absolute by now, so a separator is found. A backslash counts as one too: /tmp/a\b gives
  // the base name b.
  size_t cut = src.find_last_of("/\\");
  std::string base = src.substr(cut + 1);
  listHeader *hosts = createOrUpdateSpoolHostsList(SPOOL_LIST_AGE);
  const char *me = getLocalHostOfficialName();
  if (!hosts || !hosts->firstElement || !me) return nullptr;
  // Each round either returns, drops a host that failed, or waits and tries the same host again.
  // With failures only, the list runs empty and the loop ends with null.
  for (bool again = false;;) {
    listElement *host = getBestListElement(hosts);
    if (!again && !host) {
      vnSysLog(LOG_ERR,
               "%s: Unable to copy file <%s>. $JOB_SPOOLDIR <%s> doesn't exist or permission "
               "denied.",
               fname, src.c_str(), spoolDirBuf.c_str());
      return nullptr;
    }
    again = false;
    const char *spoolDir = findSpoolDir(host->elementName);
    if (!spoolDir) {
      removeElementFromList(host, hosts);
      continue;
    }
    char dir[8192];
    // The name holds both hosts, the time and the process id, for example
    // /spool/vn_indir/hosta.hosta.1000.42. getSpoolHostBySpoolFile and inSpoolLayout depend on
    // this layout, so they have to change together with it.
    snprintf(dir, sizeof dir, "%s%s%s%s%s.%s.%ld.%s", spoolDir, "/", kindDirs[option], "/", me,
             host->elementName, long(vnTime_()),
             std::to_string(submitter ? submitter : getpid()).c_str());
    spoolCopyStatus rc = copyFileToHost(src.c_str(), host->elementName, dir, base.c_str());
    if (rc == SPOOL_COPY_SUCCESS) {
      snprintf(spoolInfo.srcFile, sizeof spoolInfo.srcFile, "%s", src.c_str());
      snprintf(spoolInfo.spoolFile, sizeof spoolInfo.spoolFile, "%s/%s", dir, base.c_str());
      return &spoolInfo;
    }
    if (rc == SPOOL_COPY_EXISTS) {
      // The time is part of the directory name, so waiting a second gives a fresh name on the next
      // round. The host is kept because it did not fail.
      vnSleep_(1);
      again = true;
      continue;
    }
    removeElementFromList(host, hosts);
  }
}

vnSpoolInfo *chUserCopySpoolFile(const char *srcFile, spoolOptions option) {
  static bool defaultDone = false;
  if (!defaultDone) {
    // Worked out before the fork, so the child inherits the answer and each later child does too.
    getDefaultSpoolDir();
    defaultComputed = defaultDone = true;
  }
  submitter = getpid();
  int p[2];
  if (pipe2(p, O_CLOEXEC) < 0) {
    perror("chUserCopySpoolFile:pipe");
    vnserrno = VNSE_SYS_CALL;
    return nullptr;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("chUserCopySpoolFile:fork");
    close(p[0]);
    close(p[1]);
    vnserrno = VNSE_SYS_CALL;
    return nullptr;
  }
  // The child does the copy with the user's own rights and sends the whole structure back, since
  // its memory is not shared. It leaves with _exit, so the parent's exit handlers and buffered
  // output are not run twice.
  if (pid == 0) {
    close(p[0]);
    vnSpoolInfo out{};
    vnSpoolInfo *got = dropToRealUser() ? copySpoolFile(srcFile, option) : nullptr;
    if (got) out = *got;
    bool sent = write(p[1], &out, sizeof out) == ssize_t(sizeof out);
    _exit(got && sent ? 0 : 255);
  }
  // Without closing its own write end the parent would never see end of file if the child died
  // early.
  close(p[1]);
  vnSpoolInfo got{};
  size_t have = 0;
  // The structure is 8192 bytes and may arrive in pieces. It is read before waiting for the child,
  // so the child cannot block on a full pipe while the parent waits for it.
  while (have < sizeof got) {
    ssize_t n = read(p[0], reinterpret_cast<char *>(&got) + have, sizeof got - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += size_t(n);
  }
  close(p[0]);
  if (have < sizeof got) perror("chUserCopySpoolFile:read");
  // childResult stands first so that the child is reaped even when the data came up short.
  if (childResult(pid, "chUserCopySpoolFile") < 0 || have < sizeof got) {
    vnserrno = VNSE_SYS_CALL;
    return nullptr;
  }
  spoolInfo = got;
  return &spoolInfo;
}

// ---- removal ----

namespace {

int removeLocal(const char *spoolFile) {
  struct stat st;
  // lstat does not follow links, so a symbolic link to a directory is itself unlinked and the
  // directory behind it is left alone.
  if (lstat(spoolFile, &st) == 0 && S_ISDIR(st.st_mode))
    return rmDirAndFilesEx(spoolFile, 1) == 0 ? 0 : (vnserrno = VNSE_SP_DELETE_FAILED, -1);
  if (unlink(spoolFile) < 0) {
    vnserrno = VNSE_SP_DELETE_FAILED;
    return -1;
  }
  return 0;
}

// Waits for a removal child; false with vnserrno when its status cannot be had (also when
// nobody waits for children), which says nothing about the removal.
bool waitRemovalChild(pid_t pid, int *status) {
  while (waitpid(pid, status, 0) < 0)
    if (errno != EINTR) {
      vnserrno = VNSE_SP_CHILD_DIES;
      return false;
    }
  return true;
}

// Waits for a removal child: 0 when it exited 0, else -1 with vnserrno.
int removalChildResult(pid_t pid) {
  int status = 0;
  if (!waitRemovalChild(pid, &status)) return -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  vnserrno = VNSE_SP_DELETE_FAILED;
  return -1;
}

// The file server removes a file or a directory; when it cannot, the remote shell does.
// The remote command's own failure, an exit status or a signal, is the removal's.
int removeRemote(const char *hostName, const char *spoolFile) {
  if (vnRunLink(hostName, spoolFile) == 0) return 0;
  vnserrno = VNSE_SP_DELETE_FAILED;
  // The remote side hands the command to a shell, so the path is quoted to arrive as one word.
  std::string command = "rm -rf " + shellQuote(spoolFile);
  pid_t pid = fork();
  if (pid < 0) {
    vnserrno = VNSE_SP_FORK_FAILED;
    return -1;
  }
  if (pid == 0) {
    // ssh reads its standard input: it gets nothing of the caller's, nor its descriptors.
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0) _exit(255);
    hookCloseFrom_(3);
    // The -- ends the options, so a host name that begins with a dash is not read as one. Reaching
    // the next line means ssh could not be started.
    execlp("ssh", "ssh", "--", hostName, command.c_str(), static_cast<char *>(nullptr));
    _exit(255);
  }
  return removalChildResult(pid);
}

// What the spool layout allows to remove, or a logged refusal with 117.
bool removable(const char *hostName, const char *spoolFile, bool *local) {
  const char *me = getLocalHostOfficialName();
  *local = me && hostOfficial(hostName) == me;
  // *local is set before this test, since it decides whether the path is resolved or judged by its
  // text, and callers use it to choose the way of removal.
  if (inSpoolLayout(spoolFile, hostName, *local)) return true;
  vnSysLog(LOG_ERR, "%s: '%s' is not a spool file or directory, not removed", "removeSpoolFile",
           spoolFile);
  vnserrno = VNSE_SP_DELETE_FAILED;
  return false;
}

// Runs remove in a child that has taken user's identity; its vnserrno comes back as the
// exit status.
template <typename Remove> int removeInChild(const hookUser_ &user, Remove remove) {
  // Pending output is written before the fork, so the child does not start with a second copy of
  // it.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    vnserrno = VNSE_SP_FORK_FAILED;
    return -1;
  }
  if (pid == 0) {
    if (hookTakeUser_(user) < 0) _exit(VNSE_SP_DELETE_FAILED);
    // An exit status holds only 0 to 255, so a code outside 1 to 254 is sent as the general delete
    // failure. 255 is left out as well.
    _exit(remove() == 0 ? 0 : vnserrno > 0 && vnserrno < 255 ? vnserrno : VNSE_SP_DELETE_FAILED);
  }
  int status = 0;
  if (!waitRemovalChild(pid, &status)) return -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  // A child killed by a signal has no exit status and counts as 0 here, which becomes the general
  // delete failure. Only the fork and wait codes pass through unchanged.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  vnserrno =
      code == VNSE_SP_FORK_FAILED || code == VNSE_SP_CHILD_DIES ? code : VNSE_SP_DELETE_FAILED;
  return -1;
}

// A privileged caller (a service cleaning up after a job) removes with the rights of the
// owner of the per-submission directory, so that a path taken from a record removes
// nothing its owner could not remove himself.
int removeAsOwner(const char *spoolFile) {
  struct stat st;
  std::string subDir = spoolFile;
  // For a file, or a path that cannot be examined, the owner is taken from the directory above it,
  // not from the file itself.
  if (lstat(spoolFile, &st) != 0 || !S_ISDIR(st.st_mode))
    subDir = subDir.substr(0, subDir.rfind('/'));
  if (lstat(subDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    vnserrno = VNSE_SP_DELETE_FAILED;
    return -1;
  }
  // For a directory owned by root there is no lesser identity to take, so the removal runs
  // directly.
  if (st.st_uid == 0) return removeLocal(spoolFile);
  hookUser_ owner;
  const passwd *pw = getpwuid(st.st_uid);
  // An owner id without an account is refused rather than removed with the caller's privilege.
  if (!pw || hookUserByName_(pw->pw_name, &owner) < 0) {
    vnSysLog(LOG_ERR, "%s: the owner %d of '%s' is not a known user, not removed",
             "removeSpoolFile", int(st.st_uid), subDir.c_str());
    vnserrno = VNSE_SP_DELETE_FAILED;
    return -1;
  }
  return removeInChild(owner, [&] { return removeLocal(spoolFile); });
}

// In a child that has become another user: the caller's file server connections, tasks,
// task terminal link and server connections were made with the caller's identity. The
// child drops its copies of them (the caller's own stay open and in use) and starts the
// remote execution client afresh, so that whatever it reaches runs as the new user.
void startRemoteClientAfresh() {
  rfReset_();
  tidReset_();
  ttAttach_(-1, 0);
  // Only the descriptors are closed. This runs after the fork, so the parent's own descriptors for
  // the same connections are unaffected.
  connectEnt *conns = nullptr;
  for (int k = 0, n = _findmyconnections_(&conns); conns && k < n; k++)
    for (int s : conns[k].csock)
      if (s >= 0) close(s);
  vnInitRex(1, 0);
}

} // namespace

int removeSpoolFile(const char *hostName, const char *spoolFile) {
  if (!hostName || !spoolFile || !*spoolFile) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  bool local = false;
  // A path taken from a submission record removes only what the spool layout holds.
  if (!removable(hostName, spoolFile, &local)) return -1;
  // Only a privileged caller needs to take the owner's identity; for others the system already
  // limits what they can remove. The remote way runs as the caller, and removeSpoolFileAs is the
  // one that changes identity for it.
  if (local) return geteuid() == 0 ? removeAsOwner(spoolFile) : removeLocal(spoolFile);
  return removeRemote(hostName, spoolFile);
}

int removeSpoolFileAs(const char *hostName, const char *spoolFile, const char *owner) {
  if (!hostName || !spoolFile || !*spoolFile || !owner || !*owner) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  // Without privilege there is no identity to take: the caller's own rights bound it.
  if (geteuid() != 0) return removeSpoolFile(hostName, spoolFile);
  bool local = false;
  // The layout is checked before the owner is looked up and before any child starts, so a path
  // outside the spool layout is refused whoever the owner is.
  if (!removable(hostName, spoolFile, &local)) return -1;
  hookUser_ user;
  if (hookUserByName_(owner, &user) < 0) {
    vnSysLog(LOG_ERR, "%s: the owner %s of '%s' is not a known user, not removed",
             "removeSpoolFileAs", owner, spoolFile);
    vnserrno = VNSE_SP_DELETE_FAILED;
    return -1;
  }
  if (user.uid == 0) return local ? removeLocal(spoolFile) : removeRemote(hostName, spoolFile);
  const std::string host = hostName, path = spoolFile;
  if (local) return removeInChild(user, [&] { return removeLocal(path.c_str()); });
  // The identity is taken first, inside removeInChild, and only then is the client restarted;
  // connections opened the other way round would still carry the caller's identity.
  return removeInChild(user, [&] {
    startRemoteClientAfresh();
    return removeRemote(host.c_str(), path.c_str());
  });
}

int chUserRemoveSpoolFile(const char *hostName, const char *spoolFile) {
  char *dir = spoolFile ? getLowestDir_(spoolFile) : nullptr;
  // Prefers the directory that getLowestDir_ finds and falls back to the path itself. A null path
  // becomes an empty string, which removeSpoolFile refuses in the child.
  std::string target = dir && *dir ? dir : spoolFile ? spoolFile : "";
  pid_t pid = fork();
  if (pid < 0) {
    perror("chUserRemoveSpoolFile:fork");
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  if (pid == 0) _exit(dropToRealUser() && removeSpoolFile(hostName, target.c_str()) == 0 ? 0 : 255);
  if (childResult(pid, "chUserRemoveSpoolFile") < 0) {
    // The child's own vnserrno stays in the child, so each failure looks the same to the caller.
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  return 0;
}

// For tests: forgets the host list, the names and the spool directory answers.
void spoolReset_() {
  // The pointer is cleared right after the list is freed, since the next
  // createOrUpdateSpoolHostsList would otherwise read the freed header.
  deleteList(spoolHosts);
  spoolHosts = nullptr;
  officialName.clear();
  lastSpoolParam.clear();
  defaultSpoolDir.clear();
  defaultComputed = false;
}
