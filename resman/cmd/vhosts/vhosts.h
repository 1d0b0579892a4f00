// vhosts: the batch hosts as the scheduler sees them. The command's whole run, callable
// in-process so that tests can drive it.
#pragma once

// Runs vhosts (or bhosts, when argv[0] contains that name) and returns its exit status.
int vhostsMain(int argc, char **argv);
