// jarray.cpp: the job information service's checks of job array specifications, the
// index test, job id texts expanded into ids, and the name checker.
#include "jarray.h"

#include "callex.h"
#include "vnsched.h"
#include "vorn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Turns the bracketed part of a job name or job id text into checked index ranges, tests ids
// against them, and expands them into 64-bit ids with the array index in the upper half and the
// job number in the lower. Job id texts go through getJobIdIndexList to parseJobArrayIndex, which
// runs the grammar and then applies the size and index limits. The name checker uses the same
// scanner, fed through the global yybuff, so two of these parses must not run at the same time.
constexpr VN_LONG_INT ARRAY_INDEX_MASK = 0x3fffffff;

int arrayIndexOf(VN_LONG_INT jobId) {
  // The id -1 has all bits set and would otherwise give index 1073741823. It counts as index 0,
  // which no checked range contains.
  return jobId == -1 ? 0 : int((jobId >> 32) & ARRAY_INDEX_MASK);
}

// The range's checks in order; a later error replaces an earlier one. *size grows by the
// range's element count.
void checkRange(idxList *r, int *error, int64_t *size) {
  // idxparse already refuses such ranges; here the test also protects the division by step below.
  if (r->start <= 0 || r->step <= 0) {
    *error = VNSE_BAD_IDX;
    return;
  }
  if (r->end == IDX_OPEN_END) {
    // An open end becomes the last index of the largest array: "5-" gives 5 + 65533 * 1 = 65538.
    // The sum is 64-bit because a large step would overflow an int.
    const int64_t end = int64_t(r->start) + int64_t(JARRAY_MAX_SIZE - 1) * r->step;
    if (end > JARRAY_MAX_INDEX) {
      *error = VNSE_BIG_IDX;
      return;
    }
    r->end = int(end);
  }
  if (r->end < r->start) {
    *error = VNSE_BAD_IDX;
    return;
  }
  if (r->end > JARRAY_MAX_INDEX) {
    *error = VNSE_BIG_IDX;
    return;
  }
  *size += (int64_t(r->end) - r->start) / r->step + 1;
}

} // namespace

idxList *parseJobArrayIndex(const char *jobName, int *error, int *maxJLimit) {
  *error = 0;
  const char *bracket = jobName ? strchr(jobName, '[') : nullptr;
  if (!bracket) return nullptr;
  *maxJLimit = IDX_OPEN_END;
  // The scanner reads the caller's text in place from the first "[", so "a[b]c[1-5]" is refused at
  // "[b]".
  yybuff = bracket;
  idxList *list = nullptr;
  // Syntax and boundary errors both become VNSE_BAD_JOB_NAME, so "[0]" gives that and not
  // VNSE_BAD_IDX.
  if (idxparse(&list, maxJLimit) != 0) {
    *error = idxerrno == 2 ? VNSE_NO_MEM : VNSE_BAD_JOB_NAME;
    return nullptr;
  }
  int64_t size = 0;
  for (idxList *r = list; r; r = r->next) checkRange(r, error, &size);
  // Overlapping ranges count in full: "[1-40000,1-40000]" makes 80000 elements and is refused,
  // although it names 40000 indexes.
  if (size > JARRAY_MAX_SIZE) *error = VNSE_BIG_IDX;
  if (*error == 0) return list;
  freeIdxList(list);
  return nullptr;
}

int inIdxList(VN_LONG_INT jobId, idxList *list) {
  if (!list) return 1;
  const int idx = arrayIndexOf(jobId);
  // The step must be positive, as parsed lists guarantee, or the remainder would divide by zero.
  for (idxList *r = list; r; r = r->next)
    if (r->start <= idx && idx <= r->end && (idx - r->start) % r->step == 0) return 1;
  return 0;
}

