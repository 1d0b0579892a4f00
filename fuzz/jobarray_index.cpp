// Fuzz target: the service's job array specifications (job name, job id text and name
// checks): every chain accepted keeps the array bounds, and an expansion names each id once.
#include "jarray.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.substr(0, text.find('\0'));
  int error = 0, limit = 0;
  idxList *list = parseJobArrayIndex(text.c_str(), &error, &limit);
  if (list && error != 0) abort();
  int64_t elements = 0;
  for (idxList *r = list; r; r = r->next) {
    if (r->start < 1 || r->end < r->start || r->step < 1 || r->end > JARRAY_MAX_INDEX) abort();
    elements += (int64_t(r->end) - r->start) / r->step + 1;
    if (!inIdxList(VN_LONG_INT(r->start) << 32, list)) abort();
  }
  if (elements > JARRAY_MAX_SIZE) abort();
  freeIdxList(list);

  int count = 0;
  VN_LONG_INT *ids = nullptr;
  if (getJobIdList(text.c_str(), &count, &ids) == 0) {
    if (count < 1 || count > JARRAY_MAX_SIZE) abort();
    std::unordered_set<VN_LONG_INT> seen(ids, ids + count);
    if (seen.size() != size_t(count)) abort();
    free(ids);
  }
  char *message = nullptr;
  checkNameSpec(text.c_str(), &message);
  if (!message) abort();
  return 0;
}
