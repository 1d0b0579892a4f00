// The reader of statwatch.conf: value cleaning, keys found anywhere in a line in any case,
// the order of keys within a line and the lines that stop, and the settings they give.
#include "monitor.h"
#include "monitor.program.h"
#include "testenv.h"
#include "vorn.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

// Checks the reader at two levels. The ConfValue tests call the two text helpers directly, while
// the ConfReader tests write a configuration to a temporary file, run the whole reader on it and
// look at the global settings and the captured log. Those globals carry over from one read to the
// next within a test, which several tests rely on; the fixture resets them and puts the numeric
// parameters back between tests.
class ConfReader : public ::testing::Test {
protected:
  void SetUp() override {
    monReset_();
    esurl = static_cast<esURL *>(calloc(1, sizeof(esURL)));
    for (monParam *p = parameter; p->name; p++) saved_.push_back(p->value);
    vnOpenLog("statwatch", nullptr, 1, "LOG_INFO");
  }
  void TearDown() override {
    monReset_();
    for (size_t i = 0; i < saved_.size(); i++) parameter[i].value = saved_[i];
  }
  // Reads text as statwatch.conf and returns what was logged.
  std::string read(const std::string &text) {
    std::string path = dir_.write("statwatch.conf", text);
    FILE *fp = fopen(path.c_str(), "r");
    CaptureFd err;
    readStatwatchConf_(fp);
    fclose(fp);
    return err.take();
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (int i = 0; i < esurl->num; i++) out.push_back(esurl->url[i]);
    return out;
  }

  TempDir dir_;
  std::vector<int> saved_;
};

// Blanks and quotes are stripped in any mix at both ends, but the quote inside x"y stays. The
// inputs made only of blanks or quotes, and the empty one, leave a length of zero, where the
// trimming from the end must stop.
TEST(ConfValue, CleaningSkipsQuotesAndBlanksCutsCommentsAndNeverRunsBeforeTheStart) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"  \"es1:9200\" \n", "es1:9200"},
      {"'a b'\r\n", "a b"},
      {"3 # three", "3"},
      {"   ", ""},
      {"\"'\"", ""},
      {"#all comment", ""},
      {"x\"y", "x\"y"},
      {"\t v\t", "v"},
      {"", ""},
  };
  for (const auto &c : cases) {
    // A writable copy, since the cleaning puts zeros into the text.
    std::string text = c.in;
    char *start = text.data();
    char *got = rmspacecomments(start);
    EXPECT_STREQ(got, c.out) << '"' << c.in << '"';
    EXPECT_GE(got, start);
  }
}

TEST(ConfValue, KeyMatchesAnywhereInAnyCaseAndNeedsAnEqualsSign) {
  struct Case {
    const char *line;
    const char *key;
    const char *value; // null: no value
  } cases[] = {
      {"hostmetricss = es1\n", "HOSTMETRICSS", "es1"},
      {"  my_HostMetricsS_x=es2", "HOSTMETRICSS", "es2"},
      {"HOSTMETRICSS es1\n", "HOSTMETRICSS", nullptr},
      {"LOGFILES=all\n", "HOSTMETRICSS", nullptr},
      // The value follows the line's first "=", even when it stands before the key.
      {"a=b HOSTMETRICSS=c", "HOSTMETRICSS", "b HOSTMETRICSS=c"},
  };
  for (const auto &c : cases) {
    std::string line = c.line;
    char *v = namevaluepair(line.data(), c.key);
    if (c.value)
      EXPECT_STREQ(v, c.value) << c.line;
    else
      EXPECT_EQ(v, nullptr) << c.line;
  }
}

// Items are split at commas only, so " es2:9201" keeps its leading blank. Its colon means no port
// is added. In the second read the fourth item, d, finds the list full and is dropped.
TEST_F(ConfReader, ServerItemsKeepTheirBlanksGetThePortWhenTheyHaveNoneAndStopAtThree) {
  read("hostmetricss = es1, es2:9201\n");
  EXPECT_EQ(urls(), (std::vector<std::string>{"http://es1:9200", "http:// es2:9201"}));
  read("HOSTMETRICSS=a,b:1,c,d\n");
  EXPECT_EQ(urls(), (std::vector<std::string>{"http://a:9200", "http://b:1", "http://c:9200"}));
  // A second line starts the list again; an empty one leaves it empty.
  read("HOSTMETRICSS=a\nHOSTMETRICSS=z:5\n");
  EXPECT_EQ(urls(), (std::vector<std::string>{"http://z:5"}));
  // The value is empty but not null, so the old list is freed and nothing is added.
  read("HOSTMETRICSS=\n");
  EXPECT_TRUE(urls().empty());
}

// "lots" goes through atoi and gives 0, "3 # days" is cut at the "#", and the quotes around Y and
// 45 are stripped before the conversion. The expected 6 and 30 are the values the table held
// before the read.
TEST_F(ConfReader, NumericSettingsTakeNumbersYesAndZeroForWords) {
  read("job_index=yes\n"
       "JOB_MAXQUERY=lots\n"
       "purge_interval=3 # days\n"
       "host_update_interval='Y'\n"
       "log_duration=\"45\"\n"
       "# user_data_interval=99\n");
  EXPECT_EQ(parameter[JOB_INDEX].value, 1);
  EXPECT_EQ(parameter[JOB_MAXQUERY].value, 0);
  EXPECT_EQ(parameter[PURGE_INTERVAL].value, 3);
  EXPECT_EQ(parameter[HOST_UPDATE_INTERVAL].value, 1);
  EXPECT_EQ(parameter[LOG_DURATION].value, 45);
  EXPECT_EQ(parameter[USER_DATA_INTERVAL].value, 6) << "a comment line changes nothing";
  EXPECT_EQ(parameter[QUEUE_UPDATE_INTERVAL].value, 30);
}

