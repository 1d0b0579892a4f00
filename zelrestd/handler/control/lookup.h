// The single-job lookup with its permission rule that every per-job operation goes through, as
// these handlers see it: what they need of the job, or the status and text to answer. The job
// read side decides; this is its answer in the shape these handlers take.
#pragma once

#include "handler/context.h"
#include "handler/jobs/jobs.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace zel::control {

// What the per-job operations need of a job the caller may act on.
struct LookedUpJob {
  int64_t JobId = 0;
  int64_t JobIndex = 0;
  std::string User;
  std::string JobDescription; // the kind of a visualization job
};

// A refused or failed lookup, answered exactly so: 400, 404 or 500 and its text.
struct LookupFailure {
  int status = 500;
  std::string message;
};

using JobLookup =
    std::function<std::expected<LookedUpJob, LookupFailure>(const handler::Context &c)>;

// The lookup of the job read side, in both modes: the job of the path parameter job_id, when it
// belongs to the caller or the caller is an administrator ("root" always is).
JobLookup PermittedJobLookup(std::shared_ptr<job::Handler> jobs);

} // namespace zel::control
