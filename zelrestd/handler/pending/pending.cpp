// The reply of a handler whose family is not built yet.
#include "handler/pending/pending.h"

#include "common/response/response.h"

namespace zel::pending {

// Fills the route table for object families that have no working handlers: each path bound here
// ends in a method that passes its context to NotImplemented, which writes status 501 and an
// envelope with null data. Routes itself binds nothing; it returns a function that makes one
// handler object for each family and registers the paths when it is given a registrar.
void NotImplemented(handler::Context &c) {
  response::WriteJson(c.Res, 501, response::ToJson({"Not implemented", nullptr}));
}

handler::Registration Routes() {
  return [](handler::Registrar &r) -> Status {
    using handler::Bind;
    // Both helpers hold the registrar by reference, so they must not outlive this call. The
    // handler function is taken by value and moved on.
    auto get = [&](const std::string &p, handler::HandlerFunc h) { r.API("GET", p, std::move(h)); };
    auto post = [&](const std::string &p, handler::HandlerFunc h) {
      r.API("POST", p, std::move(h));
    };
    auto jobs = jobwrite::NewHandler();
    auto params = param::NewHandler();
    auto users = user::NewHandler();
    auto visits = vis::NewHandler();
    auto files = file::NewHandler();
    auto cmds = cmd::NewHandler();
    post("/job/submit", Bind(jobs, &jobwrite::Handler::SubmitJob));
    post("/job/kill/:job_id", Bind(jobs, &jobwrite::Handler::KillJob));
    post("/job/resume/:job_id", Bind(jobs, &jobwrite::Handler::ResumeJob));
    post("/job/stop/:job_id", Bind(jobs, &jobwrite::Handler::StopJob));
    get("/job/output/:job_id", Bind(jobs, &jobwrite::Handler::GetJobOutput));
    get("/params", Bind(params, &param::Handler::GetParams));
    post("/param/modify", Bind(params, &param::Handler::ModifyParam));
    get("/users", Bind(users, &user::Handler::GetUsers));
    post("/user/create", Bind(users, &user::Handler::CreateUser));
    post("/user/modify", Bind(users, &user::Handler::ModifyUser));
    post("/user/delete/:user_name", Bind(users, &user::Handler::DeleteUser));
    get("/user/:user_name", Bind(users, &user::Handler::GetUserInfo));
    get("/vis/url/:job_id", Bind(visits, &vis::Handler::GetVisUrl));
    post("/vis/submit", Bind(visits, &vis::Handler::SubmitVis));
    get("/file/download/:file_name", Bind(files, &file::Handler::DownloadFile));
    post("/file/upload", Bind(files, &file::Handler::UploadFile));
    post("/cmd/run", Bind(cmds, &cmd::Handler::RunCommand));
    // The empty Status means success; no step above reports an error.
    return {};
  };
}

} // namespace zel::pending
