// The build's commit identifier and build time (as the date command prints it), recorded when
// the program is built.
#pragma once

extern const char kBuildCommit[];
extern const char kBuildTime[];
