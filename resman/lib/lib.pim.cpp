// The process information reader: the vnps file and its refresh request, the container
// usage file, and a job's usage summed over its process groups, children and control group.
#include "lib.h"
#include "lib.pim.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// ---- parameters and names ----------------------------------------------------------

enum {
  // These are indexes into psParams, so both lists must keep the same order: a name put in the
  // middle of one and not the other makes firstUse read the wrong values.
  PS_INFODIR,
  PS_SLEEPTIME,
  PS_LS_DEBUG,
  PS_LOGDIR,
  PS_SLEEPTIME_UPDATE,
  PS_UPDATE_INTERVAL,
  PS_CONTAINER_RUSAGE
};
// firstUse has initenv_ fill the values, and pimReset_ walks the table up to the null name and
// frees each value, so the null pair must stay last.
config_param psParams[] = {{"VN_PS_INFODIR", nullptr},
                           {"VN_PS_SLEEPTIME", nullptr},
                           {"VN_LS_DEBUG", nullptr},
                           {"VN_LOGDIR", nullptr},
                           {"VN_PS_SLEEPTIME_UPDATE", nullptr},
                           {"VN_PS_UPDATE_INTERVAL", nullptr},
                           {"ENABLE_CONTAINER_RUSAGE", nullptr},
                           {nullptr, nullptr}};

// One copy serves the process: firstUse fills it and pimReset_ puts the defaults back.
struct ReaderState {
  bool ready = false;
  std::string psFile, cFile;
  int sleepTime = VN_PS_DEFAULT_SLEEP;
  int updateInterval = VN_PS_DEFAULT_UPDATE;
  bool onlyOnInterval = false;
  bool containers = true;
  in_addr addr{};
  // Zero lies so far in the past that the first jobInfo call asks for a rescan under any ordinary
  // sleep time.
  time_t lastRequest = 0;
};
ReaderState rs;

// A whole decimal int as scanf's %d reads it; a value out of range is refused.
bool intValue(const char *text, int *out) {
  if (!text) return false;
  char *end;
  // strtol reports overflow through errno alone and leaves it untouched on success, so an old
  // value has to be cleared first.
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text || errno || v < INT_MIN || v > INT_MAX) return false;
  while (isspace(static_cast<unsigned char>(*end))) end++;
  // White space may follow the number but nothing else: " 30 " gives 30, while "30s" stops at the
  // s and is refused.
  if (*end) return false;
  *out = static_cast<int>(v);
  return true;
}

// Step 3 of the first use: a negative or unreadable number falls back to the default.
int positiveParam(const char *value, int fallback, bool sleepKey) {
  if (!value) return fallback;
  int v;
  // Zero passes despite the wording of the messages. As the sleep time it makes jobInfo ask for a
  // rescan on each call, as long as the clock does not go back.
  if (intValue(value, &v) && v >= 0) return v;
  if (sleepKey)
    vnSysLog(LOG_ERR, "VN_PS_SLEEPTIME value <%s> must be a positive integer, defaulting to %d",
             value, fallback);
  else
    vnSysLog(LOG_ERR, "%s: VN_PS_UPDATE_INTERVAL value %s must be a positive integer, set to %d",
             "getJInfo_", value, fallback);
  return fallback;
}

// The ready flag is set as the very last step, so a failure anywhere before it makes the next call
// go through the whole setup again.
bool firstUse() {
  if (rs.ready) return true;
  if (initenv_(psParams, nullptr) < 0) {
    vnSysLog(LOG_ERR, "%s: initenv_() failed: %M", "getJInfo_");
    return false;
  }
  char *host = vnGetHostName();
  if (!host) {
    vnSysLog(LOG_ERR, "%s: vnGetHostName() failed: %m", "getJInfo_");
    return false;
  }
  const char *dir = psParams[PS_INFODIR].paramValue;
  char name[PATH_MAX];
  // Both formats are handed two strings. Without a configured directory the host name takes the
  // place of the directory as well.
  snprintf(name, sizeof name, dir ? VN_PS_FILE_FMT : VN_PS_FILE_TMP_FMT, dir ? dir : host, host);
  rs.psFile = name;
  snprintf(name, sizeof name, dir ? VN_PS_CFILE_FMT : VN_PS_CFILE_TMP_FMT, dir ? dir : host, host);
  rs.cFile = name;
  rs.sleepTime = positiveParam(psParams[PS_SLEEPTIME].paramValue, VN_PS_DEFAULT_SLEEP, true);
  rs.updateInterval =
      positiveParam(psParams[PS_UPDATE_INTERVAL].paramValue, VN_PS_DEFAULT_UPDATE, false);
  const char *only = psParams[PS_SLEEPTIME_UPDATE].paramValue;
  // Exactly "y" turns this on, and an unset value leaves it off. The container switch below works
  // the other way: it stays on unless the value is "n" or "N".
  rs.onlyOnInterval = only && strcmp(only, "y") == 0;
  if (rs.onlyOnInterval)
    vnSysLog(LOG_INFO, "%s: Only to call VNPS each PS_SLEEP_TIME interval", "getJInfo_");
  const char *box = psParams[PS_CONTAINER_RUSAGE].paramValue;
  rs.containers = !(box && (strcmp(box, "n") == 0 || strcmp(box, "N") == 0));
  hostent *hp = Gethostbyname_(host);
  if (!hp || !hp->h_addr_list || !hp->h_addr_list[0]) return false;
  // requestRescan connects to this address, so it is copied out here: the hostent belongs to the
  // resolver and may be overwritten by a later lookup.
  memcpy(&rs.addr, hp->h_addr_list[0], sizeof rs.addr);
  rs.ready = true;
  return true;
}

