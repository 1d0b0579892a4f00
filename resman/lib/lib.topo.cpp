// A host's NUMA topology: the numaInfo record built from hwloc (or the simulated layout),
// the in-memory tree that counts the cores in use, and CPU and memory binding.
#include "lib.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <hwloc.h>
#include <numa.h>
#include <string>
#include <vector>

// Root of the tree, owned here and released by dropTopology(). It is null until a layout is built
// and after a failed build, so the functions that use it test it first.
numa_obj *numaTopology = nullptr;
// The binding units by logical index, pointing into the tree without owning its objects. An index
// that no unit has holds null, and num_numa_cores counts such gaps too, so a caller checks both
// the range and the pointer.
numa_obj **numaCores = nullptr;
int num_numa_cores = 0;

namespace {

numaInfo hostNuma;                 // the library's own copy of the layout
hwloc_topology_t hwTopo = nullptr; // loaded topology; null in the simulated layout
bool bindThreads = false;          // the binding unit is the hardware thread
bool simulated = false;            // the tree is the fixed test layout
int cpubindFailures = 0;           // failures to read a binding, logged up to a limit
std::string coreText;

constexpr int CPUBIND_LOG_LIMIT = 100;

// The leaves that are counted and bound. The answer depends on bindThreads, so that flag has to be
// set before a tree is built and must not change while the tree is in use.
bool isUnit(const numa_obj *o) {
  return o->type == (bindThreads ? NUMA_THREAD : NUMA_CORE);
}

// Frees an object and everything below it. The list head is a bare sentinel with no children of
// its own, so it is deleted directly. The object is not unlinked from its siblings, which is why
// this is meant for a whole tree.
void freeTree(numa_obj *o) {
  if (!o) return;
  if (numa_obj *head = o->child) {
    for (numa_obj *c = head->forw; c != head;) {
      numa_obj *next = c->forw;
      freeTree(c);
      c = next;
    }
    delete head;
  }
  delete o;
}

// Releases the tree, the unit index and the hwloc topology.
void dropTopology() {
  // The unit index points into the tree and the hw pointers point into the hwloc topology, so all
  // of them go together. bindThreads is left as it is, and the builders set it afterwards.
  freeTree(numaTopology);
  numaTopology = nullptr;
  delete[] numaCores;
  numaCores = nullptr;
  num_numa_cores = 0;
  if (hwTopo) hwloc_topology_destroy(hwTopo);
  hwTopo = nullptr;
  simulated = false;
  cpubindFailures = 0;
}

// Frees the node array of a layout and leaves its GPU table alone.
void freeNodes(numaInfo *info) {
  freeNumaNodes_(info);
}

// Sets each object's total to the number of binding units at or below it. A socket with two nodes
// of four cores gets 8 when cores are the unit, and a node without cores gets 0.
int sumTotals(numa_obj *o) {
  if (isUnit(o)) {
    o->total = 1;
    return 1;
  }
  int total = 0;
  for (numa_obj *c = o->child->forw; c != o->child; c = c->forw) total += sumTotals(c);
  o->total = total;
  return total;
}

bool appendGpu(numaStruct &node, int id) {
  // The result goes into a separate pointer so that the old array still belongs to the node if
  // realloc fails.
  int *grown = static_cast<int *>(realloc(node.gpuid, (node.nGpus + 1) * sizeof(int)));
  if (!grown) return false;
  node.gpuid = grown;
  node.gpuid[node.nGpus++] = id;
  return true;
}

// Is the unit already among the first `found` entries of out?
bool taken(const int *out, int found, int index) {
  for (int i = 0; i < found; i++)
    if (out[i] == index) return true;
  return false;
}

// Applies the change to the unit and every ancestor up to the host, so total minus used gives the
// free units at any level. Call it when a unit goes from free to held or back, not for each
// further binding.
void markUsed(numa_obj *o, int delta) {
  for (; o; o = o->parent) o->used += delta;
}

numa_obj *nodeAbove(numa_obj *o) {
  while (o && o->type != NUMA_NODE) o = o->parent;
  return o;
}

numa_obj *firstOfType(numa_obj *o, int type) {
  if (o->type == type) return o;
  for (numa_obj *c = o->child->forw; c != o->child; c = c->forw)
    if (numa_obj *f = firstOfType(c, type)) return f;
  return nullptr;
}

} // namespace

// ---- the tree ----------------------------------------------------------------------

numa_obj *alloc_numa_obj(int type, int index, int os_index) {
  auto *o = new (std::nothrow) numa_obj{};
  auto *head = new (std::nothrow) numa_obj{};
  if (!o || !head) {
    delete o;
    delete head;
    return nullptr;
  }
  // The head is a sentinel that closes the ring of children. An empty list points at itself, so
  // walks start at child->forw, stop on reaching child, and need no null test.
  head->type = NUMA_HOST;
  head->forw = head->back = head;
  o->forw = o->back = o;
  o->child = head;
  o->type = type;
  o->index = index;
  o->os_index = os_index;
  return o;
}

