// Fuzz target: the process information file's lines and the job usage walk over the table
// they make, from arbitrary bytes.
#include "lib.h"
#include "lib.pim.h"

#include <cstdint>
#include <cstdlib>

namespace {

int noHostName(char *, size_t) {
  return -1;
}
hostent *noName(const char *) {
  return nullptr;
}
const vnResolverOps_ offline = {noName, nullptr, noHostName};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (vnSetResolver_(&offline), true);
  (void)once;
  if (readPSBuf(reinterpret_cast<const char *>(data), size) < 0) return 0;
  int n = psTableSize_();
  for (int i = 0; i < n && i < 4; i++) {
    const lsPidInfo *p = psTableEntry_(i);
    if (p->ngpus < 0 || p->ngpus > VN_PS_MAX_GPUS || p->command[0] == '\0') abort();
    int groups[] = {p->pgid, p->pid};
    int stale = 0;
    jRusage *r = readPSInfo(2, groups, 0, nullptr, &stale);
    if (!r) continue;
    if (r->npids > n || r->npgids > n || r->nHosts != 1 || r->pidHostExt->nPids > r->npids) abort();
    for (int k = 1; k < r->npgids; k++)
      if (r->pgid[k - 1] >= r->pgid[k]) abort();
  }
  return 0;
}
