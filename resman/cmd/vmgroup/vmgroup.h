// vmgroup: the host groups of the batch configuration, or the user groups under the name
// vugroup. The command's whole run, callable in-process so that tests can drive it.
#pragma once

// Runs vmgroup (vugroup, bmgroup or bugroup by argv[0]) and returns its exit status.
int vmgroupMain(int argc, char **argv);
