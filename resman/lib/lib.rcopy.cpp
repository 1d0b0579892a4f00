// File and directory tree copies between this host and another: the copy description and
// its arguments, one file through the remote file client (once or following a growing
// file), the remote copy program and remote shell fall-backs, tree synchronisation, and
// the small directory helpers of spooling.
#include "lib.rexec.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Size of each read in copyData, 1048576 bytes. The copying functions take a buffer without its
// length, so every buffer handed to them must hold at least this much.
constexpr int COPY_BLOCK = 1 << 20;

// The text quoted for a POSIX shell: one word whatever it holds.
std::string shellQuote(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
    // added and the word opened again: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The names are compared exactly, so another spelling of this host's name counts as remote, and so
// does a null name.
bool isLocal(const char *host) {
  const char *me = vnGetHostName();
  return host && me && strcmp(host, me) == 0;
}

// Reads up to COPY_BLOCK bytes from the source and writes them all to the destination
// until the source ends: 0, or -1 after logging the failed write.
int copyData(int src, bool srcRemote, int dst, bool dstRemote, char *buf, const char *fname) {
  for (;;) {
    int n = srcRemote ? vnRread(src, buf, COPY_BLOCK) : int(read(src, buf, COPY_BLOCK));
    if (n <= 0) return 0;
    int w = dstRemote ? vnRwrite(dst, buf, n) : int(write(dst, buf, size_t(n)));
    // A short write counts as a failure too; the rest of the block is not tried again.
    if (w != n) {
      if (dstRemote)
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %M.", fname, "vnRwrite", n);
      else
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "copyFile", "write", n);
      return -1;
    }
  }
}

// One side of a copy, with the same calls whether the file is local or remote. The host and path
// are borrowed from the copy description. There is no destructor, so every return after an open
// has to call close_ itself.
struct End {
  bool remote;
  const char *host;
  const char *path;
  int fd = -1;
  bool exists = false;
  struct stat st {};

  // Fills st as well as reporting success; passStart works from that stored size, so a new pass
  // needs a fresh call first.
  int stat_() { return remote ? vnRstat(host, path, &st) : mystat_(path, &st, nullptr); }
  off_t seek(off_t off) { return remote ? vnRlseek(fd, off, SEEK_SET) : lseek(fd, off, SEEK_SET); }
  void close_() {
    if (fd < 0) return;
    if (remote)
      vnRclose(fd);
    else
      close(fd);
    // Marks the end as closed, so a second close_ does nothing.
    fd = -1;
  }
};

// Opens the destination and leaves the descriptor in dst.fd, negative on failure. For a remote
// file, bit 1 of option outranks streaming and appending, and its O_EXCL makes the open fail if
// the file exists. A local destination ignores option.
int openDestination(End &dst, const rcpXfer *x, int option, mode_t mode, bool truncate) {
  bool stream = x->streamMode && x->streamMode->enabled;
  bool append = x->iOptions & RCP_APPEND;
  int flags;
  // A stream gets no O_APPEND, because such a descriptor writes at the end of the file whatever
  // offset was sought. It gets no O_TRUNC here either, since a pass may continue an existing copy.
  if (!dst.remote)
    flags = O_WRONLY | O_CREAT | (stream ? 0 : append ? O_APPEND : O_TRUNC);
  else if (option & 1)
    flags = O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK;
  else if (stream)
    flags = O_WRONLY | O_CREAT | O_NONBLOCK;
  else if (append)
    flags = O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK;
  else
    flags = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK;
  // A stream pass that starts again from 0 leaves no stale tail behind.
  if (truncate && !(flags & O_APPEND)) flags |= O_TRUNC;
  dst.fd = dst.remote ? vnRopen(dst.host, dst.path, flags, int(mode))
                      : myopen_(dst.path, flags, int(mode), nullptr);
  return dst.fd;
}

