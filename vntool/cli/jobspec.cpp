// The job specification written as the JSON that the command-line client reads.
#include "jobspec.h"

#include <nlohmann/json.hpp>

namespace vntool {
namespace {

using Json = nlohmann::ordered_json;

// Keys come out in the order they are first set, as ordered_json keeps insertion order, so moving
// a call moves the key in the output.
void putText(Json &j, const char *key, const std::string &v) {
  if (!v.empty()) j[key] = v;
}

Json resourceJson(const Resource &r) {
  Json j = Json::object();
  // The test is whether a value is set, not what it is: a Colocate of false or a MaxPerHost of 0
  // is still written.
  if (r.Colocate) j["Colocate"] = *r.Colocate;
  if (r.MaxPerHost) j["MaxPerHost"] = *r.MaxPerHost;
  putText(j, "Select", r.Select);
  putText(j, "Need", r.Need);
  putText(j, "Sort", r.Sort);
  return j;
}

// Component and both task counts are written even when empty or 0.
Json taskJson(const TaskSpec &t) {
  Json j = Json::object();
  j["Component"] = t.Component;
  j["MinNumTasks"] = t.MinNumTasks;
  j["MaxNumTasks"] = t.MaxNumTasks;
  if (t.Resource) j["Resource"] = resourceJson(*t.Resource);
  putText(j, "Command", t.Command);
  return j;
}

} // namespace

std::string jobSpecJson(const JobSpec &s) {
  Json j = Json::object();
  putText(j, "JobType", s.JobType);
  putText(j, "JobName", s.JobName);
  j["Command"] = s.Command;
  j["ResourceStr"] = s.ResourceStr;
  if (!s.Envs.empty()) j["Envs"] = s.Envs;
  putText(j, "Queue", s.Queue);
  // Zero stands for "not given" here.
  if (s.MinNumSlots != 0) j["MinNumSlots"] = s.MinNumSlots;
  if (s.Resource) j["Resource"] = resourceJson(*s.Resource);
  putText(j, "Project", s.Project);
  putText(j, "JobDescription", s.JobDescription);
  putText(j, "Cwd", s.Cwd);
  putText(j, "Application", s.Application);
  if (s.Interactive) j["Interactive"] = *s.Interactive;
  if (!s.Tasks.empty()) {
    Json tasks = Json::array();
    for (const auto &t : s.Tasks) tasks.push_back(taskJson(t));
    j["Tasks"] = tasks;
  }
  putText(j, "TaskLogDir", s.TaskLogDir);
  // One line without indentation. Bytes that are not valid UTF-8 become the replacement character;
  // the library's default handler would throw instead.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace vntool
