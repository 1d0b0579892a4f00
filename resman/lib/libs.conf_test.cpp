// The batch parameters reader: every key, bounded values at and past their bounds, the
// messages, sections and rereads; the bounded number parsers and the spool directory test.
#include "lib.conf.h"
#include "testenv.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

// Holds what one read left behind: the returned record, vnserrno, the captured messages and the
// file path that those messages quote. The record stays the reader's own. A second read hands back
// the same address with new contents, so values from an earlier Read must be checked before the
// next one.
struct Read {
  paramConf *result = nullptr;
  int err = -1;
  std::string log;
  std::string path;
};

// Parses and reads a file; the parsed file is released before the result is looked at,
// which the result must survive.
Read readFile(const std::string &path) {
  // The log is opened before the capture starts, at LOG_DEBUG, so that tests expecting an empty
  // log also notice low-level messages.
  vnOpenLog("conftest", nullptr, 1, "LOG_DEBUG");
  Read r;
  r.path = path;
  lsConf *conf = vnGetConf(path.c_str());
  // An EXPECT, because gtest's ASSERT forms only compile in functions returning void. A failed
  // parse is reported here and the helper goes on; callers stop at their own ASSERT on result.
  EXPECT_NE(conf, nullptr) << path;
  CaptureFd err;
  r.result = vnReadParam(conf);
  // Saved straight after the read, before the calls below get a chance to change vnserrno.
  r.err = vnserrno;
  r.log = err.take();
  vnFreeConf(conf);
  return r;
}

Read readText(const TempDir &dir, const std::string &text) {
  return readFile(dir.write("lsb.params", text));
}

// The path is relative, so the test program must run from the directory that holds testdata.
std::string fixture(const char *name) {
  return std::string("testdata/conf/") + name;
}

// Shared by the test of initParameterInfo and the one of an empty file, so both must end in the
// same state. INT_MAX stands for "not set" in several number fields, and is also what my_atoi
// returns for refused text; others use -1 or a real working value such as 30 days.
void expectDefaults(const parameterInfo &p) {
  EXPECT_EQ(p.defaultQueues, nullptr);
  EXPECT_EQ(p.schedInterval, INT_MAX);
  EXPECT_EQ(p.maxEventFileNum, INT_MAX);
  EXPECT_EQ(p.maxJobId, INT_MAX);
  EXPECT_EQ(p.disableUAcctMap, 0);
  EXPECT_EQ(p.maxUserPriority, 100);
  EXPECT_EQ(p.jobPriorityValue, -1);
  EXPECT_EQ(p.jobPriorityTime, -1);
  EXPECT_EQ(p.maxAcctArchiveNum, -1);
  EXPECT_EQ(p.acctArchiveInDays, 30);
  EXPECT_EQ(p.acctArchiveInSize, -1);
  EXPECT_EQ(p.maxPreemptJobs, 10000);
  EXPECT_EQ(p.max_num_candidates, 2);
  EXPECT_EQ(p.run_abs_limit, 1);
  EXPECT_EQ(p.hist_hours, 5);
  EXPECT_EQ(p.run_time_factor, 2.0);
  EXPECT_EQ(p.run_job_factor, 1.0);
  EXPECT_EQ(p.arraykill_per_cycle, 1000);
  EXPECT_EQ(p.max_preexec_retry, -1);
  EXPECT_EQ(p.idle_action_trigger_duration, 1);
  EXPECT_EQ(p.scale_idle_time, 5);
  EXPECT_EQ(p.scale_sched_interval, 5);
  EXPECT_EQ(p.rootcanrun, 0);
  EXPECT_EQ(p.dedicated_queue_include_unavail, 0);
}

TEST(ParamRecord, InitGivesTheDefaultsAndFreeKeepsTheEventStreamDirectory) {
  parameterInfo p;
  // Filling the record with a non-zero pattern first makes a field that initParameterInfo leaves
  // alone fail the check, where zeroed memory could hide it.
  memset(&p, 0x5a, sizeof p);
  initParameterInfo(&p);
  expectDefaults(p);
  // These two strings come from strdup because freeParameterInfo releases them; it must also null
  // the pointers, so that nothing is left dangling.
  p.mailto = strdup("ops");
  p.pjobSpoolDir = strdup("/spool");
  // estream_dir points at an array on the stack, which free must not be given. The pointer has to
  // come through freeParameterInfo unchanged.
  char builtIn[] = "/var/estream";
  p.estream_dir = builtIn;
  freeParameterInfo(&p);
  EXPECT_EQ(p.mailto, nullptr);
  EXPECT_EQ(p.pjobSpoolDir, nullptr);
  EXPECT_EQ(p.estream_dir, builtIn);
  // Both functions must take a null record and return; there is nothing to check beyond not
  // crashing.
  initParameterInfo(nullptr);
  freeParameterInfo(nullptr);
}

