// Host name ranges: single words, list texts, host entries and the copy helpers.
#include "lib.h"
#include "testenv.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>

using vorntest::CaptureFd;

namespace {

// Every row goes through expandHostList, which returns the number of names and leaves them, joined
// by blanks, in out. A word that is no usable range is not an error: it counts as one name and
// comes back unchanged, so node[5-3] gives 1 and "node[5-3]".
TEST(HostRange, WordsExpandOrStandForThemselves) {
  struct Case {
    const char *word;
    int count;
    const char *names;
  };
  const Case cases[] = {
      {"host[0-2]", 3, "host0 host1 host2"},
      {"host[00-02]", 3, "host00 host01 host02"},
      {"node[01-12]", 12,
       "node01 node02 node03 node04 node05 node06 node07 node08 node09 "
       "node10 node11 node12"},
      {"rack1-gpu[7-9].ib", 3, "rack1-gpu7.ib rack1-gpu8.ib rack1-gpu9.ib"},
      {"~node[1-2]", 2, "~node1 ~node2"},
      {"a-b[1-2]", 2, "a-b1 a-b2"},
      {"n[5-5]", 1, "n5"},
      {"n[+1-+3]", 3, "n01 n02 n03"},  // the sign counts toward the width
      {"host[9-10]", 1, "host[9-10]"}, // bounds of different lengths
      {"node[5-3]", 1, "node[5-3]"},
      {"host[1-3", 1, "host[1-3"},
      {"host1-3]", 1, "host1-3]"},
      {"host[a-c]", 1, "host[a-c]"},
      {"host[-3]", 1, "host[-3]"},
      {"a-b[5]", 1, "a-b[5]"},
      {"plain", 1, "plain"},
      {"n[99999999999-99999999999]", 1, "n[99999999999-99999999999]"}, // beyond an int
      {"n[00000000000000000000000000000001-00000000000000000000000000000002]", 2,
       "n00000000000000000000000000000001 n00000000000000000000000000000002"},
  };
  for (const Case &c : cases) {
    // These tests leave out alone after the call, whereas a text returned by expandHostListReplace
    // is freed by its caller.
    char *out = nullptr;
    EXPECT_EQ(expandHostList(c.word, &out), c.count) << c.word;
    EXPECT_STREQ(out, c.names) << c.word;
  }
}

TEST(HostRange, ListTextIsNormalisedToSingleBlanks) {
  struct Case {
    const char *in;
    const char *out; // null: no word
  };
  const Case cases[] = {
      {"  node[1-2]   other  ", "node1 node2 other"},
      {"a\tb[1-2]", "a\tb1 a\tb2"}, // a tab belongs to the word
      {"%s %n[1-2]", "%s %n1 %n2"},
      {"   ", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    // The argument is a heap copy that the call takes over; the test frees only the result.
    char *got = expandHostListReplace(strdup(c.in));
    if (c.out)
      EXPECT_STREQ(got, c.out) << c.in;
    else
      EXPECT_EQ(got, nullptr) << c.in;
    // For the rows without a word got is null, and free accepts that.
    free(got);
  }
  EXPECT_EQ(expandHostListReplace(nullptr), nullptr);
}

// A word that would expand past the bound falls back to the rule for plain words: count 1 and the
// text as written, plus a logged message.
TEST(HostRange, ExpansionBeyondTheBufferBoundKeepsTheWord) {
  // 100000 names of 7 characters and a blank: far beyond 262143 characters.
  CaptureFd capture;
  char *out = nullptr;
  // 100000 names of 8 characters with their blank, less the last blank, make 799999.
  EXPECT_EQ(expandHostList("n[000000-099999]", &out), 1);
  EXPECT_STREQ(out, "n[000000-099999]");
  // 26000 names of 6 characters and a blank still fit.
  EXPECT_EQ(expandHostList("n[10000-35999]", &out), 26000);
  // The last name has no blank after it: 26000 * 7 - 1 = 181999, below the bound.
  EXPECT_EQ(strlen(out), 26000u * 7 - 1);
  EXPECT_NE(capture.take().find("n[000000-099999] expands beyond 262143 characters"),
            std::string::npos);
  // A word longer than 1023 characters is no range.
  std::string longWord(1020, 'x');
  // 1020 letters plus the 5 characters of the range make 1025, two more than a word may have and
  // still be expanded.
  longWord += "[1-2]";
  EXPECT_EQ(expandHostList(longWord.c_str(), &out), 1);
  EXPECT_EQ(out, longWord);
  // The widest range a word can hold: bounds of 510 digits.
  std::string wide = "[" + std::string(509, '0') + "1-" + std::string(509, '0') + "2]";
  // Three punctuation characters and two bounds of 510 digits make exactly 1023, so this word is
  // still read as a range.
  EXPECT_EQ(expandHostList(wide.c_str(), &out), 2);
  EXPECT_EQ(out, std::string(509, '0') + "1 " + std::string(509, '0') + "2");
}

TEST(HostRange, ListBeyondTheBoundStaysAsWritten) {
  // Each word fits on its own; together they do not.
  std::string in;
  // Each word gives 3000 names. The ten with a one-digit number take 24000 characters each and the
  // other two 27000, so the list needs about 294000 against a bound of 262143.
  for (int i = 0; i < 12; i++) in += "r" + std::to_string(i) + "n[1000-3999] ";
  CaptureFd capture;
  char *got = expandHostListReplace(strdup(in.c_str()));
  ASSERT_NE(got, nullptr);
  // The loop leaves a blank at the end of the input, which the returned text does not have.
  in.pop_back();
  EXPECT_EQ(got, in);
  free(got);
  EXPECT_NE(capture.take().find("host list expands beyond"), std::string::npos);
}

TEST(HostRange, ListBeyondTheBoundIsNotExpandedWholeInMemory) {
  // Two thousand words of 36,000 names each: expanded whole, half a gigabyte, for a text
  // of 30 kilobytes that stays as written anyway.
  std::string in;
  // One word alone needs 36001 * 7 - 1 = 252006 characters and fits, so only the running total
  // over the list can stop the expansion.
  for (int i = 0; i < 2000; i++) in += "n[00000-36000] ";
  struct rusage before, after;
  // ru_maxrss is a high-water mark: memory that was taken and released again inside the call still
  // shows in the second reading.
  getrusage(RUSAGE_SELF, &before);
  CaptureFd capture;
  char *got = expandHostListReplace(strdup(in.c_str()));
  getrusage(RUSAGE_SELF, &after);
  ASSERT_NE(got, nullptr);
  in.pop_back();
  EXPECT_EQ(got, in);
  free(got);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024); // kilobytes
}

TEST(HostRange, ExpandingAnExpandedListChangesNothing) {
  char *once = expandHostListReplace(strdup("n[1-3] m[08-10] x"));
  ASSERT_NE(once, nullptr);
  // The second call gets its own copy, because once is still needed for the comparison and is
  // freed separately.
  char *twice = expandHostListReplace(strdup(once));
  EXPECT_STREQ(twice, once);
  free(once);
  free(twice);
}

// Builds the array and its strings on the heap, since the release code frees each string and then
// the array. There is no closing null, so the caller must set the matching count field.
char **texts(std::initializer_list<const char *> items) {
  char **a = static_cast<char **>(calloc(items.size(), sizeof(char *)));
  size_t i = 0;
  for (const char *s : items) a[i++] = strdup(s);
  return a;
}

TEST(HostRange, HostEntryBecomesOneEntryPerNameWithSeparateCopies) {
  cluster c{};
  c.hosts_count = 3;
  c.hosts = static_cast<host *>(calloc(3, sizeof(host)));
  c.hosts[0].name = strdup("first");
  // This reference points into the array that expandHostStruct may replace, so it is used only
  // before that call.
  host &r = c.hosts[1];
  r.name = strdup("node[1-3]");
  r.model = strdup("M1");
  r.tags = texts({"gpu", "fast"});
  r.tags_count = 2;
  r.ts = texts({"r1m 1/2"});
  r.ts_count = 1;
  r.ncpus = 16;
  r.maxmemmb = 4096;
  r.cpubind = strdup("numa");
  c.hosts[2].name = strdup("last");

  expandHostStruct(&c);
  // One plain entry, three names from the range and another plain entry make 5. The check is fatal
  // because the loops below index up to 4.
  ASSERT_EQ(c.hosts_count, 5);
  const char *names[] = {"first", "node1", "node2", "node3", "last"};
  for (int i = 0; i < 5; i++) EXPECT_STREQ(c.hosts[i].name, names[i]);
  for (int i = 1; i <= 3; i++) {
    const host &h = c.hosts[i];
    EXPECT_STREQ(h.model, "M1");
    EXPECT_EQ(h.ncpus, 16);
    EXPECT_EQ(h.maxmemmb, 4096);
    EXPECT_STREQ(h.cpubind, "numa");
    ASSERT_EQ(h.tags_count, 2);
    EXPECT_STREQ(h.tags[1], "fast");
    ASSERT_EQ(h.ts_count, 1);
    EXPECT_STREQ(h.ts[0], "r1m 1/2");
  }
  // Equal contents are not enough: the arrays, the strings in them and the plain text fields must
  // each have their own address in every entry.
  EXPECT_NE(c.hosts[1].tags, c.hosts[2].tags);
  EXPECT_NE(c.hosts[2].tags[0], c.hosts[3].tags[0]);
  EXPECT_NE(c.hosts[1].model, c.hosts[3].model);

  // The cluster is released field by field: a shared pointer would be freed twice.
  vornConf conf{};
  // This copies pointers only, so from here the document owns the hosts and c must not be freed as
  // well.
  conf.cluster = c;
  // The document itself is on the heap because vnYamlFree_ takes it over together with its fields.
  void *doc = malloc(sizeof conf);
  memcpy(doc, &conf, sizeof conf);
  vnYamlFree_(&vornConfSchema_, doc);
}

TEST(HostRange, EntriesWithoutRangesAreLeftAlone) {
  cluster c{};
  c.hosts_count = 1;
  host *array = static_cast<host *>(calloc(1, sizeof(host)));
  array[0].name = strdup("host[9-10]");
  c.hosts = array;
  expandHostStruct(&c);
  // With nothing to expand, the caller's array stays in place and is not rebuilt, so the pointer
  // is compared and not just the contents.
  EXPECT_EQ(c.hosts, array);
  EXPECT_EQ(c.hosts_count, 1);
  free(array[0].name);
  free(array);
}

TEST(HostRange, HostEntryRangeOfOneNameTakesThatName) {
  // Host lists turn n[5-5] into n5; the host entry must carry the same name.
  cluster c{};
  c.hosts_count = 2;
  host *array = static_cast<host *>(calloc(2, sizeof(host)));
  array[0].name = strdup("n[5-5]");
  array[1].name = strdup("m[1-2]");
  c.hosts = array;
  CaptureFd capture;
  expandHostStruct(&c);
  EXPECT_EQ(capture.take().find("expands beyond"), std::string::npos);
  // The range of one name yields one entry and m[1-2] yields two.
  ASSERT_EQ(c.hosts_count, 3);
  EXPECT_STREQ(c.hosts[0].name, "n5");
  EXPECT_STREQ(c.hosts[1].name, "m1");
  for (int i = 0; i < c.hosts_count; i++) free(c.hosts[i].name);
  // Freed through c.hosts, because the expansion may have put a new array in place of the first
  // one.
  free(c.hosts);
}

TEST(HostRange, DupHelpersCopyOrGiveNull) {
  EXPECT_EQ(dup_name(nullptr), nullptr);
  char *n = dup_name("x");
  EXPECT_STREQ(n, "x");
  free(n);
  char *src[] = {const_cast<char *>("a"), const_cast<char *>("b")};
  // A count of zero and a missing list both give null, not an empty array.
  EXPECT_EQ(dup_namelist(src, 0), nullptr);
  EXPECT_EQ(dup_namelist(nullptr, 2), nullptr);
  char **copy = dup_namelist(src, 2);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy[1], "b");
  EXPECT_NE(copy[1], src[1]);
  free(copy[0]);
  free(copy[1]);
  free(copy);
}

} // namespace
