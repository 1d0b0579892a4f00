// Request authentication: the client's authentication block with its token from the
// vnauth program, and the service's check of a token through one long-running verifier.
#include "lib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The largest token in bytes, applied both to what the client program prints and to the length a
// request claims.
constexpr int MAX_TOKEN = 4096;
// Room for one "name=value" entry with its terminating NUL, so at most 4127 characters.
constexpr size_t ENV_ENTRY = 4128;

// In seconds. It limits the run of the client program and, separately, one whole exchange with the
// verifier.
int authTimeout = 30;

bool authLog() {
  return logclass & (LC_AUTH | LC_TRACE);
}

// The verifier, process-wide: its pid, the request pipe (our write end) and the answer
// pipe (our read end). Verifiers that were replaced are reaped later, without waiting.
struct Verifier {
  pid_t pid = -1;
  int request = -1;
  int answer = -1;
  // Set from a successful start until retireVerifier. It does not prove that the process is still
  // alive, which is why verifyAuthTokens polls the answer pipe before reusing it.
  bool running = false;
  std::vector<pid_t> retired;
} verifier;

// When set, it replaces clusterAdmin() as the source of the administrator's name.
vnAdminSourceFn adminSource = nullptr;
// Set only after a successful lookup, so a failure is tried again on the next call.
bool adminLooked = false;
char adminName[1024];

void reapRetired() {
  // True when the pid can be forgotten: it was reaped just now, or waitpid says there is no such
  // child. A result of 0 means it still runs, and EINTR means ask again later.
  auto gone = [](pid_t pid) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno != EINTR);
  };
  verifier.retired.erase(std::remove_if(verifier.retired.begin(), verifier.retired.end(), gone),
                         verifier.retired.end());
}

// Closes the pipes of the running verifier; a hung one is killed as well.
void retireVerifier(bool kill9) {
  // Closing the request pipe gives the verifier end of file, which is how one that is not killed
  // learns that it should end.
  if (verifier.request >= 0) close(verifier.request);
  if (verifier.answer >= 0) close(verifier.answer);
  verifier.request = verifier.answer = -1;
  if (verifier.pid > 0 && kill9) {
    // Killed, it ends at once, so waiting for it is bounded.
    kill(verifier.pid, SIGKILL);
    int status;
    while (waitpid(verifier.pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else if (verifier.pid > 0) {
    // It may take a while to finish, and waiting here would hold up the request, so only its pid
    // is kept for reapRetired.
    verifier.retired.push_back(verifier.pid);
  }
  verifier.pid = -1;
  verifier.running = false;
  reapRetired();
}

// The token program of the server directory; false when there is none (or the path
// would not fit), so that nothing is run from the root or from a cut path.
bool authPath(char *path) {
  // The buffer at path must hold VN_HOOK_PATH_MAX bytes.
  const char *dir = genParams_[VN_SERVERDIR].paramValue;
  path[0] = '\0';
  if (!dir || !*dir) return false;
  // snprintf returns the length the full path would need, so a value of VN_HOOK_PATH_MAX or more
  // means it was cut.
  int n = snprintf(path, VN_HOOK_PATH_MAX, "%s/%s", dir, "vnauth");
  return n >= 0 && size_t(n) < VN_HOOK_PATH_MAX;
}

// A field of the request line: anything blank or a control character would shift the
// fields or end the line early and inject a request of its own.
bool fieldSafe(const char *s) {
  // An empty field would vanish between two blanks and move all later fields by one.
  if (!*s) return false;
  // The character tests are undefined for negative values, so bytes above 127 must be read as
  // unsigned.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
    if (isspace(*p) || iscntrl(*p)) return false;
  }
  return true;
}

} // namespace

// The cluster's first administrator, or its manager when it lists none, as the load
// information daemon tells them.
const char *clusterAdmin() {
  if (!vnGetClusterName()) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "getVNAdmin", "vnGetClusterName");
    return nullptr;
  }
  clusterInfo *ci = vnGetClusterInfo(nullptr, nullptr, nullptr, 0, 0);
  if (!ci) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "getVNAdmin", "vnGetClusterInfo");
    return nullptr;
  }
  // The result points to data of the clusterInfo answer, not to a copy; getVNAdmin copies the name
  // before keeping it.
  if (ci->nAdmins > 0 && ci->admins && ci->admins[0] && ci->admins[0][0]) return ci->admins[0];
  return ci->managerName[0] ? ci->managerName : nullptr;
}

