// File operations on paths that came from another host: the path as it is, then its
// automounter forms (the host's /net tree, /tmp_mnt, the auto.master prefixes).
#include "lib.h"
#include "lib.dl.h"

#include <fcntl.h>
#include <netdb.h>
#include <rpcsvc/yp_prot.h>
#include <rpcsvc/ypclnt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Runs file operations on a path that may belong to another host and tries automounter forms of
// the name besides the plain one. Most wrappers pass a lambda to withFallback, which orders the
// attempts by the AMFIRST and AMNEVER options; rename, exec and chdir have chains of their own.
// mychdir_ searches furthest, down to prefixes that getMap_ loads from NIS. Candidate names go
// through record before they are tried, so chosenPath holds the last attempt, whether it worked or
// not.
char chosenPath[4096];

namespace {

// libnsl, opened at the first NIS look-up.
struct Nsl {
  void *lib = vnDlOpen_(VN_SONAME_NSL);
  VN_DL_FN(lib, yp_get_default_domain);
  VN_DL_FN(lib, yp_all);
};
const Nsl &nsl() {
  static const Nsl n;
  return n;
}
int nslDefaultDomain(char **domain) {
  return nsl().yp_get_default_domain(domain);
}
int nslAll(const char *domain, const char *map, const struct ypall_callback *callback) {
  return nsl().yp_all(domain, map, callback);
}

const vnNisOps_ libnslOps = {nslDefaultDomain, nslAll};
const vnNisOps_ *nisOps = &libnslOps;
vnAmAttemptFn attemptHook = nullptr;

hTab prefixTab;
bool mapLoaded = false; // a load was attempted: it is not tried again

// Backs the pointer that mountNet_ returns; the next successful mount overwrites it, so callers
// copy it at once.
std::string mountPoint;

bool amOption(const char *word) {
  const char *opts = genParams_[VN_AM_OPTIONS].paramValue;
  return opts && strstr(opts, word);
}
bool amNever() {
  return amOption("AMNEVER");
}
bool amFirst() {
  return amOption("AMFIRST");
}

bool startsWith(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

void record(const char *path) {
  snprintf(chosenPath, sizeof chosenPath, "%s", path);
  if (attemptHook) attemptHook(path);
}

int tryChdir(const std::string &path) {
  record(path.c_str());
  return chdir(path.c_str());
}

// The common fallback: the name, the host's mount point followed by the name, and the
// name once more, for an absolute name with a host. ok tells a success from a failure.
template <class R, class Op, class Ok>
R withFallback(const char *name, struct hostent *hp, bool mountAttempt, Op op, Ok ok) {
  // Example without AMFIRST: "/a/b" on host h1 is tried as "/a/b", "/net/h1/a/b" and "/a/b" again.
  // With AMFIRST the first of these is left out.
  auto attempt = [&](const char *p) {
    record(p);
    return op(p);
  };
  // Without a host, with a relative name or under AMNEVER there is one attempt and its result is
  // final. A null name becomes "", which the system call rejects.
  if (!hp || !name || name[0] != '/' || amNever()) return attempt(name ? name : "");
  if (!amFirst()) {
    R r = attempt(name);
    if (ok(r)) return r;
  }
  if (mountAttempt && !startsWith(name, "/net/") && !startsWith(name, "/tmp_mnt/")) {
    if (const char *mp = mountNet_(hp)) {
      std::string full = std::string(mp) + name;
      R r = attempt(full.c_str());
      if (ok(r)) return r;
    }
  }
  return attempt(name);
}

bool intOk(int r) {
  return r != -1;
}

// Components of a path: "/a/b/c" gives a, b and c.
std::vector<std::string> components(const std::string &path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

// Joins the parts with a slash before each, leaving out skipCount of them from index skipFrom on.
// Parts a, b, c, d with 2 and 1 give "/a/b/d".
std::string join(const std::vector<std::string> &parts, size_t skipFrom = SIZE_MAX,
                 size_t skipCount = 0) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i >= skipFrom && i < skipFrom + skipCount) continue;
    out += "/" + parts[i];
  }
  return out;
}

