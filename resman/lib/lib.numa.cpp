// Release of a host's NUMA layout record.
#include "lib.h"

#include <cstdint>
#include <cstring>
#include <malloc.h>

void freeNumaCores_(numaStruct *node) {
  if (!node->cores) return;
  // A decoded node keeps its cores' ids inside the allocation of its core array; a built
  // one gives each core arrays of its own. Only the latter are released one by one.
  const auto start = reinterpret_cast<uintptr_t>(node->cores);
  const uintptr_t end = start + malloc_usable_size(node->cores);
  auto own = [start, end](const int *ids) {
    const auto at = reinterpret_cast<uintptr_t>(ids);
    return ids && (at < start || at >= end);
  };
  for (int j = 0; j < node->nCores; j++) {
    if (own(node->cores[j].logical_id)) free(node->cores[j].logical_id);
    if (own(node->cores[j].os_id)) free(node->cores[j].os_id);
  }
  free(node->cores);
  node->cores = nullptr;
  node->nCores = 0;
}

void freeNumaInfo(numaInfo *info) {
  if (!info) return;
  if (info->numas) {
    for (int i = 0; i < info->nNumas; i++) {
      numaStruct *node = &info->numas[i];
      freeNumaCores_(node);
      free(node->gpuid);
    }
    free(info->numas);
  }
  // The table maps GPUs to the nodes above; its values are not its own.
  nht_destroy(info->gpuNumaTab, nullptr);
  memset(info, 0, sizeof *info);
}
