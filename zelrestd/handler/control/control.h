// Job control and job output: kill, stop and resume through the binding or LSF's commands, and a
// job's output from vview run as the caller or, in LSF mode, from bpeek and the job's files read
// with the caller's rights. Every operation first looks the job up with its permission rule.
#pragma once

#include "handler/context.h"
#include "handler/control/lookup.h"
#include "handler/seam/seam.h"

#include "error/error.h"
#include "json/bind.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::control {

class Handler {
public:
  Handler(std::shared_ptr<seam::Binding> binding, JobLookup lookup)
      : binding_(std::move(binding)), lookup_(std::move(lookup)) {}
  void KillJob(handler::Context &c) const;
  void StopJob(handler::Context &c) const;
  void ResumeJob(handler::Context &c) const;
  void GetJobOutput(handler::Context &c) const;

private:
  void signal(handler::Context &c, int sigValue, Status (*lsf)(const std::string &)) const;
  std::shared_ptr<seam::Binding> binding_;
  JobLookup lookup_;
};

std::shared_ptr<Handler> NewControlHandler(std::shared_ptr<seam::Binding> binding,
                                           JobLookup lookup);

// The own scheduler's signal to the job (its number and array index) in one hold of the lock.
Status jSignal(seam::Binding &binding, const LookedUpJob &job, int sigValue);
// bkill, bstop and bresume with the job number alone, as the daemon's user; the error is the
// command's output followed by the run error's text.
Status LsfJobKill(const std::string &jobId);
Status LsfJobStop(const std::string &jobId);
Status LsfJobResume(const std::string &jobId);

// vview's arguments and its run as the user.
std::vector<std::string> ViewArgs(const std::string &jobId, int64_t startLine);
Expected<std::string> jView(const std::string &jobId, const std::string &user, int64_t startLine);
// bpeek's text, else the output and error files that bjobs names, read as the user.
Expected<std::string> LsfJobOutput(const std::string &jobId, const std::string &user);

// {"jobOutput": {"output": text}}, the text always written.
json::Json JobOutputResp(const std::string &output);

// The four routes below /job.
handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::control
