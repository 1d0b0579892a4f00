// vnexe stand-in: plays the remote execution server of several loopback hosts on one
// kernel-given port, with wire codecs of its own, scripted faults and a request log. Task
// starts call the client's task terminal process back and report scripted task ends.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iostream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- wire: XDR words, written apart from the library's codecs ----

struct Reader {
  const std::vector<uint8_t> &b;
  size_t pos = 0;
  bool ok = true;
  uint32_t u() {
    if (pos + 4 > b.size()) {
      ok = false;
      return 0;
    }
    uint32_t v = uint32_t(b[pos]) << 24 | uint32_t(b[pos + 1]) << 16 | uint32_t(b[pos + 2]) << 8 |
                 b[pos + 3];
    pos += 4;
    return v;
  }
  int32_t i() { return int32_t(u()); }
  std::string bytes(uint32_t n) {
    size_t padded = (size_t(n) + 3) / 4 * 4;
    if (!ok || pos + padded > b.size()) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char *>(&b[pos]), n);
    pos += padded;
    return s;
  }
  std::string str() { return bytes(u()); }
  void skip(size_t n) {
    if (pos + n > b.size())
      ok = false;
    else
      pos += n;
  }
};

struct Writer {
  std::vector<uint8_t> b;
  Writer &u(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
    return *this;
  }
  Writer &i(int32_t v) { return u(uint32_t(v)); }
};

struct Header {
  uint16_t refCode = 0;
  int16_t opCode = 0;
  uint32_t length = 0;
  uint16_t version = 10260;
  uint16_t reserved = 0;
  uint32_t reserved0 = 0;
};

std::vector<uint8_t> packHeader(const Header &h) {
  Writer w;
  w.u(uint32_t(h.refCode) << 16 | uint16_t(h.opCode));
  w.u(h.length);
  w.u(uint32_t(h.version) << 16 | h.reserved);
  w.u(h.reserved0);
  return w.b;
}

Header unpackHeader(const uint8_t *p) {
  auto word = [p](int k) {
    return uint32_t(p[4 * k]) << 24 | uint32_t(p[4 * k + 1]) << 16 | uint32_t(p[4 * k + 2]) << 8 |
           p[4 * k + 3];
  };
  Header h;
  h.refCode = uint16_t(word(0) >> 16);
  h.opCode = int16_t(word(0) & 0xffff);
  h.length = word(1);
  h.version = uint16_t(word(2) >> 16);
  h.reserved = uint16_t(word(2) & 0xffff);
  h.reserved0 = word(3);
  return h;
}

const std::map<int, std::string> opNames = {
    {1, "CONNECT"}, {2, "SERVER"},        {3, "EXEC"},          {4, "SETENV"}, {5, "INITTTY"},
    {6, "RKILL"},   {7, "CONTROL"},       {8, "CHDIR"},         {9, "GETPID"}, {10, "RUSAGE"},
    {11, "NONEXE"}, {14, "SETENV_ASYNC"}, {15, "INITTTY_ASYNC"}};

// ---- hosts, connections, scripts ----

struct Host {
  std::string name;
  std::string addr;
  int listenFd = -1;
  std::map<std::string, int> replyCode; // next request of that kind gets this code
  bool reject = false;                  // the next connect is refused
  bool dropNext = false;                // the next request closes the connection unanswered
  std::string deferOp;                  // the reply to this kind waits for the next request
  bool unmatched = false;               // the next reply comes after one that nothing awaits
  bool echo = false;                    // task messages come back to their task
  int failExec = 0;                     // the next task start fails with this code
  bool noFileServer = false;            // file server starts close the connection unanswered
};

// A started task: the callback to the task terminal process that hears of its end.
struct Task {
  int rpid;
  Host *host;
  int ttFd;
  bool alive;
};

struct Conn {
  int fd;
  Host *host;
  std::vector<uint8_t> in;
  std::vector<uint8_t> deferred; // a held reply
  std::string user;              // the user its connect request named
};

std::vector<Host> hosts;
std::vector<Conn> conns;
std::vector<std::string> logLines;
std::vector<Task> tasks;
uint16_t thePort = 0;

