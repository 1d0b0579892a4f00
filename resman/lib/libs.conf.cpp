// The batch parameters reader and what every batch reader of section files shares: the
// horizontal-section reader over a parsed file, the bounded number parsers and the
// test of a job spool directory setting.
#include "lib.conf.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

// Doubles as the failure result of my_atoi and as the exclusive upper bound its callers pass, so
// INT_MAX itself is not accepted and the largest number a key can store is 2147483646.
constexpr int NOT_SET = INT_MAX;
constexpr int BOUND = INT_MAX - 1; // the largest value the messages print
// This is 2 to the power 31, which a float holds exactly, so comparing a my_atof result with it
// for equality is reliable.
constexpr float FLOAT_NOT_SET = 2147483648.0f;
// A directory setting of this length or longer is refused, so the longest one accepted has 4095
// bytes.
constexpr size_t SPOOL_DIR_MAX = 4096;
constexpr size_t PRIORITY_COPY_MAX = 99;
constexpr int MIN_MAX_JOBID = 999999;
constexpr int MAX_ARRAY_SIZE = 1073741822;

// Kept from one vnReadParam call to the next. The outer struct is reused, but its param record is
// freed and allocated anew on each read, so a param pointer saved by a caller is dead after the
// next read.
paramConf *pConf = nullptr;

} // namespace

// ---- number parsers ---------------------------------------------------------------------

namespace {

// The plain decimal forms that most values take, read without a copy or a second pass;
// anything else (signs, blanks, exponents, out of range) goes the general way.
bool plainInteger(std::string_view text, long long *value) {
  const char *end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, *value);
  // The whole text must be consumed: for "12x" from_chars stops at the x and the result is false,
  // though *value already holds 12. Callers must not use *value after false.
  return ec == std::errc() && at == end && !text.empty() && *value >= VN_INT_MIN &&
         *value <= VN_INT_MAX;
}

// A decimal of at most 15 digits, signed or not, with or without a point: the digits and
// the power of ten are exact doubles, and IEEE division rounds their quotient as from_chars
// rounds the decimal, so both give the same double. False for any other text.
bool shortDecimal(const char *p, double *value) {
  // The index is the number of digits after the point, which cannot pass 15 because the loop below
  // gives up at the sixteenth digit.
  static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = *p == '-';
  if (negative) p++;
  unsigned long long digits = 0;
  int count = 0, fraction = 0;
  bool point = false;
  for (;; p++) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      // Leading zeros count too. Fifteen digits stay below 10 to the power 15, well under 2 to the
      // power 53, which is what keeps the double conversion exact.
      if (++count > 15) return false;
      digits = digits * 10 + unsigned(c - '0');
      // Adds 1 for a digit after the point and 0 for one before it, because the bool converts to
      // an integer.
      fraction += point;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Refuses trailing characters and texts without a digit, such as "", "-" or ".". Both "5." and
  // ".5" pass.
  if (*p || count == 0) return false;
  // For "-2.50" digits is 250 and fraction is 2, so v is 250 / 100 = 2.5 and the sign makes it
  // -2.5.
  const double v = fraction ? double(digits) / powers[fraction] : double(digits);
  *value = negative ? -v : v;
  return true;
}

// A number longer or written otherwise than shortDecimal reads, apart so that the short
// ones keep their registers: 1 when from_chars reads the whole text, 0 when only strtod
// does (a text isanumber_ takes), -1 when neither.
[[gnu::noinline]] int longFloat(const char *text, double *value) {
  const char *end = text + strlen(text);
  auto [at, ec] = std::from_chars(text, end, *value);
  // from_chars takes no leading plus sign or blank and reports a number outside the double range
  // as an error, so such texts fall through to the isanumber_ test.
  if (ec == std::errc() && at == end && at != text) return 1;
  if (!isanumber_(text)) return -1;
  *value = strtod(text, nullptr);
  return 0;
}

// The kilobytes of a size letter (k, m, g or t in either case: only the ASCII letters, as
// no locale turns another byte into one of them), or 0 for any other byte.
long long sizeScale(char c) {
  // Setting bit 0x20 folds an ASCII capital onto its small letter, so 'K' (0x4B) becomes 'k'
  // (0x6B). The terminating zero becomes a blank and falls out of the switch as 0.
  switch (c | 0x20) {
  case 'k':
    // Kilobytes are the base unit, so "5k" and "5" give the same number, while "2m" gives 2 * 1024
    // = 2048.
    return 1;
  case 'm':
    return 1024;
  case 'g':
    return 1048576;
  case 't':
    return 1073741824;
  }
  return 0;
}

// A number the way most values are written, read in the one pass that finds its end: an
// optional '-', at most 18 digits (so the digits cannot overflow) and an optional size
// letter. False for any other text, which is then read the general way.
bool plainScaled(const char *p, long long *value, long long *scale) {
  const bool negative = *p == '-';
  p += negative;
  unsigned long long digits = 0;
  const char *first = p;
  // Characters below '0', the terminator included, wrap to a large unsigned value, so one
  // comparison tests both ends of the digit range.
  for (; unsigned(*p - '0') < 10; p++) {
    // Reached when 18 digits are taken and a nineteenth follows. A text of exactly 18 digits
    // passes, as its value still fits a long long.
    if (p - first == 18) return false;
    digits = digits * 10 + unsigned(*p - '0');
  }
  if (p == first) return false;
  *scale = 1;
  // After the digits comes either the end or one size letter that is itself the last character:
  // "5k" passes, "5kb" and "5x" do not. On an unknown letter *scale is left at 0, so it means
  // nothing after false; generalScaled sets it again.
  if (*p && (!(*scale = sizeScale(*p)) || p[1])) return false;
  *value = negative ? -static_cast<long long>(digits) : static_cast<long long>(digits);
  return true;
}

