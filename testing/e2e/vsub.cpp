// vsub: a stand-in of the product's submission command for the whole-system demo and its
// tests. It takes the few options the tour uses and submits through the library's own
// vnSubmit, so the request that reaches the scheduler is the one a real vsub sends.
// Usage: vsub [-J name] [-q queue] [-n slots] command [argument ...]
#include "vnsched.h"
#include "vorn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
  fprintf(stderr, "usage: vsub [-J name] [-q queue] [-n slots] command [argument ...]\n");
  return 255;
}

} // namespace

int main(int argc, char **argv) {
  submit req{};
  for (int &limit : req.rLimits) limit = -1;
  req.numProcessors = req.maxNumProcessors = 1;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string opt = argv[i];
    if (opt == "-J") {
      req.jobName = argv[i + 1];
      req.options |= SUB_JOB_NAME;
    } else if (opt == "-q") {
      req.queue = argv[i + 1];
      req.options |= SUB_QUEUE;
    } else if (opt == "-n") {
      char *end = nullptr;
      const long n = strtol(argv[i + 1], &end, 10);
      if (*end || n < 1 || n > 1 << 20) return usage();
      req.numProcessors = req.maxNumProcessors = int(n);
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  std::string command;
  for (; i < argc; i++) command += (command.empty() ? "" : " ") + std::string(argv[i]);
  req.command = command.data();
  if (vnInit("vsub") < 0) {
    vnSPerror("vsub: vnInit");
    return 255;
  }
  submitReply reply{};
  // The library prints "Job N has been submitted ..." itself.
  if (vnSubmit(&req, &reply) <= 0) {
    vnSPerror("vsub");
    return 255;
  }
  return 0;
}
