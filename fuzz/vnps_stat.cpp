// Fuzz target: a process's stat line as parse_stat reads it from /proc; the command it
// keeps must be one word that fits its field.
#include "vnps.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The line is read into a buffer of PS_STAT_BUF bytes and ends at its NUL.
  const std::string line(reinterpret_cast<const char *>(data),
                         size < PS_STAT_BUF ? size : PS_STAT_BUF - 1);
  psStat st;
  if (parse_stat(line.c_str(), &st) == 0) {
    const size_t len = strnlen(st.command, sizeof st.command);
    if (len == sizeof st.command) abort();
    for (size_t i = 0; i < len; i++)
      if (static_cast<unsigned char>(st.command[i]) <= ' ') abort();
    psStatus(st.state);
  }
  return 0;
}
