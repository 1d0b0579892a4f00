// acctinfo: the batch users and user groups with their job counts and limits, as JSON for
// the web portal or as a plain list of user names. Callable in-process for tests.
#pragma once

#include <string>

struct userInfoEnt;

// The JSON object of one user or group.
std::string acctinfoObject(const userInfoEnt &u);
// Runs acctinfo and returns its exit status.
int acctinfoMain(int argc, char **argv);
