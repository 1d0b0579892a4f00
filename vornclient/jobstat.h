// Helpers that work directly on the library's records: job and task status tests, the
// status, exit and reason texts, job id packing, host status texts and load values.
#pragma once

#include <vnsched.h>
#include <vorn.h>

#include <cstdint>
#include <string>

namespace vornclient {

// Job status bits of the library's status word.
inline constexpr int JOB_STAT_PEND = 0x1;
inline constexpr int JOB_STAT_PSUSP = 0x2;
inline constexpr int JOB_STAT_RUN = 0x4;
inline constexpr int JOB_STAT_SSUSP = 0x8;
inline constexpr int JOB_STAT_USUSP = 0x10;
inline constexpr int JOB_STAT_EXIT = 0x20;
inline constexpr int JOB_STAT_DONE = 0x40;
inline constexpr int JOB_STAT_UNKWN = 0x10000;

inline int isPend(int s) {
  return (s & 3) != 0;
}
inline int isRunStop(int s) {
  return (s & 0x18) != 0;
}
inline int isTaskFinish(int s) {
  return s & 6;
}
inline int isJobPend(int s) {
  return isPend(s);
}
inline int isJobSusp(int s) {
  return (s & 0x1A) != 0;
}
inline int isStop(int s) {
  return s & 0x1A;
}
inline int isPendStop(int s) {
  return s & 2;
}
inline int isStart(int s) {
  return s & 0x1C;
}
inline int isFinish(int s) {
  return s & 0x60;
}
// Whether the batch parameter VN_SHORT_HOSTLIST is exactly "1".
bool isShortHostFormat();

// The job's status text ("WAIT", "RUN", "ZOMBIE", ...), by its exact status word.
const char *getStatus(const jobInfoEnt &job);
// A task's status text.
const char *get_task_status(const taskInfo &task);
// "-" for a job that has not ended, else "By Signal %d" or "Exit Code %d".
std::string exitstring(time_t endTime, int exitStatus);
// The pending and suspending reason texts of the library, with the load index names.
std::string getWaitReason(const jobInfoEnt &job, jobInfoHead *jInfoH);
std::string getStopReason(const jobInfoEnt &job);
// The load index names the reason texts use: those of the resource table, else the
// built-in eleven; built once. Null (vnerrno VNE_NO_MEM) when memory runs out.
loadIndexLog *initLoadIndex();

// Job ids: the number in the low 32 bits, the array index in bits 32 to 61.
inline int getJobID(int64_t id) {
  return int(uint32_t(uint64_t(id)));
}
inline int getJobIndex(int64_t id) {
  return id == -1 ? 0 : int((id >> 32) & 0x3FFFFFFF);
}
inline int64_t createJobID(int jobID, int jobIndex) {
  return int64_t((uint64_t(uint32_t(jobIndex)) << 32) | uint32_t(jobID));
}

// The user's home directory from the password database, "" for an unknown user.
std::string userHome(const std::string &user);

// A batch host's status text.
const char *HostStatusToString(int hStatus);
// Bit 0x10000 of the first status word of a load record.
inline bool isUnavail(const int *status) {
  return status && (status[0] & 0x10000) != 0;
}
// A load value, or 0 when it was not measured (-1) or is out of range.
inline double loadconv(double v) {
  return v == -1 || v >= 2147483648.0 ? 0 : v;
}
// The first group whose member text contains hname, else "default".
std::string findgrp(const char *hname, const groupInfoEnt *ginfo, int n);

} // namespace vornclient
