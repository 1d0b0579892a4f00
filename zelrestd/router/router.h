// The router as the start-up builds it: the check of the API's path prefix; the routes and
// middleware are installed on the server here.
#pragma once

#include "../config/config.h"
#include "starter.h"

namespace zel::router {

// Stops the daemon (Panic) when web_url_path is empty or does not begin with "/".
RouterSetup NewRouter(const config::Config &cfg);

} // namespace zel::router
