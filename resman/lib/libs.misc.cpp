// Small routines of the batch library: member tables, the sorted integer list, job id
// split and join, usage and task copies, limit units, compressed name lists, spool
// directories, job-name patterns, the job-file sender and port substitution in options.
#include "lib.h"
#include "vnsched.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int MEMBER_TAB_SIZE = 10891;
constexpr VN_LONG_INT ARRAY_INDEX_MASK = 0x3fffffff; // bits 32 to 61 of a job id
constexpr size_t SPLIT_NAME_BUF = 16 * 1024;
constexpr size_t OPTION_BUF = 4096;
constexpr int NUM_LIMITS = 11;
// Indexes of the limits that convertRLimit() and limitIsOk_() handle; the other entries of a limit
// array are left alone. Keep them ascending, as the static_assert in convertRLimit() checks the
// last one for the bound.
constexpr int SIZE_LIMITS[] = {1, 2, 3, 4, 5, 8};
// 0x200000 KB times 1024 is 2^31 bytes, the first size that no longer fits an int.
constexpr int LIMIT_KB_MAX = 0x200000;

// Turns a number into its decimal text, so the integer calls can share the string-keyed tables.
// The longest value, the sign and 19 digits, takes 21 bytes with its terminator. The text lives as
// long as the object, which in the callers below is until the call returns.
struct MemberKey {
  char text[24];
  explicit MemberKey(VN_LONG_INT member) { snprintf(text, sizeof text, "%lld", (long long)member); }
};

} // namespace

// ---- member tables --------------------------------------------------------------------------

void initTab(hTab *tabPtr) {
  if (tabPtr) h_initTab_(tabPtr, MEMBER_TAB_SIZE);
}

// Returns the entry only when this call created it. Null therefore also means that the name was
// already in the table; use chekMembStr() to get an existing entry.
hEnt *addMembStr(hTab *tabPtr, const char *memberStr) {
  if (!tabPtr || !memberStr) return nullptr;
  int isNew = 0;
  hEnt *ent = h_addEnt_(tabPtr, memberStr, &isNew);
  return ent && isNew ? ent : nullptr;
}

hEnt *addMemb(hTab *tabPtr, VN_LONG_INT member) {
  return addMembStr(tabPtr, MemberKey(member).text);
}

int remvMembStr(hTab *tabPtr, const char *memberStr) {
  if (!tabPtr || !memberStr) return 0;
  hEnt *ent = h_getEnt_(tabPtr, memberStr);
  if (!ent) return 0;
  // The data is detached before the entry is deleted, so h_delEnt_() gets an entry without data.
  // Whatever hData pointed to is not freed here and stays with its owner.
  ent->hData = nullptr;
  h_delEnt_(tabPtr, ent);
  return 1;
}

int remvMemb(hTab *tabPtr, VN_LONG_INT member) {
  return remvMembStr(tabPtr, MemberKey(member).text);
}

hEnt *chekMembStr(hTab *tabPtr, const char *memberStr) {
  if (!tabPtr || !memberStr) return nullptr;
  return h_getEnt_(tabPtr, memberStr);
}

hEnt *chekMemb(hTab *tabPtr, VN_LONG_INT member) {
  return chekMembStr(tabPtr, MemberKey(member).text);
}

// ---- sorted integer list ------------------------------------------------------------------------

sortIntList *initSortIntList(int increased) {
  auto *header = static_cast<sortIntList *>(malloc(sizeof(sortIntList)));
  if (!header) return nullptr;
  // The header is no element; its value holds the direction instead, nonzero for ascending and
  // zero for descending order.
  header->value = increased;
  // The list is a ring through the header. An empty list points back to itself, which is how the
  // other routines recognize it.
  header->forw = header->back = header;
  return header;
}

