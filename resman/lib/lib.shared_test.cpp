// The shared definition file: the built-in resource table, defaults for a missing file,
// every section with the rows it refuses, and rereads.
#include "lib.conf.h"
#include "testenv.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

// Runs the reader on prepared files and on text written to a temporary directory, then compares
// both the filled tables and the logged messages. readShared pairs the record with the text
// captured during that one read, and row looks a resource up by name. The record and the tables
// behind resNameDefined are process-wide, so a second read changes what an earlier Shared points
// to, and each test starts with a read of its own. The testdata paths are relative, so the working
// directory matters.
struct Shared {
  sharedConf *conf;
  std::string log;
};

// The capture begins after the log is opened and is taken right after the read, so log holds the
// messages of this read alone.
Shared readShared(const std::string &path) {
  vnOpenLog("sharedtest", nullptr, 1, "LOG_DEBUG");
  CaptureFd err;
  sharedConf *conf = vnReadShared(path.c_str());
  return {conf, err.take()};
}

// The index comes from the process-wide table and is applied to info, so info must belong to the
// latest read. Null means the name is absent.
const resItem *row(const vnInfo *info, const char *name) {
  int at = resNameDefined(name);
  return at < 0 ? nullptr : &info->resTable[at];
}

TEST(SharedFile, MissingFileGivesTheBuiltInRowsAndTheDefaults) {
  TempDir dir;
  Shared s = readShared(dir.path() + "/absent.shared");
  ASSERT_NE(s.conf, nullptr);
  const vnInfo *info = s.conf->vnInfo;
  // No file means no additions: 26 rows from the built-in table, 11 of them with the dynamic bit,
  // and none counted as user-defined.
  EXPECT_EQ(info->nRes, 26);
  EXPECT_EQ(info->numIndx, 11);
  EXPECT_EQ(info->numUsrIndx, 0);
  const char *order[] = {"r15s", "r1m", "r15m", "ut", "pg", "io", "up", "it", "tmp", "swp", "mem"};
  // Positions are checked as well as names, since the dynamic rows come first and an override
  // keeps its place.
  for (int i = 0; i < 11; i++) EXPECT_STREQ(info->resTable[i].name, order[i]);
  EXPECT_STREQ(info->resTable[25].name, "maxslots");
  // Row 11, ncpus, is the first one without the dynamic bit.
  EXPECT_EQ(info->resTable[11].flags, 0x20005);
  EXPECT_EQ(info->resTable[21].valueType, LS_BOOLEAN);
  EXPECT_STREQ(info->resTable[1].des, "1-minute CPU run queue length (alias: cpu)");
  ASSERT_EQ(info->nModels, 1);
  EXPECT_STREQ(info->hostModels[0], "xeon");
  EXPECT_STREQ(info->hostArchs[0], "x86_64");
  EXPECT_EQ(info->cpuFactor[0], 100.0f);
  ASSERT_EQ(info->nTypes, 1);
  EXPECT_STREQ(info->hostTypes[0], "LINUX");
  EXPECT_STREQ(s.conf->clusterName, "zel");
  // Null and not empty, because do_Cluster is what sets servers and it did not run.
  EXPECT_EQ(s.conf->servers, nullptr);
}

TEST(SharedFile, NullNameIsRefusedWithVnerrno78) {
  // Opens the log, which the direct call to vnReadShared below relies on for its message.
  Shared s = readShared("");
  CaptureFd err;
  EXPECT_EQ(vnReadShared(nullptr), nullptr);
  EXPECT_EQ(vnerrno, VNE_OPEN);
  EXPECT_NE(err.take().find("vnReadShared: filename is NULL"), std::string::npos);
}

