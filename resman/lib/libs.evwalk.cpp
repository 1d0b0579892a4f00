// libs.evwalk.cpp: walking the event files of a directory: the list of switched files,
// the period walk, the job walk with its job filter, and the first event time of a file.
#include "libs.events.h"

#include "lib.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// ---- the switched-file list ------------------------------------------------------------

namespace {

// Each directory's switched-file time stamps, newest first. A walk names its directory,
// so two directories read in one process never see each other's files.
std::map<std::string, std::vector<int64_t>> sortedEventFiles;

// The time stamp a directory entry's name lists ("vn.data." and digits; what follows the
// digits does not matter), or 0.
int64_t listedStamp(const char *name) {
  if (!strstr(name, "vn.data.")) return 0;
  const char *digits = name + 8;
  if (*digits < '0' || *digits > '9') return 0;
  errno = 0;
  long long v = strtoll(digits, nullptr, 10);
  return errno == ERANGE ? 0 : int64_t(v);
}

} // namespace

int sortEventFiles(const char *eventDir) {
  if (!eventDir) return -1;
  DIR *dir = opendir(eventDir);
  if (!dir) return -1;
  try {
    std::vector<int64_t> stamps;
    while (const dirent *entry = readdir(dir))
      if (int64_t stamp = listedStamp(entry->d_name); stamp > 0) stamps.push_back(stamp);
    closedir(dir);
    dir = nullptr;
    std::sort(stamps.begin(), stamps.end(), std::greater<>());
    // Two names listing one stamp ("vn.data.5" and "vn.data.5.bak") name one path: listing
    // it twice would walk that file twice.
    stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());
    if (stamps.size() > size_t(VN_MAX_EVENT_FILES)) {
      vnSysLog(LOG_WARNING,
               "%s: %s holds %zu switched event files; the oldest beyond %d are not read", __func__,
               eventDir, stamps.size(), VN_MAX_EVENT_FILES);
      stamps.resize(VN_MAX_EVENT_FILES);
    }
    sortedEventFiles[eventDir] = std::move(stamps);
  } catch (const std::bad_alloc &) {
    if (dir) closedir(dir);
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  return 0;
}

time_t getEventFileByIndex(const char *eventDir, int fileIndex) {
  if (!eventDir || fileIndex < 1 || fileIndex > VN_MAX_EVENT_FILES) return -1;
  auto it = sortedEventFiles.find(eventDir);
  if (it == sortedEventFiles.end() || it->second.empty()) {
    if (sortEventFiles(eventDir) < 0) return -1;
    it = sortedEventFiles.find(eventDir);
  }
  const std::vector<int64_t> &stamps = it->second;
  return size_t(fileIndex) <= stamps.size() ? time_t(stamps[size_t(fileIndex) - 1]) : 0;
}

// ---- paths, headers and handles ------------------------------------------------------------

namespace {

// The path of file number fileNum of dir into out (always written); false when the
// directory lists no such switched file or the path does not fit.
bool eventFilePath(char *out, const char *dir, int fileNum) {
  int n;
  time_t stamp = 0;
  if (fileNum == 0) {
    n = snprintf(out, VN_EV_PATH_LEN, "%s/vn.data", dir);
  } else {
    stamp = getEventFileByIndex(dir, fileNum);
    n = snprintf(out, VN_EV_PATH_LEN, "%s/vn.data.%ld", dir, long(stamp));
  }
  return n >= 0 && n < VN_EV_PATH_LEN && (fileNum == 0 || stamp > 0);
}

// The directory of a walk's file. The file name follows the last '/', so a directory
// whose own name holds "vn.data" still gives itself.
std::string dirOf(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? std::string(path, slash) : std::string(".");
}

bool pathExists(const char *path) {
  struct stat st {};
  return stat(path, &st) == 0;
}

enum class HeaderNote { open, period, job };

// Positions the current file at the offset its header names, counting the lines passed;
// a file without that header is read from its start.
void positionCurrentFile(FILE *fp, const char *path, int *lineNum, const char *fn,
                         HeaderNote note) {
  char mark = 0;
  int offset = 0;
  if (fscanf(fp, "%c%d ", &mark, &offset) == 2 && mark == '#') {
    *lineNum = 1;
    countLineNum(fp, offset, lineNum);
  } else {
    offset = 0;
    if (note == HeaderNote::open)
      vnSysLog(LOG_WARNING, "%s: fscanf(%s) failed: event file is old format", fn, path);
    else if (note == HeaderNote::period)
      vnSysLog(LOG_ERR, "%s: fscanf(%s) failed: old event file format", fn, path);
    else
      vnSysLog(LOG_INFO, "%s: fscanf(%s) warning: old event file format", fn, path);
  }
  if (fseek(fp, offset, SEEK_SET) != 0)
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "fseek", offset);
}