// Walks to the first element that belongs after value and links the new node before it: 5 put into
// an ascending 3, 7 stops at 7. If there is none, the walk ends at the header and the node goes to
// the end. A value already present is not added again, so the list holds no duplicates.
int insertSortIntList(sortIntList *header, int value) {
  sortIntList *at = header->forw;
  for (; at != header; at = at->forw) {
    if (at->value == value) return 0;
    if (header->value ? at->value > value : at->value < value) break;
  }
  auto *node = static_cast<sortIntList *>(malloc(sizeof(sortIntList)));
  if (!node) return 0;
  node->value = value;
  node->forw = at;
  node->back = at->back;
  // at->back must still be the old neighbour here, so it is changed last.
  at->back->forw = node;
  at->back = node;
  return 0;
}

// Pass the header as current to start, then the node returned by the call before. At the end it
// returns null and leaves the value untouched.
sortIntList *getNextSortIntList(sortIntList *header, sortIntList *current, int *value) {
  sortIntList *next = current->forw;
  if (next == header) return nullptr;
  *value = next->value;
  return next;
}

// The smallest value is at the front of an ascending list and at the back of a descending one, so
// no search is needed. An empty list gives -1 and leaves minValue as it was.
int getMinSortIntList(sortIntList *header, int *minValue) {
  if (header->forw == header) return -1;
  *minValue = header->value ? header->forw->value : header->back->value;
  return 0;
}

int getMaxSortIntList(sortIntList *header, int *maxValue) {
  if (header->forw == header) return -1;
  *maxValue = header->value ? header->back->value : header->forw->value;
  return 0;
}

// No count is stored, so each call walks the whole ring.
int getTotalSortIntList(sortIntList *header) {
  int n = 0;
  for (sortIntList *at = header->forw; at != header; at = at->forw) n++;
  return n;
}

void freeSortIntList(sortIntList *header) {
  if (!header) return;
  for (sortIntList *at = header->forw; at != header;) {
    // The link must be read before the node that holds it is freed.
    sortIntList *next = at->forw;
    free(at);
    at = next;
  }
  free(header);
}

// ---- job ids ----------------------------------------------------------------------------------

void jobId64To32(VN_LONG_INT interJobId, int *jobId, int *jobArrElemId) {
  *jobArrElemId = interJobId == -1 ? 0 : int((interJobId >> 32) & ARRAY_INDEX_MASK);
  *jobId = int(uint32_t(uint64_t(interJobId)));
}

// The array index goes into the upper 32 bits and the job id into the lower ones: job 5 with index
// 2 gives 8589934597, which jobId64To32() splits into 5 and 2 again. A job id of -1 sets all the
// bits, so the result is -1 whatever the index, and that reads back as job -1 with index 0.
void jobId32To64(VN_LONG_INT *interJobId, int jobId, int jobArrElemId) {
  *interJobId = VN_LONG_INT(jobId) | VN_LONG_INT(uint64_t(uint32_t(jobArrElemId)) << 32);
}

// ---- usage and task copies --------------------------------------------------------------------