// Inserts before the head, which is the end of the ring. Walking forw then gives the order of
// creation, and walking back gives the newest child first, which collect_cores() relies on to take
// high indices first.
void link_sibling(numa_obj *head, numa_obj *o) {
  o->back = head->back;
  o->forw = head;
  head->back->forw = o;
  head->back = o;
}

numa_obj *newChild(numa_obj *parent, int type, int index, int os_index) {
  numa_obj *o = alloc_numa_obj(type, index, os_index);
  if (!o) return nullptr;
  o->parent = parent;
  link_sibling(parent->child, o);
  return o;
}

int is_bind_thread() {
  return bindThreads;
}

// Indexes the binding units by their logical index.
static bool indexUnits(numa_obj *o, std::vector<numa_obj *> &units) {
  if (isUnit(o)) {
    if (o->index < 0) return true;
    if (static_cast<size_t>(o->index) >= units.size()) units.resize(o->index + 1, nullptr);
    units[o->index] = o;
    return true;
  }
  for (numa_obj *c = o->child->forw; c != o->child; c = c->forw)
    if (!indexUnits(c, units)) return false;
  return true;
}

// Has to run after the tree is complete, since the index is a snapshot of its units. Without a
// tree it leaves an empty index and still succeeds.
int init_numa_cores() {
  std::vector<numa_obj *> units;
  if (numaTopology) indexUnits(numaTopology, units);
  delete[] numaCores;
  numaCores = new (std::nothrow) numa_obj *[units.size() + 1];
  if (!numaCores) {
    num_numa_cores = 0;
    return -1;
  }
  for (size_t i = 0; i < units.size(); i++) numaCores[i] = units[i];
  num_numa_cores = static_cast<int>(units.size());
  return 0;
}

// One coreStruct per core of each node, holding its threads' ids (or its own).
int fill_numa_cpu_info(numaInfo *info) {
  if (!numaTopology) return 0;
  for (numa_obj *s = numaTopology->child->forw; s != numaTopology->child; s = s->forw) {
    for (numa_obj *n = s->child->forw; n != s->child; n = n->forw) {
      // The tree index doubles as the position in the record, so a node the record has no room for
      // is passed over.
      if (n->index < 0 || n->index >= info->nNumas) continue;
      numaStruct &node = info->numas[n->index];
      int nCores = 0;
      for (numa_obj *c = n->child->forw; c != n->child; c = c->forw) nCores++;
      free(node.cores);
      node.cores = static_cast<coreStruct *>(calloc(nCores ? nCores : 1, sizeof(coreStruct)));
      if (!node.cores) return -1;
      node.nCores = nCores;
      node.totalPUs = 0;
      int k = 0;
      for (numa_obj *c = n->child->forw; c != n->child; c = c->forw, k++) {
        coreStruct &core = node.cores[k];
        int nThreads = 0;
        for (numa_obj *t = c->child->forw; t != c->child; t = t->forw) nThreads++;
        int slots = nThreads ? nThreads : 1;
        core.logical_id = static_cast<int *>(calloc(slots, sizeof(int)));
        core.os_id = static_cast<int *>(calloc(slots, sizeof(int)));
        if (!core.logical_id || !core.os_id) return -1;
        // Set once both arrays exist, so a failed allocation leaves no thread count without its
        // ids.
        core.nThreads = slots;
        // A core without thread objects is described as having one thread that carries the core's
        // own ids, so it adds 1 to totalPUs. A core with two threads adds 2.
        if (nThreads == 0) {
          core.logical_id[0] = c->index;
          core.os_id[0] = c->os_index;
        } else {
          int j = 0;
          for (numa_obj *t = c->child->forw; t != c->child; t = t->forw, j++) {
            core.logical_id[j] = t->index;
            core.os_id[j] = t->os_index;
          }
        }
        node.totalPUs += slots;
      }
    }
  }
  return 0;
}

// ---- building from hwloc -----------------------------------------------------------

