// Scheduler parameters in the binding's records, and configuration files written back.
#include "vnconf.h"
#include "text.h"

#include "cmd/execcmd.h"

#include <vnsched.h>
#include <vorn.h>

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornclient {

// Moves the scheduler's configuration both ways. GetVnParamConf asks the library for one
// parameterInfo under the caller's lock and spreads it over three records, which toYamlText can
// hand to yamlDocument as lower-cased keys. SetVnYamlConf goes the other way: it checks the name
// and the lock, copies the file in place to the history, renames a finished temporary file over it
// and then runs vsadmin. That order means a failed copy or write leaves the current file as it
// was. mergeConf works apart from these and swaps one section of a text file.
std::string yamlDocument(const std::vector<std::pair<std::string, YamlValue>> &keys) {
  if (keys.empty()) return "{}\n";
  YAML::Emitter out;
  out << YAML::BeginMap;
  for (const auto &[key, value] : keys) {
    out << YAML::Key << key << YAML::Value;
    // A number goes out as an integer scalar and a text as a string: the pair memperiod and 3600
    // becomes "memperiod: 3600".
    if (const auto *n = std::get_if<int64_t>(&value))
      out << *n;
    else
      out << std::get<std::string>(value);
  }
  out << YAML::EndMap;
  // The emitter ends the map without a line break, so the final one is added here.
  return std::string(out.c_str()) + "\n";
}

namespace {

// Off is the empty text and not "no", so a switch that is off looks the same as one that was never
// set.
std::string yes(bool on) {
  return on ? "yes" : "";
}

// Texts are copied into the record's own strings, with a null pointer read as empty, so the result
// does not depend on the library's memory afterwards.
ParamConf paramConf(const parameterInfo &p) {
  ParamConf c;
  c.Memperiod = p.cleanPeriod;
  c.Default_queue = str(p.defaultQueues);
  c.Sched_interval = p.schedInterval;
  c.Jm_interval = p.jmInterval;
  c.Idle_action_trigger_duration = p.idle_action_trigger_duration;
  c.Max_array_size = p.maxJobArraySize;
  c.Job_accept_interval = p.jobAcceptInterval;
  c.Job_terminate_interval = p.jobTerminateInterval;
  c.Mailsize_limit = p.mailsize_limit;
  c.Egroup_update_interval = p.egroup_update_interval;
  c.Max_jobid = p.maxJobId;
  c.Estream_interval = p.estream_interval;
  c.Max_periodic_task_interval = p.max_periodic_task_interval;
  c.Estream_dir = str(p.estream_dir);
  c.Max_jobclean = p.max_jobclean;
  c.Job_spool_dir = str(p.pjobSpoolDir);
  c.Gpu_share_spread = yes(p.gpu_share_spread == 1);
  c.Elastic_job = yes(p.elastic_job == 1);
  c.Mailonmaster = yes(p.mailonmaster == 1);
  c.User_view_alljobs = yes(p.user_view_alljobs == 1);
  c.Dedicated_queue_include_unavail = yes(p.dedicated_queue_include_unavail == 1);
  // Here any positive value means on, while the switches above need exactly 1.
  c.Preemption_suspend = yes(p.preempt_slot_suspend > 0);
  // The reverse of the other switches: only the refusal is written out, and any value but 0 leaves
  // the text empty.
  if (p.rootcanrun == 0) c.Rootcanrun = "no";
  c.Windows_mapping_account = str(p.windows_mapping_account);
  c.Preemptable_resources = str(p.preemptableResources);
  c.Mailprog = str(p.mailprog);
  c.Mailto = str(p.mailto);
  c.Mailserver = str(p.mailserver);
  // The table's order sets the order of the words, not the bit values: 13 (1 + 4 + 8) gives "cpu
  // acct gpu".
  static const struct {
    int bit;
    const char *word;
  } cgroupWords[] = {{1, "cpu"}, {2, "mem"}, {8, "acct"}, {4, "gpu"}};
  for (const auto &w : cgroupWords)
    if (p.cgroup & w.bit) c.Cgroup += (c.Cgroup.empty() ? "" : " ") + std::string(w.word);
  // Rate, duration and an optional type share one text: 5, 10 and 2 give "5 10 2", and a type of 0
  // gives "5 10". Without a positive rate the text stays empty.
  if (p.hc_job_fail_rate > 0) {
    c.Job_fail_close_host =
        std::to_string(p.hc_job_fail_rate) + " " + std::to_string(p.hc_job_fail_duration);
    if (p.hc_job_fail_type > 0) c.Job_fail_close_host += " " + std::to_string(p.hc_job_fail_type);
  }
  // For these four a zero or negative figure leaves the record's 0, so a negative number never
  // reaches the caller.
  if (p.maxAcctArchiveNum > 0) c.Max_vnacct_num = p.maxAcctArchiveNum;
  if (p.maxEventFileNum > 0) c.Max_vndata_num = p.maxEventFileNum;
  if (p.maxStreamRecords > 0) c.Max_stream_records = p.maxStreamRecords;
  if (p.maxNumJobs > 0) c.Max_vndata_job_num = p.maxNumJobs;
  return c;
}

// For figures the record keeps as text: 30 gives "30", while 0 and negative values give the empty
// text.
std::string positive(int v) {
  return v > 0 ? std::to_string(v) : "";
}

// The library's suspend settings land in the Power_down fields and its resume settings in the
// Power_up fields.
PowerConf powerConf(const parameterInfo &p) {
  PowerConf c;
  c.Idle_time = p.pw_idle_time;
  c.Exclude_hosts = str(p.pw_exc_hosts);
  c.Power_down_cmd = str(p.pw_suspend_cmd);
  c.Power_up_cmd = str(p.pw_resume_cmd);
  c.Power_restart_cmd = str(p.pw_restart_cmd);
  c.Power_up_filter = str(p.pw_resume_filter);
  c.Power_down_filter = str(p.pw_suspend_filter);
  c.Power_sched_interval = p.power_sched_interval;
  c.Cycle_time = positive(p.pw_cycle_time);
  c.Pend_time = positive(p.pw_pend_time);
  c.Suspend_rate = positive(p.pw_suspend_rate);
  c.Resume_rate = positive(p.pw_resume_rate);
  return c;
}

ScaleConf scaleConf(const parameterInfo &p) {
  ScaleConf c;
  // The pending time acts as the switch for scaling: without a positive one the whole record stays
  // at its defaults, even if other scaling values are set.
  if (p.scale_pend_time <= 0) return c;
  c.Scale_pend_time = p.scale_pend_time;
  c.Scale_idle_time = p.scale_idle_time;
  c.Scale_max_slots = p.scale_max_hosts;
  c.Scale_up_action = str(p.scale_up_action);
  c.Scale_down_action = str(p.scale_down_action);
  c.Scale_queues = str(p.scale_queues);
  c.Scale_up_buffer = p.scale_up_buffer;
  c.Scale_down_buffer = p.scale_down_buffer;
  c.Scale_sched_interval = p.scale_sched_interval;
  return c;
}

} // namespace

Result<VnParams> GetVnParamConf(const VnLock &lock) {
  if (auto ok = VNInit(lock); !ok) return std::unexpected(ok.error());
  int count = 0;
  parameterInfo *p = vnParameterInfo(nullptr, &count, 0);
  if (!p) return fail(vnSSysMsg());
  // All three records are built while the caller still holds the lock, and they carry no pointer
  // into the library's record.
  return VnParams{paramConf(*p), powerConf(*p), scaleConf(*p)};
}

// ---- configuration files

std::string historyName(const std::string &historyDir, const std::string &file,
                        const timespec &when) {
  tm local{};
  localtime_r(&when.tv_sec, &local);
  char buf[64];
  // The fixed-width, zero-padded fields make the names of one file sort by time. vn.yaml replaced
  // on 5 March 2024 at 14:03:09.250 becomes "vn.yaml.20240305.140309.250"; tm_year counts from
  // 1900 and tm_mon from 0, hence the additions.
  snprintf(buf, sizeof buf, ".%04d%02d%02d.%02d%02d%02d.%03d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           int(when.tv_nsec / 1000000));
  return historyDir + "/" + file + buf;
}

namespace {

// The administration subcommand that makes the scheduler take up each file.
const char *subcommandOf(const std::string &file) {
  if (file == "vn.yaml") return "reconfig";
  if (file == "power.yaml") return "updatepower";
  if (file == "scale.yaml") return "updatescale";
  if (file == "params.yaml") return "updatepar";
  // Names are compared whole, so "../vn.yaml" ends here as well and no path can leave the
  // directory through the name.
  return nullptr;
}

// The error number is a parameter because a caller may have to save it before a close that can
// change errno.
std::string sysError(const std::string &what, const std::string &path, int err) {
  return what + " " + path + ": " + strerror(err);
}

// Writes all of data to fd; false with errno set.
bool writeAll(int fd, const char *data, size_t size) {
  // write may take only a part: of 100 bytes it may accept 60, and the next round offers the other
  // 40.
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, since going on without progress could loop for ever.
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// A file written whole beside its final path, then renamed over it; removed unless kept.
class TempFile {
public:
  // The temporary file lies in the target's own directory because rename replaces a file in one
  // step only within a file system.
  explicit TempFile(const std::string &dir, const std::string &name)
      : path_(dir + "/." + name + ".XXXXXX") {
    // mkostemp overwrites the X characters in path_, which from then on holds the real name.
    // O_CLOEXEC keeps the descriptor out of programs started later.
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
    // Remembered apart from fd_, because fill sets fd_ to -1 while the file still has to be
    // removed if it is never renamed.
    created_ = fd_ >= 0;
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (created_ && !kept_) unlink(path_.c_str());
  }
  // A copy would close the same descriptor and unlink the same path a second time.
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string &path() const { return path_; }
  // Writes, syncs and closes; errno tells why on failure.
  bool fill(const std::string &data, mode_t mode) {
    // fchmod is needed because mkostemp creates the file for its owner only. fsync comes before
    // the later rename so that the final name does not point to data still unwritten after a
    // crash.
    const bool good =
        writeAll(fd_, data.data(), data.size()) && fchmod(fd_, mode) == 0 && fsync(fd_) == 0;
    const int saved = errno;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    // A successful or failing close may change errno, so the earlier step's reason is put back; if
    // only the close failed, its own reason stands.
    errno = good ? errno : saved;
    return good && closed;
  }
  bool renameTo(const std::string &target) {
    if (rename(path_.c_str(), target.c_str()) != 0) return false;
    // Set only after the rename succeeded; otherwise the destructor still removes the temporary
    // file.
    kept_ = true;
    return true;
  }

private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false, kept_ = false;
};

// The history copy of the file now in place: its content under the stamped name, written
// whole before it takes the name so that a failed copy leaves no partial file behind.
Status copyToHistory(const std::string &target, const std::string &historyDir,
                     const std::string &historyPath) {
  const int in = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(sysError("cannot read", target, errno));
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(in);
      return fail(sysError("cannot read", target, err));
    }
    if (n == 0) break;
    content.append(buf, size_t(n));
  }
  struct stat st {};
  // The copy takes over the permission bits of the file in place, or 0644 if they cannot be read.
  // This has to happen before the descriptor is closed.
  const mode_t mode = fstat(in, &st) == 0 ? (st.st_mode & 07777) : 0644;
  close(in);
  const size_t slash = historyPath.rfind('/');
  TempFile copy(historyDir, historyPath.substr(slash + 1));
  if (!copy.ok() || !copy.fill(content, mode) || !copy.renameTo(historyPath))
    return fail(sysError("cannot keep a history copy as", historyPath, errno));
  return {};
}

// Creates a directory with its missing parents; a failure shows later, when the history
// copy cannot be made there.
void makeDirs(const std::string &path, mode_t mode) {
  // For "/a/b" this makes "/", then "/a", and the last call makes "/a/b". Results are ignored
  // because a directory that exists already also reports an error.
  for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), mode);
  ::mkdir(path.c_str(), mode);
}