// Most numbers in the fixture differ from each other and from the defaults, so a key stored in the
// wrong field shows up. A new key needs a line in the fixture and a check here.
TEST(ReadParam, EveryKeyOfTheFixtureReachesItsField) {
  Read r = readFile(fixture("params_all_keys.conf"));
  ASSERT_NE(r.result, nullptr);
  EXPECT_EQ(r.err, 0) << r.log;
  const parameterInfo &p = *r.result->param;
  // The two blanks between the queue names are kept: the value is stored as written, not split and
  // joined again.
  EXPECT_STREQ(p.defaultQueues, "normal  short");
  EXPECT_STREQ(p.defaultHostSpec, "hostA");
  EXPECT_STREQ(p.defaultProject, "proj");
  EXPECT_EQ(p.jobAcceptInterval, 0);
  EXPECT_EQ(p.pgSuspendIt, 180);
  EXPECT_EQ(p.schedInterval, 2048);
  EXPECT_EQ(p.cleanPeriod, 3600);
  EXPECT_EQ(p.maxDispRetries, 5);
  EXPECT_EQ(p.jmInterval, 20);
  EXPECT_EQ(p.maxNumJobs, 1000);
  EXPECT_EQ(p.retryIntvl, 30);
  EXPECT_EQ(p.maxJmRetries, 4);
  EXPECT_EQ(p.rusageUpdateRate, 2);
  EXPECT_EQ(p.rusageUpdatePercent, 10);
  EXPECT_EQ(p.condCheckTime, 7);
  EXPECT_EQ(p.maxJmConnections, 64);
  EXPECT_EQ(p.maxSchedStay, 9);
  EXPECT_EQ(p.freshPeriod, 11);
  // The largest array size accepted; the table test below shows that one more is refused.
  EXPECT_EQ(p.maxJobArraySize, 1073741822);
  EXPECT_EQ(p.disableUAcctMap, 1);
  EXPECT_EQ(p.jobTerminateInterval, 12);
  EXPECT_EQ(p.jobRunTimes, 13);
  EXPECT_EQ(p.jobDepLastSub, 1);
  // After C escapes the value is /var/spool|\\server\spool, a Unix and a Windows directory held in
  // one string with the bar between them.
  EXPECT_STREQ(p.pjobSpoolDir, "/var/spool|\\\\server\\spool");
  EXPECT_EQ(p.maxUserPriority, 50);
  EXPECT_EQ(p.jobPriorityValue, 10);
  EXPECT_EQ(p.jobPriorityTime, 30);
  EXPECT_EQ(p.sharedResourceUpdFactor, 14);
  EXPECT_EQ(p.preExecDelay, 15);
  EXPECT_EQ(p.slotResourceReserve, 1);
  EXPECT_EQ(p.maxJobId, 999999);
  EXPECT_EQ(p.maxAcctArchiveNum, 16);
  EXPECT_EQ(p.acctArchiveInSize, 1048576);
  EXPECT_EQ(p.acctArchiveInDays, 17);
  EXPECT_EQ(p.maxPreemptJobs, 18);
  EXPECT_EQ(p.maxStreamRecords, 19);
  EXPECT_EQ(p.max_num_candidates, 3);
  EXPECT_EQ(p.enable_proxy_hosts, 1);
  EXPECT_EQ(p.disable_peer_jobs, 1);
  EXPECT_EQ(p.hist_hours, 20);
  EXPECT_EQ(p.run_abs_limit, 1);
  EXPECT_STREQ(p.preemptableResources, "mem swp");
  EXPECT_EQ(p.preempt_slot_suspend, 1);
  EXPECT_DOUBLE_EQ(p.run_time_factor, 0.5);
  EXPECT_DOUBLE_EQ(p.run_job_factor, 3.0);
  EXPECT_EQ(p.arraykill_per_cycle, 21);
  EXPECT_EQ(p.max_preexec_retry, 22);
  EXPECT_EQ(p.gpu_share_spread, 1);
  EXPECT_EQ(p.xq_fairshare, 1);
}

TEST(ReadParam, EmptyFileGivesTheDefaultsWithAWarning) {
  TempDir dir;
  Read r = readText(dir, "");
  ASSERT_NE(r.result, nullptr);
  // A file without parameters is no failure: the caller still gets a usable record, and only
  // vnserrno and the log tell that nothing was read.
  EXPECT_EQ(r.err, VNSE_CONF_WARNING);
  expectDefaults(*r.result->param);
  EXPECT_NE(r.log.find("vnReadParam: File " + r.path + " at line 0: No valid parameters are read"),
            std::string::npos)
      << r.log;
}