namespace {

// Returns null for an empty or missing source as well as when memory runs out, so callers set
// their count only after testing the result. It copies plain bytes, which suits elements that own
// no memory of their own.
template <class T> T *copyArray(const T *from, int n) {
  if (n <= 0 || !from) return nullptr;
  auto *to = static_cast<T *>(malloc(size_t(n) * sizeof(T)));
  if (to) memcpy(to, from, size_t(n) * sizeof(T));
  return to;
}

char *copyText(const char *text) {
  return text ? strdup(text) : nullptr;
}

void freeHostExts(jRusage *ru) {
  // The pointer is tested with the count, so a count without an array does no harm.
  for (int i = 0; ru->pidHostExt && i < ru->nHosts; i++) {
    free(ru->pidHostExt[i].hostname);
    free(ru->pidHostExt[i].pidExt);
    free(ru->pidHostExt[i].gpuUsage);
  }
  free(ru->pidHostExt);
  ru->pidHostExt = nullptr;
  ru->nHosts = 0;
}

void copyHostExts(jRusage *to, const jRusage *from) {
  // The old entries go first, so if memory runs out the target ends up without host entries,
  // unlike in copyPids(), which keeps the old ones.
  freeHostExts(to);
  if (from->nHosts <= 0 || !from->pidHostExt) return;
  // Zeroed memory matters: an entry whose arrays are not copied below keeps counts of 0 and null
  // pointers, which freeHostExts() can handle.
  to->pidHostExt = static_cast<pidHostExt *>(calloc(size_t(from->nHosts), sizeof(pidHostExt)));
  if (!to->pidHostExt) return;
  to->nHosts = from->nHosts;
  for (int i = 0; i < from->nHosts; i++) {
    const pidHostExt &src = from->pidHostExt[i];
    pidHostExt &dst = to->pidHostExt[i];
    dst.hostname = copyText(src.hostname);
    // The count is set only together with its array, so it cannot promise elements that are not
    // there.
    if ((dst.pidExt = copyArray(src.pidExt, src.nPids))) dst.nPids = src.nPids;
    if (src.ngpus > 0 && (dst.gpuUsage = copyArray(src.gpuUsage, src.ngpus))) dst.ngpus = src.ngpus;
  }
}

void copyPids(jRusage *to, const jRusage *from) {
  if (from->npids <= 0 || !from->pidInfo) {
    free(to->pidInfo);
    to->pidInfo = nullptr;
    to->npids = 0;
    return;
  }
  // The new array is made before the old one is freed, so a failure leaves pointer and count
  // matching.
  pidInfo *pids = copyArray(from->pidInfo, from->npids);
  if (!pids) return; // the target keeps what it had
  free(to->pidInfo);
  to->pidInfo = pids;
  to->npids = from->npids;
  if (logclass & LC_TRACE)
    for (int i = 0; i < to->npids; i++)
      vnSysLog(LOG_DEBUG3, "%s: pid %d ppid %d pgid %d jobid %d", "copyResUsage", pids[i].pid,
               pids[i].ppid, pids[i].pgid, pids[i].jobid);
}

// Follows the same rules as copyPids(): an empty source clears the target, and a failed copy
// leaves the old array and its count in place.
void copyPgids(jRusage *to, const jRusage *from) {
  if (from->npgids <= 0 || !from->pgid) {
    free(to->pgid);
    to->pgid = nullptr;
    to->npgids = 0;
    return;
  }
  int *pgids = copyArray(from->pgid, from->npgids);
  if (!pgids) return;
  free(to->pgid);
  to->pgid = pgids;
  to->npgids = from->npgids;
  if (logclass & LC_TRACE)
    for (int i = 0; i < to->npgids; i++)
      vnSysLog(LOG_INFO, "%s: pigds %d", "copyResUsage", pgids[i]);
}

void copyContainers(jRusage *to, const jRusage *from) {
  // Each entry owns its id text, so the texts are freed before the array that holds them.
  for (int i = 0; to->containers && i < to->ncontainers; i++) free(to->containers[i].id);
  free(to->containers);
  to->containers = nullptr;
  to->ncontainers = 0;
  if (from->ncontainers <= 0 || !from->containers) return;
  to->containers = static_cast<boxgauge *>(calloc(size_t(from->ncontainers), sizeof(boxgauge)));
  if (!to->containers) return;
  to->ncontainers = from->ncontainers;
  for (int i = 0; i < from->ncontainers; i++) {
    to->containers[i].id = copyText(from->containers[i].id);
    if ((logclass & LC_TRACE) && to->containers[i].id)
      vnSysLog(LOG_DEBUG3, "%s: %s", "copyResUsage", to->containers[i].id);
  }
}

} // namespace

void copyResUsage(jRusage *to, const jRusage *from) {
  // Copying onto itself must stop here, since copyContainers() and copyHostExts() free the
  // target's arrays before they read the source. The target has to be initialized: its pointers
  // are freed, so they must be null or come from malloc.
  if (!to || !from || to == from) return;
  to->mem = from->mem;
  to->swap = from->swap;
  to->utime = from->utime;
  to->stime = from->stime;
  to->nthreads = from->nthreads;
  to->io = from->io;
  to->gmem = from->gmem;
  copyPids(to, from);
  copyPgids(to, from);
  copyContainers(to, from);
  copyHostExts(to, from);
}

