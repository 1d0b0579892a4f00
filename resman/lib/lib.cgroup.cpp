// Job containment in Linux control groups (versions 1 and 2): group paths, limits,
// processor sets, GPU device access, removal, the sweep of empty groups and the control words.
#include "lib.h"
#include "lib.pim.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <numa.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

// The file system type that statfs reports for a unified (version 2) hierarchy; cgroupversion
// counts every other type as version 1.
constexpr long CGROUP2_MAGIC = 0x63677270;
// needClean answers 0 to 100 calls and 1 to the 101st, so a sweep's directory walk is paid for
// only now and then.
constexpr int SWEEP_EVERY = 101;
// In microseconds. Quotas are counted against this period, so a quota of 400000 allows four
// processors' worth of time.
constexpr int CFS_PERIOD = 100000;
// The job name that stands for the server's own processes. Removal and sweeping keep its
// directory, and the sweep admits it although it is not a number.
constexpr const char *SERVER_JOB = "vnexe";

// A negative value lets cgroupversion ask the file system.
int forcedVersion = -1;
// One counter serves all hierarchies: a version 1 CPU call advances it four times, a version 1
// memory call once.
int sweepCount = 0;
// Holds cpuset2str's result until its next call, so callers here copy the text into a string
// before asking for another list.
char cpusetText[1024];
std::vector<char> cpusetBig; // when five bytes per number do not fit cpusetText
char wordsText[128];

// Loads the parameters first, then treats an unset and an empty CGROUP_ROOT alike: null, which
// means that containment is off.
const char *cgroupRoot() {
  initenv_(nullptr, nullptr);
  const char *root = genParams_[CGROUP_ROOT].paramValue;
  return root && *root ? root : nullptr;
}

// A path that does not fit gives an empty string instead of a cut one, which could name another
// group; makeDir refuses the empty string.
std::string format(const char *fmt, const char *root, const char *job, int pid) {
  char buf[PATH_MAX];
  int n = snprintf(buf, sizeof buf, fmt, root, job, pid);
  return n < 0 || n >= static_cast<int>(sizeof buf) ? std::string() : std::string(buf);
}

// Root creates and removes these groups under the caller's name: it must stay one path
// component below the hierarchy.
bool validJobName(const char *job) {
  if (!job || !*job || strchr(job, '/')) return false;
  return strcmp(job, ".") != 0 && strcmp(job, "..") != 0;
}

// An existing directory is a success, because tasks of one job share the upper levels and a second
// call for the same task finds its group already made.
int makeDir(const std::string &path) {
  if (path.empty()) return -1;
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return 0;
  vnSysLog(LOG_ERR, "%s: mkdir(%s) failed: %m", "cgroup", path.c_str());
  return -1;
}

// Makes root/<ctl>/vorn, its job directory and the task directory.
int makeJobDirs(const char *root, const char *ctl, const char *job, int pid, std::string *task) {
  // mkdir makes one level at a time, so the order is from the top down. Controller "memory", job
  // "42" and pid 777 give root/memory/vorn/42/777. The controller directory itself is not made, so
  // a hierarchy that is not there fails the call.
  std::string base = std::string(root) + "/" + ctl + "/vorn";
  std::string jobDir = base + "/" + job;
  *task = jobDir + "/" + std::to_string(pid);
  if (makeDir(base) < 0 || makeDir(jobDir) < 0 || makeDir(*task) < 0) return -1;
  return 0;
}

int writeInt(const std::string &path, long long value) {
  char buf[32];
  snprintf(buf, sizeof buf, "%lld\n", value);
  return write_to_file(path.c_str(), buf);
}

// rmdir on a control group succeeds although the kernel's control files are in it, but fails while
// it holds a process or a child group. Callers therefore remove the task group before the job
// directory.
int removeDir(const std::string &path) {
  if (rmdir(path.c_str()) == 0) return 0;
  vnSysLog(LOG_DEBUG, "%s: rmdir(%s) failed: %m", "cgroup", path.c_str());
  return -1;
}

bool positiveNumber(const char *s) {
  if (!*s) return false;
  for (const char *p = s; *p; p++)
    if (*p < '0' || *p > '9') return false;
  // Some character must follow the leading zeros: "007" passes and "000" does not. The digits are
  // not converted, so a long name cannot overflow.
  return strspn(s, "0") < strlen(s);
}

void sweepV1(const std::string &path) {
  if (needClean()) cleanUpOldCGroups(path.c_str());
}

void sweepV2(const std::string &path) {
  if (needClean()) cleanUpOldCGroupsV2(path.c_str());
}

