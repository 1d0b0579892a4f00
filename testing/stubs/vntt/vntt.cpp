// vntt stand-in: the task terminal process that a program's first remote task starts
// ("vntt FD MODE"), that an interactive submission becomes ("vntt -N SOCKET MODE"), or
// that a program running one remote command becomes ("vntt -n FD MODE", FD the server's
// connection: standard input goes to the task, its output comes back, and the stand-in
// ends with the task's exit code).
// It answers the program's link requests in the machine's byte order, takes the callbacks
// of the remote execution server, and ends tasks as they report or as a control file says.
//
// The control file is named by VNTT_STANDIN_CONTROL; one directive a line:
//   log PATH             append a line for every event to PATH
//   end TID STATUS MS    task TID (or * for any not named) ends with wait status STATUS
//                        MS milliseconds after the program announced it
//   die wait             exit, unannounced, right after answering the first blocking wait
//                        that found no ended task
//   wake any             a non-blocking wait that found nothing is woken as well
//   sync fail            refuse synchronisation
// Without an end line a task ends when its server reports it; a task whose start the
// server reports failed ends with exit status 127.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---- the link's layout, written apart from the library's ----

enum { RTASK = 0, RWAIT = 1, EXIT = 6, SUSPEND = 7, SYNC = 9 };
enum { R_CHILD_OK = 0, R_NONB_RETRY = 1, R_CHILD_FAIL = 2, R_TT_OK = 6 };
enum { R_SYNC_FAIL = 9, R_SYNC_OK = 10, R_CHILD_EXIT = 11 };
// Server to terminal codes.
enum { S_CONNECT = 0, S_STATUS = 1, S_STDOUT = 2, S_EOF = 3, S_REQUEUE = 4, S_STDERR = 6 };

struct Directives {
  std::string logPath;
  std::map<int, std::pair<int, int>> ends; // task id -> status, delay
  std::optional<std::pair<int, int>> anyEnd;
  bool dieOnWait = false;
  bool wakeAny = false;
  bool syncFail = false;
};

Directives directives;

void logLine(const std::string &line) {
  if (directives.logPath.empty()) return;
  std::ofstream out(directives.logPath, std::ios::app);
  out << line << "\n";
}

void readControl() {
  const char *path = getenv("VNTT_STANDIN_CONTROL");
  if (!path) return;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string verb, a, b;
    words >> verb >> a;
    if (verb == "log") {
      directives.logPath = a;
    } else if (verb == "end") {
      int status = 0, delay = 0;
      words >> status >> delay;
      if (a == "*")
        directives.anyEnd = {status, delay};
      else
        directives.ends[std::stoi(a)] = {status, delay};
    } else if (verb == "die" && a == "wait") {
      directives.dieOnWait = true;
    } else if (verb == "wake" && a == "any") {
      directives.wakeAny = true;
    } else if (verb == "sync" && a == "fail") {
      directives.syncFail = true;
    }
  }
}

// ---- tasks ----

struct Task {
  int tid;
  bool ended = false;
  bool reported = false;
  int status = 0;
  std::optional<Clock::time_point> endAt; // a scripted end still to come
};

std::vector<Task> tasks;
pid_t program = 0;
int linkFd = -1;
bool waiterToWake = false;
bool selectMode = false;

Task *taskOf(int tid) {
  for (Task &t : tasks)
    if (t.tid == tid) return &t;
  return nullptr;
}

