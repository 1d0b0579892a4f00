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
    auto jobs = job::NewHandler();
    get("/jobs", Bind(jobs, &job::Handler::GetJobs));
    get("/job/:job_id", Bind(jobs, &job::Handler::GetJobInfo));
    return {};
  };
}

} // namespace zel::pending