// Any other number text, read the general way: apart, so that the plain way keeps its
// registers.
[[gnu::noinline]] bool generalScaled(const char *arg, long long *value, long long *scale) {
  // The text must not be empty, because back() below reads its last character. my_atoi turns empty
  // arguments away before calling.
  std::string_view text(arg);
  if ((*scale = sizeScale(text.back())))
    text.remove_suffix(1);
  else
    *scale = 1;
  if (plainInteger(text, value)) return true;
  // Once the size letter is cut off, the view no longer ends at a terminator. isint_ and strtoll
  // need one, hence the copy.
  const std::string copy(text);
  if (!isint_(copy.c_str())) return false;
  *value = strtoll(copy.c_str(), nullptr, 10);
  return true;
}

} // namespace

// Reads an integer with an optional size letter and returns it when it lies strictly between the
// two bounds, otherwise NOT_SET. With bounds NOT_SET and 0, "4g" gives 4 * 1048576 = 4194304.
int my_atoi(char *arg, int upBound, int botBound) {
  if (!arg || !*arg) return NOT_SET;
  long long value, scale;
  if (plainScaled(arg, &value, &scale)) {
    // Out of this range the general way finds no integer either.
    if (value < VN_INT_MIN || value > VN_INT_MAX) return NOT_SET;
  } else if (!generalScaled(arg, &value, &scale)) {
    return NOT_SET;
  }
  value *= scale;
  // The int range is tested on the scaled number: "1t" is 1073741824 and fits, while "2t" is
  // 2147483648 and gives NOT_SET.
  if (value < INT_MIN || value > INT_MAX) return NOT_SET;
  // Both bounds are exclusive. A caller that wants to allow 0 must pass -1 as the lower one.
  if (value > botBound && value < upBound) return int(value);
  return NOT_SET;
}

// Returns the number as a float when it lies strictly between the bounds, otherwise FLOAT_NOT_SET.
// Null and text that is no number also give FLOAT_NOT_SET.
float my_atof(char *arg, float upBound, float botBound) {
  if (!arg) return FLOAT_NOT_SET;
  // Both ways round to the nearest double; the float limit is the one a number must keep.
  constexpr double FLOAT_LIMIT = 3.4028234663852886e38;
  double read;
  const int way = shortDecimal(arg, &read) ? 1 : longFloat(arg, &read);
  if (way < 0) return FLOAT_NOT_SET;
  // Written as a negated range so that a NaN, which fails both comparisons, is refused as well;
  // from_chars does read "nan" and "inf". The range is half open: the largest float passes, its
  // negative does not. Numbers that came through strtod skip this test and meet just the bounds
  // below.
  if (way > 0 && !(read > -FLOAT_LIMIT && read <= FLOAT_LIMIT)) return FLOAT_NOT_SET;
  float value = float(read);
  if (value > botBound && value < upBound) return value;
  return FLOAT_NOT_SET;
}

// ---- job spool directory -------------------------------------------------------------------

