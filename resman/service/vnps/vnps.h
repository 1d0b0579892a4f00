// vnps.h: the process information service: its parameters and settings, the process scan
// that publishes the information file, and the GPU sampler that feeds it.
#pragma once

#include "daemon.h"
#include "lib.h"
#include "lib.pim.h"

#include <cstdint>
#include <ctime>
#include <string>

// ---- parameters and settings ----

// Indexes of psParams, in list order; the last two only move the GPU tool and its cache.
enum psParamIndex {
  PS_LS_DEBUG,
  PS_LOGDIR,
  PS_DEBUG_PS,
  PS_LOG_MASK,
  PS_TIME_PS,
  PS_SLEEPTIME,
  PS_INFODIR,
  PS_NPROC,
  PS_TRACE,
  PS_UPDATE_INTERVAL,
  PS_SERVERDIR,
  PS_CONTAINER_RUSAGE,
  PS_GPU_ROOT,
  PS_GPU_CACHE,
  PS_PARAM_COUNT
};
extern config_param psParams[PS_PARAM_COUNT + 1];

inline constexpr int PS_DEFAULT_SLEEPTIME = 3;
inline constexpr int PS_DEFAULT_INTERVAL = 30;
inline constexpr int PS_MAX_PROCS = 65535;  // entries one scan stores
inline constexpr int PS_TABLE_SIZE = 65536; // room in the process table
inline constexpr int PS_STAT_BUF = 8192;    // a stat or io file is read up to 8191 bytes
inline constexpr int PS_IO_BUCKETS = 1001;  // counter tables
inline constexpr int PS_GPU_BUCKETS = 101;  // per-process GPU table
inline constexpr int PS_MAX_GPUS = VN_PS_MAX_GPUS;
inline constexpr int PS_TOOL_TIMEOUT = 60; // seconds the GPU tool may take per call
inline constexpr const char *PS_GPU_CACHE_DEFAULT = "/tmp/vnnv_ps.out";

// What start-up decided; tests set the fields directly.
struct vnpsSettings {
  std::string infoFile;          // the published information file
  std::string procDir = "/proc"; // where processes are read
  std::string gpuRoot;           // prefix of the GPU tool and of the kind probes ("" = "/")
  std::string gpuCache = PS_GPU_CACHE_DEFAULT;
  std::string serverDir; // VN_SERVERDIR, for boxgauge
  int sleepTime = PS_DEFAULT_SLEEPTIME;
  int updateInterval = PS_DEFAULT_INTERVAL;
  bool containerUsage = false;
  bool gpuSampling = true; // whether scans start the sampler child
};
extern vnpsSettings psSettings;

// The refresh port in host order, written as line 1 of the information file (psPort of
// the reader names the reader's call that reads it back).
extern int psPort_;
// Set by the stop signals; the loop ends at its next pass.
extern volatile sig_atomic_t gothup;

// The whole program: options, parameters, the log, then the loop. Its exit status.
int vnpsMain(int argc, char **argv);
// The loop: 0 when the parent went away or a stop signal came, -1 when it cannot start.
int doServ();
// One scan and, when container usage is on, one container collector start.
void psUpdate();

// ---- the process scan ----

// One process as its stat and io files give it, before the scan converts the units.
struct psStat {
  int pid = 0, ppid = 0, pgid = 0;
  char state = '\0';
  int64_t utime = 0, stime = 0, cutime = 0, cstime = 0; // clock ticks
  int nthreads = 0;
  uint64_t vsize = 0; // bytes
  int64_t rss = 0;    // pages
  uint32_t startStack = 0, stackPointer = 0;
  int diskread = 0, diskwrite = 0;
  char command[VN_PS_CMD_LEN] = "";
};

// Parses a stat line; the command keeps its parentheses, its blanks and other white space
// turned into "_" so that it stays one word of the file. 0, or -1 for a line that is cut
// short or names process 0.
int parse_stat(const char *line, psStat *st);
// The state letter as the file's status.
lsPStatType psStatus(char state);
// Reads one process: 0, or -1 when it vanished or its line is bad.
int vnGetPidInfo(int pid, psStat *st);
// Fills the io rates of st from the process's io file and the counter table.
void getpsio(int pid, psStat *st);
// Runs one scan and publishes the file.
void scan_procs();
// Writes the process table as the information file: 0, or -1 (the old file stays).
int logProcessInfo();

// The table of the last scan and its size.
const lsPidInfo *psProcs_();
int psNumProcs_();
// Forgets the counter table and the scan times (for tests).
void psScanReset_();

// ---- GPU sampling ----

// One process's GPU usage from the cache.
struct psGpuUsage {
  int ngpus;
  int gpuid[PS_MAX_GPUS];
  int mem[PS_MAX_GPUS];
  int gut[PS_MAX_GPUS];
  int mut[PS_MAX_GPUS];
  int maxmem[PS_MAX_GPUS];
};

// Starts the sampler unless one is running.
void psStartGpuSampler();
// The cache as a table of psGpuUsage keyed by process id, or null without usable data;
// the caller frees it with psFreeGpuTable.
hashtable *psLoadGpuCache(const char *path);
void psFreeGpuTable(hashtable *tab);
// The sampling done in the sampler child: queries the tool and rewrites the cache.
void gpu_dynamic_info_nvidia_smi();
// The sampler's text products, apart from running the tool (for tests): the cache text
// from the query output and the process listing of a GPU kind; "" when no GPU is listed.
std::string psGpuCacheText(const std::string &query, const std::string &pmon, int kind);
// Writes text over path through a new file made beside it: 0, or -1.
int psReplaceFile(const std::string &path, const std::string &text);
