// The single-job lookup with its permission rule that every per-job operation goes through, as
// these handlers see it: what they need of the job, or the status and text to answer. The job
// read side provides the lookup; OwnJobLookup is the one made here over the binding.
#pragma once

#include "handler/context.h"
#include "handler/seam/seam.h"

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

// The lookup over the binding in own mode: the job of the path parameter job_id, when it
// belongs to the caller or the caller is an administrator ("root" always is). In LSF mode it
// fails with 500 until the LSF job listing stands behind it.
JobLookup OwnJobLookup(std::shared_ptr<seam::Binding> binding);

} // namespace zel::control
