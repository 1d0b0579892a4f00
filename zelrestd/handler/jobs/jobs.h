// The job handler's read side: the job list and one job's record, in own mode from the binding
// (or the job command for a search) and in LSF mode from bjobs (or the job index for a
// search), and the single-job lookup with its permission rule that every per-job operation
// goes through. A user who is no administrator sees only his own jobs; another user's job is
// "not found", never "forbidden".
#pragma once

#include "handler/context.h"
#include "handler/seam/seam.h"

#include "error/error.h"
#include "json/bind.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::job {

// A job's specification as the API shows it.
struct JobSubmission {
  std::string Command, JobName, JobDescription;
  int32_t MinNumSlots = 0, MaxNumSlots = 0;
  std::string Queue;
  std::vector<std::string> Envs;
  std::string ResReq;
  std::vector<std::string> Hosts;
  std::string InFile, OutFile, ErrFile, Project, App, Cwd, BeginTime, Deadline, MaxRunTime;
  int32_t Priority = 0;
  std::string DependCond;
};

struct JobMsg {
  int64_t Time = 0;
  std::string Msg;
};

// The job record of the API.
struct JobInfoResponse {
  int64_t JobId = 0, JobIndex = 0;
  JobSubmission JobSpec;
  std::string Cluster, User;
  int32_t Status = 0;
  std::string StatusString;
  std::vector<std::string> ExecHosts;
  std::string SubmitHost;
  int64_t SubmitTime = 0, StartTime = 0, EndTime = 0;
  int32_t ExitCode = 0;
  std::string ExitStatusString, EndReason, PendReason;
  double CpuTime = 0;
  int32_t RunTime = 0, ActualMaxRunTime = 0;
  JobMsg Msg;
  double Mem = 0, CpuUsage = 0, ReqMemGB = 0;
  int32_t NumPids = 0;
};

JobSubmission convertJobSpec(const vornclient::JobSpec &spec);
JobInfoResponse convertJobInfo(const vornclient::JobInfo &job);
// The records' JSON, keys in order, empty values left out but for the command, the
// specification and the message.
void AppendJobSubmissionJson(std::string &out, const JobSubmission &s);
void AppendJobInfoJson(std::string &out, const JobInfoResponse &r);
json::Json JobSubmissionJson(const JobSubmission &s);
json::Json JobInfoJson(const JobInfoResponse &r);

// A job identifier: the number, or the number and the array index joined by ".".
Expected<std::pair<int32_t, int32_t>> ParseJobID(const std::string &text);

// Why a lookup gives no job: the reply's status and text.
struct Refusal {
  int status = 0;
  std::string msg;
};

class Handler {
public:
  explicit Handler(std::shared_ptr<seam::Binding> binding) : binding_(std::move(binding)) {}
  void GetJobs(handler::Context &c) const;
  void GetJobInfo(handler::Context &c) const;
  // The job named by the path's job_id, when the caller may see it.
  std::expected<JobInfoResponse, Refusal> QueryJobWithPermit(const handler::Context &c) const;
  // Whether the user administers the cluster: root always, else the scheduler's list.
  Expected<bool> IsAdmin(const std::string &user) const;

private:
  std::shared_ptr<seam::Binding> binding_;
};

std::shared_ptr<Handler> NewJobHandler(std::shared_ptr<seam::Binding> binding = seam::Real());

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::job