namespace {

// The GPUs of a node: render devices whose nearest CPU-side object lies inside it.
bool findNodeGpus(hwloc_obj_t node, numaStruct &rec) {
  for (hwloc_obj_t os = hwloc_get_next_osdev(hwTopo, nullptr); os;
       os = hwloc_get_next_osdev(hwTopo, os)) {
    if (os->attr->osdev.type != HWLOC_OBJ_OSDEV_GPU &&
        os->attr->osdev.type != HWLOC_OBJ_OSDEV_COPROC)
      continue;
    int number, used = 0;
    // The %n value marks where the number ended, so the whole name must match: renderD129 is
    // accepted, while renderD129x and card0 are not.
    if (!os->name || sscanf(os->name, "renderD%d%n", &number, &used) != 1 || os->name[used] != '\0')
      continue;
    hwloc_obj_t anc = hwloc_get_non_io_ancestor_obj(hwTopo, os);
    // An empty CPU set is included in every other set, so without this test such a device would be
    // listed under each node.
    if (!anc || !anc->cpuset || !node->cpuset || hwloc_bitmap_iszero(anc->cpuset)) continue;
    if (!hwloc_bitmap_isincluded(anc->cpuset, node->cpuset)) continue;
    // renderD128 becomes GPU 0 and renderD130 becomes GPU 2.
    if (!appendGpu(rec, number - 128)) return false;
  }
  return true;
}

// The node that holds a core: the first whose CPUs contain it, else the first it touches.
hwloc_obj_t nodeOfCpuset(hwloc_const_cpuset_t set) {
  int n = hwloc_get_nbobjs_by_type(hwTopo, HWLOC_OBJ_NUMANODE);
  for (int i = 0; i < n; i++) {
    hwloc_obj_t node = hwloc_get_obj_by_type(hwTopo, HWLOC_OBJ_NUMANODE, i);
    if (node->cpuset && !hwloc_bitmap_iszero(node->cpuset) &&
        hwloc_bitmap_isincluded(set, node->cpuset))
      return node;
  }
  for (int i = 0; i < n; i++) {
    hwloc_obj_t node = hwloc_get_obj_by_type(hwTopo, HWLOC_OBJ_NUMANODE, i);
    if (node->cpuset && hwloc_bitmap_intersects(set, node->cpuset)) return node;
  }
  return nullptr;
}

// The socket a node hangs under: the first package its CPUs touch, else the package
// it is attached to, else the first socket.
int socketOfNode(hwloc_obj_t node) {
  int n = hwloc_get_nbobjs_by_type(hwTopo, HWLOC_OBJ_PACKAGE);
  for (int i = 0; i < n; i++) {
    hwloc_obj_t pkg = hwloc_get_obj_by_type(hwTopo, HWLOC_OBJ_PACKAGE, i);
    if (node->cpuset && hwloc_bitmap_intersects(node->cpuset, pkg->cpuset)) return i;
  }
  // A node with memory but no CPUs touches no package, so its place in the hwloc tree decides.
  for (hwloc_obj_t p = node->parent; p; p = p->parent)
    if (p->type == HWLOC_OBJ_PACKAGE) return static_cast<int>(p->logical_index);
  return 0;
}

// hwloc 2 attaches NUMA nodes as memory children beside the CPUs they serve, and
// packages may sit above or below them; the tree here is always host, socket, node,
// core and thread, so that every walk below finds the nodes at one level.
bool walk_numa_topoloy() {
  hwloc_obj_t root = hwloc_get_root_obj(hwTopo);
  numaTopology = alloc_numa_obj(NUMA_HOST, 0, static_cast<int>(root->os_index));
  if (!numaTopology) return false;
  numaTopology->hw = root;

  std::vector<numa_obj *> sockets;
  int nPkg = hwloc_get_nbobjs_by_type(hwTopo, HWLOC_OBJ_PACKAGE);
  for (int i = 0; i < nPkg; i++) {
    hwloc_obj_t pkg = hwloc_get_obj_by_type(hwTopo, HWLOC_OBJ_PACKAGE, i);
    numa_obj *s = newChild(numaTopology, NUMA_SOCKET, i, static_cast<int>(pkg->os_index));
    if (!s) return false;
    s->hw = pkg;
    sockets.push_back(s);
  }
  // With no package reported, one socket stands for the whole machine and keeps the socket level
  // in place.
  if (sockets.empty()) {
    numa_obj *s = newChild(numaTopology, NUMA_SOCKET, 0, 0);
    if (!s) return false;
    s->hw = root;
    sockets.push_back(s);
  }

  int nNodes = hwloc_get_nbobjs_by_type(hwTopo, HWLOC_OBJ_NUMANODE);
  std::vector<numa_obj *> nodes(nNodes, nullptr);
  for (int i = 0; i < nNodes; i++) {
    hwloc_obj_t node = hwloc_get_obj_by_type(hwTopo, HWLOC_OBJ_NUMANODE, i);
    int s = socketOfNode(node);
    if (s < 0 || s >= static_cast<int>(sockets.size())) s = 0;
    nodes[i] = newChild(sockets[s], NUMA_NODE, i, static_cast<int>(node->os_index));
    if (!nodes[i]) return false;
    nodes[i]->hw = node;
  }

  // A topology without core objects has its processing units stand for cores.
  hwloc_obj_type_t coreType =
      hwloc_get_nbobjs_by_type(hwTopo, HWLOC_OBJ_CORE) > 0 ? HWLOC_OBJ_CORE : HWLOC_OBJ_PU;
  int nCores = hwloc_get_nbobjs_by_type(hwTopo, coreType);
  for (int i = 0; i < nCores; i++) {
    hwloc_obj_t core = hwloc_get_obj_by_type(hwTopo, coreType, i);
    if (!core->cpuset) continue;
    // A core that no node covers is left out of the tree. Its logical index then becomes a gap in
    // numaCores.
    hwloc_obj_t node = nodeOfCpuset(core->cpuset);
    if (!node) continue;
    // The logical index of a node equals its position in the nodes vector, which was filled in
    // hwloc's logical order.
    numa_obj *c =
        newChild(nodes[node->logical_index], NUMA_CORE, i, static_cast<int>(core->os_index));
    if (!c) return false;
    c->hw = core;
    if (!bindThreads || coreType == HWLOC_OBJ_PU) {
      if (bindThreads) {
        // The core is itself the processing unit: give it one thread.
        numa_obj *t = newChild(c, NUMA_THREAD, static_cast<int>(core->logical_index),
                               static_cast<int>(core->os_index));
        if (!t) return false;
        t->hw = core;
      }
      continue;
    }
    for (hwloc_obj_t pu =
             hwloc_get_next_obj_inside_cpuset_by_type(hwTopo, core->cpuset, HWLOC_OBJ_PU, nullptr);
         pu;
         pu = hwloc_get_next_obj_inside_cpuset_by_type(hwTopo, core->cpuset, HWLOC_OBJ_PU, pu)) {
      numa_obj *t = newChild(c, NUMA_THREAD, static_cast<int>(pu->logical_index),
                             static_cast<int>(pu->os_index));
      if (!t) return false;
      t->hw = pu;
    }
  }
  // Totals can be summed only now, when every unit hangs in its place.
  sumTotals(numaTopology);
  return true;
}

} // namespace

