// cmd.jobid.cpp: job operands of the commands: one operand split into its job number and
// index list, lists expanded into job ids without duplicates, and the query that selects
// jobs when no operand names them.
#include "cmd.jobid.h"
#include "cmd.err.h"

#include "callex.h"
#include "jidx.h"
#include "vorn.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// Job query option bits.
constexpr int Q_ALL = 0x1;
// Values from Q_FINISHED to Q_KEEP are single bits, joined with | into the options word that
// getJobIds builds and hands to the query.
constexpr int Q_FINISHED = 0x2;
constexpr int Q_SUSPENDED = 0x8;
constexpr int Q_UNFINISHED = 0x10;
constexpr int Q_DEFAULT = 0x20;
constexpr int Q_RUNNING = 0x40;
constexpr int Q_LAST = 0x80;
constexpr int Q_KEEP = 0x4000;

// Upper bound for a range's start, end and step, and the end given to a range written without one.
constexpr int MAX_INDEX = 0x3fffffff; // 1073741823
// Counts characters before the "[", so a sign and leading zeros use up the allowance too.
constexpr size_t JOB_NUMBER_TEXT = 15;

// The ids of the last getSpecJobIds, replaced by the next call.
JobIdExpansion specIds;
// Whether the job information service answers the queries, as getJobIds found.
bool serviceEnabled = false;

// Null and empty text both mean that a filter is not set.
bool given(const char *s) {
  return s && *s;
}

// The value of a decimal integer text, with an optional sign when withSign is set; false when
// the text is not one or its value does not fit 64 bits. Operands come by the thousand, so
// this takes one pass and no copy.
bool decimal(std::string_view text, bool withSign, long long *value) {
  bool negative = false;
  if (withSign && !text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // The digits are summed as a non-negative value, so both overflow checks look at the upper
    // limit and the negation below cannot overflow.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return false;
  }
  *value = negative ? -v : v;
  return true;
}

// A decimal integer with an optional sign, within the 32-bit signed range.
bool int32Text(std::string_view text, int *value) {
  long long v;
  if (!decimal(text, true, &v) || v < INT_MIN || v > INT_MAX) return false;
  *value = int(v);
  return true;
}

// How many ids the ranges name, counting overlaps once per range.
int64_t listSize(const idxList *list) {
  int64_t size = 0;
  // Start 1, end 10, step 3 gives (10 - 1) / 3 + 1 = 4 ids: 1, 4, 7, 10. The step must be at least
  // 1, which parseJobArrayIndex has checked. The 64-bit sum leaves room for many wide ranges.
  for (const idxList *r = list; r; r = r->next) size += (int64_t(r->end) - r->start) / r->step + 1;
  return size;
}

// Adds the ids of one operand; false after a message when its list names more ids than the
// largest job array holds.
bool appendIds(const char *operand, int jobNum, const idxList *list, JobIdExpansion &ids) {
  // Without a list the id is the plain job number, its upper 32 bits zero.
  if (!list) {
    ids.add(jobNum);
    return true;
  }
  // Counting comes before expansion, so a range such as 1 to 1073741823 is refused before memory
  // is spent on its ids. The limit applies to one operand, not to the total of several.
  if (listSize(list) > CMD_MAX_ARRAY_IDS) {
    fprintf(stderr, "%s: Job array index list names more than %d elements.\n", operand,
            CMD_MAX_ARRAY_IDS);
    return false;
  }
  ids.addList(list, jobNum);
  return true;
}

[[noreturn]] void failedMalloc(const char *function) {
  fprintf(stderr, "%s: %s() failed.\n", function, "malloc");
  exit(255);
}

} // namespace

// ---- one operand ------------------------------------------------------------------------------

