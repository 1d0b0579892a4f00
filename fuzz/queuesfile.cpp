// Fuzz target: the batch queues reader over a whole file, with the reader options picked by
// the first byte; every queue read must have a name of its own. The system resolver is
// replaced, so host names are looked up in the process only.
#include "lib.h"
#include "vnsched.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
hostent *none(const char *) {
  return nullptr;
}
hostent *noneByAddr(const void *, socklen_t, int) {
  return nullptr;
}
int name(char *buf, size_t len) {
  snprintf(buf, len, "fuzzhost");
  return 0;
}
const vnResolverOps_ offline = {none, noneByAddr, name};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    vnOpenLog("fuzz", nullptr, 1, "LOG_EMERG");
    vnSetResolver_(&offline);
    vnSetLsResolver_(nullptr);
    return true;
  }();
  (void)once;
  static vnInfo info{};
  static bool ready = vnInitResTable(&info) == 0;
  if (!ready || size == 0) return 0;
  static const int optionSets[] = {0, 1, 2, 4 | 1, 8};
  const int options = optionSets[data[0] % (sizeof optionSets / sizeof optionSets[0])];
  char path[] = "/tmp/fuzz_queuesfile.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) abort();
  if (size > 1 && write(fd, data + 1, size - 1) != ssize_t(size - 1)) abort();
  close(fd);
  lsConf *conf = vnGetConf(path);
  unlink(path);
  if (!conf) return 0;
  char clusterName[] = "fuzz";
  sharedConf shared{&info, clusterName, nullptr};
  if (queueConf *q = vnReadQueue(conf, &info, options, &shared)) {
    for (int i = 0; i < q->numQueues; i++) {
      if (!q->queues[i].queue) abort();
      for (int j = 0; j < i; j++)
        if (strcmp(q->queues[i].queue, q->queues[j].queue) == 0) abort();
    }
  }
  vnFreeConf(conf);
  return 0;
}
