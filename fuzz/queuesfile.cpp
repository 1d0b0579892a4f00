// Fuzz target: the batch queues reader over a whole file, with the reader options picked by
// the first byte; every queue read must have a name of its own. The system resolver is
// replaced, so host names are looked up in the process only.
#include "fuzzconf.h"
#include "lib.h"
#include "vnsched.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    vnOpenLog("fuzz", nullptr, 1, "LOG_EMERG");
    vnSetResolver_(&fuzzconf::offline);
    vnSetLsResolver_(nullptr);
    return true;
  }();
  (void)once;
  static vnInfo info{};
  static bool ready = vnInitResTable(&info) == 0;
  if (!ready || size == 0) return 0;
  static const int optionSets[] = {0, 1, 2, 4 | 1, 8};
  const int options = optionSets[data[0] % (sizeof optionSets / sizeof optionSets[0])];
  lsConf *conf = fuzzconf::confOf(data + 1, size - 1, "/tmp/fuzz_queuesfile.XXXXXX");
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
