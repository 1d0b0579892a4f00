// vnps.linux.cpp: the scan of /proc into the process table, the storage rates kept from
// one scan to the next, and the information file written from the table.
#include "vnps.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace {

// Static so that a scan allocates nothing per process; most of it is never touched.
lsPidInfo procs[PS_TABLE_SIZE];
int numprocs = 0;

// The io counters of every process at the scan that last read them, by process id.
struct ioRec {
  uint64_t read;
  uint64_t write;
};
hashtable *prev_pt = nullptr;
time_t now_time = 0;
time_t previous_time = 0;

// Reads up to PS_STAT_BUF - 1 bytes of a file under the process directory; the length
// read, or -1 after a debug line naming who.
ssize_t readProcFile(const char *who, int pid, const char *name, char *buf) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/%d/%s", psSettings.procDir.c_str(), pid, name);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    vnSysLog(LOG_DEBUG, "%s: open() failed %s %m.", who, path);
    return -1;
  }
  ssize_t n;
  do {
    n = read(fd, buf, PS_STAT_BUF - 1);
  } while (n < 0 && errno == EINTR);
  int saved = errno;
  close(fd);
  if (n <= 0) {
    errno = saved;
    vnSysLog(LOG_DEBUG, "%s: read() failed %s %m.", who, path);
    return -1;
  }
  buf[n] = '\0';
  return n;
}

// The next blank-separated number of a stat line; false when the line ends first.
template <typename T> bool nextField(const char *&p, T &out) {
  while (*p == ' ') p++;
  if (!*p || *p == '\n') return false;
  char *end;
  errno = 0;
  if constexpr (std::is_signed_v<T>)
    out = static_cast<T>(strtoll(p, &end, 10));
  else
    out = static_cast<T>(strtoull(p, &end, 10));
  if (end == p) return false;
  p = end;
  return true;
}

bool skipFields(const char *&p, int n) {
  long long ignored;
  for (int i = 0; i < n; i++)
    if (!nextField(p, ignored)) return false;
  return true;
}

void freeIoRec(void *rec) {
  free(rec);
}

// A rate over the scans' interval; counters that went backwards (a reused process id)
// start a new baseline instead of wrapping round to a huge figure.
int rateOf(uint64_t now, uint64_t before, time_t seconds) {
  if (now < before || seconds <= 0) return 0;
  uint64_t rate = (now - before) / static_cast<uint64_t>(seconds);
  return rate > INT_MAX ? INT_MAX : static_cast<int>(rate);
}

// Drops the counters of every process the scan did not store.
void forgetEnded(hashtable *curr) {
  if (!prev_pt) return;
  hashtable_it it;
  ht_start_iterate(prev_pt, &it);
  char *key;
  while (ht_iterate(&it, &key))
    if (!ht_get(curr, key)) free(ht_rm(prev_pt, key));
}

void fillEntry(lsPidInfo &p, const psStat &st, long pageKiB) {
  p.pid = st.pid;
  p.ppid = st.ppid;
  p.pgid = st.pgid;
  p.utime = static_cast<int>(st.utime / 100);
  p.stime = static_cast<int>(st.stime / 100);
  p.cutime = static_cast<int>(st.cutime / 100);
  p.cstime = static_cast<int>(st.cstime / 100);
  // Sizes that do not fit the file's fields are written as the largest value, not cut.
  p.proc_size = static_cast<int>(std::min<uint64_t>(st.vsize >> 10, INT_MAX));
  p.resident_size = static_cast<int>(std::clamp<int64_t>(st.rss * pageKiB, 0, INT_MAX));
  int stack = static_cast<int32_t>(st.startStack - st.stackPointer);
  p.stack_size = stack < 0 ? 0 : stack;
  p.status = psStatus(st.state);
  p.nthreads = st.nthreads;
  p.diskread = st.diskread;
  p.diskwrite = st.diskwrite;
  p.ngpus = 0;
  snprintf(p.command, sizeof p.command, "%s", st.command);
}

void addGpus(lsPidInfo &p, hashtable *gpus) {
  if (!gpus) return;
  char key[16];
  snprintf(key, sizeof key, "%d", p.pid);
  auto *u = static_cast<psGpuUsage *>(ht_get(gpus, key));
  if (!u) return;
  p.ngpus = u->ngpus;
  for (int i = 0; i < u->ngpus; i++) {
    p.gpuid[i] = u->gpuid[i];
    p.gmem[i] = u->mem[i];
    p.gut[i] = u->gut[i];
    p.gmut[i] = u->mut[i];
    p.gmaxmem[i] = u->maxmem[i];
  }
}

} // namespace

