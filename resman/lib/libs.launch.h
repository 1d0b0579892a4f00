// libs.launch.h: the parallel task launcher's internal steps, over its process-wide task
// table (one record per slot, in host-list order).
#pragma once

#include "lib.rexec.h"
#include "vnsched.h"

#include <string>
#include <vector>

void free_tasks();
// Sends sig to every started task and then, a second later for SIGTERM and SIGUSR2, SIGKILL.
void kill_tasks(int sig);
taskInfo *find_task(int tid);
bool has_active_tasks();
// The first non-zero exit code in table order, else 0.
int get_rc();
// The words, each followed by a blank.
std::string get_command(char **argv);
// Replaces the entry of name in env, or appends it.
void setEnvStr(const char *name, const char *value, std::vector<std::string> &env);
void setGPUEnv(const char *host, std::vector<std::string> &env, bool container);
// SLURM_PROCID and SLURM_LOCALID of task index over hosts.
void setSLURMEnv(const std::vector<std::string> &hosts, std::vector<std::string> &env, int index);
void persistTaskRecord(taskInfo *task);
void sendTaskResourceUsage(const char *jmHost);
// For tests: the table while the launcher keeps it (after a launch that does not wait).
int launchedTasks_(taskInfo **tasks);