namespace {

// True for text beginning with two backslashes or with a letter and a colon. p[1] is read only
// when p[0] is not the terminator, so an empty string is fine and gives false.
bool driveOrShare(const char *p) {
  if (p[0] == '\\' && p[1] == '\\') return true;
  return isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// Checks the part after the bar: 0 when acceptable, -1 when not. Leading blanks are skipped for
// the test alone; the caller's text keeps them.
int checkWindowsPart(const char *fn, const char *nt) {
  while (isspace(static_cast<unsigned char>(*nt))) nt++;
  if (logclass & LC_EXEC) vnSysLog(LOG_DEBUG, "%s: the NT's JOB_SPOOL_DIR is %s \n", fn, nt);
  // A part of fewer than two characters, blanks skipped, is accepted without a look at its form,
  // so "/spool|" passes.
  if (strlen(nt) < 2) return 0;
  for (int i = 0; nt[i]; i++) {
    if (nt[i] == '\\' && nt[i + 1] == '\\')
      vnSysLog(LOG_DEBUG, "%s: NT's JOB_SPOOL_DIR[%d] is ## \n", fn, i);
    else if (nt[i] == '\\')
      vnSysLog(LOG_DEBUG, "%s: NT's JOB_SPOOL_DIR[%d] is # \n", fn, i);
    else
      vnSysLog(LOG_DEBUG, "%s: NT's JOB_SPOOL_DIR[%d] is %c\n", fn, i, nt[i]);
  }
  return driveOrShare(nt) ? 0 : -1;
}

} // namespace

// Returns 0 for an acceptable setting and -1 otherwise. The setting is either one path or a UNIX
// path and a Windows path joined by one bar. In the single form the caller's buffer is edited in
// place, so it must be writable, and a caller that stores the text afterwards gets the trimmed
// one.
int checkSpoolDir(char *pSpoolDir) {
  static const char fn[] = "checkSpoolDir";
  if (!pSpoolDir) return -1;
  size_t len = strlen(pSpoolDir);
  if (logclass & LC_EXEC)
    vnSysLog(LOG_DEBUG, "%s: the JOB_SPOOL_DIR is %s, and %d \n", fn, pSpoolDir, int(len));
  if (len >= SPOOL_DIR_MAX) return -1;
  // An empty setting is acceptable, and applyKey then stores an empty string rather than a null
  // pointer.
  if (len == 0) return 0;
  char *bar = strchr(pSpoolDir, '|');
  // At most one bar may stand in the setting.
  if (bar && strchr(bar + 1, '|')) return -1;
  if (!bar) {
    char *start = pSpoolDir;
    while (isspace(static_cast<unsigned char>(*start))) start++;
    // Source and target overlap when blanks are dropped, which memcpy does not allow. The added 1
    // moves the terminator along.
    memmove(pSpoolDir, start, strlen(start) + 1);
    // A setting of blanks alone is empty by now and is refused here, unlike one that was empty
    // from the start.
    return pSpoolDir[0] == '/' || driveOrShare(pSpoolDir) ? 0 : -1;
  }
  std::string unixPart(pSpoolDir, size_t(bar - pSpoolDir));
  if (logclass & LC_EXEC)
    vnSysLog(LOG_DEBUG, "%s: the UNIX's JOB_SPOOL_DIR is %s \n", fn, unixPart.c_str());
  // Leading blanks are not dropped in this form, so " /spool|C:\spool" is refused for its first
  // character. A UNIX part shorter than two characters is not examined.
  if (unixPart.size() >= 2 && unixPart[0] != '/') return -1;
  return checkWindowsPart(fn, bar + 1);
}

// ---- parameter records ----------------------------------------------------------------------

void initParameterInfo(parameterInfo *param) {
  if (!param) return;
  // Overwrites the string pointers without freeing them, so a record in use must go through
  // freeParameterInfo first.
  memset(param, 0, sizeof *param);
  // For these fields NOT_SET means that no value was taken. No accepted number equals it, so users
  // of the record can tell the two apart.
  for (int parameterInfo::*field : {&parameterInfo::schedInterval,
                                    &parameterInfo::jmInterval,
                                    &parameterInfo::jobAcceptInterval,
                                    &parameterInfo::maxDispRetries,
                                    &parameterInfo::maxJmRetries,
                                    &parameterInfo::cleanPeriod,
                                    &parameterInfo::maxNumJobs,
                                    &parameterInfo::pgSuspendIt,
                                    &parameterInfo::retryIntvl,
                                    &parameterInfo::rusageUpdateRate,
                                    &parameterInfo::rusageUpdatePercent,
                                    &parameterInfo::condCheckTime,
                                    &parameterInfo::maxJmConnections,
                                    &parameterInfo::maxSchedStay,
                                    &parameterInfo::freshPeriod,
                                    &parameterInfo::maxJobArraySize,
                                    &parameterInfo::jobTerminateInterval,
                                    &parameterInfo::jobRunTimes,
                                    &parameterInfo::sharedResourceUpdFactor,
                                    &parameterInfo::preExecDelay,
                                    &parameterInfo::maxJobId,
                                    &parameterInfo::maxEventFileNum})
    param->*field = NOT_SET;
  // From here on come real defaults or -1 marks. They survive when a key is absent, and for most
  // kinds also when its value is refused; N1_B1 and a few others store something even then.
  param->maxUserPriority = 100;
  param->jobPriorityValue = -1;
  param->jobPriorityTime = -1;
  param->maxAcctArchiveNum = -1;
  param->acctArchiveInDays = 30;
  param->acctArchiveInSize = -1;
  param->maxPreemptJobs = 10000;
  param->max_num_candidates = 2;
  param->run_abs_limit = 1;
  param->hist_hours = 5;
  param->run_time_factor = 2.0;
  param->run_job_factor = 1.0;
  param->arraykill_per_cycle = 1000;
  param->max_preexec_retry = -1;
  param->idle_action_trigger_duration = 1;
  param->scale_idle_time = 5;
  param->scale_sched_interval = 5;
}

// Frees the strings a record owns but not the record itself, which newRecord frees afterwards. A
// string field added to the key table must be added here too, or its text leaks on the next read.
void freeParameterInfo(parameterInfo *param) {
  if (!param) return;
  for (char *parameterInfo::*field : {&parameterInfo::defaultQueues,
                                      &parameterInfo::defaultHostSpec,
                                      &parameterInfo::defaultProject,
                                      &parameterInfo::pjobSpoolDir,
                                      &parameterInfo::pw_exc_hosts,
                                      &parameterInfo::pw_suspend_cmd,
                                      &parameterInfo::pw_resume_cmd,
                                      &parameterInfo::pw_restart_cmd,
                                      &parameterInfo::pw_suspend_filter,
                                      &parameterInfo::pw_resume_filter,
                                      &parameterInfo::scale_up_action,
                                      &parameterInfo::scale_down_action,
                                      &parameterInfo::scale_queues,
                                      &parameterInfo::windows_mapping_account,
                                      &parameterInfo::preemptableResources,
                                      &parameterInfo::localdir,
                                      &parameterInfo::env_prefix,
                                      &parameterInfo::mailprog,
                                      &parameterInfo::mailto,
                                      &parameterInfo::mailserver}) {
    free(param->*field);
    // Clearing the pointer makes a second call on the same record harmless.
    param->*field = nullptr;
  }
}

// ---- the Parameters section -------------------------------------------------------------------

namespace {

// How a key's value is applied.
enum class Kind {
  MANAGER,    // ignored with a warning
  TEXT,       // copied
  N0,         // 0 to 2147483646, message A
  N1,         // 1 to 2147483646, message B2
  N1_B1,      // message B1, a bad value stores `bad`
  N1_B0,      // message B0, no vnserrno
  INT,        // leading integer
  ARRAY_SIZE, // N1, then at most MAX_ARRAY_SIZE
  UACCT,      // Y or N
  SPOOL_DIR,  // checkSpoolDir
  PRIORITY,   // positive my_atoi; 0 leaves the field
  // value/time, both positive; stored together or not at all
  PRIORITY_TIME,
  OBSOLETE, // read, reported, not stored
  Y_ONLY,   // 1 for Y, else 0
  MAX_JOBID,
  FACTOR,   // my_atof
  Y_PREFIX, // 1 when it begins with y; else unchanged
};

// A key and how its value is applied.
struct ParamKey : confKey_ {
  // The kind decides which of the pointers below must be set: TEXT and SPOOL_DIR use text, FACTOR
  // uses factor, and the kinds that store an integer use field. applyKey follows the pointer
  // without testing it, so a table row with the wrong one set would fail at run time.
  Kind kind;
  int parameterInfo::*field = nullptr;
  char *parameterInfo::*text = nullptr;
  double parameterInfo::*factor = nullptr;
  int bad = 0; // what N1_B1 stores for a bad value
};

using P = parameterInfo;

// The order is that of the key table: a key's place is printed by one message.
const ParamKey paramKeys[] = {
    {{"VN_MANAGER"}, Kind::MANAGER},
    {{"DEFAULT_QUEUE"}, Kind::TEXT, nullptr, &P::defaultQueues},
    {{"DEFAULT_HOST_SPEC"}, Kind::TEXT, nullptr, &P::defaultHostSpec},
    {{"DEFAULT_PROJECT"}, Kind::TEXT, nullptr, &P::defaultProject},
    {{"JOB_ACCEPT_INTERVAL"}, Kind::N0, &P::jobAcceptInterval},
    {{"PG_SUSP_IT"}, Kind::N0, &P::pgSuspendIt},
    {{"SCHED_SLEEP_TIME"}, Kind::N1, &P::schedInterval},
    {{"CLEAN_PERIOD"}, Kind::N1, &P::cleanPeriod},
    {{"MAX_RETRY"}, Kind::N1, &P::maxDispRetries},
    {{"JM_SLEEP_TIME"}, Kind::N1, &P::jmInterval},
    {{"MAX_JOB_NUM"}, Kind::N1, &P::maxNumJobs},
    {{"RETRY_INTERVAL"}, Kind::N1, &P::retryIntvl},
    {{"MAX_JM_FAIL"}, Kind::N1, &P::maxJmRetries},
    {{"RUSAGE_UPDATE_RATE"}, Kind::N1, &P::rusageUpdateRate},
    {{"RUSAGE_UPDATE_PERCENT"}, Kind::N1, &P::rusageUpdatePercent},
    {{"COND_CHECK_TIME"}, Kind::N1, &P::condCheckTime},
    {{"MAX_JM_CONNS"}, Kind::N1, &P::maxJmConnections},
    {{"MAX_SCHED_STAY"}, Kind::N1, &P::maxSchedStay},
    {{"LOAD_UPDATE_INTVL"}, Kind::N1, &P::freshPeriod},
    {{"MAX_JOB_ARRAY_SIZE"}, Kind::ARRAY_SIZE, &P::maxJobArraySize},
    {{"DISABLE_UACCT_MAP"}, Kind::UACCT, &P::disableUAcctMap},
    {{"JOB_TERMINATE_INTERVAL"}, Kind::N1, &P::jobTerminateInterval},
    {{"JOB_RUN_TIMES"}, Kind::N1, &P::jobRunTimes},
    {{"JOB_DEP_LAST_SUB"}, Kind::INT, &P::jobDepLastSub},
    {{"JOB_SPOOL_DIR"}, Kind::SPOOL_DIR, nullptr, &P::pjobSpoolDir},
    {{"MAX_USER_PRIORITY"}, Kind::PRIORITY, &P::maxUserPriority},
    {{"JOB_PRIORITY_OVER_TIME"}, Kind::PRIORITY_TIME},
    {{"SHARED_RESOURCE_UPDATE_FACTOR"},
     Kind::N1_B1,
     &P::sharedResourceUpdFactor,
     nullptr,
     nullptr,
     NOT_SET},
    {{"SCHE_RAW_LOAD"}, Kind::OBSOLETE},
    {{"PRE_EXEC_DELAY"}, Kind::INT, &P::preExecDelay},
    {{"SLOT_RESOURCE_RESERVE"}, Kind::Y_ONLY, &P::slotResourceReserve},
    {{"MAX_JOBID"}, Kind::MAX_JOBID, &P::maxJobId},
    {{"MAX_ACCT_ARCHIVE_FILE"}, Kind::N1_B1, &P::maxAcctArchiveNum, nullptr, nullptr, -1},
    {{"ACCT_ARCHIVE_SIZE"}, Kind::N1_B1, &P::acctArchiveInSize, nullptr, nullptr, -1},
    {{"ACCT_ARCHIVE_AGE"}, Kind::N1_B1, &P::acctArchiveInDays, nullptr, nullptr, -1},
    {{"MAX_PREEMPT_JOBS"}, Kind::INT, &P::maxPreemptJobs},
    {{"MAX_STREAM_RECORDS"}, Kind::INT, &P::maxStreamRecords},
    {{"MAX_NUM_CANDIDATES"}, Kind::INT, &P::max_num_candidates},
    {{"ENABLE_PROXY_HOSTS"}, Kind::INT, &P::enable_proxy_hosts},
    {{"DISABLE_PEER_JOBS"}, Kind::INT, &P::disable_peer_jobs},
    {{"HIST_HOURS"}, Kind::N1_B0, &P::hist_hours},
    {{"ABS_RUNLIMIT"}, Kind::Y_ONLY, &P::run_abs_limit},
    {{"PREEMPTABLE_RESOURCES"}, Kind::TEXT, nullptr, &P::preemptableResources},
    {{"PREEMPT_SLOT_SUSPEND"}, Kind::Y_ONLY, &P::preempt_slot_suspend},
    {{"RUN_TIME_FACTOR"}, Kind::FACTOR, nullptr, nullptr, &P::run_time_factor},
    {{"RUN_JOB_FACTOR"}, Kind::FACTOR, nullptr, nullptr, &P::run_job_factor},
    {{"ARRAYKILL_PER_CYCLE"}, Kind::N1_B1, &P::arraykill_per_cycle, nullptr, nullptr, 1000},
    {{"MAX_PREEXEC_RETRY"}, Kind::N1_B0, &P::max_preexec_retry},
    {{"GPU_SHARE_SPREAD"}, Kind::Y_PREFIX, &P::gpu_share_spread},
    {{"XQUEUE_FAIRSHARE"}, Kind::Y_PREFIX, &P::xq_fairshare},
};
constexpr int NUM_PARAM_KEYS = sizeof paramKeys / sizeof paramKeys[0];
// Adding or removing a key breaks the build until this count is changed, a reminder that places in
// the table matter.
static_assert(NUM_PARAM_KEYS == 50);

constexpr char FN[] = "do_Param";
// Takes the function name, the file and the line, in that order. Any text joined to it must
// continue with its own arguments after these three.
constexpr char HEAD[] = "%s: File %s in section Parameters ending at line %d: ";

// The message texts of the key table, after HEAD; each takes the value and the key.
constexpr char MSG_A[] = "Value <%s> of %s isn't a non-negative integer between 0 and %d; ignored";
constexpr char MSG_B1[] = "Value <%s> of %s isn't a positive integer between 1 and %d; ignored";
constexpr char MSG_B2[] = "Value <%s> of %s isn't a positive  integer between 1 and %d; ignored";
constexpr char MSG_B0[] = "Value <%s> of %s isn't a positive integer between 0 and %d; ignored";
// This text and the two after it have no place for the upper limit. keyMessage passes it
// regardless, and printf-style formatting ignores surplus arguments.
constexpr char MSG_R[] = "Value <%s> of %s is out of range[1-65534]); ignored";
constexpr char MSG_T[] = "Value <%s> of %s isn't in format value/time (time in minutes) or value "
                         "is not positive; ignored";
constexpr char MSG_F[] = "Value <%s> of %s is not a non-negative number; ignored";

// What the applying functions need: the file, line and key list of the base, plus the record to
// fill. The base comes first in the braces that build it in do_Param.
struct Section : confSection_ {
  parameterInfo *param;
};

// Logs one refused value. With warn false the message is still logged but vnserrno stays as it
// was, so the caller of vnReadParam gets no sign of it.
void keyMessage(const Section &s, const char *msg, const char *value, const char *key,
                bool warn = true) {
  // Only fixed texts go into the format; the value from the file travels as an argument, so a
  // percent sign in it is printed as it stands.
  std::string fmt = std::string(HEAD) + msg;
  vnSysLog(LOG_ERR, fmt.c_str(), FN, s.file, s.line, value, key, BOUND);
  if (warn) vnserrno = VNSE_CONF_WARNING;
}

// The leading decimal integer with optional sign; 0 when the text begins otherwise, and
// NOT_SET for a number outside 32 bits.
int leadingInt(const char *text) {
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise look like a failure here.
  errno = 0;
  long long v = strtoll(text, nullptr, 10);
  // "12abc" gives 12, "5k" gives 5 without scaling, and "abc" gives 0. The number 2147483647
  // equals NOT_SET and so counts as refused too.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return NOT_SET;
  return int(v);
}

bool applyText(const Section &s, char *parameterInfo::*field, const char *value) {
  // The copy is made before the old text is freed, so a failure leaves the record as it was.
  char *copy = strdup(value);
  if (!copy) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", FN, "malloc", int(strlen(value) + 1));
    // do_Param passes the failure on as false, and vnReadParam uses this very code to tell it from
    // a section that was merely bad and to stop the walk.
    vnserrno = VNSE_NO_MEM;
    return false;
  }
  // Frees the text of an earlier Parameters section; on the first one the pointer is null and free
  // does nothing.
  free(s.param->*field);
  s.param->*field = copy;
  return true;
}

void applyPriorityTime(const Section &s, const ParamKey &k, char *value) {
  auto refuse = [&] { keyMessage(s, MSG_T, value, k.name); };
  // Counts the whole text, slash included: 99 characters pass, 100 are refused.
  if (strlen(value) > PRIORITY_COPY_MAX) return refuse();
  std::string copy(value);
  size_t slash = copy.find('/');
  if (slash == std::string::npos) return refuse();
  std::string first = copy.substr(0, slash);
  std::string second = copy.substr(slash + 1);
  // For "3/60" v becomes 3 and t becomes 60. The lower bound 0 is exclusive, so "0/60" and "/60"
  // are both refused.
  int v = my_atoi(first.data(), NOT_SET, 0);
  int t = my_atoi(second.data(), NOT_SET, 0);
  if (v == NOT_SET || t == NOT_SET) return refuse();
  // Stored after both halves have passed, so the pair is never half updated.
  s.param->jobPriorityValue = v;
  s.param->jobPriorityTime = t;
}

// Applies one key's value; false only when memory ran out.
bool applyKey(const Section &s, int index, char *value) {
  // The index serves both the key list and this table, as placeKeys_ builds the list from the
  // table.
  const ParamKey &k = paramKeys[index];
  parameterInfo *p = s.param;
  int n;
  switch (k.kind) {
  case Kind::MANAGER:
    vnSysLog(LOG_WARNING,
             "%s: Ignore VN_MANAGER value <%s>; use MANAGERS  defined in cluster file instead", FN,
             value);
    vnserrno = VNSE_CONF_WARNING;
    break;
  case Kind::TEXT:
    return applyText(s, k.text, value);
  case Kind::N0:
    // The exclusive lower bound of -1 is what lets 0 through.
    if ((n = my_atoi(value, NOT_SET, -1)) == NOT_SET)
      keyMessage(s, MSG_A, value, k.name);
    else
      p->*k.field = n;
    break;
  case Kind::N1:
    // On refusal the field keeps what it had: its default, or the value of an earlier section.
    if ((n = my_atoi(value, NOT_SET, 0)) == NOT_SET)
      keyMessage(s, MSG_B2, value, k.name);
    else
      p->*k.field = n;
    break;
  case Kind::N1_B1:
    if ((n = my_atoi(value, NOT_SET, 0)) == NOT_SET) {
      keyMessage(s, MSG_B1, value, k.name);
      // Unlike N1, a refused value still changes the field: ACCT_ARCHIVE_AGE = 0 replaces the
      // default of 30 with -1.
      n = k.bad;
    }
    p->*k.field = n;
    break;
  case Kind::N1_B0:
    if ((n = my_atoi(value, NOT_SET, 0)) == NOT_SET)
      keyMessage(s, MSG_B0, value, k.name, false);
    else
      p->*k.field = n;
    break;
  case Kind::INT:
    // Negative numbers and trailing text pass here, so "-1" stores -1 and "7x" stores 7; just
    // numbers that leadingInt reports as NOT_SET are refused.
    if ((n = leadingInt(value)) == NOT_SET)
      keyMessage(s, MSG_B2, value, k.name);
    else
      p->*k.field = n;
    break;
  case Kind::ARRAY_SIZE:
    if ((n = my_atoi(value, NOT_SET, 0)) == NOT_SET)
      keyMessage(s, MSG_B2, value, k.name);
    else if (n > MAX_ARRAY_SIZE)
      keyMessage(s, MSG_R, value, k.name);
    else
      p->*k.field = n;
    break;
  case Kind::UACCT:
    if (strcasecmp(value, "Y") == 0) {
      p->*k.field = 1;
    } else {
      // Any value but Y in either case clears the field. Values other than N are also logged,
      // without touching vnserrno.
      p->*k.field = 0;
      if (strcasecmp(value, "N") != 0)
        vnSysLog(LOG_ERR,
                 (std::string(HEAD) +
                  "unrecognizable value <%s> for the keyword DISABLE_UACCT_MAP; assume user "
                  "level account mapping is allowed")
                     .c_str(),
                 FN, s.file, s.line, value);
    }
    break;
  case Kind::SPOOL_DIR:
    // The check may have dropped leading blanks from value in place, so it must run before the
    // copy is taken.
    if (checkSpoolDir(value) == 0) return applyText(s, k.text, value);
    // A refused directory also discards one accepted from an earlier section, leaving the setting
    // null.
    free(p->*k.text);
    p->*k.text = nullptr;
    vnSysLog(LOG_ERR, "%s: Invalid JOB_SPOOL_DIR!", FN);
    vnserrno = VNSE_CONF_WARNING;
    break;
  case Kind::PRIORITY:
    // Two tests with different results: a number beyond 32 bits is reported with a warning code,
    // while "-5" passes this test, fails my_atoi and is just logged. A value of 0 passes both and
    // leaves the field alone.
    if (leadingInt(value) == NOT_SET) {
      keyMessage(s, MSG_B2, value, k.name);
    } else if ((n = my_atoi(value, NOT_SET, -1)) == NOT_SET) {
      vnSysLog(LOG_ERR,
               "%s: File %s section Parameters line %d: invalid value <%s> of <%s> : ignored", FN,
               s.file, s.line, value, k.name);
    } else if (n > 0) {
      p->*k.field = n;
    }
    break;
  case Kind::PRIORITY_TIME:
    applyPriorityTime(s, k, value);
    break;
  case Kind::OBSOLETE:
    if (leadingInt(value) == NOT_SET) keyMessage(s, MSG_B2, value, k.name);
    // Logged for each value given, good or bad. The number printed is the key's place in the
    // table, 28 for SCHE_RAW_LOAD, so moving rows changes the message.
    vnSysLog(LOG_ERR,
             "%s: File %s section Parameters ending at line %d: Wrong number %d in switch "
             "statement.",
             FN, s.file, s.line, index);
    vnserrno = VNSE_CONF_WARNING;
    break;
  case Kind::Y_ONLY:
    // Only a lone Y counts: "yes" stores 0. For ABS_RUNLIMIT, whose default is 1, any other text
    // therefore switches it off.
    p->*k.field = strcasecmp(value, "Y") == 0 ? 1 : 0;
    break;
  case Kind::MAX_JOBID:
    n = my_atoi(value, NOT_SET, 0);
    // A value that is too small is replaced, not ignored: "5000" is below 999999, so 2147483646 is
    // stored.
    if (n == NOT_SET || n < MIN_MAX_JOBID) {
      vnSysLog(LOG_ERR,
               "%s: File%s in section Parameters ending at line %d: maxJobId value %s not in [%d, "
               "%d], use default value %d;",
               FN, s.file, s.line, value, MIN_MAX_JOBID, BOUND, BOUND);
      vnserrno = VNSE_CONF_WARNING;
      n = BOUND;
    }
    p->*k.field = n;
    break;
  case Kind::FACTOR: {
    // The bound is exclusive, so it lies a little below zero to let 0 pass.
    float f = my_atof(value, FLOAT_NOT_SET, -0.001f);
    if (f == FLOAT_NOT_SET)
      keyMessage(s, MSG_F, value, k.name);
    else
      p->*k.factor = f;
    break;
  }
  case Kind::Y_PREFIX:
    // "yes" works here, unlike with Y_ONLY, and "no" does not clear a 1 set by an earlier section.
    if (value[0] == 'y' || value[0] == 'Y') p->*k.field = 1;
    break;
  }
  return true;
}

keymap *newKeyList() {
  // The caller owns the array and releases it with free. The values hung on it are released apart,
  // by freekeyval after each section, so one array serves every Parameters section of the file.
  auto *keys = static_cast<keymap *>(calloc(NUM_PARAM_KEYS + 1, sizeof(keymap)));
  if (keys) placeKeys_(keys, paramKeys);
  return keys;
}

// Reads one Parameters section after its Begin line; true when it was read.
bool do_Param(lsConf *conf, const char *fname, int *LineNum, keymap *keys) {
  char *linep = getNextLineC_conf(conf, LineNum, 1);
  if (!linep) {
    vnSysLog(LOG_ERR, "%s: File %s at line %d, premature EOF", FN, fname, *LineNum);
    vnserrno = VNSE_CONF_WARNING;
    return false;
  }
  if (logclass & LC_EXEC)
    vnSysLog(LOG_DEBUG, "%s: the linep is %s, and %d \n", FN, linep, int(strlen(linep)));
  // The End line has been read at this point, so nothing is left to skip. Returning false just
  // means that the section gave no values.
  if (isSectionEnd(linep, fname, LineNum, "parameters")) {
    vnSysLog(LOG_WARNING, "%s: File %s at line %d: Empty %s section", FN, fname, *LineNum,
             "parameters");
    vnserrno = VNSE_CONF_WARNING;
    return false;
  }
  // A line with an equals sign is taken as the key = value layout; without one the section is
  // taken as a table of columns.
  if (!strchr(linep, '=')) {
    vnSysLog(LOG_ERR,
             "%s: File %s at line %d: Vertical parameters section is not implemented yet; use "
             "horizontal format; ignoring section",
             FN, fname, *LineNum);
    vnserrno = VNSE_CONF_WARNING;
    // Moves past the rest of the section so that the walk goes on with the next Begin line.
    doSkipSection_conf(conf, LineNum, fname, "parameters");
    return false;
  }
  if (readHvalues_conf(keys, linep, conf, fname, LineNum, 0, "parameters") < 0) {
    // An out-of-memory code must survive, because vnReadParam looks for it to end the read; other
    // failures become a warning.
    if (vnserrno != VNSE_NO_MEM) {
      vnSysLog(LOG_ERR, "%s: File %s at line %d: Incorrect section; ignored", FN, fname, *LineNum);
      vnserrno = VNSE_CONF_WARNING;
    }
    // Releases the values read before the error, so that the next section starts with an empty
    // list.
    freekeyval(keys);
    return false;
  }
  // Built after the whole section was read, so the line number is that of its end, as the messages
  // say.
  Section s{{fname, *LineNum, keys}, pConf->param};
  bool ok = true;
  // Keys are applied in table order, not in the order of the file. applyKey returns false just for
  // lack of memory, and then the remaining keys are left out.
  for (int i = 0; ok && i < NUM_PARAM_KEYS; i++)
    if (s.given(i)) ok = applyKey(s, i, s.value(i));
  freekeyval(keys);
  return ok;
}

bool newRecord() {
  if (pConf) {
    // The strings go first, as they are reached through the record. Setting param to null keeps
    // pConf usable if the allocation below fails: the next call then frees null pointers, which
    // does nothing.
    freeParameterInfo(pConf->param);
    free(pConf->param);
    pConf->param = nullptr;
  } else if (!(pConf = static_cast<paramConf *>(calloc(1, sizeof(paramConf))))) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "vnReadParam", "malloc", int(sizeof(paramConf)));
    return false;
  }
  pConf->param = static_cast<parameterInfo *>(calloc(1, sizeof(parameterInfo)));
  if (!pConf->param) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "vnReadParam", "malloc",
             int(sizeof(parameterInfo)));
    return false;
  }
  initParameterInfo(pConf->param);
  return true;
}

} // namespace

