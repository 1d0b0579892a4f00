// vnps.gpu.cpp: the GPU sampler child, which asks the vendor tool for every GPU and GPU
// process and leaves the answer in the cache file, and the scan's reading of that cache.
#include "vnps.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

pid_t nv_pid = -1;

// One process on one GPU, and one GPU with its processes, as the tool reports them.
struct gproc {
  char type;
  int pid;
  unsigned used_memory;
  unsigned gpuUt;
  unsigned memUt;
};
struct gpuProc {
  unsigned id;
  int freemem;
  int temp;
  unsigned mut;
  unsigned gut;
  std::vector<gproc> gprocs;
};

std::vector<std::string> splitAny(const std::string &text, const char *seps) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(seps, pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The fields between commas, empty ones kept.
std::vector<std::string> splitCommas(const std::string &text) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t end = text.find(',', pos);
    out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) return out;
    pos = end + 1;
  }
}

std::vector<std::string> lines(const std::string &text, size_t maxLen) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, std::min(end - pos, maxLen)));
    pos = end + 1;
  }
  return out;
}

// A decimal integer with leading blanks allowed and nothing but blanks after it.
bool number(const std::string &text, long &out) {
  const char *s = text.c_str();
  char *end;
  errno = 0;
  out = strtol(s, &end, 10);
  if (end == s || errno == ERANGE || out < INT_MIN || out > INT_MAX) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r') end++;
  return *end == '\0';
}

// A column of the process listing: 0 when missing, "-" or not a number.
unsigned column(const std::vector<std::string> &cols, size_t i) {
  long v;
  if (i >= cols.size() || cols[i][0] == '-' || !number(cols[i], v) || v < 0) return 0;
  return static_cast<unsigned>(v);
}

std::vector<gpuProc> parseQuery(const std::string &query) {
  std::vector<gpuProc> gpus;
  for (const std::string &line : lines(query, 254)) {
    std::vector<std::string> f = splitCommas(line);
    long id, freemem, temp, mut = 0, gut = 0;
    if (f.size() < 3 || !number(f[0], id) || !number(f[1], freemem) || !number(f[2], temp))
      continue;
    if (f.size() < 4 || !number(f[3], mut)) mut = 0;
    if (f.size() < 5 || !number(f[4], gut)) gut = 0;
    if (gpus.size() == PS_MAX_GPUS) break;
    gpus.push_back({static_cast<unsigned>(id),
                    static_cast<int>(freemem),
                    static_cast<int>(temp),
                    static_cast<unsigned>(mut),
                    static_cast<unsigned>(gut),
                    {}});
  }
  return gpus;
}

void parsePmon(const std::string &pmon, int kind, std::vector<gpuProc> &gpus) {
  std::vector<std::string> all = lines(pmon, SIZE_MAX);
  for (size_t n = 2; n < all.size(); n++) {
    std::vector<std::string> c = splitAny(all[n], " \t\r");
    long idx, pid;
    if (c.empty() || !number(c[0], idx) || idx < 0) continue;
    gpuProc *gpu = nullptr;
    for (gpuProc &g : gpus)
      if (g.id == static_cast<unsigned>(idx)) gpu = &g;
    if (!gpu) continue;
    if (c.size() < 2 || c[1][0] == '-' || !number(c[1], pid)) continue;
    if (c.size() < 3 || (c[2][0] != 'G' && c[2][0] != 'C')) continue;
    gproc p{c[2][0], static_cast<int>(pid), 0, column(c, 3), column(c, 4)};
    if (kind == VN_GPU_NVIDIA) p.used_memory = column(c, 7);
    gpu->gprocs.push_back(p);
  }
}

std::string toolPath(const char *path) {
  return psSettings.gpuRoot + path;
}

// Runs the tool without a shell, its output on a pipe; a tool still running after the
// time limit is killed with its process group, so a stuck driver cannot keep the
// sampler (and with it all later samplers) alive. False when it could not be started.
bool runTool(const std::vector<std::string> &words, std::string &out) {
  out.clear();
  std::vector<char *> argv;
  for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    setpgid(0, 0);
    dup2(fds[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  close(fds[1]);
  const time_t deadline = time(nullptr) + PS_TOOL_TIMEOUT;
  char buf[4096];
  bool timedOut = false;
  for (;;) {
    const time_t now = time(nullptr);
    if (now >= deadline) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>((deadline - now) * 1000));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) {
      timedOut = rc == 0;
      break;
    }
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < (1u << 22)) out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (timedOut) kill(-pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return !WIFEXITED(status) || WEXITSTATUS(status) != 127;
}

// The kind probes and the tool, each below the GPU root.
void pointProbes() {
  static std::string paths[5];
  const char *defaults[5] = {"/usr/bin/rocm-smi", "/dev/iluvatar0", "/usr/sbin/efsmi",
                             "/usr/local/sbin/npu-smi", "/usr/bin/nvidia-smi"};
  for (int i = 0; i < 5; i++) paths[i] = toolPath(defaults[i]);
  vnGpuSettings_.rocmSmi = paths[0].c_str();
  vnGpuSettings_.iluvatarDevice = paths[1].c_str();
  vnGpuSettings_.efsmi = paths[2].c_str();
  vnGpuSettings_.npuSmi = paths[3].c_str();
  vnGpuSettings_.nvidiaSmi = paths[4].c_str();
}

void freeUsage(void *u) {
  free(u);
}

// Opens the cache only when it is a regular file of ours reached without a link, with
// the owner's read bit: anything else in the shared directory is not our sampler's.
FILE *openCache(const char *path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || !(sb.st_mode & S_IRUSR) ||
      sb.st_uid != geteuid()) {
    close(fd);
    return nullptr;
  }
  FILE *fp = fdopen(fd, "r");
  if (!fp) close(fd);
  return fp;
}

