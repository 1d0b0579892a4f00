// The per-job operations' lookup over the job read side's permitted single-job query.
#include "handler/control/lookup.h"

namespace zel::control {

JobLookup PermittedJobLookup(std::shared_ptr<job::Handler> jobs) {
  return [jobs](const handler::Context &c) -> std::expected<LookedUpJob, LookupFailure> {
    auto job = jobs->QueryJobWithPermit(c);
    if (!job) return std::unexpected(LookupFailure{job.error().status, job.error().msg});
    return LookedUpJob{job->JobId, job->JobIndex, job->User, job->JobSpec.JobDescription};
  };
}

} // namespace zel::control
