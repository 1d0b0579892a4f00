// The daemon's handler families, the one list the start-up hands to the router: a new family is
// one more entry here, and neither the router nor another family changes.
#pragma once

#include "config/config.h"
#include "handler/auth/auth.h"
#include "handler/seam/seam.h"
#include "router/router.h"

#include <memory>

namespace zel {

// Every family in the order of the route table. The login handler comes from the caller, which
// sets its seams; the others are made here, once, over the real binding.
router::Families HandlerFamilies(std::shared_ptr<auth::Handler> authHandler,
                                 const config::Config &cfg);
// The same over another binding (the handlers' tests give a fake one).
router::Families HandlerFamilies(std::shared_ptr<auth::Handler> authHandler,
                                 const config::Config &cfg, std::shared_ptr<seam::Binding> binding);

} // namespace zel
