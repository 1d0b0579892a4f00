// Helpers for codec tests: run a record codec over memory in one direction and get the
// bytes, or the outcome and the position where decoding stopped.
#pragma once

#include "lib.h"

#include <vector>

namespace vorntest {

using Bytes = std::vector<unsigned char>;

inline VNHeader headerAt(unsigned version) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.version = uint16_t(version);
  return hdr;
}

// The bytes that codec writes for rec at the version; empty when the encode fails.
template <class T>
Bytes encodeRecord(bool_t (*codec)(XDR *, T *, VNHeader *), T *rec,
                   unsigned version = VORN_XDR_VERSION, size_t capacity = 1 << 16) {
  Bytes buf(capacity);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(buf.data()), u_int(capacity), XDR_ENCODE);
  VNHeader hdr = headerAt(version);
  bool_t ok = codec(&xdrs, rec, &hdr);
  buf.resize(ok ? xdr_getpos(&xdrs) : 0);
  xdr_destroy(&xdrs);
  return buf;
}

struct DecodeResult {
  bool ok;
  u_int consumed; // where the stream stood afterwards
};

// Decodes rec from exactly the given bytes at the version.
template <class T>
DecodeResult decodeRecord(bool_t (*codec)(XDR *, T *, VNHeader *), const Bytes &bytes, T *rec,
                          unsigned version = VORN_XDR_VERSION) {
  Bytes copy(bytes); // a stream over its own buffer, so that reading past it is caught
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(copy.data()), u_int(copy.size()), XDR_DECODE);
  VNHeader hdr = headerAt(version);
  bool ok = codec(&xdrs, rec, &hdr);
  u_int pos = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  return {ok, pos};
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

} // namespace vorntest