// Where a stream pass starts: -1 to skip it, else the offset.
off_t passStart(const End &src, const End &dst, bool first, bool overwrite) {
  // A destination that does not exist counts as empty.
  off_t have = dst.exists ? dst.st.st_size : 0;
  // Overwriting comes before the size check, so the first pass copies everything even when the
  // sizes already agree.
  if (first && overwrite) return 0;
  // Size is the sole test: a source rewritten with the same length is not copied again.
  if (src.st.st_size == have) return -1;
  if (!first) return have;
  // On the first pass a shorter destination is taken for the beginning of the source. With a
  // source of 100 bytes, one of 40 continues at 40, while one of 150 starts again from 0 and is
  // truncated by the open.
  return have < src.st.st_size ? have : 0;
}

} // namespace

// ---- the copy description ----

int createXfer(rcpXfer *x) {
  *x = {};
  // Both name arrays have iNumFiles entries, and destroyXfer relies on that number. They are
  // zeroed, so a name that was never set is a null pointer that can be freed.
  x->iNumFiles = 1;
  x->ppszHostFnames = static_cast<char **>(calloc(1, sizeof(char *)));
  x->ppszDestFnames = static_cast<char **>(calloc(1, sizeof(char *)));
  x->streamMode = static_cast<streaming *>(calloc(1, sizeof(streaming)));
  x->treeMode = static_cast<syncDir *>(calloc(1, sizeof(syncDir)));
  // Pause passed to vnSleep_ between the passes of copyFile and between the rounds of
  // syncDirTreeStream.
  if (x->streamMode) x->streamMode->interval = 2;
  return 0;
}

// Frees what the description holds but not the description itself. Every string in it must come
// from malloc or strdup. The final reset clears pointers and count, so destroying it twice is
// harmless.
int destroyXfer(rcpXfer *x) {
  for (char *s : {x->szSourceArg, x->szDestArg, x->szHostUser, x->szDestUser, x->szHost, x->szDest})
    free(s);
  // The names have to go before the arrays that lead to them.
  for (int i = 0; i < x->iNumFiles; i++) {
    if (x->ppszHostFnames) free(x->ppszHostFnames[i]);
    if (x->ppszDestFnames) free(x->ppszDestFnames[i]);
  }
  free(x->ppszHostFnames);
  free(x->ppszDestFnames);
  free(x->streamMode);
  if (x->treeMode) {
    free(x->treeMode->srcDir);
    free(x->treeMode->dstDir);
  }
  free(x->treeMode);
  *x = {};
  return 0;
}

// Splits [user@][host:]path. The result is 1 if a host was named, 0 if this host was filled in and
// -1 on failure. For example, bob@hostb:/tmp/f gives bob, hostb, /tmp/f and 1. The three outputs
// are allocated and belong to the caller; the early failures leave them untouched.
int parseXferArg(const char *arg, char **user, char **host, char **path) {
  if (!arg) return -1;
  std::string rest = arg;
  std::string who;
  size_t at = rest.find('@');
  if (at != std::string::npos) {
    who = rest.substr(0, at);
    rest.erase(0, at + 1);
  }
  // An empty user, as in "@:/x", is treated like a missing one: the account name of the real user
  // id is taken.
  if (who.empty()) {
    passwd *pw = getpwuid(getuid());
    if (!pw) return -1;
    who = pw->pw_name;
  }
  int rc = 0;
  std::string where;
  size_t colon = rest.find(':');
  // Without a colon the whole rest is a path. With one, the host is cut to 63 characters, and any
  // later colon stays in the path.
  if (colon != std::string::npos) {
    where = rest.substr(0, colon).substr(0, 63);
    rest.erase(0, colon + 1);
    rc = 1;
  }
  // An empty host before the colon means this host, so the result goes back to 0 although a colon
  // was found.
  if (where.empty()) {
    const char *me = vnGetHostName();
    if (!me) return -1;
    where = me;
    rc = 0;
  }
  *user = strdup(who.c_str());
  *host = strdup(where.c_str());
  *path = strdup(rest.c_str());
  return *user && *host && *path ? rc : -1;
}

// ---- one file ----

int equivalentXferFile(rcpXfer *, const char *, const char *rpath, struct stat *, struct stat *,
                       const char *rhost) {
  // The answer depends on the remote host alone: 1 if its host information can be had, otherwise
  // -1. The path serves only this log line.
  vnSysLog(LOG_DEBUG, "equivalentXferFile(), vnGetMntHost() for '%s'", rpath);
  char *list[] = {const_cast<char *>(rhost)};
  int n = 1;
  hostInfo *hi = vnGetHostInfo(nullptr, &n, list, 1, 0);
  return hi && n > 0 ? 1 : -1;
}

