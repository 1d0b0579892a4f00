// The router as the start-up builds it: the handler objects, the route table under the API base
// path and at the root, and the middleware that guards them.
#pragma once

#include "common/jwt/jwt.h"
#include "common/kvdb/kvstore.h"
#include "config/config.h"
#include "handler/auth/auth.h"
#include "handler/index/handler.h"
#include "handler/pending/pending.h"
#include "router/engine.h"
#include "router/middleware.h"
#include "router/starter.h"

#include <memory>
#include <string>

namespace zel::router {

// web_url_path joined with "/zel/v9.2".
std::string APIBase(const config::Config &cfg);

// The handler objects, each made once at start-up; none keeps request state.
struct AllHandler {
  std::shared_ptr<handler::Handler> IndexHandlers;
  std::shared_ptr<auth::Handler> AuthHandlers;
  std::shared_ptr<cluster::Handler> ClusterHandlers;
  std::shared_ptr<host::Handler> HostHandlers;
  std::shared_ptr<hgroup::Handler> HostGroupHandlers;
  std::shared_ptr<job::Handler> JobHandlers;
  std::shared_ptr<limit::Handler> LimitHandlers;
  std::shared_ptr<param::Handler> ParamHandlers;
  std::shared_ptr<queue::Handler> QueueHandlers;
  std::shared_ptr<res::Handler> ResHandlers;
  std::shared_ptr<user::Handler> UserHandlers;
  std::shared_ptr<ugroup::Handler> UserGroupHandlers;
  std::shared_ptr<vis::Handler> VisHandlers;
  std::shared_ptr<file::Handler> FileHandlers;
  std::shared_ptr<cmd::Handler> CmdHandlers;
};

AllHandler NewAllHandler(std::shared_ptr<auth::Handler> authHandlers);

// Seams of the router that tests set.
struct RouterOptions {
  std::shared_ptr<logger::Logger> logger; // the daemon logger; the default when empty
  UnixClock now = [] { return std::time(nullptr); };
  ReportSink report; // the recovery's report; standard error when empty
};

// Registers the table on the engine. Stops the daemon (Panic) on a web_url_path that is empty or
// does not begin with "/", and on a web_root whose templates cannot be loaded.
void registerAPI(Engine &engine, const config::Config &cfg,
                 const std::shared_ptr<logger::Logger> &log, const AllHandler &all);

// The engine with the access log, the token check and the recovery, and every route.
std::shared_ptr<Engine> NewEngine(const config::Config &cfg, jwt::JWT signer,
                                  std::shared_ptr<kvdb::KVStore> store, const AllHandler &all,
                                  RouterOptions options = {});
// The same, ready to be installed on the server.
RouterSetup NewRouter(const config::Config &cfg, jwt::JWT signer,
                      std::shared_ptr<kvdb::KVStore> store, const AllHandler &all,
                      RouterOptions options = {});

// The API description viewer's route: the page, doc.json and the viewer's files.
void Swagger(Context &c);

} // namespace zel::router
