// codectest.h: the one runner of codec tests and fuzz targets: XDR bytes written word by
// word apart from the library's codecs, a codec run over bytes in each direction and in
// free mode, and the fuzz round trip.
#pragma once

#include "lib.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace vorntest {

using Bytes = std::vector<uint8_t>;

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
  Bytes b;
};

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline VNHeader headerAt(unsigned version) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.version = uint16_t(version);
  return hdr;
}

// Runs codec (anything called as codec(XDR *, T *, VNHeader *)) once over a memory
// stream of buf in the given mode; *pos gets where the stream stood afterwards.
template <class T, class Codec>
bool runCodec(Codec codec, uint8_t *buf, size_t size, T *rec, unsigned version, xdr_op op,
              u_int *pos = nullptr) {
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(buf), u_int(size), op);
  VNHeader hdr = headerAt(version);
  bool ok = codec(&xdrs, rec, &hdr);
  if (pos) *pos = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  return ok;
}

// The bytes that codec writes for rec at the version into at most capacity bytes; false
// when the encode fails.
template <class T, class Codec>
bool encodeInto(Codec codec, T *rec, unsigned version, size_t capacity, Bytes *out) {
  out->assign(capacity, 0);
  u_int pos = 0;
  bool ok = runCodec(codec, out->data(), capacity, rec, version, XDR_ENCODE, &pos);
  out->resize(ok ? pos : 0);
  return ok;
}

// The same as a value: empty when the encode fails.
template <class T, class Codec>
Bytes encodeRecord(Codec codec, T *rec, unsigned version = VORN_XDR_VERSION,
                   size_t capacity = 1 << 20) {
  Bytes out;
  encodeInto(codec, rec, version, capacity, &out);
  return out;
}

struct DecodeResult {
  bool ok;
  u_int consumed; // where the stream stood afterwards
  explicit operator bool() const { return ok; }
};

// Decodes rec from exactly the given bytes at the version (a stream over its own copy,
// so that reading past them is caught); *consumed also gets where decoding stopped.
template <class T, class Codec>
DecodeResult decodeRecord(Codec codec, const Bytes &bytes, T *rec,
                          unsigned version = VORN_XDR_VERSION, unsigned *consumed = nullptr) {
  Bytes copy(bytes);
  DecodeResult r{false, 0};
  r.ok = runCodec(codec, copy.data(), copy.size(), rec, version, XDR_DECODE, &r.consumed);
  if (consumed) *consumed = r.consumed;
  return r;
}

// Decodes rec from the bytes read as a file (a stdio stream): the codec reads through the
// stream's own operations, not in place as it reads memory, and the stream tells no bytes
// left. A stream that cannot be opened decodes nothing.
template <class T, class Codec>
bool decodeFromFile(Codec codec, const Bytes &bytes, T *rec, unsigned version = VORN_XDR_VERSION) {
  Bytes copy(bytes);
  copy.push_back(0); // fmemopen takes no empty buffer
  FILE *fp = fmemopen(copy.data(), bytes.size() + 1, "r");
  if (!fp) return false;
  XDR xdrs;
  xdrstdio_create(&xdrs, fp, XDR_DECODE);
  VNHeader hdr = headerAt(version);
  const bool ok = codec(&xdrs, rec, &hdr);
  xdr_destroy(&xdrs);
  fclose(fp);
  return ok;
}

// The bytes as one record of a record stream (one last fragment), ready at its first
// record: a codec reads it through the stream's own operations, and the stream tells no
// position.
struct RecordStream {
  std::vector<char> bytes;
  size_t at = 0;
  XDR xdrs{};
  bool ready = false; // the stream stood at its record
  explicit RecordStream(const Bytes &body) {
    const uint32_t mark = htonl(0x80000000u | uint32_t(body.size()));
    bytes.resize(4);
    memcpy(bytes.data(), &mark, 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    xdrrec_create(&xdrs, 0, 0, this, read, nullptr);
    xdrs.x_op = XDR_DECODE;
    ready = xdrrec_skiprecord(&xdrs);
  }
  ~RecordStream() { xdr_destroy(&xdrs); }
  RecordStream(const RecordStream &) = delete;
  RecordStream &operator=(const RecordStream &) = delete;
  static int read(void *self, void *buf, int len) {
    auto *s = static_cast<RecordStream *>(self);
    const int n = int(std::min<size_t>(size_t(len), s->bytes.size() - s->at));
    memcpy(buf, s->bytes.data() + s->at, size_t(n));
    s->at += size_t(n);
    return n > 0 ? n : -1;
  }
};

// Decodes rec from the bytes read as one record of a record stream.
template <class T, class Codec>
bool decodeFromRecordStream(Codec codec, const Bytes &bytes, T *rec,
                            unsigned version = VORN_XDR_VERSION) {
  RecordStream stream(bytes);
  VNHeader hdr = headerAt(version);
  return stream.ready && codec(&stream.xdrs, rec, &hdr);
}

// Runs the codec in free mode with a header at the version.
template <class T, class Codec>
void releaseRecord(Codec codec, T *rec, unsigned version = VORN_XDR_VERSION) {
  uint8_t none = 0;
  runCodec(codec, &none, 0, rec, version, XDR_FREE);
}

// The versions around every threshold that the load and cluster records and their parts
// compare with.
inline constexpr unsigned loadRecordVersions[] = {
    0, 100, 920, 921, 9220, 9221, 9222, 9229, 9230, 9231, 10240, 10241, 10259, 10260, 65535};

// The version that a fuzz input's byte selects from a table of versions around the
// thresholds its codecs compare with.
template <size_t N> unsigned pickVersion(const unsigned (&versions)[N], uint8_t b) {
  return versions[b % N];
}

// What a fuzz target does with one input: what decodes must encode, decode from that
// encoding, and encode to the same bytes again; any break aborts. release releases a
// record; kept: the decoder keeps the record's arrays in storage of its own, which the
// second decode replaces, so only the last record is released.
template <class T, class Codec, class Release>
void roundTripWith(Codec codec, const Bytes &in, unsigned version, Release release, bool kept,
                   void (*prepare)(T *)) {
  T rec{};
  if (prepare) prepare(&rec);
  if (!decodeRecord(codec, in, &rec, version)) {
    release(&rec);
    return;
  }
  // A re-encoding adds at most the defaults of fields that were cut short: room enough.
  const size_t room = in.size() * 8 + 65536;
  Bytes first, second;
  if (!encodeInto(codec, &rec, version, room, &first)) abort();
  T again{};
  if (prepare) prepare(&again);
  if (!decodeRecord(codec, first, &again, version)) abort();
  if (!encodeInto(codec, &again, version, room, &second) || first != second) abort();
  if (!kept) release(&rec);
  release(&again);
}

// The round trip with a release of the caller's (null: none).
template <class T, class Codec>
void roundTrip(Codec codec, const Bytes &in, unsigned version, void (*release)(T *),
               bool kept = false, void (*prepare)(T *) = nullptr) {
  roundTripWith<T>(
      codec, in, version,
      [release](T *rec) {
        if (release) release(rec);
      },
      kept, prepare);
}

// The round trip that releases through the codec's own free mode.
template <class T>
void roundTrip(bool_t (*codec)(XDR *, T *, VNHeader *), const Bytes &in, unsigned version,
               bool kept, void (*prepare)(T *) = nullptr) {
  roundTripWith<T>(
      codec, in, version, [codec](T *rec) { xdr_vnfree(codec, rec, nullptr); }, kept, prepare);
}

} // namespace vorntest