TEST(SharedFile, EverySectionStoresItsGoodRowsAndReportsTheRest) {
  Shared s = readShared("testdata/conf/shared_all.conf");
  ASSERT_NE(s.conf, nullptr);
  const vnInfo *info = s.conf->vnInfo;
  const std::string f = "testdata/conf/shared_all.conf";

  // The name of the first cluster row, since later rows are passed over.
  EXPECT_STREQ(s.conf->clusterName, "first");
  EXPECT_STREQ(s.conf->servers, "hostA hostB");

  ASSERT_EQ(info->nTypes, 2);
  EXPECT_STREQ(info->hostTypes[0], "LINUX64");
  EXPECT_STREQ(info->hostTypes[1], "NTX86");

  // Four slots for two model names: m1 takes one for each of its architectures, and plain is
  // stored twice because a model without an architecture is not checked for duplicates.
  ASSERT_EQ(info->nModels, 4);
  EXPECT_STREQ(info->hostModels[0], "m1");
  EXPECT_STREQ(info->hostArchs[0], "x86_64");
  EXPECT_STREQ(info->hostModels[1], "m1");
  EXPECT_STREQ(info->hostArchs[1], "arm64");
  EXPECT_EQ(info->cpuFactor[1], 2.5f);
  EXPECT_STREQ(info->hostModels[2], "plain");
  EXPECT_STREQ(info->hostArchs[2], "");
  EXPECT_STREQ(info->hostModels[3], "plain");

  // 26 built-in rows, five from Resource (scratch, gpu, os, static, lic) and two from Newindex
  // (netin, netout) make 33. The dynamic ones are 11 + scratch + netin + netout = 14. Overriding
  // r1m adds to neither count.
  EXPECT_EQ(info->nRes, 33);
  EXPECT_EQ(info->numIndx, 14);
  EXPECT_EQ(info->numUsrIndx, 3);
  // The flags show how each row was built: 0x26 for scratch is global, dynamic and released, 0x24
  // for static lacks the interval, and 0x4 for lic has neither. r1m has 0x6 because setIndex
  // replaces the built-in 0x27, and ncpus is unchanged because its override is refused.
  const struct {
    const char *name;
    int valueType, orderType, flags, interval;
    const char *des;
  } rows[] = {
      {"scratch", LS_NUMERIC, INCR, 0x26, 30, "scratch space"},
      {"gpu", LS_BOOLEAN, NA, 0x4, 0, "a boolean with increasing"},
      {"os", LS_STRING, NA, 0x4, 0, "operating system"},
      {"static", LS_NUMERIC, DECR, 0x24, 0, "static numeric"},
      {"lic", LS_NUMERIC, INCR, 0x4, 0, "licences"},
      {"r1m", LS_NUMERIC, DECR, 0x6, 60, "overridden"},
      {"netin", LS_NUMERIC, INCR, 0x6, 20, "network in"},
      {"netout", LS_NUMERIC, DECR, 0x6, 25, "network out"},
      {"ncpus", LS_NUMERIC, DECR, 0x20005, 0, "Number of CPUs"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const resItem *got = row(info, r.name);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->valueType, r.valueType);
    EXPECT_EQ(got->orderType, r.orderType);
    EXPECT_EQ(got->flags, r.flags);
    EXPECT_EQ(got->interval, r.interval);
    EXPECT_STREQ(got->des, r.des);
  }
  // Each name fails a different check: leading digit, illegal character, missing INCREASING,
  // unknown type, zero interval, RELEASE on a non-numeric resource and a RELEASE that is neither Y
  // nor N.
  for (const char *refused : {"3d", "a.b", "nolicence", "badtype", "zero", "flag", "odd"})
    EXPECT_EQ(resNameDefined(refused), -1) << refused;
  // Lookup is case-sensitive; "mem" itself is a built-in row.
  EXPECT_EQ(resNameDefined("MEM"), -1);

  // Must stay equal to ILLEGAL_CHARS, because the messages print that set in full.
  const std::string ill = ".!-=+*/[]@:&|{}'`\"";
  // The numbers in parentheses are lines of shared_all.conf, so inserting or removing a line there
  // shifts the expectations. The search ignores the order in which messages were logged.
  for (const std::string &msg : std::vector<std::string>{
           "addHostType: host type LINUX64 multiply defined",
           "do_HostTypes: " + f + "(12): illegal character (one of " + ill +
               "), ignoring type bad.type",
           "addHostModel: Duplicate host architecture type found in section HostModel. "
           "Architecture type must be unique; host model m2 ignored",
           "do_HostModels: " + f + "(20): Invalid cpuFactor for host model m3, ignoring line",
           "do_HostModels: " + f + "(21): Invalid cpuFactor for host model m4, ignoring line",
           "do_HostModels: " + f + "(22): illegal character (one of " + ill +
               "), ignoring model m:5",
           "do_Resources: " + f +
               "(29): Resource name mem reserved or previously defined. "
               "Ignoring line",
           "do_Resources: " + f + "(30): Resource name <3d> begun with a digit is illegal; ignored",
           "do_Resources: " + f + "(31): illegal character (one of " + ill +
               "): in resource name:a.b, section resource, ignoring line",
           "do_Resources: " + f +
               "(33): No INCREASING specified for a numeric resource "
               "<nolicence>; ignoring resource <nolicence> in section resource",
           "do_Resources: " + f +
               "(34): INCREASING <Y> is not used by the resource <gpu> with "
               "type <BOOLEAN>; ignoring INCREASING",
           "do_Resources: " + f +
               "(36): resource type <Colour> for resource <badtype> is not "
               "valid; ignoring resource <badtype> in section resource",
           "do_Resources: " + f +
               "(37): INTERVAL <0> for resource <zero> should be a integer "
               "greater than 0; ignoring resource <zero> in section resource",
           "doresources:" + f +
               "(44): RELEASE cannot be defined for resource <flag> which isn't "
               "a numeric resource; ignoring resource <flag> in section resource",
           "doresources:" + f +
               "(45): RELEASE defined for resource <odd> should be 'Y', 'y', 'N' "
               "or 'n' not <maybe>; ignoring resource <odd> in section resource",
           "setIndex: " + f +
               "(50): Name r1m reserved or previously defined; overriding "
               "previous index definition",
           "setIndex: " + f + "(51): Name ncpus is not a dynamic resource; ignored",
           "vnReadShared: " + f + "(62): section Host no longer needed in this version, ignored",
           "vnReadShared: " + f + "(66): Invalid section name Elsewhere; ignoring section",
       })
    EXPECT_NE(s.log.find(msg), std::string::npos) << msg << "\n" << s.log;
}

