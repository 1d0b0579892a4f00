// The YAML configuration store, writing side: vn.yaml, the sub-files, ressres.yaml and
// the shared-resource document, each replaced atomically with a history copy of the old
// file, and the rewrite of vn.yaml that moves a section out into its sub-file.
#include "lib.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr time_t HISTORY_KEEP = 2678400; // 31 days

std::string localStamp(time_t t, const char *fmt) {
  struct tm tm;
  char buf[64];
  if (!localtime_r(&t, &tm) || strftime(buf, sizeof buf, fmt, &tm) == 0) return "00000000";
  return buf;
}

// The seconds come from the library clock; the milliseconds, which only tell apart two
// saves within one second, from the system clock.
int currentMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int>(ts.tv_nsec / 1000000);
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string dirOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void syncDir(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool writeAll(int fd, const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Copies src to a new file dst (which must not exist), for file systems without links.
bool copyFile(const std::string &src, const std::string &dst) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!writeAll(out, buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  close(in);
  if (close(out) < 0) ok = false;
  if (!ok) unlink(dst.c_str());
  return ok;
}

// Makes copy name another name of the file at path (a hard link, else a copy).
bool keepCopy(const std::string &path, const std::string &copy) {
  if (link(path.c_str(), copy.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  return copyFile(path, copy);
}

void pruneHistory(const std::string &histDir, const std::string &file, time_t now) {
  DIR *d = opendir(histDir.c_str());
  if (!d) return;
  const std::string cutoff = localStamp(now - HISTORY_KEEP, "%Y%m%d");
  const std::string prefix = file + ".";
  while (struct dirent *e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.empty() || name[0] == '.' || name.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = name.substr(prefix.size());
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) continue;
    if (rest.substr(0, dot) < cutoff) unlink((histDir + "/" + std::string(name)).c_str());
  }
  closedir(d);
}

// The history copy of dir/file under "file.<date>.<time>.<ms>"; empty when there was no
// file or no copy could be made. Another copy made in the same millisecond takes the next
// free millisecond, so that no copy replaces another.
std::string saveHistory(const std::string &dir, const std::string &file) {
  std::string target = dir + "/" + file;
  if (!exists(target)) return {};
  time_t now = vnTime_();
  int ms = currentMillis();
  std::string stamp = localStamp(now, "%Y%m%d.%H%M%S");
  std::string histDir = dir + "/history";
  if (!exists(histDir)) {
    if (mkdir(histDir.c_str(), 0750) < 0 && errno != EEXIST) return {};
  } else {
    pruneHistory(histDir, file, now);
  }
  for (int tries = 0; tries < 1000; tries++, ms = (ms + 1) % 1000) {
    char name[32];
    snprintf(name, sizeof name, ".%03d", ms);
    std::string copy = histDir + "/" + file + "." + stamp + name;
    if (exists(copy)) continue;
    if (keepCopy(target, copy)) return copy;
    if (errno != EEXIST) return {};
  }
  return {};
}

// A new file beside its target, written and flushed completely before it replaces the
// target by a rename; until then the target is untouched. Left uncommitted, it is removed.
class PendingFile {
public:
  explicit PendingFile(std::string target) : target_(std::move(target)) {}
  ~PendingFile() {
    if (!tmp_.empty()) unlink(tmp_.c_str());
  }
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;

  // Writes the content to the temporary file; false with the reason in why.
  bool prepare(std::string_view content, std::string &why) {
    std::string dir = dirOf(target_);
    size_t slash = target_.rfind('/');
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string tmpl = dir + "/." + base + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
      why = strerror(errno);
      return false;
    }
    tmp_ = tmpl;
    bool ok =
        writeAll(fd, content.data(), content.size()) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) < 0 && ok) {
      ok = false;
      saved = errno;
    }
    if (!ok) {
      why = strerror(saved ? saved : EIO);
      return false;
    }
    return true;
  }

  // Keeps a history copy of the target when historyDir is given, then renames the new file
  // over the target; false with the reason in why, the target as it was.
  bool commit(const char *historyDir, const char *historyFile, std::string &why) {
    struct stat st;
    if (lstat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      why = strerror(EISDIR);
      return false;
    }
    std::string copy;
    if (historyDir) copy = saveHistory(historyDir, historyFile);
    if (rename(tmp_.c_str(), target_.c_str()) < 0) {
      why = strerror(errno);
      if (!copy.empty()) unlink(copy.c_str());
      return false;
    }
    tmp_.clear();
    syncDir(dirOf(target_));
    return true;
  }

private:
  std::string target_;
  std::string tmp_;
};

