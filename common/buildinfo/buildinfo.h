// The build's commit identifier and build time (as the date command prints it), recorded when
// the program is built.
#pragma once

namespace zel::buildinfo {

extern const char kCommit[];
extern const char kTime[];

} // namespace zel::buildinfo
