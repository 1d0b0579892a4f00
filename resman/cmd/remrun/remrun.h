// remrun: one command as a task on each of a list of the job's hosts, from inside a
// running batch job. The command's whole run, callable in-process.
#pragma once

// Runs remrun and returns its exit status.
int remrunMain(int argc, char **argv);
