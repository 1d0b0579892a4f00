// The minicluster test helper: starts the program with pipes on its standard input and
// output, waits for its ready line, and points the test's library at it.
#include "minicluster.h"

#include "lib.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Runs the minicluster program as a child process and talks to it in lines of text over two pipes.
// The constructor spawns it and blocks until it reports its port; after that command() sends a
// line and gathers the answer, and the request helpers filter or poll the log on top of that.
// ClusterClient then turns this process's library towards the cluster through the environment, the
// caches and a resolver. That resolver answers from file-level variables, so one client at a time
// can be in force.
extern char **environ;

namespace vorntest {

namespace {

// How long the program may take for its ready line or for the answer to a command: far
// beyond what a loaded machine needs, but a hung program fails the test instead of
// stopping it.
constexpr auto ANSWER_DEADLINE = std::chrono::seconds(30);

std::string localName;

// The test's stand-in for the system resolver: it knows the hosts of the cluster's hosts
// file, 127.0.0.1 included (which the library's own reading of that file leaves to the
// system), and nothing else.
std::map<std::string, in_addr_t> knownHosts;

// The hostent points into the object's own members, so a filled Answer must stay where it is while
// its result is in use. The look-ups keep theirs static, and the next hit of the same function
// overwrites the earlier result.
struct Answer {
  hostent he{};
  char name[256]{};
  char *aliases[1] = {nullptr};
  in_addr_t addr = 0;
  char *addrs[2] = {nullptr, nullptr};
  hostent *fill(const std::string &n, in_addr_t a) {
    snprintf(name, sizeof name, "%s", n.c_str());
    addr = a;
    addrs[0] = reinterpret_cast<char *>(&addr);
    he = {name, aliases, AF_INET, 4, addrs};
    return &he;
  }
};

int fixedHostName(char *buf, size_t len) {
  snprintf(buf, len, "%s", localName.c_str());
  return 0;
}

hostent *knownByName(const char *name) {
  static Answer a;
  // The name is cut at its first dot, so "hosta.example.com" is looked up as "hosta"; a name
  // without a dot is kept whole.
  std::string key = std::string(name).substr(0, std::string(name).find('.'));
  auto it = knownHosts.find(key);
  return it == knownHosts.end() ? nullptr : a.fill(it->first, it->second);
}

hostent *knownByAddr(const void *addr, socklen_t len, int type) {
  static Answer a;
  if (len != 4 || type != AF_INET) return nullptr;
  in_addr_t want;
  memcpy(&want, addr, 4);
  // The map is ordered by name, so of two names with one address the alphabetically first is
  // given.
  for (const auto &[name, a4] : knownHosts)
    if (a4 == want) return a.fill(name, a4);
  return nullptr;
}

const vnResolverOps_ isolatedResolver = {knownByName, knownByAddr, fixedHostName};

void loadKnownHosts(const std::string &dir) {
  knownHosts.clear();
  FILE *fp = fopen((dir + "/hosts").c_str(), "r");
  if (!fp) return;
  char addr[64], name[256];
  // Words are taken in pairs, address then name, and the widths leave room for the terminating
  // null. A pair whose address is not IPv4 is skipped, and a repeated name keeps its last address.
  while (fscanf(fp, "%63s %255s", addr, name) == 2) {
    in_addr a{};
    if (inet_pton(AF_INET, addr, &a) == 1) knownHosts[name] = a.s_addr;
  }
  fclose(fp);
}

// Forgets what the library learned from an earlier cluster.
void resetLibrary() {
  vnLsReset_();
  vnTaskListReset_();
  initenvReset_();
  vnResetHostCache_();
}

} // namespace

MiniCluster::MiniCluster(const std::string &fixtureYaml) {
  std::string fixture = dir_.write("fixture.yaml", fixtureYaml);
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the parent's ends. If it held the write end of
  // its own input, closing toChild_ would never give it end of input.
  if (pipe2(in, O_CLOEXEC) < 0) throw std::runtime_error("minicluster: pipe failed");
  if (pipe2(out, O_CLOEXEC) < 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("minicluster: pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string program = VORN_MINICLUSTER_PATH;
  std::vector<char *> argv = {program.data(),
                              const_cast<char *>("--fixture"),
                              fixture.data(),
                              const_cast<char *>("--confdir"),
                              const_cast<char *>(dir_.path().c_str()),
                              nullptr};
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, so that a read reports end of file once the program exits.
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  if (rc != 0) {
    // A failed spawn leaves pid_ unspecified, and stop() must not wait for or kill such a process.
    pid_ = -1;
    stop();
    throw std::runtime_error("minicluster: cannot start " + program);
  }
  try {
    std::string ready = readLine();
    if (ready.rfind("ready port=", 0) != 0) throw std::runtime_error("minicluster: " + ready);
    port_ = std::stoi(ready.substr(11));
  } catch (...) {
    // The destructor does not run when a constructor throws, so the child and the pipes are
    // released here.
    stop();
    throw;
  }
}

MiniCluster::~MiniCluster() {
  stop();
}

// One read may bring several lines; what follows the first newline stays in pending_ for the next
// call. With "a\n.\n" read at once, the second call returns "." without polling. The deadline
// covers the whole line, not each read.
std::string MiniCluster::readLine() {
  const auto deadline = std::chrono::steady_clock::now() + ANSWER_DEADLINE;
  for (size_t nl; (nl = pending_.find('\n')) == std::string::npos;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) throw std::runtime_error("minicluster: no answer before the deadline");
    pollfd p{fromChild_, POLLIN, 0};
    int ready = poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::runtime_error("minicluster: poll failed");
    if (ready == 0) continue;
    char buf[4096];
    ssize_t n = read(fromChild_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("minicluster: the program has gone");
    pending_.append(buf, size_t(n));
  }
  size_t nl = pending_.find('\n');
  std::string line = pending_.substr(0, nl);
  pending_.erase(0, nl + 1);
  return line;
}

std::vector<std::string> MiniCluster::command(const std::string &line) {
  std::string text = line + "\n";
  if (write(toChild_, text.data(), text.size()) != ssize_t(text.size()))
    throw std::runtime_error("minicluster: cannot send \"" + line + "\"");
  std::vector<std::string> out;
  // The answer is read up to its closing "." before an error is raised, so the next command does
  // not meet leftover lines.
  for (std::string l; (l = readLine()) != ".";) out.push_back(l);
  if (!out.empty() && out.front().rfind("error:", 0) == 0)
    throw std::runtime_error("minicluster: " + line + ": " + out.front());
  return out;
}

std::vector<std::string> MiniCluster::requestsWith(const std::string &text) {
  std::vector<std::string> out;
  for (auto &l : requests())
    if (l.find(text) != std::string::npos) out.push_back(l);
  return out;
}

// Tries 200 times with 10 ms pauses, so about two seconds plus the time of the commands. It
// returns every line gathered, matching or not, and does the same when time runs out, so the
// caller has to look for the text itself.
std::vector<std::string> MiniCluster::waitForRequest(const std::string &text) {
  std::vector<std::string> seen;
  for (int i = 0; i < 200; i++) {
    for (auto &l : requests()) seen.push_back(l);
    for (const auto &l : seen)
      if (l.find(text) != std::string::npos) return seen;
    usleep(10000);
  }
  return seen;
}

// May be called repeatedly, as each handle is set to -1 once released. The program gets about 5
// seconds (500 waits of 10 ms) to exit before it is killed, and its output pipe stays open until
// it has been reaped.
void MiniCluster::stop() {
  if (toChild_ >= 0) {
    close(toChild_); // end of input stops it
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
  if (fromChild_ >= 0) {
    close(fromChild_);
    fromChild_ = -1;
  }
}

ClusterClient::ClusterClient(const MiniCluster &cluster, const std::string &localHost)
    : envdir_("VN_ENVDIR", cluster.confDir()), confdir_("VN_CONFDIR", std::nullopt) {
  localName = localHost;
  loadKnownHosts(cluster.confDir());
  // The reset comes after the environment is set, so that what the library reads next comes from
  // this cluster.
  resetLibrary();
  vnSetResolver_(&isolatedResolver);
}

ClusterClient::~ClusterClient() {
  resetLibrary();
  vnSetResolver_(nullptr);
}

ChildRun runOn(const MiniCluster &cluster, CommandMain main, std::vector<std::string> words,
               const std::string &localHost) {
  // The client outlives the call to runCommand. Its destructor then removes the resolver, so no
  // other client should be in use across this call.
  ClusterClient client(cluster, localHost);
  return runCommand(main, std::move(words));
}

} // namespace vorntest