// Closes the walk's file and opens file number next of the same directory. False when it
// cannot be opened (logged); the handle is then left without a file.
bool switchFile(eventLogHandle *h, int next, const char *fn) {
  if (h->fp) fclose(h->fp);
  h->fp = nullptr;
  const std::string dir = dirOf(h->openEventFile);
  h->curOpenFile = next;
  if (next == 0) h->lastOpenFile = -1;
  char path[VN_EV_PATH_LEN];
  bool listed = eventFilePath(path, dir.c_str(), next);
  memcpy(h->openEventFile, path, sizeof path);
  if (listed)
    h->fp = fopen(path, "r");
  else
    errno = ENOENT;
  if (!h->fp) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "fopen", path);
    return false;
  }
  return true;
}

// The library keeps every handle it gave out; a deque keeps their addresses.
std::deque<eventLogHandle> handles;

eventLogHandle *newHandle() {
  try {
    return &handles.emplace_back();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

} // namespace

void countLineNum(FILE *fp, long offset, int *lineNum) {
  long pos = ftell(fp);
  if (pos < 0) return;
  for (; pos < offset; pos++) {
    int c = getc(fp);
    if (c == EOF) break;
    if (c == '\n') ++*lineNum;
  }
}

// ---- the period walk -----------------------------------------------------------------------

eventLogHandle *vnOpenELog(eventLogFile *ePtr, int *lineNum) {
  if (!ePtr) {
    vnSysLog(LOG_ERR, "%s: event directory is NULL", __func__);
    return nullptr;
  }
  int unused = 0;
  if (!lineNum) lineNum = &unused;
  const char *dir = ePtr->eventDir;
  char path[VN_EV_PATH_LEN];
  int cur = -1, last = -1;
  // From the newest switched file back to the one that holds beginTime; last becomes the
  // file just newer than the newest one that starts before endTime.
  for (int i = 1;; i++) {
    if (!eventFilePath(path, dir, i) || !pathExists(path)) {
      if (last < 0) last = i - 1;
      cur = i - 1;
      break;
    }
    FILE *fp = fopen(path, "r");
    if (!fp) {
      vnserrno = VNSE_SYS_CALL;
      return nullptr;
    }
    char mark = 0;
    long fileTime = 0;
    if (fscanf(fp, "%c%ld", &mark, &fileTime) != 2 || mark != '#') {
      vnSysLog(LOG_ERR, "%s: fscanf(%s) failed: old event file format", __func__, path);
      fclose(fp);
      if (last < 0) last = i - 1;
      cur = i - 1;
      break;
    }
    fclose(fp);
    if (fileTime < ePtr->endTime && last < 0) last = i - 1;
    if (ePtr->beginTime >= fileTime) {
      cur = i;
      break;
    }
  }
  if (cur == last) last = -1;
  if (cur < 0) {
    vnSysLog(LOG_ERR, "%s: current open event file number < 0", __func__);
    return nullptr;
  }
  eventFilePath(path, dir, cur);
  FILE *fp = fopen(path, "r");
  if (!fp) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", __func__, "fopen", path);
    return nullptr;
  }
  eventLogHandle *h = newHandle();
  if (!h) {
    fclose(fp);
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  }
  if (cur == 0) positionCurrentFile(fp, path, lineNum, __func__, HeaderNote::open);
  h->fp = fp;
  memcpy(h->openEventFile, path, sizeof path);
  h->curOpenFile = cur;
  h->lastOpenFile = last;
  return h;
}

eventRec *vnGetELogRec(eventLogHandle *ePtr, int *lineNum) {
  if (!ePtr) return nullptr;
  int unused = 0;
  if (!lineNum) lineNum = &unused;
  if (ePtr->fp) {
    if (eventRec *rec = vnGetEventRec(ePtr->fp, lineNum)) return rec;
    // Only the end of a file moves the walk on: after a bad line the caller reads on in
    // the same file instead of losing the rest of it.
    if (vnserrno != VNSE_EOF) return nullptr;
  }
  if (ePtr->lastOpenFile < 0 || ePtr->curOpenFile <= ePtr->lastOpenFile) return nullptr;
  const int next = ePtr->curOpenFile == 1 ? 0 : ePtr->curOpenFile - 1;
  if (!switchFile(ePtr, next, __func__)) return nullptr;
  if (next == 0)
    positionCurrentFile(ePtr->fp, ePtr->openEventFile, lineNum, __func__, HeaderNote::period);
  return vnGetEventRec(ePtr->fp, lineNum);
}

