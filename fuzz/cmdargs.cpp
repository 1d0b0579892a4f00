// Fuzz target: a command line split in place into arguments, which the option parser
// then reads, and the name and GPU model matchers over the same words.
#include "lib.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  char prog[] = "fuzz";
  char **argv = parseCommandArgs(prog, text.data());
  if (!argv) return 0;
  int argc = 0;
  while (argv[argc]) argc++;
  linux_optind = 1;
  linux_opterr = 0;
  while (linux_getopt(argc, argv, "ab:c") != -1) {
  }
  for (int i = 1; i < argc; i++) {
    matchName(argv[i], argv[argc - i]);
    gpuModel2resname(argv[i]);
    hex2str(argv[i]);
  }
  free(argv);
  return 0;
}
