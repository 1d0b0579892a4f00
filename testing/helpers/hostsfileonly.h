// A resolver that knows only the site hosts file: every outside look-up of a name or an
// address fails and the local host has no name, so that a tool or a benchmark never
// leaves the machine. Install it with vnSetResolver_(&vornoffline::hostsFileOnly).
#pragma once

#include "lib.host.h"

namespace vornoffline {

inline hostent *noName(const char *) {
  return nullptr;
}
inline hostent *noAddress(const void *, socklen_t, int) {
  return nullptr;
}
inline int noHostName(char *, size_t) {
  return -1;
}
inline const vnResolverOps_ hostsFileOnly = {noName, noAddress, noHostName};

} // namespace vornoffline
