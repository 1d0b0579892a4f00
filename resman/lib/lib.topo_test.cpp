// NUMA topology: the simulated layout, layouts loaded by hwloc (synthetic, XML and this
// host), taking and releasing cores, binding, and the record's copies.
#include "lib.h"
#include "testenv.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <gtest/gtest.h>
#include <numa.h>
#include <numaif.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using vorntest::CaptureFd;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// The path is relative, so the test program has to run from the directory that holds testdata.
const char *const kGpuXml = "testdata/node_topo_4numa_gpus.xml";

// The topology lives in process-wide globals (numaTopology, numaCores, num_numa_cores), so each
// test starts and ends with a reset; otherwise units bound or a layout loaded by one test would
// show up in the next.
class Topo : public ::testing::Test {
protected:
  void SetUp() override { resetNumaTopology_(); }
  void TearDown() override { resetNumaTopology_(); }
};

// Takes ownership of an array the library allocated: copies n units and releases it with free(). A
// null result becomes an empty vector, so a refused request shows as a wrong size rather than a
// crash. n must not exceed the length of the array.
std::vector<int> take(int *units, int n) {
  std::vector<int> v;
  if (units) v.assign(units, units + n);
  free(units);
  return v;
}

// Climbs the parent links from a unit, which is a thread or a core depending on the layout, to its
// node. The index is not checked, so the -1 entries of fill_numa_cores must not be passed in.
int nodeOfUnit(int unit) {
  numa_obj *o = numaCores[unit];
  while (o && o->type != NUMA_NODE) o = o->parent;
  return o ? o->index : -1;
}

std::string printed() {
  CaptureFd out(1);
  print_topology();
  // The text has to leave stdio's buffer while descriptor 1 is still captured, or it would be
  // missing from the result.
  fflush(stdout);
  return out.take();
}

std::vector<int> gpusOf(const numaStruct &n) {
  return std::vector<int>(n.gpuid, n.gpuid + n.nGpus);
}

// Loads a hwloc layout the way a host would, from a synthetic description.
numaInfo *loadSynthetic(const char *desc, int hyperthreads) {
  // hwloc reads this variable when it loads a topology, so it must be set before
  // init_numa_topology and stay set until that returns.
  ScopedEnv syn("HWLOC_SYNTHETIC", desc);
  EXPECT_EQ(init_numa_topology(hyperthreads), 1);
  return vnGetNumaInfo(1, hyperthreads);
}

TEST_F(Topo, SimulatedLayoutWithThreadsHasFourNodesEightCoresSixteenThreads) {
  ASSERT_EQ(create_test_topology(2), 1);
  numaInfo *info = vnGetNumaInfo(1, 1);
  ASSERT_EQ(info->nNumas, 4);
  EXPECT_EQ(num_numa_cores, 16);
  EXPECT_TRUE(is_bind_thread());
  for (int n = 0; n < 4; n++) {
    const numaStruct &node = info->numas[n];
    ASSERT_EQ(node.nCores, 2) << n;
    EXPECT_EQ(node.totalPUs, 4) << n;
    for (int c = 0; c < 2; c++) {
      ASSERT_EQ(node.cores[c].nThreads, 2);
      // Logical ids run through the whole host without a gap: core 1 of node 3 is core 7 overall,
      // so its threads are 14 and 15.
      EXPECT_EQ(node.cores[c].logical_id[0], (n * 2 + c) * 2);
      EXPECT_EQ(node.cores[c].logical_id[1], (n * 2 + c) * 2 + 1);
    }
  }
  EXPECT_EQ(gpusOf(info->numas[0]), (std::vector<int>{0, 1}));
  EXPECT_EQ(gpusOf(info->numas[1]), (std::vector<int>{2, 3}));
  EXPECT_EQ(info->numas[2].nGpus, 0);
  EXPECT_EQ(numaTopology->total, 16);
}