// A section with an accepted keyword line and no rows counts as seen, so no default is added. The
// cluster name stays null because do_Cluster returns true at the End line before storing anything.
TEST(SharedFile, KeywordOnlySectionsSuppressTheDefaults) {
  Shared s = readShared("testdata/conf/shared_keyword_only.conf");
  ASSERT_NE(s.conf, nullptr);
  EXPECT_EQ(s.conf->vnInfo->nModels, 0);
  EXPECT_EQ(s.conf->vnInfo->nTypes, 0);
  EXPECT_EQ(s.conf->clusterName, nullptr);
}

TEST(SharedFile, ARereadRebuildsTheTablesInTheSameRecord) {
  TempDir dir;
  Shared first = readShared("testdata/conf/shared_all.conf");
  ASSERT_NE(first.conf, nullptr);
  EXPECT_GE(resNameDefined("netin"), 0);
  Shared second = readShared(dir.write("s", "Begin Cluster\nCLUSTERNAME\nc2\nEnd Cluster\n"));
  // The record is reused, so both reads give the same address. The strings and rows of the first
  // read have been released by now, which is why the checks go through second.
  ASSERT_EQ(second.conf, first.conf);
  EXPECT_EQ(second.conf->vnInfo->nRes, 26);
  EXPECT_EQ(resNameDefined("netin"), -1);
  EXPECT_STREQ(second.conf->clusterName, "c2");
  // The new Cluster section has no SERVERS column, which yields an empty string in place of the
  // "hostA hostB" from the first read.
  EXPECT_STREQ(second.conf->servers, "");
}

// The row with c1 is stored, but no line follows it, so do_Cluster reports failure and the default
// takes its place.
TEST(SharedFile, ClusterSectionEndingInsideItsRowsGetsTheDefaultName) {
  TempDir dir;
  Shared s = readShared(dir.write("s", "Begin Cluster\nCLUSTERNAME\nc1\n"));
  ASSERT_NE(s.conf, nullptr);
  EXPECT_STREQ(s.conf->clusterName, "zel");
}

