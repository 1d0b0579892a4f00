// Fuzz target: label values repaired to valid UTF-8. The repair is idempotent, keeps valid
// text as it is, and agrees with a decoder written from the standard's table.
#include "metrics.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The length of the well-formed sequence at text[i] (Unicode table 3-7), 0 when none.
size_t wellFormed(const std::string &text, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  size_t left = text.size() - i;
  unsigned char c = b(0);
  if (c <= 0x7F) return 1;
  auto in = [](unsigned char v, unsigned char lo, unsigned char hi) { return v >= lo && v <= hi; };
  if (in(c, 0xC2, 0xDF)) return left >= 2 && in(b(1), 0x80, 0xBF) ? 2 : 0;
  if (in(c, 0xE0, 0xEF)) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return left >= 3 && in(b(1), lo, hi) && in(b(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(c, 0xF0, 0xF4)) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && in(b(1), lo, hi) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

bool valid(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = wellFormed(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string fixed = zel::exporter::validUtf8(text);
  if (!valid(fixed)) abort();
  if (zel::exporter::validUtf8(fixed) != fixed) abort();
  if (valid(text) && fixed != text) abort();
  if (fixed.size() > 3 * text.size()) abort();
  return 0;
}