// Copies the file at idx in both name arrays; at least one side must be this host. In stream mode
// the copy loop repeats with a pause between passes and is left only through an error, so a caller
// that streams does not get control back while things go well.
int copyFile(rcpXfer *x, char *buf, int option, int idx) {
  static const char fname[] = "copyFile";
  // Set before any work, so that a return that sets no error of its own, such as the one for third
  // party transfers, reports VNE_FILE. A finished copy resets it to 0.
  vnerrno = VNE_FILE;
  // A null user and an empty one count as the same account.
  if (strcmp(x->szHostUser ? x->szHostUser : "", x->szDestUser ? x->szDestUser : "") != 0) {
    vnSysLog(LOG_ERR, "%s: %s does not support account mapping using rcp", fname, "VNEXE");
    return -1;
  }
  for (const char *h : {x->szHost, x->szDest})
    if (!h || !Gethostbyname_(h)) {
      vnSysLog(LOG_ERR, "%s Gethostbyname_() failed for %s", fname, h ? h : "");
      return -1;
    }
  bool srcLocal = isLocal(x->szHost), dstLocal = isLocal(x->szDest);
  if (!srcLocal && !dstLocal) {
    vnSysLog(LOG_DEBUG, "copyFile() does not support third party transfers.");
    return -1;
  }
  End src{!srcLocal, x->szHost, x->ppszHostFnames[idx]};
  End dst{!dstLocal, x->szDest, x->ppszDestFnames[idx]};
  vnSysLog(LOG_DEBUG, "copyFile(), begin copy from '%s' to '%s'", src.path, dst.path);
  if (src.stat_() < 0) {
    if (src.remote)
      vnSysLog(LOG_ERR, "%s: %s() failed, %M.", fname, "vnRstat");
    else
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fname, "mystat_");
    return -1;
  }
  // Any failure to read the destination's status is taken to mean that it does not exist yet.
  dst.exists = dst.stat_() == 0;
  // The same device and inode mean both names lead to one file. Opening it as a destination would
  // truncate it before its contents had been read.
  if (!src.remote && !dst.remote && dst.exists && src.st.st_dev == dst.st.st_dev &&
      src.st.st_ino == dst.st.st_ino)
    return 0;
  if ((src.remote || dst.remote) && dst.exists) {
    const End &remote = src.remote ? src : dst;
    const End &local = src.remote ? dst : src;
    if (equivalentXferFile(x, local.path, remote.path, const_cast<struct stat *>(&local.st),
                           const_cast<struct stat *>(&remote.st), remote.host) != 1) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %M.", fname, "equivalentXferFile");
      vnRfTerminate(remote.host);
      return -1;
    }
  }
  bool stream = x->streamMode && x->streamMode->enabled;
  src.fd = src.remote ? vnRopen(src.host, src.path, O_RDONLY, 0)
                      : myopen_(src.path, O_RDONLY, 0, nullptr);
  if (src.fd < 0) {
    if (src.remote)
      vnSysLog(LOG_ERR, "%s: %s() failed, %M.", fname, "vnRopen");
    else
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fname, "myopen_");
    return -1;
  }
  // An existing destination keeps its own permissions as the requested mode, and a new one takes
  // those of the source. The mask removes the file type bits.
  mode_t mode = dst.exists ? dst.st.st_mode : src.st.st_mode;
  bool first = true;
  // This has to come before the open, which needs to know whether the pass starts at 0 and must
  // truncate. Even when the answer is -1 the destination is opened, because later passes write
  // through the same descriptor.
  off_t start = stream ? passStart(src, dst, true, x->streamMode->overwrite) : 0;
  if (openDestination(dst, x, option, mode & 07777, stream && start == 0) < 0) {
    if (dst.remote)
      vnSysLog(LOG_ERR, "%s: %s() failed, %M.", fname, "vnRopen");
    else
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fname, "myopen_");
    src.close_();
    return -1;
  }
  for (;;) {
    // Later passes go by the sizes read after the pause. If the source grew from 100 to 130 bytes
    // and the destination has 100, the pass starts at 100 and copies 30.
    if (!first) start = passStart(src, dst, false, false);
    if (stream && start >= 0) {
      // Both ends move to the same offset, so each byte lands at the position it had in the
      // source.
      for (End *e : {&src, &dst})
        if (e->seek(start) < 0) {
          vnSysLog(
              LOG_ERR,
              e->remote
                  ? "copyFile(), vnRlseek() failed for file '%s' on '%s' offset '%ld' error '%m'"
                  : "copyFile(), lseek() failed for file '%s' on '%s' offset '%ld' error '%m'",
              e->path, e->host, long(start));
          src.close_();
          dst.close_();
          return -1;
        }
    }
    if (!stream || start >= 0) {
      if (copyData(src.fd, src.remote, dst.fd, dst.remote, buf, "copyFIle") < 0) {
        src.close_();
        dst.close_();
        return -1;
      }
    }
    if (!stream) break;
    first = false;
    vnSleep_(x->streamMode->interval);
    // Refreshes both sizes for the next passStart; without it a growing source would go unnoticed.
    if (src.stat_() < 0 || dst.stat_() < 0) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %M.", fname, src.remote ? "vnRstat" : "mystat_");
      src.close_();
      dst.close_();
      return -1;
    }
    dst.exists = true;
  }
  src.close_();
  dst.close_();
  vnSysLog(LOG_DEBUG, "copyFile(), end copy from '%s' to '%s'", src.path, dst.path);
  vnerrno = 0;
  return 0;
}

