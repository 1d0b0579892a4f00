// Group membership of the batch work tables beside a hash set of the same names: 1,000
// user groups of 1,000 members each, expanded (expandGrp) and searched (isInGrp, for a
// member and for a name no group has) against std::unordered_set.
#include "libs.confrec.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr int GROUPS = 1000;
constexpr int MEMBERS = 1000;

std::string member(int g, int m) {
  char buf[32];
  snprintf(buf, sizeof buf, "user%04d_%04d", g, m);
  return buf;
}

// The work table filled once; member lists are written directly, as a reader leaves them.
struct Tables {
  std::vector<std::unordered_set<std::string>> sets;
  Tables() {
    sets.resize(GROUPS);
    for (int g = 0; g < GROUPS; g++) {
      char name[32];
      snprintf(name, sizeof name, "group%04d", g);
      groupInfoEnt *gp = addGroup(usergroups, name, &numofugroups, 0);
      std::string list;
      for (int m = 0; m < MEMBERS; m++) {
        std::string u = member(g, m);
        if (!list.empty()) list += ' ';
        list += u;
        sets[size_t(g)].insert(u);
      }
      gp->memberList = strdup(list.c_str());
    }
  }
};

Tables &tables() {
  static Tables t;
  return t;
}

void BM_expandGrp(benchmark::State &state) {
  tables();
  int g = 0;
  for (auto _ : state) {
    int n = 0;
    char **names = expandGrp(usergroups[g]->group, &n, USER_GRP);
    benchmark::DoNotOptimize(names);
    freeSA(names, n);
    g = (g + 1) % GROUPS;
  }
  state.SetItemsProcessed(state.iterations() * MEMBERS);
}

void BM_hashSet_copyAll(benchmark::State &state) {
  Tables &t = tables();
  int g = 0;
  for (auto _ : state) {
    std::vector<std::string> names(t.sets[size_t(g)].begin(), t.sets[size_t(g)].end());
    benchmark::DoNotOptimize(names.data());
    g = (g + 1) % GROUPS;
  }
  state.SetItemsProcessed(state.iterations() * MEMBERS);
}

// range(0): 1 looks up a member in the middle of its group, 0 a name of no group.
void BM_isInGrp(benchmark::State &state) {
  tables();
  int g = 0;
  for (auto _ : state) {
    std::string name = state.range(0) ? member(g, MEMBERS / 2) : "nobody";
    benchmark::DoNotOptimize(isInGrp(name.c_str(), usergroups[g], USER_GRP, 1));
    g = (g + 1) % GROUPS;
  }
}

void BM_hashSet_find(benchmark::State &state) {
  Tables &t = tables();
  int g = 0;
  for (auto _ : state) {
    std::string name = state.range(0) ? member(g, MEMBERS / 2) : "nobody";
    benchmark::DoNotOptimize(t.sets[size_t(g)].count(name));
    g = (g + 1) % GROUPS;
  }
}

BENCHMARK(BM_expandGrp);
BENCHMARK(BM_hashSet_copyAll);
BENCHMARK(BM_isInGrp)->Arg(1)->Arg(0);
BENCHMARK(BM_hashSet_find)->Arg(1)->Arg(0);

} // namespace