// Frees the entries and the array, then resets the caller's pointer and count, so a second call
// finds nothing to free. destNum must be valid whenever dest is.
void freeRessUsage(jRessUsage ***dest, int *destNum) {
  if (!dest) return;
  for (int i = 0; *dest && i < *destNum; i++) {
    // copyRessUsage() can leave null slots, so each entry is tested.
    if (jRessUsage *u = (*dest)[i]) {
      free(u->host);
      free(u->device);
      free(u->resource);
      free(u);
    }
  }
  free(*dest);
  *dest = nullptr;
  *destNum = 0;
}

void copyRessUsage(jRessUsage ***dest, jRessUsage **src, int *destNum, int srcNum) {
  // What dest held is freed first. It must therefore be null or a valid list on entry, and must
  // not be the list that src points to.
  freeRessUsage(dest, destNum);
  if (!src || srcNum <= 0) return;
  *dest = static_cast<jRessUsage **>(calloc(size_t(srcNum), sizeof(jRessUsage *)));
  if (!*dest) return;
  *destNum = srcNum;
  for (int i = 0; i < srcNum; i++) {
    // A missing source entry, or one that cannot be allocated, leaves a null slot. The others keep
    // their index, and the count remains srcNum.
    if (!src[i]) continue;
    auto *u = static_cast<jRessUsage *>(calloc(1, sizeof(jRessUsage)));
    if (!u) continue;
    u->taskno = src[i]->taskno;
    u->host = copyText(src[i]->host);
    u->device = copyText(src[i]->device);
    u->index = src[i]->index;
    u->resource = copyText(src[i]->resource);
    u->value = src[i]->value;
    (*dest)[i] = u;
  }
}

// A deep copy takes dest's texts and usage as empty: they are not freed first.
void copyTaskInfo(taskInfo *dest, const taskInfo *src, int deep) {
  if (!dest || !src) return;
  // The shallow copy shares its texts and usage arrays with src, so only one of the two may
  // release them.
  if (!deep) {
    *dest = *src;
    return;
  }
  dest->jobId = src->jobId;
  dest->tSeqNo = src->tSeqNo;
  dest->pid = src->pid;
  dest->tid = src->tid;
  dest->status = src->status;
  dest->exitStatus = src->exitStatus;
  dest->exitCode = src->exitCode;
  dest->startTime = src->startTime;
  dest->endTime = src->endTime;
  dest->lastUpdateTime = src->lastUpdateTime;
  dest->tUUID = copyText(src->tUUID);
  dest->command = copyText(src->command);
  dest->componentName = copyText(src->componentName);
  dest->execHost = copyText(src->execHost);
  dest->statusReason = copyText(src->statusReason);
  dest->vnRusage = src->vnRusage;
  // copyResUsage() frees what its target holds, so the usage has to be zeroed first; leftover
  // bytes would be freed as pointers.
  memset(&dest->taskRusage, 0, sizeof dest->taskRusage);
  copyResUsage(&dest->taskRusage, &src->taskRusage);
}

// Lists the table's tasks as shallow copies: each struct is new, but its texts still belong to the
// table. Release the list with freeTaskInfoList() and deep 0. Entries without data are skipped, so
// the result may be smaller than the table; with nothing to list, the list is null and the result
// 0.
int fillTaskInfoList(taskInfo ***taskInfos, hTab *taskInfoTab) {
  *taskInfos = nullptr;
  if (!taskInfoTab || taskInfoTab->numEnts <= 0) return 0;
  auto *list = static_cast<taskInfo **>(calloc(size_t(taskInfoTab->numEnts), sizeof(taskInfo *)));
  if (!list) return 0;
  int n = 0;
  sTab walk;
  for (hEnt *ent = h_firstEnt_(taskInfoTab, &walk); ent && n < taskInfoTab->numEnts;
       ent = h_nextEnt_(&walk)) {
    if (!ent->hData) continue;
    auto *copy = static_cast<taskInfo *>(malloc(sizeof(taskInfo)));
    // When memory runs out the walk ends, and the copies made so far are still returned.
    if (!copy) break;
    *copy = *reinterpret_cast<taskInfo *>(ent->hData);
    list[n++] = copy;
  }
  if (n == 0) {
    free(list);
    return 0;
  }
  *taskInfos = list;
  return n;
}