// File server tasks: a listener on its host's address for each, and their connections.
// A server works with the rights of the user whose connection started it.
struct FileServer {
  int listenFd;
  std::string hostName;
  std::string user;
};
struct FileConn {
  int fd;
  std::string hostName;
  std::vector<uint8_t> in;
  std::string user;
};
std::vector<FileServer> fileServers;
std::vector<std::string> overreadHosts; // the next read reply there sends more than asked
std::vector<FileConn> fileConns;
// A host whose files lie below a directory of this host: its paths are taken below it.
std::map<std::string, std::string> fileRoots;
int listenOn(const std::string &addr, uint16_t port);

void sendAll(int fd, const std::vector<uint8_t> &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

std::vector<uint8_t> reply(uint16_t refCode, int code, const std::vector<uint8_t> &body = {}) {
  Header h;
  h.refCode = refCode;
  h.opCode = int16_t(code);
  h.length = uint32_t(body.size());
  std::vector<uint8_t> out = packHeader(h);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// ---- the callback to the task terminal process ----

void ttSend(int fd, int opCode, int rpid, const std::vector<uint8_t> &body) {
  Header h;
  h.opCode = int16_t(opCode);
  h.reserved = uint16_t(rpid);
  h.length = uint32_t(body.size());
  std::vector<uint8_t> out = packHeader(h);
  out.insert(out.end(), body.begin(), body.end());
  sendAll(fd, out);
}

// A status message: the code and, for a status change, the wait status and a
// size-framed usage record of 19 doubles (user seconds 1.5, maximum resident size 1000
// plus the task id, the rest 0).
std::vector<uint8_t> ttStatusBody(int ack, int ss, int rpid) {
  Writer w;
  w.i(ack);
  if (ack != 1) return w.b;
  w.i(ss).u(4 + 19 * 8);
  auto dbl = [&w](double d) {
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    w.u(uint32_t(bits >> 32)).u(uint32_t(bits));
  };
  dbl(1.5);
  dbl(0);
  dbl(1000 + rpid);
  for (int k = 3; k < 19; k++) dbl(0);
  return w.b;
}

int ttConnectTo(int conn, const std::string &retport) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (retport.size() != 2 || getpeername(conn, reinterpret_cast<sockaddr *>(&peer), &len) < 0)
    return -1;
  memcpy(&peer.sin_port, retport.data(), 2);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) < 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// A task start: the task terminal process is called back and told of the task, or of
// the scripted failure to start it.
void startTask(Conn &c, Reader &bill) {
  bill.pos = 0;
  std::string retport = bill.str();
  int rpid = bill.i();
  int fd = ttConnectTo(c.fd, retport);
  if (fd < 0) {
    logLines.push_back(c.host->name + " callback failed rpid=" + std::to_string(rpid));
    return;
  }
  if (c.host->failExec) {
    ttSend(fd, 1, rpid, ttStatusBody(c.host->failExec, 0, rpid));
    c.host->failExec = 0;
    tasks.push_back({rpid, c.host, fd, false});
    return;
  }
  Writer w;
  w.i(rpid).i(0).i(0);
  ttSend(fd, 0, rpid, w.b);
  tasks.push_back({rpid, c.host, fd, true});
}

// The local number of a signal in the portable numbering, for the few that tasks get.
int localSignal(int portable) {
  return portable == 9 ? SIGKILL : portable == 15 ? SIGTERM : portable == 2 ? SIGINT : portable;
}

// Ends a live task with wait status ss; false when there is none of that id on host.
bool endTask(Host *host, int rpid, int ss) {
  for (Task &t : tasks)
    if (t.host == host && t.rpid == rpid && t.alive) {
      t.alive = false;
      ttSend(t.ttFd, 1, rpid, ttStatusBody(1, ss, rpid));
      return true;
    }
  return false;
}

// The authentication block, then the connect record: what a connect request says.
std::string describeConnect(Reader &r) {
  r.i();
  r.i();
  std::string user = r.str();
  int kind = r.i();
  if (kind == 0 || kind == 1) {
    uint32_t size = r.u();
    r.skip(size >= 4 ? size - 4 : 0);
  } else {
    r.i();
    r.str();
  }
  r.i(); // options
  int eexecLen = r.i();
  if (eexecLen != 0) r.str();
  std::string passwd = r.str();
  std::string umap = r.str();
  return "user=" + user + " kind=" + std::to_string(kind) + " passwd=" + passwd.substr(0, 8) +
         " umap=" + umap;
}

std::string connectUser(const std::vector<uint8_t> &body) {
  Reader r{body};
  r.i();
  r.i();
  return r.str();
}

std::string describe(int op, Reader &r) {
  std::ostringstream d;
  switch (op) {
  case 1:
    return describeConnect(r);
  case 2:
  case 3: {
    r.str(); // return port
    int rpid = r.i();
    r.i();
    r.i();
    int options = r.i();
    std::string cwd = r.str();
    d << "rpid=" << rpid << " options=" << options << " cwd=" << cwd << " argv=";
    uint32_t n = r.u();
    for (uint32_t k = 0; k < n && r.ok; k++) d << (k ? "," : "") << r.str();
    uint32_t nlim = r.u();
    for (uint32_t k = 0; k < nlim && r.ok; k++) r.skip(r.u() - 4);
    d << " rppid=" << r.i();
    return d.str();
  }
  case 4:
  case 14: {
    uint32_t n = r.u();
    d << "env=";
    for (uint32_t k = 0; k < n && r.ok; k++) d << (k ? "," : "") << r.str();
    return d.str();
  }
  case 6: {
    int rid = r.i(), whatid = r.i(), sig = r.i();
    d << "rid=" << rid << " whatid=" << whatid << " signal=" << sig;
    return d.str();
  }
  case 5:
  case 15: {
    r.skip(23 * 4); // modes, speed, control characters
    int rows = int(r.u()), cols = int(r.u());
    d << "rows=" << rows << " cols=" << cols;
    return d.str();
  }
  case 8:
    return "dir=" + r.str();
  case 9: {
    int rpid = r.i(), pid = r.i();
    d << "rpid=" << rpid << " pid=" << pid;
    return d.str();
  }
  case 10: {
    int rid = r.i(), whatid = r.i(), options = r.i();
    d << "rid=" << rid << " whatid=" << whatid << " options=" << options;
    return d.str();
  }
  default:
    return "";
  }
}

// A usage record as the library reads it at version 10260: no processes, groups,
// containers or hosts.
std::vector<uint8_t> usageBody(int rid) {
  Writer w;
  w.i(1000 + rid).i(20).i(3).i(4).i(0).i(0).i(2).i(0).i(5).i(6).i(0);
  return w.b;
}

// Whether the task start runs the file server: its only argument names it.
bool isFileServer(Reader &bill) {
  Reader r{bill.b};
  r.str();
  for (int k = 0; k < 4; k++) r.i();
  r.str();
  uint32_t n = r.u();
  return r.ok && n == 1 && r.str() == "_rf_Server_";
}

// ---- the remote file server ----

int localOpenFlags(uint32_t wire) {
  int flags = 0;
  if (wire & 0x1) flags |= O_WRONLY;
  if (wire & 0x2) flags |= O_RDWR;
  if (wire & (0x4 | 0x8 | 0x800)) flags |= O_NONBLOCK;
  if (wire & 0x10) flags |= O_APPEND;
  if (wire & 0x20) flags |= O_CREAT;
  if (wire & 0x40) flags |= O_TRUNC;
  if (wire & 0x80) flags |= O_EXCL;
  if (wire & 0x100) flags |= O_NOCTTY;
  return flags;
}

// Minus the portable number of the last error: the first 35 numbers are the system's own.
int failure() {
  return -(errno <= 34 ? errno : 5);
}

std::vector<uint8_t> statBody(const struct stat &st) {
  Writer w;
  w.u(uint32_t(st.st_dev)).u(uint32_t(st.st_ino)).u(st.st_mode).u(uint32_t(st.st_nlink));
  w.u(st.st_uid).u(st.st_gid).u(uint32_t(st.st_rdev));
  w.u(uint32_t(uint64_t(st.st_size) >> 32)).u(uint32_t(st.st_size));
  w.u(uint32_t(st.st_atime)).u(uint32_t(st.st_mtime)).u(uint32_t(st.st_ctime));
  return w.b;
}

void putString(Writer &w, const std::string &s) {
  w.u(uint32_t(s.size()));
  for (char ch : s) w.b.push_back(uint8_t(ch));
  while (w.b.size() % 4) w.b.push_back(0);
}

// Every entry below dir, depth first with a directory before its contents.
void scan(const std::string &dir, bool dirs, std::vector<std::string> &out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto &n : names) {
    std::string path = dir + "/" + n;
    struct stat st;
    if (stat(path.c_str(), &st) < 0) continue;
    bool isDir = S_ISDIR(st.st_mode);
    if (isDir == dirs) out.push_back(path);
    if (isDir) scan(path, dirs, out);
  }
}

