// Route set-up; the daemon refuses to start with an API prefix it cannot serve under.
#include "router.h"

#include "../common/logger/daemonlog.h"

namespace zel::router {

RouterSetup NewRouter(const config::Config &cfg) {
  if (cfg.WebUrlPath.empty() || cfg.WebUrlPath.front() != '/')
    logger::GetDefault()->Panic("The web url path is wrong: {}", cfg.WebUrlPath);
  return [](httplib::Server &) {};
}

} // namespace zel::router