// The path from its n-th component on (counting from 0), or null when it has fewer.
const char *tailFrom(const char *path, int n) {
  const char *p = path;
  for (int seen = 0; *p;) {
    while (*p == '/') ++p;
    if (!*p) break;
    if (seen == n) {
      // Steps back onto the slash, so that the tail can be appended to a prefix: "/a/b/c" with n =
      // 1 gives "/b/c". The result points into path.
      return p - 1 >= path && p[-1] == '/' ? p - 1 : p;
    }
    ++seen;
    while (*p && *p != '/') ++p;
  }
  return nullptr;
}

// The candidates built from PWD: the first one or two of its components in front of the
// path or of its shorter tails.
int pwdForms(const char *path) {
  const char *pwd = getenv("PWD");
  if (!pwd || strcmp(pwd, "/") == 0) return -1;
  std::vector<std::string> pc = components(pwd);
  if (pc.empty()) return -1;
  std::string p1 = "/" + pc[0];
  std::string p2 = pc.size() > 1 ? p1 + "/" + pc[1] : p1;
  std::string t1 = path;
  const char *second = tailFrom(path, 1);
  std::string t2 = second ? second : t1;
  const char *third = tailFrom(path, 2);
  std::string t3 = third ? third : t2;
  // With PWD /x/y/z and path /a/b/c the candidates are /x/a/b/c, /x/b/c, /x/y/c and /x/y/b/c. For
  // a shorter path a missing tail falls back to the next longer one.
  for (const std::string &c : {p1 + t1, p1 + t2, p2 + t3, p2 + t2}) {
    if (tryChdir(c) == 0) return 0;
  }
  return -1;
}

int nisEntry(int status, char *key, int keylen, char *, int, char *data) {
  if (status != YP_TRUE) return 1;
  std::string k(key, size_t(keylen > 0 ? keylen : 0));
  // "/-" marks direct maps in auto.master and names no directory, so it is no use as a prefix.
  if (k != "/-") {
    int isNew;
    h_addEnt_(reinterpret_cast<hTab *>(data), k.c_str(), &isNew);
  }
  return 0;
}

// The tails of the working path tried with every prefix of the table.
int withPrefixes(const std::string &tail) {
  sTab walk;
  for (hEnt *e = h_firstEnt_(&prefixTab, &walk); e; e = h_nextEnt_(&walk)) {
    if (tryChdir(std::string(e->keyname) + tail) == 0) return 0;
  }
  return -1;
}

} // namespace

void vnSetNisOps_(const vnNisOps_ *ops) {
  // Prefixes that are already loaded stay; mychdir_ asks the new functions only after
  // vnResetAmMap_.
  nisOps = ops ? ops : &libnslOps;
}

void vnResetAmMap_() {
  if (prefixTab.slotPtr) h_delTab_(&prefixTab);
  mapLoaded = false;
}

vnAmAttemptFn vnSetAmAttemptHook_(vnAmAttemptFn fn) {
  vnAmAttemptFn old = attemptHook;
  attemptHook = fn;
  return old;
}

int getMap_() {
  // The old table goes before NIS is asked, so a failed load leaves no old prefixes behind.
  if (prefixTab.slotPtr) h_delTab_(&prefixTab);
  h_initTab_(&prefixTab, 64);
  char *domain = nullptr;
  if (int rc = nisOps->getDefaultDomain(&domain); rc != 0) return rc;
  struct ypall_callback cb;
  cb.foreach = nisEntry;
  cb.data = reinterpret_cast<char *>(&prefixTab);
  return nisOps->all(domain, "auto.master", &cb);
}

