// vview: the standard output and error of one batch job, shown here or on its execution
// host. The command's whole run, callable in-process.
#pragma once

#include <string>

struct jobInfoEnt;

// Runs vview and returns its exit status; following a file (-f) never returns.
int vviewMain(int argc, char **argv);
// A file name with the job's placeholders replaced, each in turn: %J job number, %I array
// index, %P project, %U user, %G user group (else the user), %H first execution host, %A
// application profile and %D description ("_" when empty).
std::string expandFileNameWithJobInfo(const std::string &name, const jobInfoEnt &job);
