// Fuzz target: the site's external user data file read by extern_user_data for an index
// the first line may name; every fragment it keeps must be text.
#include "monitor.h"
#include "monitor.program.h"
#include "vorn.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

std::string dataFile() {
  char tmpl[] = "/tmp/fuzz_userdata.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  return std::string(tmpl) + "/statwatch_user_data";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = dataFile();
  user_data_file = path.c_str();
  FILE *fp = fopen(path.c_str(), "w");
  if (!fp) return 0;
  if (size) fwrite(data, 1, size, fp);
  fclose(fp);
  // The reader refuses a file that others may write.
  chmod(path.c_str(), 0644);
  free(ecol);
  ecol = strdup("userdata");
  if (hashtable *users = extern_user_data("jobs")) {
    hashtable_it it;
    ht_start_iterate(users, &it);
    char *user = nullptr;
    while (void *fragment = ht_iterate(&it, &user))
      if (strlen(static_cast<char *>(fragment)) > 2047 || strlen(user) == 0) abort();
  }
  return 0;
}