TEST_F(Topo, SimulatedLayoutWithoutThreadsUsesCoresAsUnits) {
  ASSERT_EQ(create_test_topology(1), 1);
  numaInfo *info = vnGetNumaInfo(1, 0);
  EXPECT_EQ(num_numa_cores, 8);
  EXPECT_FALSE(is_bind_thread());
  ASSERT_EQ(info->numas[3].nCores, 2);
  EXPECT_EQ(info->numas[3].cores[1].nThreads, 1);
  // The expected 7 is the core's own number, 3 * 2 + 1, as there are no thread numbers to put in
  // its place.
  EXPECT_EQ(info->numas[3].cores[1].logical_id[0], 7) << "a core without threads stands for itself";
  EXPECT_EQ(info->numas[3].totalPUs, 2);
  EXPECT_EQ(printed().find("Thread"), std::string::npos);
}

TEST_F(Topo, SimulatedParameterSelectsTheFixedLayout) {
  TempDir conf;
  // The file names just the server directory; the simulation switch itself comes from the
  // environment variable below.
  conf.write("vn.conf", "VN_SERVERDIR=" + conf.path() + "\n");
  ScopedEnv envdir("VN_ENVDIR", conf.path());
  ScopedEnv sim("VN_SIMULATE_NUMA", "y");
  initenvReset_();
  numaInfo *info = vnGetNumaInfo(1, 1);
  initenvReset_();
  ASSERT_EQ(info->nNumas, 4);
  EXPECT_EQ(num_numa_cores, 16);
  // This call asks for no threads, yet gets the same record and still 16 units: the choice made
  // when the layout was built stands.
  EXPECT_EQ(vnGetNumaInfo(1, 0), info) << "built once, kept for the process";
  EXPECT_EQ(num_numa_cores, 16);
  EXPECT_EQ(vnGetNumaInfo(0, 1)->nNumas, 0) << "without CPU binding the record is emptied";
}

TEST_F(Topo, TakingInAGivenNodeMarksThoseUnitsAndEnforceRefusesAShortNode) {
  ASSERT_EQ(create_test_topology(2), 1);
  // The arguments are the count, the node and whether that node is compulsory. In the simulated
  // layout taking already marks the units as bound, unlike in a loaded one, where that waits for
  // bind_to_numa_core.
  std::vector<int> two = take(find_free_numa_core(2, 3, 1), 2);
  ASSERT_EQ(two.size(), 2u);
  for (int u : two) {
    EXPECT_EQ(nodeOfUnit(u), 3);
    EXPECT_EQ(numaCores[u]->bound, 1);
  }
  EXPECT_EQ(find_numa_obj(NUMA_NODE, 3)->used, 2);
  EXPECT_EQ(numaTopology->used, 2);

  // Node 0 has four units, so five cannot be met there while the node is compulsory.
  EXPECT_EQ(find_free_numa_core(5, 0, 1), nullptr);
  EXPECT_EQ(numaTopology->used, 2) << "a refused request takes nothing";
  // With the node merely preferred, the same request takes all four units of node 0 and one from
  // elsewhere, passing over the two already held on node 3.
  std::vector<int> five = take(find_free_numa_core(5, 0, 0), 5);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(std::set<int>(five.begin(), five.end()).size(), 5u);
  for (int i = 0; i < 4; i++) EXPECT_EQ(nodeOfUnit(five[i]), 0) << "node 0's units come first";
  EXPECT_NE(nodeOfUnit(five[4]), 0);
  for (int u : two) EXPECT_EQ(std::count(five.begin(), five.end(), u), 0);
}