TEST(SharedFile, TypeAndModelTablesStopAt128Entries) {
  TempDir dir;
  std::string text = "Begin HostType\nTYPENAME\n";
  // Names run from t0 to t128, one more than fits, so the last one must be the one named in the
  // message.
  for (int i = 0; i < 129; i++) text += "t" + std::to_string(i) + "\n";
  // Without an ARCHITECTURE column the models have no architecture to collide on, and the size
  // limit is what stops m128.
  text += "End HostType\nBegin HostModel\nMODELNAME CPUFACTOR\n";
  for (int i = 0; i < 129; i++) text += "m" + std::to_string(i) + " 1\n";
  text += "End HostModel\n";
  Shared s = readShared(dir.write("s", text));
  ASSERT_NE(s.conf, nullptr);
  EXPECT_EQ(s.conf->vnInfo->nTypes, 128);
  EXPECT_EQ(s.conf->vnInfo->nModels, 128);
  EXPECT_NE(s.log.find("addHostType: Too many host types defined in section HostType. You can "
                       "only define up to 128 host types; host type t128 ignored"),
            std::string::npos);
  EXPECT_NE(s.log.find("addHostModel: Too many host models defined in section HostModel. You can "
                       "only define up to 128 host models; host model m128 ignored"),
            std::string::npos);
}

// One malformed section after another in the same file shows that each is skipped up to its end
// and the next is still read. The numbers expected in the messages count the lines of this text,
// for instance 9 for SERVERS and 16 for the bare Begin.
TEST(SharedFile, BrokenKeywordLinesSkipTheirSections) {
  TempDir dir;
  Shared s = readShared(dir.write("s", "Begin Resource\nRESOURCENAME COLOUR\nx y\nEnd Resource\n"
                                       "Begin HostType\nTYPENAME=x\nEnd HostType\n"
                                       "Begin Cluster\nSERVERS\nEnd Cluster\n"
                                       "Begin Newindex\nNAME INTERVAL\nEnd Newindex\n"
                                       "Begin Newindex\nEnd Newindex\n"
                                       "Begin\nEnd\n"));
  ASSERT_NE(s.conf, nullptr);
  // The row "x y" sits under a rejected keyword line and must not reach the table.
  EXPECT_EQ(s.conf->vnInfo->nRes, 26);
  const std::string f = dir.path() + "/s";
  for (const std::string &msg : std::vector<std::string>{
           "do_Resources: " + f +
               "(2): keyword line format error for section resource, ignoring section",
           "do_Resources: RESOURCENAME COLOUR",
           "do_HostTypes: File " + f +
               " at line 6: Horizontal HostType section not implemented "
               "yet; use vertical format; section ignored",
           "do_Cluster: " + f +
               "(9): keyword line: key CLUSTERNAME is missing in section cluster; "
               "ignoring section",
           "do_Index: " + f +
               "(12): keyword line format error for section newindex; ignoring section",
           "do_Index: " + f + "(15): empty section",
           "vnReadShared: " + f + "(16): Section name expected after Begin; ignoring section",
       })
    EXPECT_NE(s.log.find(msg), std::string::npos) << msg << "\n" << s.log;
}

TEST(SharedFile, TypeWordsAndKeyListRelease) {
  EXPECT_EQ(validType("boolean"), LS_BOOLEAN);
  EXPECT_EQ(validType("STRING"), LS_STRING);
  EXPECT_EQ(validType("Numeric"), LS_NUMERIC);
  EXPECT_EQ(validType("!"), LS_EXTERNAL);
  EXPECT_EQ(validType("text"), -1);
  EXPECT_EQ(validType(nullptr), -1);
  // The value is a strdup copy because freeKeyList frees it. The second entry stands for a column
  // that was not given, and the null key ends the list.
  keymap keys[] = {{"A", strdup("x"), 0}, {"B", nullptr, -1}, {nullptr, nullptr, 0}};
  freeKeyList(keys);
  EXPECT_EQ(keys[0].val, nullptr);
  // A separate vnInfo, so the process-wide table is not involved and the rows allocated here are
  // freed by the test itself.
  vnInfo info{};
  ASSERT_EQ(vnInitResTable(&info), 0);
  EXPECT_EQ(info.nRes, 26);
  EXPECT_EQ(info.numIndx, 11);
  free(info.resTable);
}

} // namespace