// ---- the section walk of every batch reader ----------------------------------------------

bool walkSections_conf(lsConf *conf, const char *fn, int *lineNum, SectionNames names,
                       const std::function<SectionRead(const char *name)> &read) {
  // Starts again from the root, so several readers can walk the same parsed file one after
  // another.
  conf->confhandle->curNode = conf->confhandle->rootNode;
  conf->confhandle->lineCount = 0;
  const char *fname = conf->confhandle->fname;
  *lineNum = 0;
  char *rest;
  while ((rest = getBeginLine_conf(conf, lineNum))) {
    // The name is kept apart: reading the section replaces the line buffer.
    char *cursor = rest;
    char *word = getNextWord_(&cursor);
    // Without the Bracketed style an empty name is not refused here but handed to the reader,
    // which decides.
    std::string name = word ? word : "";
    if (name.empty() && names == SectionNames::Bracketed) {
      vnSysLog(LOG_ERR,
               "%s: File %s at line %d: Section name expected after Begin; ignoring section", fn,
               fname, *lineNum);
      doSkipSection_conf(conf, lineNum, fname, "unknown");
      vnserrno = VNSE_CONF_WARNING;
      continue;
    }
    // A reader that returns Done must have consumed its section. One that returns Unknown must
    // have read nothing from it, since the walk then skips the section itself.
    SectionRead got = read(name.c_str());
    if (got == SectionRead::Fatal) return false;
    if (got == SectionRead::Done) continue;
    vnSysLog(LOG_ERR,
             names == SectionNames::Bracketed
                 ? "%s: File %s at line %d: Invalid section name <%s>; ignoring section"
                 : "%s: File %s at line %d: Invalid section name %s; ignoring section",
             fn, fname, *lineNum, name.c_str());
    doSkipSection_conf(conf, lineNum, fname, name.c_str());
    vnserrno = VNSE_CONF_WARNING;
  }
  // True means that the walk reached the end, not that all sections were good; skipped ones show
  // in vnserrno alone.
  return true;
}