std::string asOnHost(const FileConn &c, const std::string &path);

std::vector<uint8_t> listingBody(const FileConn &c, const std::string &spec, bool dirs) {
  std::vector<std::string> files;
  std::string dir = spec;
  struct stat st;
  if (stat(spec.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    size_t slash = spec.rfind('/');
    dir = slash == std::string::npos ? "." : spec.substr(0, slash);
    files.push_back(spec);
  } else {
    scan(spec, dirs, files);
  }
  Writer w;
  w.u(uint32_t(files.size()));
  for (const auto &f : files) putString(w, asOnHost(c, f));
  if (!files.empty()) putString(w, asOnHost(c, dir));
  return w.b;
}

// The identity of a file server's user for the length of one request, when this program
// runs as root and the user is another: what the server may do is what that user may.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};
std::map<std::string, std::optional<Identity>> identities;

class AsUser {
public:
  explicit AsUser(const std::string &name) {
    if (geteuid() != 0 || name.empty()) return;
    auto it = identities.find(name);
    if (it == identities.end()) {
      std::optional<Identity> id;
      if (const passwd *pw = getpwnam(name.c_str()); pw && pw->pw_uid != 0) {
        id.emplace();
        id->uid = pw->pw_uid;
        id->gid = pw->pw_gid;
        int n = 64;
        id->groups.resize(size_t(n));
        if (getgrouplist(pw->pw_name, pw->pw_gid, id->groups.data(), &n) < 0) {
          id->groups.resize(size_t(n));
          getgrouplist(pw->pw_name, pw->pw_gid, id->groups.data(), &n);
        }
        id->groups.resize(size_t(n));
      }
      it = identities.emplace(name, id).first;
    }
    if (!it->second) return;
    const Identity &id = *it->second;
    saved_.resize(size_t(getgroups(0, nullptr)));
    saved_.resize(size_t(getgroups(int(saved_.size()), saved_.data())));
    switched_ = setgroups(id.groups.size(), id.groups.data()) == 0 && setegid(id.gid) == 0 &&
                seteuid(id.uid) == 0;
    if (!switched_) restore();
  }
  ~AsUser() {
    if (switched_) restore();
  }
  AsUser(const AsUser &) = delete;
  AsUser &operator=(const AsUser &) = delete;

private:
  void restore() {
    int saved = errno;
    if (seteuid(0) < 0 || setegid(0) < 0 || setgroups(saved_.size(), saved_.data()) < 0) abort();
    errno = saved;
  }
  bool switched_ = false;
  std::vector<gid_t> saved_;
};

// A path of the connection's host as this host's file system has it, and back.
std::string hostPath(const FileConn &c, const std::string &path) {
  auto it = fileRoots.find(c.hostName);
  if (it == fileRoots.end() || path.empty()) return path;
  return it->second + (path[0] == '/' ? "" : "/") + path;
}
std::string asOnHost(const FileConn &c, const std::string &path) {
  auto it = fileRoots.find(c.hostName);
  if (it == fileRoots.end() || path.compare(0, it->second.size(), it->second) != 0) return path;
  return path.substr(it->second.size());
}

// As the real server: a no-delay open makes the file's directory first (and its parent,
// open to all and sticky, when missing), then opens blocking.
bool makeFileDir(const std::string &path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos || cut == 0) return true;
  std::string dir = path.substr(0, cut);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return true;
  mode_t mask = umask(0);
  bool ok = true;
  size_t up = dir.rfind('/');
  if (up != std::string::npos && up > 0) {
    std::string parent = dir.substr(0, up);
    ok = stat(parent.c_str(), &st) == 0 || mkdir(parent.c_str(), 01777) == 0;
  }
  ok = ok && (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST);
  umask(mask);
  return ok;
}

