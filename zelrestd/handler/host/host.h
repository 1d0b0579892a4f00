// GET /hosts and /host/:host_name: the hosts with their state, job counts, memory, loads and CPU
// layout, from the own scheduler or from four runs of LSF's host commands and its host groups.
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

namespace zel::host {

class Handler {
public:
  explicit Handler(std::shared_ptr<seam::Binding> binding) : binding_(std::move(binding)) {}
  void GetHosts(handler::Context &c) const;
  void GetHostInfo(handler::Context &c) const;

private:
  std::shared_ptr<seam::Binding> binding_;
};

std::shared_ptr<Handler> NewHostHandler(std::shared_ptr<seam::Binding> binding = seam::Real());

// The records one LSF listing builds, by host name, in the order the hosts first appear.
class HostMap {
public:
  vornclient::HostInfo &Add(const std::string &name);
  vornclient::HostInfo *Find(const std::string &name);
  std::vector<vornclient::HostInfo> Take() { return std::move(hosts_); }

private:
  std::vector<vornclient::HostInfo> hosts_;
  std::map<std::string, size_t> index_;
};

// The hosts asked for (all when none), from bhosts -l, lshosts -l, lsload -l, lshosts -T and
// the host groups. A name beginning with "-" is refused before anything runs.
Expected<std::vector<vornclient::HostInfo>> LsfHostInfo(const std::vector<std::string> &names,
                                                        bool extend = false);
// The readers of the four outputs; rows too short for the columns read are skipped.
void parseBhosts(const std::string &output, HostMap &hosts);
void parseLshosts(const std::string &output, HostMap &hosts);
void parseLsload(const std::string &output, HostMap &hosts);
void parseLshostsT(const std::string &output, HostMap &hosts);

// One reply record per host, in the same order.
json::Json convertHostInfo2Resp(const std::vector<vornclient::HostInfo> &hosts);

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::host
