// The one way from the handlers to the client binding: the binding's operations inside one hold
// of its lock. Handlers never take the lock and never call the binding or the library directly;
// the real binding stands behind this seam in the daemon, a fake of it in the handlers' tests.
#pragma once

#include "cluster.h"
#include "groups.h"
#include "host.h"
#include "job.h"
#include "limit.h"
#include "queue.h"
#include "res.h"
#include "vnconf.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::seam {

using vornclient::Result;
using vornclient::Status;

// What a queue query asks for.
struct QueueQuery {
  std::vector<std::string> Names;
  std::string Host, User;
  bool Long = false, ExpandHosts = false, ExpandUsers = false;
};

// The binding's operations, valid only inside the hold that hands them out.
class Calls {
public:
  virtual Result<vornclient::ClusterInfo> VNClusterInfo() = 0;
  virtual Result<bool> VNIsAdmin(std::string_view user) = 0;
  virtual Result<std::vector<vornclient::SharedResInfo>> VNSharedRes(bool shared) = 0;
  virtual Result<std::vector<vornclient::ResConf>> VNResConf() = 0;
  virtual Result<std::vector<vornclient::HostInfo>> VNHostInfo(const std::vector<std::string> &,
                                                               bool extend) = 0;
  virtual Result<std::vector<vornclient::LimitInfo>> VNLimitInfo() = 0;
  virtual Result<std::vector<vornclient::QueueInfo>> VNQueueInfo(const QueueQuery &) = 0;
  virtual Status VNQueueAdd(const vornclient::QueueConf &) = 0;
  virtual Status VNQueueUpdate(const vornclient::QueueConf &) = 0;
  virtual Status VNQueueDel(const std::string &queue) = 0;
  virtual Status VNHGCreate(const vornclient::HGInfo *spec) = 0;
  virtual Status VNHGDelete(const std::string &group) = 0;
  virtual Status VNHGAddMembers(const std::string &group,
                                const std::vector<std::string> &members) = 0;
  virtual Status VNHGDelMembers(const std::string &group,
                                const std::vector<std::string> &members) = 0;
  virtual Result<std::vector<vornclient::HGInfo>> VNHGInfo(const std::vector<std::string> &) = 0;
  virtual Status VNUGCreate(const vornclient::UGSpec *spec) = 0;
  virtual Status VNUGDelete(const std::string &group) = 0;
  virtual Status VNUGAdmin(const std::string &group, const std::string &admin) = 0;
  virtual Status VNUGAddMembers(const std::string &group,
                                const std::vector<std::string> &members) = 0;
  virtual Status VNUGDelMembers(const std::string &group,
                                const std::vector<std::string> &members) = 0;
  virtual Status VNUGGroupLimit(const std::string &group, int64_t limit, int64_t maxJobs,
                                int64_t maxGpus) = 0;
  virtual Status VNUGUserLimit(const std::string &group, int64_t limit) = 0;
  virtual Result<std::vector<vornclient::UGInfo>> VNUGInfo(const std::vector<std::string> &) = 0;
  virtual Result<std::vector<vornclient::JobInfo>> VNJobInfo(const vornclient::JobInfoReq &) = 0;
  virtual Status VNSignalJob(const vornclient::JobKillReq &, int sigValue) = 0;
  virtual Result<vornclient::VnParams> GetVnParamConf() = 0;
  // The modification time of the scheduler's jobs snapshot file; 0 or less when there is none.
  virtual int64_t EstreamJobTime() = 0;

protected:
  ~Calls() = default;
};

class Binding {
public:
  virtual ~Binding() = default;

  // Runs work with the binding's operations while holding the lock, taken once before and
  // released once after, on every way out. Everything work calls is one piece of work: a write
  // and its read-back belong in one call of Locked.
  template <class F> auto Locked(F &&work) -> decltype(work(std::declval<Calls &>())) {
    using R = decltype(work(std::declval<Calls &>()));
    if constexpr (std::is_void_v<R>) {
      hold([&](Calls &c) { work(c); });
    } else {
      std::optional<R> out;
      hold([&](Calls &c) { out.emplace(work(c)); });
      return std::move(*out);
    }
  }
  // One operation in a hold of its own.
  template <class M, class... A> auto Call(M op, A &&...args) {
    return Locked([&](Calls &c) { return (c.*op)(std::forward<A>(args)...); });
  }

  // Replaces a configuration file and has the scheduler take it up. It runs a program, so it
  // is called without the lock.
  virtual Status SetVnYamlConf(const std::string &document, const std::string &fileName) = 0;
  // The present content of such a configuration file in VN_ENVDIR, empty when there is none,
  // so that a change can keep the keys it does not touch.
  virtual Result<std::string> ReadVnYamlConf(const std::string &fileName);

protected:
  virtual void hold(const std::function<void(Calls &)> &work) = 0;
};

// The client binding itself, behind its process-wide lock.
std::shared_ptr<Binding> Real();

} // namespace zel::seam