// Frees the struct itself as well, so the task must come from malloc and own its texts, as after a
// deep copyTaskInfo().
void freeTaskInfo(taskInfo *task) {
  if (!task) return;
  free(task->tUUID);
  free(task->command);
  free(task->componentName);
  free(task->execHost);
  free(task->statusReason);
  freeJUsage(&task->taskRusage);
  free(task);
}

void freeTaskInfoList(taskInfo ***taskInfos, int *numTaskInfo, int deep) {
  if (!taskInfos) return;
  for (int i = 0; *taskInfos && i < *numTaskInfo; i++) {
    // deep has to match how the entries were made: with shared texts, a deep release would free
    // memory that the table still uses.
    if (deep)
      freeTaskInfo((*taskInfos)[i]);
    else
      free((*taskInfos)[i]);
  }
  free(*taskInfos);
  *taskInfos = nullptr;
  *numTaskInfo = 0;
}

void copyPRusage(pRusage *dest, const pRusage *src) {
  if (!dest || !src) return;
  // A host name longer than the target's array is cut and still terminated.
  snprintf(dest->hostname, sizeof dest->hostname, "%s", src->hostname);
  dest->pid = src->pid;
  dest->tid = src->tid;
  dest->pidExt = src->pidExt;
}

void freeWeek(windows_t *week[]) {
  if (!week) return;
  // The array must have eight slots. It is not freed itself, but each slot is set to null so that
  // no pointer to a deleted window stays behind.
  for (int i = 0; i < 8; i++) {
    delWindow(week[i]);
    week[i] = nullptr;
  }
}

// ---- limits and sizes ---------------------------------------------------------------------------

// Multiplying saturates: a limit beyond the range of an int stays the largest one.
void convertRLimit(int *pRLimits, int toKb) {
  for (int i : SIZE_LIMITS) {
    int &v = pRLimits[i];
    // Zero and negative values pass through unchanged in both directions.
    if (v <= 0) continue;
    // Division drops the remainder: 1536 becomes 1, and anything below 1024 becomes 0. In the
    // other direction 2097151 is the largest value that can be multiplied; from 2097152 on the
    // result is INT_MAX.
    if (toKb)
      v /= 1024;
    else
      v = v > INT_MAX / 1024 ? INT_MAX : v * 1024;
  }
  static_assert(SIZE_LIMITS[5] < NUM_LIMITS);
}

// Returns 0 as soon as one size limit reaches 2097152 KB, the first value that convertRLimit()
// could not turn into bytes within an int.
int limitIsOk_(int *rLimits) {
  for (int i : SIZE_LIMITS)
    if (rLimits[i] > 0 && rLimits[i] >= LIMIT_KB_MAX) return 0;
  return 1;
}