// Rebuilds everything from the hardware and returns 1, or 0 with nothing left loaded. Earlier
// bindings are forgotten with the old tree, so units handed out before must not be released
// against the new one.
int init_numa_topology(int hyperthreads) {
  freeNumaInfo(&hostNuma);
  dropTopology();
  bindThreads = hyperthreads != 0;

  if (hwloc_topology_init(&hwTopo) != 0) {
    // Keeps dropTopology() from later destroying a topology that was never set up.
    hwTopo = nullptr;
    return 0;
  }
  // GPUs are I/O devices, which hwloc 2 leaves out unless asked for.
  hwloc_topology_set_io_types_filter(hwTopo, HWLOC_TYPE_FILTER_KEEP_ALL);
  if (hwloc_topology_load(hwTopo) != 0) {
    vnSysLog(LOG_ERR, "%s: hwloc_topology_load() failed: %m", __func__);
    dropTopology();
    return 0;
  }
  int nNodes = hwloc_get_nbobjs_by_type(hwTopo, HWLOC_OBJ_NUMANODE);
  if (nNodes <= 0) {
    dropTopology();
    return 0;
  }

  hostNuma.numas = static_cast<numaStruct *>(calloc(nNodes, sizeof(numaStruct)));
  if (!hostNuma.numas) {
    vnerrno = VNE_NO_MEM;
    dropTopology();
    return 0;
  }
  hostNuma.nNumas = nNodes;
  for (int i = 0; i < nNodes; i++) {
    hwloc_obj_t node = hwloc_get_obj_by_type(hwTopo, HWLOC_OBJ_NUMANODE, i);
    numaStruct &rec = hostNuma.numas[i];
    if (!findNodeGpus(node, rec)) goto nomem;
    // hwloc reports bytes, and the shift by 20 turns them into megabytes: 8589934592 becomes 8192.
    rec.maxMemmb = static_cast<int>(node->attr->numanode.local_memory >> 20);
  }
  // The order matters: the walk builds the tree, and the other two steps read it to fill the
  // record and the unit index.
  if (!walk_numa_topoloy() || fill_numa_cpu_info(&hostNuma) != 0 || init_numa_cores() != 0)
    goto nomem;
  return 1;

nomem:
  vnerrno = VNE_NO_MEM;
  freeNumaInfo(&hostNuma);
  dropTopology();
  return 0;
}

// ---- the simulated layout ----------------------------------------------------------

numa_obj *create_obj(numa_obj *parent, int type, int index, int total) {
  numa_obj *o = parent ? newChild(parent, type, index, index) : alloc_numa_obj(type, index, index);
  if (o) o->total = total;
  return o;
}

