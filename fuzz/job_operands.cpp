// Fuzz target: a command's job operand: split, checked, expanded and taken as one job;
// whatever is accepted stays within the array bounds, and an expansion names each id once.
#include "cmd.jobid.h"
#include "jidx.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.substr(0, text.find('\0'));
  std::string work = text;
  int number = -1;
  idxList *list = nullptr;
  if (getJobIdIndexList(work.data(), &number, &list, 0) == 0) {
    if (number < 0 || (list && number == 0)) abort();
    for (idxList *r = list; r; r = r->next)
      if (r->start < 1 || r->end < r->start || r->step < 1 || r->end > 0x3fffffff) abort();
  }
  freeIdxList(list);
  work = text;
  VN_LONG_INT *ids = nullptr;
  const int n = getJobIdList(work.data(), &ids);
  if (n > CMD_MAX_ARRAY_IDS) abort();
  if (n > 0) {
    std::unordered_set<VN_LONG_INT> seen(ids, ids + n);
    if (seen.size() != size_t(n)) abort();
    free(ids);
  }
  work = text;
  VN_LONG_INT one = 0;
  getOneJobId(work.data(), &one, 0);
  return 0;
}