lsPStatType psStatus(char state) {
  switch (state) {
  case 'S':
  case 'D':
    return LS_PSTAT_SLEEP;
  case 'T':
    return LS_PSTAT_STOPPED;
  case 'W':
    return LS_PSTAT_SWAPPED;
  case 'Z':
    return LS_PSTAT_ZOMBI;
  default:
    return LS_PSTAT_RUNNING;
  }
}

int parse_stat(const char *line, psStat *st) {
  // The command may hold blanks and parentheses of its own; only the last ")" closes it.
  const char *open = strchr(line, '(');
  const char *close = strrchr(line, ')');
  if (!open || !close || close < open) return -1;
  char *end;
  long pid = strtol(line, &end, 10);
  if (end == line || end > open) return -1;
  if (pid == 0) {
    vnSysLog(LOG_ERR, "%s: invalid process 0 found: %s", "parse_stat", line);
    return -1;
  }
  st->pid = static_cast<int>(pid);
  size_t len = std::min(static_cast<size_t>(close - open + 1), sizeof st->command - 1);
  for (size_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(open[i]);
    st->command[i] = c <= ' ' || c == 0x7f ? '_' : static_cast<char>(c);
  }
  st->command[len] = '\0';

  const char *p = close + 1;
  while (*p == ' ') p++;
  if (!*p || *p == '\n') return -1;
  st->state = *p++;
  uint64_t startStack, stackPointer;
  bool ok = nextField(p, st->ppid) && nextField(p, st->pgid) && skipFields(p, 8) &&
            nextField(p, st->utime) && nextField(p, st->stime) && nextField(p, st->cutime) &&
            nextField(p, st->cstime) && skipFields(p, 2) && nextField(p, st->nthreads) &&
            skipFields(p, 2) && nextField(p, st->vsize) && nextField(p, st->rss) &&
            skipFields(p, 3) && nextField(p, startStack) && nextField(p, stackPointer);
  if (!ok) return -1;
  st->startStack = static_cast<uint32_t>(startStack);
  st->stackPointer = static_cast<uint32_t>(stackPointer);
  return 0;
}

int vnGetPidInfo(int pid, psStat *st) {
  char buf[PS_STAT_BUF];
  if (readProcFile("vnGetPidInfo", pid, "stat", buf) < 0) return -1;
  if (parse_stat(buf, st) < 0) {
    vnSysLog(LOG_ERR, "%s: parse_stat() failed process %d.", "vnGetPidInfo", pid);
    return -1;
  }
  return 0;
}

void getpsio(int pid, psStat *st) {
  st->diskread = st->diskwrite = 0;
  // Within the same second there is no interval to divide by: the counters stay for the
  // next scan, which then measures over the longer time.
  if (now_time <= previous_time) return;
  char buf[PS_STAT_BUF];
  if (readProcFile("getpsio", pid, "io", buf) < 0) return;
  unsigned long rd, wr;
  if (sscanf(buf,
             "rchar: %*u\nwchar: %*u\nsyscr: %*u\nsyscw: %*u\nread_bytes: %lu\nwrite_bytes: %lu",
             &rd, &wr) != 2)
    return;
  if (!prev_pt && !(prev_pt = ht_create(PS_IO_BUCKETS))) return;
  char key[16];
  snprintf(key, sizeof key, "%d", pid);
  auto *rec = static_cast<ioRec *>(ht_get(prev_pt, key));
  if (!rec) {
    rec = static_cast<ioRec *>(malloc(sizeof *rec));
    if (!rec) return;
    *rec = {rd, wr};
    ht_set(prev_pt, key, rec);
    if (!ht_get(prev_pt, key)) free(rec);
    vnSysLog(LOG_DEBUG1, "%s: process %d first seen, read_bytes %lu write_bytes %lu", "getpsio",
             pid, rd, wr);
    return;
  }
  const time_t seconds = now_time - previous_time;
  st->diskread = rateOf(rd, rec->read, seconds);
  st->diskwrite = rateOf(wr, rec->write, seconds);
  *rec = {rd, wr};
  vnSysLog(LOG_DEBUG1, "%s: process %d diskread %d diskwrite %d", "getpsio", pid, st->diskread,
           st->diskwrite);
}

