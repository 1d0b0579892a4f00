// vhinfo: the static description of the cluster's hosts. The command's whole run, callable
// in-process so that tests can drive it.
#pragma once

// Runs vhinfo (or lshosts, when argv[0] contains that name) and returns its exit status.
int vhinfoMain(int argc, char **argv);
