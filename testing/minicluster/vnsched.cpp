// The scheduler VNSCHED: on the server hosts (the master and those that may become
// it), at VN_SCHED_PORT.
#include "batchd.h"

namespace mc {
namespace {

const RoleRegistration registration("VNSCHED", [](Core &c) -> std::unique_ptr<Role> {
  return std::make_unique<BatchDaemon>(c,
                                       BatchDaemon::Spec{"VNSCHED", "VN_SCHED_PORT", true, true});
});

} // namespace
} // namespace mc
