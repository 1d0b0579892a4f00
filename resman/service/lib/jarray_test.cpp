// The service's job array routines: the checks and error numbers of a job name's
// specification, the index test, job id texts expanded into ids, and the name checker.
#include "jarray.h"

#include "vnsched.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Ranges = std::vector<std::tuple<int, int, int>>;

// Runs the job array routines over tables of texts, each row giving the expected error number and
// result. Range lists are copied into plain tuples for comparison and then freed, as the caller
// owns them. Output variables start with values the routines would not produce, so a missing write
// shows up. The cases sit closely around the limits of 65534 elements and index 1073741822.
Ranges rangesOf(const idxList *list) {
  Ranges out;
  for (; list; list = list->next) out.emplace_back(list->start, list->end, list->step);
  return out;
}

VN_LONG_INT id(int number, int index) {
  // The index fills the upper 32 bits: id(8, 3) is 3 * 4294967296 + 8 = 12884901896. The unsigned
  // cast keeps a number's sign from spreading into the index half.
  return (VN_LONG_INT(index) << 32) | uint32_t(number);
}

TEST(ParseJobArrayIndex, ErrorNumbersAndCheckedRanges) {
  // Open ends are worked out before the limit applies. "1-:16385" ends at 1 + 65533 * 16385 =
  // 1073758206, above 1073741822, while step 16384 would still fit. "1073700000-" ends at
  // 1073765533 and is refused as well.
  struct Case {
    const char *name;
    int error;
    Ranges ranges;
  } cases[] = {
      {"job[1-10:2,15]", 0, {{1, 10, 2}, {15, 15, 1}}},
      {"job[5-]", 0, {{5, 65538, 1}}},
      {"job[1-]", 0, {{1, 65534, 1}}},
      {"job[2-]", 0, {{2, 65535, 1}}},
      {"job[1-:3]", 0, {{1, 1 + 65533 * 3, 3}}},
      {"job[1073741822]", 0, {{1073741822, 1073741822, 1}}},
      {"job[1-65534]", 0, {{1, 65534, 1}}},
      {"job[1073741823]", VNSE_BIG_IDX, {}},
      {"job[1-65535]", VNSE_BIG_IDX, {}},
      {"job[1-40000,1-40000]", VNSE_BIG_IDX, {}},
      {"job[1073700000-]", VNSE_BIG_IDX, {}},
      {"job[1-:16385]", VNSE_BIG_IDX, {}},
      {"job[0]", VNSE_BAD_JOB_NAME, {}},
      {"job[3-1]", VNSE_BAD_JOB_NAME, {}},
      {"job[1-5:0]", VNSE_BAD_JOB_NAME, {}},
      {"job[]", VNSE_BAD_JOB_NAME, {}},
      {"job[1-5]x", VNSE_BAD_JOB_NAME, {}},
      {"a[b]c[1-5]", VNSE_BAD_JOB_NAME, {}},
  };
  for (const Case &c : cases) {
    int error = -1, limit = -1;
    idxList *list = parseJobArrayIndex(c.name, &error, &limit);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(list != nullptr, c.error == 0) << c.name;
    // A refused specification gives a null list, which rangesOf turns into an empty vector, so the
    // same comparison serves both outcomes.
    EXPECT_EQ(rangesOf(list), c.ranges) << c.name;
    // The limit is preset before parsing, so it holds this value in the refused cases too.
    EXPECT_EQ(limit, 2147483647) << c.name << ": no limit given";
    freeIdxList(list);
  }
}

