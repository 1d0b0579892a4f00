// vapps: the application profiles of the user's and the cluster's files and of the
// scheduler, every one or those named (in any case), as a table or one block each (-l).
#include "vapps.h"

#include "cmd.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads the profiles with one vnReadApp call, keeps those whose names were given after the
// options, and prints each as a table row or a block. Both forms take their values from the same
// small helpers, so they agree on what stands for a missing text or limit. The count of printed
// profiles decides the header, the separators and the exit status.
void usage() {
  fprintf(stderr, "Usage: vapps [-h] [-V] [-l] [-v] [profile ...]\n");
}

std::string shown(const char *s) {
  return s ? termText(s) : "-";
}

int jobRate(const appInfoEnt &a) {
  return a.job_rate > 0 ? a.job_rate : -1;
}
// Whole minutes, rounded down: 150 gives 2, and anything below 60 gives -1.
int pendLimit(const appInfoEnt &a) {
  return a.ptime_limit < 60 ? -1 : a.ptime_limit / 60;
}
// Joins the words with single spaces and adds no quotes, so an argument "a b" looks like two.
std::string options(const appInfoEnt &a) {
  std::string joined;
  for (int i = 0; a.bsubArgv && i < a.bsubArgc; i++) {
    if (i) joined += ' ';
    joined += a.bsubArgv[i] ? a.bsubArgv[i] : "";
  }
  return termText(joined.c_str());
}

bool wanted(const appInfoEnt &a, const std::vector<const char *> &names) {
  if (names.empty()) return true;
  for (const char *n : names)
    if (a.app && strcasecmp(a.app, n) == 0) return true;
  return false;
}

void printRow(const appInfoEnt &a) {
  printf("%-15.15s %-20.20s %-25.25s %18d %21d  %s\n", shown(a.app).c_str(),
         shown(a.confpath).c_str(), shown(a.description).c_str(), jobRate(a), pendLimit(a),
         options(a).c_str());
}

void printBlock(const appInfoEnt &a) {
  printf("\n");
  printf("PRF_NAME:         %s\n", shown(a.app).c_str());
  printf("Description:      %s\n", shown(a.description).c_str());
  printf("Path of vn.apps:  %s\n", shown(a.confpath).c_str());
  printf("VSUB_OPTIONS:     %s\n", options(a).c_str());
  printf("Environments Vars:\n");
  // env is a flat list of names and values and nenv counts the pairs: pair i is at 2i and 2i+1.
  for (int i = 0; a.env && i < a.nenv; i++)
    printf("  %-15.15s = %s\n", shown(a.env[2 * i]).c_str(), shown(a.env[2 * i + 1]).c_str());
  printf("JOB_RATE(JOBS/SEC): %d\n", jobRate(a));
  printf("PEND_TIME_LIMIT(min): %d\n", pendLimit(a));
  printf("\n");
}

} // namespace

int vappsMain(int argc, char **argv) {
  bool longForm = false, verbose = false;
  opterr = 0;
  // getopt keeps its position between calls, so an in-process caller needs this reset.
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "hVlv")) != -1) {
    switch (c) {
    case 'l':
      longForm = true;
      break;
    case 'v':
      verbose = true;
      break;
    case 'V':
      printVersion(argv[0]);
      return 0;
    default:
      usage();
      return 255;
    }
  }
  if (saysNoConfiguration(argv[0])) return 255;
  if (vnInit(argv[0]) < 0) {
    vnSPerror("vnInit");
    return 255;
  }
  const std::vector<const char *> names(argv + optind, argv + argc);

  const appConf *conf = vnReadApp(verbose);
  // The error number decides, not the pointer: a null conf without an error ends as an empty
  // selection.
  if (vnserrno != VNSE_NO_ERROR) {
    vnSPerror("Error");
    return 255;
  }
  int shownCount = 0;
  for (int i = 0; conf && i < conf->numApps; i++) {
    const appInfoEnt &a = conf->apps[i];
    if (!wanted(a, names)) continue;
    if (longForm) {
      if (shownCount) printf("%s\n", std::string(71, '-').c_str());
      printBlock(a);
    } else {
      // The header waits for the first match, so an empty selection prints its message alone.
      if (!shownCount)
        printf("PRF_NAME       LOCATION              DESCRIPTION               JOB_RATE(JOBS/SEC)  "
               "PEND_TIME_LIMIT(min)  BSUB_OPTIONS\n");
      printRow(a);
    }
    shownCount++;
  }
  if (!shownCount) {
    printf("No matching app definition found.\n");
    return 1;
  }
  return 0;
}