// All three keys share the text after the only "=". atoi takes the 7 from it and the parameter
// loop stops there, so the queue interval keeps 30. USER_DATA_CMD is looked up after the loop and
// takes the whole text.
TEST_F(ConfReader, OnlyTheFirstNumericKeyOfALineTakesTheValueButLaterKeysStillCount) {
  read("job_update_interval=7 queue_update_interval USER_DATA_CMD\n");
  EXPECT_EQ(parameter[JOB_UPDATE_INTERVAL].value, 7);
  EXPECT_EQ(parameter[QUEUE_UPDATE_INTERVAL].value, 30);
  EXPECT_STREQ(ecol, "7 queue_update_interval USER_DATA_CMD");
}

// HOSTMETRICSS returns before the parameter loop, so log_duration keeps 90. LICENSE_SERVERS
// returns before ESACCESS is tried; otherwise the colon in "l1:x ESACCESS" would have set a
// password.
TEST_F(ConfReader, ServerLineStopsTheLineAndLicenceLinesStopTheRest) {
  read("HOSTMETRICSS=es1 log_duration USER_DATA_CMD\n");
  EXPECT_EQ(parameter[LOG_DURATION].value, 90);
  EXPECT_EQ(ecol, nullptr);
  read("LICENSE_SERVERS=l1:x ESACCESS\n");
  EXPECT_EQ(es_password, nullptr);
}

TEST_F(ConfReader, LicenceServersAreListedLoggedAndEmptiedByABadStatusProgram) {
  TempDir bin;
  std::string lmstat = bin.write("lmstat", "#!/bin/sh\n");
  chmod(lmstat.c_str(), 0755);
  std::string logged = read("LICENSE_SERVERS=27000@lic1,27001@lic2\nLMSTAT_PATH=" + lmstat + "\n");
  ASSERT_NE(licservers, nullptr);
  ASSERT_EQ(licservers->num, 2);
  EXPECT_STREQ(licservers->lic[1], "27001@lic2");
  EXPECT_STREQ(licservers->lmstat, lmstat.c_str());
  EXPECT_NE(logged.find("initialization: configured to monitor license from 27000@lic1"),
            std::string::npos)
      << logged;
  // The same path without the owner's execute bit is now refused, which also empties the licence
  // list from the previous read.
  chmod(lmstat.c_str(), 0644);
  logged = read("LMSTAT_PATH=" + lmstat + "\n");
  EXPECT_NE(logged.find("initialization: configured lmstat path " + lmstat + " is invalid"),
            std::string::npos);
  EXPECT_EQ(licservers->num, 0);
  // A lone comma holds no items, so the count is 0 and the spec is logged as invalid.
  logged = read("LICENSE_SERVERS=,\n");
  EXPECT_NE(logged.find("initialization: invalid license monitoring spec ,"), std::string::npos)
      << logged;
}

// ":pa:ss" has nothing before its first colon, so the user becomes elastic, and the second colon
// belongs to the password.
TEST_F(ConfReader, AccessSplitsAtTheFirstColonDefaultsTheUserAndNeverLogsThePassword) {
  read("ESACCESS=:pa:ss\n");
  EXPECT_STREQ(es_username, "elastic");
  EXPECT_STREQ(es_password, "pa:ss");
  read("esaccess=kib:pw\n");
  EXPECT_STREQ(es_username, "kib");
  EXPECT_STREQ(es_password, "pw");
  // Drops the credentials set above, so that a null es_password shows the line without a colon set
  // nothing. esurl is then allocated again as in SetUp.
  monReset_();
  esurl = static_cast<esURL *>(calloc(1, sizeof(esURL)));
  std::string logged = read("ESACCESS=topsecretword\n");
  EXPECT_EQ(es_password, nullptr);
  EXPECT_NE(logged.find("ESACCESS"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("topsecretword"), std::string::npos) << logged;
}

// Only the first letter counts, so "Yes" switches it on. "no" writes nothing, and the 0 is the
// value left by the reset.
TEST_F(ConfReader, UserDataCommandAndEventStreamSwitch) {
  read("USER_DATA_CMD=/site/bin/userdata -a\nUSE_ESTREAM=no\n");
  EXPECT_STREQ(ecol, "/site/bin/userdata -a");
  EXPECT_EQ(use_estream, 0);
  read("USE_ESTREAM=Yes\n");
  EXPECT_EQ(use_estream, 1);
}

// scan_logdir is set before the server check. The file list is also created before it, so its
// count can be read here and is 0.
TEST_F(ConfReader, LogFilesBeforeAnyServerSendNothing) {
  std::string logged = read("LOGFILES=all\n");
  EXPECT_EQ(scan_logdir, 1);
  EXPECT_NE(logged.find("LOGFILES comes before HOSTMETRICSS"), std::string::npos) << logged;
  EXPECT_EQ(logfile_list->num, 0);
}

TEST_F(ConfReader, LongLinesAreReadInPiecesOf4094Characters) {
  // The key sits in the second piece of a long line, which is taken as a line of its own.
  std::string line = "x" + std::string(4093, 'a') + "job_index=5\n";
  // The x and the 4093 letters fill the first piece exactly, so "job_index=5" starts the second.
  read(line);
  EXPECT_EQ(parameter[JOB_INDEX].value, 5);
  // Only the first piece begins with "#" and is skipped; the second is applied like any other
  // line.
  read("#" + std::string(4093, 'a') + "log_duration=9\n");
  EXPECT_EQ(parameter[LOG_DURATION].value, 9) << "the second piece does not start with #";
}

} // namespace
