// vdexe: a command run interactively inside a container of one of the user's running
// jobs. The command's whole run, callable in-process, and its choice of container.
#pragma once

#include <string>

struct jobInfoEnt;

// Runs vdexe and returns its exit status; on success it never returns.
int vdexeMain(int argc, char **argv);

// The container of rank (from 1) of a running job and the host it runs on, its id cut to
// 12 characters; false with the message to print in *why.
bool chooseContainer(const jobInfoEnt &job, int rank, std::string *host, std::string *id,
                     std::string *why);
// The last step: becomes command run in the container on host through its remote
// execution server; returns 255 after telling why when that fails.
int runInContainer(const char *cmdName, const std::string &host, const std::string &container,
                   char **command);