idxList *parseJobArrayIndex(char *jobName) {
  const char *bracket = jobName ? strchr(jobName, '[') : nullptr;
  if (!bracket) return nullptr;
  // The parser takes its text through this global and not as an argument, so it must be set before
  // idxparse runs.
  yybuff = bracket;
  idxList *list = nullptr;
  int limit = 0; // the running limit after "%" means nothing to a command
  if (idxparse(&list, &limit) != 0) {
    if (idxerrno == 2)
      fprintf(stderr, "%s: %s() failed.\n", "parseJobArrayIndex", "malloc");
    else
      fprintf(stderr, "%s: Invalid job array index list.\n", jobName);
    return nullptr;
  }
  for (idxList *r = list; r; r = r->next) {
    // Replacing the open end first lets the checks below treat it as an ordinary number. An open
    // range starting at 1073741824 is therefore reported as the invalid range
    // 1073741824-1073741823.
    if (r->end == IDX_OPEN_END) r->end = MAX_INDEX;
    const char *why = nullptr;
    int value = 0;
    if (r->start > r->end) {
      fprintf(stderr, "%d-%d: %s.\n", r->start, r->end, "Job Array index invalid range");
      freeIdxList(list);
      return nullptr;
    }
    // The first value out of bounds is the one reported; index 0 is refused here.
    if (r->start < 1 || r->start > MAX_INDEX) {
      why = "Job Array index out of valid range";
      value = r->start;
    } else if (r->end < 1 || r->end > MAX_INDEX) {
      why = "Job Array index out of valid range";
      value = r->end;
    } else if (r->step < 1 || r->step > MAX_INDEX) {
      why = "Job Array index step out of valid range";
      value = r->step;
    }
    if (why) {
      fprintf(stderr, "%d: %s.\n", value, why);
      freeIdxList(list);
      return nullptr;
    }
  }
  return list;
}

// The last parameter is unnamed and has no effect. *outJobId is written on success alone, while
// *idxListP is null after any failure.
int getJobIdIndexList(char *string, int *outJobId, idxList **idxListP, int) {
  *idxListP = nullptr;
  std::string_view work(string);
  // A bare number too large for a job number is a whole job id: its text form then stands
  // for the operand.
  std::string decoded;
  long long whole;
  // Ids carry the array index in the upper 32 bits and the job number in the lower: 8589934597 is
  // 2 * 4294967296 + 5, index 2 of job 5. Signed text does not take this path.
  if (work.find('[') == std::string_view::npos && decimal(work, false, &whole) && whole > INT_MAX) {
    // work is a view, so the text it points to needs an owner that lives until the function
    // returns.
    decoded = vnJobId2Str(VN_LONG_INT(whole));
    work = decoded;
  }
  int number = 0;
  const std::string_view::size_type bracket = work.find('[');
  if (bracket == std::string_view::npos) {
    // A bare 0 passes and is left to the callers, which treat it differently; with an index list,
    // 0 is refused further down.
    if (!int32Text(work, &number) || number < 0) {
      fprintf(stderr, "%s: Illegal job ID.\n", string);
      return -1;
    }
    *outJobId = number;
    return 0;
  }
  const std::string_view head = work.substr(0, bracket);
  if (head.size() > JOB_NUMBER_TEXT) {
    fprintf(stderr, "Job Id (%s) is too long.\n", string);
    return -1;
  }
  if (!int32Text(head, &number)) {
    fprintf(stderr, "%s: Illegal job ID.\n", string);
    return -1;
  }
  if (number <= 0) {
    fprintf(stderr, "%s: Job ID out of valid range.\n", string);
    return -1;
  }
  // parseJobArrayIndex needs writable, null-terminated text, which a view does not promise. Its
  // messages show this copy, so an encoded number appears there in its text form.
  std::string text(work);
  idxList *list = parseJobArrayIndex(text.data());
  // The text is known to hold a "[", so null here means a bad list whose message is already out.
  if (!list) return -1;
  *outJobId = number;
  *idxListP = list;
  return 0;
}

int getOneJobId(char *string, VN_LONG_INT *outJobId, int options) {
  int number;
  idxList *list;
  if (getJobIdIndexList(string, &number, &list, options) != 0) return -1;
  if (number == 0) {
    fprintf(stderr, "%s.\n", "Job Id = 0 is out of valid range");
    freeIdxList(list);
    return -1;
  }
  if (!list) {
    *outJobId = number;
    return 0;
  }
  // A list of two ranges is refused even if both name the same index.
  const bool one = !list->next && list->start == list->end && list->step == 1;
  // Index 3 of job 5 becomes 3 * 4294967296 + 5 = 12884901893. The index is widened before the
  // shift, since shifting a 32-bit int by 32 is undefined.
  if (one) *outJobId = (VN_LONG_INT(list->start) << 32) | uint32_t(number);
  freeIdxList(list);
  if (!one) {
    fprintf(stderr, "%s: %s.\n", string, "Illegal job array index. One element only");
    return -1;
  }
  return 0;
}

