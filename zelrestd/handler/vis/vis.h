// Remote visualization jobs: a desktop or a graphical application submitted as a batch job of one
// of four kinds through the kind's submission command run as the caller, and the address at which
// the caller reaches it, read from the job's messages or from the kind's address command.
#pragma once

#include "handler/context.h"
#include "handler/control/lookup.h"

#include "error/error.h"
#include "json/bind.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::vis {

struct JobProperties {
  std::string JobName;
  int32_t MinNumSlots = 0, MaxNumSlots = 0;
  std::string Queue;
  std::vector<std::string> Envs;
  std::string ResReq;
  std::vector<std::string> Hosts;
  std::string InFile, OutFile, ErrFile, Project, App, Cwd, BeginTime, Deadline, MaxRunTime;
  int32_t Priority = 0;
  std::string OtherParams;
};

struct VisSubmission {
  std::string Type, Command;
  std::string RunCmd;   // rdpProperties.runCmd
  std::string Geometry; // rdpWebProperties.geometry
  JobProperties JobProps;
};

// Reads a request body; the text of a refusal is the reply's message.
Expected<VisSubmission> BindVisSubmission(const std::string &body);

// The words of a command text: split at blanks, tabs and line feeds, a stretch in single or
// double quotes one word without its quotes, nothing else interpreted.
std::vector<std::string> SplitWords(const std::string &text);

// The submission options taken from the job properties, for the scheduler in use.
std::vector<std::string> commonOptions(const VisSubmission &v, bool ownMode);

// A kind's program (its name in the command directory), arguments and extra environment.
struct VisCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
};
VisCommand convertReq2VncjobCmd(const VisSubmission &v, bool ownMode);
VisCommand convertReq2DcvjobCmd(const VisSubmission &v, bool ownMode);
VisCommand convertReq2RdpdeskCmd(const VisSubmission &v, bool ownMode);
VisCommand convertReq2VsubCmd(const VisSubmission &v, bool ownMode);

// What the address operations found: the address and the reason an address command gave.
struct UrlResult {
  std::string url, reason;
};
// The address in vread's lines; empty text when none gives one.
std::string UrlFromVreadOutput(const std::string &output);
Expected<std::string> GetUrlFromVread(const std::string &jobId, const std::string &user);
// The address and reason, and the error with the reason the failed command gave, if any.
struct UrlLookup {
  UrlResult found;
  std::string error; // empty on success
};
UrlLookup GetUrlFromVnclink(const std::string &jobId, const std::string &user);
UrlLookup GetUrlFromRdplink(const std::string &jobId, const std::string &user);
UrlLookup GetUrlFromVorn(const std::string &command, const std::string &jobId,
                         const std::string &user);

// {"vis": {"jobId": N}} and {"visurl": {"url", "reason", "postMsg"}}, empty values left out.
json::Json VisSubResp(int64_t jobId);
json::Json VisUrlResp(const UrlResult &found, const std::string &postMsg);

class Handler {
public:
  explicit Handler(control::JobLookup lookup) : lookup_(std::move(lookup)) {}
  void SubmitVis(handler::Context &c) const;
  void GetVisUrl(handler::Context &c) const;

private:
  control::JobLookup lookup_;
};

std::shared_ptr<Handler> NewVisHandler(control::JobLookup lookup);

// POST /vis/submit and GET /vis/url/:job_id.
handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::vis
