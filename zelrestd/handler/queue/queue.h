// The queue endpoints: the queue list and one queue from the own scheduler or from LSF's
// bqueues (host and user lists expanded through LSF's listings), and the queue administration
// of a cluster administrator, which holds the binding for its whole run.
#pragma once

#include "handler/context.h"
#include "handler/seam/seam.h"

#include "error/error.h"
#include "json/bind.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::queue {

class Handler {
public:
  explicit Handler(std::shared_ptr<seam::Binding> binding) : binding_(std::move(binding)) {}
  void GetQueues(handler::Context &c) const;
  void GetQueueInfo(handler::Context &c) const;
  void CreateQueue(handler::Context &c) const;
  void ModifyQueue(handler::Context &c) const;
  void DeleteQueue(handler::Context &c) const;

private:
  void query(handler::Context &c, const std::vector<std::string> &names, const std::string &host,
             const std::string &user, bool single) const;
  void write(handler::Context &c, bool create) const;
  std::shared_ptr<seam::Binding> binding_;
};

std::shared_ptr<Handler> NewQueueHandler(std::shared_ptr<seam::Binding> binding = seam::Real());

// The queues of bqueues -l (all when no name is given), narrowed to a host and a user when
// given, with the host lists and (with expandUsers) the user lists expanded.
Expected<std::vector<vornclient::QueueInfo>> LsfQueueInfo(const std::vector<std::string> &names,
                                                          const std::string &host,
                                                          const std::string &user,
                                                          bool expandUsers);

// What the expansion of a queue's lists knows: the groups' members and every host.
struct Listings {
  std::map<std::string, std::vector<std::string>> hostGroups, userGroups;
  std::vector<std::string> hosts;
  bool expandUsers = false;
};
// The reader of the bqueues output, apart from the runs.
std::vector<vornclient::QueueInfo> parseBqueues(const std::string &output, const Listings &l);
std::string expandHosts(const std::string &line, const Listings &l);
std::string expandUsers(const std::string &line, const Listings &l);

json::Json convertQueueInfo(const vornclient::QueueInfo &q);

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::queue