// ---- the process table --------------------------------------------------------------

// Field positions of a line's 16 integers.
enum {
  // The order is the order of the numbers in a line, since parseLine fills v from left to right.
  // F_NGPUS has to stay last, because it tells how many GPU groups follow.
  F_PID,
  F_PPID,
  F_PGID,
  F_JOBID,
  F_UTIME,
  F_STIME,
  F_CUTIME,
  F_CSTIME,
  F_PROC_SIZE,
  F_RESIDENT,
  F_STACK,
  F_STATUS,
  F_NTHREADS,
  F_DISKREAD,
  F_DISKWRITE,
  F_NGPUS
};

// One line, compact: the integers, where its GPU groups start in gpuVals, its command
// inside the table's copy of the file.
struct PsEntry {
  int v[VN_PS_LINE_INTS];
  // An index and not a pointer, because gpuVals may move in memory while later lines are added.
  int gpuStart;
  // Points into table.text, so the entry is usable only as long as that string is neither changed
  // nor replaced.
  const char *cmd;
};

// Entries ordered by one key, for the walks by group and by parent.
class KeyIndex {
public:
  // Sorts pairs of key and entry number, so entries with the same key stay in file order. The
  // numbers refer to the vector as it is now, and any change to it calls for a new build.
  void build(const std::vector<PsEntry> &t, int field) {
    keys_.resize(t.size());
    for (size_t i = 0; i < t.size(); i++) keys_[i] = {t[i].v[field], static_cast<int>(i)};
    std::sort(keys_.begin(), keys_.end());
  }
  // Gives the half-open span of index positions that hold the key, empty when there are none. With
  // the pairs (5,0), (5,3), (7,1), key 5 gives 0 to 2 and key 6 gives 2 to 2.
  std::pair<size_t, size_t> range(int key) const {
    auto lo = std::lower_bound(keys_.begin(), keys_.end(), std::make_pair(key, INT_MIN));
    auto hi = std::lower_bound(lo, keys_.end(), std::make_pair(key, INT_MAX));
    return {static_cast<size_t>(lo - keys_.begin()), static_cast<size_t>(hi - keys_.begin())};
  }
  // Turns an index position into an entry number. The two are different things, and the walks
  // below keep positions in pos and entry numbers in key.
  int at(size_t i) const { return keys_[i].second; }

private:
  std::vector<std::pair<int, int>> keys_;
};

// The entries point into text, so a copy of this struct would still refer to the commands of the
// one it was copied from.
struct PsTable {
  std::string text; // the file's bytes; commands are cut out of it in place
  std::vector<PsEntry> entries;
  std::vector<int> gpuVals; // VN_PS_GPU_INTS per GPU group
  KeyIndex byPgid, byPpid, byPid;
  int skipped = 0;
};
PsTable table;
// The single buffer behind psTableEntry_: each successful call overwrites what the one before
// returned.
lsPidInfo entryView;

constexpr size_t TABLE_MIN = 1000;

// Separators of a line's fields; a NUL byte, which no command holds, separates too.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

const char *skipBlanks(const char *p, const char *end) {
  while (p < end && blank(*p)) p++;
  return p;
}

// Reads one int and moves p past it. On failure out is untouched, but p may already have moved
// over blanks, a sign or digits, so callers give up the whole line.
bool nextInt(const char *&p, const char *end, int *out) {
  p = skipBlanks(p, end);
  bool neg = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) p++;
  if (p >= end || !isdigit(static_cast<unsigned char>(*p))) return false;
  long long v = 0;
  while (p < end && isdigit(static_cast<unsigned char>(*p))) {
    v = v * 10 + (*p++ - '0');
    // One more than INT_MAX is let through here because the sign is not applied yet: 2147483648 is
    // fine after a minus and is refused below without one. Stopping at once also keeps v from
    // overflowing on a long run of digits.
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  v = neg ? -v : v;
  if (v > INT_MAX || v < INT_MIN) return false;
  *out = static_cast<int>(v);
  return true;
}

// One process line into the table; false (nothing added) for a line not in the form.
bool parseLine(char *line, char *end) {
  PsEntry e;
  const char *p = line;
  for (int &f : e.v)
    if (!nextInt(p, end, &f)) return false;
  int ngpus = e.v[F_NGPUS];
  // The count steers the loops over gpuVals here, in count and in psTableEntry_, so it is bounded
  // before anything relies on it.
  if (ngpus < 0 || ngpus > VN_PS_MAX_GPUS) return false;
  e.gpuStart = static_cast<int>(table.gpuVals.size());
  for (int i = 0; i < ngpus * VN_PS_GPU_INTS; i++) {
    int g;
    if (!nextInt(p, end, &g)) {
      // Takes back the values already pushed for this line, so that a refused line leaves nothing
      // behind in gpuVals.
      table.gpuVals.resize(e.gpuStart);
      return false;
    }
    table.gpuVals.push_back(g);
  }
  // Goes by the offset from line because p is const, while the command needs a writable pointer
  // for its closing NUL.
  char *cmd = line + (skipBlanks(p, end) - line);
  char *cmdEnd = cmd;
  while (cmdEnd < end && !blank(*cmdEnd)) cmdEnd++;
  if (cmdEnd == cmd) {
    table.gpuVals.resize(e.gpuStart);
    return false;
  }
  // A long command is cut to VN_PS_CMD_LEN - 1 characters. The NUL written next lands on the
  // command's own tail, a separator, the newline, or the string's terminator at the end of the
  // file, so the next line stays whole.
  if (cmdEnd - cmd >= VN_PS_CMD_LEN) cmdEnd = cmd + VN_PS_CMD_LEN - 1;
  *cmdEnd = '\0';
  e.cmd = cmd;
  table.entries.push_back(e);
  return true;
}

