// The monitored log files: one Elasticsearch index per file, named after the file, the list
// filled from LOGFILES and kept in line with the log directory.
#include "monitor.h"
#include "vorn.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Turns the names in LOGFILES and the contents of log_dir into entries of logfile_list, each
// pairing a path with its index. init_logfiles() handles the configured names, and scan_logfiles()
// later drops entries whose file is gone and adds new files. Both add through add_log_file(),
// which makes the index first, so a listed file has had its index created. An entry belongs to the
// list until freeLogfile() releases it. A symbolic link to a regular file counts as regular, since
// stat() follows it.
bool isRegular(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The base library's log directory: vn.conf, then the environment.
std::string baseLogDir() {
  config_param list[] = {{"VN_LOGDIR", nullptr}, {nullptr, nullptr}};
  vnReadConfEnv(list, nullptr);
  std::string dir = list[0].paramValue ? list[0].paramValue : "";
  free(list[0].paramValue);
  // The environment wins whenever the variable is set, even to an empty string; init_logfiles()
  // then ignores the daemon names.
  if (const char *env = getenv("VN_LOGDIR")) dir = env;
  return dir;
}

// Numbered copies ("x.log.3") are rotated files, not files being written.
bool isNumberedCopy(const char *name) {
  const char *dot = strrchr(name, '.');
  if (!dot || !dot[1]) return false;
  for (const char *p = dot + 1; *p; p++)
    if (*p < '0' || *p > '9') return false;
  // "x.log.3" is a copy, but "x.log.0" is not, as only numbers above 0 count; the scan therefore
  // takes the latter.
  return atol(dot + 1) > 0;
}

// The names are matched anywhere in the file name, so ".log" need not be its end: "vnps.h1.log.0"
// passes.
bool skipInScan(const char *name) {
  return name[0] == '.' || !strstr(name, ".log") || strstr(name, "vncrond") ||
         strstr(name, "zelrestd") || strstr(name, ".log.old") || isNumberedCopy(name);
}

// Also used on an entry that add_log_file() could only half fill: calloc left the unset pointers
// null, and free() accepts those.
void freeLogfile(logfile *f) {
  if (f->fp) fclose(f->fp);
  free(f->filename);
  free(f->indexname);
  free(f);
}

} // namespace

void get_index_name(char target[INDEX_NAME_LEN], const char *path) {
  const char *slash = strrchr(path, '/');
  // Cuts a long name to INDEX_NAME_LEN - 1 characters; the dots are replaced after the cut.
  snprintf(target, INDEX_NAME_LEN, "%s", slash ? slash + 1 : path);
  for (char *p = target; *p; p++)
    if (*p == '.') *p = '-';
}

// Returns -1 with nothing added when a step fails. It does not look for an existing entry;
// scan_logfiles() checks for one before calling.
int add_log_file(const char *path, const char *indexname) {
  if (createIndex(indexname, LOGFILE_MAPPING) != 0) {
    vnSysLog(LOG_ERR, "%s: Failed to create index: %s", "add_log_file", indexname);
    return -1;
  }
  if (!logfile_list && !(logfile_list = dlist_init())) return -1;
  auto *f = static_cast<logfile *>(calloc(1, sizeof(logfile)));
  if (!f) return -1;
  f->filename = strdup(path);
  f->indexname = strdup(indexname);
  if (!f->filename || !f->indexname || dlist_addlast(logfile_list, f) < 0) {
    freeLogfile(f);
    return -1;
  }
  return 0;
}

void init_logfiles(const char *list) {
  const char *host = nullptr;
  std::string daemonDir;
  bool daemonDirKnown = false;
  // strtok_r() writes into the text it splits, so it works on a copy and the caller's list stays
  // whole.
  std::string copy = list ? list : "";
  char *save = nullptr;
  for (char *item = strtok_r(copy.data(), " \t,", &save); item;
       item = strtok_r(nullptr, " \t,", &save)) {
    std::string path;
    if (strstr(item, ".log")) {
      path = std::string(log_dir) + "/" + item;
    } else {
      // Looked up at the first daemon name only, and marked as known even if nothing was found, so
      // a list of plain file names never asks the base library.
      if (!daemonDirKnown) {
        daemonDir = baseLogDir();
        host = vnGetHostName();
        daemonDirKnown = true;
      }
      if (daemonDir.empty() || !host) {
        vnSysLog(LOG_WARNING, "%s: no log directory or host name for the daemon %s. Ignored",
                 "init_logfiles", item);
        continue;
      }
      // With host hosta, "vnexe" becomes "vnexe.hosta.log" in the base log directory.
      path = daemonDir + "/" + item + "." + host + ".log";
    }
    if (!isRegular(path)) {
      vnSysLog(LOG_WARNING,
               "%s: the log file <%s> does not exist or is not a regular file. Ignored",
               "init_logfiles", path.c_str());
      continue;
    }
    char index[INDEX_NAME_LEN];
    get_index_name(index, path.c_str());
    add_log_file(path.c_str(), index);
  }
}

void scan_logfiles() {
  DIR *d = opendir(log_dir);
  if (!d) {
    vnSysLog(LOG_ERR, "%s: cannot open and access log directory <%s>", "scan_logfiles", log_dir);
    return;
  }
  if (!logfile_list) logfile_list = dlist_init();
  hashtable *present = ht_create(1001);
  if (!logfile_list || !present) {
    if (present) ht_free(present);
    closedir(d);
    return;
  }
  // Nodes to drop are only collected during the walk, so the list does not change under it.
  std::vector<dlist *> gone;
  dlist_tr walk;
  dlist_start_walk(logfile_list, &walk);
  while (dlist *node = dlist_walk_fw(&walk)) {
    auto *f = static_cast<logfile *>(node->data);
    if (isRegular(f->filename))
      ht_set(present, f->indexname, node);
    else
      gone.push_back(node);
  }
  while (const dirent *e = readdir(d)) {
    if (skipInScan(e->d_name)) continue;
    std::string path = std::string(log_dir) + "/" + e->d_name;
    if (!isRegular(path)) continue;
    char index[INDEX_NAME_LEN];
    get_index_name(index, path.c_str());
    if (ht_get(present, index)) continue;
    // addlast put the new node at the end, which the list head reaches through prev. A file whose
    // index could not be made stays out of the list and is tried again at the next scan.
    if (add_log_file(path.c_str(), index) == 0) ht_set(present, index, logfile_list->prev);
  }
  closedir(d);
  for (dlist *node : gone) freeLogfile(static_cast<logfile *>(dlist_rm_ent(logfile_list, node)));
  ht_free(present);
}