// As the real server: a directory goes with its tree; a link is removed, never followed.
bool removeTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) < 0) return false;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  DIR *d = opendir(path.c_str());
  if (!d) return false;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  for (const auto &n : names)
    if (!removeTree(path + "/" + n)) return false;
  return rmdir(path.c_str()) == 0;
}

// Serves every whole request of the connection; false when it is to be closed.
bool serveFiles(FileConn &c) {
  for (;;) {
    if (c.in.size() < 16) return true;
    Header h = unpackHeader(c.in.data());
    size_t need = 16 + size_t(h.length);
    if (c.in.size() < need) return true;
    std::vector<uint8_t> body(c.in.begin() + 16, c.in.begin() + long(need));
    Reader r{body};
    int dataLen = 0;
    if (h.opCode == 2) {
      r.i();
      dataLen = r.i();
      r.pos = 0;
      if (dataLen < 0 || c.in.size() < need + size_t(dataLen)) return dataLen >= 0;
    }
    std::string data(c.in.begin() + long(need), c.in.begin() + long(need) + dataLen);
    c.in.erase(c.in.begin(), c.in.begin() + long(need) + dataLen);
    std::ostringstream line;
    line << c.hostName << " RF op=" << h.opCode;
    std::vector<uint8_t> out;
    AsUser as(c.user);
    switch (h.opCode) {
    case 0: {
      std::string fn = r.str();
      uint32_t flags = r.u();
      int mode = r.i();
      int local = localOpenFlags(flags);
      int fd = -1;
      if (!(local & O_NONBLOCK) || makeFileDir(hostPath(c, fn)))
        fd = open(hostPath(c, fn).c_str(), (local & ~O_NONBLOCK) | O_CLOEXEC, mode);
      line << " open " << fn << " flags=" << flags << " rc=" << (fd < 0 ? failure() : fd);
      out = reply(0, fd < 0 ? failure() : fd);
      break;
    }
    case 1: {
      // The bytes are read straight behind the header that announces them.
      int fd = r.i(), len = r.i();
      out.assign(16 + size_t(len > 0 ? len : 0), 0);
      ssize_t done = 0;
      while (done < len) {
        ssize_t n = read(fd, out.data() + 16 + done, size_t(len - done));
        if (n <= 0) break;
        done += n;
      }
      auto over = std::find(overreadHosts.begin(), overreadHosts.end(), c.hostName);
      if (over != overreadHosts.end()) {
        overreadHosts.erase(over);
        out.resize(16 + size_t(done), 0);
        out.insert(out.end(), 16, 'X');
        done += 16;
      }
      out.resize(16 + size_t(done));
      Header a;
      a.length = uint32_t(done);
      std::vector<uint8_t> head = packHeader(a);
      std::copy(head.begin(), head.end(), out.begin());
      break;
    }
    case 2: {
      int fd = r.i();
      ssize_t n = write(fd, data.data(), data.size());
      Header a;
      a.opCode = int16_t(n < 0 ? failure() : 0);
      a.length = uint32_t(n < 0 ? 0 : n);
      out = packHeader(a);
      break;
    }
    case 3: {
      int fd = r.i();
      out = reply(0, close(fd) < 0 ? failure() : 0);
      break;
    }
    case 4:
    case 7: {
      struct stat st;
      int rc;
      if (h.opCode == 4) {
        std::string fn = r.str();
        line << " stat " << fn;
        rc = stat(hostPath(c, fn).c_str(), &st);
      } else {
        rc = fstat(r.i(), &st);
      }
      out = rc < 0 ? reply(0, failure()) : reply(0, 0, statBody(st));
      break;
    }
    case 5: {
      Writer w;
      putString(w, c.hostName);
      out = reply(0, 0, w.b);
      break;
    }
    case 6: {
      int fd = r.i(), whence = r.i();
      uint64_t hi = r.u(), lo = r.u();
      off_t off = lseek(fd, off_t(hi << 32 | lo),
                        whence == 2   ? SEEK_CUR
                        : whence == 4 ? SEEK_END
                                      : SEEK_SET);
      Header a;
      a.opCode = int16_t(off < 0 ? failure() : 0);
      a.length = uint32_t(off < 0 ? 0 : off);
      out = packHeader(a);
      break;
    }
    case 8: {
      std::string fn = r.str();
      bool gone = removeTree(hostPath(c, fn));
      line << " unlink " << fn << " rc=" << (gone ? 0 : failure());
      out = reply(0, gone ? 0 : failure());
      break;
    }
    case 9:
      logLines.push_back(line.str() + " terminate");
      return false;
    case 10:
    case 11: {
      std::string spec = r.str();
      line << " list " << spec;
      out = reply(0, 0, listingBody(c, hostPath(c, spec), h.opCode == 11));
      break;
    }
    case 12: {
      std::string fn = r.str();
      int mode = r.i();
      line << " mkdir " << fn;
      out = reply(0, mkdir(hostPath(c, fn).c_str(), mode_t(mode)) < 0 ? failure() : 0);
      break;
    }
    default:
      out = reply(0, -22);
    }
    // Reads and writes are many; only the other requests are logged.
    if (h.opCode != 1 && h.opCode != 2) logLines.push_back(line.str());
    sendAll(c.fd, out);
  }
}