// "/opt/vorn/conf/" gives "/opt/vorn", "/conf" gives "/" and a bare "conf" gives ".".
std::string parentDir(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}

} // namespace

Status SetVnYamlConf(const std::string &vnYamlConfStr, const std::string &Filename) {
  const char *env = getenv("VN_ENVDIR");
  if (!env || !*env) return fail("Environment variable VN_ENVDIR is missing");
  // The name picks one of four files in the directory and nothing else: checked before
  // anything is touched.
  const char *subcommand = subcommandOf(Filename);
  if (!subcommand) return fail("Wrong configuration file name");
  // The program may run for minutes, and a held lock would keep other threads out of the library
  // for that long. heldHere speaks for the calling thread only.
  if (VnMu.heldHere()) return fail("SetVnYamlConf runs vsadmin and must not hold VnMu");
  const std::string dir = env;
  const std::string historyDir = dir + "/history";
  const std::string target = dir + "/" + Filename;
  makeDirs(historyDir, 0750);

  struct stat st {};
  // A file that does not exist yet has nothing to keep. If the copy of an existing one fails, the
  // function ends before the target is touched.
  if (stat(target.c_str(), &st) == 0) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (auto kept = copyToHistory(target, historyDir, historyName(historyDir, Filename, now));
        !kept)
      return kept;
  }
  TempFile next(dir, Filename);
  if (!next.ok()) return fail(sysError("cannot write", target, errno));
  if (!next.fill(vnYamlConfStr, 0644) || !next.renameTo(target))
    return fail(sysError("cannot write", target, errno));

  // The program is looked for beside the configuration directory: "/opt/vorn/conf" leads to
  // "/opt/vorn/bin/vsadmin".
  const std::string vsadmin = parentDir(dir) + "/bin/vsadmin";
  zel::cmd::ExecOptions options;
  options.timeout = std::chrono::minutes(5);
  const auto run = zel::cmd::ExecCmd({}, vsadmin, {subcommand}, std::string("y\ny\ny\n"), options);
  // From here on a failure is reported, but the new file stays in place; the old content is in the
  // history.
  if (!run.started || run.exitStatus != 0) return fail(run.err);
  // An exit status of 0 alone is not taken as success; the output must also hold one of these
  // phrases.
  if (run.out.find("No errors found") != std::string::npos ||
      run.out.find("Update initiated") != std::string::npos ||
      run.err.find("No errors found") != std::string::npos)
    return {};
  return fail(run.err);
}

