// The vnexe stand-in test helper: starts the program with pipes on its standard input and
// output, waits for its ready line, and points the test's library at it.
#include "vnexe_helper.h"

#include "lib.rexec.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vorntest {

namespace {

// Every answer of the stand-in comes within this many milliseconds or the test fails.
constexpr int ANSWER_DEADLINE_MS = 10000;

std::string readLine(FILE *fp) {
  pollfd p = {fileno(fp), POLLIN, 0};
  // Lines already buffered by stdio need no wait.
  if (fp->_IO_read_ptr == fp->_IO_read_end && poll(&p, 1, ANSWER_DEADLINE_MS) <= 0)
    throw std::runtime_error("vnexe stand-in: no answer in time");
  char *line = nullptr;
  size_t cap = 0;
  ssize_t n = getline(&line, &cap, fp);
  std::string out = n > 0 ? std::string(line, size_t(n)) : std::string();
  free(line);
  if (n <= 0) throw std::runtime_error("vnexe stand-in: the program has gone");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

hostent *noHostByName(const char *) {
  return nullptr;
}
hostent *noHostByAddr(const void *, socklen_t, int) {
  return nullptr;
}
std::string localName;

int standInHostName(char *buf, size_t len) {
  snprintf(buf, len, "%s", localName.c_str());
  return 0;
}
const vnResolverOps_ isolatedResolver = {noHostByName, noHostByAddr, standInHostName};

// Names the hosts file does not know are never taken to the load information daemon.
hostent *noLsByName(const char *) {
  return nullptr;
}
hostent *noLsByAddr(const in_addr *) {
  return nullptr;
}
int notTheCluster(const char *) {
  return 1;
}
const vnLsResolverOps_ noLsResolver = {noLsByName, noLsByAddr, notTheCluster};

void resetLibrary() {
  for (char **p = vnFindConnections(); *p;) {
    int s = getConnectionNum_(*p);
    if (s >= 0) close(s);
    p = vnFindConnections();
  }
  tidReset_();
  initenvReset_();
  vnResetHostCache_();
  // The remote execution client keeps the server port of the environment it started
  // with, and a launch only starts the client when none is kept: the next stand-in has a
  // port of its own. Its requests are numbered from the start again, as in a new process.
  res_addr_ = {};
  requestSN = 0;
}

} // namespace

VnexeStandIn::VnexeStandIn(const std::vector<std::pair<std::string, std::string>> &hosts) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) < 0) throw std::runtime_error("vnexe stand-in: pipe failed");
  if (pipe2(out, O_CLOEXEC) < 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("vnexe stand-in: pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string program = VORN_VNEXE_PATH;
  std::vector<std::string> args = {program, "--confdir", dir_.path()};
  for (const auto &[name, addr] : hosts) {
    args.push_back("--host");
    args.push_back(name + "=" + addr);
  }
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = fdopen(out[0], "r");
  if (rc != 0 || !fromChild_) {
    if (!fromChild_) close(out[0]);
    pid_ = rc != 0 ? -1 : pid_;
    stop();
    throw std::runtime_error("vnexe stand-in: cannot start " + program);
  }
  try {
    std::string ready = readLine(fromChild_);
    if (ready.rfind("ready port=", 0) != 0) throw std::runtime_error("vnexe stand-in: " + ready);
    port_ = std::stoi(ready.substr(11));
  } catch (...) {
    stop();
    throw;
  }
}

VnexeStandIn::~VnexeStandIn() {
  stop();
}

std::vector<std::string> VnexeStandIn::command(const std::string &line) {
  std::string text = line + "\n";
  if (write(toChild_, text.data(), text.size()) != ssize_t(text.size()))
    throw std::runtime_error("vnexe stand-in: cannot send \"" + line + "\"");
  std::vector<std::string> out;
  for (std::string l; (l = readLine(fromChild_)) != ".";) out.push_back(l);
  if (!out.empty() && out.front().rfind("error:", 0) == 0)
    throw std::runtime_error("vnexe stand-in: " + line + ": " + out.front());
  return out;
}

std::vector<std::string> VnexeStandIn::waitForRequest(const std::string &text) {
  std::vector<std::string> seen;
  for (int i = 0; i < 500; i++) {
    for (auto &l : requests()) seen.push_back(l);
    for (const auto &l : seen)
      if (l.find(text) != std::string::npos) return seen;
    usleep(10000);
  }
  return seen;
}

void VnexeStandIn::stop() {
  if (toChild_ >= 0) {
    close(toChild_);
    toChild_ = -1;
  }
  if (pid_ > 0) {
    int status;
    bool gone = false;
    for (int i = 0; i < 500 && !gone; i++) {
      gone = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!gone) usleep(10000);
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (fromChild_) {
    fclose(fromChild_);
    fromChild_ = nullptr;
  }
}

std::string vnttStandInDir() {
  return VORN_VNTT_DIR;
}

VnexeClient::VnexeClient(const VnexeStandIn &standIn, const std::string &localHost)
    : VnexeClient(standIn.confDir(), localHost) {}

VnexeClient::VnexeClient(const std::string &confDir, const std::string &localHost)
    : envdir_("VN_ENVDIR", confDir), confdir_("VN_CONFDIR", std::nullopt) {
  localName = localHost;
  resetLibrary();
  vnSetResolver_(&isolatedResolver);
  vnSetLsResolver_(&noLsResolver);
}

VnexeClient::~VnexeClient() {
  resetLibrary();
  vnSetResolver_(nullptr);
  vnSetLsResolver_(nullptr);
}

} // namespace vorntest
