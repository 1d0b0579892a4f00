// The own-mode single-job lookup over the binding: the job query and the administrator test in
// two holds of the lock, the decision on the first job of the result.
#include "handler/control/lookup.h"

#include "handler/seam/backend.h"

#include <charconv>

namespace zel::control {
namespace {

constexpr const char *kJobIdRequired = "job_id is required";
constexpr const char *kJobNotFound = "Job not found";

bool int32Of(const std::string &text, int32_t &out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A job number, or a job number and an array index joined by ".".
bool parseJobId(const std::string &text, vornclient::JobID &id) {
  auto pieces = backend::Split(text, ".");
  if (pieces.size() > 2 || !int32Of(pieces[0], id.JobID) || id.JobID < 0) return false;
  id.JobIndex = 0;
  if (pieces.size() == 1) return true;
  return int32Of(pieces[1], id.JobIndex) && id.JobIndex > 0 && id.JobID != 0;
}

} // namespace

JobLookup OwnJobLookup(std::shared_ptr<seam::Binding> binding) {
  return [binding](const handler::Context &c) -> std::expected<LookedUpJob, LookupFailure> {
    std::string raw = c.Param("job_id");
    if (raw.empty()) return std::unexpected(LookupFailure{400, kJobIdRequired});
    vornclient::JobInfoReq req;
    for (const auto &piece : backend::Split(raw, "%20")) {
      vornclient::JobID id;
      if (!parseJobId(piece, id)) return std::unexpected(LookupFailure{400, kJobIdRequired});
      req.JobIDs.push_back(id);
    }
    // Own mode always asks for the jobs' messages; the value is checked all the same.
    if (std::string v = c.Req.get_param_value("msg"); !v.empty() && !backend::ParseBool(v))
      return std::unexpected(
          LookupFailure{400, "strconv.ParseBool: parsing \"" + v + "\": invalid syntax"});
    if (!backend::OwnMode())
      return std::unexpected(
          LookupFailure{500, "the job lookup of LSF mode is not available in this build"});
    req.Long = 1;
    req.Msg = true;
    auto jobs = binding->Call(&seam::Calls::VNJobInfo, req);
    if (!jobs) return std::unexpected(LookupFailure{500, jobs.error().text});
    bool admin = c.User == "root";
    if (!admin) {
      auto isAdmin = binding->Call(&seam::Calls::VNIsAdmin, std::string_view(c.User));
      if (!isAdmin) return std::unexpected(LookupFailure{500, isAdmin.error().text});
      admin = *isAdmin;
    }
    if (jobs->empty() || (!admin && jobs->front().User != c.User))
      return std::unexpected(LookupFailure{404, kJobNotFound});
    const auto &j = jobs->front();
    LookedUpJob found{j.JobID.JobID, j.JobID.JobIndex, j.User, ""};
    if (j.JobSpec) found.JobDescription = j.JobSpec->JobDescription;
    return found;
  };
}

} // namespace zel::control