using Field = std::function<double(const parameterInfo &)>;

TEST(ReadParam, EachValueAtAndPastItsBoundIsStoredOrRefusedWithItsMessage) {
  // The message texts are matched letter for letter, including the two blanks before "integer"
  // here, so they must change together with the reader's own strings.
  const auto B2 = "isn't a positive  integer between 1 and 2147483646; ignored";
  const auto B1 = "isn't a positive integer between 1 and 2147483646; ignored";
  // (not B0: termios.h, which the remote execution records need, defines it)
  const auto Bzero = "isn't a positive integer between 0 and 2147483646; ignored";
  const auto A = "isn't a non-negative integer between 0 and 2147483646; ignored";
  const auto T = "isn't in format value/time (time in minutes) or value is not positive; ignored";
  const auto F = "is not a non-negative number; ignored";
  // The limits passed to the parser are exclusive while the messages give inclusive ones:
  // 2147483646 is stored, 2147483647 refused. Sizes count in K, so 2M is 2 * 1024 = 2048, and 3T
  // is 3221225472, too big for an int. A refused value mostly leaves the initial default, but
  // MAX_JOBID falls to 2147483646 instead of INT_MAX, and ACCT_ARCHIVE_AGE to -1 instead of 30.
  const struct {
    const char *line;
    Field field;
    // A double holds each 32-bit int exactly, so int, float and yes/no fields can share one column
    // and be compared with plain equality.
    double want;
    const char *message; // null: none
    // Kept apart from the message because the two don't go together: HIST_HOURS = 0 logs its
    // refusal yet leaves vnserrno at 0, while ARRAYKILL_PER_CYCLE = 0 logs and sets 78.
    int err;
  } cases[] = {
      {"MAX_JOBID = 999998", [](auto &p) { return p.maxJobId; }, 2147483646,
       "maxJobId value 999998 not in [999999, 2147483646], use default value 2147483646;", 78},
      {"MAX_JOBID = 999999", [](auto &p) { return p.maxJobId; }, 999999, nullptr, 0},
      {"MAX_JOBID = x", [](auto &p) { return p.maxJobId; }, 2147483646, "maxJobId value x", 78},
      {"MAX_JOB_ARRAY_SIZE = 1073741823", [](auto &p) { return p.maxJobArraySize; }, INT_MAX,
       "Value <1073741823> of MAX_JOB_ARRAY_SIZE is out of range[1-65534]); ignored", 78},
      {"MAX_JOB_ARRAY_SIZE = 1073741822", [](auto &p) { return p.maxJobArraySize; }, 1073741822,
       nullptr, 0},
      {"SCHED_SLEEP_TIME = 0", [](auto &p) { return p.schedInterval; }, INT_MAX, B2, 78},
      {"SCHED_SLEEP_TIME = 2147483646", [](auto &p) { return p.schedInterval; }, 2147483646,
       nullptr, 0},
      {"SCHED_SLEEP_TIME = 2147483647", [](auto &p) { return p.schedInterval; }, INT_MAX, B2, 78},
      {"SCHED_SLEEP_TIME = 2M", [](auto &p) { return p.schedInterval; }, 2048, nullptr, 0},
      {"SCHED_SLEEP_TIME = 3T", [](auto &p) { return p.schedInterval; }, INT_MAX, B2, 78},
      {"JOB_ACCEPT_INTERVAL = 0", [](auto &p) { return p.jobAcceptInterval; }, 0, nullptr, 0},
      {"JOB_ACCEPT_INTERVAL = -1", [](auto &p) { return p.jobAcceptInterval; }, INT_MAX, A, 78},
      {"PG_SUSP_IT = 2147483647", [](auto &p) { return p.pgSuspendIt; }, INT_MAX, A, 78},
      {"GPU_SHARE_SPREAD = yes", [](auto &p) { return p.gpu_share_spread; }, 1, nullptr, 0},
      {"GPU_SHARE_SPREAD = no", [](auto &p) { return p.gpu_share_spread; }, 0, nullptr, 0},
      {"ABS_RUNLIMIT = yes", [](auto &p) { return p.run_abs_limit; }, 0, nullptr, 0},
      {"ABS_RUNLIMIT = Y", [](auto &p) { return p.run_abs_limit; }, 1, nullptr, 0},
      {"SLOT_RESOURCE_RESERVE = yes", [](auto &p) { return p.slotResourceReserve; }, 0, nullptr, 0},
      {"DISABLE_UACCT_MAP = yes", [](auto &p) { return p.disableUAcctMap; }, 0,
       "unrecognizable value <yes> for the keyword DISABLE_UACCT_MAP; assume user level account "
       "mapping is allowed",
       0},
      {"DISABLE_UACCT_MAP = n", [](auto &p) { return p.disableUAcctMap; }, 0, nullptr, 0},
      {"JOB_PRIORITY_OVER_TIME = 10", [](auto &p) { return p.jobPriorityValue; }, -1, T, 78},
      {"JOB_PRIORITY_OVER_TIME = 10/0", [](auto &p) { return p.jobPriorityTime; }, -1, T, 78},
      {"JOB_PRIORITY_OVER_TIME = 7/8", [](auto &p) { return p.jobPriorityTime; }, 8, nullptr, 0},
      {"MAX_USER_PRIORITY = 0", [](auto &p) { return p.maxUserPriority; }, 100, nullptr, 0},
      {"MAX_USER_PRIORITY = abc", [](auto &p) { return p.maxUserPriority; }, 100,
       "do_Param: File %F section Parameters line 3: invalid value <abc> of <MAX_USER_PRIORITY> "
       ": ignored",
       0},
      {"JOB_DEP_LAST_SUB = abc", [](auto &p) { return p.jobDepLastSub; }, 0, nullptr, 0},
      {"JOB_DEP_LAST_SUB = -4x", [](auto &p) { return p.jobDepLastSub; }, -4, nullptr, 0},
      {"JOB_DEP_LAST_SUB = 2147483647", [](auto &p) { return p.jobDepLastSub; }, 0, B2, 78},
      {"PRE_EXEC_DELAY = 99999999999", [](auto &p) { return p.preExecDelay; }, INT_MAX, B2, 78},
      {"RUN_TIME_FACTOR = 0", [](auto &p) { return p.run_time_factor; }, 0.0, nullptr, 0},
      {"RUN_TIME_FACTOR = -1", [](auto &p) { return p.run_time_factor; }, 2.0, F, 78},
      {"RUN_JOB_FACTOR = 2147483648", [](auto &p) { return p.run_job_factor; }, 1.0, F, 78},
      {"ARRAYKILL_PER_CYCLE = 0", [](auto &p) { return p.arraykill_per_cycle; }, 1000, B1, 78},
      {"SHARED_RESOURCE_UPDATE_FACTOR = 0", [](auto &p) { return p.sharedResourceUpdFactor; },
       INT_MAX, B1, 78},
      {"MAX_ACCT_ARCHIVE_FILE = 0", [](auto &p) { return p.maxAcctArchiveNum; }, -1, B1, 78},
      {"ACCT_ARCHIVE_AGE = none", [](auto &p) { return p.acctArchiveInDays; }, -1, B1, 78},
      {"HIST_HOURS = 0", [](auto &p) { return p.hist_hours; }, 5, Bzero, 0},
      {"MAX_PREEXEC_RETRY = x", [](auto &p) { return p.max_preexec_retry; }, -1, Bzero, 0},
      {"JOB_SPOOL_DIR = relative/dir", [](auto &p) { return p.pjobSpoolDir != nullptr; }, 0,
       "do_Param: Invalid JOB_SPOOL_DIR!", 78},
      {"VN_MANAGER = admin", [](auto &p) { return p.maxNumJobs; }, INT_MAX,
       "do_Param: Ignore VN_MANAGER value <admin>; use MANAGERS  defined in cluster file instead",
       78},
      {"JOB_SPOOL_DIR = /a|/b|/c", [](auto &p) { return p.pjobSpoolDir != nullptr; }, 0,
       "do_Param: Invalid JOB_SPOOL_DIR!", 78},
      {"SCHE_RAW_LOAD = 1", [](auto &p) { return p.maxNumJobs; }, INT_MAX,
       "section Parameters ending at line 3: Wrong number 28 in switch statement.", 78},
      {"DEFAULT_QUEUE = -", [](auto &p) { return p.defaultQueues != nullptr; }, 0, nullptr, 0},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.line);
    TempDir dir;
    Read r = readText(dir, std::string("Begin Parameters\n") + t.line + "\nEnd Parameters\n");
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(t.field(*r.result->param), t.want);
    EXPECT_EQ(r.err, t.err) << r.log;
    if (!t.message) {
      // With no message listed the log must be wholly empty, so an accepted value may not cause
      // even a debug line.
      EXPECT_EQ(r.log, "");
      continue;
    }
    std::string want = t.message;
    // The file lies in a temporary directory whose name is known only at run time, so %F in the
    // table is filled in here. Most rows don't have it, hence the test for npos.
    if (size_t at = want.find("%F"); at != std::string::npos) want.replace(at, 2, r.path);
    EXPECT_NE(r.log.find(want), std::string::npos) << r.log;
    // Value messages name the function, the file and the End line.
    if (strstr(t.message, "ignored") && !strstr(t.message, "%F")) {
      // This covers the rows whose text ends in "ignored" and has no %F. The MAX_JOBID, VN_MANAGER
      // and JOB_SPOOL_DIR messages are worded differently and skip the check.
      EXPECT_NE(r.log.find("do_Param: File " + r.path +
                           " in section Parameters ending at line 3: Value <"),
                std::string::npos)
          << r.log;
    }
  }
}