// Takes the opening steps of a key = value section and returns its first content line. On null the
// section has already been consumed or skipped and vnserrno is set, so the caller must not skip it
// again. The title appears in the layout message, the section name in the others.
char *horizontalFirstLine_conf(lsConf *conf, const char *fn, const char *fname, int *LineNum,
                               const char *section, const char *title) {
  char *linep = getNextLineC_conf(conf, LineNum, 1);
  if (!linep) {
    vnSysLog(LOG_ERR, "%s: File %s at line %d, premature EOF", fn, fname, *LineNum);
    vnserrno = VNSE_CONF_WARNING;
    return nullptr;
  }
  if (isSectionEnd(linep, fname, LineNum, section)) {
    vnSysLog(LOG_WARNING, "%s: File %s at line %d: Empty %s section", fn, fname, *LineNum, section);
    vnserrno = VNSE_CONF_WARNING;
    return nullptr;
  }
  if (!strchr(linep, '=')) {
    vnSysLog(LOG_ERR,
             "%s: File %s at line %d: Vertical %s section not implented yet; use horizontal "
             "format; ignoring section",
             fn, fname, *LineNum, title);
    vnserrno = VNSE_CONF_WARNING;
    doSkipSection_conf(conf, LineNum, fname, section);
    return nullptr;
  }
  return linep;
}

