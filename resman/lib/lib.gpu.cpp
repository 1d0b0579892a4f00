// GPUs: the site's gpu.yaml, the active vendor specification, metrics and their cache,
// missing GPUs, device numbers and container options, GPU lists and the GPU-to-node map.
#include "lib.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cyaml/cyaml.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Loads gpu.yaml, takes the first specification in it whose discovery file exists, and derives
// metrics, device options and the GPU-to-node map from that one. Vendor commands run through
// runCaptured under a time limit, and their text is parsed into the caller's records. A GPU whose
// model is empty was not mentioned by the last metrics read; the two malfunction handlers build on
// that mark, so they belong after gpuMetrics. The configuration, the chosen index, the missing
// uuids and several result buffers live as long as the process, and a returned pointer into a
// buffer holds until the next call that fills it.
gpuSettings vnGpuSettings_;

namespace {

// ---- gpu.yaml ----------------------------------------------------------------------

const cyaml_schema_value_t textSchema = {
    CYAML_VALUE_STRING(CYAML_FLAG_POINTER, char, 0, CYAML_UNLIMITED)};

// Fields without the optional flag must be present, or the whole file fails to load. The optional
// ones stay null when absent, so their users test the pointer first. For fixed_devices the library
// also fills fixed_devices_count.
const cyaml_schema_field_t specFields[] = {
    CYAML_FIELD_STRING_PTR("vendor", CYAML_FLAG_POINTER, gpuspec, vendor, 0, 1024),
    CYAML_FIELD_STRING_PTR("discovery_file", CYAML_FLAG_POINTER, gpuspec, discovery_file, 0,
                           CYAML_UNLIMITED),
    CYAML_FIELD_STRING_PTR("metrics_cmd", CYAML_FLAG_POINTER | CYAML_FLAG_OPTIONAL, gpuspec,
                           metrics_cmd, 0, CYAML_UNLIMITED),
    CYAML_FIELD_STRING_PTR("device_envname", CYAML_FLAG_POINTER | CYAML_FLAG_OPTIONAL, gpuspec,
                           device_envname, 0, 1024),
    CYAML_FIELD_SEQUENCE("fixed_devices", CYAML_FLAG_POINTER | CYAML_FLAG_OPTIONAL, gpuspec,
                         fixed_devices, &textSchema, 0, CYAML_UNLIMITED),
    CYAML_FIELD_STRING_PTR("first_device", CYAML_FLAG_POINTER, gpuspec, first_device, 0, 1024),
    CYAML_FIELD_STRING_PTR("second_device", CYAML_FLAG_POINTER | CYAML_FLAG_OPTIONAL, gpuspec,
                           second_device, 0, 1024),
    CYAML_FIELD_STRING_PTR("numa_cmd", CYAML_FLAG_POINTER | CYAML_FLAG_OPTIONAL, gpuspec, numa_cmd,
                           0, CYAML_UNLIMITED),
    CYAML_FIELD_END};

// Without the pointer flag the specifications lie one after another in a single array, which is
// what lets activeSpec index gpuspecs directly.
const cyaml_schema_value_t specSchema = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, gpuspec, specFields)};

const cyaml_schema_field_t confFields[] = {CYAML_FIELD_SEQUENCE("gpuconf", CYAML_FLAG_POINTER,
                                                                gpuConf, gpuspecs, &specSchema, 0,
                                                                CYAML_UNLIMITED),
                                           CYAML_FIELD_END};

const cyaml_schema_value_t confSchema = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_POINTER, gpuConf, confFields)};

// Loading and freeing have to use this same configuration, because the memory function that
// allocated the data must also release it. Unknown keys in the file are ignored rather than
// refused.
const cyaml_config_t yamlConfig = {
    .log_fn = sysLogYaml,
    .log_ctx = nullptr,
    .mem_fn = vnCyamlMem_,
    .mem_ctx = nullptr,
    .log_level = CYAML_LOG_WARNING,
    .flags = CYAML_CFG_IGNORE_UNKNOWN_KEYS,
};

// Owned here and released by vn_gpuconf on a reload or by resetGpuState_. Pointers into it,
// including specifications and their strings, end with it.
gpuConf *loadedConf = nullptr;
int gpuType = -1;             // index of the active specification, -1 until one is found
pid_t metricsChild = -1;      // the metrics child of the forking mode, while it runs
hashtable *malgpus = nullptr; // uuids of GPUs missing from the metrics
int hostGpus[VN_MAX_GPU_LIST];
// 24 bytes for a group cover "--group-add " with 12 characters, an int of up to 11 and the blank
// after it.
char groupText[VN_MAX_GPU_LIST * 24];
// These back the pointers returned by gpuDevicePrefix and gpuDeviceName. Callers that need a
// result beyond the next call copy it into a string.
std::string prefixText, nameText;