TEST(ReadParam, SpoolDirectoryKeepsTheTextCheckedAndAcceptedForms) {
  TempDir dir;
  Read r = readText(dir, "Begin Parameters\nJOB_SPOOL_DIR = /spool | \\\\srv\\spool\nEnd "
                         "Parameters\n");
  ASSERT_NE(r.result, nullptr);
  // The blanks around the bar must survive: the check looks at the two halves, but the stored
  // value is the text as given.
  EXPECT_STREQ(r.result->param->pjobSpoolDir, "/spool | \\\\srv\\spool");
  EXPECT_EQ(r.err, 0) << r.log;
}

TEST(ReadParam, LaterKeysAndLaterSectionsOverrideAndOtherSectionsAreSkipped) {
  Read r = readFile(fixture("params_sections.conf"));
  ASSERT_NE(r.result, nullptr);
  // Skipped sections raise the warning although valid values were read, so a warning doesn't mean
  // that the record holds only defaults.
  EXPECT_EQ(r.err, VNSE_CONF_WARNING);
  EXPECT_EQ(r.result->param->maxDispRetries, 4);
  EXPECT_EQ(r.result->param->maxNumJobs, 200);
  for (std::string msg : {"vnReadParam: File " + r.path +
                              " at line 9: Invalid section name <Queue>; ignoring section",
                          "vnReadParam: File " + r.path +
                              " at line 13: Section name expected after Begin; ignoring section"})
    EXPECT_NE(r.log.find(msg), std::string::npos) << msg << "\n" << r.log;
}