// Builds two sockets with two nodes each and two cores per node, so node 3 sits on socket 1 and
// holds cores 6 and 7. With two threads per core, core 3 has threads 6 and 7. No hwloc topology is
// loaded, so binding here changes the counters and not any process.
int create_test_topology(int threads) {
  freeNumaInfo(&hostNuma);
  dropTopology();
  int t = threads > 1 ? threads : 1;
  bindThreads = t > 1;
  simulated = true;

  hostNuma.numas = static_cast<numaStruct *>(calloc(4, sizeof(numaStruct)));
  // The totals are passed in as constants, so sumTotals() is not needed. A change to the loops
  // below has to change them as well.
  numaTopology = create_obj(nullptr, NUMA_HOST, 0, 8 * t);
  if (!hostNuma.numas || !numaTopology) goto nomem;
  hostNuma.nNumas = 4;
  for (int s = 0; s < 2; s++) {
    numa_obj *sock = create_obj(numaTopology, NUMA_SOCKET, s, 4 * t);
    if (!sock) goto nomem;
    for (int n = 0; n < 2; n++) {
      int node = s * 2 + n;
      numa_obj *nobj = create_obj(sock, NUMA_NODE, node, 2 * t);
      if (!nobj) goto nomem;
      for (int c = 0; c < 2; c++) {
        int core = node * 2 + c;
        numa_obj *cobj = create_obj(nobj, NUMA_CORE, core, t);
        if (!cobj) goto nomem;
        for (int h = 0; t > 1 && h < t; h++)
          if (!create_obj(cobj, NUMA_THREAD, core * t + h, 1)) goto nomem;
      }
    }
  }
  // GPUs 0 and 1 go to node 0, and 2 and 3 to node 1. Nodes 2 and 3 have none, which gives tests
  // both kinds of node.
  for (int g = 0; g < 4; g++)
    if (!appendGpu(hostNuma.numas[g / 2], g)) goto nomem;
  if (fill_numa_cpu_info(&hostNuma) != 0 || init_numa_cores() != 0) goto nomem;
  return 1;

nomem:
  vnerrno = VNE_NO_MEM;
  freeNumaInfo(&hostNuma);
  dropTopology();
  return 0;
}

// ---- the record --------------------------------------------------------------------

numaInfo *vnGetNumaInfo(int bindCpus, int hyperthreads) {
  if (!bindCpus) {
    freeNumaInfo(&hostNuma);
    return &hostNuma;
  }
  if (hostNuma.nNumas <= 0 || !hostNuma.numas) {
    initenv_(nullptr, nullptr);
    const char *sim = genParams_[VN_SIMULATE_NUMA].paramValue;
    if (sim && *sim)
      create_test_topology(hyperthreads ? 2 : 1);
    else
      init_numa_topology(hyperthreads);
  }
  return &hostNuma;
}

// Deep copy of the fixed part of a layout; the used counters start at zero. The old nodes of dst
// are released first, so dst and src must be different records. On a failed allocation dst ends up
// without nodes and vnerrno is set.
void copyNumaInfoStatic(numaInfo *dst, const numaInfo *src) {
  freeNodes(dst);
  if (!src || src->nNumas <= 0 || !src->numas) return;
  dst->numas = static_cast<numaStruct *>(calloc(src->nNumas, sizeof(numaStruct)));
  if (!dst->numas) goto nomem;
  dst->nNumas = src->nNumas;
  for (int i = 0; i < src->nNumas; i++) {
    const numaStruct &s = src->numas[i];
    numaStruct &d = dst->numas[i];
    d.maxMemmb = s.maxMemmb;
    d.totalPUs = s.totalPUs;
    if (s.nGpus > 0 && s.gpuid) {
      d.gpuid = static_cast<int *>(malloc(s.nGpus * sizeof(int)));
      if (!d.gpuid) goto nomem;
      memcpy(d.gpuid, s.gpuid, s.nGpus * sizeof(int));
      // A count is stored only after its array exists, so the cleanup at nomem never meets a count
      // without an array.
      d.nGpus = s.nGpus;
    }
    if (s.nCores > 0 && s.cores) {
      d.cores = static_cast<coreStruct *>(calloc(s.nCores, sizeof(coreStruct)));
      if (!d.cores) goto nomem;
      d.nCores = s.nCores;
      for (int c = 0; c < s.nCores; c++) {
        const coreStruct &sc = s.cores[c];
        coreStruct &dc = d.cores[c];
        if (sc.nThreads <= 0) continue;
        dc.logical_id = static_cast<int *>(malloc(sc.nThreads * sizeof(int)));
        dc.os_id = static_cast<int *>(malloc(sc.nThreads * sizeof(int)));
        if (!dc.logical_id || !dc.os_id) goto nomem;
        dc.nThreads = sc.nThreads;
        if (sc.logical_id)
          memcpy(dc.logical_id, sc.logical_id, sc.nThreads * sizeof(int));
        else
          memset(dc.logical_id, 0, sc.nThreads * sizeof(int));
        if (sc.os_id)
          memcpy(dc.os_id, sc.os_id, sc.nThreads * sizeof(int));
        else
          memset(dc.os_id, 0, sc.nThreads * sizeof(int));
      }
    }
  }
  return;
nomem:
  vnerrno = VNE_NO_MEM;
  freeNodes(dst);
}

