// libs.xdrobj.h: what the codecs of the batch object records (queues, hosts, users,
// groups, limits, shared resources) share: the check of a reply's per-index counts, and
// the readers their decoders take through the toolkit's cursor.
#pragma once

#include "lib.h"
#include "vnsched.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// When decoding: count elements, each of at least fixed bytes plus perIdx bytes for every
// one of nIdx load indices, fit in what is left, and count x nIdx array entries fit an
// int. Neither count may be negative; the products are taken in 64 bits.
bool_t xdrFitsIndexed_(XDR *xdrs, int count, int nIdx, u_int fixed, u_int perIdx);
// Whether p lies in the memory of a decoded queue reply's entries (their strings and
// arrays, each entry's in one arena released with the entry): such a field is the
// reply's, which the next decode empties; a caller may point the field elsewhere (at
// memory of its own, which the next decode then frees) but must never free it.
bool xdrQueueReplyHolds_(const void *p);
// n pairs: entry i of a, then entry i of b, each coded by code. Decoding fills both
// arrays, which must be there; encoding sends a missing array as zeros.
template <class T> bool_t xdrPairs_(XDR *xdrs, T *a, T *b, int n, bool_t (*code)(XDR *, T *)) {
  if (n < 0) return FALSE;
  if (n == 0 || xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op == XDR_DECODE && (!a || !b)) return FALSE;
  for (int i = 0; i < n; i++) {
    T x = a ? a[i] : T(), y = b ? b[i] : T();
    if (!code(xdrs, &x) || !code(xdrs, &y)) return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
      a[i] = x;
      b[i] = y;
    }
  }
  return TRUE;
}

// The same through the toolkit's cursor, decoding only: n pairs into a and b, which must be
// there. Taken in runs of at most 256 pairs, so that a stream's reader copies no more at a
// time whatever count a peer sent.
template <class In, class T> bool xdrInPairs_(In &in, T *a, T *b, int n) {
  if (n <= 0) return n == 0;
  if (!a || !b) return false;
  for (int at = 0; at < n;) {
    const int run = std::min(n - at, 256);
    const unsigned char *p = in.take(size_t(run) * 8);
    if (!p) return false;
    for (int i = 0; i < run; i++, at++, p += 8) {
      xdrFromWord_(a[at], xdrWord_(p));
      xdrFromWord_(b[at], xdrWord_(p + 4));
    }
  }
  return true;
}

// A string into s, which is given size bytes when it has none, as xdr_stringPtr_ decodes.
template <class In> bool xdrInStrPtr_(In &in, char *&s, u_int size) {
  if (!s) {
    if (size == 0 || size > VN_MAX_MSG_BODY) return false;
    s = static_cast<char *>(calloc(size, 1));
    if (!s) return false;
  }
  return in.strBuf(s, size);
}

// A double as libtirpc codes it: the IEEE bytes in network order.
template <class In> bool xdrInDouble_(In &in, double &v) {
  const unsigned char *p = in.take(8);
  if (!p) return false;
  const uint64_t w = uint64_t(xdrWord_(p)) << 32 | xdrWord_(p + 4);
  memcpy(&v, &w, 8);
  return true;
}