// A size that does not fit 32 bits is refused rather than wrapped.
int memLimitConvert(char *s) {
  if (!s || !*s) return -1;
  // The last character selects the unit and the result is in KB: "512" gives 512, "2M" gives 2048
  // and "2048b" gives 2. Letters other than the ones below are refused with -1.
  size_t len = strlen(s);
  char unit = s[len - 1];
  // Read without overflow: a number that does not fit is refused, never wrapped.
  auto number = [](const char *text, long long *v) {
    // strtoll reports an overflow through errno but does not reset it on success, so an old ERANGE
    // must be cleared first.
    errno = 0;
    *v = strtoll(text, nullptr, 10);
    return errno != ERANGE;
  };
  long long value = 0;
  if (isdigit(static_cast<unsigned char>(unit))) {
    if (!number(s, &value) || value > INT_MAX || value < INT_MIN) return -1;
    return int(value);
  }
  // This cuts the unit off in the caller's own buffer: the text must be writable, and "2M" is left
  // as "2".
  s[len - 1] = '\0';
  if (!number(s, &value)) return -1;
  long long factor = 1;
  switch (unit) {
  case 'B':
  case 'b':
    value /= 1024;
    break;
  case 'K':
  case 'k':
    break;
  case 'M':
  case 'm':
    factor = 1024;
    break;
  case 'G':
  case 'g':
    factor = 1LL << 20;
    break;
  case 'T':
  case 't':
    // In KB a terabyte is 2^30, so "1T" still fits the int result, while "2T" is 2^31 and is
    // refused below.
    factor = 1LL << 30;
    break;
  default:
    return -1;
  }
  // The product is checked in 64 bits first; an overflow there could otherwise wrap into a value
  // that passes the int check.
  if (__builtin_mul_overflow(value, factor, &value)) return -1;
  if (value > INT_MAX || value < INT_MIN) return -1;
  return int(value);
}

// ---- name lists
// -----------------------------------------------------------------------------------

namespace {

void clearNameList(nameList &list) {
  for (int i = 0; i < list.listSize; i++) free(list.names[i]);
  free(list.names);
  free(list.counter);
  // Resetting the struct makes a second clearing harmless and lets the list be filled again.
  list = nameList{};
}

// Room for at most capacity entries; false (logged) when memory runs out.
bool reserveNames(nameList &list, int capacity, const char *fn) {
  // The extra zeroed slot keeps names ending in a null pointer even when all of capacity is used.
  list.names = static_cast<char **>(calloc(size_t(capacity) + 1, sizeof(char *)));
  list.counter = static_cast<int *>(calloc(size_t(capacity) + 1, sizeof(int)));
  if (list.names && list.counter) return true;
  vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "calloc");
  clearNameList(list);
  return false;
}

// Counts one more of name: the last entry when it is the same, else a new one.
bool addRun(nameList &list, const char *name, int count, bool collapse) {
  // Only the entry just before is compared, so "a a b a" becomes a twice, b once and a once, in
  // the order read.
  if (collapse && list.listSize > 0 && strcmp(list.names[list.listSize - 1], name) == 0) {
    list.counter[list.listSize - 1] += count;
    return true;
  }
  // There is no check for room here; callers must keep listSize below capacity. The size grows
  // only after strdup succeeded, so clearNameList() sees complete entries.
  if (!(list.names[list.listSize] = strdup(name))) return false;
  list.counter[list.listSize++] = count;
  return true;
}

// Results of the three list builders below, one for each. A returned pointer stays valid until the
// same routine is called again, must not be freed by the caller, and is shared by all threads.
nameList compressed, parsedLong, parsedShort;

} // namespace

char *vnSplitName(char *str, int *number) {
  // Shared by all calls, so the returned name must be used or copied before the next one; a longer
  // name is cut to fit.
  static char name[SPLIT_NAME_BUF];
  if (!str || !number) {
    vnSysLog(LOG_ERR, "%s: invalid input.\n", "vnSplitName");
    return nullptr;
  }
  const char *star = strchr(str, '*');
  const char *from = str;
  *number = 1;
  // "3*hostA" gives hostA with 3, and plain "hostA" gives 1. A star at the very end splits
  // nothing: "hostA*" comes back whole with 1. If the part before the star is no positive number,
  // the name after it is still returned, with 1.
  if (star && star[1] != '\0') {
    if (sscanf(str, "%d", number) != 1 || *number <= 0) {
      vnSysLog(LOG_ERR, "%s: invalid input format.  Assuming 1 host.\n", "vnSplitName");
      *number = 1;
    }
    from = star + 1;
  }
  snprintf(name, sizeof name, "%s", from);
  return name;
}

