// A command source that declares an internal function of the library itself and calls
// it: linked against the shared library alone it must not link. Built with CALL_PUBLIC
// it calls a public function instead, which must link.
#include "vorn.h"

#include <ctime>

#ifdef CALL_INTERNAL
time_t vnTime_();
#endif

int main() {
#ifdef CALL_INTERNAL
  return vnTime_() > 0 ? 0 : 1;
#else
  return vnSysMsg() ? 0 : 1;
#endif
}
