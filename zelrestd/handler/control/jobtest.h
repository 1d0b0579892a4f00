// What the tests of submission, job control and visualization share: the three families on a
// loopback router with a lookup the test answers, a caller who is a test user made for the test
// when the tests run as root (else the user running them), and the stand-ins installed into a
// directory of the test where they record each run: the arguments, the ids and the environment.
#pragma once

#include "handler/control/control.h"
#include "handler/seam/familytest.h"
#include "handler/submit/submit.h"
#include "handler/vis/vis.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <sstream>

namespace jobtest {

using namespace familytest;
using control::LookedUpJob;
using control::LookupFailure;

inline constexpr const char *kProductPrograms[] = {"vview", "vncjob", "dcvjob",  "rdpdesk",
                                                   "vsub",  "vread",  "vnclink", "rdplink"};
inline constexpr const char *kLsfJobPrograms[] = {"bsub",    "bkill", "bstop",
                                                  "bresume", "bpeek", "bjobs"};

struct JobFixture : FamilyFixture {
  std::optional<vorntest::ScopedUser> user;
  std::string caller;
  uid_t callerUid = 0;
  gid_t callerGid = 0;
  std::string bin; // the stand-ins of the mode in use
  std::optional<vorntest::ScopedEnv> binEnv, pathEnv, serverEnv;

  // What the lookup answers, and the job_id values it was asked for.
  std::expected<LookedUpJob, LookupFailure> answer = LookedUpJob{12, 0, "", ""};
  std::mutex mu;
  std::vector<std::string> asked;

  void SetUp() override {
    FamilyFixture::SetUp();
    ::chmod(top.path().c_str(), 0755);
    if (::geteuid() == 0) {
      user.emplace("/home/zeljobs");
      ASSERT_TRUE(user->ok());
      caller = user->name();
      callerUid = user->uid();
      callerGid = user->gid();
    } else {
      const passwd *pw = ::getpwuid(::geteuid());
      ASSERT_NE(pw, nullptr);
      caller = pw->pw_name;
      callerUid = pw->pw_uid;
      callerGid = pw->pw_gid;
    }
    answer = LookedUpJob{12, 0, caller, ""};
  }

  // A directory the caller's programs may write their records into.
  std::string openDir(const std::string &dir) {
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0777);
    return dir;
  }
  static void accept(const std::string &dir) {
    std::filesystem::create_directories(dir);
    std::string path = dir + "/sched_auth";
    std::ofstream(path) << "#!/bin/sh\n# Accepts every login of the test.\nexit 0\n";
    ::chmod(path.c_str(), 0755);
  }

  // Own mode: the client zel and the product's programs in <ownTop>/bin.
  void ownBin() {
    ownMode();
    ::chmod(ownTop.c_str(), 0755);
    bin = openDir(ownTop + "/bin");
    vorntest::installStub(bin, "zel/zel", "zel");
    for (const char *p : kProductPrograms) vorntest::installStub(bin, "zel/" + std::string(p), p);
    accept(ownTop + "/sbin");
  }
  // LSF mode: LSF's job commands and the product's programs in one directory, on PATH and as
  // LSF_BINDIR.
  void lsfBin() {
    lsfMode();
    bin = openDir(top.path() + "/lsfbin");
    for (const char *p : kLsfJobPrograms) vorntest::installStub(bin, "lsf/lsfjob", p);
    for (const char *p : kProductPrograms) vorntest::installStub(bin, "zel/" + std::string(p), p);
    binEnv.emplace("LSF_BINDIR", bin);
    const char *old = std::getenv("PATH");
    pathEnv.emplace("PATH", bin + ":" + (old ? old : "/usr/bin:/bin"));
    serverEnv.emplace("LSF_SERVERDIR", top.path() + "/lsfserver");
    accept(top.path() + "/lsfserver");
  }

  // Serves login and the three families over the binding (the fake when none is given) and the
  // lookup (the test's answer when none is given), and logs the caller in.
  void serve(std::shared_ptr<seam::Binding> over = nullptr, control::JobLookup lookup = nullptr) {
    binding = over ? over : fake;
    if (!lookup)
      lookup = [this](const handler::Context &c) -> std::expected<LookedUpJob, LookupFailure> {
        std::lock_guard lock(mu);
        asked.push_back(c.Param("job_id"));
        return answer;
      };
    auto authHandler = auth::NewAuthHandler(jwt::JWT(routestest::kKey), store, cfg);
    authHandler->now = [this] { return now.load(); };
    authHandler->pam = [](const std::string &, const std::string &, const std::string &) {
      return 0;
    };
    router::RouterOptions options;
    options.logger = logger;
    options.now = [this] { return now.load(); };
    options.report = [this](const std::string &text) { reports->Write(text + "\n"); };
    router::Families families{auth::Routes(authHandler), submit::Routes(submit::NewSubmitHandler()),
                              control::Routes(control::NewControlHandler(binding, lookup)),
                              vis::Routes(vis::NewVisHandler(lookup))};
    auto setup = router::NewRouter(cfg, jwt::JWT(routestest::kKey), store, families, options);
    server = std::make_unique<http::DeadlineServer>();
    setup(*server);
    port = server->BindAny("127.0.0.1");
    ASSERT_GT(port, 0);
    task = std::thread([this] { server->listen_after_bind(); });
    for (int i = 0; i < 1000 && !server->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    token = login(caller, "any");
    ASSERT_FALSE(token.empty());
  }

  // What a stand-in prints (with its exit status and standard error) on its next runs.
  void says(const std::string &program, const std::string &out, int status = 0,
            const std::string &err = "") {
    std::ofstream(bin + "/" + program + ".out") << out;
    if (status) std::ofstream(bin + "/" + program + ".status") << status;
    if (!err.empty()) std::ofstream(bin + "/" + program + ".err") << err;
  }
  // The arguments of the stand-in's last run; empty when it did not run.
  std::vector<std::string> argv(const std::string &program) const {
    std::vector<std::string> words;
    std::string text;
    std::error_code ec;
    if (!std::filesystem::exists(bin + "/" + program + ".argv", ec)) return {"<not run>"};
    text = vorntest::readFile(bin + "/" + program + ".argv");
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\0', at);
      words.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return words;
  }
  // "uid gid" and the groups of its last run, each group once and in order.
  std::string ids(const std::string &program) const {
    std::istringstream in(vorntest::readFile(bin + "/" + program + ".id"));
    std::string uid, gid, g;
    in >> uid >> gid;
    std::vector<long> groups;
    while (in >> g) groups.push_back(std::stol(g));
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    std::string out = uid + " " + gid;
    for (long x : groups) out += " " + std::to_string(x);
    return out;
  }
  // The value of a variable in the environment of its last run, "<unset>" when absent.
  std::string envOf(const std::string &program, const std::string &name) const {
    std::istringstream in(vorntest::readFile(bin + "/" + program + ".env"));
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
    return "<unset>";
  }
  // The caller's ids as the stand-ins record them.
  std::string callerIds() const {
    std::string out = std::to_string(callerUid) + " " + std::to_string(callerGid);
    std::vector<long> groups;
    if (user) {
      groups = {static_cast<long>(user->gid()), static_cast<long>(user->extraGid())};
    } else {
      // Without an identity change the child keeps this process's groups.
      std::vector<gid_t> g(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
      int n = ::getgroups(static_cast<int>(g.size()), g.data());
      for (int i = 0; i < n; ++i) groups.push_back(g[i]);
      groups.push_back(static_cast<long>(::getegid()));
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    for (long x : groups) out += " " + std::to_string(x);
    return out;
  }
};

} // namespace jobtest
