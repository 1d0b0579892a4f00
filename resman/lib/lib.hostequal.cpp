// The library's comparison of host names, as a public call for the commands.
#include "lib.h"

int vnEqualHost(const char *host1, const char *host2) {
  return host1 && host2 && equalHost_(host1, host2);
}