TEST(ParseJobArrayIndex, LimitIsSetOnlyForAnArray) {
  int error = -1, limit = -1;
  idxList *list = parseJobArrayIndex("job[1-5]%4", &error, &limit);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(limit, 4);
  freeIdxList(list);
  // Put back to -1 so that the 0 expected below must have been written by the second call.
  error = -1;
  EXPECT_EQ(parseJobArrayIndex("plain", &error, &limit), nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(limit, 4) << "a name without a bracket touches no limit";
}

TEST(InIdxList, NullListHoldsEveryIdAndARangeItsSteps) {
  EXPECT_TRUE(inIdxList(id(5, 7), nullptr));
  int error, limit;
  // The text may begin with the bracket; no job name is needed in front of it.
  idxList *list = parseJobArrayIndex("[3-9:3]", &error, &limit);
  ASSERT_NE(list, nullptr);
  // Indexes 0 and 12 also lie a multiple of 3 away from the start, so they check the two bounds
  // and not just the step.
  for (int idx = 0; idx <= 12; idx++)
    EXPECT_EQ(inIdxList(id(5, idx), list) != 0, idx == 3 || idx == 6 || idx == 9) << idx;
  EXPECT_FALSE(inIdxList(-1, list)) << "the id -1 is index 0";
  freeIdxList(list);
}

TEST(GetJobIdIndexList, NumbersAndBracketsAndTheTextsRefused) {
  struct Case {
    const char *text;
    int rc;
    int number;
    bool list;
  } cases[] = {
      {"0", 0, 0, false},
      {"123", 0, 123, false},
      {"7[2-4]", 0, 7, true},
      {"0[1]", VNSE_BAD_JOBID, 0, false},
      {"12x", VNSE_BAD_JOBID, 0, false},
      {"x[1]", VNSE_BAD_JOBID, 0, false},
      {"-3", VNSE_BAD_JOBID, 0, false},
      {"", VNSE_BAD_JOBID, 0, false},
      {"7[0]", VNSE_BAD_JOB_NAME, 7, false},
      {"7[1-65535]", VNSE_BIG_IDX, 7, false},
  };
  for (const Case &c : cases) {
    std::string text = c.text;
    int number = -1;
    // A non-null start value shows that the list is set to null even when the text is refused. It
    // is replaced before anything reads through it.
    idxList *list = reinterpret_cast<idxList *>(1);
    EXPECT_EQ(getJobIdIndexList(text.c_str(), &number, &list), c.rc) << c.text;
    EXPECT_EQ(text, c.text) << "the caller's text is left as it was";
    EXPECT_EQ(list != nullptr, c.list) << c.text;
    // The number is compared on success only; a refusal gives no promise about it.
    if (c.rc == 0) {
      EXPECT_EQ(number, c.number) << c.text;
    }
    freeIdxList(list);
  }
}

// In "8[3,1-3]" the index 3 keeps its first place and its repetition is dropped, which gives 3, 1,
// 2 rather than sorted ids.
TEST(GetJobIdList, ExpandsInOrderKeepingTheFirstOfEachId) {
  struct Case {
    const char *text;
    int rc;
    std::vector<VN_LONG_INT> ids;
  } cases[] = {
      {"123", 0, {123}},
      {"8[1-5:2]", 0, {id(8, 1), id(8, 3), id(8, 5)}},
      {"8[3,1-3]", 0, {id(8, 3), id(8, 1), id(8, 2)}},
      {"0", VNSE_BAD_JOBID, {}},
      {"abc", VNSE_BAD_JOBID, {}},
      {"8[1-65535]", VNSE_BIG_IDX, {}},
  };
  for (const Case &c : cases) {
    int count = -1;
    // Stays null when the call fails, so the vector below is built from an empty range and free()
    // has nothing to do.
    VN_LONG_INT *ids = nullptr;
    EXPECT_EQ(getJobIdList(c.text, &count, &ids), c.rc) << c.text;
    EXPECT_EQ(std::vector<VN_LONG_INT>(ids, ids + (c.rc == 0 ? count : 0)), c.ids) << c.text;
    if (c.rc != 0) {
      EXPECT_EQ(count, 0) << c.text;
    }
    free(ids);
  }
  // Every index named twice: each id once, in order.
  int count = 0;
  VN_LONG_INT *ids = nullptr;
  // The two ranges count 2 * 32767 = 65534 elements, exactly the largest size allowed, so the text
  // passes the size check and the duplicates are left to the expansion.
  ASSERT_EQ(getJobIdList("9[1-32767,1-32767]", &count, &ids), 0);
  // Must stop the test on a mismatch, because the loop below reads count elements.
  ASSERT_EQ(count, 32767);
  for (int k = 0; k < count; k++) ASSERT_EQ(ids[k], id(9, k + 1)) << k;
  free(ids);
}

TEST(CheckNameSpec, NamesAndTheMessagesOfWhatIsRefused) {
  // Blanks and comments around a name are skipped. The kind of the first token selects the
  // message, so "<=x" and "'q'" come under reserved words. In "abc@" nothing follows the "@", and
  // the quoted token is still "abc".
  struct Case {
    const char *name;
    bool ok;
    const char *message;
  } cases[] = {
      {"abc", true, ""},
      {"alice@hostA", true, ""},
      {" abc /* note */", true, ""},
      {"monday", false, "Name cannot be name of week: \"monday\""},
      {"Jan", false, "Name cannot be name of month: \"Jan\""},
      {"range", false, "Name cannot be reserved word: \"range\""},
      {"'q'", false, "Name cannot be reserved word: \"'q'\""},
      {"<=x", false, "Name cannot be reserved word: \"<=x\""},
      {"1abc", false, "Name cannot start with digits: \"1abc\""},
      {"2.5", false, "Name cannot start with digits: \"2.5\""},
      {"abc def", false, "Name is invalid: \"abc def\""},
      {"abc@", false, "User name is wrong: \"abc\""},
      {"abc@12", false, "User name is wrong: \"12\""},
      {"abc@d@e", false, "Name is invalid: \"abc@d@e\""},
      {"&", false, "Name is invalid: \"&\""},
      {"", false, "Name is invalid: \"\""},
  };
  for (const Case &c : cases) {
    // Null at first, so the check below proves that a message pointer is set for accepted names
    // too.
    char *message = nullptr;
    EXPECT_EQ(checkNameSpec(c.name, &message) != 0, c.ok) << c.name;
    ASSERT_NE(message, nullptr) << c.name;
    // Compared within the same round, since the next call reuses the message buffer.
    EXPECT_STREQ(message, c.message) << c.name;
  }
}

} // namespace
