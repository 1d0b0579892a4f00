// The 64-bit key table's look-up that leaves the place for an insert: the same chains as
// nht_set builds, one walk for both.
#include "lib.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Each chain of the table, bucket by bucket, as its keys in order.
std::vector<std::vector<uint64_t>> chains(const nHtable *t) {
  std::vector<std::vector<uint64_t>> out(size_t(t->size));
  for (int b = 0; b < t->size; b++)
    for (const nHentry *e = t->table[b]; e; e = e->next) out[size_t(b)].push_back(e->key);
  return out;
}

TEST(NhtPlace, InsertsAtThePlaceFoundAsSetWouldAndReplacesAHeldKey) {
  // Keys of one bucket (size 3) in every order around those held, and of other buckets.
  const std::vector<std::vector<uint64_t>> orders = {
      {1, 4, 7, 10}, {10, 7, 4, 1}, {7, 1, 10, 4}, {4, 2, 7, 5, 1, 3, 0}, {uint64_t(-1), 0, 1}};
  for (const auto &keys : orders) {
    nHtable *mine = nht_create(3);
    nHtable *theirs = nht_create(3);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    std::vector<int> values(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
      nHentry **place = nht_place_(mine, keys[i]);
      EXPECT_EQ(nht_at_(place, keys[i]), nullptr) << "key " << keys[i] << " not held yet";
      ASSERT_TRUE(nht_set_at_(place, keys[i], &values[i]));
      nht_set(theirs, keys[i], &values[i]);
      EXPECT_EQ(nht_get(mine, keys[i]), &values[i]);
    }
    EXPECT_EQ(chains(mine), chains(theirs));
    // A held key: its place holds its value, and storing there replaces it in place.
    int other = 0;
    for (size_t i = 0; i < keys.size(); i++) {
      nHentry **place = nht_place_(mine, keys[i]);
      EXPECT_EQ(nht_at_(place, keys[i]), &values[i]);
      ASSERT_TRUE(nht_set_at_(place, keys[i], &other));
      EXPECT_EQ(nht_get(mine, keys[i]), &other);
    }
    EXPECT_EQ(chains(mine), chains(theirs)) << "no entry added for a held key";
    nht_destroy(mine, nullptr);
    nht_destroy(theirs, nullptr);
  }
}

} // namespace
