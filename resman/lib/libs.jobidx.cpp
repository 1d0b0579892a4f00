// libs.jobidx.cpp: the job-id index file: one row per switched event file with the job
// numbers its job events name, its creation and update, and the row walk that finds the
// next switched file holding one of a list of jobs.
#include "libs.events.h"

#include "lib.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char INDEX_KEY[] = "#VN_JOBID_INDEX_FILE";
// The header line is rewritten in place, so it always takes these bytes, newline included.
constexpr int INDEX_HEADER_LEN = 80;
constexpr int INDEX_VERSION = 10260;
constexpr int NUMS_PER_LINE = 10;

// The first line of an index: key, version text, row count, last update. The version
// text is bounded so that the rewritten header still fits its 80 bytes.
struct IndexHeader {
  char key[64];
  char version[32];
  int rows;
  int lastUpdate;
};

bool readHeader(FILE *fp, IndexHeader *h) {
  char line[256];
  if (!fgets(line, sizeof line, fp)) return false;
  return sscanf(line, "%63s %31s %d %d", h->key, h->version, &h->rows, &h->lastUpdate) == 4 &&
         strcmp(h->key, INDEX_KEY) == 0 && strlen(h->version) < sizeof h->version - 1;
}

int writeHeader(FILE *fp, const char *version, int rows, time_t lastUpdate) {
  char head[INDEX_HEADER_LEN + 1];
  int n = snprintf(head, sizeof head, "%s %s %d %d", INDEX_KEY, version, rows, int(lastUpdate));
  if (n < 0 || n >= INDEX_HEADER_LEN) return VNSE_SYS_CALL;
  memset(head + n, ' ', size_t(INDEX_HEADER_LEN - 1 - n));
  head[INDEX_HEADER_LEN - 1] = '\n';
  return fwrite(head, 1, INDEX_HEADER_LEN, fp) == size_t(INDEX_HEADER_LEN) ? 0 : VNSE_SYS_CALL;
}

bool pathExists(const char *path) {
  struct stat st {};
  return stat(path, &st) == 0;
}

// A decimal int after white space, as "%d" reads it.
bool readInt(FILE *fp, int *n) {
  int c;
  while ((c = getc_unlocked(fp)) == ' ' || c == '\n' || c == '\t' || c == '\r') {
  }
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = getc_unlocked(fp);
  }
  if (c < '0' || c > '9') return false;
  long long v = 0;
  for (; c >= '0' && c <= '9'; c = getc_unlocked(fp)) {
    v = v * 10 + (c - '0');
    if (v > 1LL + INT_MAX) return false;
  }
  if (c != EOF) ungetc(c, fp);
  v = negative ? -v : v;
  if (v < INT_MIN || v > INT_MAX) return false;
  *n = int(v);
  return true;
}

// The white space that ends a row's lines.
void skipLineEnd(FILE *fp) {
  int c;
  while ((c = getc_unlocked(fp)) == ' ' || c == '\n' || c == '\t' || c == '\r') {
  }
  if (c != EOF) ungetc(c, fp);
}

void releaseRow(jobIdIndexS *indexS) {
  free(indexS->jobIds);
  indexS->jobIds = nullptr;
  indexS->totalJobIds = 0;
}

// Reads the next row into the handle: 0, 51 (malformed or cut short) or 52.
int readRow(jobIdIndexS *indexS) {
  long stamp;
  int count;
  long long minId, maxId;
  if (fscanf(indexS->fp, " #%ld %d %lld %lld", &stamp, &count, &minId, &maxId) != 4)
    return VNSE_SYS_CALL;
  // Every number takes a digit and a separator: a count the rest of the file cannot
  // hold is a damaged row, not a reason to allocate.
  struct stat st {};
  long at = ftell(indexS->fp);
  if (count < 0 || fstat(fileno(indexS->fp), &st) != 0 || at < 0 ||
      (long long)count > (st.st_size - at) / 2)
    return VNSE_SYS_CALL;
  int *nums = count ? static_cast<int *>(malloc(sizeof(int) * size_t(count))) : nullptr;
  if (count && !nums) return VNSE_NO_MEM;
  for (int k = 0; k < count; k++) {
    if (!readInt(indexS->fp, &nums[k])) {
      free(nums);
      return VNSE_SYS_CALL;
    }
  }
  skipLineEnd(indexS->fp);
  indexS->timeStamp = stamp;
  indexS->totalJobIds = count;
  indexS->minJobId = minId;
  indexS->maxJobId = maxId;
  indexS->jobIds = nums;
  return 0;
}

