// Fuzz target: the logical-line reader in its three modes, the skipping and bounded
// readers, and nextline_, over arbitrary bytes.
#include "lib.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every newline of the input is counted, and every returned line is trimmed (which the
// text shows only when no NUL byte cuts it short).
void readAll(FILE *fp, int mode, size_t newlines, bool hasNul) {
  rewind(fp);
  reset_mygetc();
  int count = 0;
  while (char *line = getNextLineD_(fp, &count, mode)) {
    size_t n = strlen(line);
    if (!hasNul && n && line[n - 1] == ' ') abort();
  }
  if (size_t(count) != newlines) abort();

  rewind(fp);
  reset_mygetc();
  count = 0;
  while (char *line = getNextLineC_(fp, &count, mode))
    if (!line[0]) abort();
  if (size_t(count) != newlines) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *fp = tmpfile();
  if (!fp) abort();
  if (size) fwrite(data, 1, size, fp);
  fflush(fp);
  const size_t newlines = size ? size_t(std::count(data, data + size, '\n')) : 0;
  const bool hasNul = size && memchr(data, '\0', size);
  for (int mode : {0, 1, 2}) readAll(fp, mode, newlines, hasNul);

  rewind(fp);
  vnLineReader_ bounded(16);
  while (const char *line = bounded.next(fp, nullptr, 1))
    if (strlen(line) > 16 || bounded.length() < strlen(line)) abort();

  rewind(fp);
  while (char *line = nextline_(fp))
    if (strlen(line) > 8191 || line[0] == '#') abort();
  fclose(fp);
  return 0;
}
