// Tests of the service's settings: defaults, bounds with their warnings, switches, and
// what a failed read leaves in force.
#include "jobwatchd.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using vorntest::CaptureFd;
using vorntest::ScopedEnv;
using vorntest::TempDir;

// Writes small settings files into a temporary directory, reads them through jobwatchd_readconf
// and checks both the resulting record and the captured log. Each read forces a fresh load, which
// frees the previous record when it succeeds, so a test may use a returned pointer only until the
// next successful read. The settings, the timing level and the job table belong to the whole
// process and outlast a single test, so tests set or clear what they depend on.
class SettingsTest : public ::testing::Test {
protected:
  // Must stay ahead of env: members are initialised in the order they are declared, and env takes
  // its value from tmp.path().
  TempDir tmp;
  ScopedEnv env{"VN_ENVDIR", tmp.path()};
  std::string log;

  // Opens the log at debug level, so that the summary line, written at LOG_INFO, can be checked as
  // well as the warnings.
  void SetUp() override { vnOpenLog("jobwatchd", nullptr, 1, "LOG_DEBUG"); }
  // Reads the settings from a file of this text (none when text is null).
  jobwatchdConf *read(const char *text) {
    // Null removes a file left by an earlier read in the same test. An empty text is a different
    // case: the file exists but holds no document.
    if (text)
      tmp.write("jobwatchd.yaml", text);
    else
      unlink((tmp.path() + "/jobwatchd.yaml").c_str());
    CaptureFd err;
    // Passing 0 is essential, because with reuse set the record from the last read would come back
    // and the new text would be ignored.
    jobwatchdConf *c = jobwatchd_readconf(0);
    log = err.take();
    return c;
  }
  bool logged(const std::string &what) const { return log.find(what) != std::string::npos; }
};

TEST_F(SettingsTest, EmptyAndMissingFilesGiveTheDefaults) {
  // Three ways to give no settings: no file, an empty one, and one with only a comment. All must
  // give the same record and the same summary line.
  for (const char *text : {static_cast<const char *>(nullptr), "", "# only a comment\n"}) {
    const jobwatchdConf *c = read(text);
    ASSERT_NE(c, nullptr) << (text ? text : "missing");
    EXPECT_EQ(c->jobinfo_interval, 30);
    EXPECT_EQ(c->jobclean_interval, 600);
    EXPECT_EQ(c->keep_finishjob_period, 14400);
    EXPECT_EQ(c->max_requests_on_fork, 10);
    EXPECT_EQ(c->timinglevel, 0);
    EXPECT_EQ(c->use_estream, nullptr);
    EXPECT_EQ(c->miss_vnstream_threshold, 2);
    EXPECT_EQ(c->jobwatchd_enabled, nullptr) << "the service is disabled";
    EXPECT_TRUE(logged("jobwatchd_readconf jobinfo_interval=30, jobclean_interval=600, "
                       "keep_finishjob_period=14400, use_estream=no, max_requests_on_fork=10, "
                       "timinglevel=0, miss_vnstream_threshold=2"))
        << log;
  }
}

TEST_F(SettingsTest, BoundsReplaceValuesOutOfRangeWithAWarning) {
  struct Case {
    const char *text;
    // A pointer to member lets one loop check a different field for each case.
    int jobwatchdConf::*field;
    int value;
    const char *warning; // null: none
  } cases[] = {
      {"jobinfo_interval: 5\n", &jobwatchdConf::jobinfo_interval, 30,
       "jobwatchd_readconf: jobInfo_interval must be 10 sec. or bigger"},
      {"jobinfo_interval: -1\n", &jobwatchdConf::jobinfo_interval, 30,
       "jobwatchd_readconf: jobInfo_interval must be 10 sec. or bigger"},
      {"jobinfo_interval: 10\n", &jobwatchdConf::jobinfo_interval, 10, nullptr},
      {"max_requests_on_fork: 300\n", &jobwatchdConf::max_requests_on_fork, 256,
       "jobwatchd_readconf max_requests_on_fork exceeds maximum of 256, set to the maximum 256"},
      {"max_requests_on_fork: 256\n", &jobwatchdConf::max_requests_on_fork, 256, nullptr},
      {"miss_vnstream_threshold: 1\n", &jobwatchdConf::miss_vnstream_threshold, 2,
       "jobwatchd_readconf: the minimum value of miss_vnstream_threshold should be 2, ignored"},
      {"miss_vnstream_threshold: 5\n", &jobwatchdConf::miss_vnstream_threshold, 5, nullptr},
      {"miss_vnstream_threshold: -1\n", &jobwatchdConf::miss_vnstream_threshold, INT_MAX, nullptr},
      {"jobclean_interval: 60\nkeep_finishjob_period: 100\n", &jobwatchdConf::keep_finishjob_period,
       100, nullptr},
      {"timing_level: 2\n", &jobwatchdConf::timinglevel, 2, nullptr},
  };
  for (const Case &c : cases) {
    const jobwatchdConf *conf = read(c.text);
    ASSERT_NE(conf, nullptr) << c.text;
    EXPECT_EQ(conf->*c.field, c.value) << c.text;
    if (c.warning) {
      EXPECT_TRUE(logged(c.warning)) << c.text << log;
    } else {
      // Values in range must set off none of the three warnings, so a fragment of each is looked
      // for.
      for (const char *w : {"must be 10 sec", "exceeds maximum", "minimum value"})
        EXPECT_FALSE(logged(w)) << c.text << log;
    }
  }
  // Relies on the timing_level case being the last in the table, since every successful read
  // overwrites the global.
  EXPECT_EQ(timinglevel, 2) << "the last read set the process-wide timing level";
  read("miss_vnstream_threshold: -1\n");
  EXPECT_TRUE(logged("miss_vnstream_threshold=0")) << "never is shown as 0: " << log;
  // An empty file has to bring the global back to 0, not leave the 2 from an earlier read.
  read("");
  EXPECT_EQ(timinglevel, 0);
}