void scan_procs() {
  now_time = vnTime_();
  psStartGpuSampler();
  hashtable *gpus = psLoadGpuCache(psSettings.gpuCache.c_str());
  DIR *dir = opendir(psSettings.procDir.c_str());
  if (!dir) {
    vnSysLog(LOG_NOTICE, "%s: opendir(/proc) failed: %m.", "scan_procs");
    psFreeGpuTable(gpus);
    return;
  }
  hashtable *curr_pt = ht_create(PS_IO_BUCKETS);
  const long pageKiB = sysconf(_SC_PAGESIZE) / 1024;
  numprocs = 0;
  static psStat st; // one command buffer reused for every process
  static char present[] = "";
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int pid = atoi(e->d_name);
    if (vnGetPidInfo(pid, &st) < 0 || st.pgid == 1) continue;
    getpsio(pid, &st);
    if (curr_pt) ht_set(curr_pt, e->d_name, present);
    fillEntry(procs[numprocs], st, pageKiB);
    addGpus(procs[numprocs], gpus);
    if (++numprocs == PS_MAX_PROCS) {
      vnSysLog(LOG_INFO, "%s: maximum number of processes %d reached.", "scan_procs", PS_MAX_PROCS);
      break;
    }
  }
  // Without the table of this scan nothing can be told apart: the counters stay.
  if (curr_pt) forgetEnded(curr_pt);
  ht_free(curr_pt);
  psFreeGpuTable(gpus);
  closedir(dir);
  logProcessInfo();
  previous_time = now_time;
}

int logProcessInfo() {
  const std::string &file = psSettings.infoFile;
  char tmp[PATH_MAX];
  if (snprintf(tmp, sizeof tmp, "%s.%d.XXXXXX", file.c_str(), static_cast<int>(getpid())) >=
      static_cast<int>(sizeof tmp)) {
    vnSysLog(LOG_ERR, "%s: name %s.%d is too long.", "logProcessInfo", file.c_str(),
             static_cast<int>(getpid()));
    return -1;
  }
  // A new file of our own beside the published one: whatever another user put at a name
  // in a shared directory is never opened, and the rename swaps the files at once.
  int fd = mkstemp(tmp);
  if (fd < 0) {
    vnSysLog(LOG_ERR, "%s: open(%s) failed: %m.", "logProcessInfo", tmp);
    return -1;
  }
  FILE *fp = fchmod(fd, 0644) == 0 ? fdopen(fd, "w") : nullptr;
  if (!fp) {
    vnSysLog(LOG_ERR, "%s: open(%s) failed: %m.", "logProcessInfo", tmp);
    close(fd);
    unlink(tmp);
    return -1;
  }
  static char iobuf[1 << 16];
  setvbuf(fp, iobuf, _IOFBF, sizeof iobuf);
  fprintf(fp, VN_PS_PORT_FMT, psPort_);
  for (int i = 0; i < numprocs; i++) {
    const lsPidInfo &p = procs[i];
    fprintf(fp, VN_PS_PROC_FMT, p.pid, p.ppid, p.pgid, 0, p.utime, p.stime, p.cutime, p.cstime,
            p.proc_size, p.resident_size, p.stack_size, static_cast<int>(p.status), p.nthreads,
            p.diskread, p.diskwrite, p.ngpus);
    for (int g = 0; g < p.ngpus; g++)
      fprintf(fp, VN_PS_GPU_FMT, p.gpuid[g], p.gmem[g], p.gut[g], p.gmut[g], p.gmaxmem[g]);
    fprintf(fp, VN_PS_CMD_FMT, p.command);
  }
  // A file cut short by a full disk would be read as the whole table: it is not published.
  bool written = !ferror(fp);
  if (fclose(fp) != 0) written = false;
  if (!written) {
    vnSysLog(LOG_ERR, "%s: write(%s) failed: %m.", "logProcessInfo", tmp);
    unlink(tmp);
    return -1;
  }
  if (rename(tmp, file.c_str()) != 0) {
    vnSysLog(LOG_ERR, "%s: rename() %s to %s failed: %m.", "logProcessInfo", tmp, file.c_str());
    unlink(tmp);
    return -1;
  }
  vnSysLog(LOG_DEBUG1, "%s: process table updated.", "logProcessInfo");
  return 0;
}

const lsPidInfo *psProcs_() {
  return procs;
}

int psNumProcs_() {
  return numprocs;
}

void psScanReset_() {
  if (prev_pt) ht_destroy(prev_pt, freeIoRec);
  prev_pt = nullptr;
  now_time = previous_time = 0;
  numprocs = 0;
}