// What the request is answered with: nothing for asynchronous requests.
std::optional<std::vector<uint8_t>> answer(Conn &c, const Header &h, Reader &body) {
  Host &host = *c.host;
  int op = h.opCode;
  std::string name = opNames.count(op) ? opNames.at(op) : std::to_string(op);
  if (op == 14 || op == 15) return std::nullopt;
  int code = 0;
  bool scripted = false;
  if (auto it = host.replyCode.find(name); it != host.replyCode.end()) {
    code = it->second;
    host.replyCode.erase(it);
    scripted = true;
  }
  if (op == 3) {
    // A task start is answered only when it asks for a task port; the reply code is it.
    body.pos = 0;
    body.str();
    int rpid = body.i();
    body.i();
    body.i();
    int options = body.i();
    if (!scripted || code != 0) startTask(c, body);
    if (!(options & 0x4) && !scripted) return std::nullopt;
    if (!scripted && isFileServer(body)) {
      int fd = listenOn(host.addr, 0);
      sockaddr_in sa{};
      socklen_t len = sizeof sa;
      getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
      fileServers.push_back({fd, host.name, c.user});
      logLines.push_back(host.name + " file server rpid=" + std::to_string(rpid) +
                         " user=" + c.user);
      return reply(h.refCode, ntohs(sa.sin_port));
    }
    return reply(h.refCode, scripted ? code : 20000 + rpid);
  }
  if (op == 6 && code == 0) {
    body.pos = 0;
    int rid = body.i(), whatid = body.i(), sig = localSignal(body.i());
    if (whatid == 1 && sig != 0) {
      if (rid != 0) {
        endTask(&host, rid, sig);
      } else {
        for (Task &t : tasks)
          if (t.host == &host && t.alive) endTask(&host, t.rpid, sig);
      }
    }
  }
  if (op == 1 && host.reject) {
    host.reject = false;
    code = 3;
  }
  std::vector<uint8_t> out;
  if (op == 10 && code == 0) {
    body.pos = 0;
    out = reply(h.refCode, 0, usageBody(body.i()));
  } else if (op == 9 && code == 0) {
    body.pos = 0;
    int rpid = body.i(), pid = body.i();
    Writer w;
    w.i(rpid).i(pid == -1 ? 4000 + rpid : pid + 1);
    out = reply(h.refCode, 0, w.b);
  } else {
    out = reply(h.refCode, code);
  }
  return out;
}