nameList *vnCompressStrList(char **strList, int numStr) {
  clearNameList(compressed);
  if (!strList) return nullptr;
  // No strings give an empty list, while a null array gives null.
  if (numStr <= 0) return &compressed;
  if (!reserveNames(compressed, numStr, "vnCompressStrList")) return nullptr;
  for (int i = 0; i < numStr; i++) {
    // Null entries are passed over, so equal names on both sides of one still count as a single
    // run.
    if (!strList[i]) continue;
    if (!addRun(compressed, strList[i], 1, true)) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "vnCompressStrList", "realloc");
      clearNameList(compressed);
      return nullptr;
    }
  }
  return &compressed;
}

// For a counted twice, format 1 writes "2*a ", format 4 writes "a 2 " and any other format writes
// "a a ". The text is kept in a static pointer and freed by the next call, so callers must neither
// free it nor hold on to it.
char *vnPrintNameList(nameList *list, int format) {
  static char *text = nullptr;
  if (!list) return nullptr;
  size_t need = 1;
  for (int i = 0; i < list->listSize; i++) {
    size_t name = strlen(list->names[i]);
    // The 14 bytes cover the longest int, 11 characters with its sign, plus the separator and the
    // space at the end. In the other formats the name and its space are repeated count times.
    need +=
        format == 1 || format == 4 ? name + 14 : (name + 1) * size_t(std::max(list->counter[i], 0));
  }
  free(text);
  if (!(text = static_cast<char *>(malloc(need)))) return nullptr;
  size_t at = 0;
  text[0] = '\0';
  for (int i = 0; i < list->listSize; i++) {
    const char *name = list->names[i];
    if (format == 1)
      at += size_t(snprintf(text + at, need - at, "%d*%s ", list->counter[i], name));
    else if (format == 4)
      at += size_t(snprintf(text + at, need - at, "%s %d ", name, list->counter[i]));
    else
      for (int k = 0; k < list->counter[i]; k++)
        at += size_t(snprintf(text + at, need - at, "%s ", name));
  }
  return text;
}

nameList *vnParseLongStr(char *string) {
  clearNameList(parsedLong);
  if (!string) return nullptr;
  // A word takes at least one character and a separator, so this is the largest possible number of
  // words: "a b c" has 5 characters and gives 3.
  int capacity = int(strlen(string) / 2 + 1);
  if (!reserveNames(parsedLong, capacity, "vnParseLongStr")) return nullptr;
  char *cursor = string;
  for (char *word; (word = getNextWord_(&cursor));) {
    // A word that repeats the last entry only raises its counter, so room is needed just for a new
    // run.
    bool newRun =
        parsedLong.listSize == 0 || strcmp(parsedLong.names[parsedLong.listSize - 1], word) != 0;
    if ((newRun && parsedLong.listSize >= capacity) || !addRun(parsedLong, word, 1, true)) {
      clearNameList(parsedLong);
      return nullptr;
    }
  }
  return &parsedLong;
}

nameList *vnParseShortStr(char *string, int format) {
  clearNameList(parsedShort);
  // An empty text gives null here, whereas vnParseLongStr() returns an empty list for it.
  if (!string || !*string) return nullptr;
  int capacity = int(strlen(string) / 2 + 1);
  if (!reserveNames(parsedShort, capacity, "vnParseShortStr")) return nullptr;
  char *cursor = string;
  for (char *word; (word = getNextWord_(&cursor));) {
    if (parsedShort.listSize >= capacity) break;
    int count = 1;
    const char *name = word;
    std::string held;
    // Format 4 reads pairs such as "a 2 b 1", and a name without a count discards the whole list.
    // Other formats read words such as "2*a b" through vnSplitName().
    if (format == 4) {
      // The name is copied because getNextWord_() is called again for the count before the name is
      // used.
      held = word;
      char *countWord = getNextWord_(&cursor);
      if (!countWord) {
        clearNameList(parsedShort);
        return nullptr;
      }
      count = atoi(countWord);
      name = held.c_str();
    } else {
      name = vnSplitName(word, &count);
    }
    // Equal neighbours are not merged here: "a a" gives two entries, each with its own count.
    if (!addRun(parsedShort, name, count, false)) {
      clearNameList(parsedShort);
      return nullptr;
    }
  }
  return &parsedShort;
}

