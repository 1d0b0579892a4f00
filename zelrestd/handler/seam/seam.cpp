// The real binding behind the seam: each hold is one VnLock, and every operation passes it on.
#include "handler/seam/seam.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vnsched.h>

namespace zel::seam {
namespace {

using namespace vornclient;

// Carries the handlers' work to the vornclient library under one lock. Binding's Locked and Call
// hand a callable to RealBinding's hold, which takes a VnLock, wraps it in a LockedCalls and runs
// the callable on it. The overrides pass that same lock to the library, so several calls in one
// callable share one hold. Reading and replacing configuration files go round this path and take
// no lock here. Handlers get the process's one RealBinding from Real.
class LockedCalls final : public Calls {
public:
  // Keeps a reference, not a copy, so the lock must outlive this object.
  explicit LockedCalls(const VnLock &lock) : lock_(lock) {}
  Result<ClusterInfo> VNClusterInfo() override { return vornclient::VNClusterInfo(lock_); }
  Result<bool> VNIsAdmin(std::string_view user) override {
    return vornclient::VNIsAdmin(lock_, user);
  }
  Result<std::vector<SharedResInfo>> VNSharedRes(bool shared) override {
    return vornclient::VNSharedRes(lock_, shared);
  }
  Result<std::vector<ResConf>> VNResConf() override { return vornclient::VNResConf(lock_); }
  Result<std::vector<HostInfo>> VNHostInfo(const std::vector<std::string> &asked,
                                           bool extend) override {
    // The library's answer holds the list in its hosts member while the seam promises the bare
    // list, so the error is passed on by hand and the list moved out.
    auto got = vornclient::VNHostInfo(lock_, asked, extend);
    if (!got) return std::unexpected(got.error());
    return std::move(got->hosts);
  }
  Result<std::vector<LimitInfo>> VNLimitInfo() override { return vornclient::VNLimitInfo(lock_); }
  Result<std::vector<QueueInfo>> VNQueueInfo(const QueueQuery &q) override {
    // Long, ExpandHosts and ExpandUsers are neighbouring booleans: swapping two would still
    // compile and change the query.
    return vornclient::VNQueueInfo(lock_, q.Names, q.Host, q.User, q.Long, q.ExpandHosts,
                                   q.ExpandUsers);
  }
  Status VNQueueAdd(const QueueConf &q) override { return vornclient::VNQueueAdd(lock_, q); }
  Status VNQueueUpdate(const QueueConf &q) override { return vornclient::VNQueueUpdate(lock_, q); }
  Status VNQueueDel(const std::string &q) override { return vornclient::VNQueueDel(lock_, q); }
  Status VNHGCreate(const HGInfo *spec) override { return vornclient::VNHGCreate(lock_, spec); }
  Status VNHGDelete(const std::string &g) override { return vornclient::VNHGDelete(lock_, g); }
  Status VNHGAddMembers(const std::string &g, const std::vector<std::string> &m) override {
    return vornclient::VNHGAddMembers(lock_, g, m);
  }
  Status VNHGDelMembers(const std::string &g, const std::vector<std::string> &m) override {
    return vornclient::VNHGDelMembers(lock_, g, m);
  }
  Result<std::vector<HGInfo>> VNHGInfo(const std::vector<std::string> &g) override {
    return vornclient::VNHGInfo(lock_, g);
  }
  Status VNUGCreate(const UGSpec *spec) override { return vornclient::VNUGCreate(lock_, spec); }
  Status VNUGDelete(const std::string &g) override { return vornclient::VNUGDelete(lock_, g); }
  Status VNUGAdmin(const std::string &g, const std::string &admin) override {
    return vornclient::VNUGAdmin(lock_, g, admin);
  }
  Status VNUGAddMembers(const std::string &g, const std::vector<std::string> &m) override {
    return vornclient::VNUGAddMembers(lock_, g, m);
  }
  Status VNUGDelMembers(const std::string &g, const std::vector<std::string> &m) override {
    return vornclient::VNUGDelMembers(lock_, g, m);
  }
  Status VNUGGroupLimit(const std::string &g, int64_t limit, int64_t maxJobs,
                        int64_t maxGpus) override {
    return vornclient::VNUGGroupLimit(lock_, g, limit, maxJobs, maxGpus);
  }
  Status VNUGUserLimit(const std::string &g, int64_t limit) override {
    return vornclient::VNUGUserLimit(lock_, g, limit);
  }
  Result<std::vector<UGInfo>> VNUGInfo(const std::vector<std::string> &g) override {
    return vornclient::VNUGInfo(lock_, g);
  }
  Result<std::vector<JobInfo>> VNJobInfo(const JobInfoReq &req) override {
    return vornclient::VNJobInfo(lock_, req);
  }
  Status VNSignalJob(const JobKillReq &req, int sigValue) override {
    return vornclient::VNSignalJob(lock_, req, sigValue);
  }
  Result<VnParams> GetVnParamConf() override { return vornclient::GetVnParamConf(lock_); }
  // Takes no lock argument, but still runs under the lock, as a LockedCalls exists only inside a
  // hold.
  int64_t EstreamJobTime() override { return static_cast<int64_t>(::estreamJobTime()); }

private:
  const VnLock &lock_;
};

class RealBinding final : public Binding {
public:
  Status SetVnYamlConf(const std::string &document, const std::string &fileName) override {
    return vornclient::SetVnYamlConf(document, fileName);
  }

protected:
  void hold(const std::function<void(Calls &)> &work) override {
    // Declared before calls, so it is destroyed after it, also when work throws. Work must not
    // call Locked or Call on the binding again: that would construct a second VnLock while this
    // one is held.
    VnLock lock;
    LockedCalls calls(lock);
    work(calls);
  }
};

} // namespace

Result<std::string> Binding::ReadVnYamlConf(const std::string &fileName) {
  const char *env = std::getenv("VN_ENVDIR");
  // An empty value counts as unset; otherwise the path built below would start at the root, as in
  // "/vn.yaml".
  if (!env || !*env) return fail("Environment variable VN_ENVDIR is missing");
  // Only the configuration files themselves, never a path.
  if (fileName != "params.yaml" && fileName != "power.yaml" && fileName != "scale.yaml" &&
      fileName != "vn.yaml")
    return fail("Wrong configuration file name");
  const std::string path = std::string(env) + "/" + fileName;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Must follow the failed open directly, since another library call could overwrite errno. A
    // missing file is a success with empty text, while a refused permission, for example, is an
    // error.
    if (errno == ENOENT) return std::string();
    return fail("cannot read " + path + ": " + std::strerror(errno));
  }
  std::ostringstream text;
  // Copies the whole file unparsed; an existing empty file gives the same empty text as a missing
  // one.
  text << in.rdbuf();
  if (in.bad()) return fail("cannot read " + path);
  return text.str();
}

std::shared_ptr<Binding> Real() {
  // Built on the first call, once even when threads race, and then shared by all callers.
  static const std::shared_ptr<Binding> real = std::make_shared<RealBinding>();
  return real;
}

} // namespace zel::seam
