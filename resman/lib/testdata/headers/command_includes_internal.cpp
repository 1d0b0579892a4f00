// A command source that reaches for an internal header: it must not compile with the
// include path that linking `vorn` gives.
#include "lib.h"

int main() {
  return VN_GEN_PARAM_COUNT;
}