// ---- expansions -------------------------------------------------------------------------------

int getSpecJobIds(int argc, char **argv, VN_LONG_INT **jobIds0, int *options) {
  // Clearing comes before any return, so the previous call's array is gone even when there are no
  // operands.
  specIds.clear();
  *jobIds0 = nullptr;
  // Expects option parsing to have left optind at the first operand. *options stays untouched on
  // this return.
  if (optind >= argc) return 0;
  try {
    for (; optind < argc; optind++) {
      int number;
      idxList *list;
      if (getJobIdIndexList(argv[optind], &number, &list, 0) != 0) exit(255);
      // Job number 0 drops the ids gathered so far and ends the scan: for "12 0 15" the result is
      // 0 ids and 15 is never looked at. optind stays on the 0.
      if (number == 0) {
        freeIdxList(list);
        specIds.clear();
        if (options) *options = Q_UNFINISHED;
        return 0;
      }
      const bool ok = appendIds(argv[optind], number, list, specIds);
      freeIdxList(list);
      if (!ok) exit(255);
    }
  } catch (const std::bad_alloc &) {
    failedMalloc("getSpecJobIds");
  }
  *jobIds0 = const_cast<VN_LONG_INT *>(specIds.ids().data());
  return int(specIds.ids().size());
}

int getJobIdList(char *jobIdStr, VN_LONG_INT **jobIdList) {
  int number;
  idxList *list;
  if (getJobIdIndexList(jobIdStr, &number, &list, 0) != 0) return -1;
  // Job number 0 fails without a message, unlike the other bad operands.
  if (number <= 0) {
    freeIdxList(list);
    return -1;
  }
  try {
    // A local expansion leaves the array of the last getSpecJobIds intact.
    JobIdExpansion expansion;
    const bool ok = appendIds(jobIdStr, number, list, expansion);
    freeIdxList(list);
    // The handler below frees list after a failed allocation, so it must be null once freed here.
    list = nullptr;
    if (!ok) return -1;
    const std::vector<VN_LONG_INT> &ids = expansion.ids();
    auto *out = static_cast<VN_LONG_INT *>(malloc(ids.size() * sizeof(VN_LONG_INT)));
    if (!out) return -1;
    memcpy(out, ids.data(), ids.size() * sizeof(VN_LONG_INT));
    *jobIdList = out;
    return int(ids.size());
  } catch (const std::bad_alloc &) {
    freeIdxList(list);
    return -1;
  }
}

int getSpecIdxs(char *jobName, int **idxs0) {
  *idxs0 = nullptr;
  idxList *list = parseJobArrayIndex(jobName);
  if (!list) return 0;
  std::vector<int> idxs;
  try {
    JobIdExpansion expansion;
    // Job number 1 is a placeholder that lets the shared expansion remove duplicates. Index 7
    // becomes 7 * 4294967296 + 1, and the shift by 32 below gives back 7.
    const bool ok = appendIds(jobName, 1, list, expansion);
    freeIdxList(list);
    if (!ok) return 0;
    idxs.reserve(expansion.ids().size());
    for (VN_LONG_INT id : expansion.ids()) idxs.push_back(int(id >> 32));
  } catch (const std::bad_alloc &) {
    failedMalloc("getSpecIdxs");
  }
  auto *out = static_cast<int *>(calloc(idxs.size() ? idxs.size() : 1, sizeof(int)));
  if (!out) {
    perror("calloc");
    exit(255);
  }
  memcpy(out, idxs.data(), idxs.size() * sizeof(int));
  *idxs0 = out;
  return int(idxs.size());
}

// ---- jobs selected by a query -----------------------------------------------------------------