// Returns the cached name, or looks it up and checks it against the password database first. Null
// means no usable administrator, and then no verifier can start.
const char *getVNAdmin() {
  if (adminLooked) return adminName[0] ? adminName : nullptr;
  const char *name = adminSource ? adminSource() : clusterAdmin();
  if (!name) {
    // clusterAdmin() logs its own failures, so only a replaced source needs a message here.
    if (adminSource) vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "getVNAdmin", "vnGetClusterInfo");
    return nullptr;
  }
  // getpwnam may leave errno alone for an unknown user; cleared, it cannot make the log show an
  // older error.
  errno = 0;
  if (!getpwnam(name)) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "getVNAdmin", "getpwnam_", name);
    return nullptr;
  }
  snprintf(adminName, sizeof adminName, "%s", name);
  adminLooked = true;
  return adminName;
}

namespace {

// Starts the verifier as the administrator: 0, or -1 with vnerrno 7 or 74 (or none
// when no administrator can be found).
int startVerifier(const char *path) {
  const char *admin = getVNAdmin();
  if (!admin) return -1;
  hookUser_ id;
  // Looked up before the start but judged in the child: an unknown user makes the child end, and
  // the parent notices when its exchange over the pipes fails.
  bool known = hookUserByName_(admin, &id) == 0;
  vnChild_ child;
  bool started =
      child.start(vnChild_::PIPE_IN | vnChild_::PIPE_OUT, false, [&](vnChild_::Ends ends) {
        if (!known) {
          vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "verifyAuthTokens", "getpwnam", admin);
          return 255;
        }
        // The identity changes before the program is run, so vnauth never executes with the rights
        // of the service.
        if (hookTakeUser_(id) < 0) {
          vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "verifyAuthTokens", "setuid", int(id.uid));
          return 255;
        }
        // Ignored signals stay ignored across exec, so they are put back before it.
        hookDefaultSignals_();
        // The verifier reads requests on its standard input and writes answers to its standard
        // output.
        if (hookMoveFd_(ends.in, 0) < 0) {
          vnSysLog(LOG_ERR, "%s: %s failed, %m.", "verifyAuthTokens", "dup2(in[0])");
          return 255;
        }
        if (hookMoveFd_(ends.out, 1) < 0) {
          vnSysLog(LOG_ERR, "%s: %s failed, %m.", "verifyAuthTokens", "dup2(out[1])");
          return 255;
        }
        // Must follow both moves, since the pipe ends may sit at 3 or above until then. It keeps
        // the service's other files and sockets out of the verifier.
        hookCloseFrom_(3);
        char s[] = "-s";
        char *argv[] = {const_cast<char *>(path), s, nullptr};
        execv(path, argv);
        // Reached only when execv fails, as it does not return otherwise.
        vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "verifyAuthTokens", "execvp", path);
        return 255;
      });
  if (!started) {
    const char *step = child.failure() == vnChild_::PIPE_IN_FAILED    ? "pipe(in)"
                       : child.failure() == vnChild_::PIPE_OUT_FAILED ? "pipe(out)"
                                                                      : "fork";
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "verifyAuthTokens", step, path);
    vnerrno = child.failure() == vnChild_::FORK_FAILED ? VNE_FORK : VNE_SOCKET;
    return -1;
  }
  // Our ends never block past the answer time limit.
  fcntl(child.in(), F_SETFL, fcntl(child.in(), F_GETFL) | O_NONBLOCK);
  fcntl(child.out(), F_SETFL, fcntl(child.out(), F_GETFL) | O_NONBLOCK);
  // The verifier serves every later request of this process, until it is retired.
  verifier.pid = child.pid();
  verifier.request = child.in();
  verifier.answer = child.out();
  verifier.running = true;
  // The pid and both pipes now belong to verifier, and retireVerifier closes them; the local
  // object must let go before it leaves scope.
  child.release();
  return 0;
}