void closeConn(size_t k) {
  close(conns[k].fd);
  conns.erase(conns.begin() + long(k));
}

// Serves every whole message received on the connection; false when it was closed.
bool serve(size_t k) {
  for (;;) {
    Conn &c = conns[k];
    if (c.in.size() < 16) return true;
    Header h = unpackHeader(c.in.data());
    if (c.in.size() < 16 + size_t(h.length)) return true;
    std::vector<uint8_t> body(c.in.begin() + 16, c.in.begin() + 16 + long(h.length));
    c.in.erase(c.in.begin(), c.in.begin() + 16 + long(h.length));
    Reader r{body};
    std::string name = opNames.count(h.opCode) ? opNames.at(h.opCode) : std::to_string(h.opCode);
    std::string line = c.host->name + " " + name + " seq=" + std::to_string(h.refCode);
    if (h.opCode == 11) {
      line +=
          " tid=" + std::to_string(h.reserved) + " data=" + std::string(body.begin(), body.end());
    } else {
      std::string d = describe(h.opCode, r);
      if (!d.empty()) line += " " + d;
    }
    logLines.push_back(line);
    if (h.opCode == 1) c.user = connectUser(body);
    Reader bill{body};
    if (c.host->dropNext || (h.opCode == 3 && c.host->noFileServer && isFileServer(bill))) {
      c.host->dropNext = false;
      closeConn(k);
      return false;
    }
    auto out = answer(c, h, r);
    if (h.opCode == 1 && out && unpackHeader(out->data()).opCode == 3) {
      sendAll(c.fd, *out);
      closeConn(k);
      return false;
    }
    if (!out) continue;
    if (!c.host->deferOp.empty() && c.host->deferOp == name) {
      c.host->deferOp.clear();
      c.deferred = *out;
      continue;
    }
    if (!c.deferred.empty()) {
      sendAll(c.fd, c.deferred);
      c.deferred.clear();
    }
    if (c.host->unmatched) {
      c.host->unmatched = false;
      sendAll(c.fd, reply(uint16_t(h.refCode + 5000), 0));
    }
    sendAll(c.fd, *out);
    if (h.opCode == 11 && c.host->echo) {
      Header m;
      m.opCode = 11;
      m.refCode = h.reserved;
      m.reserved = h.reserved;
      m.length = uint32_t(body.size());
      std::vector<uint8_t> msg = packHeader(m);
      msg.insert(msg.end(), body.begin(), body.end());
      sendAll(c.fd, msg);
    }
  }
}