bool rowHolds(const jobIdIndexS *indexS, int jobNum) {
  if (jobNum < indexS->minJobId || jobNum > indexS->maxJobId) return false;
  const int *end = indexS->jobIds + indexS->totalJobIds;
  return std::binary_search(static_cast<const int *>(indexS->jobIds), end, jobNum,
                            std::greater<>());
}

} // namespace

// ---- collecting and writing rows -------------------------------------------------------------

int getJobIdFromEvent(char *line, int eventType) {
  int jobNum = 0;
  return evLineJobNumber_(line, eventType, &jobNum) == 1 ? jobNum : 0;
}

int getJobIdIndexFromEventFile(const char *eventFile, sortIntList *jobNums, time_t *timeStamp) {
  FILE *fp = fopen(eventFile, "r");
  if (!fp) {
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  char mark = 0;
  int stamp = 0;
  if (fscanf(fp, "%c%d", &mark, &stamp) == 2 && mark == '#') {
    *timeStamp = stamp;
  } else {
    vnSysLog(LOG_INFO, "%s: fscanf(%s) failed: old event file format", __func__, eventFile);
    if (fseek(fp, 0, SEEK_SET) != 0)
      vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", __func__, "fseek", 0);
    *timeStamp = 0;
  }
  while (char *line = getNextLine_(fp, 2)) {
    if (line[0] == '#') continue;
    char *p = line;
    int type = 0;
    time_t eventTime;
    char version[EV_VERSION_MAX + 1];
    if (evJobLineHead_(&p, &type, version, &eventTime) != 0) continue;
    if (int jobNum = getJobIdFromEvent(p, type)) insertSortIntList(jobNums, jobNum);
  }
  vnserrno = vnerrno == VNE_NO_MEM ? VNSE_NO_MEM : VNSE_EOF;
  fclose(fp);
  return vnserrno == VNSE_EOF ? 0 : -1;
}

int writeJobIdIndexToIndexFile(FILE *fp, sortIntList *jobNums, time_t timeStamp) {
  int minId = 0, maxId = 0;
  if (getMinSortIntList(jobNums, &minId) != 0) minId = 0;
  if (getMaxSortIntList(jobNums, &maxId) != 0) maxId = 0;
  const int total = getTotalSortIntList(jobNums);
  bool ok = fprintf(fp, "#%d %d %lld %lld\n", int(timeStamp), total, (long long)minId,
                    (long long)maxId) >= 0;
  int i = 0, value = 0;
  for (sortIntList *at = jobNums; ok && (at = getNextSortIntList(jobNums, at, &value)); i++) {
    ok = (i % NUMS_PER_LINE ? fprintf(fp, " %d", value) : fprintf(fp, "%d", value)) >= 0;
    if (ok && (i % NUMS_PER_LINE == NUMS_PER_LINE - 1 || i + 1 == total))
      ok = fputc('\n', fp) != EOF;
  }
  if (!ok) {
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  return 0;
}

// ---- updating the index --------------------------------------------------------------------

namespace {

// Adds the rows of switched files first down to 1; the rows written.
int addRows(FILE *fp, const char *eventFile, const char *eventDir, int first) {
  int added = 0;
  for (int i = first; i >= 1; i--) {
    char path[VN_EV_PATH_LEN];
    int n =
        snprintf(path, sizeof path, "%s.%ld", eventFile, long(getEventFileByIndex(eventDir, i)));
    if (n < 0 || n >= int(sizeof path)) {
      vnserrno = VNSE_SYS_CALL;
      break;
    }
    sortIntList *jobNums = initSortIntList(0);
    if (!jobNums) {
      vnserrno = VNSE_NO_MEM;
      break;
    }
    time_t stamp = 0;
    const bool ok = getJobIdIndexFromEventFile(path, jobNums, &stamp) == 0 &&
                    writeJobIdIndexToIndexFile(fp, jobNums, stamp) == 0;
    freeSortIntList(jobNums);
    if (!ok) break;
    added++;
  }
  return added;
}

} // namespace

int updateJobIdIndexFile(char *indexFile, char *eventFile, char *eventDir, int totalEventFile) {
  vnserrno = VNSE_NO_ERROR;
  if (!indexFile || !eventFile || !eventDir) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  FILE *fp = nullptr;
  char version[sizeof IndexHeader::version];
  int rows = 0;
  int first = totalEventFile;
  if (pathExists(indexFile)) {
    if (!(fp = fopen(indexFile, "r+"))) {
      vnserrno = VNSE_SYS_CALL;
      return -1;
    }
    IndexHeader h;
    if (!readHeader(fp, &h)) {
      vnSysLog(LOG_ERR, "%s: %s is not an jobid index file", __func__, indexFile);
      vnserrno = VNSE_INDEX_FORMAT;
      fclose(fp);
      unlink(indexFile);
      return -1;
    }
    if (h.rows + 1 == totalEventFile) {
      // Only the newest switched file is new.
      if (fseek(fp, 0, SEEK_END) != 0) {
        vnserrno = VNSE_SYS_CALL;
        fclose(fp);
        return -1;
      }
      memcpy(version, h.version, sizeof version);
      rows = h.rows;
      first = 1;
    } else {
      fclose(fp);
      fp = nullptr;
    }
  }
  if (!fp) {
    if (!(fp = fopen(indexFile, "w"))) {
      vnserrno = VNSE_SYS_CALL;
      return -1;
    }
    if (fchmod(fileno(fp), 0644) != 0)
      vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", __func__, "fchmod", indexFile);
    snprintf(version, sizeof version, "%d", INDEX_VERSION);
    if (fprintf(fp, "%80s", "\n") < 0) vnserrno = VNSE_SYS_CALL;
  }
  if (vnserrno == VNSE_NO_ERROR) rows += addRows(fp, eventFile, eventDir, first);
  const time_t now = vnTime_();
  if (fseek(fp, 0, SEEK_SET) != 0) {
    vnserrno = VNSE_SYS_CALL;
    fclose(fp);
    return -1;
  }
  if (writeHeader(fp, version, rows, now) != 0) vnserrno = VNSE_SYS_CALL;
  // A write that failed in the stream's buffer shows only here.
  if (fclose(fp) != 0) vnserrno = VNSE_SYS_CALL;
  return vnserrno != VNSE_NO_ERROR && vnserrno != VNSE_EOF ? -1 : 0;
}

// ---- reading the index ---------------------------------------------------------------------

int vnOpenJobIdIndex(const char *indexFile, jobIdIndexS *indexS) {
  if (!indexS) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  *indexS = jobIdIndexS{};
  if (!indexFile || snprintf(indexS->fileName, sizeof indexS->fileName, "%s", indexFile) >=
                        int(sizeof indexS->fileName)) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  FILE *fp = fopen(indexFile, "r");
  if (!fp) {
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  IndexHeader h;
  if (!readHeader(fp, &h) || h.rows < 0) {
    fclose(fp);
    vnserrno = VNSE_INDEX_FORMAT;
    return -1;
  }
  indexS->fp = fp;
  indexS->version = strtof(h.version, nullptr);
  indexS->totalRows = h.rows;
  indexS->lastUpdate = h.lastUpdate;
  return 0;
}

void vnCloseJobIdIndex(jobIdIndexS *indexS) {
  if (!indexS) return;
  if (indexS->fp) fclose(indexS->fp);
  indexS->fp = nullptr;
  releaseRow(indexS);
}

int getNextFileNumFromIndexS(jobIdIndexS *indexS, int numJobIds, int64_t *jobIds) {
  if (!indexS || !indexS->fp) return 0;
  for (;;) {
    // Every row is examined, the last one (the newest switched file) included.
    if (++indexS->curRow > indexS->totalRows) {
      vnCloseJobIdIndex(indexS);
      return 0;
    }
    releaseRow(indexS);
    if (int rc = readRow(indexS)) {
      vnserrno = rc;
      return -1;
    }
    for (int i = 0; jobIds && i < numJobIds; i++)
      if (rowHolds(indexS, int32_t(uint32_t(uint64_t(jobIds[i])))))
        return indexS->totalRows - indexS->curRow + 1;
  }
}
