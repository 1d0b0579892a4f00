// The round trip that the load and cluster record fuzz targets run: what decodes must
// encode, decode from that encoding, and encode to the same bytes again.
#pragma once

#include "lib.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace loadfuzz {

using Bytes = std::vector<char>;

// The versions around every threshold that the load records and their parts compare with.
inline constexpr unsigned versions[] = {0,    100,  920,   921,   9220,  9221,  9222, 9229,
                                        9230, 9231, 10240, 10241, 10259, 10260, 65535};

inline unsigned versionOf(unsigned b) {
  return versions[b % (sizeof versions / sizeof versions[0])];
}

template <class T> using Codec = bool_t (*)(XDR *, T *, VNHeader *);

inline VNHeader headerAt(unsigned version) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.version = uint16_t(version);
  return hdr;
}

template <class T> bool run(Codec<T> codec, Bytes &buf, T *rec, unsigned version, xdr_op op) {
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), u_int(buf.size()), op);
  VNHeader hdr = headerAt(version);
  bool ok = codec(&xdrs, rec, &hdr);
  if (op == XDR_ENCODE) buf.resize(ok ? xdr_getpos(&xdrs) : 0);
  xdr_destroy(&xdrs);
  return ok;
}

template <class T> void release(Codec<T> codec, T *rec) {
  xdr_vnfree(codec, rec, nullptr);
}

// kept: the decoder keeps the record's arrays in storage of its own, which the second
// decode replaces; only the last record is released then.
template <class T>
void roundTrip(Codec<T> codec, const Bytes &in, unsigned version, bool kept,
               void (*prepare)(T *) = nullptr) {
  T rec{};
  if (prepare) prepare(&rec);
  Bytes copy(in);
  if (!run(codec, copy, &rec, version, XDR_DECODE)) {
    release(codec, &rec);
    return;
  }
  // A re-encoding adds at most the defaults of fields that were cut short: room enough.
  Bytes first(in.size() * 8 + 65536), second(in.size() * 8 + 65536);
  if (!run(codec, first, &rec, version, XDR_ENCODE)) abort();
  T again{};
  if (prepare) prepare(&again);
  Bytes firstCopy(first);
  if (!run(codec, firstCopy, &again, version, XDR_DECODE)) abort();
  if (!run(codec, second, &again, version, XDR_ENCODE) || first != second) abort();
  if (!kept) release(codec, &rec);
  release(codec, &again);
}

} // namespace loadfuzz
