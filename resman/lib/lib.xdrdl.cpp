// The shared library's own definitions of the libtirpc codec calls it makes: each passes
// the call on to libtirpc, opened at the first call (lib.dl.h). A command that sends no
// request (-V, a usage message) then loads neither libtirpc nor the Kerberos libraries
// under it at start. The version script keeps them local; the static build links libtirpc
// itself and leaves this file out.
#include "lib.dl.h"
#include "lib.xdr.h"

#include <rpc/xdr.h>

#include <atomic>

extern const bool vnXdrOpenedLate_ = true;

namespace {

// The operation tables of memory streams, as xdrMemOpsLoad_ finds them, but through the
// opened function: the table is still being made when this runs.
bool fillMemOps(decltype(&::xdrmem_create) create) {
  alignas(8) static char bytes[8];
  XDR aligned, unaligned;
  create(&aligned, bytes, 4, XDR_DECODE);
  create(&unaligned, bytes + 1, 4, XDR_DECODE);
  xdrMemOps_ = {aligned.x_ops, unaligned.x_ops};
  return true;
}

// The symbol version the libtirpc headers link against.
constexpr const char *kTirpcVersion = "TIRPC_0.3.0";

struct Tirpc {
  void *lib = vnDlOpen_(VN_SONAME_TIRPC);
  VN_DL_VFN(lib, xdr_bool, kTirpcVersion);
  VN_DL_VFN(lib, xdr_char, kTirpcVersion);
  VN_DL_VFN(lib, xdr_double, kTirpcVersion);
  VN_DL_VFN(lib, xdr_float, kTirpcVersion);
  VN_DL_VFN(lib, xdr_int, kTirpcVersion);
  VN_DL_VFN(lib, xdr_opaque, kTirpcVersion);
  VN_DL_VFN(lib, xdr_short, kTirpcVersion);
  VN_DL_VFN(lib, xdr_u_int, kTirpcVersion);
  VN_DL_VFN(lib, xdr_u_short, kTirpcVersion);
  VN_DL_VFN(lib, xdrmem_create, kTirpcVersion);
  bool memOps = fillMemOps(xdrmem_create);
};
// The codec calls are made once per word: after the first, a call costs a load and a
// test beside the jump, as it does through the loader's table.
std::atomic<const Tirpc *> opened{nullptr};
[[gnu::noinline, gnu::cold]] const Tirpc *openTirpc() {
  static const Tirpc t;
  opened.store(&t, std::memory_order_release);
  return &t;
}
inline const Tirpc &tirpc() {
  const Tirpc *t = opened.load(std::memory_order_acquire);
  if (!t) [[unlikely]]
    t = openTirpc();
  return *t;
}

} // namespace

VN_DL_FORWARD(tirpc, bool_t, xdr_bool, (XDR * x, bool_t *v), (x, v))
VN_DL_FORWARD(tirpc, bool_t, xdr_char, (XDR * x, char *v), (x, v))
VN_DL_FORWARD(tirpc, bool_t, xdr_double, (XDR * x, double *v), (x, v))
VN_DL_FORWARD(tirpc, bool_t, xdr_float, (XDR * x, float *v), (x, v))
VN_DL_FORWARD(tirpc, bool_t, xdr_int, (XDR * x, int *v), (x, v))
VN_DL_FORWARD(tirpc, bool_t, xdr_opaque, (XDR * x, char *p, u_int n), (x, p, n))
VN_DL_FORWARD(tirpc, bool_t, xdr_short, (XDR * x, short *v), (x, v))
VN_DL_FORWARD(tirpc, bool_t, xdr_u_int, (XDR * x, u_int *v), (x, v))
VN_DL_FORWARD(tirpc, bool_t, xdr_u_short, (XDR * x, u_short *v), (x, v))
VN_DL_FORWARD(tirpc, void, xdrmem_create, (XDR * x, char *p, u_int n, enum xdr_op op),
              (x, p, n, op))
