// vapps: the application profiles, as a table or one block each. The command's whole run,
// callable in-process.
#pragma once

// Runs vapps and returns its exit status.
int vappsMain(int argc, char **argv);
