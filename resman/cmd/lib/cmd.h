// cmd.h: the user commands' support library: custom formats, shared resource tables,
// query timing and JSON text.
#pragma once

#include "cmdout.h"
#include "customf.h"
#include "resourcecmd.h"

#include <cstdio>
#include <new>
#include <string>
#include <sys/time.h>

// Times one library query or printing step: when the timing level is above level the
// destructor logs "L<level> <name> <elapsed> ms" at LOG_INFO. errno and vnerrno are left as
// the query set them.
class QueryTimer {
public:
  explicit QueryTimer(const char *name, int level = 0);
  ~QueryTimer();
  QueryTimer(const QueryTimer &) = delete;
  QueryTimer &operator=(const QueryTimer &) = delete;

private:
  const char *name_;
  int level_;
  timeval start_{};
};

// Appends text as a JSON string: quoted, with quotes, backslashes and control characters
// escaped and each byte that is not part of valid UTF-8 replaced by U+FFFD. A null text
// gives "".
void jsonString(std::string &out, const char *text);
// A text that came from a daemon, made safe to print on a terminal: control characters
// (C0, DEL and C1) and bytes that are not valid UTF-8 are written as \xHH, so that a peer
// cannot send terminal escape sequences through a command's output. A null text gives "".
std::string termText(const char *text);
// Appends a number with the given decimals, or null when it is not finite.
void jsonNumber(std::string &out, double value, int decimals);

// Tells on standard error, once per process, that VN_ENVDIR names a directory that does
// not exist: the library then reads no configuration, and the failures that follow
// would otherwise point at the daemons only. An unset VN_ENVDIR says nothing.
void warnMissingEnvDir(const char *cmd);
// With no configuration to work from, says so on stderr ("vhosts: no configuration: set
// VN_ENVDIR or ...") and gives true, so that the command ends at once instead of waiting on a
// cluster it cannot know.
bool saysNoConfiguration(const char *cmd);

// The -noheader option as getopt gives it: -n with the argument "oheader". Any other
// argument is told as "Invalid option: -n<arg>" on out and gives false.
bool noHeaderOption(const char *arg, FILE *out);

// A command's whole run: body's status, or 255 after telling on standard error that an
// allocation failed.
template <class Body> int runTellingNoMemory(Body &&body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    fprintf(stderr, "%s: %s() failed.\n", "main", "malloc");
    return 255;
  }
}