void vnCloseELog(eventLogHandle *ePtr) {
  if (!ePtr) return;
  if (ePtr->fp) fclose(ePtr->fp);
  *ePtr = eventLogHandle{};
}

// ---- the job walk --------------------------------------------------------------------------

int evJobLineHead_(char **line, int *type, char *version, time_t *eventTime) {
  char word[EV_TYPE_WORD_MAX + 1];
  if (copyQStr(line, int(EV_TYPE_WORD_MAX) + 1, 0, word) != 0) return VNSE_EVENT_FORMAT;
  int kind = 0;
  const int t = getEventTypeAndKind(word, &kind);
  if (t < 0 || kind != 1) return VNSE_UNKNOWN_EVENT;
  if (copyQStr(line, int(EV_VERSION_MAX) + 1, 0, version) != 0) return VNSE_EVENT_FORMAT;
  if (!evGetTime_(line, eventTime)) return VNSE_EVENT_FORMAT;
  *type = t;
  return 0;
}

namespace {

// A decimal int at *p (after blanks), moving *p past it.
bool leadingInt(const char **p, int *n) {
  char *end;
  errno = 0;
  long long v = strtoll(*p, &end, 10);
  if (end == *p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *n = int(v);
  *p = end;
  return true;
}

} // namespace

int evLineJobNumber_(const char *rest, int type, int *jobNum) {
  int position; // 1: first integer, 2: second integer, 3: after the job text's quote
  if (type == EVENT_JOB_SWITCH || type == EVENT_JOB_MOVE)
    position = 2;
  else if (type == EVENT_JOB_MODIFY2)
    position = 3;
  else if ((type >= EVENT_JOB_NEW && type <= EVENT_JOB_STATUS) || type == EVENT_JOB_FINISH ||
           (type >= EVENT_CHKPNT && type <= EVENT_PRE_EXEC_START) ||
           (type >= EVENT_JOB_MODIFY && type <= EVENT_JOB_FORCE) || type == EVENT_JOB_ATTR_SET ||
           (type >= EVENT_ELJOB_NEW && type <= EVENT_JOB_REDUCE))
    position = 1;
  else
    return -1;
  const char *p = rest;
  if (position == 3) {
    p = strchr(rest, '"');
    if (!p) return 0;
    p++;
  }
  int n;
  if (!leadingInt(&p, &n)) return 0;
  if (position == 2 && !leadingInt(&p, &n)) return 0;
  *jobNum = n;
  return 1;
}

int checkJobEventAndJobId(char *line, int eventType, int numJobIds, int64_t *jobIds) {
  int jobNum = 0;
  const int found = evLineJobNumber_(line, eventType, &jobNum);
  if (found < 0) return 0;
  if (found == 0) return 1;
  if (numJobIds <= 0 || !jobIds || eventType == EVENT_JOB_NEW) return 1;
  for (int i = 0; i < numJobIds; i++)
    if (int32_t(uint32_t(uint64_t(jobIds[i]))) == jobNum) return 1;
  return 0;
}

namespace {
eventRec *jobRec = nullptr;
} // namespace

eventRec *vnGetNextJobRecFromFile(FILE *fp, int *lineNum, int numJobIds, int64_t *jobIds) {
  // One record serves every call, cleared by freeLogRec as vnGetEventRec clears its own.
  if (jobRec) {
    freeLogRec(jobRec);
  } else if (!(jobRec = static_cast<eventRec *>(calloc(1, sizeof(eventRec))))) {
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  }
  jobRec->type = 0;
  jobRec->version[0] = '\0';
  jobRec->eventTime = 0;
  int unused = 0;
  if (!lineNum) lineNum = &unused;
  for (;;) {
    ++*lineNum;
    char *line = getNextLine_(fp, 2);
    if (!line) {
      vnserrno = vnerrno == VNE_NO_MEM ? VNSE_NO_MEM : VNSE_EOF;
      return nullptr;
    }
    if (line[0] == '#') continue;
    if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG2, "%s: line=%s", __func__, line);
    char *p = line;
    int type = 0;
    time_t eventTime = 0;
    char version[sizeof jobRec->version];
    const int rc = evJobLineHead_(&p, &type, version, &eventTime);
    if (rc == VNSE_UNKNOWN_EVENT) continue;
    if (rc != 0 || atoi(version) == 0) {
      vnserrno = VNSE_EVENT_FORMAT;
      return nullptr;
    }
    if (!checkJobEventAndJobId(p, type, numJobIds, jobIds)) continue;
    memcpy(jobRec->version, version, sizeof version);
    jobRec->type = type;
    jobRec->eventTime = eventTime;
    eventLineVersion_ = atoi(version);
    if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG2, "%s: log.type=%x", __func__, type);
    readEventRecord(p, jobRec);
    return vnserrno == 0 ? jobRec : nullptr;
  }
}

