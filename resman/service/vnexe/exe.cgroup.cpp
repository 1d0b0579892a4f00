// Control groups of a started task: the server's CPU and memory groups with the task's
// resident-set limit, and the GPU devices allocated to it on this host.
#include "vnexe.h"

#include "lib.rexec.h"
#include "vorn.cgroup.h"
#include "vorn.node.h"

#include <unistd.h>

#include <cstring>

namespace {

// Root for the group files, and back.
struct AsRoot {
  uid_t uid;
  gid_t gid;
  // The uid goes first, since changing the effective group needs root; the old uid comes back from
  // setEUid, and the old gid is read before setegid replaces it.
  AsRoot() : uid(setEUid(0)), gid(getegid()) {
    if (!debug && setegid(0) < 0) vnSysLog(LOG_DEBUG, "%s: setegid(0) failed, %m.", "cgroup");
  }
  ~AsRoot() {
    // The group goes back while the process is still root; with the uid restored first, setegid
    // could be refused.
    if (!debug && setegid(gid) < 0)
      vnSysLog(LOG_DEBUG, "%s: setegid(%d) failed, %m.", "cgroup", int(gid));
    setEUid(uid);
  }
};

} // namespace

// Gives 0 when the variable is absent, which exeTaskCgroups takes as no groups at all.
int getcgroup(char **env) {
  static const char name[] = "VN_CGROUP=";
  for (char **e = env; e && *e; ++e)
    if (strncmp(*e, name, sizeof name - 1) == 0) return cgroup_str2int(*e + sizeof name - 1);
  return 0;
}

int setup_mem_cgroup(vnLimit *limits, int pid, int bits) {
  struct rlimit rss;
  // Slot 5 is the resident-set limit, as in the table of setlimits; its soft value becomes the
  // memory group's limit.
  rlimitDecode_(&limits[5], &rss, 5);
  AsRoot root;
  int rc = 0;
  if (vnConstrainCPU("vnexe", 100, 100, 100, pid, bits, nullptr) < 0) {
    vnSysLog(LOG_ERR, "%s: failed to set CPU cgroup for pid %d", "setup_mem_cgroup", pid);
    // A CPU failure is remembered in the result, but the memory group is still tried.
    rc = -1;
  }
  if (vnConstrainMem((unsigned long)rss.rlim_cur, pid, bits) < 0) {
    vnSysLog(LOG_ERR, "%s: failed for pid %d: %m", "setup_mem_cgroup", pid);
    rc = -1;
  }
  return rc;
}

int setup_gpu_cgroup(char **env, int pid, int bits) {
  static const char name[] = "GPU_ALLOCATION=";
  const char *value = "";
  for (char **e = env; e && *e; ++e)
    if (const char *at = strstr(*e, name)) {
      value = at + sizeof name - 1;
      break;
    }
  vnSysLog(LOG_DEBUG, "%s: GPU_ALLOCATION=%s, pid=%d", "setup_gpu_cgroup", value, pid);
  AsRoot root;
  vnSysLog(LOG_DEBUG, "%s: uid=%d, euid=%d, gid=%d", "setup_gpu_cgroup", int(getuid()),
           int(geteuid()), int(getgid()));
  int count = 0;
  const int *gpus = gpusAllocatedOnTheHost(value, &count);
  return vnConstrainGPU("vnexe", count, gpus, pid, bits);
}

void exeTaskCgroups(client *cl, exeBill *bill, int pid) {
  const int bits = getcgroup(cl->env);
  if (bits == 0) return;
  // Both results are dropped, so a failed memory or CPU group does not keep the GPU step from
  // running.
  setup_mem_cgroup(bill->vnLimits, pid, bits);
  setup_gpu_cgroup(cl->env, pid, bits);
}