TEST(ReadParam, BrokenParametersSectionsFailAloneWithTheirMessages) {
  const struct {
    const char *text;
    const char *message;
  } cases[] = {
      {"Begin Parameters\n", "do_Param: File %F at line 1, premature EOF"},
      {"Begin Parameters\nEnd Parameters\n",
       "do_Param: File %F at line 2: Empty parameters section"},
      {"Begin Parameters\nMAX_RETRY 4\nEnd Parameters\n",
       "do_Param: File %F at line 2: Vertical parameters section is not implemented yet; use "
       "horizontal format; ignoring section"},
      {"Begin Parameters\nMAX_RETRY = 4\n",
       "do_Param: File %F at line 2: Incorrect section; ignored"},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.text);
    TempDir dir;
    Read r = readText(dir, std::string(t.text) + "");
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(r.err, VNSE_CONF_WARNING);
    // The last case matters most here: MAX_RETRY = 4 was on a good line, but without End the whole
    // section is dropped and the field stays at INT_MAX.
    EXPECT_EQ(r.result->param->maxDispRetries, INT_MAX);
    std::string want = t.message;
    // Each row contains %F, so the result of find isn't tested; a row without it would make
    // replace throw std::out_of_range.
    want.replace(want.find("%F"), 2, r.path);
    EXPECT_NE(r.log.find(want), std::string::npos) << r.log;
    // The section's own message is followed by the general one, since no other section supplied a
    // value.
    EXPECT_NE(r.log.find("No valid parameters are read"), std::string::npos);
  }
}

TEST(ReadParam, BadLinesInsideTheSectionWarnAndTheRestIsRead) {
  TempDir dir;
  // Three lines in one section: a good one without blanks around the equals sign, an unknown key,
  // and a known key without an equals sign. The messages for the bad ones name their own lines, 3
  // and 4, unlike value messages, which name the End line.
  Read r = readText(dir, "Begin Parameters\nMAX_RETRY=7\nNO_SUCH_KEY = 1\nMAX_JOB_NUM\nEnd "
                         "Parameters\n");
  ASSERT_NE(r.result, nullptr);
  EXPECT_EQ(r.err, VNSE_CONF_WARNING);
  EXPECT_EQ(r.result->param->maxDispRetries, 7);
  EXPECT_NE(r.log.find("readHvalues_conf: " + r.path +
                       "(3): invalid keyword NO_SUCH_KEY in section parameters, ignoring the line"),
            std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("readHvalues_conf: " + r.path +
                       "(4): missing '=' after keyword MAX_JOB_NUM, section parameters"),
            std::string::npos);
}

