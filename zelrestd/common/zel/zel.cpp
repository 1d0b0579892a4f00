// The client's place and sub-command arguments.
#include "common/zel/zel.h"

#include "confdir/confdir.h"

namespace zel::zelcli {

// Builds the client's path from the configuration directory's parent, adding a slash only where
// none ends it, and the arguments for submitting a job.
std::string Program() {
  std::string parent = confdir::ParentDir(confdir::Own().value_or(""));
  if (parent.empty() || parent.back() != '/') parent += '/';
  return parent + "bin/zel";
}

std::vector<std::string> JobSubmitArgs(const std::string &jobSpecJson) {
  return {"j", "r", jobSpecJson};
}

} // namespace zel::zelcli
