// vgdel: deletes a job group. The command's whole run, callable in-process.
#pragma once

// Runs vgdel and returns its exit status.
int vgdelMain(int argc, char **argv);
