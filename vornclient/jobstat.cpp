// The status, exit and reason texts of jobs, tasks and hosts.
#include "jobstat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vornclient {

// Turns numeric states from the library into the short texts shown to users, and looks up a few
// related facts such as home directories and host groups. The status functions are plain mappings
// with a fallback text. The two reason functions pass a table of load index names to the library;
// that table is built on first use and then kept for the process.
bool isShortHostFormat() {
  const char *v = vnParams[VNB_SHORT_HOSTLIST].paramValue;
  return v && strcmp(v, "1") == 0;
}

// Compares the whole word, not single bits: 0x4 is "RUN", 0x204 is "WAIT", and an unlisted mix
// such as 0x44 is "ERROR".
const char *getStatus(const jobInfoEnt &job) {
  switch (job.status) {
  case 0:
    return "NULL";
  case 0x1:
  case 0x204:
    return "WAIT";
  case 0x2:
    return "WSTOP";
  case 0x4:
    return "RUN";
  case 0x8:
    return "SYSSTOP";
  case 0x10:
    return "USRSTOP";
  case 0x20:
    return (job.reasons & 0x2) ? "ZOMBIE" : "EXIT";
  case 0x40:
  case 0xC0:
  case 0x140:
  case 0x240:
    return "FINISH";
  case 0x10000:
    return "UNKNOWN";
  default:
    return "ERROR";
  }
}

const char *get_task_status(const taskInfo &task) {
  switch (task.status) {
  case 0:
    return "RUN";
  case 1:
    return "STOP";
  case 2:
    return "EXIT";
  case 4:
    return "FINISH";
  case 16:
    return "UNKNOWN";
  default:
    return "ERROR";
  }
}

std::string exitstring(time_t endTime, int exitStatus) {
  if (endTime <= 0) return "-";
  const int code = exitStatus >> 8;
  char buf[64];
  // Codes 129 to 192 stand for signals 1 to 64: status 35072 shifts to 137, and 137 & 0x7F gives
  // "By Signal 9". Status 256 gives "Exit Code 1".
  if (code >= 129 && code <= 192)
    snprintf(buf, sizeof buf, "By Signal %d", code & 0x7F);
  else if (exitStatus < 0)
    snprintf(buf, sizeof buf, "By Signal %d", exitStatus);
  else
    snprintf(buf, sizeof buf, "Exit Code %d", code);
  return buf;
}

// The result points at static storage, so callers must not free it, and another call refills the
// same table.
loadIndexLog *initLoadIndex() {
  static loadIndexLog table{0, nullptr};
  static std::vector<char *> names;
  static const char *const builtin[] = {"r15s", "r1m", "r15m", "ut",  "pg", "io",
                                        "up",   "it",  "swp",  "mem", "tmp"};
  vnInfo *info = vnGetInfo();
  try {
    // The loop reads numIndx entries of resTable, so a count outside 0 to nRes falls back to the
    // built-in names.
    if (info && info->numIndx >= 0 && info->numIndx <= info->nRes) {
      names.resize(size_t(info->numIndx));
      for (int i = 0; i < info->numIndx; i++) names[size_t(i)] = info->resTable[i].name;
    } else {
      names.clear();
      for (const char *name : builtin) names.push_back(const_cast<char *>(name));
    }
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  // Set after filling, because growing the vector may move its data.
  table.nIdx = int(names.size());
  table.name = names.data();
  return &table;
}

namespace {
// Kept for the process once built, as the reason texts want the same names throughout.
loadIndexLog *loadIndex() {
  static loadIndexLog *ld = initLoadIndex();
  return ld;
}
} // namespace

std::string getWaitReason(const jobInfoEnt &job, jobInfoHead *jInfoH) {
  // A null text becomes "", since std::string cannot be built from null.
  const char *text = vnPendReason(job.numReasons, job.reasonTb, jInfoH, loadIndex());
  return text ? text : "";
}

std::string getStopReason(const jobInfoEnt &job) {
  const char *text = vnSuspReason(job.reasons, job.subreasons, loadIndex());
  return text ? text : "";
}

std::string userHome(const std::string &user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  passwd pw{}, *found = nullptr;
  // ERANGE means the buffer was too small; it doubles until it reaches 1 MiB.
  while (getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  return found && found->pw_dir ? found->pw_dir : "";
}

const char *HostStatusToString(int s) {
  if (s == 0) return "Ok";
  // Needs 0x40 set with 0x400 and 0x800 clear, so 0x440 passes on to the table and gives
  // "OK-Power".
  if ((s & 0xC40) == 0x40) return "Unavail";
  if ((s & 0x7020) == 0x20) return "Unreach";
  static const struct {
    int bit;
    const char *text;
  } closed[] = {{0x4, "Closed-Admin"},   {0x100, "Closed-Excl"}, {0x8, "Closed-Lock"},
                {0x200, "Closed-LockM"}, {0x80, "Closed-LS"},    {0x2, "Closed-Wind"},
                {0x10, "Closed-Full"},   {0x1, "Closed-Busy"},   {0x1000, "Resuming"},
                {0x2000, "Suspending"},  {0x4000, "Restarting"}, {0x400, "OK-Power"},
                {0x800, "Closed-Power"}};
  // Table order is priority: 0x5 gives "Closed-Admin", not "Closed-Busy".
  for (const auto &c : closed)
    if (s & c.bit) return c.text;
  return "Unknown";
}

std::string findgrp(const char *hname, const groupInfoEnt *ginfo, int n) {
  // The earliest matching group wins; a null name or array gives "default".
  for (int i = 0; hname && ginfo && i < n; i++)
    if (ginfo[i].memberList && strstr(ginfo[i].memberList, hname)) return ginfo[i].group;
  return "default";
}

} // namespace vornclient