// ---- the outside programs ----

namespace {

// Runs the child body with a pipe on its standard output and error (when asked) and
// returns the pid, or -1; the parent's end goes to *out.
pid_t startChild(int *out, const std::function<void()> &body) {
  int p[2] = {-1, -1};
  // A failed pipe is reported as -2, apart from the -1 of a failed fork. Close-on-exec drops the
  // original pipe descriptors when the program starts, while the copies made by dup2 on 1 and 2
  // stay open.
  if (out && pipe2(p, O_CLOEXEC) < 0) return -2;
  pid_t pid = fork();
  if (pid == 0) {
    if (out) {
      dup2(p[1], 1);
      dup2(p[1], 2);
    }
    body();
    // Reached only if the body returns, as after a failed exec. _exit skips the exit handlers and
    // buffered output inherited from the parent, and 255 tells the parent that the child failed.
    _exit(255);
  }
  if (out) {
    // The parent's write end must be closed, or its read would never see the end of the output.
    close(p[1]);
    if (pid < 0)
      close(p[0]);
    else
      *out = p[0];
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait, which is then repeated. The result is the raw wait status, to
  // be taken apart with WIFEXITED and WEXITSTATUS.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

} // namespace

// Chooses between two programs. Without bit 1 of options and without RCP_APPEND, rcp gets the
// source and destination arguments whole. Otherwise ssh runs a remote cat that is fed the first
// file of the description.
int doXferRcp(rcpXfer *x, int options) {
  static const char fname[] = "doXferRcp";
  if (!(options & 1) && !(x->iOptions & RCP_APPEND)) {
    // The arguments are words of their own, after "--": a name never reads as an option.
    pid_t pid = startChild(nullptr, [x] {
      execlp("rcp", "rcp", "-p", "--", x->szSourceArg, x->szDestArg, static_cast<char *>(nullptr));
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "doXferRcp", "execlp");
    });
    if (pid < 0) {
      vnSysLog(LOG_DEBUG, "%s: %s() failed, %m.", fname, "fork");
      return -1;
    }
    int status = waitFor(pid);
    // Only a normal exit with status 0 is success; death by a signal and the 255 of a failed exec
    // both give -1.
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
  }
  const char *dst = x->ppszDestFnames[0];
  vnSysLog(LOG_DEBUG, "%s: using %s to copy '%s' to '%s'", fname, "ssh", x->ppszHostFnames[0], dst);
  // The remote shell reads the path as one quoted word, never as commands.
  std::string command =
      std::string(options & 1 ? "cat > " : "cat >>! ") + shellQuote(dst ? dst : "");
  const char *source = x->ppszHostFnames[0];
  const char *host = x->szDest;
  int out = -1;
  pid_t pid = startChild(&out, [&] {
    // The source becomes the standard input of ssh, and so the input of the remote cat.
    int in = open(source, O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(255);
    execlp("ssh", "ssh", "--", host, command.c_str(), static_cast<char *>(nullptr));
  });
  if (pid == -2) return -1;
  if (pid < 0) {
    vnSysLog(LOG_DEBUG, "%s: %s() failed, %m.", fname, "fork");
    return -1;
  }
  char said[1025];
  // One read of at most 1024 bytes, which leaves room in said for the terminator. It waits until
  // the child writes something or its output is closed.
  ssize_t n = read(out, said, 1024);
  // Closing before the wait keeps a child with more to say from blocking on a full pipe while the
  // parent waits for it.
  close(out);
  int status = waitFor(pid);
  if (n < 0) fprintf(stderr, "%s\n", strerror(errno));
  // Any output counts as a failure, whatever the exit status.
  if (n > 0) {
    said[n] = '\0';
    fprintf(stderr, "%s: %s", "ssh", said);
    return -1;
  }
  // A remote command that failed quietly has still failed.
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// ---- synchronisation ----

int syncFile(rcpXfer *x, const char *localPath, char *buf) {
  static const char fname[] = "syncFile";
  // Brings one remote file to the length of its local counterpart by sending only what is needed.
  // The buffer must hold COPY_BLOCK bytes.
  const syncDir *t = x->treeMode;
  std::string rel = localPath;
  size_t skip = strlen(t->srcDir);
  // With srcDir /a and dstDir /b, the local path /a/sub/f is reduced to sub/f and becomes
  // /b/sub/f.
  if (rel.compare(0, skip, t->srcDir) == 0) rel.erase(0, skip);
  if (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
  std::string remote = std::string(t->dstDir) + "/" + rel;
  struct stat rst {
  }, lst{};
  off_t rsize = vnRstat(x->szDest, remote.c_str(), &rst) == 0 ? rst.st_size : 0;
  int lfd = open(localPath, O_RDONLY | O_CLOEXEC);
  if (lfd < 0 || fstat(lfd, &lst) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fname, "open");
    if (lfd >= 0) close(lfd);
    return -1;
  }
  // Equal sizes are taken as already in step; the contents are not compared.
  if (rsize == lst.st_size) {
    vnSysLog(LOG_DEBUG, "Copy file to %s, %ld bytes", remote.c_str(), long(rsize));
    close(lfd);
    return 0;
  }
  // A longer remote file is written again from the start, and cut to what it gets.
  bool restart = rsize > lst.st_size;
  int rfd = vnRopen(x->szDest, remote.c_str(), O_WRONLY | O_CREAT | (restart ? O_TRUNC : 0),
                    int(lst.st_mode & 07777));
  if (rfd < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", fname, "vnRopen");
    close(lfd);
    return -1;
  }
  // With 100 local bytes, a remote file of 40 keeps them and receives the other 60 from offset 40.
  // One of 150 was truncated by the open and receives all 100 from offset 0.
  off_t off = restart ? 0 : rsize;
  if (lseek(lfd, off, SEEK_SET) < 0) {
    vnSysLog(LOG_ERR, "syncFile(), lseek() failed for file '%s' on '%s' offset '%ld' error '%m'",
             localPath, vnGetHostName(), long(off));
    close(lfd);
    vnRclose(rfd);
    return -1;
  }
  if (vnRlseek(rfd, off, SEEK_SET) < 0) {
    vnSysLog(LOG_ERR, "syncFile(), vnRlseek() failed for file '%s' on '%s' offset '%ld' error '%m'",
             remote.c_str(), x->szDest, long(off));
    close(lfd);
    vnRclose(rfd);
    return -1;
  }
  int rc = copyData(lfd, false, rfd, true, buf, fname);
  vnSysLog(LOG_DEBUG, "Copy file to %s, %ld bytes, loffset %ld, roffset %ld", remote.c_str(),
           long(lst.st_size), long(off), long(off));
  close(lfd);
  vnRclose(rfd);
  return rc;
}

// Order for qsort, longest path first. A directory's path is shorter than any path below it, so
// children come before their parents.
int lencmp(const void *a, const void *b) {
  size_t la = strlen(*static_cast<char *const *>(a)), lb = strlen(*static_cast<char *const *>(b));
  return la < lb ? 1 : la > lb ? -1 : 0;
}

// The entries lie in one block, so the count is not needed.
void free_fstats(fileStat_ *stats, int) {
  free(stats);
}

namespace {

void freePaths(char **paths, int n) {
  for (int i = 0; i < n; i++) free(paths[i]);
  free(paths);
}

// The local counterpart of a remote path below dstDir.
std::string localOf(const syncDir *t, const char *remote) {
  // With srcDir /a and dstDir /b, the remote path /b/x/y gives /a/x/y. The minimum keeps the
  // pointer inside the string if the remote path is shorter than dstDir.
  std::string rel = remote + std::min(strlen(remote), strlen(t->dstDir));
  return std::string(t->srcDir) + rel;
}

} // namespace

// Makes the remote tree match the local one in a fixed order: the root, the directories, the
// files, then the removal of whatever has no local counterpart. Directories must come first so
// that each file has a place to go.
int syncDirTree(rcpXfer *x, char *buf, int) {
  static const char fname[] = "syncDirTree";
  const syncDir *t = x->treeMode;
  struct stat st;
  if (stat(t->srcDir, &st) < 0) {
    vnSysLog(LOG_ERR, "%s stat() %s failed: %m", fname, t->srcDir);
    return -1;
  }
  // A root that already exists is the normal case on a repeated run.
  if (vnRmkdir(x->szDest, t->dstDir, int(st.st_mode & 07777)) < 0 && errno != EEXIST) {
    vnSysLog(LOG_ERR, "%s vnRmkdir() %s:%s failed: %m", fname, x->szDest, t->dstDir);
    return -1;
  }
  char **dirs = nullptr;
  int ndirs = 0;
  fileStat_ *modes = nullptr;
  // The last argument selects what is listed: 1 for directories here, 0 for files below.
  if (scanfiles(t->srcDir, nullptr, &dirs, &ndirs, &modes, 1) < 0) return -1;
  size_t skip = strlen(t->srcDir);
  for (int i = 0; i < ndirs; i++) {
    std::string remote = std::string(t->dstDir) + (dirs[i] + skip);
    vnSysLog(LOG_DEBUG, "Create dir %s", remote.c_str());
    // The result is not checked, as the directory may already exist. If it could not be made, the
    // open in syncFile fails for any file that needs it.
    vnRmkdir(x->szDest, remote.c_str(), int(modes[i].mode & 07777));
  }
  freePaths(dirs, ndirs);
  free_fstats(modes, ndirs);
  char **files = nullptr;
  int nfiles = 0;
  if (scanfiles(t->srcDir, nullptr, &files, &nfiles, nullptr, 0) < 0) return -1;
  for (int i = 0; i < nfiles; i++)
    if (syncFile(x, files[i], buf) < 0) {
      // The first file that fails ends the run before the removal passes, so nothing has been
      // deleted remotely by then.
      vnSysLog(LOG_ERR, "%s syncFile() %s failed: %m", fname, files[i]);
      freePaths(files, nfiles);
      return -1;
    }
  freePaths(files, nfiles);
  // Files are removed in the first pass and directories in the second, because a directory has to
  // be empty before it can go.
  for (int pass = 0; pass < 2; pass++) {
    rfiles *rf = pass == 0 ? vnRfiles(x->szDest, t->dstDir) : vnRdirs(x->szDest, t->dstDir);
    if (!rf) continue;
    // Only the pointers are copied, so sorting does not disturb the array in rf.
    std::vector<char *> names(rf->files, rf->files + rf->nfiles);
    if (pass == 1) qsort(names.data(), names.size(), sizeof(char *), lencmp);
    for (char *remote : names) {
      std::string local = localOf(t, remote);
      // Anything present locally under that name, of whatever type, keeps the remote entry.
      if (access(local.c_str(), F_OK) == 0) continue;
      vnSysLog(LOG_DEBUG, pass == 0 ? "Delete file %s" : "Delete dir %s", remote);
      // An entry that is already gone counts as removed.
      if (vnRunLink(x->szDest, remote) < 0 && errno != ENOENT) {
        vnSysLog(LOG_ERR,
                 pass == 0 ? "syncDirTree(), vnRunLink() failed for file '%s' on '%s' error '%m'"
                           : "syncDirTree(), vnRunLink() failed for directory '%s' on '%s' error "
                             "'%m'",
                 remote, x->szDest);
        return -1;
      }
    }
  }
  return 0;
}

// ---- spool directories ----

int createSpoolSubDir(const char *path) {
  if (!path) return -1;
  std::string p = path;
  // The last component is the file to be spooled and is not created: /spool/job1/in.txt asks for
  // /spool/job1. A path with no separator, or only a leading one, needs no directory.
  size_t cut = p.find_last_of("/\\");
  if (cut == std::string::npos || cut == 0) return 0;
  std::string dir = p.substr(0, cut);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return 0;
  // mkdir applies the umask to its mode, so under 022 the parent would get 01755 and other users
  // could not write there. The umask belongs to the whole process and is put back before
  // returning.
  mode_t mask = umask(0);
  int rc = 0;
  size_t up = dir.find_last_of("/\\");
  if (up != std::string::npos && up > 0) {
    std::string parent = dir.substr(0, up);
    // Every user makes a directory here; the sticky bit keeps each one's from the others.
    if (stat(parent.c_str(), &st) < 0 && mkdir(parent.c_str(), 01777) < 0) rc = -1;
  }
  // The directory may have appeared since the stat above, for example made by another process,
  // which is just as good.
  if (rc == 0 && mkdir(dir.c_str(), 0755) < 0 && errno != EEXIST) rc = -1;
  umask(mask);
  return rc;
}

int rmDirAndFilesEx(const char *dir, int recursive) {
  if (DIR *d = opendir(dir)) {
    // All names are read and the directory closed before anything is removed, so deletion does not
    // disturb the listing and recursion does not hold a descriptor open per level.
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    for (const std::string &n : names) {
      std::string path = std::string(dir) + "/" + n;
      struct stat st;
      // lstat does not follow links, so a link to a directory is not entered; only the link itself
      // is removed below.
      if (recursive && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        rmDirAndFilesEx(path.c_str(), 1);
      // rmdir fails on anything but an empty directory, and unlink then takes files and links. An
      // empty subdirectory therefore goes even without recursion.
      if (rmdir(path.c_str()) < 0) unlink(path.c_str());
    }
  }
  // The result of the whole call is that of this last step, so whatever could not be removed above
  // shows up as a directory that is not empty.
  return rmdir(dir);
}

int rmDirAndFiles(const char *dir) {
  return rmDirAndFilesEx(dir, 0);
}

// Runs syncDirTree once and then polls the local tree without end, sending only differences from
// its two tables. Each round makes new directories, copies changed files, removes vanished files
// and last removes vanished directories. Failures in a round are logged and do not stop the loop.
int syncDirTreeStream(rcpXfer *x, char *buf, int options) {
  static const char fname[] = "syncDirTreeStream";
  const syncDir *t = x->treeMode;
  // The directories known to exist remotely, and the files with the size last copied.
  std::unordered_map<std::string, bool> dirsThere(10007);
  std::unordered_map<std::string, off_t> filesThere(10007);
  // Lists directories (1) or files (0) below srcDir into two vectors that run in parallel. Both
  // are cleared first, so a failed scan leaves them empty.
  auto localTree = [t](int dirs, std::vector<std::string> &paths, std::vector<off_t> &sizes) {
    char **names = nullptr;
    int n = 0;
    fileStat_ *stats = nullptr;
    paths.clear();
    sizes.clear();
    if (scanfiles(t->srcDir, nullptr, &names, &n, &stats, dirs) == 0)
      for (int i = 0; i < n; i++) {
        paths.emplace_back(names[i]);
        sizes.push_back(stats[i].size);
      }
    freePaths(names, n);
    free_fstats(stats, n);
  };
  auto remoteOf = [t](const std::string &local) {
    return std::string(t->dstDir) + local.substr(strlen(t->srcDir));
  };
  std::vector<std::string> paths;
  std::vector<off_t> sizes;
  localTree(1, paths, sizes);
  for (const auto &d : paths) dirsThere[d] = true;
  // The sizes are taken before the first synchronisation. A file that grows while that runs
  // differs from its recorded size in the next scan and is looked at again.
  localTree(0, paths, sizes);
  if (syncDirTree(x, buf, options) < 0) vnSysLog(LOG_ERR, "%s syncDirTree() failed: %m", fname);
  for (size_t i = 0; i < paths.size(); i++) filesThere[paths[i]] = sizes[i];
  for (;;) {
    vnSleep_(x->streamMode ? x->streamMode->interval : 2);
    localTree(1, paths, sizes);
    std::unordered_map<std::string, bool> seenDirs;
    for (size_t i = 0; i < paths.size(); i++) {
      seenDirs[paths[i]] = true;
      if (dirsThere.count(paths[i])) continue;
      std::string remote = remoteOf(paths[i]);
      struct stat st;
      // The directory may vanish between the scan and this call; 0755 then stands in for its mode.
      mode_t mode = stat(paths[i].c_str(), &st) == 0 ? st.st_mode & 07777 : 0755;
      vnSysLog(LOG_DEBUG, "Create dir %s", remote.c_str());
      if (vnRmkdir(x->szDest, remote.c_str(), int(mode)) == 0 || errno == EEXIST)
        dirsThere[paths[i]] = true;
      else
        vnSysLog(LOG_ERR, "%s vnRmkdir() %s:%s failed: %m", fname, x->szDest, remote.c_str());
    }
    localTree(0, paths, sizes);
    std::unordered_map<std::string, bool> seenFiles;
    for (size_t i = 0; i < paths.size(); i++) {
      seenFiles[paths[i]] = true;
      auto it = filesThere.find(paths[i]);
      if (it != filesThere.end() && it->second == sizes[i]) continue;
      // The size recorded is the one from the scan, so growth during the copy is noticed in the
      // next round. After a failure the old entry stays, and the file is tried again.
      if (syncFile(x, paths[i].c_str(), buf) == 0)
        filesThere[paths[i]] = sizes[i];
      else
        vnSysLog(LOG_ERR, "%s syncFile() %s failed: %m", fname, paths[i].c_str());
    }
    // The loop advances by hand because erasing an entry invalidates its iterator; erase returns
    // the next one.
    for (auto it = filesThere.begin(); it != filesThere.end();) {
      if (seenFiles.count(it->first)) {
        ++it;
        continue;
      }
      std::string remote = remoteOf(it->first);
      vnSysLog(LOG_DEBUG, "Delete file %s", remote.c_str());
      if (vnRunLink(x->szDest, remote.c_str()) < 0 && errno != ENOENT)
        vnSysLog(LOG_ERR, "syncDirTree(), vnRunLink() failed for file '%s' on '%s' error '%m'",
                 remote.c_str(), x->szDest);
      it = filesThere.erase(it);
    }
    // Collected first, since erasing from dirsThere while looping over it would invalidate the
    // loop's iterator.
    std::vector<std::string> gone;
    for (const auto &[d, known] : dirsThere)
      if (!seenDirs.count(d)) gone.push_back(d);
    std::sort(gone.begin(), gone.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    // The longest paths come first, so a subdirectory goes before its parent.
    for (const std::string &d : gone) {
      std::string remote = remoteOf(d);
      vnSysLog(LOG_DEBUG, "Delete dir %s", remote.c_str());
      if (vnRunLink(x->szDest, remote.c_str()) < 0 && errno != ENOENT)
        vnSysLog(LOG_ERR, "syncDirTree(), vnRunLink() failed for directory '%s' on '%s' error '%m'",
                 remote.c_str(), x->szDest);
      dirsThere.erase(d);
    }
  }
}
