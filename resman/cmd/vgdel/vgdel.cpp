// vgdel: deletes the job group named by the first operand; only the first option on the
// line is looked at.
#include "vgdel.h"

#include "cmd.h"

#include <cstdio>
#include <unistd.h>

namespace {

void usage(const char *cmd) {
  fprintf(stderr, "Usage: %s [ -h | -V ] group_name\n", cmd);
}

} // namespace

int vgdelMain(int argc, char **argv) {
  const char *cmd = argv[0];
  opterr = 0;
  optind = 1;
  if (const int c = getopt(argc, argv, "hV"); c != -1) {
    if (c == 'V') {
      printVersion(cmd);
      return 0;
    }
    usage(cmd);
    return c == 'h' ? 0 : 255;
  }
  if (saysNoConfiguration(cmd)) return 255;
  if (vnInit(cmd) < 0) {
    vnSPerror("vnInit");
    return 255;
  }
  if (optind >= argc) {
    usage(cmd);
    return 255;
  }
  // The job limit means nothing to a deletion; it travels as "no limit".
  job_group group{argv[optind], -1};
  if (vnDelJgrp(&group) < 0) {
    vnSPerror(cmd);
    return 255;
  }
  printf("Group %s deleted successfully.\n", argv[optind]);
  return 0;
}