constexpr int CG_GPU_CONTROL = 0x4;

gpuspec *activeSpec(gpuConf *conf) {
  int i = gputype_(conf);
  return i < 0 ? nullptr : &conf->gpuspecs[i];
}

// ---- running the vendor's commands -------------------------------------------------

std::vector<std::string> splitBlanks(const char *text) {
  // There is no quoting: a "b c" in the text becomes the three words a, "b and c", with the quotes
  // kept. Runs of blanks produce no empty words.
  std::vector<std::string> words;
  std::string w;
  for (const char *p = text; *p; p++) {
    if (*p == ' ' || *p == '\t' || *p == '\n') {
      if (!w.empty()) words.push_back(std::move(w));
      // A moved-from string has an unspecified value, so it is emptied before the next word is
      // collected.
      w.clear();
    } else {
      w += *p;
    }
  }
  if (!w.empty()) words.push_back(std::move(w));
  return words;
}

// Runs a command (split at blanks, found on the path) in its own process group with
// its output on a pipe and collects that output; a command still running after
// `timeout` seconds is killed with its group and `onTimeout` is called. Returns false
// when the command could not be started.
bool runCaptured(const char *who, const char *cmd, bool withStderr, int timeout,
                 void (*onTimeout)(const char *, pid_t), std::string &out) {
  out.clear();
  std::vector<std::string> words = splitBlanks(cmd);
  if (words.empty()) return false;
  // The pointers refer to the strings in words, which must stay unchanged until the exec. execvp
  // needs the closing null.
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  vnChild_ child;
  bool started = child.start(vnChild_::PIPE_OUT, true, [&](vnChild_::Ends ends) {
    dup2(ends.out, STDOUT_FILENO);
    if (withStderr) dup2(ends.out, STDERR_FILENO);
    // A tool that reads its input meets the end of it at once instead of waiting on the caller's
    // terminal.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    // Comes back only on failure, so the 127, the shells' code for a command not found, belongs to
    // that case.
    execvp(argv[0], argv.data());
    return 127;
  });
  if (!started) {
    if (child.failure() == vnChild_::FORK_FAILED)
      vnSysLog(LOG_ERR, "%s: Fork failed %m", who);
    else
      vnSysLog(LOG_ERR, "%s: Pipe failed %m", who);
    return false;
  }

  // The time limit is kept with poll rather than an alarm, so that the caller's own
  // alarm and signal handlers are left alone. No vendor tool says more than a megabyte.
  // A time limit of none or less has passed already (0 is a deadline long gone).
  long long deadline = timeout > 0 ? childDeadline_(timeout) : 0;
  // The exit status is collected but does not affect the result: a command that starts and then
  // fails still gives true, and callers judge it by its output.
  int status;
  if (child.capture(out, deadline, 1u << 20) < 0 && errno == ETIMEDOUT) {
    // Running out of time is not a failure to start, so the caller still gets true.
    onTimeout(who, child.pid());
    return true;
  }
  // With the reading end closed, a command that goes on writing gets SIGPIPE instead of blocking
  // on a full pipe until the deadline.
  child.closeOut();
  // A command that closed its output may still run: it gets the rest of its time.
  if (child.wait(&status, deadline) < 0 && errno == ETIMEDOUT) onTimeout(who, child.pid());
  return true;
}

void logMetricsTimeout(const char *who, pid_t) {
  vnSysLog(LOG_INFO, "%s: GPU metrics_cmd execution timeout", who);
}

// Writes text to path without following what is there: a new file created exclusively
// beside it, then renamed over it.
bool writeNoFollow(const char *path, const std::string &text) {
  std::string dir = path;
  size_t slash = dir.rfind('/');
  // The directory of "x" is ".", that of "/x" is "/" and that of "/a/b" is "/a".
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  // The temporary file has to be in the target's own directory, since rename cannot cross file
  // systems; a reader then sees either the old content or the new, not a half-written file.
  std::string tmpl = dir + "/.vnnv.XXXXXX";
  // mkstemp fills in the name, fails rather than open an existing file, and creates with mode
  // 0600, which the file keeps after the rename.
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return false;
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    // Leaves off short of the size, which the check below turns into a failure.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  bool ok = off == text.size();
  // Some file systems report a failed write at close, so its result counts before the file may
  // replace the old one.
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmpl.c_str(), path) != 0) ok = false;
  if (!ok) unlink(tmpl.c_str());
  return ok;
}

// Reads the cache only when it is a regular file of the reading user.
bool readOwnFile(const char *path, std::string &out) {
  out.clear();
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
  // hanging when the name is a FIFO.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // Checks the open descriptor, not the path, so the file examined is the very one that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return false;
  }
  char buf[4096];
  ssize_t n;
  // Stops once 1 MiB has been collected; a block read after that is dropped.
  while ((n = read(fd, buf, sizeof(buf))) > 0 && out.size() < (1u << 20))
    out.append(buf, static_cast<size_t>(n));
  close(fd);
  return true;
}