// Returns the shared record, or null with VNSE_CONF_FATAL. Callers should look at vnserrno even
// when the result is not null, as a warning means that some settings were refused or skipped.
paramConf *vnReadParam(lsConf *conf) {
  static const char fn[] = "vnReadParam";
  // Cleared first, so that a code found after the call comes from this read.
  vnserrno = VNSE_NO_ERROR;
  if (!conf || !conf->confhandle) {
    vnSysLog(LOG_ERR, "%s: %s is Null", fn, conf ? "confhandle" : "conf");
    vnserrno = VNSE_CONF_FATAL;
    return nullptr;
  }
  // The settings of the previous read are gone from here on, even if this read fails later.
  if (!newRecord()) {
    vnserrno = VNSE_CONF_FATAL;
    return nullptr;
  }
  keymap *keys = newKeyList();
  if (!keys) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc",
             int((NUM_PARAM_KEYS + 1) * sizeof(keymap)));
    vnserrno = VNSE_CONF_FATAL;
    return nullptr;
  }
  const char *fname = conf->confhandle->fname;
  int lineNum = 0;
  bool any = false;
  bool whole =
      walkSections_conf(conf, fn, &lineNum, SectionNames::Bracketed, [&](const char *name) {
        if (strcasecmp(name, "parameters") != 0) return SectionRead::Unknown;
        // Several Parameters sections fill the same record, so a later one overrides the keys it
        // repeats. A section that fails for another reason than memory still counts as done,
        // because do_Param has moved past it.
        if (do_Param(conf, fname, &lineNum, keys))
          any = true;
        else if (vnserrno == VNSE_NO_MEM)
          return SectionRead::Fatal;
        return SectionRead::Done;
      });
  if (!whole) {
    // do_Param has already released the values, so just the array remains to be freed. The record
    // stays in pConf, partly filled, until the next call replaces it.
    free(keys);
    vnserrno = VNSE_CONF_FATAL;
    return nullptr;
  }
  free(keys);
  // The record is still returned, holding the defaults, and the caller learns of it through the
  // warning code.
  if (!any) {
    vnSysLog(LOG_ERR, "%s: File %s at line %d: No valid parameters are read", fn, fname, lineNum);
    vnserrno = VNSE_CONF_WARNING;
  }
  return pConf;
}
