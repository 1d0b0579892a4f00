// vjdep: the dependency table of one job. The command's whole run, callable in-process.
#pragma once

// Runs vjdep and returns its exit status.
int vjdepMain(int argc, char **argv);
