// The job information service jobwatchd: on the server hosts, at VN_SERVICE_PORT.
#include "batchd.h"

namespace mc {
namespace {

const RoleRegistration registration("jobwatchd", [](Core &c) -> std::unique_ptr<Role> {
  return std::make_unique<BatchDaemon>(
      c, BatchDaemon::Spec{"jobwatchd", "VN_SERVICE_PORT", true, false});
});

} // namespace
} // namespace mc
