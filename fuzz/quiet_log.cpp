// Linked into every fuzz target: the library's log stays silent, since a fuzzer feeds it
// millions of bad inputs and each would otherwise be told on standard error.
#include "lib.h"

#include <cstdlib>

namespace {

[[maybe_unused]] const bool quiet = [] {
  // Configuration read later keeps the same silence.
  setenv("VN_LOG_MASK", "LOG_EMERG", 1);
  vnSetLogMask(0);
  return true;
}();

} // namespace