// Null when the table does not hold the pid. If a pid occurs twice, the earlier line wins, because
// the index keeps file order within a key.
const PsEntry *entryByPid(int pid) {
  auto [lo, hi] = table.byPid.range(pid);
  return lo < hi ? &table.entries[table.byPid.at(lo)] : nullptr;
}

// ---- the refresh request -------------------------------------------------------------

int openOnce(const char *path) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the open
  // from hanging on a FIFO. The checks below use the open descriptor, so the file that is judged
  // is the file that is read.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  // The file names the processes that root kills: anybody able to write it could pick them.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) ||
      (st.st_uid != 0 && st.st_uid != geteuid())) {
    vnSysLog(LOG_ERR, "%s: %s is not a regular file of root, writable by its owner only",
             "openPSFile", path);
    close(fd);
    // Set after the logging and the close, since either of them may change errno.
    errno = EPERM;
    return -1;
  }
  return fd;
}

// Connects to the port named in the process file, sends one header and waits for one in return.
// True means that the reply carried our reference number; the caller then reads the files again.
bool requestRescan(int options, int topPid) {
  int port = psPort(rs.psFile.c_str());
  if (port < 0) return false;
  int s = Socket_(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    vnerrno = VNE_SOCKET;
    return false;
  }
  fcntl(s, F_SETFD, FD_CLOEXEC);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr = rs.addr;
  if (b_connect_(s, reinterpret_cast<sockaddr *>(&peer), sizeof peer, 10) < 0) {
    vnerrno = VNE_CONNECT;
    close(s);
    return false;
  }
  VNHeader hdr, reply;
  initVNHeader_(&hdr);
  hdr.opCode = static_cast<int16_t>(options);
  // The low 16 bits of the clock tag the request, and the reply has to repeat them. A different
  // number means that something else is listening on that port.
  hdr.refCode = static_cast<uint16_t>(vnTime_() & 0xffff);
  hdr.reserved = static_cast<uint16_t>(topPid & 0xffff);
  char buf[VN_HDR_LEN];
  // Cleared so that, after a failure, a code set by the calls below can be told from none at all,
  // which then becomes VNE_MSG_IO.
  vnerrno = VNE_NONE;
  XDR xdrs;
  // The stream is set up over a buffer that is still empty. That works because the chain below
  // decodes only after the write succeeded and a full header was read into buf.
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
  bool ok = writeEncodeHdr_(s, &hdr, b_write_fix) == 0 &&
            nb_read_timeout(s, buf, VN_HDR_LEN, 10) == VN_HDR_LEN && xdr_VNHeader(&xdrs, &reply);
  xdr_destroy(&xdrs);
  close(s);
  if (!ok) {
    if (vnerrno == VNE_NONE) vnerrno = VNE_MSG_IO;
    return false;
  }
  if (reply.refCode != hdr.refCode) {
    vnSysLog(LOG_ERR, "%s: recv refCode=%d not equal to send refCode=%d, server is not VNPS",
             "getJInfo_", reply.refCode, hdr.refCode);
    return false;
  }
  return true;
}

// ---- the container usage file ---------------------------------------------------------

std::vector<crusage> containerList;

// The vector owns just the structs; the strings and pid arrays come from strdup and realloc and
// have to be freed one by one before the clear.
void freeContainers() {
  for (crusage &c : containerList) {
    free(c.id);
    free(c.name);
    free(c.pids);
  }
  containerList.clear();
}

// Adds one process line to container c. All five numbers are read before c is touched, so a
// malformed line changes neither the pid list nor the sums.
bool addContainerProc(crusage &c, const char *line) {
  int f[5];
  const char *p = line, *end = line + strlen(line);
  for (int &v : f)
    if (!nextInt(p, end, &v)) return false;
  // The result goes to a separate pointer because a failed realloc leaves the old array valid and
  // still owned by c. The first call passes null, which makes realloc act as malloc.
  int *grown = static_cast<int *>(realloc(c.pids, sizeof(int) * (c.n_pids + 1)));
  if (!grown) return false;
  c.pids = grown;
  c.pids[c.n_pids++] = f[0];
  c.utime += f[1];
  c.stime += f[2];
  c.mem += f[3];
  c.swap += f[4];
  return true;
}

// ---- aggregation ---------------------------------------------------------------------

struct GpuSum {
  int gpuid;
  long long gut, gmaccess;
};

// Sums are kept in long long, since many int values together can pass INT_MAX; readPSInfo narrows
// them with clampInt at the end.
struct Usage {
  long long mem = 0, swap = 0, utime = 0, stime = 0, nthreads = 0, io = 0, gmem = 0;
};

// Holds everything that readPSInfo's result points to. The caller gets pointers into these
// vectors, so a result lasts until the next readPSInfo call and must not be freed.
struct ResultStore {
  jRusage jru{};
  pidHostExt host{};
  boxgauge box{};
  std::vector<pidInfo> pids;
  std::vector<int> pgids;
  std::vector<pidExt> exts;
  std::vector<gpuUsage> gpus;
};
ResultStore out;

