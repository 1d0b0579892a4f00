// The own mode's job search: the scheduler's job listing command run with its JSON output, the
// list filters and the search expression, which the command itself interprets.
#pragma once

#include "handler/seam/seam.h"

#include "error/error.h"
#include "json/bind.h"

#include <string>
#include <vector>

namespace zel::job {

Expected<std::vector<vornclient::JobInfo>>
ZelSearchJob(seam::Binding &binding, const vornclient::JobInfoReq &req, const std::string &search);

// The arguments of the command after its name.
std::vector<std::string> zelSearchArgs(const vornclient::JobInfoReq &req, const std::string &search,
                                       bool snapshot);
// The command's JSON array of jobs read into the binding's records.
Expected<std::vector<vornclient::JobInfo>> parseZelJobs(const std::string &output);
// One job of that array.
vornclient::JobInfo convertZelJobToVornJob(const nlohmann::json &zelJob);

} // namespace zel::job