// ---- spool directories, job names, job files, options
// ---------------------------------------------

char *getUnixSpoolDir(char *spoolDir) {
  if (!spoolDir) return nullptr;
  // Text before a bar is cut out in place, without the white space in front of the bar: "/spool/a
  // | other" becomes "/spool/a". Without a bar the text is accepted only if it starts with "/".
  // The result points into the caller's buffer.
  char *bar = strchr(spoolDir, '|');
  if (!bar) return spoolDir[0] == '/' ? spoolDir : nullptr;
  *bar = '\0';
  while (bar > spoolDir && isspace(static_cast<unsigned char>(bar[-1]))) *--bar = '\0';
  return spoolDir;
}

int supportJobNamePattern(const char *jobname) {
  if (!jobname) return 0;
  for (const char *p = jobname; (p = strchr(p, '*')); p++)
    if (p[1] != '\0' && p[1] != '/' && p[1] != '*') return -1;
  return 0;
}

int sndJobFile_(int s, lenData *jf) {
  if (!jf || jf->len < 0) {
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  // The receiver has to know how much follows, so the length goes first, as four bytes in network
  // order. If that write falls short, the data is not sent at all.
  uint32_t len = htonl(uint32_t(jf->len));
  if (b_write_fix(s, reinterpret_cast<char *>(&len), sizeof len) != int(sizeof len) ||
      b_write_fix(s, jf->data, jf->len) != jf->len) {
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  return 0;
}

// A result longer than the buffer is cut at its end.
char *changeUserOptionPort(char *option, char *port) {
  // The next call overwrites this buffer. The caller may get it or, when there is nothing to
  // replace, option itself, so the result must not be freed as if it were a new string.
  static char result[OPTION_BUF];
  static constexpr char MARK[] = "VN_PORT";
  constexpr size_t MARK_LEN = sizeof MARK - 1;
  if (!option || !*option) {
    result[0] = '\0';
    return result;
  }
  if (!strstr(option, MARK) || !port || !*port) return option;
  // The port and each offset are held to 2^40, so a number at the limit of strtoll does not
  // overflow when an offset is added.
  const long long base = std::clamp(strtoll(port, nullptr, 10), -(1LL << 40), 1LL << 40);
  size_t at = 0;
  auto put = [&](const char *text, size_t n) {
    // The text is cut to the room left, with one byte kept back for the terminator, so at stays
    // within the buffer.
    n = std::min(n, sizeof result - 1 - at);
    memcpy(result + at, text, n);
    at += n;
  };
  for (const char *p = option; *p;) {
    const char *mark = strstr(p, MARK);
    if (!mark) {
      put(p, strlen(p));
      break;
    }
    put(p, size_t(mark - p));
    // The search goes on in option behind the mark, so text already put into the result is not
    // searched again.
    p = mark + MARK_LEN;
    // Offsets can be chained: with port 5000, "VN_PORT+2-1" gives 5001. In "VN_PORT+-5" no digit
    // follows the first sign, so the value stays 5000 and "+-5" is just skipped.
    long long value = base;
    // "+N" or "-N" adjusts the port; every digit and sign after the mark is consumed.
    while ((*p == '+' || *p == '-') && isdigit(static_cast<unsigned char>(p[1]))) {
      char *end;
      // The character after the sign is known to be a digit, so n cannot be negative and an upper
      // bound is enough.
      long long n = std::min(strtoll(p + 1, &end, 10), 1LL << 40);
      value = *p == '+' ? value + n : value - n;
      p = end;
    }
    while (*p == '+' || *p == '-' || isdigit(static_cast<unsigned char>(*p))) p++;
    char digits[32];
    put(digits, size_t(snprintf(digits, sizeof digits, "%lld", value)));
  }
  result[at] = '\0';
  return result;
}