// The NUMA nodes of the chosen processors, for cpuset.mems: a set whose memory lies on
// node 0 only is wrong for processors of any other node.
std::string nodesOf(const int *cpus, int slots) {
  std::vector<int> nodes;
  // libnuma requires numa_available to be called before its other functions; a negative answer
  // leaves the list empty and node "0" is returned.
  if (numa_available() >= 0)
    for (int i = 0; i < slots; i++) {
      int node = numa_node_of_cpu(cpus[i]);
      if (node >= 0 && std::find(nodes.begin(), nodes.end(), node) == nodes.end())
        nodes.push_back(node);
    }
  if (nodes.empty()) return "0";
  return cpuset2str(nodes.data(), static_cast<int>(nodes.size()));
}

// Splits a whole host's amount among its job slots; a count below 1 divides by 1, which also
// avoids a division by zero.
long long perJob(long long value, int maxJobs) {
  return value / (maxJobs < 1 ? 1 : maxJobs);
}

int constrainCPUv1(const char *root, const char *job, int ncpus, int maxJobs, int slots, int pid,
                   int bits, const int *cpuList) {
  std::string group;
  // This group is made whichever bits led here. With accounting alone the process just joins it
  // and no limit is written.
  if (makeJobDirs(root, "cpu,cpuacct", job, pid, &group) < 0) return -1;
  if (bits & CGROUP_CTL_CPU) {
    // With 2 slots, 8 processors and 4 jobs the shares are 2 * 1024 / 4 = 512 and the quota is 2 *
    // 100000 * 8 / 4 = 400000. The products are long long because 128 slots on 256 processors
    // already pass the range of an int.
    if (writeInt(group + "/cpu.shares", perJob(slots * 1024LL, maxJobs)) < 0 ||
        writeInt(group + "/cpu.cfs_period_us", CFS_PERIOD) < 0 ||
        writeInt(group + "/cpu.cfs_quota_us",
                 perJob(static_cast<long long>(slots) * CFS_PERIOD * ncpus, maxJobs)) < 0)
      return -1;
  }
  // Processor set groups lie directly below cpuset under a "zel." name, not below vorn, which is
  // why sweepV2 cleans them even on version 1.
  if ((bits & CGROUP_CTL_CPUSET) && cpuList) {
    std::string set = format("%s/cpuset/zel.%s.%d", root, job, pid);
    std::string cpus = cpuset2str(cpuList, slots);
    // The kernel refuses a task in a version 1 set whose processors or memory nodes are still
    // empty, so both are written before tasks.
    if (makeDir(set) < 0 || write_to_file((set + "/cpuset.cpus").c_str(), cpus.c_str()) < 0 ||
        write_to_file((set + "/cpuset.mems").c_str(), nodesOf(cpuList, slots).c_str()) < 0 ||
        writeInt(set + "/tasks", pid) < 0)
      return -1;
  }
  // The process joins after the limits are in place, so it does not run in this group without
  // them.
  if (writeInt(group + "/tasks", pid) < 0) return -1;
  std::string r = root;
  sweepV1(r + "/cpu,cpuacct/vorn");
  sweepV2(r + "/cpuset");
  sweepV1(r + "/blkio/vorn");
  sweepV1(r + "/net_cls/vorn");
  return 0;
}

int constrainCPUv2(const char *root, const char *job, int ncpus, int maxJobs, int slots, int pid,
                   int bits, const int *cpuList) {
  std::string group = format(VN_CG_V2_FMT, root, job, pid);
  std::string control = std::string(root) + "/cgroup.subtree_control";
  if (makeDir(group) < 0) return -1;
  if (bits & CGROUP_CTL_CPU) {
    // The result is ignored on purpose of the later write: if the controller is really not
    // enabled, cpu.max is missing and writing it fails the call.
    write_to_file(control.c_str(), "+cpu");
    char max[64];
    snprintf(max, sizeof max, "%lld %d\n",
             perJob(static_cast<long long>(slots) * CFS_PERIOD * ncpus, maxJobs), CFS_PERIOD);
    if (write_to_file((group + "/cpu.max").c_str(), max) < 0) return -1;
  }
  if ((bits & CGROUP_CTL_CPUSET) && cpuList) {
    write_to_file(control.c_str(), "+cpuset");
    std::string cpus = cpuset2str(cpuList, slots);
    if (write_to_file((group + "/cpuset.cpus").c_str(), cpus.c_str()) < 0 ||
        write_to_file((group + "/cpuset.mems").c_str(), nodesOf(cpuList, slots).c_str()) < 0)
      return -1;
  }
  // Version 2 has one group for all controllers, so a single join, after all limits, is enough.
  if (writeInt(group + "/cgroup.procs", pid) < 0) return -1;
  sweepV2(root);
  return 0;
}