// Copies the counters and sizes without the core and GPU id arrays, which stay null even where
// nGpus is above zero. Such a copy serves for counting free resources, not for choosing a unit.
void copyNumaInfoDynamic(numaInfo *dst, const numaInfo *src) {
  freeNodes(dst);
  if (!src || src->nNumas <= 0 || !src->numas) return;
  dst->numas = static_cast<numaStruct *>(calloc(src->nNumas, sizeof(numaStruct)));
  if (!dst->numas) {
    vnerrno = VNE_NO_MEM;
    return;
  }
  dst->nNumas = src->nNumas;
  for (int i = 0; i < src->nNumas; i++) {
    const numaStruct &s = src->numas[i];
    numaStruct &d = dst->numas[i];
    d.nGpus = s.nGpus;
    d.maxMemmb = s.maxMemmb;
    d.totalPUs = s.totalPUs;
    d.usedPUs = s.usedPUs;
    d.usedGPUs = s.usedGPUs;
    d.usedMemmb = s.usedMemmb;
  }
}

// ---- taking, binding and releasing units -------------------------------------------

int collect_cores(numa_obj *o, int request, int *out, int *found) {
  for (numa_obj *c = o->child->back; c != o->child && *found < request; c = c->back) {
    if (isUnit(c)) {
      // Outside the simulated layout a chosen unit is not marked until it is bound, so a second
      // walk over the same node would pick it again without the check of out.
      if (c->bound || taken(out, *found, c->index)) continue;
      out[(*found)++] = c->index;
      // The simulated layout holds a unit from the moment it is chosen. On a real host the unit
      // stays free until bind_to_numa_core(), and two searches before that can return the same
      // one.
      if (simulated) {
        c->bound = 1;
        markUsed(c, 1);
      }
    } else {
      collect_cores(c, request, out, found);
    }
  }
  return *found;
}

// Searches below the host only, so asking for the host itself gives null.
numa_obj *find_numa_obj(int type, int index) {
  if (!numaTopology) return nullptr;
  // Breadth does not matter: indices are unique within a kind.
  std::vector<numa_obj *> stack{numaTopology};
  while (!stack.empty()) {
    numa_obj *o = stack.back();
    stack.pop_back();
    if (o->type == type && o->index == index && o != numaTopology) return o;
    for (numa_obj *c = o->child->forw; c != o->child; c = c->forw) stack.push_back(c);
  }
  return nullptr;
}

// Gives back units that this call marked in the simulated layout before it failed.
static void untake(const int *out, int found) {
  if (!simulated) return;
  for (int i = 0; i < found; i++) {
    numa_obj *u = out[i] >= 0 && out[i] < num_numa_cores ? numaCores[out[i]] : nullptr;
    if (u && u->bound) {
      u->bound = 0;
      markUsed(u, -1);
    }
  }
}

// Returns an array of exactly request unit indices, which the caller frees, or null. In the fresh
// simulated layout with one thread per core, a request for 2 on any node gives cores 3 and 2. A
// request for 3 fits no single node and is gathered from the end of the tree as 7, 6 and 5.
int *find_free_numa_core(int request, int numa, int enforce) {
  if (request <= 0 || !numaTopology) return nullptr;
  int *out = static_cast<int *>(calloc(request, sizeof(int)));
  if (!out) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  int found = 0;
  if (numa == VN_NUMA_ANY) {
    if (numa_obj *first = firstOfType(numaTopology, NUMA_NODE)) {
      numa_obj *head = first->parent->child;
      for (numa_obj *n = head->back; n != head; n = n->back) {
        // Only a node that can hold the whole request is used here. Otherwise nothing is taken
        // yet, and the walk over the full tree further down fills the request.
        if (n->total - n->used >= request) {
          collect_cores(n, request, out, &found);
          break;
        }
      }
    }
  } else {
    numa_obj *n = find_numa_obj(NUMA_NODE, numa);
    if (n && n->total - n->used >= request) {
      collect_cores(n, request, out, &found);
    } else if (enforce) {
      free(out);
      return nullptr;
    } else if (n) {
      collect_cores(n, request, out, &found);
    }
  }
  if (found < request) collect_cores(numaTopology, request, out, &found);
  if (found < request) {
    untake(out, found);
    free(out);
    return nullptr;
  }
  return out;
}