VN_LONG_INT *get_jgrp_jobs(jobInfoHead *jh, int *num_jobs, const char *jgrp, const char *project) {
  *num_jobs = 0;
  const int n = jh->numJobs > 0 ? jh->numJobs : 0;
  // At least one element is allocated, so a query without jobs still yields a non-null array to
  // free.
  auto *ids = static_cast<VN_LONG_INT *>(calloc(n ? size_t(n) : 1, sizeof(VN_LONG_INT)));
  if (!ids) {
    perror("calloc");
    exit(255);
  }
  // With the service, getJobIds fills in just the job count of the head, so ids must come from the
  // records. Otherwise records are read only when a filter needs their fields.
  const bool reads = serviceEnabled || given(jgrp) || given(project);
  int kept = 0;
  for (int i = 0; i < n; i++) {
    if (!reads) {
      ids[kept++] = jh->jobIds[i];
      continue;
    }
    // Each pass takes the next record of the open query, so a job that fails a filter has still
    // been consumed.
    jobInfoEnt *job = serviceEnabled ? vnNextJob(nullptr) : vnReadJobInfo(nullptr);
    if (!job) {
      vnSPerror("vnReadJobInfo()");
      exit(255);
    }
    // A job without a group or project compares as empty text and so fails a given filter.
    const char *group = job->submit.job_group ? job->submit.job_group : "";
    const char *proj = job->submit.projectName ? job->submit.projectName : "";
    if (given(jgrp) && strcmp(group, jgrp) != 0) continue;
    if (given(project) && strcmp(proj, project) != 0) continue;
    ids[kept++] = job->jobId;
  }
  if (given(jgrp) && kept == 0) printf("Found no jobs for group %s.\n", jgrp);
  *num_jobs = kept;
  return ids;
}

int getJobIds(int argc, char **argv, const char *jobName, const char *user, const char *queue,
              const char *host, VN_LONG_INT **jobIds0, int extOption, const char *jgrp,
              const char *project) {
  int options = extOption ? extOption : Q_DEFAULT;
  const int named = getSpecJobIds(argc, argv, jobIds0, &options);
  // A 0 operand replaces the whole options word, so the keep bit is put back from extOption:
  // 0x4001 ends up as 0x4010.
  if (extOption & Q_KEEP) options |= Q_KEEP;
  // This array belongs to the module and must not be freed, unlike the one from the query below.
  if (named > 0) return named;
  const char *self = argv && argv[0] ? argv[0] : "";
  // The command is recognised by a substring of argv[0], so a leading path does not matter.
  if (strstr(self, "bmig") || strstr(self, "vmig")) {
    options &= ~Q_UNFINISHED;
    options |= Q_RUNNING | Q_SUSPENDED;
  } else if (strstr(self, "brequeue") || strstr(self, "vrequeue")) {
    options = extOption;
  }
  options |= Q_LAST;
  // Q_FINISHED and Q_LAST are not sent together; a default query goes out as 0x20 | 0x80 = 0xa0.
  if (options & Q_FINISHED) options &= ~Q_LAST;
  // A job group overrides every choice above, the keep bit included.
  if (given(jgrp)) options = Q_ALL;
  // get_jgrp_jobs reads this flag to pick its record reader, so it must be set before that call.
  serviceEnabled = (enabledServices() & VN_ENABLED_JOBWATCHD) != 0;
  jobInfoHead serviceHead{};
  jobInfoHead *jh = nullptr;
  if (serviceEnabled) {
    if (jobInfos *infos = vnJobInfos(0, nullptr, jobName, user, queue, host, nullptr, options)) {
      serviceHead.numJobs = infos->numjobs;
      jh = &serviceHead;
    }
  } else {
    jh = vnOpenJobInfoa(0, jobName, user, queue, host, options);
  }
  if (!jh) {
    jobInfoErr(0, jobName, user, queue, host, options);
    exit(255);
  }
  int count = 0;
  *jobIds0 = get_jgrp_jobs(jh, &count, jgrp, project);
  // Closing has to wait until the records are read; the ids were copied and outlive the query.
  vnCloseJobInfo();
  return count;
}
