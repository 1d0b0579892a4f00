// The router as the start-up builds it: the check of the API's path prefix, and the routes
// installed on the server.
#pragma once

#include "../config/config.h"
#include "../handler/auth/auth.h"
#include "starter.h"

#include <memory>
#include <string>

namespace zel::router {

// web_url_path joined with "/zel/v9.2".
std::string APIBase(const config::Config &cfg);

// Stops the daemon (Panic) when web_url_path is empty or does not begin with "/". Installs
// POST <base>/login and <base>/revoke when an auth handler is given.
RouterSetup NewRouter(const config::Config &cfg,
                      std::shared_ptr<auth::Handler> authHandler = nullptr);

} // namespace zel::router
