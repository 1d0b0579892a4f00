// The shared library's own definitions of the hwloc and libnuma functions it calls, the
// inline helpers of their headers included: each passes the call on to the library,
// opened at the first call (lib.dl.h), so that a command that never looks at the
// topology does not load hwloc, libudev and libnuma at start. The version script keeps
// them local; the static build links the libraries themselves and leaves this file out.
#include "lib.dl.h"

#include <hwloc.h>
#include <numa.h>

namespace {

struct Hwloc {
  void *lib = vnDlOpen_(VN_SONAME_HWLOC);
  VN_DL_FN(lib, hwloc_bitmap_alloc);
  VN_DL_FN(lib, hwloc_bitmap_free);
  VN_DL_FN(lib, hwloc_bitmap_intersects);
  VN_DL_FN(lib, hwloc_bitmap_isincluded);
  VN_DL_FN(lib, hwloc_bitmap_iszero);
  VN_DL_FN(lib, hwloc_bitmap_or);
  VN_DL_FN(lib, hwloc_get_nbobjs_by_depth);
  VN_DL_FN(lib, hwloc_get_obj_by_depth);
  VN_DL_FN(lib, hwloc_get_proc_cpubind);
  VN_DL_FN(lib, hwloc_get_type_depth);
  VN_DL_FN(lib, hwloc_set_proc_cpubind);
  VN_DL_FN(lib, hwloc_topology_destroy);
  VN_DL_FN(lib, hwloc_topology_init);
  VN_DL_FN(lib, hwloc_topology_is_thissystem);
  VN_DL_FN(lib, hwloc_topology_load);
  VN_DL_FN(lib, hwloc_topology_set_io_types_filter);
};
const Hwloc &hwloc() {
  static const Hwloc h;
  return h;
}

// The versions are those the libnuma headers link against.
struct Numa {
  void *lib = vnDlOpen_(VN_SONAME_NUMA);
  VN_DL_VFN(lib, numa_available, "libnuma_1.1");
  VN_DL_VFN(lib, numa_bitmask_free, "libnuma_1.2");
  VN_DL_VFN(lib, numa_node_of_cpu, "libnuma_1.2");
  VN_DL_VFN(lib, numa_parse_nodestring, "libnuma_1.2");
  VN_DL_VFN(lib, numa_set_bind_policy, "libnuma_1.1");
  VN_DL_VFN(lib, numa_set_localalloc, "libnuma_1.1");
  VN_DL_VFN(lib, numa_set_membind, "libnuma_1.2");
};
const Numa &numa() {
  static const Numa n;
  return n;
}

} // namespace

VN_DL_FORWARD(hwloc, hwloc_bitmap_t, hwloc_bitmap_alloc, (void), ())
VN_DL_FORWARD(hwloc, void, hwloc_bitmap_free, (hwloc_bitmap_t b), (b))
VN_DL_FORWARD(hwloc, int, hwloc_bitmap_intersects, (hwloc_const_bitmap_t a, hwloc_const_bitmap_t b),
              (a, b))
VN_DL_FORWARD(hwloc, int, hwloc_bitmap_isincluded, (hwloc_const_bitmap_t a, hwloc_const_bitmap_t b),
              (a, b))
VN_DL_FORWARD(hwloc, int, hwloc_bitmap_iszero, (hwloc_const_bitmap_t b), (b))
VN_DL_FORWARD(hwloc, int, hwloc_bitmap_or,
              (hwloc_bitmap_t res, hwloc_const_bitmap_t a, hwloc_const_bitmap_t b), (res, a, b))
VN_DL_FORWARD(hwloc, unsigned, hwloc_get_nbobjs_by_depth, (hwloc_topology_t t, int depth),
              (t, depth))
VN_DL_FORWARD(hwloc, hwloc_obj_t, hwloc_get_obj_by_depth,
              (hwloc_topology_t t, int depth, unsigned idx), (t, depth, idx))
VN_DL_FORWARD(hwloc, int, hwloc_get_proc_cpubind,
              (hwloc_topology_t t, hwloc_pid_t pid, hwloc_cpuset_t set, int flags),
              (t, pid, set, flags))
VN_DL_FORWARD(hwloc, int, hwloc_get_type_depth, (hwloc_topology_t t, hwloc_obj_type_t type),
              (t, type))
VN_DL_FORWARD(hwloc, int, hwloc_set_proc_cpubind,
              (hwloc_topology_t t, hwloc_pid_t pid, hwloc_const_cpuset_t set, int flags),
              (t, pid, set, flags))
VN_DL_FORWARD(hwloc, void, hwloc_topology_destroy, (hwloc_topology_t t), (t))
VN_DL_FORWARD(hwloc, int, hwloc_topology_init, (hwloc_topology_t * t), (t))
VN_DL_FORWARD(hwloc, int, hwloc_topology_is_thissystem, (hwloc_topology_t t), (t))
VN_DL_FORWARD(hwloc, int, hwloc_topology_load, (hwloc_topology_t t), (t))
VN_DL_FORWARD(hwloc, int, hwloc_topology_set_io_types_filter,
              (hwloc_topology_t t, enum hwloc_type_filter_e filter), (t, filter))

VN_DL_FORWARD(numa, int, numa_available, (void), ())
VN_DL_FORWARD(numa, void, numa_bitmask_free, (struct bitmask * b), (b))
VN_DL_FORWARD(numa, int, numa_node_of_cpu, (int cpu), (cpu))
VN_DL_FORWARD(numa, struct bitmask *, numa_parse_nodestring, (const char *text), (text))
VN_DL_FORWARD(numa, void, numa_set_bind_policy, (int strict), (strict))
VN_DL_FORWARD(numa, void, numa_set_localalloc, (void), ())
VN_DL_FORWARD(numa, void, numa_set_membind, (struct bitmask * mask), (mask))