TEST(ReadParam, ARereadReleasesAndReplacesThePreviousRecord) {
  TempDir dir;
  Read first =
      readText(dir, "Begin Parameters\nDEFAULT_QUEUE = a\nMAX_RETRY = 3\nEnd Parameters\n");
  ASSERT_NE(first.result, nullptr);
  // Must be checked before the second read, which replaces the record that first.result points to.
  EXPECT_STREQ(first.result->param->defaultQueues, "a");
  Read second = readText(dir, "Begin Parameters\nDEFAULT_PROJECT = p\nEnd Parameters\n");
  // Equal addresses show that the reader reuses one result for all callers. Keys missing from the
  // second file must return to their defaults and not keep the values of the first.
  ASSERT_EQ(second.result, first.result);
  EXPECT_EQ(second.result->param->defaultQueues, nullptr);
  EXPECT_EQ(second.result->param->maxDispRetries, INT_MAX);
  EXPECT_STREQ(second.result->param->defaultProject, "p");
}

TEST(ReadParam, NullHandleIsAFatalError) {
  vnOpenLog("conftest", nullptr, 1, "LOG_DEBUG");
  CaptureFd err;
  EXPECT_EQ(vnReadParam(nullptr), nullptr);
  EXPECT_EQ(vnserrno, VNSE_CONF_FATAL);
  // Value initialization nulls the handle inside, which is a separate case from a null conf and
  // has its own message below. Both return null and set the fatal error, where a bad file only
  // warns.
  lsConf empty{};
  EXPECT_EQ(vnReadParam(&empty), nullptr);
  EXPECT_EQ(vnserrno, VNSE_CONF_FATAL);
  std::string log = err.take();
  EXPECT_NE(log.find("vnReadParam: conf is Null"), std::string::npos);
  EXPECT_NE(log.find("vnReadParam: confhandle is Null"), std::string::npos);
}

// ---- number parsers and spool directories ---------------------------------------------------

TEST(MyAtoi, ScalesSizeLettersAndRefusesTextOutsideTheBounds) {
  // Both bounds are exclusive and the upper one comes first: "0" is refused with a lower bound of
  // 0 and read with -1, and "10" is refused with an upper bound of 10. K is the unit, so 5m is 5 *
  // 1024 = 5120 and 2G is 2 * 1048576 = 2097152. INT_MAX means refused, so it can never be
  // returned as a real value.
  const struct {
    const char *text;
    int up, bot, want;
  } cases[] = {
      {"5", INT_MAX, 0, 5},
      {"5K", INT_MAX, 0, 5},
      {"5m", INT_MAX, 0, 5120},
      {"2G", INT_MAX, 0, 2097152},
      {"1T", INT_MAX, 0, 1073741824},
      {"3T", INT_MAX, 0, INT_MAX},
      {"5x", INT_MAX, 0, INT_MAX},
      {"", INT_MAX, 0, INT_MAX},
      {"K", INT_MAX, 0, INT_MAX},
      {"0", INT_MAX, 0, INT_MAX},
      {"0", INT_MAX, -1, 0},
      {"-3", 10, -5, -3},
      {"10", 10, -5, INT_MAX},
      {"+7", INT_MAX, 0, 7},
      {"2147483647", INT_MAX, -1, INT_MAX},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.text);
    std::string text = t.text;
    EXPECT_EQ(my_atoi(text.data(), t.up, t.bot), t.want);
    // The parser takes a writable buffer, so the test also checks that the size letter is still
    // there afterwards.
    EXPECT_EQ(text, t.text);
  }
}

TEST(MyAtof, AcceptsNumbersStrictlyInsideTheBounds) {
  // 2147483648 is both the upper bound and the mark for refused text. The row "-0.001" needs the
  // number to be compared as a float: as a double it lies slightly above -0.001f and would pass.
  // Hexadecimal is refused although strtod reads it.
  const struct {
    const char *text;
    float want;
  } cases[] = {{"0", 0.0f},
               {"1.5", 1.5f},
               {"-0.001", 2147483648.0f},
               {"-0.0005", -0.0005f},
               {"2147483648", 2147483648.0f},
               {"1e3", 1000.0f},
               {"abc", 2147483648.0f},
               {"0x10", 2147483648.0f}};
  for (const auto &t : cases) {
    SCOPED_TRACE(t.text);
    std::string text = t.text;
    EXPECT_EQ(my_atof(text.data(), 2147483648.0f, -0.001f), t.want);
  }
}