// Narrows by saturating instead of wrapping: 3000000000 becomes 2147483647 and not a negative
// number.
int clampInt(long long v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// One walk over the table for readPSInfo; mirrors a depth-first visit with an explicit
// stack so that a long chain of children cannot exhaust the call stack.
class Walk {
public:
  // The groups asked for count as known from the start, so a child in one of them does not open
  // that group a second time. visited_ has one flag per entry, so the table must not be read anew
  // while a Walk is in use.
  explicit Walk(std::unordered_set<int> followed) : known_(std::move(followed)) {
    visited_.assign(table.entries.size(), 0);
  }

  // Visits the unvisited entries of group g; false once a stale process stopped the walk.
  bool addPGid(int g) {
    // Starts with a single frame for the group; step then pushes and pops until the stack is
    // empty. A stale process leaves frames behind, which the clear below drops.
    stack_.push_back({true, g, table.byPgid.range(g).first, 0, false});
    while (!stack_.empty() && !stale_) step();
    stack_.clear();
    return !stale_;
  }

  bool found() const { return found_; }
  int stale() const { return stalePgid_; }
  bool known(int g) const { return known_.count(g) != 0; }
  // Records g as listed; false when it already was.
  bool list(int g) { return listed_.insert(g).second; }
  const Usage &usage() const { return usage_; }
  std::vector<GpuSum> &gpuSums() { return gpus_; }

private:
  // Only LIVE leads on to a process's group and children; SKIPPED and DEAD end that branch, and
  // STALE ends the whole walk.
  enum Visit { SKIPPED, DEAD, STALE, LIVE };
  struct Frame {
    bool group; // a group's own loop, else a visited process going on to its relatives
    int key;    // group id or entry index
    // The next index position to try, in byPgid for a group and for phase 0, in byPpid for phase
    // 1.
    size_t pos;
    int phase; // for a process: 0 its group, 1 its children
    bool live;
  };

  void step() {
    // This reference dies with the next push_back, so f.pos is moved on before anything is pushed
    // and f is not used afterwards.
    Frame &f = stack_.back();
    if (f.group) return groupStep(stack_.size() - 1);
    const PsEntry &e = table.entries[f.key];
    if (f.phase == 0) {
      auto [lo, hi] = table.byPgid.range(e.v[F_PGID]);
      // A process frame starts each phase at position 0, so it is lifted to the start of its span;
      // on later steps it already lies beyond that.
      if (f.pos < lo) f.pos = lo;
      while (f.pos < hi && visited_[table.byPgid.at(f.pos)]) f.pos++;
      if (f.pos < hi) return visitAndPush(table.byPgid.at(f.pos++));
      f.phase = 1;
      f.pos = 0;
      return;
    }
    auto [lo, hi] = table.byPpid.range(e.v[F_PID]);
    if (f.pos < lo) f.pos = lo;
    while (f.pos < hi && visited_[table.byPpid.at(f.pos)]) f.pos++;
    if (f.pos >= hi) return stack_.pop_back();
    int child = table.byPpid.at(f.pos++);
    int g = table.entries[child].v[F_PGID];
    // A child in a group not met before brings in the whole group. If process 100 has a child 200
    // in group 200, the new frame visits 200 along with the rest of its group, and group 200 is
    // listed if one of them is LIVE.
    if (known_.insert(g).second) {
      stack_.push_back({true, g, table.byPgid.range(g).first, 0, false});
      return;
    }
    visitAndPush(child);
  }

  // Visits one unvisited member per call and returns, so that the relatives of a LIVE member are
  // finished before the next member is tried.
  void groupStep(size_t at) {
    Frame &f = stack_[at];
    size_t hi = table.byPgid.range(f.key).second;
    while (f.pos < hi && visited_[table.byPgid.at(f.pos)]) f.pos++;
    if (f.pos < hi) {
      int i = table.byPgid.at(f.pos++);
      Visit v = visit(i);
      if (v == LIVE) {
        // Has to be set before the push, which may move the frames and leave f dangling.
        f.live = true;
        stack_.push_back({false, i, 0, 0, false});
      }
      return;
    }
    if (f.live) {
      // A group is listed once its members are used up, and only if this frame met a LIVE one. A
      // group of nothing but zombies therefore does not count as found.
      if (listed_.insert(f.key).second) out.pgids.push_back(f.key);
      found_ = true;
    }
    stack_.pop_back();
  }

  void visitAndPush(int i) {
    if (visit(i) == LIVE) stack_.push_back({false, i, 0, 0, false});
  }

  // Matches "(vnexe)", "(vnjm)" and commands such as "(12" that have a digit after the bracket.
  // These processes are listed and their children followed, but their usage is left out of the
  // sums.
  static bool jobInternal(const char *cmd) {
    if (strcmp(cmd, "(vnexe)") == 0 || strcmp(cmd, "(vnjm)") == 0) return true;
    return cmd[0] == '(' && isdigit(static_cast<unsigned char>(cmd[1]));
  }

  Visit visit(int i) {
    // Marked before any test, so that a skipped or dead process is not looked at again through its
    // group or its parent.
    visited_[i] = 1;
    const PsEntry &e = table.entries[i];
    const int *v = e.v;
    if (v[F_PID] == 0 || v[F_PID] == 1) return SKIPPED;
    // Comes before the status tests, so zombie, exiting and stale processes are in the pid list
    // too, although they add no usage.
    out.pids.push_back({v[F_PID], v[F_PPID], v[F_PGID], v[F_JOBID]});
    if (v[F_STATUS] == LS_PSTAT_ZOMBI || v[F_STATUS] == LS_PSTAT_EXITING) return DEAD;
    if (v[F_STACK] == VN_PS_STALE_STACK) {
      stale_ = true;
      stalePgid_ = v[F_PGID];
      return STALE;
    }
    if (!jobInternal(e.cmd)) count(e);
    return LIVE;
  }

  void count(const PsEntry &e) {
    const int *v = e.v;
    if (logclass & LC_PS)
      vnSysLog(LOG_DEBUG,
               "%s: Got pid=%d ppid=%d pgid=%d utime=%d stime=%d cutime=%d cstime=%d "
               "proc_size=%d resident_size=%d stack_size=%d status=%d nthreads=%d diskread=%d "
               "diskwrite=%d ngpus=%d cmd=%s",
               "readPSInfo", v[F_PID], v[F_PPID], v[F_PGID], v[F_UTIME], v[F_STIME], v[F_CUTIME],
               v[F_CSTIME], v[F_PROC_SIZE], v[F_RESIDENT], v[F_STACK], v[F_STATUS], v[F_NTHREADS],
               v[F_DISKREAD], v[F_DISKWRITE], v[F_NGPUS], e.cmd);
    usage_.mem += v[F_RESIDENT];
    usage_.swap += v[F_PROC_SIZE];
    usage_.utime += v[F_UTIME];
    usage_.stime += v[F_STIME];
    usage_.nthreads += v[F_NTHREADS];
    // The cast makes the addition itself 64 bits wide; two large int values could overflow before
    // the sum was stored.
    usage_.io += static_cast<long long>(v[F_DISKREAD]) + v[F_DISKWRITE];
    long long gmem = 0;
    for (int k = 0; k < v[F_NGPUS]; k++) {
      const int *g = &table.gpuVals[e.gpuStart + k * VN_PS_GPU_INTS];
      gmem += g[1];
      // Looks up the GPU by its id, so processes sharing a GPU add to one record. Two processes
      // with 20 and 30 in g[2] for the same id give a gut of 50.
      auto it = std::find_if(gpus_.begin(), gpus_.end(),
                             [&](const GpuSum &s) { return s.gpuid == g[0]; });
      if (it == gpus_.end()) it = gpus_.insert(gpus_.end(), {g[0], 0, 0});
      it->gut += g[2];
      it->gmaccess += g[3];
    }
    usage_.gmem += gmem;
    pidExt x{};
    x.pid = v[F_PID];
    x.pgid = v[F_PGID];
    x.utime = v[F_UTIME];
    x.stime = v[F_STIME];
    x.cputime = clampInt(static_cast<long long>(v[F_UTIME]) + v[F_STIME]);
    x.mem = v[F_RESIDENT];
    x.swap = v[F_PROC_SIZE];
    x.nthreads = v[F_NTHREADS];
    x.diskread = v[F_DISKREAD];
    x.diskwrite = v[F_DISKWRITE];
    x.gmem = clampInt(gmem);
    snprintf(x.cmd, sizeof x.cmd, "%s", e.cmd);
    out.exts.push_back(x);
  }

  std::vector<char> visited_;
  std::vector<Frame> stack_;
  // known_ holds groups asked for or opened through a child, listed_ those already put into
  // out.pgids. A group can be known and still not listed when no LIVE process was found in it.
  std::unordered_set<int> known_, listed_;
  std::vector<GpuSum> gpus_;
  Usage usage_;
  bool stale_ = false, found_ = false;
  int stalePgid_ = 0;
};

void clearResult() {
  out.pids.clear();
  out.pgids.clear();
  out.exts.clear();
  out.gpus.clear();
  // The host name is the one allocated string in the result. It is carried over the reset, so it
  // is neither leaked nor looked up again on each call.
  char *hostname = out.host.hostname;
  out.jru = jRusage{};
  out.host = pidHostExt{};
  out.host.hostname = hostname;
  if (!out.host.hostname) {
    char *host = vnGetHostName();
    if (!host) vnSysLog(LOG_ERR, "%s: cannot get hostname", "readPSInfo");
    out.host.hostname = strdup(host ? host : "");
  }
}

// Processes of the top process's control group that left the followed groups; returns
// how many were added.
int addEscaped(int topPid, Walk &walk) {
  int *list = nullptr, added = 0;
  int n = findPSfromCgroup(topPid, &list);
  for (int i = 0; i < n; i++) {
    // Asks the kernel for the present group and not the table, which may be older than the
    // process. A negative answer means the group could not be had, for instance because the
    // process is gone.
    pid_t g = getpgid(list[i]);
    if (g < 0 || walk.known(g)) continue;
    if (walk.list(g)) {
      vnSysLog(LOG_DEBUG, "%s: adding escaped pgid <%d>", "readPSInfo", static_cast<int>(g));
      out.pgids.push_back(g);
    }
    // These processes are known by pid and group alone, so the parent is entered as 1 and the job
    // as 0, and they add nothing to the usage sums.
    out.pids.push_back({list[i], 1, static_cast<int>(g), 0});
    added++;
  }
  free(list);
  return added;
}

// Reads the numbers of a control group's cgroup.procs.
int readProcs(const std::string &group, int **pidList) {
  std::string path = group + "/cgroup.procs";
  FILE *fp = fopen(path.c_str(), "re");
  if (!fp) return 0;
  std::vector<int> pids;
  char line[64];
  while (fgets(line, sizeof line, fp)) {
    char *end;
    long v = strtol(line, &end, 10);
    // strtol would also take leading blanks or a sign, so the first character has to be a digit:
    // "123" is taken, "-5" and " 7" are not.
    if (end != line && isdigit(static_cast<unsigned char>(line[0])) && v > 0 && v <= INT_MAX)
      pids.push_back(static_cast<int>(v));
    // A line longer than the buffer goes on in the next read: skip its rest.
    while (!strchr(line, '\n') && fgets(line, sizeof line, fp)) {
    }
  }
  fclose(fp);
  if (pids.empty()) return 0;
  *pidList = static_cast<int *>(malloc(sizeof(int) * pids.size()));
  if (!*pidList) return 0;
  memcpy(*pidList, pids.data(), sizeof(int) * pids.size());
  return static_cast<int>(pids.size());
}

bool isNumber(const char *s) {
  if (!*s) return false;
  for (; *s; s++)
    if (!isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

} // namespace

// ---- file reading --------------------------------------------------------------------

int openPSFile(const char *path) {
  // A file that is missing or refused gets a second try one second later, so a failing call blocks
  // the caller for about that long.
  for (int attempt = 0; attempt < 2; attempt++) {
    if (attempt) vnSleep_(1);
    int fd = openOnce(path);
    if (fd >= 0) return fd;
  }
  vnerrno = VNE_FILE;
  return -1;
}

int psPort(const char *path) {
  int fd = openPSFile(path);
  if (fd < 0) return -1;
  char buf[64];
  // The port stands on the first line, so one short read is enough; whatever follows the newline
  // is cut off before the number is read.
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  char *nl = strchr(buf, '\n');
  if (nl) *nl = '\0';
  int port;
  if (!intValue(buf, &port) || port <= 0 || port > 65535) {
    vnSysLog(LOG_ERR, "%s format error", "vnps.info");
    return -1;
  }
  return port;
}

static int parseTable(std::string text);

// Out of memory while the table is made leaves it empty and fails the read.
static int parseGuarded(std::string text, const char *who) {
  // Kept for the message, because text has been moved from by the time the exception is caught.
  size_t len = text.size();
  try {
    return parseTable(std::move(text));
  } catch (const std::bad_alloc &) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", who, "malloc", static_cast<int>(len));
    table.entries.clear();
    vnerrno = VNE_NO_MEM;
    return -1;
  }
}

int readPSBuf(const char *buf, size_t len) {
  try {
    // The copy of the buffer is made before parseGuarded is entered, outside its try block, which
    // is why this function catches bad_alloc as well.
    return parseGuarded(std::string(buf, len), "readPSBuf");
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
}

// The table is made anew from the file's bytes, which it keeps for the commands. Room for
// every line is taken at once: growing in steps would copy a large table many times.
static int parseTable(std::string text) {
  table.text = std::move(text);
  size_t lines = std::count(table.text.begin(), table.text.end(), '\n') + 1;
  table.entries.clear();
  // Asks for the old block to be given back before the new one is reserved, so that two large
  // tables need not be in memory together.
  table.entries.shrink_to_fit();
  table.entries.reserve(std::max(lines, TABLE_MIN));
  table.gpuVals.clear();
  table.skipped = 0;
  char *p = table.text.data(), *end = p + table.text.size();
  char *nl = static_cast<char *>(memchr(p, '\n', table.text.size()));
  if (!nl) {
    vnSysLog(LOG_ERR, "%s format error", "vnps.info");
    table.text.clear();
    vnerrno = VNE_FILE;
    return -1;
  }
  // The first line carries the port, which psPort reads, so process lines start after it.
  for (p = nl + 1; p < end;) {
    char *lineEnd = static_cast<char *>(memchr(p, '\n', end - p));
    if (!lineEnd) lineEnd = end;
    if (logclass & LC_PS)
      vnSysLog(LOG_DEBUG, "VNPS info string is %s", std::string(p, lineEnd).c_str());
    if (skipBlanks(p, lineEnd) != lineEnd && !parseLine(p, lineEnd)) {
      table.skipped++;
      // The port line, the entries so far and the skipped lines make up the line number: in a file
      // without blank lines, three good lines and then the first bad one give 3 + 1 + 1 = 5.
      vnSysLog(LOG_DEBUG, "%s: line %d of %s is not a process line", "readPSBuf",
               static_cast<int>(table.entries.size()) + table.skipped + 1, "vnps.info");
    }
    p = lineEnd + 1;
  }
  // Built after the last line is in, because the indexes hold entry numbers and each build sorts
  // the whole table once.
  table.byPgid.build(table.entries, F_PGID);
  table.byPpid.build(table.entries, F_PPID);
  table.byPid.build(table.entries, F_PID);
  return 0;
}

int readPSFile(const char *path) {
  int fd = openPSFile(path);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    vnerrno = VNE_FILE;
    return -1;
  }
  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc &) {
    close(fd);
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "readPSFile", "malloc",
             static_cast<int>(st.st_size));
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    // An interrupted read is tried again and a short one is continued. The size from fstat is the
    // upper limit, so bytes appended meanwhile are not read.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got == 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "readPSFile", "read", path);
    vnerrno = VNE_FILE;
    return -1;
  }
  // Drops the zero bytes left at the end when the file turned out shorter than fstat said.
  bytes.resize(got);
  return parseGuarded(std::move(bytes), "readPSFile");
}