bool writeAll(int fd, const void *buf, size_t len) {
  const char *p = static_cast<const char *>(buf);
  while (len > 0) {
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

bool readAll(int fd, void *buf, size_t len) {
  char *p = static_cast<char *>(buf);
  while (len > 0) {
    ssize_t n = read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

void replyHeader(int code, int len) {
  int32_t h[2] = {code, len};
  writeAll(linkFd, h, sizeof h);
}

// A task has ended: the program, if it waits, hears of it.
void ended(Task &t, int status) {
  if (t.ended) return;
  t.ended = true;
  t.endAt.reset();
  t.status = status;
  logLine("ended tid=" + std::to_string(t.tid) + " status=" + std::to_string(status));
  if (!waiterToWake) return;
  waiterToWake = false;
  if (selectMode)
    replyHeader(R_CHILD_EXIT, 0);
  else
    kill(program, SIGUSR1);
}

void childOk(Task &t) {
  t.reported = true;
  struct {
    int32_t tid, status;
    struct rusage ru;
  } body{};
  body.tid = t.tid;
  body.status = t.status;
  body.ru.ru_utime.tv_sec = 1;
  body.ru.ru_utime.tv_usec = 500000;
  body.ru.ru_maxrss = 1000 + t.tid;
  replyHeader(R_CHILD_OK, int(sizeof body));
  writeAll(linkFd, &body, sizeof body);
}

void answerWait(int options, int tid) {
  bool blocking = !(options & 1);
  Task *done = nullptr;
  bool waitable = false;
  for (Task &t : tasks) {
    if (t.reported || (tid != 0 && t.tid != tid)) continue;
    waitable = true;
    if (t.ended && !done) done = &t;
  }
  std::string line = "rwait options=" + std::to_string(options) + " tid=" + std::to_string(tid);
  if (done) {
    logLine(line + " reply=CHILD_OK tid=" + std::to_string(done->tid));
    childOk(*done);
  } else if (!waitable) {
    logLine(line + " reply=CHILD_FAIL");
    replyHeader(R_CHILD_FAIL, 0);
  } else {
    logLine(line + " reply=NONB_RETRY");
    replyHeader(R_NONB_RETRY, 0);
    if (blocking || directives.wakeAny) waiterToWake = true;
    if (blocking && directives.dieOnWait) {
      logLine("dying");
      _exit(3);
    }
  }
}

void announce(int32_t rawTid, in_addr addr) {
  int tid = rawTid < 0 ? -rawTid : rawTid;
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr, text, sizeof text);
  logLine("rtask tid=" + std::to_string(rawTid) + " addr=" + text);
  Task *t = taskOf(tid);
  if (!t) {
    tasks.push_back({tid});
    t = &tasks.back();
  }
  std::optional<std::pair<int, int>> end = directives.anyEnd;
  if (auto it = directives.ends.find(tid); it != directives.ends.end()) end = it->second;
  if (end) t->endAt = Clock::now() + std::chrono::milliseconds(end->second);
  if (end) t->status = end->first;
}

// One request of the program; false when the link has closed.
bool serveLink() {
  int32_t h[2];
  if (!readAll(linkFd, h, sizeof h)) return false;
  switch (h[0]) {
  case RTASK: {
    struct {
      int32_t tid;
      in_addr addr;
    } body;
    if (h[1] != 8 || !readAll(linkFd, &body, sizeof body)) return false;
    announce(body.tid, body.addr);
    return true;
  }
  case RWAIT: {
    int32_t body[2];
    if (h[1] != 8 || !readAll(linkFd, body, sizeof body)) return false;
    answerWait(body[0], body[1]);
    return true;
  }
  case EXIT:
    logLine("exit");
    replyHeader(R_TT_OK, 0);
    _exit(0);
  case SUSPEND:
    logLine("suspend");
    replyHeader(R_TT_OK, 0);
    return true;
  case SYNC:
    logLine("sync n=" + std::to_string(h[1]));
    replyHeader(directives.syncFail ? R_SYNC_FAIL : R_SYNC_OK, 0);
    return true;
  default:
    logLine("unknown code=" + std::to_string(h[0]));
    return true;
  }
}

// ---- the server's callbacks: XDR-framed messages ----

struct ServerConn {
  int fd;
  std::string in;
};

uint32_t be32(const std::string &s, size_t at) {
  uint32_t v;
  memcpy(&v, s.data() + at, 4);
  return ntohl(v);
}

// Handles every whole message received on c.
void serveServer(ServerConn &c) {
  while (c.in.size() >= 16) {
    uint32_t w0 = be32(c.in, 0), len = be32(c.in, 4), w2 = be32(c.in, 8);
    if (c.in.size() < 16 + size_t(len)) return;
    int op = int16_t(w0 & 0xffff);
    int rpid = int(w2 & 0xffff);
    std::string body = c.in.substr(16, len);
    c.in.erase(0, 16 + size_t(len));
    if (op == S_CONNECT && body.size() >= 12) {
      logLine("server connect tid=" + std::to_string(int32_t(be32(body, 0))));
      if (!taskOf(int32_t(be32(body, 0)))) tasks.push_back({int32_t(be32(body, 0))});
    } else if ((op == S_STATUS || op == S_REQUEUE) && body.size() >= 4) {
      int ack = int32_t(be32(body, 0));
      int ss = body.size() >= 8 ? int32_t(be32(body, 4)) : 0;
      logLine("server status tid=" + std::to_string(rpid) + " ack=" + std::to_string(ack) +
              " ss=" + std::to_string(ss));
      Task *t = taskOf(rpid);
      if (!t) {
        tasks.push_back({rpid});
        t = &tasks.back();
      }
      // A scripted end wins over the server's word.
      if (t->endAt) continue;
      if (ack == 1 && (WIFEXITED(ss) || WIFSIGNALED(ss)))
        ended(*t, ss);
      else if (ack != 0 && ack != 1)
        ended(*t, 127 << 8);
    } else if (op == S_STDOUT || op == S_STDERR) {
      int out = op == S_STDOUT ? 1 : 2;
      if (write(out, body.data(), body.size()) < 0) logLine("output lost");
    } else if (op == S_EOF) {
      logLine("server eof tid=" + std::to_string(rpid));
    }
  }
}

int listenAny() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0 || listen(fd, 64) < 0)
    return -1;
  return fd;
}

uint16_t portOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  return sa.sin_port;
}

