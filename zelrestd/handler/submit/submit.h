// Job submission: the request record, the own scheduler's job specification written for the
// command-line client, LSF's bsub arguments, the job number read from a submission command's
// output, and POST /job/submit running the command as the caller.
#pragma once

#include "handler/context.h"

#include "error/error.h"
#include "job.h"
#include "json/bind.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::submit {

// A job's specification as the API takes it.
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

// Reads a request body; the text of a refusal is the reply's message.
Expected<JobSubmission> BindJobSubmission(const std::string &body);
// Every field by name and value, as the submission's log line shows the record.
std::string Describe(const JobSubmission &s);

// The binding's job specification of a request, and its JSON text for the client.
vornclient::JobSpec ToJobSpec(const JobSubmission &s);
std::string JobSpecJson(const vornclient::JobSpec &spec);

// bsub's arguments, each value one argument, the command last.
std::vector<std::string> LsfJobSubmitCmd(const JobSubmission &s);

// The new job's number in a submission command's output, read the way of the scheduler in use
// (own: the second of three blank-separated pieces; LSF: the number between the first "<" and
// the ">" after it); the error's text is the whole output.
Expected<int64_t> ExtractJobID(const std::string &output);
Expected<int64_t> ExtractJobID(const std::string &output, bool ownMode);

// {"job": {"jobId": N}}, the number left out when 0.
json::Json JobSubResp(int64_t jobId);

class Handler {
public:
  void SubmitJob(handler::Context &c) const;
};

std::shared_ptr<Handler> NewSubmitHandler();

// POST /job/submit.
handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::submit