// The public calls build paths in strings; running out of memory fails the call.
template <class Fn> int guarded(Fn fn) {
  try {
    return fn();
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
}

} // namespace

void cgroupForceVersion_(int version) {
  forcedVersion = version;
}

// Returns 0 when no root is set or it cannot be examined. A forced version does not switch
// containment on without a root.
int cgroupversion() {
  const char *root = cgroupRoot();
  if (!root) return 0;
  if (forcedVersion >= 0) return forcedVersion;
  struct statfs fs;
  if (statfs(root, &fs) != 0) return 0;
  return static_cast<long>(fs.f_type) == CGROUP2_MAGIC ? 2 : 1;
}

int write_to_file(const char *path, const char *text) {
  // Without O_CREAT a missing control file is an error; a plain file is not left in its place.
  int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    vnSysLog(LOG_ERR, "%s: open(%s) failed: %m", __func__, path);
    return -1;
  }
  size_t len = strlen(text);
  ssize_t n = write(fd, text, len);
  // close may change errno, and the log line's %m needs the error of the write.
  int saved = errno;
  close(fd);
  if (n != static_cast<ssize_t>(len)) {
    errno = saved;
    vnSysLog(LOG_ERR, "%s: write(%s) failed: %m", __func__, path);
    return -1;
  }
  return 0;
}

// Sorts a copy of the first slots entries and joins runs of neighbours: 3,1,2,7 becomes 1,2,3,7
// and then "1-3,7". Duplicates do not form a run, so 6,6,7 gives "6,6-7". A null or empty list
// gives "".
char *cpuset2str(const int *cpus, int slots) {
  std::vector<int> sorted;
  if (cpus && slots > 0) sorted.assign(cpus, cpus + slots);
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) j++;
    if (!text.empty()) text += ',';
    text += std::to_string(sorted[i]);
    if (j > i) text += "-" + std::to_string(sorted[j]);
    i = j + 1;
  }
  char *out = cpusetText;
  if (text.size() >= sizeof cpusetText) {
    cpusetBig.assign(std::max(text.size() + 1, sorted.size() * 5), '\0');
    out = cpusetBig.data();
  }
  memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// A group whose cgroup.procs cannot be opened or read counts as empty. One byte is enough to tell,