// The YAML text of a document; false with libcyaml's text in why.
bool serialise(const void *doc, const cyaml_schema_value_t *schema, std::string &out,
               std::string &why) {
  char *text = nullptr;
  size_t len = 0;
  cyaml_err_t err = vnCyaml_().cyaml_save_data(&text, &len, &vnYamlConfig_, schema, doc, 0);
  if (err != CYAML_OK) {
    why = vnCyaml_().cyaml_strerror(err);
    return false;
  }
  try {
    out.assign(text, len);
  } catch (const std::bad_alloc &) {
    free(text);
    why = vnCyaml_().cyaml_strerror(CYAML_ERR_OOM);
    return false;
  }
  free(text);
  return true;
}

// Saves a document to path in one step; history copies go to dir/history.
bool saveFile(const std::string &path, const char *dir, const char *file, const void *doc,
              const cyaml_schema_value_t *schema, std::string &why) {
  std::string text;
  if (!serialise(doc, schema, text, why)) return false;
  PendingFile pending(path);
  return pending.prepare(text, why) && pending.commit(dir, file, why);
}

// A record that the loader would reject for its own content is not written: it would
// leave the site with a store that no longer loads.
const char *rejectedByLoader(const vornConf *c) {
  if (c->queues_count > 0 && c->queueconf)
    return "vn.yaml: queues and queueconf should not be specified at the same time.";
  if (c->ugroups_count > 0 && c->ugconf)
    return "vn.yaml: ugroups and ugconf should not be specified at the same time.";
  if (c->hgroups_count > 0 && c->hgconf)
    return "vn.yaml: hgroups and hgconf should not be specified at the same time.";
  if (c->users_count > 0 && c->uconf)
    return "vn.yaml: users and uconf should not be specified at the same time.";
  if ((c->params.default_queue != nullptr) == (c->params.paramconf != nullptr))
    return "vn.yaml: general must and only contain either paramconf or default_queue.";
  if (c->power.idle_time > 0 && c->power.powerconf)
    return "vn.yaml: power should not contain other parameters when powerconf is defined.";
  if (c->scale.scale_pend_time > 0 && c->scale.scaleconf)
    return "vn.yaml: scale should not contain other parameters when scaleconf is defined.";
  if (c->limits_count > 0 && c->limitconf)
    return "vn.yaml: limits and limitconf should not be specificied at the same time.";
  return nullptr;
}

int writeVnYaml(const char *fn, const std::string &path, const char *historyDir,
                const vornConf *conf) {
  if (!conf) {
    vnSysLog(LOG_WARNING, "%s: conf is empty", fn);
    return -1;
  }
  std::string why;
  if (const char *reason = rejectedByLoader(conf)) {
    why = reason;
  } else if (path.size() >= 4096) {
    why = strerror(ENAMETOOLONG);
  } else if (saveFile(path, historyDir, "vn.yaml", conf, &vornConfSchema_, why)) {
    return 0;
  }
  vnSysLog(LOG_ERR, "%s: conf writing error %s", fn, why.c_str());
  return -1;
}

} // namespace

int confSaveHistory(const char *confPath, const char *confFile) {
  if (!confPath || !confFile) return -1;
  std::string target = std::string(confPath) + "/" + confFile;
  if (!exists(target)) return 0;
  return saveHistory(confPath, confFile).empty() ? -1 : 0;
}