// Returns 0, -1 when putenv fails, or -2 for an entry that is too long. The length is checked
// before buf is touched, so a refused value leaves the earlier entry in place. A 16-character name
// allows 4110 characters of value: 16 + 1 + 4110 = 4127.
int putAuthEnv(const char *name, const char *value, char *buf) {
  const char *key = chEnvPre(name);
  const char *v = value ? value : "";
  if (strlen(key) + 1 + strlen(v) > ENV_ENTRY - 1) return -2;
  snprintf(buf, ENV_ENTRY, "%s=%s", key, v);
  // putenv keeps the pointer instead of copying, so buf becomes part of the environment and must
  // live as long as the process. The setters below therefore each own a static buffer.
  return putenv(buf) == 0 ? 0 : -1;
}

} // namespace

// Zero and negative values both become 0. The previous limit is returned so that a caller can
// restore it.
int setAuthTimeout_(int seconds) {
  int old = authTimeout;
  authTimeout = seconds > 0 ? seconds : 0;
  return old;
}

vnAdminSourceFn vnSetAdminSource_(vnAdminSourceFn fn) {
  vnAdminSourceFn old = adminSource;
  adminSource = fn;
  // The cached name came from the old source, so it is dropped with it.
  adminLooked = false;
  adminName[0] = '\0';
  return old;
}

void vnResetAuth_() {
  // Killed and waited for, so no process of the old setup remains when this returns.
  if (verifier.running) retireVerifier(true);
  adminLooked = false;
  adminName[0] = '\0';
}

int putAuthClientEnvVar(const char *value) {
  static char buf[ENV_ENTRY];
  return putAuthEnv("VN_AUTH_CLIENT", value, buf);
}

int putAuthServerEnvVar(const char *value) {
  static char buf[ENV_ENTRY];
  return putAuthEnv("VN_AUTH_SERVER", value, buf);
}

int putAuthAuxDataEnvVar(const char *value) {
  static char buf[ENV_ENTRY];
  return putAuthEnv("VN_AUTH_AUX_DATA", value, buf);
}

int putAuthAuxStatusEnvVar(const char *value) {
  static char buf[ENV_ENTRY];
  return putAuthEnv("VN_AUTH_AUX_STATUS", value, buf);
}