namespace {

// The file the job walk reads after file h->curOpenFile: 0 for the current file, -1 when
// no file of the walk's range holds one of the jobs.
int nextJobFile(eventLogHandle *h, int numJobIds, int64_t *jobIds, jobIdIndexS *indexS) {
  const int cur = h->curOpenFile;
  // The index only knows the listed jobs: a walk over every job reads every file.
  if (cur == 1 || !indexS || !indexS->fp || numJobIds <= 0 || !jobIds) return cur - 1;
  int next;
  // Rows of files that the walk has already passed are skipped, whatever row the index
  // handle was left at.
  do next = getNextFileNumFromIndexS(indexS, numJobIds, jobIds);
  while (next >= cur);
  if (next < 0) {
    // A row that does not read leaves the index at an unknown place: walk on without it.
    vnCloseJobIdIndex(indexS);
    return cur - 1;
  }
  if (h->lastOpenFile > 0 && next < h->lastOpenFile) return -1;
  return next;
}

} // namespace

eventRec *vnGetNextJobEvent(eventLogHandle *ePtr, int *lineNum, int numJobIds, int64_t *jobIds,
                            jobIdIndexS *indexS) {
  if (!ePtr) return nullptr;
  int unused = 0;
  if (!lineNum) lineNum = &unused;
  for (;;) {
    if (ePtr->fp) {
      if (eventRec *rec = vnGetNextJobRecFromFile(ePtr->fp, lineNum, numJobIds, jobIds)) return rec;
    } else {
      vnserrno = VNSE_EOF;
    }
    if (ePtr->curOpenFile <= 0 || vnserrno != VNSE_EOF || ePtr->curOpenFile <= ePtr->lastOpenFile)
      return nullptr;
    const int next = nextJobFile(ePtr, numJobIds, jobIds, indexS);
    if (next < 0) {
      // The files left in the range hold none of the jobs.
      fclose(ePtr->fp);
      ePtr->fp = nullptr;
      ePtr->curOpenFile = ePtr->lastOpenFile;
      vnserrno = VNSE_EOF;
      return nullptr;
    }
    *lineNum = 0;
    if (!switchFile(ePtr, next, __func__)) {
      vnserrno = VNSE_SYS_CALL;
      return nullptr;
    }
    if (next == 0)
      positionCurrentFile(ePtr->fp, ePtr->openEventFile, lineNum, __func__, HeaderNote::job);
  }
}

// ---- first event time ----------------------------------------------------------------------

time_t vnGetAcctFileTime(char *fileName) {
  if (!fileName || !pathExists(fileName)) return -1;
  if (vnserrno == VNSE_EOF) vnserrno = VNSE_NO_ERROR;
  FILE *fp = fopen(fileName, "r");
  if (!fp) return -1;
  int lineNum = 0;
  for (;;) {
    if (eventRec *rec = vnGetEventRec(fp, &lineNum)) {
      const time_t t = rec->eventTime;
      fclose(fp);
      return t;
    }
    // Without memory the same line would fail again and again.
    if (vnserrno == VNSE_EOF || vnserrno == VNSE_NO_MEM) break;
    if (logclass & LC_EXEC)
      vnSysLog(LOG_DEBUG, "%s: Error in reading event file <%s> at line <%d>\n", __func__, fileName,
               lineNum);
  }
  struct stat st {};
  const bool empty = vnserrno == VNSE_EOF && fstat(fileno(fp), &st) == 0 && st.st_size == 0;
  fclose(fp);
  return empty ? st.st_mtime : -1;
}