int psTableSize_() {
  return static_cast<int>(table.entries.size());
}
int psTableSkipped_() {
  return table.skipped;
}

// Unpacks a compact entry into the shared lsPidInfo; null for an index outside the table. GPU
// slots from ngpus upwards may still hold values of an earlier entry.
const lsPidInfo *psTableEntry_(int i) {
  if (i < 0 || i >= psTableSize_()) return nullptr;
  const PsEntry &e = table.entries[i];
  const int *v = e.v;
  lsPidInfo &x = entryView;
  x.pid = v[F_PID];
  x.ppid = v[F_PPID];
  x.pgid = v[F_PGID];
  x.jobid = v[F_JOBID];
  x.utime = v[F_UTIME];
  x.stime = v[F_STIME];
  x.cutime = v[F_CUTIME];
  x.cstime = v[F_CSTIME];
  x.proc_size = v[F_PROC_SIZE];
  x.resident_size = v[F_RESIDENT];
  x.stack_size = v[F_STACK];
  x.status = static_cast<lsPStatType>(v[F_STATUS]);
  x.nthreads = v[F_NTHREADS];
  x.diskread = v[F_DISKREAD];
  x.diskwrite = v[F_DISKWRITE];
  x.ngpus = v[F_NGPUS];
  snprintf(x.command, sizeof x.command, "%s", e.cmd);
  for (int k = 0; k < x.ngpus; k++) {
    const int *g = &table.gpuVals[e.gpuStart + k * VN_PS_GPU_INTS];
    x.gpuid[k] = g[0];
    x.gmem[k] = g[1];
    x.gut[k] = g[2];
    x.gmut[k] = g[3];
    x.gmaxmem[k] = g[4];
  }
  return &x;
}

