// Fuzz target: event lines read, written and read again; the second reading must give
// the record back that the first one wrote, byte for byte on the line.
#include "libs.events.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The line a record is written as; the writer must not fail on a memory stream.
std::string write(eventRec *rec) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  if (!out) abort();
  if (vnPutEventRec(out, rec) != 0) abort();
  fclose(out);
  std::string line(buf, len);
  free(buf);
  return line;
}

eventRec *readBack(std::string &line) {
  FILE *in = fmemopen(line.data(), line.size(), "r");
  if (!in) abort();
  int n = 0;
  eventRec *rec = vnGetEventRec(in, &n);
  fclose(in);
  return rec;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string input(reinterpret_cast<const char *>(data), size);
  FILE *in = fmemopen(input.data(), input.size(), "r");
  if (!in) abort();
  int lineNum = 0;
  for (int calls = 0; calls < 64; calls++) {
    eventRec *rec = vnGetEventRec(in, &lineNum);
    if (!rec) {
      if (vnserrno == VNSE_EOF) break;
      continue;
    }
    // The writer puts out the current layout, so the line is read again as current.
    snprintf(rec->version, sizeof(rec->version), "10260");
    std::string first = write(rec);
    eventRec *again = readBack(first);
    if (!again) abort();
    std::string second = write(again);
    if (first != second) abort();
  }
  fclose(in);
  return 0;
}
