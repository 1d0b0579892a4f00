// The user group endpoints: reads from the own scheduler or from LSF's bugroup and busers,
// writes through the binding by a cluster administrator, each read back under the same hold.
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

namespace zel::ugroup {

class Handler {
public:
  explicit Handler(std::shared_ptr<seam::Binding> binding) : binding_(std::move(binding)) {}
  void GetUserGroups(handler::Context &c) const;
  void GetUserGroupInfo(handler::Context &c) const;
  void CreateUserGroup(handler::Context &c) const;
  void DeleteUserGroup(handler::Context &c) const;
  void AddMember(handler::Context &c) const;
  void DelMember(handler::Context &c) const;
  void UpdateGroupLimit(handler::Context &c) const;
  void UpdateUserLimit(handler::Context &c) const;
  void UpdateAdmin(handler::Context &c) const;

private:
  using Change = std::function<vornclient::Status(seam::Calls &)>;
  // The common steps of a write: the administrator test, then the change and the read-back of
  // group under one hold of the lock.
  void write(handler::Context &c, const std::string &group, const Change &change) const;
  Expected<bool> isAdmin(const handler::Context &c) const;
  std::shared_ptr<seam::Binding> binding_;
};

std::shared_ptr<Handler> NewUserGroupHandler(std::shared_ptr<seam::Binding> binding = seam::Real());

// The groups bugroup -l -w -r lists, all when no name is given, with the counters and maxima of
// busers all. A name beginning with "-" is refused before anything runs.
Expected<std::vector<vornclient::UGInfo>> LsfUGroupInfo(const std::vector<std::string> &names);
// The readers of the two outputs, apart from the runs.
std::vector<vornclient::UGInfo> parseBugroup(const std::string &output);
struct BusersTables {
  std::map<std::string, vornclient::UGStats> counters;
  std::map<std::string, int64_t> maxima;
};
BusersTables parseBusersOutput(const std::string &output);
// The decimal integer at the start of text, with an optional sign; 0 when there is none.
int64_t atoi(const std::string &text);

// The reply entries of the binding's records: groups without a name are left out.
json::Json convertVNUGInfo2UserGroupInfoResponse(const std::vector<vornclient::UGInfo> &records);

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::ugroup
