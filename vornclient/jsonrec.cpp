// The number form shared by every record with single-precision fields.
#include "jsonrec.h"

#include <charconv>
#include <cstdlib>

namespace vornclient::jsonrec {

double widen(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
  *r.ptr = '\0';
  return strtod(buf, nullptr);
}

} // namespace vornclient::jsonrec
