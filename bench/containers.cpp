// The library's containers beside the standard ones on the same data: one million keys
// inserted and looked up in hTab and hashtable against std::unordered_map, and a
// 10,000-member listSet built and probed against a sorted std::vector.
#include "lib.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int KEYS = 1000000;
constexpr int MEMBERS = 10000;

// Two sets of one million keys: numbered host names, whose few varying digits are what
// the tables' hashes see, and random 16-letter names.
std::vector<std::string> makeKeys(bool numbered) {
  std::vector<std::string> v;
  v.reserve(KEYS);
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> letter('a', 'z');
  char buf[32];
  for (int i = 0; i < KEYS; i++) {
    if (numbered) {
      snprintf(buf, sizeof buf, "host%07d", i);
      v.push_back(buf);
    } else {
      std::string k(16, 'a');
      for (char &c : k) c = static_cast<char>(letter(rng));
      v.push_back(k);
    }
  }
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

const std::vector<std::string> &keys(int64_t set) {
  static std::vector<std::string> numbered = makeKeys(true), random = makeKeys(false);
  return set == 0 ? numbered : random;
}

const std::vector<int64_t> &members() {
  static std::vector<int64_t> m = [] {
    std::vector<int64_t> v(MEMBERS);
    for (int i = 0; i < MEMBERS; i++) v[i] = 1000 + 7 * i;
    std::shuffle(v.begin(), v.end(), std::mt19937(7));
    return v;
  }();
  return m;
}

void BM_hTab_InsertLookup(benchmark::State &state) {
  const auto &k = keys(state.range(0));
  for (auto _ : state) {
    hTab tab;
    h_initTab_(&tab, 0);
    for (const auto &key : k) h_addEnt_(&tab, key.c_str(), nullptr);
    size_t found = 0;
    for (const auto &key : k) found += h_getEnt_(&tab, key.c_str()) != nullptr;
    benchmark::DoNotOptimize(found);
    h_freeRefTab_(&tab);
  }
  state.SetItemsProcessed(state.iterations() * KEYS * 2);
}
BENCHMARK(BM_hTab_InsertLookup)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_hashtable_InsertLookup(benchmark::State &state) {
  const auto &k = keys(state.range(0));
  int value = 1;
  for (auto _ : state) {
    // The table never grows: the creator's size, here that of the job table.
    hashtable *tab = ht_create(100001);
    for (const auto &key : k) ht_set(tab, key.c_str(), &value);
    size_t found = 0;
    for (const auto &key : k) found += ht_get(tab, key.c_str()) != nullptr;
    benchmark::DoNotOptimize(found);
    ht_free(tab);
  }
  state.SetItemsProcessed(state.iterations() * KEYS * 2);
}
BENCHMARK(BM_hashtable_InsertLookup)
    ->ArgName("random")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_reference_unordered_map_InsertLookup(benchmark::State &state) {
  const auto &k = keys(state.range(0));
  int value = 1;
  for (auto _ : state) {
    std::unordered_map<std::string, int *> map;
    for (const auto &key : k) map.emplace(key, &value);
    size_t found = 0;
    for (const auto &key : k) found += map.count(key);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * KEYS * 2);
}
BENCHMARK(BM_reference_unordered_map_InsertLookup)
    ->ArgName("random")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_listSet_BuildProbe(benchmark::State &state) {
  const auto &m = members();
  for (auto _ : state) {
    listSet *set = nullptr;
    for (int64_t e : m) set = listSetInsert(e, set);
    size_t hits = 0;
    for (int64_t e = 1000; e < 1000 + 7 * MEMBERS; e += 70) hits += listSetMember(e, set);
    benchmark::DoNotOptimize(hits);
    listSetFree(set); // nodes stay on the free list for the next round, as in a sampler
  }
  collectFreeSet();
  state.SetItemsProcessed(state.iterations() * MEMBERS);
}
BENCHMARK(BM_listSet_BuildProbe)->Unit(benchmark::kMillisecond);

void BM_reference_sorted_vector_BuildProbe(benchmark::State &state) {
  const auto &m = members();
  for (auto _ : state) {
    std::vector<int64_t> set;
    for (int64_t e : m) {
      auto at = std::lower_bound(set.begin(), set.end(), e);
      if (at == set.end() || *at != e) set.insert(at, e);
    }
    size_t hits = 0;
    for (int64_t e = 1000; e < 1000 + 7 * MEMBERS; e += 70)
      hits += std::binary_search(set.begin(), set.end(), e);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * MEMBERS);
}
BENCHMARK(BM_reference_sorted_vector_BuildProbe)->Unit(benchmark::kMillisecond);

} // namespace
