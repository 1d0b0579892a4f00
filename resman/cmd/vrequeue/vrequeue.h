// vrequeue: sends jobs back to the pending state (also as brequeue, and as vmig/bmig for
// running and suspended jobs). The command's whole run, callable in-process for tests.
#pragma once

// Runs vrequeue and returns its exit status.
int vrequeueMain(int argc, char **argv);