// Serves the link (linkFd >= 0) and the server's callbacks on listenFd until the program
// is done with it; in submission mode until the first task has ended.
int serve(int listenFd, bool submission) {
  std::vector<ServerConn> conns;
  for (;;) {
    int timeout = -1;
    auto now = Clock::now();
    for (Task &t : tasks) {
      if (!t.endAt) continue;
      if (*t.endAt <= now) {
        ended(t, t.status);
        continue;
      }
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*t.endAt - now).count();
      if (timeout < 0 || ms + 1 < timeout) timeout = int(ms + 1);
    }
    if (submission)
      for (Task &t : tasks)
        if (t.ended) {
          logLine("job done status=" + std::to_string(t.status));
          return WIFEXITED(t.status) ? WEXITSTATUS(t.status) : 128 + WTERMSIG(t.status);
        }
    std::vector<pollfd> fds = {{listenFd, POLLIN, 0}};
    if (linkFd >= 0) fds.push_back({linkFd, POLLIN, 0});
    for (const ServerConn &c : conns) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[0].revents) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) conns.push_back({fd, {}});
    }
    size_t first = 1;
    if (linkFd >= 0) {
      first = 2;
      if (fds[1].revents && !serveLink()) {
        logLine("link closed");
        return 0;
      }
    }
    for (size_t k = first; k < fds.size(); k++) {
      if (!fds[k].revents) continue;
      int fd = fds[k].fd;
      for (size_t j = 0; j < conns.size(); j++) {
        if (conns[j].fd != fd) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
          close(fd);
          conns.erase(conns.begin() + long(j));
        } else {
          conns[j].in.append(buf, size_t(n));
          serveServer(conns[j]);
        }
        break;
      }
    }
  }
}

int libraryMode(int fd, const char *mode) {
  linkFd = fd;
  int32_t pid;
  if (!readAll(linkFd, &pid, sizeof pid)) return 2;
  program = pid_t(pid);
  int listenFd = listenAny();
  if (listenFd < 0) return 2;
  uint16_t port = portOf(listenFd);
  const char *sel = getenv("VNTT_RWAIT_SELECT");
  selectMode = sel && (sel[0] == 'y' || sel[0] == 'Y') && sel[1] == '\0';
  logLine("start mode=" + std::string(mode) + " pid=" + std::to_string(pid) +
          " port=" + std::to_string(ntohs(port)) + (selectMode ? " select" : " signal"));
  if (!writeAll(linkFd, &port, sizeof port)) return 2;
  return serve(listenFd, false);
}