// Only a first letter n or N turns the switch off, so nope counts as no.
TEST_F(SettingsTest, SwitchesThatSayNoAreOff) {
  struct Case {
    const char *value;
    bool on;
  } cases[] = {{"no", false}, {"N", false}, {"nope", false}, {"yes", true}, {"true", true}};
  for (const Case &c : cases) {
    const jobwatchdConf *conf = read(("use_estream: " + std::string(c.value) + "\n").c_str());
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->use_estream != nullptr, c.on) << c.value;
    EXPECT_TRUE(logged(c.on ? "use_estream=yes" : "use_estream=no")) << log;
  }
  // Unlike use_estream, the other switches are not turned into null by a no; their text reaches
  // the caller unchanged.
  const jobwatchdConf *conf = read("jobwatchd_enabled: No\nzelrestd_enabled: y\n");
  ASSERT_NE(conf, nullptr);
  ASSERT_NE(conf->jobwatchd_enabled, nullptr);
  EXPECT_STREQ(conf->jobwatchd_enabled, "No") << "kept as written; start-up judges it";
  EXPECT_STREQ(conf->zelrestd_enabled, "y");
}

TEST_F(SettingsTest, UnknownKeysAreSkippedQuietly) {
  // The unknown key comes first, so the test also shows that the known key after it is still read.
  const jobwatchdConf *c = read("some_future_key: 12\njobinfo_interval: 40\n");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->jobinfo_interval, 40);
  EXPECT_FALSE(logged("some_future_key")) << log;
}

TEST_F(SettingsTest, AFailedReadKeepsTheLastGoodSettings) {
  jobwatchdConf *good = read("jobinfo_interval: 45\n");
  ASSERT_NE(good, nullptr);
  // Three kinds of failure: text where a number is wanted, broken YAML, and a text of 1100
  // characters against the limit of 1024. The third entry only marks the place for the long text
  // built in the loop.
  for (const char *bad : {"jobinfo_interval: soon\n", "jobinfo_interval: [1\n",
                          "use_estream: \"a\"\n" /* replaced below by an overlong text */}) {
    std::string text = bad;
    if (text.rfind("use_estream", 0) == 0) text = "use_estream: " + std::string(1100, 'y') + "\n";
    EXPECT_EQ(read(text.c_str()), nullptr) << text.substr(0, 40);
    EXPECT_TRUE(logged("jobwatchd_readconf: ")) << log;
    // Comparing pointers shows that the old record itself is still in force, not a copy or a fresh
    // one with equal values.
    ASSERT_EQ(jobwatchdSettings_(), good);
    EXPECT_EQ(jobwatchdSettings_()->jobinfo_interval, 45);
  }
  // With the variable unset a forced read must fail. The call with reuse still succeeds, because
  // it returns before the variable is looked up.
  ScopedEnv unset("VN_ENVDIR", std::nullopt);
  CaptureFd err;
  EXPECT_EQ(jobwatchd_readconf(0), nullptr);
  EXPECT_NE(err.take().find("jobwatchd_readconf: Not an ZEL environment"), std::string::npos);
  EXPECT_EQ(jobwatchd_readconf(1), good) << "reuse gives the record in force";
}

TEST_F(SettingsTest, CleanUpUsesTheRetentionPeriodOfTheSettings) {
  ASSERT_NE(read("keep_finishjob_period: 100\n"), nullptr);
  // The job table is shared by the whole process, so it is emptied before the test and again at
  // the end; otherwise the counts could include jobs from elsewhere.
  destroyJobTable_();
  jobInfoEnt j{};
  j.jobId = 5;
  j.status = JOB_STAT_DONE;
  j.submitTime = 1000;
  // With a period of 100 the job is due at 1000 + 100 = 1100. It must survive a clean-up at 1099
  // and be gone at exactly 1100.
  j.endTime = 1000;
  addUpdateNewJob(&j);
  cleanFinishedJobs(1099);
  EXPECT_EQ(total_jobs(), 1);
  cleanFinishedJobs(1100);
  EXPECT_EQ(total_jobs(), 0);
  destroyJobTable_();
}

} // namespace