// and for a group that is in use after all the kernel still refuses the rmdir.
int cgroupIsEmpty(const char *path) {
  std::string procs = std::string(path) + "/cgroup.procs";
  int fd = open(procs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  char c;
  ssize_t n = read(fd, &c, 1);
  close(fd);
  return n <= 0;
}

int needClean() {
  if (++sweepCount < SWEEP_EVERY) return 0;
  sweepCount = 0;
  return 1;
}

void cleanUpOldCGroups(const char *path) {
  DIR *top = opendir(path);
  if (!top) return;
  while (dirent *job = readdir(top)) {
    bool server = strcmp(job->d_name, SERVER_JOB) == 0;
    // This also drops "." and "..", which are not numbers.
    if (!server && !positiveNumber(job->d_name)) continue;
    std::string jobDir = std::string(path) + "/" + job->d_name;
    DIR *tasks = opendir(jobDir.c_str());
    if (!tasks) continue;
    bool removed = false;
    while (dirent *task = readdir(tasks)) {
      if (!positiveNumber(task->d_name)) continue;
      std::string taskDir = jobDir + "/" + task->d_name;
      if (cgroupIsEmpty(taskDir.c_str()) && rmdir(taskDir.c_str()) == 0) removed = true;
    }
    closedir(tasks);
    // Only a job directory that lost a task group in this pass is tried, so one that another call
    // has just made and not yet filled is left alone. With other task groups left in it, rmdir
    // fails and it stays.
    if (removed && !server) rmdir(jobDir.c_str());
  }
  closedir(top);
}

void cleanUpOldCGroupsV2(const char *path) {
  DIR *dir = opendir(path);
  if (!dir) return;
  while (dirent *e = readdir(dir)) {
    if (strncmp(e->d_name, "zel.", 4) != 0) continue;
    std::string group = std::string(path) + "/" + e->d_name;
    struct stat st;
    // lstat does not follow links, so a link named "zel." something is passed over like a plain
    // file.
    if (lstat(group.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (cgroupIsEmpty(group.c_str())) rmdir(group.c_str());
  }
  closedir(dir);
}

// Returns 0 when control is off, before the job name is looked at. The limit is written before the
// process joins, and on version 2 the group is the one that vnConstrainCPU uses too.
int vnSConstrainMem(const char *jobName, unsigned long limit, int pid, int cgroupVal) {
  return guarded([&] {
    int version = cgroupversion();
    if (version == 0 || !(cgroupVal & CGROUP_CTL_MEM)) return 0;
    if (!validJobName(jobName)) return -1;
    const char *root = cgroupRoot();
    char value[32];
    snprintf(value, sizeof value, "%lu\n", limit);
    if (version == 1) {
      std::string group;
      if (makeJobDirs(root, "memory", jobName, pid, &group) < 0 ||
          write_to_file((group + "/memory.limit_in_bytes").c_str(), value) < 0 ||
          writeInt(group + "/tasks", pid) < 0)
        return -1;
      sweepV1(std::string(root) + "/memory/vorn");
      return 0;
    }
    std::string group = format(VN_CG_V2_FMT, root, jobName, pid);
    if (makeDir(group) < 0 || write_to_file((group + "/memory.max").c_str(), value) < 0 ||
        writeInt(group + "/cgroup.procs", pid) < 0)
      return -1;
    return 0;
  });
}

int vnConstrainMem(unsigned long limit, int pid, int cgroupVal) {
  return vnSConstrainMem(SERVER_JOB, limit, pid, cgroupVal);
}

int vnSRemoveCgroupMem(const char *jobName, int pid, int cgroupVal) {
  return guarded([&] {
    // On version 2 the memory limit lives in the group shared with the CPU controls, which
    // vnRmCgroupCPU removes, so there is nothing to do here.
    if (cgroupversion() != 1 || !(cgroupVal & CGROUP_CTL_MEM)) return 0;
    if (!validJobName(jobName)) return -1;
    std::string jobDir = std::string(cgroupRoot()) + "/memory/vorn/" + jobName;
    if (removeDir(jobDir + "/" + std::to_string(pid)) < 0) return -1;
    // Fails when another task of the job still has a group here, although this task's own group is
    // already gone.
    if (strcmp(jobName, SERVER_JOB) != 0 && removeDir(jobDir) < 0) return -1;
    return 0;
  });
}

int vnRemoveCgroupMem(int pid, int cgroupVal) {
  return vnSRemoveCgroupMem(SERVER_JOB, pid, cgroupVal);
}

int vnConstrainCPU(const char *jobName, int ncpus, int maxJobs, int slots, int pid, int cgroupVal,
                   const int *cpuList) {
  return guarded([&] {
    int version = cgroupversion();
    bool cpu = cgroupVal & (CGROUP_CTL_CPU | CGROUP_CTL_ACCT);
    bool set = (cgroupVal & CGROUP_CTL_CPUSET) && cpuList;
    if (version == 0 || (!cpu && !set)) return 0;
    if (!validJobName(jobName)) return -1;
    const char *root = cgroupRoot();
    if (version == 1)
      return constrainCPUv1(root, jobName, ncpus, maxJobs, slots, pid, cgroupVal, cpuList);
    return constrainCPUv2(root, jobName, ncpus, maxJobs, slots, pid, cgroupVal, cpuList);
  });
}

int vnRmCgroupCPU(const char *jobName, int pid, int cgroupVal) {
  return guarded([&] {
    int version = cgroupversion();
    if (version == 0 || !(cgroupVal & (CGROUP_CTL_CPU | CGROUP_CTL_ACCT | CGROUP_CTL_CPUSET)))
      return 0;
    if (!validJobName(jobName)) return -1;
    const char *root = cgroupRoot();
    if (version == 2) return removeDir(format(VN_CG_V2_FMT, root, jobName, pid));
    std::string jobDir = std::string(root) + "/cpu,cpuacct/vorn/" + jobName;
    if (removeDir(jobDir + "/" + std::to_string(pid)) < 0 || removeDir(jobDir) < 0) return -1;
    // The result is not looked at, since this group exists only for a job that was given a
    // processor set.
    removeDir(format("%s/cpuset/zel.%s.%d", root, jobName, pid));
    return 0;
  });
}

int vnConstrainGPU(const char *jobName, int ngpus, const int *gpuIndices, int pid, int cgroupVal) {
  return guarded([&] {
    const char *root = cgroupRoot();
    if (!root || !(cgroupVal & CGROUP_CTL_GPU)) return 0;
    if (!validJobName(jobName)) return -1;
    if (cgroupversion() == 2) {
      // The unified hierarchy has no device controller; hiding GPUs would take a device
      // program, which this library does not load.
      static bool told = false;
      // The warning is logged once in a process, while each call still fails.
      if (!told)
        vnSysLog(LOG_WARNING,
                 "%s: GPU device control is not available with control group "
                 "version 2; GPUs are not hidden",
                 __func__);
      told = true;
      return -1;
    }
    gpuConf *conf = vn_gpuconf(genParams_[VN_CONFDIR].paramValue, 1);
    if (!conf) return -1;
    int majors[VN_MAX_GPU_DEVICES], minors[VN_MAX_GPU_DEVICES], count = 0;
    if (gpuMajorMinor(conf, majors, minors, &count) < 0 || count == 0) return 0;
    std::string group;
    if (makeJobDirs(root, "devices", jobName, pid, &group) < 0) return -1;
    // A new version 1 device group starts with its parent's access, so only the GPUs to be hidden
    // need a line.
    std::string deny = group + "/devices.deny";
    for (int gpu = 0; gpu < count; gpu++) {
      // A null list or a count of 0 or less hides every GPU; std::max keeps the end of the range
      // from falling before its start.
      if (gpuIndices && std::find(gpuIndices, gpuIndices + std::max(ngpus, 0), gpu) !=
                            gpuIndices + std::max(ngpus, 0))
        continue;
      char line[64];
      snprintf(line, sizeof line, "c %d:%d rwm\n", majors[gpu], minors[gpu]);
      if (write_to_file(deny.c_str(), line) < 0) return -1;
    }
    if (writeInt(group + "/tasks", pid) < 0) return -1;
    sweepV1(std::string(root) + "/devices/vorn");
    return 0;
  });
}

int vnRmCgroupGPU(const char *jobName, int pid, int cgroupVal) {
  return guarded([&] {
    const char *root = cgroupRoot();
    if (!root || !(cgroupVal & CGROUP_CTL_GPU)) return 0;
    if (!validJobName(jobName)) return -1;
    std::string jobDir = std::string(root) + "/devices/vorn/" + jobName;
    if (removeDir(jobDir + "/" + std::to_string(pid)) < 0) return -1;
    if (strcmp(jobName, SERVER_JOB) != 0 && removeDir(jobDir) < 0) return -1;
    return 0;
  });
}

int vnKillAllProcsInCgroups(int pid, int logLevel) {
  int *list = nullptr;
  int n = findPSfromCgroup(pid, &list);
  for (int i = 0; i < n; i++) {
    // kill takes 0 as the caller's own process group and -1 as every process it may signal, so
    // such entries must not reach it.
    if (list[i] <= 0) continue;
    kill(list[i], SIGKILL);
    vnSysLog(logLevel, "%s: In task process <%d>, escaped process <%d> killed", __func__, pid,
             list[i]);
  }
  free(list);
  return 0;
}

char *cgroup_int2str(int cgroupVal) {
  wordsText[0] = '\0';
  // "remove" outranks the other bits: 0x21 gives "remove" alone.
  if (cgroupVal & CGROUP_CTL_REMOVE) {
    snprintf(wordsText, sizeof wordsText, "remove");
    return wordsText;
  }
  static const struct {
    int bit;
    const char *word;
  } words[] = {{CGROUP_CTL_CPU, "cpu"},
               {CGROUP_CTL_MEM, "mem"},
               {CGROUP_CTL_GPU, "gpu"},
               {CGROUP_CTL_ACCT, "acct"},
               {CGROUP_CTL_CPUSET, "cpuset"}};
  for (const auto &w : words) {
    if (!(cgroupVal & w.bit)) continue;
    if (wordsText[0]) strcat(wordsText, " ");
    strcat(wordsText, w.word);
  }
  return wordsText;
}

int cgroup_str2int(const char *text) {
  if (!text || !*text) return 0;
  if (strstr(text, "remove")) return CGROUP_CTL_REMOVE;
  int bits = 0;
  // Looks for a "cpu" that does not begin "cpuset": in "cpuset cpu" the first match is passed over
  // and the second sets the bit. "cpuset" alone gives 0, so that word from cgroup_int2str is not
  // turned back into its bit.
  for (const char *p = strstr(text, "cpu"); p; p = strstr(p + 1, "cpu"))
    if (strncmp(p, "cpuset", 6) != 0) {
      bits |= CGROUP_CTL_CPU;
      break;
    }
  if (strstr(text, "mem")) bits |= CGROUP_CTL_MEM;
  if (strstr(text, "gpu")) bits |= CGROUP_CTL_GPU;
  if (strstr(text, "acct")) bits |= CGROUP_CTL_ACCT;
  return bits;
}
