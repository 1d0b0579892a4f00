// Route set-up: the API's routes below the base path, the pages and static files at the root,
// and the middleware in the order access log, token check, recovery.
#include "router/router.h"

#include "common/logger/daemonlog.h"
#include "docs/docs.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zel::router {
namespace fs = std::filesystem;

namespace {

template <typename H, typename M> HandlerFunc bind(const std::shared_ptr<H> &h, M method) {
  return [h, method](Context &c) { ((*h).*method)(c); };
}

// The auth handlers answer from the request alone.
HandlerFunc bindAuth(const std::shared_ptr<auth::Handler> &h,
                     void (auth::Handler::*method)(const httplib::Request &, httplib::Response &)) {
  return [h, method](Context &c) { ((*h).*method)(c.Req, c.Res); };
}

bool existing(const std::string &path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

const char *contentType(const std::string &path) {
  static const std::pair<const char *, const char *> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  };
  std::string ext = fs::path(path).extension().string();
  for (const auto &[e, type] : types)
    if (ext == e) return type;
  return "application/octet-stream";
}

// GET and HEAD below /assets: the file of the same relative path below the static root. No
// directory is listed, and no path leaves the root.
HandlerFunc staticFiles(const std::string &root) {
  return [root](Context &c) {
    std::string rel = c.Param("filepath");
    for (size_t at = 0; at <= rel.size();) {
      size_t slash = rel.find('/', at);
      if (slash == std::string::npos) slash = rel.size();
      if (rel.compare(at, slash - at, "..") == 0 && slash - at == 2) return NotFound(c.Res);
      at = slash + 1;
    }
    std::string path = root + rel;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return NotFound(c.Res);
    std::ifstream in(path, std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    if (!in) return NotFound(c.Res);
    c.Res.status = 200;
    c.Res.set_content(body.str(), contentType(path));
  };
}

void registerBase(Engine &e, const std::string &b, const AllHandler &a) {
  auto get = [&](const std::string &p, HandlerFunc h, bool exempt = false) {
    e.Handle("GET", b + p, std::move(h), exempt);
  };
  auto post = [&](const std::string &p, HandlerFunc h, bool exempt = false) {
    e.Handle("POST", b + p, std::move(h), exempt);
  };
  get("/", bind(a.IndexHandlers, &handler::Handler::Index));
  get("/swagger/*any", Swagger, true);
  post("/login", bindAuth(a.AuthHandlers, &auth::Handler::LoginUser), true);
  post("/revoke", bindAuth(a.AuthHandlers, &auth::Handler::RevokeToken), true);
  get("/cluster", bind(a.ClusterHandlers, &cluster::Handler::GetClusterInfo));
  get("/cluster/res", bind(a.ClusterHandlers, &cluster::Handler::GetClusterRes));
  get("/hosts", bind(a.HostHandlers, &host::Handler::GetHosts));
  get("/host/:host_name", bind(a.HostHandlers, &host::Handler::GetHostInfo));
  get("/hgroups", bind(a.HostGroupHandlers, &hgroup::Handler::GetHostGroups));
  post("/hgroup/create", bind(a.HostGroupHandlers, &hgroup::Handler::CreateHostGroup));
  post("/hgroup/delete/:hg_name", bind(a.HostGroupHandlers, &hgroup::Handler::DeleteHostGroup));
  post("/hgroup/addmember", bind(a.HostGroupHandlers, &hgroup::Handler::HgAddMember));
  post("/hgroup/delmember", bind(a.HostGroupHandlers, &hgroup::Handler::HgDelMember));
  get("/hgroup/:hg_name", bind(a.HostGroupHandlers, &hgroup::Handler::GetHostGroupInfo));
  get("/jobs", bind(a.JobHandlers, &job::Handler::GetJobs));
  post("/job/submit", bind(a.JobHandlers, &job::Handler::SubmitJob));
  post("/job/kill/:job_id", bind(a.JobHandlers, &job::Handler::KillJob));
  post("/job/resume/:job_id", bind(a.JobHandlers, &job::Handler::ResumeJob));
  post("/job/stop/:job_id", bind(a.JobHandlers, &job::Handler::StopJob));
  get("/job/:job_id", bind(a.JobHandlers, &job::Handler::GetJobInfo));
  get("/job/output/:job_id", bind(a.JobHandlers, &job::Handler::GetJobOutput));
  get("/limits", bind(a.LimitHandlers, &limit::Handler::GetLimits));
  get("/params", bind(a.ParamHandlers, &param::Handler::GetParams));
  post("/param/modify", bind(a.ParamHandlers, &param::Handler::ModifyParam));
  get("/queues", bind(a.QueueHandlers, &queue::Handler::GetQueues));
  get("/queue/:queue_name", bind(a.QueueHandlers, &queue::Handler::GetQueueInfo));
  post("/queue/create", bind(a.QueueHandlers, &queue::Handler::CreateQueue));
  post("/queue/modify", bind(a.QueueHandlers, &queue::Handler::ModifyQueue));
  post("/queue/delete/:queue_name", bind(a.QueueHandlers, &queue::Handler::DeleteQueue));
  get("/res", bind(a.ResHandlers, &res::Handler::GetResConf));
  get("/users", bind(a.UserHandlers, &user::Handler::GetUsers));
  post("/user/create", bind(a.UserHandlers, &user::Handler::CreateUser));
  post("/user/modify", bind(a.UserHandlers, &user::Handler::ModifyUser));
  post("/user/delete/:user_name", bind(a.UserHandlers, &user::Handler::DeleteUser));
  get("/user/:user_name", bind(a.UserHandlers, &user::Handler::GetUserInfo));
  get("/ugroups", bind(a.UserGroupHandlers, &ugroup::Handler::GetUserGroups));
  post("/ugroup/create", bind(a.UserGroupHandlers, &ugroup::Handler::CreateUserGroup));
  post("/ugroup/addmember", bind(a.UserGroupHandlers, &ugroup::Handler::AddMember));
  post("/ugroup/delmember", bind(a.UserGroupHandlers, &ugroup::Handler::DelMember));
  post("/ugroup/grouplimit", bind(a.UserGroupHandlers, &ugroup::Handler::UpdateGroupLimit));
  post("/ugroup/userlimit", bind(a.UserGroupHandlers, &ugroup::Handler::UpdateUserLimit));
  post("/ugroup/admin", bind(a.UserGroupHandlers, &ugroup::Handler::UpdateAdmin));
  post("/ugroup/delete/:ug_name", bind(a.UserGroupHandlers, &ugroup::Handler::DeleteUserGroup));
  get("/ugroup/:ug_name", bind(a.UserGroupHandlers, &ugroup::Handler::GetUserGroupInfo));
  get("/vis/url/:job_id", bind(a.VisHandlers, &vis::Handler::GetVisUrl));
  post("/vis/submit", bind(a.VisHandlers, &vis::Handler::SubmitVis));
  get("/file/download/:file_name", bind(a.FileHandlers, &file::Handler::DownloadFile));
  post("/file/upload", bind(a.FileHandlers, &file::Handler::UploadFile));
  post("/cmd/run", bind(a.CmdHandlers, &cmd::Handler::RunCommand));
}

} // namespace

std::string APIBase(const config::Config &cfg) {
  std::string base = cfg.WebUrlPath;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/zel/v9.2";
}

AllHandler NewAllHandler(std::shared_ptr<auth::Handler> authHandlers) {
  return {handler::NewHandler(), std::move(authHandlers), cluster::NewHandler(),
          host::NewHandler(),    hgroup::NewHandler(),    job::NewHandler(),
          limit::NewHandler(),   param::NewHandler(),     queue::NewHandler(),
          res::NewHandler(),     user::NewHandler(),      ugroup::NewHandler(),
          vis::NewHandler(),     file::NewHandler(),      cmd::NewHandler()};
}

void registerAPI(Engine &engine, const config::Config &cfg,
                 const std::shared_ptr<logger::Logger> &log, const AllHandler &all) {
  if (cfg.WebUrlPath.empty() || cfg.WebUrlPath.front() != '/')
    log->Panic("The web url path is wrong: {}", cfg.WebUrlPath);
  registerBase(engine, APIBase(cfg), all);
  docs::SetBasePath("swagger", "/zel/v9.2");
  if (existing(cfg.WebRoot)) {
    auto pages = handler::Templates::Load(cfg.WebRoot);
    if (!pages) log->Panic("{}", pages.error());
    all.IndexHandlers->Pages = std::make_shared<const handler::Templates>(std::move(*pages));
  }
  if (existing(cfg.WebStatic)) {
    auto files = staticFiles(cfg.WebStatic);
    engine.Handle("GET", "/assets/*filepath", files, true);
    engine.Handle("HEAD", "/assets/*filepath", files, true);
  }
  engine.Handle("GET", "/", bind(all.IndexHandlers, &handler::Handler::WebIndex), true);
  engine.Handle("GET", "/web", bind(all.IndexHandlers, &handler::Handler::WebIndex), true);
  engine.Handle("GET", "/web/*any", bind(all.IndexHandlers, &handler::Handler::Web), true);
}

std::shared_ptr<Engine> NewEngine(const config::Config &cfg, jwt::JWT signer,
                                  std::shared_ptr<kvdb::KVStore> store, const AllHandler &all,
                                  RouterOptions options) {
  auto log = options.logger ? options.logger : logger::GetDefault();
  auto engine = std::make_shared<Engine>();
  engine->Use(LoggerToFile(log));
  engine->Use(JWTAuth(std::move(signer), cfg, std::move(store), options.now));
  engine->Use(Recovery(options.report));
  registerAPI(*engine, cfg, log, all);
  return engine;
}

RouterSetup NewRouter(const config::Config &cfg, jwt::JWT signer,
                      std::shared_ptr<kvdb::KVStore> store, const AllHandler &all,
                      RouterOptions options) {
  std::shared_ptr<const Engine> engine =
      NewEngine(cfg, std::move(signer), std::move(store), all, std::move(options));
  return [engine](httplib::Server &server) { Install(engine, server); };
}

} // namespace zel::router