// Forms beside the plain decimal ones are read as the C library reads them.
TEST(MyAtof, SignsBlanksExponentsAndLimitsReadAsTheLibraryReadsThem) {
  // With infinite bounds, what is refused depends on the text or on the range of float. 1e-400 is
  // too small even for a double and becomes 0, while 3.5e38 is past the largest float and is
  // refused. A leading blank is accepted, a trailing one is not.
  const struct {
    const char *text;
    float want;
  } cases[] = {{"+2.5", 2.5f},
               {" 2.5", 2.5f},
               {"2.", 2.0f},
               {".25", 0.25f},
               {"1e-400", 0.0f},
               {"3.4e38", 3.4e38f},
               {"3.5e38", 2147483648.0f},
               {"1e400", 2147483648.0f},
               {"inf", 2147483648.0f},
               {"nan", 2147483648.0f},
               {"1e", 2147483648.0f},
               {"2.5 ", 2147483648.0f},
               {"0.1", 0.1f}};
  for (const auto &t : cases) {
    SCOPED_TRACE(t.text);
    std::string text = t.text;
    EXPECT_EQ(my_atof(text.data(), INFINITY, -INFINITY), t.want);
    EXPECT_EQ(text, t.text);
  }
}

// Short decimals, read without the general parser, give the very float the library's
// reading gives, up to the last bit; longer ones still do.
TEST(MyAtof, ShortDecimalsGiveTheLibrarysValueToTheBit) {
  // Picked around the limits of exact reading: 15 and 16 digits, 15 decimals, and
  // 9007199254740993, which is 2^53 + 1 and the first whole number a double can't hold. "-" has no
  // digits at all.
  std::vector<std::string> texts = {"-0",
                                    "0.",
                                    ".0",
                                    "-.5",
                                    "123456789012345",
                                    "1234567890123456",
                                    "0.1",
                                    "0.3",
                                    "2.675",
                                    "9007199254740993",
                                    "0.000000000000001",
                                    "-3.4028234663852886e38",
                                    "1.",
                                    "99999999999999.9",
                                    "-"};
  for (int i = 0; i < 4000; i++) {
    // Multiplying by a fixed odd constant, with unsigned wraparound, scatters the values yet gives
    // the same texts on each run, so a failure can be repeated.
    const unsigned long long x = 0x9e3779b97f4a7c15ull * unsigned(i + 1);
    std::string t = std::to_string(x % 100000000000ull);
    // The position runs from 0 to the length inclusive, so the point can also come first or last,
    // as in ".25" or "2.".
    const size_t at = size_t(x >> 40) % (t.size() + 1);
    if (i % 3) t.insert(at, ".");
    // The sign goes in after the point; the other way round, a point at position 0 would land
    // before the minus.
    if (i % 7 == 0) t.insert(0, "-");
    texts.push_back(t);
  }
  for (const std::string &t : texts) {
    SCOPED_TRACE(t);
    char *end = nullptr;
    const double lib = strtod(t.c_str(), &end);
    // The library must have used up the whole text and at least one character; for "-" it stops at
    // the start.
    const bool whole = end != t.c_str() && *end == '\0';
    std::string text = t;
    const float got = my_atof(text.data(), INFINITY, -INFINITY);
    // The accepted range is open below and closed above: the listed -3.4028234663852886e38 equals
    // the lower limit and is expected to be refused.
    if (!whole || !(lib > -3.4028234663852886e38 && lib <= 3.4028234663852886e38)) {
      EXPECT_EQ(got, 2147483648.0f);
      continue;
    }
    // Rounded from the double, not read with strtof: rounding twice can differ from rounding once
    // in the last bit, and the two-step result is the one expected.
    const float want = float(lib);
    // Compared as bytes because == treats -0 and 0 as equal, and "-0" must keep its sign.
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << got << " " << want;
  }
}

TEST(MyAtoi, SignsBlanksAndThe32BitLimitsReadAsTheLibraryReadsThem) {
  // -2147483647 is refused although the lower bound passed below is INT_MIN, so the parser has a
  // limit of its own besides the bounds. 2048G is 2048 * 1048576 = 2147483648, one more than an
  // int holds.
  const struct {
    const char *text;
    int want;
  } cases[] = {{" 12", 12},
               {"-2147483646", -2147483646},
               {"-2147483647", INT_MAX},
               {"2147483646", 2147483646},
               {"99999999999", INT_MAX},
               {"12 ", INT_MAX},
               {"1.5", INT_MAX},
               {"2097151k", 2097151},
               {"2048m", 2097152},
               {"2048G", INT_MAX}};
  for (const auto &t : cases) {
    SCOPED_TRACE(t.text);
    std::string text = t.text;
    EXPECT_EQ(my_atoi(text.data(), INT_MAX, INT_MIN), t.want);
    EXPECT_EQ(text, t.text);
  }
}