void addCacheLine(hashtable *tab, const std::string &line) {
  std::vector<std::string> f = splitCommas(line);
  long gpu;
  if (f.size() < 6 || !number(f[0], gpu)) return; // five values, then the processes
  // The process entries follow the fifth comma.
  size_t rest = 0;
  for (int i = 0; i < 5; i++) rest = line.find(',', rest) + 1;
  for (const std::string &entry : splitAny(line.substr(rest), ", \t\r")) {
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
      size_t end = entry.find(':', pos);
      parts.push_back(entry.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    long pid, mem;
    if (parts.size() < 3 || !number(parts[1], pid) || !number(parts[2], mem)) continue;
    char key[16];
    snprintf(key, sizeof key, "%ld", pid);
    auto *u = static_cast<psGpuUsage *>(ht_get(tab, key));
    if (!u) {
      u = static_cast<psGpuUsage *>(calloc(1, sizeof *u));
      if (!u) return;
      ht_set(tab, key, u);
      if (!ht_get(tab, key)) {
        free(u);
        return;
      }
    }
    if (u->ngpus == PS_MAX_GPUS) continue;
    auto value = [&](size_t i) {
      long v;
      return i < parts.size() && number(parts[i], v) ? static_cast<int>(v) : 0;
    };
    const int i = u->ngpus++;
    u->gpuid[i] = static_cast<int>(gpu);
    u->mem[i] = static_cast<int>(mem);
    u->gut[i] = value(3);
    u->mut[i] = value(4);
    u->maxmem[i] = value(5);
  }
}

} // namespace

std::string psGpuCacheText(const std::string &query, const std::string &pmon, int kind) {
  std::vector<gpuProc> gpus = parseQuery(query);
  parsePmon(pmon, kind, gpus);
  std::string text;
  char buf[128];
  for (const gpuProc &g : gpus) {
    snprintf(buf, sizeof buf, "%u, %d, %d, %u, %u, ", g.id, g.freemem, g.temp, g.mut, g.gut);
    text += buf;
    for (const gproc &p : g.gprocs) {
      snprintf(buf, sizeof buf, "%c:%d:%u:%u:%u:%u ", p.type, p.pid, p.used_memory, p.gpuUt,
               p.memUt, p.used_memory);
      text += buf;
    }
    text += '\n';
  }
  return text;
}

int psReplaceFile(const std::string &path, const std::string &text) {
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return -1;
  bool ok = fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    done += n > 0 ? static_cast<size_t>(n) : 0;
  }
  if (close(fd) != 0) ok = false;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

void gpu_dynamic_info_nvidia_smi() {
  pointProbes();
  const std::string tool = toolPath("/usr/bin/nvidia-smi");
  if (access(tool.c_str(), F_OK) != 0) return;
  std::string query, pmon;
  if (!runTool({tool,
                "--query-gpu=index,memory.free,temperature.gpu,utilization.memory,utilization.gpu",
                "--format=csv,nounits,noheader"},
               query))
    return;
  const int kind = GPUtype();
  if (kind != VN_GPU_NVIDIA && kind != VN_GPU_ILUVATAR) return;
  std::vector<std::string> words = {tool, "pmon", "-c", "1"};
  if (kind == VN_GPU_NVIDIA) words.insert(words.end(), {"-s", "um"});
  if (!runTool(words, pmon)) return;
  psReplaceFile(psSettings.gpuCache, psGpuCacheText(query, pmon, kind));
}

void psStartGpuSampler() {
  if (!psSettings.gpuSampling || (nv_pid > 0 && kill(nv_pid, 0) == 0)) return;
  nv_pid = fork();
  if (nv_pid != 0) return;
  // The child holds nothing of the daemon's: not its port, not its log.
  signal(SIGCHLD, SIG_DFL);
  struct rlimit rl;
  int limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                  ? static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 20))
                  : 1024;
  for (int fd = 0; fd < limit; fd++) close(fd);
  // Standard descriptors on /dev/null, so that no pipe of the tool lands on them.
  for (int fd = 0; fd < 3; fd++) open("/dev/null", O_RDWR);
  usleep(300000);
  gpu_dynamic_info_nvidia_smi();
  _exit(0);
}

hashtable *psLoadGpuCache(const char *path) {
  FILE *fp = openCache(path);
  if (!fp) return nullptr;
  hashtable *tab = ht_create(PS_GPU_BUCKETS);
  std::string text;
  char buf[4096];
  for (size_t n; tab && (n = fread(buf, 1, sizeof buf, fp)) > 0;) text.append(buf, n);
  fclose(fp);
  if (tab)
    for (const std::string &line : lines(text, 4094)) addCacheLine(tab, line);
  return tab;
}

void psFreeGpuTable(hashtable *tab) {
  if (tab) ht_destroy(tab, freeUsage);
}
