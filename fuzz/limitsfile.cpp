// Fuzz target: the resource limits reader over a section file, with the name look-ups kept
// offline; every limit it keeps must be whole, and a second read must free the first.
#include "fuzzconf.h"
#include "lib.h"
#include "lib.host.h"
#include "libs.confrec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

bool setUp() {
  vnOpenLog("fuzz", nullptr, 1, "LOG_EMERG");
  vnSetResolver_(&fuzzconf::offline);
  vnSetLsResolver_(nullptr);
  vnSetGroupFile_("/dev/null");
  vnSetPasswdFile_("/dev/null");
  return true;
}

void check(const resLimitConf *rc) {
  if (!rc) abort();
  if (rc->nLimit < 0 || (rc->nLimit > 0 && !rc->limits)) abort();
  for (int i = 0; i < rc->nLimit; i++) {
    const resLimit &l = rc->limits[i];
    if (l.nConsumer < 1 || l.nRes < 1 || !l.consumers || !l.res) abort();
    for (int c = 0; c < l.nConsumer; c++) {
      const limitConsumer &k = l.consumers[c];
      if (k.consumer < 0 || k.consumer > LIMIT_CONSUMER_PER_USER || !k.def || !k.value) abort();
    }
    for (int r = 0; r < l.nRes; r++) {
      const limitRes &e = l.res[r];
      if (e.res < 0 || e.res > LIMIT_RESOURCE_RESOURCE || !e.windows) abort();
      if (!memchr(e.resName, '\0', sizeof e.resName)) abort();
      if ((e.windows[0] != '\0') != (e.windEdge != 0)) abort();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = setUp();
  (void)ready;
  static vnInfo info = [] {
    vnInfo i{};
    if (vnInitResTable(&i) < 0) abort();
    return i;
  }();
  lsConf *conf = fuzzconf::confOf(data, size, "/tmp/fuzz_limitsfile.XXXXXX");
  if (!conf) return 0;
  check(vnReadRes(conf, &info));
  check(vnReadRes(conf, &info));
  vnFreeConf(conf);
  return 0;
}