// Picks units for an allocation that states how many each node gives. Requests of 2 on node 0 and
// 1 on node 3 of the fresh simulated layout with single-threaded cores return 1, 0 and 7. The
// caller frees the array.
int *fill_numa_cores(int request, const numa_allocation *alloc) {
  if (!alloc) return find_free_numa_core(request, VN_NUMA_ANY, 0);
  if (!numaTopology) return nullptr;
  long long sum = 0;
  int nnumas = alloc->nnumas < 0 ? 0 : (alloc->nnumas > 64 ? 64 : alloc->nnumas);
  for (int i = 0; i < nnumas; i++)
    if (alloc->num_cores_requested_in_each_numa[i] > 0)
      sum += alloc->num_cores_requested_in_each_numa[i];
  // Requests that together pass the range of an int cannot be counted, let alone met.
  if (sum <= 0 || sum > INT_MAX) return nullptr;
  int total = static_cast<int>(sum);
  int *out = static_cast<int *>(malloc(total * sizeof(int)));
  if (!out) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  // Entries that no node could fill stay -1, which binding refuses.
  for (int i = 0; i < total; i++) out[i] = -1;
  int pos = 0;
  for (int i = 0; i < nnumas; i++) {
    int want = alloc->num_cores_requested_in_each_numa[i];
    if (want <= 0) continue;
    numa_obj *n = find_numa_obj(NUMA_NODE, alloc->numa_ids[i]);
    if (n) {
      int found = pos;
      collect_cores(n, pos + want, out, &found);
    }
    // Each node owns a fixed stretch of the array, so the position moves on by what was asked,
    // even if the node supplied less.
    pos += want;
  }
  return out;
}

int bind_to_numa_core(pid_t pid, int count, const int *units) {
  if (!numaTopology || count <= 0 || !units) return -1;
  // Checks the full list before touching anything, so one bad entry, such as a -1 from
  // fill_numa_cores(), leaves both the process and the counters unchanged.
  for (int i = 0; i < count; i++)
    if (units[i] < 0 || units[i] >= num_numa_cores || !numaCores[units[i]]) return -1;

  // The process is bound first and the counters follow. If the binding fails, the units are not
  // recorded as held.
  if (hwTopo && hwloc_topology_is_thissystem(hwTopo)) {
    hwloc_bitmap_t set = hwloc_bitmap_alloc();
    if (!set) {
      vnerrno = VNE_NO_MEM;
      return -1;
    }
    for (int i = 0; i < count; i++) {
      auto *hw = static_cast<hwloc_obj_t>(numaCores[units[i]]->hw);
      if (hw && hw->cpuset) hwloc_bitmap_or(set, set, hw->cpuset);
    }
    int rc = hwloc_set_proc_cpubind(hwTopo, pid, set, HWLOC_CPUBIND_PROCESS);
    hwloc_bitmap_free(set);
    if (rc != 0) {
      vnSysLog(LOG_ERR,
               "%s: hwloc_set_proc_cpubind() failed binding process %d to numa cores [%s]: %m",
               __func__, static_cast<int>(pid), covert_cores_to_str(count, units));
      return -1;
    }
  }
  for (int i = 0; i < count; i++) {
    numa_obj *u = numaCores[units[i]];
    // In the simulated layout a unit is held or not; elsewhere every binding counts.
    if (simulated) {
      if (!u->bound) {
        u->bound = 1;
        markUsed(u, 1);
      }
      continue;
    }
    // Units can be shared: only the first binding raises the used counts. Two bindings of core 5
    // give it a bound of 2 but use up one core.
    if (u->bound++ == 0) markUsed(u, 1);
  }
  return 0;
}

// Undoes one binding per listed unit, or all of them when reset is set. Units that are already
// free or out of range are ignored, so the counts cannot drop below zero here. A unit bound twice
// stays in use after one plain release.
void free_numa_core(int count, const int *units, int reset) {
  if (!numaTopology || !units) return;
  for (int i = 0; i < count; i++) {
    if (units[i] < 0 || units[i] >= num_numa_cores) continue;
    numa_obj *u = numaCores[units[i]];
    if (!u || u->bound <= 0) continue;
    if (reset || simulated)
      u->bound = 0;
    else
      u->bound--;
    if (u->bound == 0) markUsed(u, -1);
  }
}