// ---- metrics -----------------------------------------------------------------------

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Returns the GPU's index, or -1 when memory runs out. Adding may move the array, so references to
// records taken before the call are no longer valid.
int findOrAddGpu(gpu_info *gpu, std::string uuid) {
  // A uuid longer than the record holds is known by what the record keeps of it.
  if (uuid.size() >= sizeof(gpuAttr::uuid)) uuid.resize(sizeof(gpuAttr::uuid) - 1);
  for (int i = 0; i < gpu->nGpus; i++)
    if (uuid == gpu->gpus[i].uuid) return i;
  // The result goes into a separate pointer because a failed realloc leaves the old array in
  // place, and the caller still owns that.
  auto *grown = static_cast<gpuAttr *>(realloc(gpu->gpus, (gpu->nGpus + 1) * sizeof(gpuAttr)));
  if (!grown) return -1;
  gpu->gpus = grown;
  gpuAttr &g = gpu->gpus[gpu->nGpus];
  // The new memory has undefined content. An empty model is what marks a GPU as not reported, so
  // the record must start at zero; nGpus grows only after the record is complete.
  memset(&g, 0, sizeof(g));
  g.id = gpu->nGpus;
  snprintf(g.uuid, sizeof(g.uuid), "%s", uuid.c_str());
  return gpu->nGpus++;
}

// One metrics line into the GPU it names; false when the line is not one.
bool takeMetricsLine(gpu_info *gpu, const std::string &line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    f.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Eight fields are needed: uuid, model, total memory, temperature, free memory, two percentages
  // and power. Further fields are ignored.
  if (f.size() < 8) return false;
  std::string uuid = trim(f[0]);
  std::string model = f[1];
  // Removes the one blank that follows a comma in the ", " separators writeCache uses, so a cached
  // model reads back as it was. Other blanks belong to the name.
  if (!model.empty() && model[0] == ' ') model.erase(0, 1);
  while (!model.empty() && (model.back() == '\r' || model.back() == '\n')) model.pop_back();
  if (uuid.empty() || model.empty()) return false;
  int i = findOrAddGpu(gpu, uuid);
  if (i < 0) return false;
  gpuAttr &g = gpu->gpus[i];
  snprintf(g.gModel, sizeof(g.gModel), "%s", model.c_str());
  // atoi skips leading blanks and stops at the first character that is not part of the number: "
  // 16384 MiB" gives 16384, and text without a number gives 0.
  g.gTotalMem = atoi(f[2].c_str());
  g.gTemp = atoi(f[3].c_str());
  g.gFreeMem = atoi(f[4].c_str());
  // Percentages become fractions, so 37 is stored as 0.37; writeCache multiplies by 100 again.
  g.gUt = static_cast<float>(atof(f[5].c_str()) / 100.0);
  g.gMut = static_cast<float>(atof(f[6].c_str()) / 100.0);
  // With a known total the figure is worked out from the memory and replaces the reported
  // percentage: total 16000 and free 4000 give 0.75.
  if (g.gTotalMem > 0)
    // In double: a tool's figures may span more than an int difference holds.
    g.gMut = static_cast<float>((static_cast<double>(g.gTotalMem) - g.gFreeMem) / g.gTotalMem);
  g.power = atoi(f[7].c_str());
  return true;
}

