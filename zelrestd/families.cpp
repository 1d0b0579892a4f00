// The list of handler families.
#include "families.h"

#include "handler/cluster/cluster.h"
#include "handler/cmd/cmd.h"
#include "handler/control/control.h"
#include "handler/files/files.h"
#include "handler/hgroup/hgroup.h"
#include "handler/host/host.h"
#include "handler/index/handler.h"
#include "handler/jobs/jobs.h"
#include "handler/limit/limit.h"
#include "handler/params/params.h"
#include "handler/queue/queue.h"
#include "handler/res/res.h"
#include "handler/submit/submit.h"
#include "handler/ugroup/ugroup.h"
#include "handler/users/users.h"
#include "handler/vis/vis.h"

namespace zel {

// Builds the handlers and collects their routes into the one list the router takes. This form
// supplies the real binding and leaves the work to the overload below, so the daemon and the tests
// share the same list. The login handler is passed in ready made, and of the configuration just
// the web root is used.
router::Families HandlerFamilies(std::shared_ptr<auth::Handler> authHandler,
                                 const config::Config &cfg) {
  return HandlerFamilies(std::move(authHandler), cfg, seam::Real());
}

router::Families HandlerFamilies(std::shared_ptr<auth::Handler> authHandler,
                                 const config::Config &cfg,
                                 std::shared_ptr<seam::Binding> binding) {
  // Made ahead of the list because three entries need it: the job routes, and the control and vis
  // handlers, which look up permitted jobs through it. All three thus work on one job handler and
  // one binding.
  auto jobs = job::NewJobHandler(binding);
  // Submit, cmd, user and file are made without the binding, so a fake one does not reach them
  // from here.
  return {
      handler::Routes(handler::NewHandler(), cfg.WebRoot),
      router::ViewerRoutes(),
      auth::Routes(std::move(authHandler)),
      cluster::Routes(cluster::NewClusterHandler(binding)),
      host::Routes(host::NewHostHandler(binding)),
      hgroup::Routes(hgroup::NewHostGroupHandler(binding)),
      limit::Routes(limit::NewLimitHandler(binding)),
      queue::Routes(queue::NewQueueHandler(binding)),
      res::Routes(res::NewResHandler(binding)),
      ugroup::Routes(ugroup::NewUserGroupHandler(binding)),
      job::Routes(jobs),
      submit::Routes(submit::NewSubmitHandler()),
      control::Routes(control::NewControlHandler(binding, control::PermittedJobLookup(jobs))),
      vis::Routes(vis::NewVisHandler(control::PermittedJobLookup(jobs))),
      param::Routes(param::NewParamHandler(binding)),
      cmd::Routes(cmd::NewCmdHandler()),
      user::Routes(user::NewUserHandler()),
      file::Routes(file::NewFileHandler()),
  };
}

} // namespace zel
