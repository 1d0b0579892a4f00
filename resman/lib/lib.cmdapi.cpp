// Public faces of the library's internal look-ups, for the user commands, which include
// vorn.h only.
#include "lib.h"

hostent *vnResolveHost(const char *name) {
  return Gethostbyname_(name);
}