// Fills in the caller's identity and, for the vnauth method, a token made for host. Returns 0, or
// -1 with vnerrno VNE_BAD_USER or VNE_AUTH.
int getClientAuthTokens(vnAuth *auth, const char *host) {
  auth->uid = int(getuid());
  struct passwd *pw = getpwuid(getuid());
  // A name that does not fit is refused; cut short, it could name a different user.
  if (!pw || strlen(pw->pw_name) >= sizeof auth->vnUserName) {
    vnerrno = VNE_BAD_USER;
    vnSysLog(LOG_DEBUG, "%s: %s() failed, %M.", "getAuth", "getUser");
    return -1;
  }
  snprintf(auth->vnUserName, sizeof auth->vnUserName, "%s", pw->pw_name);
  auth->gid = int(getgid());
  auth->options = 2;

  const char *method = genParams_[VN_AUTH].paramValue;
  if (!method || strcmp(method, "vnauth") != 0) {
    // Only "ident" selects CLIENT_IDENT. An unset or unknown method falls back to CLIENT_SETUID,
    // and no program is run for either.
    auth->kind = method && strcmp(method, "ident") == 0 ? CLIENT_IDENT : CLIENT_SETUID;
    auth->k.filler = 0;
    return 0;
  }
  auth->kind = CLIENT_AUTH;
  auth->k.vnauth.len = 0;

  char path[VN_HOOK_PATH_MAX];
  if (!authPath(path)) {
    vnerrno = VNE_AUTH;
    return -1;
  }
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG, "%s: run: %s", "getAuthTokens", path);
  std::string target = host ? host : "";
  char c[] = "-c";
  char *argv[] = {path, c, target.data(), nullptr};
  struct passwd *self = getpwuid(getuid());
  std::string user = self ? self->pw_name : "";
  lenData ed;
  if (getEData_(&ed, argv, user.c_str(), authTimeout) < 0) {
    if (authLog()) vnSysLog(LOG_ERR, "%s: %s(%s) failed.", "getAuthTokens", "runEClient", path);
    vnerrno = VNE_AUTH;
    return -1;
  }
  // A program that succeeds but prints nothing still counts as a failure.
  if (ed.len == 0) {
    if (authLog()) vnSysLog(LOG_DEBUG, "%s: %s generate no data", "getAuthTokens", path);
    vnerrno = VNE_AUTH;
    return -1;
  }
  if (ed.len > MAX_TOKEN) {
    if (authLog())
      vnSysLog(LOG_DEBUG, "%s: %s got too much data, size: %d", "getAuthTokens", path, ed.len);
    free(ed.data);
    vnerrno = VNE_AUTH;
    return -1;
  }
  memcpy(auth->k.vnauth.data, ed.data, size_t(ed.len));
  // A token of exactly 4096 bytes gets no terminator, so readers must go by len.
  if (ed.len < MAX_TOKEN) auth->k.vnauth.data[ed.len] = '\0';
  auth->k.vnauth.len = ed.len;
  if (authLog()) vnSysLog(LOG_DEBUG, "%s: %s data length %d", "getAuthTokens", path, ed.len);
  free(ed.data);
  return 0;
}

