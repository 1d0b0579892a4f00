// Release of a host's NUMA layout record.
#include "lib.h"

#include <cstring>

void freeNumaInfo(numaInfo *info) {
  if (!info) return;
  if (info->numas) {
    for (int i = 0; i < info->nNumas; i++) {
      numaStruct *node = &info->numas[i];
      if (node->cores)
        for (int j = 0; j < node->nCores; j++) {
          free(node->cores[j].logical_id);
          free(node->cores[j].os_id);
        }
      free(node->cores);
      free(node->gpuid);
    }
    free(info->numas);
  }
  // The table maps GPUs to the nodes above; its values are not its own.
  nht_destroy(info->gpuNumaTab, nullptr);
  memset(info, 0, sizeof *info);
}