char *mountNet_(struct hostent *hp) {
  if (!hp || !hp->h_name) return nullptr;
  char here[PATH_MAX];
  if (!getcwd(here, sizeof here)) return nullptr;
  std::string name = hp->h_name;
  std::vector<std::string> tries;
  if (size_t dot = name.find('.'); dot != std::string::npos)
    tries.push_back("/net/" + name.substr(0, dot));
  tries.push_back("/net/" + name);
  for (const std::string &t : tries) {
    // Entering the directory makes the automounter mount it. The process must then return to where
    // it was, or relative names would resolve under /net.
    if (chdir(t.c_str()) == 0) {
      if (chdir(here) < 0) return nullptr;
      mountPoint = t;
      return mountPoint.data();
    }
  }
  return nullptr;
}

int netHostChdir(const char *path, struct hostent *hp) {
  // Under AMFIRST the plain name is skipped here; mychdir_ tries it right after this function
  // fails.
  if (!amFirst() || amNever()) {
    if (tryChdir(path) == 0) return 0;
  }
  if (!startsWith(path, "/net/") && !startsWith(path, "/tmp_mnt/")) {
    if (const char *mp = mountNet_(hp)) {
      if (tryChdir(std::string(mp) + path) == 0) return 0;
    }
  }
  return -1;
}

int mychdir_(const char *path, struct hostent *hp) {
  if (!path || path[0] != '/' || amNever()) return tryChdir(path ? path : "");

  if (hp && netHostChdir(path, hp) == 0) return 0;
  // Only a whole first component counts: "/tmp_mntx" cut by 8 would be the relative "x".
  bool tmpMnt = startsWith(path, "/tmp_mnt") && (path[8] == '/' || path[8] == '\0');
  if (tryChdir(tmpMnt ? path + 8 : path) == 0) return 0;
  // Only a path that is not there is worth searching for elsewhere; other errors, such as EACCES,
  // go to the caller as they are.
  if (errno != ENOENT && errno != ENOTDIR) return -1;

  // Visiting the home directory wakes an automounter that mounts on demand.
  char here[PATH_MAX];
  if (getcwd(here, sizeof here)) {
    if (const char *home = getenv("HOME")) {
      if (chdir(home) == 0 && chdir(here) < 0) return -1;
    }
  }
  const char *exp = strstr(path, "/exp/vn");
  if (exp && tryChdir(exp) == 0) return 0;

  std::string work;
  if (tmpMnt) {
    work = path + 8;
  } else {
    // Tried once more, because the visit to HOME may have caused the mount.
    if (tryChdir(path) == 0) return 0;
    if (pwdForms(path) == 0) return 0;
    work = exp ? exp : path;
  }

  // The search starts at 1 to pass the leading slash: "/a/b/c" gives the tail "/b/c", while "/a"
  // has none, which ends the search.
  size_t cut = work.find('/', 1);
  if (cut == std::string::npos) return -1;
  std::string tail1 = work.substr(cut);
  if (tryChdir(tail1) == 0) return 0;

  if (!mapLoaded) {
    mapLoaded = true;
    if (getMap_() != 0) return -1;
  }
  if (h_TabEmpty_(&prefixTab)) {
    errno = ENOENT;
    return -1;
  }
  if (withPrefixes(tail1) == 0) return 0;

  // Second cut: "/b/c" becomes "/c". With a prefix /home, /home/b/c was tried above and /home/c
  // comes next.
  cut = tail1.find('/', 1);
  if (cut == std::string::npos) return -1;
  std::string tail2 = tail1.substr(cut);
  if (withPrefixes(tail2) == 0) return 0;
  if (tryChdir(tail2) == 0) return 0;

  if (!tmpMnt) return -1;
  std::vector<std::string> rest = components(path + 8);
  if (rest.size() < 4) return -1;
  // Leaves out the third component, then the third and fourth: "/tmp_mnt/a/b/c/d/e" gives
  // "/a/b/d/e" and after it "/a/b/e".
  if (tryChdir(join(rest, 2, 1)) == 0) return 0;
  if (rest.size() < 5) return -1;
  if (tryChdir(join(rest, 2, 2)) == 0) return 0;
  return tryChdir(path);
}

