// vparams: the batch parameters in force, short, long or as assignments. The command's
// whole run, callable in-process.
#pragma once

// Runs vparams and returns its exit status.
int vparamsMain(int argc, char **argv);