// Checks the request's fields, sends them as one line followed by the raw token, and waits for a
// single byte. Returns 0 only when that byte is '1'; each failure on the way gives -1. The
// verifier is started on first need and then reused.
int verifyAuthTokens(vnAuth *auth, struct sockaddr_in *from) {
  static const char fn[] = "verifyAuthTokens";
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG, "%s ...", fn);
  const char *method = genParams_[VN_AUTH].paramValue;
  if (!method || strcmp(method, "vnauth") != 0) return -1;
  reapRetired();

  int len = auth->k.vnauth.len;
  // The length comes from the client and later decides how many bytes of data are sent, so it is
  // checked first.
  if (len < 0 || len > MAX_TOKEN) {
    vnSysLog(LOG_ERR, "%s: token length %d refused", fn, len);
    return -1;
  }
  // The client chose the user name; it must stay one field of one line.
  if (strnlen(auth->vnUserName, sizeof auth->vnUserName) >= sizeof auth->vnUserName ||
      !fieldSafe(auth->vnUserName)) {
    // A name without a terminating NUL ends here too: strnlen is tested first, so fieldSafe does
    // not run past the array.
    vnSysLog(LOG_ERR, "%s: user name with blanks or control characters refused", fn);
    return -1;
  }
  std::string values[4];
  const char *names[4] = {"VN_AUTH_CLIENT", "VN_AUTH_SERVER", "VN_AUTH_AUX_DATA",
                          "VN_AUTH_AUX_STATUS"};
  for (int i = 0; i < 4; ++i) {
    const char *v = getenv(chEnvPre(names[i]));
    // An unset variable is sent as the word NULL, which keeps its place in the line.
    values[i] = v ? v : "NULL";
    if (v && *v && !fieldSafe(v)) {
      vnSysLog(LOG_ERR, "%s: %s with blanks or control characters refused", fn, names[i]);
      return -1;
    }
  }
  char addr[INET_ADDRSTRLEN] = "0.0.0.0";
  int port = 0;
  if (from) {
    inet_ntop(AF_INET, &from->sin_addr, addr, sizeof addr);
    port = ntohs(from->sin_port);
  }
  std::string line = std::to_string(auth->uid) + " " + std::to_string(auth->gid) + " " +
                     auth->vnUserName + " " + addr + " " + std::to_string(port) + " " +
                     std::to_string(len);
  for (const std::string &v : values) line += " " + v;
  line += "\n";
  std::string shown = line.substr(0, line.size() - 1);

  char path[VN_HOOK_PATH_MAX];
  if (!authPath(path)) return -1;
  if (authLog())
    vnSysLog(LOG_DEBUG, "%s: <%s> path <%s> connected=%d", fn, shown.c_str(), path,
             int(verifier.running));

  if (verifier.running) {
    // A timeout of 0 only looks and does not wait. A closed pipe is reported as well, though only
    // POLLIN is asked for.
    struct pollfd pfd = {verifier.answer, POLLIN, 0};
    int cc = poll(&pfd, 1, 0);
    if (cc < 0) {
      vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "select", shown.c_str());
    } else if (cc > 0) {
      // Output nobody asked for, or the verifier has ended: start a fresh one.
      vnSysLog(LOG_DEBUG, "%s: <%s> got exception", fn, shown.c_str());
      retireVerifier(false);
    }
    vnSysLog(LOG_DEBUG, "%s: <%s> select returned cc=%d", fn, shown.c_str(), cc);
  }
  if (!verifier.running && startVerifier(path) < 0) return -1;

  // One deadline covers the line, the token and the answer, so a slow verifier cannot use up the
  // limit three times.
  long long deadline = childDeadline_(authTimeout);
  if (childWriteAll_(verifier.request, line.data(), line.size(), deadline) < 0) {
    vnSysLog(LOG_ERR, "%s: b_write_fix <%s> failed, cc=%d, i=%d: %m", fn, shown.c_str(), -1,
             int(line.size()));
    retireVerifier(errno == ETIMEDOUT);
    return -1;
  }
  if (authLog())
    vnSysLog(LOG_DEBUG, "%s: b_write_fix <%s> ok, cc=%d, i=%d", fn, shown.c_str(), int(line.size()),
             int(line.size()));
  // After a failure here the verifier is given up: it would still be waiting for token bytes and
  // would take the next request line for them.
  if (len > 0 && childWriteAll_(verifier.request, auth->k.vnauth.data, size_t(len), deadline) < 0) {
    vnSysLog(LOG_ERR, "%s: b_write_fix <%s> failed, vnauth.len=%d, cc=%d", fn, shown.c_str(), len,
             -1);
    retireVerifier(errno == ETIMEDOUT);
    return -1;
  }
  if (authLog() && len > 0) vnSysLog(LOG_DEBUG, "%s: b_write_fix token ok, len=%d", fn, len);

  char answer;
  if (childReadAll_(verifier.answer, &answer, 1, deadline) < 0) {
    // Taken before the log call so that nothing in between can alter errno. A verifier that timed
    // out is killed, and one that ended is only left to be reaped.
    bool hung = errno == ETIMEDOUT;
    vnSysLog(LOG_ERR, "%s: b_read_fix <%s> failed, cc=%d: %m", fn, shown.c_str(), -1);
    retireVerifier(hung);
    return -1;
  }
  // A rejection is a complete exchange, so the pipes are still in step and the verifier is kept.
  if (answer != '1') {
    vnSysLog(LOG_ERR, "%s: vnauth <%s> len=%d failed, rc=%c", fn, shown.c_str(), len, answer);
    return -1;
  }
  return 0;
}
