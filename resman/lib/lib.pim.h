// lib.pim.h: the process information file that vnps writes and the library reads (layout,
// names, line formats), and the internal calls of the reader and of control group containment.
#pragma once

#include "vorn.h"

#include <cstddef>
#include <ctime>

// ---- the process information file --------------------------------------------------

// Process states of the file's status field.
enum lsPStatType {
  LS_PSTAT_RUNNING = 0,
  LS_PSTAT_INTERRUPTIBLE = 1,
  LS_PSTAT_UNINTERRUPTIBLE = 2,
  LS_PSTAT_ZOMBI = 3,
  LS_PSTAT_STOPPED = 4,
  LS_PSTAT_SWAPPED = 5,
  LS_PSTAT_SLEEP = 6,
  LS_PSTAT_EXITING = 7
};

inline constexpr int VN_PS_MAX_GPUS = 128;      // GPU groups one line may carry
inline constexpr int VN_PS_CMD_LEN = 4096;      // command text, terminator included
inline constexpr int VN_PS_LINE_MAX = 4095;     // characters of a container file line
inline constexpr int VN_PS_LINE_INTS = 16;      // integers before the GPU groups
inline constexpr int VN_PS_GPU_INTS = 5;        // integers of one GPU group
inline constexpr int VN_PS_STALE_STACK = -1;    // stack_size of a process gone stale
inline constexpr int VN_PS_DEFAULT_SLEEP = 3;   // seconds between rescans a reader asks
inline constexpr int VN_PS_DEFAULT_UPDATE = 30; // seconds between the service's own scans
inline constexpr const char *VN_PS_DEFAULT_DIR = "/tmp";

// Names: the information file and the container usage file in a directory, or in /tmp
// without one; the writer's temporary name is the file name and its process id.
inline constexpr const char *VN_PS_FILE_FMT = "%s/vnps.info.%s";
inline constexpr const char *VN_PS_FILE_TMP_FMT = "/tmp/vnps.info.%s";
inline constexpr const char *VN_PS_CFILE_FMT = "%s/vnps.info.c.%s";
inline constexpr const char *VN_PS_CFILE_TMP_FMT = "/tmp/vnps.info.c.%s";
inline constexpr const char *VN_PS_WRITE_TMP_FMT = "%s.%d";

// Line 1 is the refresh port; each further line is one process: the 16 integers in the
// order of lsPidInfo, ngpus groups of five, then the command as one blank-free word.
inline constexpr const char *VN_PS_PORT_FMT = "%d\n";
inline constexpr const char *VN_PS_PROC_FMT = "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d";
inline constexpr const char *VN_PS_GPU_FMT = " %d %d %d %d %d";
inline constexpr const char *VN_PS_CMD_FMT = " %s\n";

// One process of the file.
struct lsPidInfo {
  int pid;
  int ppid;
  int pgid;
  int jobid; // never filled by the sampler: 0
  int utime; // seconds
  int stime;
  int cutime;
  int cstime;
  int proc_size;     // KiB
  int resident_size; // KiB
  int stack_size;    // bytes; VN_PS_STALE_STACK marks a stale process
  lsPStatType status;
  char command[VN_PS_CMD_LEN]; // "(name)" as the kernel's stat file gives it
  int nthreads;
  int diskread; // bytes per second
  int diskwrite;
  int ngpus;
  int gpuid[VN_PS_MAX_GPUS];
  int gmem[VN_PS_MAX_GPUS];
  int gut[VN_PS_MAX_GPUS];
  int gmut[VN_PS_MAX_GPUS];
  int gmaxmem[VN_PS_MAX_GPUS];
};

// Control group paths that the reader searches for escaped processes.
inline constexpr const char *VN_CG_V1_CPU_FMT = "%s/cpu,cpuacct/vorn/%s/%d";
inline constexpr const char *VN_CG_V2_FMT = "%s/zel.%s.%d";

// -- end of the process information file

// ---- process information reader (internal) ---------------------------------------

// One container of the container usage file.
struct crusage {
  char *id;
  char *name;
  int utime;
  int stime;
  int mem;
  int swap;
  int n_pids;
  int *pids;
};

// Reads the information file into the process table (the previous table is dropped):
// 0, or -1 with vnerrno 68 when the file cannot be opened safely or read, or is empty or
// has no port line.
int readPSFile(const char *path);
// The same from bytes already read; the table keeps its own copy.
int readPSBuf(const char *buf, size_t len);
// Entries of the process table and their number, valid until the next read.
int psTableSize_();
const lsPidInfo *psTableEntry_(int i);
// Lines of the last read that were not in the line form and were left out.
int psTableSkipped_();
// The port of line 1 of the information file, or -1.
int psPort(const char *path);
// Opens a file of the reader for reading: a regular file, reached without following a
// link, owned by root or by the reader's own user, writable by nobody else. The
// descriptor, or -1 (two tries one second apart; vnerrno 68).
int openPSFile(const char *path);
// Reads the container usage file when it is recent and not empty; the number of
// containers read, 0 when it was ignored or bad (the previous list then stays unless
// it was replaced).
int readCInfoFile(const char *path);
// The containers of the last read.
int psContainerCount_();
const crusage *psContainer_(int i);
// The first container whose name contains name, or null.
crusage *getContainerRusage(const char *name);
// The usage of the given process groups from the table as getJInfo_ builds it (no
// rescan); null when nothing was found. *stalePgid gets the group of a stale process
// met on the way, or 0.
jRusage *readPSInfo(int npgid, const int *pgids, int topPid, const char *cName, int *stalePgid);
// Forgets the parameters, the table, the containers and the time of the last request.
void pimReset_();

// -- end of process information reader (internal)

// ---- control group containment (internal) --------------------------------------------

// 0 off, 1 one hierarchy per controller, 2 the unified hierarchy.
int cgroupversion();
// Replaces version detection (for tests on a fake tree); -1 restores it.
void cgroupForceVersion_(int version);
// Opens an existing control file for writing and writes text: 0, or -1.
int write_to_file(const char *path, const char *text);
// "1-3,7" of the first slots processors; module storage.
char *cpuset2str(const int *cpus, int slots);
// 1 when the group's cgroup.procs cannot be opened or holds nothing.
int cgroupIsEmpty(const char *path);
// True on every 101st call.
int needClean();
void cleanUpOldCGroups(const char *path);
void cleanUpOldCGroupsV2(const char *path);

// -- end of control group containment (internal)
