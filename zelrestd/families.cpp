// The list of handler families.
#include "families.h"

#include "handler/index/handler.h"
#include "handler/pending/pending.h"

namespace zel {

router::Families HandlerFamilies(std::shared_ptr<auth::Handler> authHandler,
                                 const config::Config &cfg) {
  return {
      handler::Routes(handler::NewHandler(), cfg.WebRoot),
      router::ViewerRoutes(),
      auth::Routes(std::move(authHandler)),
      pending::Routes(),
  };
}

} // namespace zel
