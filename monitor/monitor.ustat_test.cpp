// The group statistics list: an empty list, the newest node first, names cut to their field.
#include "monitor.h"
#include "monitor.program.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Adds three nodes behind one head and follows the next pointers from the newest node back round
// to the head.
TEST(GroupStats, NodesFollowTheHeadNewestFirstAndLongNamesAreCut) {
  uStat *head = new_uStat();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->next, head);
  EXPECT_STREQ(head->ugroup, "");
  add_uStat(head, "old", 1, 2, 3, 4, 5, 6);
  uStat *noName = add_uStat(head, nullptr, 0, 0, 0, 0, 0, 0);
  std::string longName(200, 'g');
  uStat *newest = add_uStat(head, longName.c_str(), 7, 8, 9, 10, 11, 12);
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(head->next, newest);
  EXPECT_EQ(newest->next, noName);
  EXPECT_STREQ(noName->ugroup, "");
  // snprintf keeps the last byte of the field for the terminator, so of the 200 characters the
  // first 127 survive.
  EXPECT_EQ(std::string(newest->ugroup), longName.substr(0, 127));
  EXPECT_EQ(newest->suspjob, 12);
  EXPECT_EQ(newest->run, 7);
  uStat *old = noName->next;
  EXPECT_STREQ(old->ugroup, "old");
  EXPECT_EQ(old->pend, 2);
  EXPECT_EQ(old->next, head) << "the list is circular";
  // Frees the three nodes and then the head itself, so no pointer taken above may be used after
  // this.
  destroy_uStat(head);
}

} // namespace