int getJobIdIndexList(const char *jobIdStr, int *jobNum, idxList **list) {
  *list = nullptr;
  if (!jobIdStr) return VNSE_BAD_JOBID;
  if (const char *bracket = strchr(jobIdStr, '[')) {
    const std::string number(jobIdStr, bracket);
    // Before a bracket the number must be positive, while a plain "0" is accepted further down.
    if (!isint_(number.c_str()) || atoi(number.c_str()) <= 0) return VNSE_BAD_JOBID;
    *jobNum = atoi(number.c_str());
    // The number after "%" is parsed but dropped, so "7[2-4]%2" gives the same ranges as "7[2-4]".
    int error, limit;
    *list = parseJobArrayIndex(bracket, &error, &limit);
    return error;
  }
  if (!isint_(jobIdStr) || atoi(jobIdStr) < 0) return VNSE_BAD_JOBID;
  *jobNum = atoi(jobIdStr);
  return 0;
}

int getJobIdList(const char *jobIdStr, int *count, VN_LONG_INT **jobIds) {
  *count = 0;
  int jobNum = 0;
  idxList *list;
  // On an error the list is null, so there is nothing to free here.
  if (int rc = getJobIdIndexList(jobIdStr, &jobNum, &list)) return rc;
  if (jobNum == 0) {
    freeIdxList(list);
    return VNSE_BAD_JOBID;
  }
  try {
    JobIdExpansion expansion;
    if (list)
      expansion.addList(list, jobNum);
    else
      expansion.add(jobNum);
    freeIdxList(list);
    // Cleared so that the handler below cannot free the list twice.
    list = nullptr;
    const std::vector<VN_LONG_INT> &ids = expansion.ids();
    // Copied into malloc memory because the caller releases it with free(), which a vector's
    // storage does not allow.
    auto *out = static_cast<VN_LONG_INT *>(malloc(ids.size() * sizeof(VN_LONG_INT)));
    if (!out) return 1;
    memcpy(out, ids.data(), ids.size() * sizeof(VN_LONG_INT));
    *jobIds = out;
    *count = int(ids.size());
    return 0;
  } catch (const std::bad_alloc &) {
    freeIdxList(list);
    return 1;
  }
}

// ---- names ---------------------------------------------------------------------------------

namespace {

bool isNameToken(int tok) {
  // The second test keeps a plain character apart from a token kind with the same number. It
  // describes the latest callex() result, so it must run before the next token is read.
  return tok == CT_NAME && !lastTokenIsChar_();
}

const char *nameMessage(int first, bool isChar) {
  if (isChar || first == CT_END || first == CT_NAME || first == CT_TOO_LONG)
    return "Name is invalid: \"%s\"";
  if (first == CT_INTEGER || first == CT_REAL) return "Name cannot start with digits: \"%s\"";
  if (first >= CT_MON && first <= CT_SUN) return "Name cannot be name of week: \"%s\"";
  if (first >= CT_JAN && first <= CT_DEC) return "Name cannot be name of month: \"%s\"";
  return "Name cannot be reserved word: \"%s\"";
}

} // namespace

int checkNameSpec(const char *name, char **message) {
  static std::string text;
  text.clear();
  *message = text.data();
  callexReset();
  yybuff = name ? name : "";
  const int first = callex();
  // Saved now, because reading a further token replaces the scanner's answer.
  const bool firstIsChar = lastTokenIsChar_();
  const char *format = nullptr;
  const char *filler = name ? name : "";
  if (isNameToken(first)) {
    int tok = callex();
    if (tok == '@' && lastTokenIsChar_()) {
      if (isNameToken(callex())) {
        tok = callex();
      } else {
        format = "User name is wrong: \"%s\"";
        // The message quotes the latest token, not the whole name: "abc@12" reports "12".
        filler = token ? token : "";
      }
    }
    if (!format && tok != CT_END) format = "Name is invalid: \"%s\"";
  } else {
    format = nameMessage(first, firstIsChar);
  }
  if (!format) return 1;
  // Inserting the text by hand keeps a long name whole and treats a percent sign in it as plain
  // text.
  const std::string::size_type at = std::string(format).find("%s");
  text = std::string(format).replace(at, 2, filler);
  *message = text.data();
  return 0;
}