Host *hostNamed(const std::string &name) {
  for (Host &h : hosts)
    if (h.name == name) return &h;
  return nullptr;
}

Conn *connOf(Host *h) {
  for (Conn &c : conns)
    if (c.host == h) return &c;
  return nullptr;
}

// One command line from the test; its answer lines end with ".".
void command(const std::string &line) {
  std::istringstream in(line);
  std::string verb, hostName;
  in >> verb >> hostName;
  Host *h = hostNamed(hostName);
  std::ostringstream out;
  if (verb == "log") {
    for (const auto &l : logLines) out << l << "\n";
    logLines.clear();
  } else if (!h) {
    out << "error: unknown host " << hostName << "\n";
  } else if (verb == "reject") {
    h->reject = true;
  } else if (verb == "reply") {
    std::string op;
    int code;
    in >> op >> code;
    h->replyCode[op] = code;
  } else if (verb == "drop") {
    h->dropNext = true;
  } else if (verb == "defer") {
    in >> h->deferOp;
  } else if (verb == "unmatched") {
    h->unmatched = true;
  } else if (verb == "echo") {
    h->echo = true;
  } else if (verb == "rfoverread") {
    overreadHosts.push_back(h->name);
  } else if (verb == "rfdown") {
    h->noFileServer = true;
  } else if (verb == "rfroot") {
    in >> fileRoots[h->name];
  } else if (verb == "failexec") {
    in >> h->failExec;
  } else if (verb == "end") {
    int rpid, ss;
    in >> rpid >> ss;
    if (!endTask(h, rpid, ss)) out << "error: no live task " << rpid << "\n";
  } else if (verb == "msg" || verb == "eof" || verb == "close") {
    Conn *c = connOf(h);
    if (!c) {
      out << "error: no connection\n";
    } else if (verb == "close") {
      closeConn(size_t(c - conns.data()));
    } else {
      int tid;
      std::string text;
      in >> tid;
      std::getline(in >> std::ws, text);
      Header m;
      m.opCode = 11;
      m.refCode = uint16_t(tid);
      m.reserved = verb == "eof" ? 0 : uint16_t(tid);
      m.length = verb == "eof" ? 0 : uint32_t(text.size());
      std::vector<uint8_t> msg = packHeader(m);
      if (verb == "msg") msg.insert(msg.end(), text.begin(), text.end());
      sendAll(c->fd, msg);
    }
  } else {
    out << "error: unknown command " << verb << "\n";
  }
  std::cout << out.str() << ".\n" << std::flush;
}