TEST_F(Topo, AnyNodeTakesAllUnitsFromOneNodeThatHasRoom) {
  ASSERT_EQ(create_test_topology(2), 1);
  // Three units fit into any single four-unit node, so the request must not be split.
  std::vector<int> got = take(find_free_numa_core(3, VN_NUMA_ANY, 0), 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(nodeOfUnit(got[0]), nodeOfUnit(got[1]));
  EXPECT_EQ(nodeOfUnit(got[1]), nodeOfUnit(got[2]));
  EXPECT_EQ(find_free_numa_core(0, VN_NUMA_ANY, 0), nullptr);
  EXPECT_EQ(find_free_numa_core(-1, 1, 0), nullptr);
}

TEST_F(Topo, RequestLargerThanTheHostFailsAndGivesBackWhatItMarked) {
  ASSERT_EQ(create_test_topology(2), 1);
  // The host has 16 units. A search that runs out after marking some must undo those marks, which
  // the counters below and the full request for 16 after them confirm.
  EXPECT_EQ(find_free_numa_core(17, VN_NUMA_ANY, 0), nullptr);
  EXPECT_EQ(numaTopology->used, 0);
  for (int i = 0; i < num_numa_cores; i++) EXPECT_EQ(numaCores[i]->bound, 0) << i;
  EXPECT_EQ(take(find_free_numa_core(16, VN_NUMA_ANY, 0), 16).size(), 16u);
  EXPECT_EQ(find_free_numa_core(1, VN_NUMA_ANY, 0), nullptr);
}

TEST_F(Topo, ReleasingSimulatedUnitsMakesThemFreeAgain) {
  ASSERT_EQ(create_test_topology(1), 1);
  std::vector<int> got = take(find_free_numa_core(2, 1, 1), 2);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(bind_to_numa_core(getpid(), 2, got.data()), 0);
  // The units were marked when taken, so the count must stay at 2 and not rise to 4; one release
  // is then enough to bring it back to 0.
  EXPECT_EQ(find_numa_obj(NUMA_NODE, 1)->used, 2) << "binding what was taken counts it once";
  free_numa_core(2, got.data(), 0);
  EXPECT_EQ(find_numa_obj(NUMA_NODE, 1)->used, 0);
  EXPECT_EQ(numaTopology->used, 0);
  EXPECT_EQ(take(find_free_numa_core(2, 1, 1), 2).size(), 2u);
}

TEST_F(Topo, AllocationFillsNodeByNodeAndMarksShortfallsWithMinusOne) {
  ASSERT_EQ(create_test_topology(1), 1);
  numa_allocation a{};
  a.nnumas = 3;
  a.numa_ids[0] = 2;
  a.num_cores_requested_in_each_numa[0] = 1;
  a.numa_ids[1] = 9; // no such node
  a.num_cores_requested_in_each_numa[1] = 1;
  a.numa_ids[2] = 0;
  a.num_cores_requested_in_each_numa[2] = 3;
  // The result has 1 + 1 + 3 slots in the order of the requests: slot 0 for node 2, slot 1 for the
  // unknown node 9, slots 2 to 4 for node 0. A shortfall keeps its slot, so later entries do not
  // shift.
  std::vector<int> got = take(fill_numa_cores(5, &a), 5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(nodeOfUnit(got[0]), 2);
  EXPECT_EQ(got[1], -1);
  EXPECT_EQ(nodeOfUnit(got[2]), 0);
  EXPECT_EQ(nodeOfUnit(got[3]), 0);
  EXPECT_EQ(got[4], -1) << "node 0 has only two cores";
  EXPECT_EQ(bind_to_numa_core(getpid(), 5, got.data()), -1) << "a shortfall cannot be bound";
  // Without an allocation the units may come from any node.
  std::vector<int> any = take(fill_numa_cores(2, nullptr), 2);
  EXPECT_EQ(any.size(), 2u);
}

TEST_F(Topo, BindingTwiceAndReleasingOnceLeavesTheUnitUsed) {
  loadSynthetic("pack:2 numa:2 core:2 pu:2", 1);
  // Each node has 2 cores of 2 threads, so unit 5 falls in node 1, which holds units 4 to 7.
  int unit = 5;
  ASSERT_EQ(bind_to_numa_core(getpid(), 1, &unit), 0);
  ASSERT_EQ(bind_to_numa_core(getpid(), 1, &unit), 0);
  EXPECT_EQ(numaCores[unit]->bound, 2);
  // bound counts bindings of a unit, while used on the node and the root counts units with at
  // least one binding. The second binding therefore raises the first number and not the second,
  // and used drops when the last binding goes.
  EXPECT_EQ(find_numa_obj(NUMA_NODE, 1)->used, 1);
  free_numa_core(1, &unit, 0);
  EXPECT_EQ(find_numa_obj(NUMA_NODE, 1)->used, 1);
  EXPECT_EQ(numaTopology->used, 1);
  free_numa_core(1, &unit, 0);
  EXPECT_EQ(find_numa_obj(NUMA_NODE, 1)->used, 0);
  EXPECT_EQ(numaTopology->used, 0);

  ASSERT_EQ(bind_to_numa_core(getpid(), 1, &unit), 0);
  ASSERT_EQ(bind_to_numa_core(getpid(), 1, &unit), 0);
  free_numa_core(1, &unit, 1);
  EXPECT_EQ(numaTopology->used, 0) << "reset releases every binding at once";
  // Index 5 is valid and 99 lies past the 16 units. The whole list must be checked before the
  // first unit is counted, or unit 5 would stay bound after the refusal.
  int bad[] = {5, 99};
  EXPECT_EQ(bind_to_numa_core(getpid(), 2, bad), -1);
  EXPECT_EQ(numaCores[5]->bound, 0) << "a refused binding counts nothing";
  free_numa_core(2, bad, 0); // out-of-range indices are ignored
}

TEST_F(Topo, UnboundUnitsAreOfferedUntilTheyAreBoundAndNotTwiceInOneCall) {
  loadSynthetic("pack:2 numa:2 core:2 pu:2", 1);
  std::vector<int> first = take(find_free_numa_core(2, 2, 1), 2);
  std::vector<int> again = take(find_free_numa_core(2, 2, 1), 2);
  EXPECT_EQ(first, again) << "taking without binding changes nothing";
  // Nothing is bound at this point, so the search has to remember by itself what it has picked
  // when it moves on from node 0 to another node.
  std::vector<int> six = take(find_free_numa_core(6, 0, 0), 6);
  ASSERT_EQ(six.size(), 6u);
  EXPECT_EQ(std::set<int>(six.begin(), six.end()).size(), 6u);
  ASSERT_EQ(bind_to_numa_core(getpid(), 2, first.data()), 0);
  std::vector<int> other = take(find_free_numa_core(2, 2, 1), 2);
  ASSERT_EQ(other.size(), 2u);
  for (int u : other) EXPECT_EQ(std::count(first.begin(), first.end(), u), 0);
  ASSERT_EQ(bind_to_numa_core(getpid(), 2, other.data()), 0);
  int *none = find_free_numa_core(1, 2, 1);
  EXPECT_EQ(none, nullptr) << "node 2 has four threads, all bound";
  // The expectation above does not end the test, so a wrongly returned array still has to be
  // released; free() accepts null.
  free(none);
}

TEST_F(Topo, SyntheticLayoutBuildsNodesFromMemoryChildren) {
  numaInfo *info = loadSynthetic("pack:2 numa:2 core:2 pu:2", 0);
  ASSERT_EQ(info->nNumas, 4);
  // The description has 16 threads, but without hyperthreads the 2 * 2 * 2 cores are the units,
  // and totalPUs counts cores as well.
  EXPECT_EQ(num_numa_cores, 8);
  for (int n = 0; n < 4; n++) {
    ASSERT_EQ(info->numas[n].nCores, 2);
    EXPECT_EQ(info->numas[n].cores[0].logical_id[0], n * 2);
    EXPECT_EQ(info->numas[n].totalPUs, 2);
    // The description gives no memory size; hwloc then assumes 1 GB for each node.
    EXPECT_EQ(info->numas[n].maxMemmb, 1024);
  }
  EXPECT_EQ(printed(), "Socket 0:\n  Node: 0:\n    Core: 0\n    Core: 1\n  Node: 1:\n    Core: 2\n"
                       "    Core: 3\nSocket 1:\n  Node: 2:\n    Core: 4\n    Core: 5\n  Node: 3:\n"
                       "    Core: 6\n    Core: 7\n");
}

TEST_F(Topo, ThreadsCarryTheirOwnLogicalAndOsIndices) {
  // The list gives OS indices in logical order. Core 0 of node 1 has logical threads 4 and 5,
  // which are entries 2 and 10 of the list.
  numaInfo *info = loadSynthetic("pack:1 numa:2 core:2 pu:2(indexes=0,8,1,9,2,10,3,11)", 1);
  ASSERT_EQ(info->nNumas, 2);
  EXPECT_EQ(num_numa_cores, 8);
  const coreStruct &c = info->numas[1].cores[0];
  ASSERT_EQ(c.nThreads, 2);
  EXPECT_EQ(c.logical_id[0], 4);
  EXPECT_EQ(c.logical_id[1], 5);
  EXPECT_EQ(c.os_id[0], 2);
  EXPECT_EQ(c.os_id[1], 10);
  EXPECT_NE(printed().find("    Core: 2\n      Thread: 4 5\n"), std::string::npos);
}

TEST_F(Topo, OneNodeOverTwoPackagesKeepsAllCoresInThatNode) {
  // No node is described, so hwloc supplies one that spans the machine. Its 2 * 3 cores lie under
  // two packages, and a search that looked below one package would find just three.
  numaInfo *info = loadSynthetic("pack:2 core:3 pu:1", 0);
  ASSERT_EQ(info->nNumas, 1);
  EXPECT_EQ(info->numas[0].nCores, 6);
  EXPECT_EQ(num_numa_cores, 6);
  EXPECT_EQ(take(find_free_numa_core(6, 0, 1), 6).size(), 6u);
}

TEST_F(Topo, XmlLayoutGivesEachNodeTheRenderDevicesBelowIt) {
  ScopedEnv xml("HWLOC_XMLFILE", kGpuXml);
  ASSERT_EQ(init_numa_topology(1), 1);
  numaInfo *info = vnGetNumaInfo(1, 1);
  ASSERT_EQ(info->nNumas, 4);
  EXPECT_EQ(gpusOf(info->numas[0]), (std::vector<int>{0, 1}));
  EXPECT_EQ(gpusOf(info->numas[1]), std::vector<int>{});
  EXPECT_EQ(gpusOf(info->numas[2]), (std::vector<int>{2}));
  EXPECT_EQ(gpusOf(info->numas[3]), (std::vector<int>{3}))
      << "a co-processor named renderD counts, card0 and a network device do not";
  EXPECT_EQ(num_numa_cores, 16);
  int unit = 0;
  // hwloc does not regard a layout read from XML as this system, so applying its CPU numbers here
  // would be meaningless; the call still succeeds and counts the unit.
  EXPECT_EQ(bind_to_numa_core(getpid(), 1, &unit), 0)
      << "a loaded layout of another host is counted, not applied";
  EXPECT_EQ(numaTopology->used, 1);
}

TEST_F(Topo, ThisHostHasOneNodeAndBindsAChildToChosenCores) {
  ASSERT_EQ(init_numa_topology(0), 1);
  numaInfo *info = vnGetNumaInfo(1, 0);
  ASSERT_GE(info->nNumas, 1);
  ASSERT_GE(num_numa_cores, 1);
  EXPECT_GT(info->numas[0].maxMemmb, 0);

  // A waiting child gives a live process to bind, so the test program's own CPU affinity stays
  // untouched.
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int units[] = {0};
  int rc = bind_to_numa_core(child, 1, units);
  if (rc != 0) {
    // GTEST_SKIP returns from the test, so the child must be killed and reaped before it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    GTEST_SKIP() << "this host refuses CPU binding";
  }
  // Clears the count left by the binding above while the child stays bound in the kernel. The
  // count of 1 checked at the end can then come from find_numa_bound_core alone.
  free_numa_core(1, units, 1);
  int n = 0;
  int *found = find_numa_bound_core(child, &n);
  std::vector<int> bound = take(found, n);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(bound, std::vector<int>{0});
  EXPECT_EQ(numaCores[0]->bound, 1) << "a binding found is counted like one made";
}

TEST_F(Topo, FailureToReadABindingIsLoggedAndGivesNull) {
  ASSERT_EQ(init_numa_topology(0), 1);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Once reaped, the pid no longer names a process, which makes the lookup fail.
  waitpid(gone, nullptr, 0);
  CaptureFd err;
  // Starts at a nonzero value to show that the failing call itself writes 0.
  int n = 3;
  EXPECT_EQ(find_numa_bound_core(gone, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_NE(err.take().find("hwloc_get_proc_cpubind() failed for pid"), std::string::npos);
}

TEST_F(Topo, StrictMemoryBindingUsesTheNodeOfTheFirstUnit) {
  if (numa_available() < 0) GTEST_SKIP() << "no NUMA support in this kernel";
  ASSERT_EQ(init_numa_topology(0), 1);
  int units[] = {0};
  bind_to_numa_mem(units, 1);
  int mode = -1;
  unsigned long mask = 0;
  ASSERT_EQ(get_mempolicy(&mode, &mask, sizeof(mask) * 8, nullptr, 0), 0);
  EXPECT_EQ(mode, MPOL_BIND);
  // Bit 0 set means node 0, the node of unit 0.
  EXPECT_EQ(mask, 1ul);
  bind_to_numa_mem(units, 0);
  ASSERT_EQ(get_mempolicy(&mode, &mask, sizeof(mask) * 8, nullptr, 0), 0);
  EXPECT_EQ(mode, MPOL_LOCAL);
  // The memory policy belongs to the calling thread and is not part of the topology, so the
  // fixture's reset does not cover it.
  numa_set_localalloc();
}

TEST_F(Topo, MemoryBindingIgnoresAnIndexAtOrPastTheUnitCount) {
  if (numa_available() < 0) GTEST_SKIP() << "no NUMA support in this kernel";
  ASSERT_EQ(init_numa_topology(0), 1);
  int mode = -1;
  ASSERT_EQ(get_mempolicy(&mode, nullptr, 0, nullptr, 0), 0);
  // The mode found beforehand is compared, as an earlier test or the caller may have left one
  // other than the default.
  int before = mode;
  // Units run from 0 to num_numa_cores - 1, so this is the smallest index out of range.
  int units[] = {num_numa_cores};
  bind_to_numa_mem(units, 1);
  ASSERT_EQ(get_mempolicy(&mode, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(mode, before);
}

TEST_F(Topo, LargestFreeAmountPerKind) {
  EXPECT_EQ(max_numa_usable(nullptr, VN_NUMA_GPUS), 2147483648.0f);
  ASSERT_EQ(create_test_topology(2), 1);
  numaInfo *info = vnGetNumaInfo(1, 1);
  EXPECT_EQ(max_numa_usable(info, VN_NUMA_GPUS), 2.0f);
  info->numas[0].usedGPUs = 1.5f;
  // Node 0 has 2 - 1.5 = 0.5 left, but node 1 still has 2. The result is the best single node, not
  // a sum, so it falls to 0.5 once node 1 is full too.
  EXPECT_EQ(max_numa_usable(info, VN_NUMA_GPUS), 2.0f);
  info->numas[1].usedGPUs = 2;
  EXPECT_EQ(max_numa_usable(info, VN_NUMA_GPUS), 0.5f);
  info->numas[2].usedPUs = 1;
  // Node 2 is down to 3 of its 4, while the other nodes still have all 4.
  EXPECT_EQ(max_numa_usable(info, VN_NUMA_PUS), 4.0f);
  info->numas[3].maxMemmb = 2048;
  info->numas[3].usedMemmb = 48;
  EXPECT_EQ(max_numa_usable(info, VN_NUMA_MEM), 2000.0f);
  // A kind that is not known gives 0, unlike a null record or one without nodes, which give
  // 2147483648.
  EXPECT_EQ(max_numa_usable(info, 3), 0.0f);
  numaInfo empty{};
  EXPECT_EQ(max_numa_usable(&empty, VN_NUMA_PUS), 2147483648.0f);
}

TEST_F(Topo, StaticCopyIsDeepAndDynamicCopyCarriesOnlyCounts) {
  ASSERT_EQ(create_test_topology(2), 1);
  numaInfo *info = vnGetNumaInfo(1, 1);
  info->numas[1].usedPUs = 3;
  info->numas[1].maxMemmb = 512;
  // The copy is zeroed first because copying replaces what the target already holds, as the second
  // copy below does.
  numaInfo copy{};
  copyNumaInfoStatic(&copy, info);
  ASSERT_EQ(copy.nNumas, 4);
  EXPECT_NE(copy.numas[0].cores, info->numas[0].cores);
  EXPECT_NE(copy.numas[0].cores[1].logical_id, info->numas[0].cores[1].logical_id);
  EXPECT_EQ(copy.numas[0].cores[1].logical_id[1], 3);
  EXPECT_EQ(gpusOf(copy.numas[1]), (std::vector<int>{2, 3}));
  EXPECT_EQ(copy.numas[1].maxMemmb, 512);
  EXPECT_EQ(copy.numas[1].usedPUs, 0) << "usage is not static";
  copyNumaInfoStatic(&copy, info); // replacing must not leak the old nodes

  numaInfo dyn{};
  copyNumaInfoDynamic(&dyn, info);
  ASSERT_EQ(dyn.nNumas, 4);
  EXPECT_EQ(dyn.numas[1].usedPUs, 3);
  // The dynamic copy keeps the number of devices but not their list. Code that gets such a record
  // must not walk gpuid up to nGpus, as gpusOf does.
  EXPECT_EQ(dyn.numas[1].nGpus, 2);
  EXPECT_EQ(dyn.numas[1].gpuid, nullptr);
  EXPECT_EQ(dyn.numas[1].cores, nullptr);
  freeNumaInfo(&copy);
  freeNumaInfo(&dyn);
}

TEST_F(Topo, CoreTextAndPrintingWithoutATree) {
  int units[] = {3, 10, 0};
  EXPECT_STREQ(covert_cores_to_str(3, units), "3 10 0");
  EXPECT_STREQ(covert_cores_to_str(0, units), "");
  // No layout has been loaded since the fixture's reset, so printing, searching and binding each
  // have to cope with a missing tree.
  EXPECT_EQ(printed(), "No numa found\n");
  EXPECT_EQ(find_free_numa_core(1, VN_NUMA_ANY, 0), nullptr);
  EXPECT_EQ(bind_to_numa_core(getpid(), 1, units), -1);
}

} // namespace

TEST_F(Topo, AllocationWhoseRequestsSumPastIntRangeIsRefused) {
  ASSERT_EQ(create_test_topology(1), 1);
  numa_allocation a{};
  a.nnumas = 2;
  a.numa_ids[0] = 0;
  // With the 2 below, the true sum is 2147483649, one more than 2147483648 and so outside int. The
  // refusal must come before node 0, the first in the list, is touched.
  a.num_cores_requested_in_each_numa[0] = INT_MAX;
  a.numa_ids[1] = 1;
  a.num_cores_requested_in_each_numa[1] = 2;
  EXPECT_EQ(fill_numa_cores(1, &a), nullptr);
  EXPECT_EQ(find_numa_obj(NUMA_NODE, 0)->used, 0) << "nothing is taken for a refused request";
}
