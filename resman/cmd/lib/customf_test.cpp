// The custom format engine: field choice, delimiter, header, rows and the field list.
#include "customf.h"

#include "testenv.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

using vorntest::runInChild;

// Runs the row printer in a child process for each case, since the engine keeps its first format
// and the outcome in static storage and would reuse them for later tests. listGroups stands in for
// a command: it builds a field table, prints one row per group and turns a failure into status
// 255. The tests then compare the child's output exactly, so blanks and newlines count.
struct Group {
  const char *name;
  const char *members;
  int slots;
  float ut;
};

// Prints one row per group with the given format, as a command would, in a child.
vorntest::ChildRun listGroups(const std::string &format, const std::vector<Group> &groups,
                              int noHeader = 0) {
  return runInChild([&] {
    Group g{};
    // The numeric entries point into g, so assigning the next group changes their values. A text
    // entry holds the text pointer itself and must be set again for each row.
    const customF fields[] = {{"group_name:name:hgroup", "%s", nullptr},
                              {"members", "%s", nullptr},
                              {"slots", "%d", &g.slots},
                              {"ut", "%.2f", &g.ut},
                              {"odd", "%x", &g.slots},
                              {nullptr, nullptr, nullptr}};
    customF table[6];
    std::copy(std::begin(fields), std::end(fields), table);
    // The engine splits the format in place, so it gets a writable copy that outlives all the
    // rows.
    std::string text = format;
    for (const Group &each : groups) {
      g = each;
      table[0].value = g.name;
      table[1].value = g.members;
      if (printCustomFormat(table, text.data(), noHeader) != 0) return 255;
    }
    return 0;
  });
}

// The running width ends at 24 + 9 + 7 + 4 + 5 = 49, below the wrap limit, so the names stay on
// one line.
const char *const fieldList =
    "\nValid fields are:\ngroup_name|name|hgroup, members, slots, ut, odd\n";

// The format is cut at the blank before the delimiter specification, so "slots" behind it is lost
// and two columns remain.
TEST(CustomFormat, DelimiterSpecificationSeparatesTitlesAndValuesAndEndsTheFields) {
  auto run =
      listGroups("name members delimiter=',' slots", {{"g1", "a b", 4, 0}, {"g2", "c", 1, 0}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "GROUP_NAME,MEMBERS\ng1,a b\ng2,c\n");
}

// HGroup matches the third alias, yet the title is the field's first name.
TEST(CustomFormat, DoubleQuotedDelimiterAndAliasesIgnoringCase) {
  auto run = listGroups("HGroup SLOTS delimiter=\"|\"", {{"g1", "", 4, 0}});
  EXPECT_EQ(run.out, "GROUP_NAME|SLOTS\ng1|4\n");
}

TEST(CustomFormat, WidthSuffixAfterAColonIsIgnored) {
  auto run = listGroups("NAME:20 ut:5", {{"g1", "", 0, 0.5f}});
  EXPECT_EQ(run.out, "GROUP_NAME UT\ng1 0.50\n");
}

// The engine has no case for a format ending in 'x': the column stays empty between its two
// delimiters, hence the double blank.
TEST(CustomFormat, EmptyOrMissingTextPrintsADashAndUnknownConversionPrintsNothing) {
  auto run = listGroups("name members odd slots", {{"g1", "", 7, 0}, {"g2", nullptr, 8, 0}});
  EXPECT_EQ(run.out, "GROUP_NAME MEMBERS ODD SLOTS\ng1 -  7\ng2 -  8\n");
}

TEST(CustomFormat, NoHeaderFlagSuppressesOnlyTheTitles) {
  auto run = listGroups("name slots", {{"g1", "", 3, 0}}, 1);
  EXPECT_EQ(run.out, "g1 3\n");
}

// A specification at the very start empties the whole format, so no word is left to choose a
// field.
TEST(CustomFormat, FormatOfOnlyADelimiterAsksForFields) {
  auto run = listGroups("delimiter=','", {{"g1", "", 0, 0}});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, std::string("Please specify fields\n") + fieldList);
}

// The whole format is read before the header is printed, so the valid "name" leaves no output.
TEST(CustomFormat, UnknownFieldIsNamedAndNothingElseIsPrinted) {
  auto run = listGroups("name colour slots", {{"g1", "", 0, 0}, {"g2", "", 0, 0}});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, std::string("Invalid field specs \"colour\"\n") + fieldList);
}

TEST(CustomFormat, EveryCallAfterAFailedReadFails) {
  auto run = runInChild([] {
    const customF table[] = {{"name", "%s", "x"}, {nullptr, nullptr, nullptr}};
    char format[] = "bogus";
    const int first = printCustomFormat(table, format, 0);
    const int second = printCustomFormat(table, format, 0);
    return first == -1 && second == -1 ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
}

// 105 words are given and 100 columns are expected, in the header and the row alike.
TEST(CustomFormat, FieldsPastTheLimitAreIgnored) {
  std::string format;
  for (int i = 0; i < CUSTOMF_MAX_FIELDS + 5; i++) format += "slots ";
  auto run = listGroups(format, {{"g1", "", 2, 0}});
  std::string expectHeader, expectRow;
  for (int i = 0; i < CUSTOMF_MAX_FIELDS; i++) {
    expectHeader += i ? " SLOTS" : "SLOTS";
    expectRow += i ? " 2" : "2";
  }
  EXPECT_EQ(run.out, expectHeader + "\n" + expectRow + "\n");
}

// The separator is written before a name, so the line after a wrap begins with a comma.
TEST(FieldList, WrapsAfterTheRunningWidthPasses70) {
  auto run = runInChild([] {
    const customF table[] = {{"host_name", "%s", nullptr},
                             {"status", "%s", nullptr},
                             {"a_rather_long_field_name", "%s", nullptr},
                             {"another_long_field_name_here", "%s", nullptr},
                             {"attr:server", "%s", nullptr},
                             {nullptr, nullptr, nullptr}};
    printallfields(table);
    return 0;
  });
  // Widths: 11, 19, 45, 75 (passes 70: newline), then 13.
  EXPECT_EQ(run.out, "\nValid fields are:\nhost_name, status, a_rather_long_field_name, "
                     "another_long_field_name_here\n, attr|server\n");
}

TEST(Strupr, UpperCasesIntoItsBufferAndCutsAt255) {
  EXPECT_STREQ(strupr("group_name"), "GROUP_NAME");
  // The 256-byte buffer keeps its last byte for the terminator, so 255 of the 300 letters remain.
  const std::string longText(300, 'a');
  EXPECT_EQ(std::string(strupr(longText.c_str())), std::string(255, 'A'));
}

} // namespace
