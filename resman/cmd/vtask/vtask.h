// vtask: runs a command on hosts of the cluster outside the batch system. The command's
// whole run, callable in-process.
#pragma once

// Runs vtask and returns its exit status; with one host it never returns on success.
int vtaskMain(int argc, char **argv);
