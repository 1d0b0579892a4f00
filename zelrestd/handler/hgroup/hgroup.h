// The host group endpoints: reads from the own scheduler or from LSF's bmgroup, writes through
// the binding by a cluster administrator, each write read back under the same hold of the lock.
#pragma once

#include "handler/context.h"
#include "handler/seam/seam.h"

#include "error/error.h"
#include "json/bind.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::hgroup {

class Handler {
public:
  explicit Handler(std::shared_ptr<seam::Binding> binding) : binding_(std::move(binding)) {}
  void GetHostGroups(handler::Context &c) const;
  void GetHostGroupInfo(handler::Context &c) const;
  void CreateHostGroup(handler::Context &c) const;
  void DeleteHostGroup(handler::Context &c) const;
  void HgAddMember(handler::Context &c) const;
  void HgDelMember(handler::Context &c) const;

private:
  enum class Write { Create, Add, Remove };
  void write(handler::Context &c, Write what) const;
  // The caller's administrator test; an error when the test itself fails.
  Expected<bool> isAdmin(const handler::Context &c) const;
  std::shared_ptr<seam::Binding> binding_;
};

std::shared_ptr<Handler> NewHostGroupHandler(std::shared_ptr<seam::Binding> binding = seam::Real());

// The groups bmgroup -w -r lists (those with at least one member), all when no name is given.
// A name beginning with "-" is refused before anything runs.
Expected<std::vector<vornclient::HGInfo>> LsfHGroupInfo(const std::vector<std::string> &names);
// The reader of its output, apart from the run.
Expected<std::vector<vornclient::HGInfo>> parseBmgroup(const std::string &output);

json::Json HostGroupJson(const vornclient::HGInfo &g);

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::hgroup