// The size letter is found as the C library's tolower and strchr find it: every last byte
// after numbers of each form reads as that way gives.
TEST(MyAtoi, SizeLettersOfEveryLastByteReadAsTheLibraryFindsThem) {
  // A plain model of the parser built on library calls, used as the expected answer. It takes its
  // own copy of the text and needs at least one character, because back() on an empty string is
  // undefined.
  auto library = [](std::string t, int up, int bot) {
    long long scale = 1;
    // The cast is needed where char is signed: tolower given a negative value other than EOF is
    // undefined.
    const char last = char(tolower(static_cast<unsigned char>(t.back())));
    static constexpr char letters[] = "kmgt";
    static constexpr long long scales[] = {1, 1024, 1048576, 1073741824};
    // strchr also finds the terminating null, which would give index 4, past the end of scales;
    // testing last rules that out.
    if (const char *at = strchr(letters, last); at && last) {
      scale = scales[at - letters];
      t.pop_back();
    }
    if (!isint_(t.c_str())) return INT_MAX;
    // Multiplied as long long so that an oversized result can be compared with the bounds rather
    // than overflow; 2147483647 * 1073741824 is about 2.3e18 and still fits.
    const long long v = strtoll(t.c_str(), nullptr, 10) * scale;
    return v > bot && v < up ? int(v) : INT_MAX;
  };
  // 2097151 and 2097152 lie on either side of the limit for m: times 1024 they give 2147482624,
  // which fits, and 2147483648, which doesn't.
  const char *numbers[] = {"", "0", "12", "-7", " 3", "2097151", "2097152", "2147483647", "+5"};
  int sized = 0;
  for (const char *n : numbers)
    for (int b = 1; b < 256; b++) {
      const std::string t = std::string(n) + char(b);
      SCOPED_TRACE(::testing::PrintToString(t));
      std::string text = t;
      const int want = library(t, INT_MAX, INT_MIN);
      EXPECT_EQ(my_atoi(text.data(), INT_MAX, INT_MIN), want);
      // Narrow bounds show that the limits apply after scaling: 12m becomes 12288 and passes,
      // while -7m becomes -7168 and falls below -10.
      EXPECT_EQ(my_atoi(text.data(), 100000, -10), library(t, 100000, -10));
      EXPECT_EQ(text, t);
      sized += *n && strchr("kmgtKMGT", b) && want != INT_MAX;
    }
  // Guards against a test that passes because both sides refuse everything. By the model, 38 of
  // the number and letter pairs give a value, so changing the list of numbers may mean changing
  // this limit.
  EXPECT_GT(sized, 30); // the letters were read as sizes, not only refused
}

TEST(CheckSpoolDir, AcceptsUnixAndWindowsFormsAndRefusesTheRest) {
  // At most one bar is allowed, and a failing half fails the whole text. The last column is the
  // buffer after the call: leading blanks are removed in place, and the other rows stay as they
  // were.
  const struct {
    const char *text;
    int want;
    const char *after;
  } cases[] = {
      {"/spool", 0, "/spool"},
      {"   /spool", 0, "/spool"},
      {"\\\\srv\\spool", 0, "\\\\srv\\spool"},
      {"c:\\spool", 0, "c:\\spool"},
      {"relative/dir", -1, "relative/dir"},
      {"", 0, ""},
      {"/a|/b|/c", -1, "/a|/b|/c"},
      {"/spool | \\\\srv\\spool", 0, "/spool | \\\\srv\\spool"},
      {"/spool|d:\\x", 0, "/spool|d:\\x"},
      {"/spool|x", 0, "/spool|x"},
      {"/spool|relative", -1, "/spool|relative"},
      {"rel|\\\\srv", -1, "rel|\\\\srv"},
      {"r|\\\\srv", 0, "r|\\\\srv"},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.text);
    std::string text = t.text;
    EXPECT_EQ(checkSpoolDir(text.data()), t.want);
    // Compared as a C string because the function may shorten the buffer in place, which doesn't
    // change the size kept by std::string.
    EXPECT_STREQ(text.c_str(), t.after);
  }
  // 4096 characters are refused and 4095 accepted, so the longest path fills 4096 bytes together
  // with its terminating null.
  std::string tooLong(4096, 'a');
  tooLong[0] = '/';
  EXPECT_EQ(checkSpoolDir(tooLong.data()), -1);
  tooLong.pop_back();
  EXPECT_EQ(checkSpoolDir(tooLong.data()), 0);
}

} // namespace
