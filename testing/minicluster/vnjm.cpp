// The job manager VNJM: on every host of the fixture, at VN_JM_PORT.
#include "batchd.h"

namespace mc {
namespace {

const RoleRegistration registration("VNJM", [](Core &c) -> std::unique_ptr<Role> {
  return std::make_unique<BatchDaemon>(c, BatchDaemon::Spec{"VNJM", "VN_JM_PORT", false, false});
});

} // namespace
} // namespace mc