int listenOn(const std::string &addr, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0 || listen(fd, 16) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// All hosts on one port, which the kernel picks for the first of them.
bool openListeners() {
  for (int attempt = 0; attempt < 50; attempt++) {
    bool all = true;
    uint16_t port = 0;
    for (Host &h : hosts) {
      h.listenFd = listenOn(h.addr, port);
      if (h.listenFd < 0) {
        all = false;
        break;
      }
      if (port == 0) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(h.listenFd, reinterpret_cast<sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
      }
    }
    if (all) {
      thePort = port;
      return true;
    }
    for (Host &h : hosts)
      if (h.listenFd >= 0) close(h.listenFd), h.listenFd = -1;
  }
  return false;
}

// Accepts file server connections and serves the readable ones (fds from base on are the
// file servers' listeners, then their connections, as polled).
void serveFileSide(const std::vector<pollfd> &fds, size_t base) {
  size_t nListen = fileServers.size(), nConn = fileConns.size();
  std::vector<int> readable;
  for (size_t k = 0; k < nConn; k++)
    if (fds[base + nListen + k].revents) readable.push_back(fds[base + nListen + k].fd);
  for (size_t k = 0; k < nListen; k++)
    if (fds[base + k].revents) {
      int fd = accept4(fileServers[k].listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) fileConns.push_back({fd, fileServers[k].hostName, {}, fileServers[k].user});
    }
  for (int fd : readable) {
    size_t k = 0;
    while (k < fileConns.size() && fileConns[k].fd != fd) k++;
    if (k == fileConns.size()) continue;
    static char buf[1 << 20];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      fileConns[k].in.insert(fileConns[k].in.end(), buf, buf + n);
      if (serveFiles(fileConns[k])) continue;
    }
    close(fd);
    fileConns.erase(fileConns.begin() + long(k));
  }
}

} // namespace

int main(int argc, char **argv) {
  std::string confDir;
  for (int k = 1; k + 1 < argc; k += 2) {
    std::string opt = argv[k];
    if (opt == "--confdir") {
      confDir = argv[k + 1];
    } else if (opt == "--host") {
      std::string spec = argv[k + 1];
      size_t eq = spec.find('=');
      if (eq == std::string::npos) return 2;
      hosts.push_back({spec.substr(0, eq), spec.substr(eq + 1)});
    }
  }
  if (confDir.empty() || hosts.empty()) {
    std::cerr << "usage: vnexe --confdir DIR --host NAME=127.0.0.X ...\n";
    return 2;
  }
  if (!openListeners()) {
    std::cout << "error: cannot listen\n" << std::flush;
    return 1;
  }
  {
    std::ofstream conf(confDir + "/vn.conf", std::ios::trunc);
    conf << "# written by the vnexe stand-in\nVN_EXE_PORT=" << thePort
         << "\nVN_EXE_TIMEOUT=5\nVN_AUTH=ident\n";
    std::ofstream hostsFile(confDir + "/hosts", std::ios::trunc);
    for (const Host &h : hosts) hostsFile << h.addr << " " << h.name << "\n";
  }
  std::cout << "ready port=" << thePort << "\n" << std::flush;
  std::string pending;
  for (;;) {
    std::vector<pollfd> fds = {{0, POLLIN, 0}};
    for (const Host &h : hosts) fds.push_back({h.listenFd, POLLIN, 0});
    for (const Conn &c : conns) fds.push_back({c.fd, POLLIN, 0});
    size_t fileBase = fds.size();
    for (const FileServer &f : fileServers) fds.push_back({f.listenFd, POLLIN, 0});
    for (const FileConn &f : fileConns) fds.push_back({f.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[0].revents) {
      char buf[4096];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) return 0;
      pending.append(buf, size_t(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        command(line);
      }
    }
    for (size_t k = 0; k < hosts.size(); k++)
      if (fds[1 + k].revents) {
        int fd = accept4(hosts[k].listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) conns.push_back({fd, &hosts[k], {}, {}, {}});
      }
    serveFileSide(fds, fileBase);
    // Connections accepted just now were not polled; those that were keep their order.
    size_t polled = fileBase - 1 - hosts.size();
    std::vector<int> readable;
    for (size_t k = 0; k < polled; k++)
      if (fds[1 + hosts.size() + k].revents) readable.push_back(fds[1 + hosts.size() + k].fd);
    for (int fd : readable) {
      size_t k = 0;
      while (k < conns.size() && conns[k].fd != fd) k++;
      if (k == conns.size()) continue;
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        closeConn(k);
        continue;
      }
      conns[k].in.insert(conns[k].in.end(), buf, buf + n);
      serve(k);
    }
  }
}