// Counts accepted lines, not GPUs, so two lines for the same uuid count twice. A last line without
// a newline is taken as well.
int takeMetrics(gpu_info *gpu, const std::string &text) {
  int lines = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (takeMetricsLine(gpu, line)) lines++;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// GPUs that the next read does not mention must show an empty model.
void clearMetrics(gpu_info *gpu) {
  // The id and uuid stay, so a missing GPU keeps its place in the array and can still be named in
  // the log.
  for (int i = 0; i < gpu->nGpus; i++) {
    gpuAttr &g = gpu->gpus[i];
    g.gModel[0] = '\0';
    g.gTotalMem = g.gFreeMem = g.gTemp = g.power = 0;
    g.gUt = g.gMut = 0;
  }
}

bool writeCache(const gpu_info *gpu) {
  std::string text;
  char line[256];
  for (int i = 0; i < gpu->nGpus; i++) {
    const gpuAttr &g = gpu->gpus[i];
    // takeMetricsLine would refuse such a line on reading it back, so it is not written.
    if (!g.uuid[0] || !g.gModel[0]) continue;
    snprintf(line, sizeof(line), "%s, %s, %d, %d, %d, %.0f, %.0f, %d\n", g.uuid, g.gModel,
             g.gTotalMem, g.gTemp, g.gFreeMem, g.gUt * 100.0, g.gMut * 100.0, g.power);
    text += line;
  }
  return writeNoFollow(vnGpuSettings_.cacheFile, text);
}

// The table's values only mark presence.
char present;

int reappeared(gpu_info *gpu) {
  if (!malgpus) return 0;
  int changed = 0;
  hashtable_it it;
  ht_start_iterate(malgpus, &it);
  char *uuid;
  while (ht_iterate(&it, &uuid)) {
    const gpuAttr *back = nullptr;
    // A uuid that is back in the array is not enough; the GPU must also have a model, meaning the
    // last read reported it.
    for (int i = 0; i < gpu->nGpus && !back; i++)
      if (strcmp(uuid, gpu->gpus[i].uuid) == 0 && gpu->gpus[i].gModel[0]) back = &gpu->gpus[i];
    if (!back) continue;
    vnSysLog(LOG_INFO, "%s: GPI <%d> %s appears", "malfunctionGPUHandler", back->id, back->uuid);
    ht_rm(malgpus, uuid);
    changed = 1;
  }
  return changed;
}

bool validGpuList(const char *gpus) {
  if (!gpus || !*gpus) return false;
  // Letters, digits, commas and hyphens cover lists such as "0,2" or "GPU-1a2b"; a blank, a quote
  // or a semicolon refuses the whole list. The cast matters because isalnum is undefined for
  // negative char values.
  for (const char *p = gpus; *p; p++)
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != ',' && *p != '-') return false;
  return true;
}

// Declared apart from the definition because GCC does not accept the attribute after the
// declarator of a definition. It has the compiler check the arguments against the format.
bool appendf(char *buf, size_t size, size_t &len, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
bool appendf(char *buf, size_t size, size_t &len, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf + len, size - len, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it needed without the closing zero: with 4 bytes left, 3
  // characters fit and 4 do not. On failure len stays put, though cut text may remain behind it.
  if (n < 0 || static_cast<size_t>(n) >= size - len) return false;
  len += static_cast<size_t>(n);
  return true;
}

} // namespace

// ---- configuration and the active specification ------------------------------------

gpuConf *vn_gpuconf(const char *confdir, int reuse) {
  // With reuse set, a loaded configuration is returned whatever confdir says.
  if (reuse && loadedConf) return loadedConf;
  // The old configuration is released before the new file is read, so a failed reload leaves none
  // loaded, and pointers handed out earlier are invalid either way.
  if (loadedConf) {
    cyaml_err_t err = vnCyaml_().cyaml_free(&yamlConfig, &confSchema, loadedConf, 0);
    loadedConf = nullptr;
    gpuType = -1;
    if (err != CYAML_OK) {
      vnSysLog(LOG_ERR, "%s: free gpuConf failed: %s", __func__, vnCyaml_().cyaml_strerror(err));
      return nullptr;
    }
  }
  gpuType = -1;
  // By now the old configuration is gone, so a null confdir just unloads it.
  if (!confdir) return nullptr;
  std::string path = std::string(confdir) + "/gpu.yaml";
  gpuConf *conf = nullptr;
  cyaml_err_t err = vnCyaml_().cyaml_load_file(path.c_str(), &yamlConfig, &confSchema,
                                               reinterpret_cast<cyaml_data_t **>(&conf), nullptr);
  if (err != CYAML_OK || !conf) return nullptr;
  // A file with an empty list is treated like a missing one, which spares later code an empty
  // configuration.
  if (conf->gpuspecs_count == 0) {
    vnCyaml_().cyaml_free(&yamlConfig, &confSchema, conf, 0);
    return nullptr;
  }
  loadedConf = conf;
  return loadedConf;
}