// ---- section merge

void writesecfile(FILE *from, FILE *to) {
  // A line longer than the buffer is copied in several pieces, which leaves the text unchanged.
  char line[1024];
  while (fgets(line, sizeof line, from)) fputs(line, to);
}

// Copies conf line by line into a temporary file, leaves out the old section and puts the content
// of sec in its place. If either file is missing or is a directory, nothing happens.
void mergeConf(const std::string &conf, const std::string &sec, const std::string &secName) {
  struct stat a {
  }, b{};
  if (stat(conf.c_str(), &a) != 0 || S_ISDIR(a.st_mode) || stat(sec.c_str(), &b) != 0 ||
      S_ISDIR(b.st_mode))
    return;
  const size_t slash = conf.rfind('/');
  std::string tmpl =
      (slash == std::string::npos ? std::string(".") : conf.substr(0, slash)) + "/vnXXXXXX";
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    perror("tempname failed");
    return;
  }
  FILE *out = fdopen(fd, "w");
  FILE *in = fopen(conf.c_str(), "r");
  FILE *section = fopen(sec.c_str(), "r");
  const std::pair<FILE *, const std::string *> files[] = {
      {in, &conf}, {section, &sec}, {out, &tmpl}};
  for (const auto &[f, path] : files)
    if (!f) {
      fprintf(stderr, "Open %s failed: %s\n", path->c_str(), strerror(errno));
      for (const auto &[g, p] : files)
        if (g) fclose(g);
      // Once fdopen succeeded, fclose has closed the descriptor too; only when fdopen failed is it
      // still open here.
      if (!out) close(fd);
      unlink(tmpl.c_str());
      return;
    }
  char line[1024];
  // inside says that the lines read belong to the old section; copied makes sure the new one is
  // written once, even if the section's name occurs again.
  bool inside = false, copied = false;
  while (fgets(line, sizeof line, in)) {
    if (inside) {
      // List items, comments, indented lines and blank lines belong to the section; the first
      // other line ends it and is then handled like any line.
      const bool dropped =
          line[0] == '-' || line[0] == '#' || isspace((unsigned char)line[0]) || strlen(line) <= 1;
      if (dropped) continue;
      inside = false;
      if (!copied) {
        writesecfile(section, out);
        copied = true;
      }
    }
    // A prefix comparison: any line starting with secName opens the section. The heading itself is
    // dropped, so sec has to bring its own.
    if (strncmp(line, secName.c_str(), secName.size()) == 0) {
      inside = true;
      continue;
    }
    fputs(line, out);
  }
  // Reached with copied still false when the section was the last in the file or was not there at
  // all; the new content then goes to the end.
  if (!copied) writesecfile(section, out);
  fclose(in);
  fclose(section);
  fclose(out);
  rename(sec.c_str(), (sec + ".obsolute").c_str());
  rename(tmpl.c_str(), conf.c_str());
}

} // namespace vornclient
