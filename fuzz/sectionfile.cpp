// Fuzz target: the section-file parser and its walk under several condition settings, and
// the parameters reader over the same file.
#include "fuzzconf.h"
#include "vnsched.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <unistd.h>

namespace {

// Reads the file to its end: lines come in file order and the walk leaves nothing behind.
void readAll(lsConf *conf, int confFormat) {
  conf->confhandle->curNode = conf->confhandle->rootNode;
  conf->confhandle->lineCount = 0;
  int last = 0, line = 0;
  while (getNextLineC_conf(conf, &line, confFormat)) {
    if (line <= last) abort();
    last = line;
  }
  if (conf->confhandle->ptrStack->top != -1) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = (vnOpenLog("fuzz", nullptr, 1, "LOG_EMERG"), true);
  (void)quiet;
  lsConf *conf = fuzzconf::confOf(data, size, "/tmp/fuzz_sectionfile.XXXXXX");
  if (!conf) return 0;
  for (unsigned pattern : {0u, ~0u, 0x55555555u, 0xaaaaaaaau}) {
    for (int i = 0; i < conf->numConds; i++) conf->values[i] = (pattern >> (i % 32)) & 1;
    readAll(conf, 0);
    readAll(conf, 1);
    // A walk stopped halfway and rewound reads like a fresh one.
    conf->confhandle->curNode = conf->confhandle->rootNode;
    conf->confhandle->lineCount = 0;
    getNextLine_conf(conf, 0);
    readAll(conf, 0);
  }
  vnReadParam(conf);
  vnFreeConf(conf);
  return 0;
}