int myopen_(const char *filename, int flags, int mode, struct hostent *hp) {
  // Only a creating open makes the missing directories: reading a file that is not
  // there must leave no trace.
  if (filename && (flags & O_CREAT)) copyMkDirP(filename);
  return withFallback<int>(
      filename, hp, true, [&](const char *p) { return open(p, flags, mode); }, intOk);
}

FILE *myfopen_(const char *filename, const char *type, struct hostent *hp) {
  return withFallback<FILE *>(
      filename, hp, true, [&](const char *p) { return fopen(p, type); },
      [](FILE *f) { return f != nullptr; });
}

int mystat_(const char *filename, struct stat *sbuf, struct hostent *hp) {
  return withFallback<int>(
      filename, hp, true, [&](const char *p) { return stat(p, sbuf); }, intOk);
}

int mychmod_(const char *filename, mode_t mode, struct hostent *hp) {
  return withFallback<int>(
      filename, hp, true, [&](const char *p) { return chmod(p, mode); }, intOk);
}

int mymkdir_(const char *filename, mode_t mode, struct hostent *hp) {
  return withFallback<int>(
      filename, hp, true, [&](const char *p) { return mkdir(p, mode); }, intOk);
}

int myunlink_(const char *filename, struct hostent *hp, int doMount) {
  return withFallback<int>(
      filename, hp, doMount != 0, [](const char *p) { return unlink(p); }, intOk);
}

int myrename_(const char *from, const char *to, struct hostent *hp) {
  auto plain = [&]() {
    record(from);
    return rename(from, to);
  };
  if (!hp || amNever()) return plain();
  bool triedPlain = false;
  int plainResult = -1;
  if (!amFirst()) {
    plainResult = plain();
    if (plainResult == 0) return 0;
    triedPlain = true;
  }
  if ((startsWith(from, "/net/") && startsWith(to, "/net")) ||
      (startsWith(from, "/tmp_mnt/") && startsWith(to, "/tmp_mnt/")))
    return triedPlain ? plainResult : plain();
  if (const char *mp = mountNet_(hp)) {
    // Both names must move into the host's tree, because rename cannot cross file systems;
    // relative names stay as they are.
    std::string f = from[0] == '/' ? std::string(mp) + from : std::string(from);
    std::string t = to[0] == '/' ? std::string(mp) + to : std::string(to);
    record(f.c_str());
    if (rename(f.c_str(), t.c_str()) == 0) return 0;
  }
  return plain();
}

int myexecv_(const char *filename, char **argv, struct hostent *hp) {
  if (hp && filename && filename[0] == '/' && amFirst() && !amNever()) {
    if (const char *mp = mountNet_(hp)) {
      std::string full = std::string(mp) + filename;
      record(full.c_str());
      // execv returns only on failure, so going on from here means trying the plain name.
      execv(full.c_str(), argv);
    }
  }
  record(filename);
  return execv(filename, argv);
}

int copyMkDirP(const char *file) {
  const char *slash = strrchr(file, '/');
  if (!slash) return 0;
  std::string dir(file, size_t(slash - file));
  // For "/a/b/f" dir is "/a/b" and the loop makes "/a", then "/a/b". Starting at 1 skips the root
  // slash, and "/f" gives an empty dir with nothing to do.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    struct stat st;
    if (stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
      continue;
    }
    // EEXIST is accepted, since another process may create the directory between the stat and the
    // mkdir.
    if (mkdir(part.c_str(), 0755) < 0 && errno != EEXIST) return -1;
  }
  return 0;
}

int mymkdir_p(const char *path, mode_t mode) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  // Trailing slashes must go first: for "/a/b/" the parent would be "/a/b" itself, and the last
  // mkdir would then fail with EEXIST.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = p.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
    } else if (errno == ENOTDIR) {
      return -1;
    } else if (mymkdir_p(parent.c_str(), mode) < 0 && errno != EEXIST) {
      return -1;
    }
  }
  // An existing target is an error here: the call returns -1 with EEXIST, unlike mkdir -p.
  return mkdir(p.c_str(), mode);
}