int writeConfFile(const char *confPath, const char *filename, const void *conf,
                  const cyaml_schema_value_t *schema) {
  if (!conf) return 0;
  std::string path, why;
  if (!vnYamlPath_(confPath, filename, path))
    why = strerror(ENAMETOOLONG);
  else if (saveFile(path, confPath, filename, conf, schema, why))
    return 0;
  vnSysLog(LOG_ERR, "%s: write %s error %s", "writeConfFile", filename ? filename : "",
           why.c_str());
  return -1;
}

int vornWriteConf(const char *confPath, const vornConf *conf) {
  std::string path;
  if (!confPath) {
    vnSysLog(LOG_ERR, "%s: conf writing error %s", "vornWriteConf", strerror(EINVAL));
    return -1;
  }
  path.assign(confPath).append("/vn.yaml");
  return writeVnYaml("vornWriteConf", path, confPath, conf);
}

int vornWriteConfEx(const char *confFile, const vornConf *conf) {
  if (!confFile) {
    vnSysLog(LOG_ERR, "%s: conf writing error %s", "vornWriteConfEx", strerror(EINVAL));
    return -1;
  }
  return writeVnYaml("vornWriteConfEx", confFile, nullptr, conf);
}

// ---- moving a section of vn.yaml into its sub-file ----

