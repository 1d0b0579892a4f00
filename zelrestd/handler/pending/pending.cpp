// The reply of a handler whose family is not built yet.
#include "handler/pending/pending.h"

#include "common/response/response.h"

namespace zel::pending {

void NotImplemented(handler::Context &c) {
  response::WriteJson(c.Res, 501, response::ToJson({"Not implemented", nullptr}));
}

handler::Registration Routes() {
  return [](handler::Registrar &r) -> Status {
    using handler::Bind;
    auto get = [&](const std::string &p, handler::HandlerFunc h) { r.API("GET", p, std::move(h)); };
    auto post = [&](const std::string &p, handler::HandlerFunc h) {
      r.API("POST", p, std::move(h));
    };
    auto jobs = job::NewHandler();
    auto visits = vis::NewHandler();
    get("/jobs", Bind(jobs, &job::Handler::GetJobs));
    post("/job/submit", Bind(jobs, &job::Handler::SubmitJob));
    post("/job/kill/:job_id", Bind(jobs, &job::Handler::KillJob));
    post("/job/resume/:job_id", Bind(jobs, &job::Handler::ResumeJob));
    post("/job/stop/:job_id", Bind(jobs, &job::Handler::StopJob));
    get("/job/:job_id", Bind(jobs, &job::Handler::GetJobInfo));
    get("/job/output/:job_id", Bind(jobs, &job::Handler::GetJobOutput));
    get("/vis/url/:job_id", Bind(visits, &vis::Handler::GetVisUrl));
    post("/vis/submit", Bind(visits, &vis::Handler::SubmitVis));
    return {};
  };
}

} // namespace zel::pending