// Reads the binding of a running process and records a hold on each unit found, so every
// successful call needs a matching free_numa_core(). The caller also frees the returned array. The
// simulated layout gives null, as it has no hwloc topology.
int *find_numa_bound_core(pid_t pid, int *count) {
  if (count) *count = 0;
  if (!hwTopo || !numaTopology) return nullptr;
  hwloc_bitmap_t set = hwloc_bitmap_alloc();
  if (!set) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  if (hwloc_get_proc_cpubind(hwTopo, pid, set, HWLOC_CPUBIND_PROCESS) != 0) {
    if (cpubindFailures++ < CPUBIND_LOG_LIMIT)
      vnSysLog(LOG_ERR, "%s: hwloc_get_proc_cpubind() failed for pid %d %m", __func__,
               static_cast<int>(pid));
    hwloc_bitmap_free(set);
    return nullptr;
  }
  std::vector<int> found;
  for (int i = 0; i < num_numa_cores; i++) {
    numa_obj *u = numaCores[i];
    auto *hw = u ? static_cast<hwloc_obj_t>(u->hw) : nullptr;
    // A unit counts only if all its CPUs are in the binding. A process bound to one thread of a
    // two-thread core therefore does not hold that core when cores are the unit.
    if (hw && hw->cpuset && hwloc_bitmap_isincluded(hw->cpuset, set)) found.push_back(i);
  }
  hwloc_bitmap_free(set);
  if (found.empty()) return nullptr;
  int *out = static_cast<int *>(malloc(found.size() * sizeof(int)));
  if (!out) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  for (size_t i = 0; i < found.size(); i++) {
    out[i] = found[i];
    numa_obj *u = numaCores[found[i]];
    if (u->bound++ == 0) markUsed(u, 1);
  }
  if (count) *count = static_cast<int>(found.size());
  return out;
}

// Sets the memory policy of the caller, not of another process. The first unit alone selects the
// node, and the remaining entries are not looked at.
void bind_to_numa_mem(const int *units, int localOnly) {
  if (!numaTopology || !units || units[0] < 0 || units[0] >= num_numa_cores) return;
  if (numa_available() < 0) return;
  if (!localOnly) {
    // Memory then comes from the node the thread is running on, with other nodes as a fallback
    // when that one is full.
    numa_set_localalloc();
    return;
  }
  numa_obj *node = nodeAbove(numaCores[units[0]]);
  if (!node) return;
  // libnuma numbers nodes as the operating system does, which can differ from the logical index
  // used in the tree.
  std::string text = std::to_string(node->os_index);
  struct bitmask *mask = numa_parse_nodestring(text.c_str());
  if (!mask) {
    vnSysLog(LOG_ERR, "%s: no NUMA node %s on this host", __func__, text.c_str());
    return;
  }
  numa_set_bind_policy(1);
  numa_set_membind(mask);
  numa_free_nodemask(mask);
}

// Returns the most that one node still offers, not the sum over nodes: with 2 and 3 free units the
// answer is 3. A node used beyond its size counts as 0. Without a layout the result is a very
// large number instead of 0.
float max_numa_usable(const numaInfo *info, int kind) {
  if (!info || info->nNumas <= 0 || !info->numas) return 2147483648.0f;
  float best = 0;
  for (int i = 0; i < info->nNumas; i++) {
    const numaStruct &n = info->numas[i];
    float v = 0;
    switch (kind) {
    case VN_NUMA_GPUS:
      v = static_cast<float>(n.nGpus) - n.usedGPUs;
      break;
    case VN_NUMA_MEM:
      v = static_cast<float>(n.maxMemmb - n.usedMemmb);
      break;
    case VN_NUMA_PUS:
      v = static_cast<float>(n.totalPUs - n.usedPUs);
      break;
    default:
      v = 0;
      break;
    }
    if (v > best) best = v;
  }
  return best;
}

// The text lives in one shared buffer, so the pointer holds only until the next call. Units 3 and
// 2 give "3 2", and a null list gives an empty string.
const char *covert_cores_to_str(int count, const int *units) {
  coreText.clear();
  for (int i = 0; units && i < count; i++) {
    if (i) coreText += ' ';
    coreText += std::to_string(units[i]);
  }
  return coreText.c_str();
}

void print_topology() {
  if (!numaTopology) {
    printf("No numa found\n");
    return;
  }
  numa_obj *h = numaTopology;
  for (numa_obj *s = h->child->forw; s != h->child; s = s->forw) {
    printf("Socket %d:\n", s->index);
    for (numa_obj *n = s->child->forw; n != s->child; n = n->forw) {
      printf("  Node: %d:\n", n->index);
      for (numa_obj *c = n->child->forw; c != n->child; c = c->forw) {
        printf("    Core: %d\n", c->index);
        if (c->child->forw == c->child) continue;
        printf("      Thread:");
        for (numa_obj *t = c->child->forw; t != c->child; t = t->forw) printf(" %d", t->index);
        printf("\n");
      }
    }
  }
}

void resetNumaTopology_() {
  freeNumaInfo(&hostNuma);
  dropTopology();
  // dropTopology() keeps this flag, so it is cleared here to return to cores as the unit.
  bindThreads = false;
}