int readCInfoFile(const char *path) {
  // A single try without the one-second wait of openPSFile: container figures are an extra, so an
  // absent file gives 0 and no error code.
  int fd = openOnce(path);
  if (fd < 0) return 0;
  struct stat st;
  // fdopen takes over the descriptor, so from here on fclose alone closes it; only when there is
  // no stream is fd closed directly.
  FILE *fp = fstat(fd, &st) == 0 ? fdopen(fd, "r") : nullptr;
  if (!fp) {
    close(fd);
    return 0;
  }
  time_t window = std::max(rs.updateInterval, rs.sleepTime);
  // A file older than the longer of the two intervals is ignored: with 60 and 30 seconds, one last
  // written 61 seconds ago is not read. The list from an earlier read stays in place, since it is
  // freed only further down.
  if (vnTime_() - st.st_mtime > window) {
    fclose(fp);
    return 0;
  }
  if (st.st_size == 0) {
    vnSysLog(LOG_ERR, "can't read vnps.info.c");
    fclose(fp);
    return 0;
  }
  freeContainers();
  char line[VN_PS_LINE_MAX + 1];
  bool first = true;
  while (fgets(line, sizeof line, fp)) {
    char *nl = strchr(line, '\n');
    if (nl)
      *nl = '\0';
    else
      for (int c; (c = getc(fp)) != EOF && c != '\n';) {
      }
    char *colon = strchr(line, ':');
    // The first line has to be a name:id header. This is what guarantees that containerList.back()
    // exists when a process line comes.
    if (first && !colon) {
      vnSysLog(LOG_ERR, "vnps.info.c error:%s", line);
      fclose(fp);
      freeContainers();
      return 0;
    }
    first = false;
    if (colon) {
      *colon = '\0';
      crusage c{};
      c.name = strdup(line);
      c.id = strdup(colon + 1);
      if (!c.name || !c.id) {
        free(c.name);
        free(c.id);
        break;
      }
      containerList.push_back(c);
    } else {
      // A line without a colon belongs to the header last read. One that cannot be parsed is
      // passed over, and reading goes on.
      addContainerProc(containerList.back(), line);
    }
  }
  fclose(fp);
  return static_cast<int>(containerList.size());
}