namespace {

struct Section {
  const char *name;    // the key of the section in vn.yaml
  const char *refLine; // the line that replaces an inline list
  const char *refKey;  // first line of a mapping that already names its sub-file
  const char *subFile; // the sub-file whose content moves inline (mappings)
  bool always;         // rewritten even when nothing refers to the sub-file yet
};

const Section sections[] = {
    {"queues", "queueconf: queue.yaml\n", nullptr, nullptr, false},
    {"usergroups", "ugconf: ug.yaml\n", nullptr, nullptr, false},
    {"hostgroups", "hgconf: hg.yaml\n", nullptr, nullptr, false},
    {"users", "uconf: u.yaml\n", nullptr, nullptr, false},
    {"limits", "limitconf: limit.yaml\n", nullptr, nullptr, false},
    {"general", nullptr, "  paramconf:", "params", false},
    {"power", nullptr, "  powerconf:", "power", true},
    {"scale", nullptr, "  scaleconf:", "scale", true},
};

const Section *findSection(const char *name) {
  for (const Section &s : sections)
    if (name && strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

bool readText(const std::string &path, std::string &out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

// Lines with their line ends; the last line may lack one.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

bool isSectionLine(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line.substr(0, name.size()) == name &&
         line[name.size()] == ':';
}

bool isBodyLine(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t' || line[0] == '-');
}

// An empty line or a comment in the first column: part of the section when the section
// goes on after it, otherwise of what follows.
bool isNeutralLine(std::string_view line) {
  return line == "\n" || line == "\r\n" || (!line.empty() && line[0] == '#');
}

bool isDocumentMarker(std::string_view line) {
  while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  return line == "---" || line == "...";
}

void appendLine(std::string &out, std::string_view line) {
  out.append(line);
  if (!line.empty() && line.back() != '\n') out.push_back('\n');
}

// The content of dir/name.yaml, to stand inline in vn.yaml, appended to out; -1 when the
// file cannot be opened. Document markers are left out: inside vn.yaml they would end its
// document there. The caller deletes the file once the new vn.yaml is in place.
int copySectionFromFile(const char *dir, const char *name, std::string &out) {
  std::string content;
  if (!readText(std::string(dir) + "/" + name + ".yaml", content)) return -1;
  for (std::string_view line : splitLines(content))
    if (!isDocumentMarker(line)) appendLine(out, line);
  return 0;
}

bool needsRewrite(const Section &s, const std::vector<std::string_view> &lines) {
  for (size_t i = 0; i < lines.size(); i++) {
    if (!isSectionLine(lines[i], s.name)) continue;
    if (!s.refKey) return true;
    std::string_view next = i + 1 < lines.size() ? lines[i + 1] : std::string_view();
    if (next.substr(0, strlen(s.refKey)) != s.refKey) return true;
  }
  return s.always;
}

// The new vn.yaml; *consumed is set when the sub-file's content moved inline.
std::string rewrite(const Section &s, const char *dir, const std::vector<std::string_view> &lines,
                    bool *consumed) {
  std::string out, pending;
  bool inSection = false, sawSection = false;
  for (std::string_view line : lines) {
    if (inSection) {
      if (isBodyLine(line)) {
        pending.clear();
        continue;
      }
      if (isNeutralLine(line)) {
        pending.append(line);
        continue;
      }
      inSection = false;
      out += pending;
      pending.clear();
    }
    if (!isSectionLine(line, s.name)) {
      appendLine(out, line);
      continue;
    }
    sawSection = true;
    if (s.refLine) {
      out += s.refLine;
      inSection = true;
    } else if (!*consumed && copySectionFromFile(dir, s.subFile, out) == 0) {
      *consumed = true;
      inSection = true;
    } else {
      // No sub-file to bring inline: the section stays as it stands, so that the store
      // keeps its values until the sub-file is written.
      appendLine(out, line);
    }
  }
  out += pending;
  if (!sawSection && s.always && copySectionFromFile(dir, s.subFile, out) == 0) *consumed = true;
  return out;
}

// A rewrite of vn.yaml, prepared in full before it replaces the file.
class PendingClean {
public:
  PendingClean(const Section &s, const char *dir) : s_(s), dir_(dir) {}

  // False when vn.yaml cannot be read or the new file cannot be written; *needed tells
  // whether a rewrite is due at all.
  bool prepare(bool *needed) {
    *needed = false;
    std::string path, text, why;
    if (!vnYamlPath_(dir_, "vn.yaml", path) || !readText(path, text)) return false;
    std::vector<std::string_view> lines = splitLines(text);
    if (!needsRewrite(s_, lines)) return true;
    *needed = true;
    pending_.emplace(path);
    return pending_->prepare(rewrite(s_, dir_, lines, &consumed_), why);
  }

  // Keeps the old vn.yaml as history/vn.yaml.<date>-<time>, then puts the new one in place.
  bool commit() {
    std::string histDir = std::string(dir_) + "/history", why;
    if (mkdir(histDir.c_str(), 0755) == 0 || errno == EEXIST) {
      // The copy replaces one made within the same second, as a rename would.
      std::string copy = histDir + "/vn.yaml." + localStamp(vnTime_(), "%Y%m%d-%H%M%S");
      std::string tmp = histDir + "/.vn.yaml.copy";
      unlink(tmp.c_str());
      if (keepCopy(std::string(dir_) + "/vn.yaml", tmp) && rename(tmp.c_str(), copy.c_str()) < 0)
        unlink(tmp.c_str());
    }
    return pending_->commit(nullptr, nullptr, why);
  }

  // The sub-file whose content moved into vn.yaml, or null.
  std::string consumedFile() const {
    return consumed_ ? std::string(dir_) + "/" + s_.subFile + ".yaml" : std::string();
  }

private:
  const Section &s_;
  const char *dir_;
  bool consumed_ = false;
  std::optional<PendingFile> pending_;
};

} // namespace

int cleanVnYaml(const char *section, const char *confPath) {
  const Section *s = findSection(section);
  if (!s || !confPath) return -1;
  try {
    PendingClean clean(*s, confPath);
    bool needed = false;
    if (!clean.prepare(&needed)) return -1;
    if (!needed) return 0;
    if (!clean.commit()) return -1;
    std::string consumed = clean.consumedFile();
    if (!consumed.empty()) unlink(consumed.c_str());
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

// ---- the sub-file writers ----

namespace {

// Writes a sub-file with its section moved out of vn.yaml. Both new files are complete on
// disk before either replaces its target, and the sub-file goes first: each state on the
// way loads as the old or the new store, and a failure leaves the files as they were.
int writeSubFile(const char *fn, const char *confPath, const char *section, const char *file,
                 const void *doc, const cyaml_schema_value_t *schema) {
  if (!doc) {
    vnSysLog(LOG_WARNING, "%s: conf is empty", fn);
    return -1;
  }
  std::string path, text, why;
  try {
    if (!vnYamlPath_(confPath, file, path)) {
      why = strerror(ENAMETOOLONG);
    } else if (serialise(doc, schema, text, why)) {
      PendingFile pending(path);
      PendingClean clean(*findSection(section), confPath);
      bool cleanNeeded = false;
      // vn.yaml that cannot be read or rewritten is left as it is; the sub-file is
      // written all the same.
      bool cleanReady = clean.prepare(&cleanNeeded);
      if (pending.prepare(text, why) && pending.commit(confPath, file, why)) {
        if (cleanReady && cleanNeeded) clean.commit();
        return 0;
      }
    }
  } catch (const std::bad_alloc &) {
    why = vnCyaml_().cyaml_strerror(CYAML_ERR_OOM);
  }
  vnSysLog(LOG_ERR, "%s: write %s error %s", "writeConfFile", file, why.c_str());
  return -1;
}

} // namespace

int queueWriteConf(const char *confPath, const qConf *conf) {
  return writeSubFile("queueWriteConf", confPath, "queues", "queue.yaml", conf, &qConfSchema_);
}
int ugrpWriteConf(const char *confPath, const ugConf *conf) {
  return writeSubFile("ugrpWriteConf", confPath, "usergroups", "ug.yaml", conf, &ugConfSchema_);
}
int uWriteConf(const char *confPath, const uConf *conf) {
  return writeSubFile("uWriteConf", confPath, "users", "u.yaml", conf, &uConfSchema_);
}
int hgrpWriteConf(const char *confPath, const hgConf *conf) {
  return writeSubFile("hgrpWriteConf", confPath, "hostgroups", "hg.yaml", conf, &hgConfSchema_);
}
int limitWriteConf(const char *confPath, const limitConf *conf) {
  return writeSubFile("limitWriteConf", confPath, "limits", "limit.yaml", conf, &limitConfSchema_);
}
int paramsWriteConf(const char *confPath, const paramsConf *conf) {
  return writeSubFile("paramsWriteConf", confPath, "general", "params.yaml", conf,
                      &paramsConfSchema_);
}
int powerWriteConf(const char *confPath, const power_conf *conf) {
  return writeSubFile("powerWriteConf", confPath, "power", "power.yaml", conf, &powerConfSchema_);
}
int scaleWriteConf(const char *confPath, const scaleConf *conf) {
  return writeSubFile("scaleWriteConf", confPath, "scale", "scale.yaml", conf, &scaleConfSchema_);
}

int ressWriteConf(const char *confPath, const ressResources *conf) {
  if (!conf) {
    vnSysLog(LOG_WARNING, "%s: conf is empty", "ressWriteConf");
    return -1;
  }
  return writeConfFile(confPath, "ressres.yaml", conf, &ressResourcesSchema_);
}

int writeSharedResYaml(const char *file, sharedRes *doc) {
  if (!doc) return -1;
  std::string why;
  int rc = -1;
  try {
    if (!file)
      why = strerror(EINVAL);
    else if (saveFile(file, nullptr, nullptr, doc, &sharedResSchema_, why))
      rc = 0;
  } catch (const std::bad_alloc &) {
    why = vnCyaml_().cyaml_strerror(CYAML_ERR_OOM);
  }
  if (rc < 0) vnSysLog(LOG_ERR, "%s: %s", "writeSharedResYaml", why.c_str());
  freeSharedResConf(doc);
  return rc;
}
