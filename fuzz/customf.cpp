// Fuzz target: the custom format language of the commands' -o option, read against a
// field table with aliases.
#include "customf.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Feeds the input as a format string to readCustomFormat and, when it returns 0, traps unless the
// choice's count and field indices are in range.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  static int n = 0;
  static float f = 0;
  const customF fields[] = {{"group_name:name:hgroup", "%s", "g"},
                            {"members", "%s", ""},
                            {"slots", "%d", &n},
                            {"ut", "%.2f", &f},
                            {nullptr, nullptr, nullptr}};
  std::string format(reinterpret_cast<const char *>(data), size);
  // Cuts at the first NUL, so "ut\0x" becomes "ut"; without one, npos keeps everything.
  format = format.substr(0, format.find('\0'));
  customChoice choice;
  if (readCustomFormat(fields, format.data(), &choice) == 0) {
    if (choice.count < 1 || choice.count > CUSTOMF_MAX_FIELDS) __builtin_trap();
    // Indices 0 to 3 are the four named rows; 4 would be the null terminator.
    for (int i = 0; i < choice.count; i++)
      if (choice.fields[i] < 0 || choice.fields[i] > 3) __builtin_trap();
  }
  return 0;
}