int psContainerCount_() {
  return static_cast<int>(containerList.size());
}
const crusage *psContainer_(int i) {
  return i < 0 || i >= psContainerCount_() ? nullptr : &containerList[i];
}

crusage *getContainerRusage(const char *name) {
  if (!name || !*name) return nullptr;
  // Matches any part of the stored name, and the first container in file order wins.
  for (crusage &c : containerList)
    if (strstr(c.name, name)) return &c;
  return nullptr;
}

// The groups of the container's processes that the table holds, added to groups.
static void getContainerPGids(const crusage *c, std::vector<int> &groups) {
  for (int i = 0; i < c->n_pids; i++)
    if (const PsEntry *e = entryByPid(c->pids[i]))
      if (std::find(groups.begin(), groups.end(), e->v[F_PGID]) == groups.end())
        groups.push_back(e->v[F_PGID]);
}

jRusage *readPSInfo(int npgid, const int *pgids, int topPid, const char *cName, int *stalePgid) {
  *stalePgid = 0;
  // Repeated group ids are dropped and the caller's order is kept, as the walk goes through the
  // groups in this order until a stale process stops it.
  std::vector<int> groups;
  for (int i = 0; pgids && i < npgid; i++)
    if (std::find(groups.begin(), groups.end(), pgids[i]) == groups.end())
      groups.push_back(pgids[i]);
  crusage *box = rs.containers ? getContainerRusage(cName) : nullptr;
  if (box) getContainerPGids(box, groups);
  clearResult();
  Walk walk(std::unordered_set<int>(groups.begin(), groups.end()));
  for (int g : groups)
    if (!walk.addPGid(g)) break;
  *stalePgid = walk.stale();
  int escaped = topPid > 0 ? addEscaped(topPid, walk) : 0;
  // Escaped processes alone are enough for a result, whose usage sums are then zero.
  bool found = walk.found() || escaped > 0;
  for (const GpuSum &g : walk.gpuSums())
    out.gpus.push_back({g.gpuid, clampInt(g.gut), clampInt(g.gmaccess)});
  if (!found) return nullptr;
  std::sort(out.pgids.begin(), out.pgids.end());
  const Usage &u = walk.usage();
  jRusage &r = out.jru;
  r.mem = clampInt(u.mem);
  r.swap = clampInt(u.swap);
  r.utime = clampInt(u.utime);
  r.stime = clampInt(u.stime);
  r.nthreads = clampInt(u.nthreads);
  r.io = clampInt(u.io);
  r.gmem = clampInt(u.gmem);
  r.npids = static_cast<int>(out.pids.size());
  // Pointers into the vectors are taken only now, when nothing more is added; a push_back after
  // this could move the data away from them.
  r.pidInfo = out.pids.empty() ? nullptr : out.pids.data();
  r.npgids = static_cast<int>(out.pgids.size());
  r.pgid = out.pgids.data();
  out.host.nPids = static_cast<int>(out.exts.size());
  out.host.pidExt = out.exts.empty() ? nullptr : out.exts.data();
  out.host.ngpus = static_cast<int>(out.gpus.size());
  out.host.gpuUsage = out.gpus.empty() ? nullptr : out.gpus.data();
  r.nHosts = 1;
  r.pidHostExt = &out.host;
  if (box) {
    // Borrowed from containerList and not copied, so it is valid only until the list is next
    // freed.
    out.box.id = box->id;
    r.ncontainers = 1;
    r.containers = &out.box;
  }
  return &r;
}

