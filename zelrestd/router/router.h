// The router as the start-up builds it: the route table of the handler families under the API
// base path and at the root, and the middleware that guards them.
#pragma once

#include "common/jwt/jwt.h"
#include "common/kvdb/kvstore.h"
#include "config/config.h"
#include "handler/context.h"
#include "router/engine.h"
#include "router/middleware.h"
#include "router/starter.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zel::router {

// web_url_path joined with "/zel/v9.2".
std::string APIBase(const config::Config &cfg);

// The handler families in the order their routes are registered.
using Families = std::vector<handler::Registration>;

// Seams of the router that tests set.
struct RouterOptions {
  std::shared_ptr<logger::Logger> logger; // the daemon logger; the default when empty
  UnixClock now = [] { return std::time(nullptr); };
  ReportSink report; // the recovery's report; standard error when empty
};

// Registers the table on the engine: every family's API routes, the static files, then the
// families' root routes. Stops the daemon (Panic) on a web_url_path that is empty or does not
// begin with "/", and on a family whose registration fails (a web_root whose templates cannot
// be loaded).
void registerAPI(Engine &engine, const config::Config &cfg,
                 const std::shared_ptr<logger::Logger> &log, const Families &families);

// The engine with the access log, the token check and the recovery, and every route.
std::shared_ptr<Engine> NewEngine(const config::Config &cfg, jwt::JWT signer,
                                  std::shared_ptr<kvdb::KVStore> store, const Families &families,
                                  RouterOptions options = {});
// The same, ready to be installed on the server.
RouterSetup NewRouter(const config::Config &cfg, jwt::JWT signer,
                      std::shared_ptr<kvdb::KVStore> store, const Families &families,
                      RouterOptions options = {});

// Whether a path below the static root stays below it: no control byte, no ".." component.
// The path is the route's decoded parameter, so "%2e%2e" arrives here as "..".
bool StaticPathOk(std::string_view rel);

// The API description viewer's route: the page, doc.json and the viewer's files.
void Swagger(Context &c);
// B/swagger/*any, passed by the token check without a token.
handler::Registration ViewerRoutes();

} // namespace zel::router
