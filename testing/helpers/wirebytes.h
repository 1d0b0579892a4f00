// Wire bytes written by hand for codec tests: XDR words, strings and size-framed
// elements, and helpers that run a codec over bytes or encode a record into bytes.
#pragma once

#include "lib.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorntest {

// Builds XDR bytes word by word, independently of the library's codecs.
class Wire {
public:
  Wire &u(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
    return *this;
  }
  Wire &i(int32_t v) { return u(uint32_t(v)); }
  Wire &f(float v) {
    uint32_t x;
    std::memcpy(&x, &v, 4);
    return u(x);
  }
  Wire &d(double v) {
    uint64_t x;
    std::memcpy(&x, &v, 8);
    return u(uint32_t(x >> 32)).u(uint32_t(x));
  }
  Wire &s(std::string_view text) {
    u(uint32_t(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    while (b.size() % 4) b.push_back(0);
    return *this;
  }
  Wire &raw(std::initializer_list<uint8_t> bytes) {
    b.insert(b.end(), bytes);
    return *this;
  }
  Wire &append(const Wire &other) {
    b.insert(b.end(), other.b.begin(), other.b.end());
    return *this;
  }
  // One element behind its size word, which counts itself.
  Wire &elem(const std::function<void(Wire &)> &body) {
    Wire e;
    body(e);
    u(uint32_t(e.b.size() + 4));
    return append(e);
  }
  std::vector<uint8_t> b;
};

inline VNHeader headerOf(unsigned version) {
  VNHeader h{};
  h.version = uint16_t(version);
  return h;
}

// Decodes bytes with a codec at a version; *used gets the bytes the codec took.
template <class T, class Codec>
bool decodeBytes(const std::vector<uint8_t> &bytes, T *rec, unsigned version, Codec codec,
                 unsigned *used = nullptr) {
  std::vector<char> buf(bytes.begin(), bytes.end());
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), u_int(buf.size()), XDR_DECODE);
  VNHeader hdr = headerOf(version);
  bool ok = codec(&xdrs, rec, &hdr);
  if (used) *used = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  return ok;
}

// Encodes a record at a version; an empty result when the codec refuses.
template <class T, class Codec>
std::vector<uint8_t> encodeBytes(T *rec, unsigned version, Codec codec, size_t room = 1 << 20) {
  std::vector<char> buf(room);
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), u_int(buf.size()), XDR_ENCODE);
  VNHeader hdr = headerOf(version);
  std::vector<uint8_t> out;
  if (codec(&xdrs, rec, &hdr)) out.assign(buf.begin(), buf.begin() + xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  return out;
}

// Runs a codec in free mode.
template <class T, class Codec> void freeWith(T *rec, unsigned version, Codec codec) {
  char none;
  XDR xdrs;
  xdrmem_create(&xdrs, &none, 0, XDR_FREE);
  VNHeader hdr = headerOf(version);
  codec(&xdrs, rec, &hdr);
}

} // namespace vorntest
