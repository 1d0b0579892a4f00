// GET /cluster and /cluster/res: the cluster summary with the scheduler's version, and the
// shared resources with their instances, from the own scheduler or from LSF's commands.
#pragma once

#include "handler/context.h"
#include "handler/seam/seam.h"

#include "error/error.h"
#include "json/bind.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel::cluster {

class Handler {
public:
  explicit Handler(std::shared_ptr<seam::Binding> binding) : binding_(std::move(binding)) {}
  void GetClusterInfo(handler::Context &c) const;
  void GetClusterRes(handler::Context &c) const;

private:
  std::shared_ptr<seam::Binding> binding_;
};

std::shared_ptr<Handler> NewClusterHandler(std::shared_ptr<seam::Binding> binding = seam::Real());

// The first data row of lsclusters; none when it has no row of more than five fields.
Expected<std::optional<vornclient::ClusterInfo>> LsfClusterInfo();
// The instances bhosts -s lists; none when it reports that no resource is defined.
Expected<std::vector<vornclient::SharedResInfo>> LsfSharedRes();
// The version and release date from the first line of lsid, empty when it has another shape.
Expected<std::pair<std::string, std::string>> LsfLsid();
Expected<std::pair<std::string, std::string>> VnLsid();

// The readers of the commands' output, apart from the runs.
std::optional<vornclient::ClusterInfo> parseLsclusters(const std::string &output);
std::vector<vornclient::SharedResInfo> parseSharedRes(const std::string &output);
// lsf: the LSF banner, whose version follows the product phrase; else this system's.
std::pair<std::string, std::string> parseLsid(const std::string &output, bool lsf);

// The JSON of the replies.
json::Json ClusterInfoJson(const vornclient::ClusterInfo &info, const std::string &clusterType,
                           const std::string &version, const std::string &releaseDate);
json::Json ClusterResJson(const std::vector<vornclient::SharedResInfo> &res);

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::cluster