static jRusage *jobInfo(int npgid, int *pgid, int options, int topPid, const char *cName);

jRusage *getJInfo_(int npgid, int *pgid, int options, int topPid, const char *cName) {
  try {
    return jobInfo(npgid, pgid, options, topPid, cName);
  } catch (const std::bad_alloc &) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "getJInfo_", "malloc", psTableSize_());
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
}

static jRusage *jobInfo(int npgid, int *pgid, int options, int topPid, const char *cName) {
  if (!firstUse()) return nullptr;
  for (int attempt = 0;; attempt++) {
    time_t now = vnTime_();
    if (now - rs.lastRequest >= rs.sleepTime || (options & VN_PS_FORCE_UPDATE)) {
      if (logclass & LC_PS) vnSysLog(LOG_DEBUG, "%s: update now", "getJInfo_");
      // Noted before the request is sent, so a failed attempt counts as well and unforced calls
      // wait out the sleep time before they ask again.
      rs.lastRequest = now;
      if (!requestRescan(options, topPid)) return nullptr;
      if (readPSFile(rs.psFile.c_str()) < 0) {
        vnSysLog(LOG_ERR, "%s: %s() failed.", "getJInfo_", "readPSFile");
        return nullptr;
      }
      if (rs.containers) readCInfoFile(rs.cFile.c_str());
    }
    int stale = 0;
    if (jRusage *r = readPSInfo(npgid, pgid, topPid, cName, &stale)) return r;
    // At most two rounds: the first may use the table already in memory, and the second is forced.
    // A caller that forced the update itself gets just one.
    if ((options & VN_PS_FORCE_UPDATE) || attempt > 0) return nullptr;
    if (rs.onlyOnInterval && vnTime_() - rs.lastRequest < rs.sleepTime) return nullptr;
    options |= VN_PS_FORCE_UPDATE;
    // The second request names the group of the stale process in place of the caller's top pid,
    // and the search for escaped processes then uses that number too.
    if (stale) topPid = stale;
  }
}

static int cgroupProcs(int pid, int **pidList);

int findPSfromCgroup(int pid, int **pidList) {
  try {
    return cgroupProcs(pid, pidList);
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return 0;
  }
}

static int cgroupProcs(int pid, int **pidList) {
  // Cleared before any early return, so a caller can free the list whatever the result. On success
  // it is a malloc block that the caller owns, as addEscaped shows.
  if (pidList) *pidList = nullptr;
  if (pid == 0 || !pidList) return 0;
  int version = cgroupversion();
  if (version == 0) return 0;
  const char *cpu = genParams_[CGROUP_CPU].paramValue;
  const char *acct = genParams_[CGROUP_ACCT].paramValue;
  if (!(cpu && *cpu) && !(acct && *acct)) return 0;
  std::string root = genParams_[CGROUP_ROOT].paramValue;
  std::string want = std::to_string(pid);
  std::string dirPath = version == 1 ? root + "/cpu,cpuacct/vorn" : root;
  DIR *dir = opendir(dirPath.c_str());
  if (!dir) return 0;
  int n = 0;
  while (dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    std::string group;
    if (version == 1) {
      // In version 1 each job directory, named vnexe or by digits alone, may have a subdirectory
      // for the pid, and the first one that exists is taken.
      if (name != "vnexe" && !isNumber(name.c_str())) continue;
      group = dirPath + "/" + name + "/" + want;
      struct stat st;
      if (stat(group.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    } else {
      if (name.compare(0, 4, "zel.") != 0) continue;
      // The pid is what follows the second dot: in "zel.12.345" that dot is at position 6, and the
      // rest, "345", is compared with the wanted pid as text.
      size_t second = name.find('.', 4);
      if (second == std::string::npos || name.substr(second + 1) != want) continue;
      group = dirPath + "/" + name;
    }
    n = readProcs(group, pidList);
    break;
  }
  closedir(dir);
  return n;
}

void pimReset_() {
  for (config_param *p = psParams; p->paramName; p++) {
    free(p->paramValue);
    p->paramValue = nullptr;
  }
  // Clears the ready flag with the rest, so the next getJInfo_ call reads the parameters and the
  // host address again.
  rs = ReaderState{};
  table.entries.clear();
  table.gpuVals.clear();
  table.text.clear();
  // Building from the emptied table empties the indexes too; otherwise they would go on giving out
  // numbers of entries that no longer exist.
  table.byPgid.build(table.entries, F_PGID);
  table.byPpid.build(table.entries, F_PPID);
  table.byPid.build(table.entries, F_PID);
  freeContainers();
  free(out.host.hostname);
  // clearResult takes a null name as the sign to look it up again, so it must not be left pointing
  // at freed memory.
  out.host.hostname = nullptr;
}