int submissionMode(int listenFd, const char *mode) {
  auto env = [](const char *name) {
    const char *v = getenv(name);
    return std::string(v ? v : "-");
  };
  logLine("submission mode=" + std::string(mode) +
          " port=" + std::to_string(ntohs(portOf(listenFd))) + " job=" + env("VN_JOBID") +
          " die=" + env("VN_TT_DIE_CMD") + " interactive=" + env("VSUB_INTERACTIVE") +
          " block=" + env("VSUB_BLOCK"));
  return serve(listenFd, true);
}

// ---- one remote command on a connection of its own ----

// A message to the server: a header (opCode, length, version) and the bytes as they are.
bool sendToServer(int fd, int opCode, const char *bytes, size_t len) {
  uint32_t h[4] = {htonl(uint32_t(opCode) & 0xffff), htonl(uint32_t(len)), htonl(10260u << 16), 0};
  return writeAll(fd, h, sizeof h) && (len == 0 || writeAll(fd, bytes, len));
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

int rexecMode(int fd, const char *mode) {
  logLine("rexec mode=" + std::string(mode) + " fd=" + std::to_string(fd) +
          " port=" + std::to_string(ntohs(portOf(fd))));
  constexpr int TO_STDIN = 1, TO_EOF = 2;
  std::string in;
  bool stdinOpen = true, eofSeen = false;
  std::optional<int> final;
  std::optional<Clock::time_point> grace;
  for (;;) {
    // The task's output may trail its status a little: its end of output closes the run.
    if (final && (eofSeen || (grace && Clock::now() >= *grace))) break;
    std::vector<pollfd> fds = {{fd, POLLIN, 0}};
    if (stdinOpen) fds.push_back({0, POLLIN, 0});
    int timeout = final ? 200 : -1;
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return 2;
    }
    if (fds.size() > 1 && fds[1].revents) {
      char buf[4096];
      ssize_t n = read(0, buf, sizeof buf);
      if (n > 0) {
        sendToServer(fd, TO_STDIN, buf, size_t(n));
      } else {
        sendToServer(fd, TO_EOF, nullptr, 0);
        stdinOpen = false;
      }
    }
    if (!fds[0].revents) continue;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      logLine("rexec connection closed");
      break;
    }
    in.append(buf, size_t(n));
    while (in.size() >= 16) {
      uint32_t w0 = be32(in, 0), len = be32(in, 4);
      if (in.size() < 16 + size_t(len)) break;
      int op = int16_t(w0 & 0xffff);
      std::string body = in.substr(16, len);
      in.erase(0, 16 + size_t(len));
      if (op == S_STDOUT || op == S_STDERR) {
        if (write(op == S_STDOUT ? 1 : 2, body.data(), body.size()) < 0) logLine("output lost");
      } else if (op == S_EOF) {
        logLine("rexec eof");
        eofSeen = true;
      } else if ((op == S_STATUS || op == S_REQUEUE) && body.size() >= 4) {
        int ack = int32_t(be32(body, 0));
        int ss = body.size() >= 8 ? int32_t(be32(body, 4)) : 0;
        logLine("rexec status ack=" + std::to_string(ack) + " ss=" + std::to_string(ss));
        if (ack == 1 && (WIFEXITED(ss) || WIFSIGNALED(ss)))
          final = exitCodeOf(ss);
        else if (ack != 0 && ack != 1)
          final = 127, eofSeen = true;
        if (final) grace = Clock::now() + std::chrono::seconds(1);
      } else {
        logLine("rexec op=" + std::to_string(op));
      }
    }
  }
  int code = final.value_or(255);
  logLine("rexec done code=" + std::to_string(code));
  return code;
}

} // namespace

int main(int argc, char **argv) {
  readControl();
  if (argc == 4 && strcmp(argv[1], "-N") == 0) return submissionMode(atoi(argv[2]), argv[3]);
  if (argc == 4 && strcmp(argv[1], "-n") == 0) return rexecMode(atoi(argv[2]), argv[3]);
  if (argc == 3) return libraryMode(atoi(argv[1]), argv[2]);
  fprintf(stderr, "usage: vntt FD MODE | vntt -N SOCKET MODE | vntt -n FD MODE\n");
  return 2;
}