int gputype_(gpuConf *conf) {
  if (!conf || !conf->gpuspecs) return -1;
  if (conf != loadedConf) {
    // A configuration that is not the loaded one is searched afresh every time.
    for (unsigned i = 0; i < conf->gpuspecs_count; i++) {
      const char *f = conf->gpuspecs[i].discovery_file;
      if (f && access(f, F_OK) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  // Once found, the index is kept without looking at the disk again. A search that finds nothing
  // is not remembered, so a discovery file that appears later is still noticed.
  if (gpuType >= 0 && static_cast<unsigned>(gpuType) < conf->gpuspecs_count) return gpuType;
  for (unsigned i = 0; i < conf->gpuspecs_count; i++) {
    const char *f = conf->gpuspecs[i].discovery_file;
    if (f && access(f, F_OK) == 0) {
      gpuType = static_cast<int>(i);
      return gpuType;
    }
  }
  return -1;
}

// ---- metrics -----------------------------------------------------------------------

int cmd_output_to_file(const char *cmd, const char *path) {
  std::string out;
  if (!runCaptured("cmd_output_to_file", cmd, false, vnGpuSettings_.metricsTimeout,
                   logMetricsTimeout, out))
    return -1;
  return writeNoFollow(path, out) ? 0 : -1;
}

// With forkFn a child refreshes the cache in the background while this call returns what an
// earlier run left there; without it the command runs here and the cache is written afterwards.
// The result is the number of accepted lines or, when there are none, the number of known GPUs.
int gpuMetrics(gpuConf *conf, gpu_info *gpu, pid_t (*forkFn)()) {
  if (!gpu || !conf || conf->gpuspecs_count == 0) return 0;
  gpuspec *spec = activeSpec(conf);
  if (!spec) return 0;
  const char *cache = vnGpuSettings_.cacheFile;

  if (forkFn) {
    if (metricsChild > 0) {
      int status;
      pid_t r = waitpid(metricsChild, &status, WNOHANG);
      // The previous child is still at work: the figures stay as they are, and no second child is
      // started beside it.
      if (r == 0) return gpu->nGpus;
      // Reached when the child has ended and also when waitpid fails, for instance because it was
      // reaped elsewhere. Keeping the pid after that could block new runs.
      metricsChild = -1;
    }
    if (spec->metrics_cmd && *spec->metrics_cmd) {
      pid_t pid = forkFn();
      if (pid == 0) {
        vnSleep_(1);
        // _exit keeps the child from running the parent's exit handlers and from flushing its
        // copied stdio buffers a second time.
        _exit(cmd_output_to_file(spec->metrics_cmd, cache) == 0 ? 0 : 1);
      }
      // After a failed fork metricsChild stays at -1, so the next call tries again.
      if (pid > 0) metricsChild = pid;
    }
    std::string text;
    // An unreadable cache leaves the old figures alone; they are cleared only once there is new
    // text to replace them, or every GPU would look missing.
    if (!readOwnFile(cache, text)) return gpu->nGpus;
    clearMetrics(gpu);
    int lines = takeMetrics(gpu, text);
    return lines > 0 ? lines : gpu->nGpus;
  }

  // The old cache goes first, so a run that cannot start leaves no outdated figures for readers.
  unlink(cache);
  std::string text;
  if (!spec->metrics_cmd || !*spec->metrics_cmd ||
      !runCaptured(__func__, spec->metrics_cmd, false, vnGpuSettings_.metricsTimeout,
                   logMetricsTimeout, text))
    return gpu->nGpus;
  clearMetrics(gpu);
  int lines = takeMetrics(gpu, text);
  writeCache(gpu);
  return lines > 0 ? lines : gpu->nGpus;
}

int malfunctionGPUHandler(gpu_info *gpu, int count) {
  if (!gpu) return 0;
  // The table is created on first use; until then reappeared has nothing to look through.
  if (!malgpus && !(malgpus = ht_create(7))) return 0;
  int changed = 0;
  int n = std::min(count, gpu->nGpus);
  for (int i = 0; i < n; i++) {
    const gpuAttr &g = gpu->gpus[i];
    // A GPU is reported once: while its uuid is in the table it is skipped, until reappeared takes
    // it out. A record without a uuid cannot be tracked.
    if (g.gModel[0] || !g.uuid[0] || ht_get(malgpus, g.uuid)) continue;
    vnSysLog(LOG_ERR, "%s: GPU <%d> %s disappears", __func__, g.id, g.uuid);
    ht_set(malgpus, g.uuid, &present);
    changed = 1;
  }
  if (reappeared(gpu)) changed = 1;
  return changed;
}

// Handles returning GPUs alone; newly missing ones are not looked for here.
int normalfunctionGPUHandler(gpu_info *gpu) {
  return gpu ? reappeared(gpu) : 0;
}

// ---- devices -----------------------------------------------------------------------

const char *gpuDevicePrefix(const char *device) {
  // "/dev/nvidia0" gives "/dev/nvidia". Null or a name made of digits gives an empty string, which
  // the callers take for no usable device.
  prefixText = device ? device : "";
  while (!prefixText.empty() && isdigit(static_cast<unsigned char>(prefixText.back())))
    prefixText.pop_back();
  return prefixText.c_str();
}

const char *gpuDeviceName(const char *device, int gpu) {
  std::string text = device ? device : "";
  size_t end = text.size();
  while (end > 0 && isdigit(static_cast<unsigned char>(text[end - 1]))) end--;
  // The sum is done on the digits themselves: a device number of any length (a file may
  // write card99999999999999999999) gets the index added exactly, never overflowing.
  std::string digits = text.substr(end);
  // Leading zeros are dropped, so "card007" with index 1 becomes "card8". When there are only
  // zeros or no digits, find_first_not_of gives npos, and the min limits the erase to the whole
  // string.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  std::reverse(digits.begin(), digits.end());
  unsigned long long carry = gpu > 0 ? static_cast<unsigned long long>(gpu) : 0;
  // Works from the last digit upwards on the reversed text. For "renderD128" and index 3: 8 + 3
  // leaves 1 and carries 1, 2 + 1 gives 3, and 1 stays, so the name is "renderD131". A carry
  // beyond the first digit adds a new one.
  for (size_t i = 0; carry > 0 || i < digits.size(); ++i) {
    if (i == digits.size()) digits += '0';
    carry += static_cast<unsigned long long>(digits[i] - '0');
    digits[i] = static_cast<char>('0' + carry % 10);
    carry /= 10;
  }
  // The number zero has lost all its digits by now, so "card0" with index 0 needs one put back.
  if (digits.empty()) digits = "0";
  std::reverse(digits.begin(), digits.end());
  nameText = text.substr(0, end) + digits;
  return nameText.c_str();
}

int gpuMajorMinor(gpuConf *conf, int *majors, int *minors, int *count) {
  *count = 0;
  gpuspec *spec = activeSpec(conf);
  if (!spec) return 0;
  std::string prefix = gpuDevicePrefix(spec->first_device);
  if (prefix.empty()) return -1;
  size_t slash = prefix.rfind('/');
  // Splits the prefix into a directory to read and the start of a name: "/dev/nvidia" gives "/dev"
  // and "nvidia".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : prefix.substr(0, slash));
  std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  DIR *d = opendir(dir.c_str());
  if (!d) return -1;
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) {
    const char *n = e->d_name;
    // The digit after the base takes "nvidia0" and leaves out "nvidiactl" and "nvidia-uvm".
    // Reading that character is within bounds because the comparison before it has matched the
    // whole base.
    if (strncmp(n, base.c_str(), base.size()) == 0 &&
        isdigit(static_cast<unsigned char>(n[base.size()])))
      names.emplace_back(n);
  }
  closedir(d);
  // readdir gives no fixed order. The sort is by text, so nvidia10 comes before nvidia2.
  std::sort(names.begin(), names.end());
  for (const auto &n : names) {
    // The callers' two arrays must have room for VN_MAX_GPU_DEVICES entries; further devices are
    // left out.
    if (*count >= VN_MAX_GPU_DEVICES) break;
    struct stat st;
    std::string path = dir == "/" ? "/" + n : dir + "/" + n;
    // lstat does not follow links, so a symbolic link to a device is skipped and no device is
    // taken twice through one.
    if (lstat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    majors[*count] = static_cast<int>(major(st.st_rdev));
    minors[*count] = static_cast<int>(minor(st.st_rdev));
    (*count)++;
  }
  return 0;
}

int gpuDeviceString(gpuConf *conf, char *buf, size_t size, const char *gpus) {
  if (!buf || size == 0) return -1;
  // Emptied before any check, so every failure leaves an empty string that can still be put into a
  // command line.
  buf[0] = '\0';
  gpuspec *spec = activeSpec(conf);
  if (!spec) return -1;
  // The options end up on a command line: only GPU numbers and uuids may pass.
  if (!validGpuList(gpus)) return -1;
  size_t len = 0;
  if (spec->vendor && strcasecmp(spec->vendor, "NVIDIA") == 0) {
    // For "0,1" this gives --gpus '"device=0,1"'. The single quotes are for the shell; the double
    // quotes reach docker, which would otherwise split the value at the comma.
    if (!appendf(buf, size, len, " --gpus '\"device=%s\"'", gpus)) goto full;
    return 0;
  }
  {
    // The variables of this branch are in a block of their own because C++ does not let the goto
    // above jump past their initialisation.
    bool second = spec->second_device && *gpuDevicePrefix(spec->second_device);
    std::string list = gpus;
    size_t start = 0;
    for (;;) {
      size_t comma = list.find(',', start);
      std::string item =
          list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!item.empty()) {
        char *end;
        long n = strtol(item.c_str(), &end, 10);
        // Uuids pass the list check but stop here, since devices are derived from numbers. "1-3"
        // stops at the hyphen, "-1" is negative, and a number too large for an int is refused
        // before the cast.
        if (*end || n < 0 || n > INT_MAX) {
          buf[0] = '\0';
          return -1;
        }
        std::string dev = gpuDeviceName(spec->first_device, static_cast<int>(n));
        if (!appendf(buf, size, len, " --device %s:%s", dev.c_str(), dev.c_str())) goto full;
        if (second) {
          dev = gpuDeviceName(spec->second_device, static_cast<int>(n));
          if (!appendf(buf, size, len, " --device %s:%s", dev.c_str(), dev.c_str())) goto full;
        }
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // The fixed devices come once, after those of the listed GPUs, and without a second path.
    for (unsigned i = 0; spec->fixed_devices && i < spec->fixed_devices_count; i++)
      if (!appendf(buf, size, len, " --device %s", spec->fixed_devices[i])) goto full;
  }
  return 0;
full:
  // A partly written option list would start a container with some of its devices, so none is
  // handed back.
  buf[0] = '\0';
  return -1;
}

// Looks at the configuration already loaded and does not load one itself: before vn_gpuconf has
// succeeded, or with no active specification, the result is empty.
const char *gpuDeviceEnv() {
  gpuspec *spec = activeSpec(loadedConf);
  if (!spec) return "";
  if (spec->device_envname && *spec->device_envname) return spec->device_envname;
  return "CUDA_VISIBLE_DEVICES";
}

void dockerGPUparams(char *buf, size_t size, const char *gpus) {
  if (!buf || size == 0) return;
  buf[0] = '\0';
  // The parameters have to be read in before genParams_ is used below.
  initenv_(nullptr, nullptr);
  gpuConf *conf = vn_gpuconf(genParams_[VN_CONFDIR].paramValue, 1);
  if (!conf) return;
  gpuDeviceString(conf, buf, size, gpus);
}

const char *dockerAddGroupString(const char *user, gid_t gid) {
  groupText[0] = '\0';
  if (!user) return groupText;
  std::vector<gid_t> groups(VN_MAX_GPU_LIST);
  int n = static_cast<int>(groups.size());
  // When the array is too small, getgrouplist returns -1 and puts the needed number into n, so a
  // second call with that size is enough.
  if (getgrouplist(user, gid, groups.data(), &n) < 0) {
    if (n <= 0 || n > 65536) return groupText;
    groups.resize(static_cast<size_t>(n));
    if (getgrouplist(user, gid, groups.data(), &n) < 0) return groupText;
  }
  size_t len = 0;
  for (int i = 0; i < n && i < VN_MAX_GPU_LIST; i++)
    if (!appendf(groupText, sizeof(groupText), len, "--group-add %d ", static_cast<int>(groups[i])))
      break;
  return groupText;
}

// ---- GPU lists ---------------------------------------------------------------------

int *gpusAllocatedOnHost_(const char *value, const char *host, int *count) {
  *count = 0;
  // The result points to the shared array even when nothing is found, so count alone tells how
  // many entries are valid.
  if (!value || !*value || !host || !*host) return hostGpus;
  std::string me = host;
  // Just the part before the first dot is compared. With "hostA:0,1 hostB.example:2,3" and host
  // "hostB" the result is 2 and 3.
  me = me.substr(0, me.find('.'));
  for (const std::string &entry : splitBlanks(value)) {
    size_t colon = entry.find(':');
    if (colon == std::string::npos) continue;
    std::string name = entry.substr(0, colon);
    // Full names on either side still name the same host.
    if (name.substr(0, name.find('.')) != me) continue;
    const char *p = entry.c_str() + colon + 1;
    while (*p && *count < VN_MAX_GPU_LIST) {
      char *end;
      long n = strtol(p, &end, 10);
      // No digits at p ends the list; without this check the loop could stand still on the same
      // character.
      if (end == p) break;
      hostGpus[(*count)++] = static_cast<int>(n);
      p = *end == ',' ? end + 1 : end;
      if (*end != ',') break;
    }
    // The first entry for this host decides; later ones for the same host are not added.
    break;
  }
  return hostGpus;
}

int *gpusAllocatedOnTheHost(const char *value, int *count) {
  char host[256];
  *count = 0;
  if (gethostname(host, sizeof(host)) != 0) return hostGpus;
  // POSIX leaves open whether a name cut to the buffer's size is terminated.
  host[sizeof(host) - 1] = '\0';
  return gpusAllocatedOnHost_(value, host, count);
}

void adjustGPUForCgroup(char *gpus, int controls) {
  initenv_(nullptr, nullptr);
  const char *root = genParams_[CGROUP_ROOT].paramValue;
  if (!gpus || !root || !*root || !(controls & CG_GPU_CONTROL)) return;
  // Lists that start with a letter, as uuids such as "GPU-1a2b" do, are not renumbered.
  if (!isdigit(static_cast<unsigned char>(gpus[0]))) return;
  int n = 1;
  for (const char *p = gpus; *p; p++)
    if (*p == ',') n++;
  std::string renumbered;
  // Numbers the entries by position, so "2,5" becomes "0,1".
  for (int i = 0; i < n; i++) {
    if (i) renumbered += ',';
    renumbered += std::to_string(i);
  }
  // A list with repeated numbers could renumber longer than it was; leave it then.
  if (renumbered.size() > strlen(gpus)) return;
  // Written over the caller's text; the length check above ensures that it fits together with its
  // closing zero.
  memcpy(gpus, renumbered.c_str(), renumbered.size() + 1);
}

int GPUtype() {
  const gpuSettings &s = vnGpuSettings_;
  const std::pair<const char *, int> tools[] = {
      {s.rocmSmi, VN_GPU_ROCM}, {s.iluvatarDevice, VN_GPU_ILUVATAR}, {s.efsmi, VN_GPU_EFSMI},
      {s.npuSmi, VN_GPU_NPU},   {s.nvidiaSmi, VN_GPU_NVIDIA},
  };
  // The order of the table decides when tools of several vendors are installed; the first path
  // that exists wins.
  for (const auto &[path, kind] : tools)
    if (path && access(path, F_OK) == 0) return kind;
  return 0;
}

// ---- GPUs of the NUMA nodes --------------------------------------------------------

void handle_timeout(const char *who, pid_t pid) {
  vnSysLog(LOG_INFO, "%s: GPU numa_cmd execution timeout", who);
  // The negative pid addresses the whole process group, which runCaptured gave the command, so
  // processes it started end with it.
  kill(-pid, SIGKILL);
}

// On success the caller owns *output and releases it with free; on failure it is null. Error
// output is captured along with the normal output.
int run_numa_command(const char *cmd, char **output) {
  *output = nullptr;
  std::string out;
  if (!runCaptured(__func__, cmd, true, vnGpuSettings_.numaTimeout, handle_timeout, out)) return -1;
  *output = strdup(out.c_str());
  return *output ? 0 : -1;
}

void evenly_distribute_gpus(int nGpus, numaInfo *info) {
  // A first node that already has GPUs means a distribution exists, and it is kept.
  if (info->numas[0].nGpus > 0) return;
  // 8 GPUs on 2 nodes give 4 for each: 0 to 3 and 4 to 7. With fewer GPUs than nodes the quotient
  // is 0 and nothing changes. The caller has ensured that nNumas is not 0.
  int each = nGpus / info->nNumas;
  if (each <= 0) return;
  int next = 0;
  for (int i = 0; i < info->nNumas; i++) {
    numaStruct &n = info->numas[i];
    int *ids = static_cast<int *>(malloc(each * sizeof(int)));
    if (!ids) {
      vnerrno = VNE_NO_MEM;
      return;
    }
    // The old list is released only after the new one has been allocated, so a node keeps a valid
    // list when memory runs out.
    free(n.gpuid);
    n.gpuid = ids;
    n.nGpus = each;
    for (int k = 0; k < each; k++) ids[k] = next++;
  }
}

void getGPUNuma(gpuConf *conf, int nGpus, numaInfo *info) {
  if (nGpus <= 0 || !info || info->nNumas <= 0 || !info->numas) return;
  gpuspec *spec = activeSpec(conf);
  if (!spec || !spec->numa_cmd || !*spec->numa_cmd) {
    evenly_distribute_gpus(nGpus, info);
    return;
  }
  char *text = nullptr;
  if (run_numa_command(spec->numa_cmd, &text) != 0 || !text) return;
  std::string out = text;
  free(text);
  // Blank output is treated like a failed command: the map from an earlier call stays as it was.
  if (trim(out).empty()) return;

  // The entries below add to the lists, so lists from an earlier call have to go first or their
  // GPUs would appear twice.
  for (int i = 0; i < info->nNumas; i++) {
    free(info->numas[i].gpuid);
    info->numas[i].gpuid = nullptr;
    info->numas[i].nGpus = 0;
  }
  for (const std::string &entry : splitBlanks(out.c_str())) {
    int node, used = 0;
    // sscanf does not count %n in its result and reaches it only after matching the colon. "0:0,1"
    // gives node 0 and used 2, whereas "0" alone also returns 1 but leaves used at 0. Other words
    // in the output are skipped in this way.
    if (sscanf(entry.c_str(), "%d:%n", &node, &used) != 1 || used == 0) continue;
    if (node < 0 || node >= info->nNumas) continue;
    numaStruct &n = info->numas[node];
    const char *p = entry.c_str() + used;
    while (*p) {
      char *end;
      long id = strtol(p, &end, 10);
      if (end == p) break;
      int *grown = static_cast<int *>(realloc(n.gpuid, (n.nGpus + 1) * sizeof(int)));
      if (!grown) {
        vnerrno = VNE_NO_MEM;
        return;
      }
      n.gpuid = grown;
      // nGpus grows with each stored id, so the list is consistent even when a later realloc
      // fails. A node named in two entries gets the GPUs of both.
      n.gpuid[n.nGpus++] = static_cast<int>(id);
      if (*end != ',') break;
      p = end + 1;
    }
  }
}

// Puts the remembered state back to its start, so the next calls load, search and create anew.
// vnGpuSettings_ and the text buffers keep their content.
void resetGpuState_() {
  if (loadedConf) vnCyaml_().cyaml_free(&yamlConfig, &confSchema, loadedConf, 0);
  loadedConf = nullptr;
  gpuType = -1;
  metricsChild = -1;
  if (malgpus) ht_free(malgpus);
  malgpus = nullptr;
}
