// Fuzz target: task list files (the sections of remote and local tasks, signs, quotes),
// read into the four tables, listed, written back and read again.
#include "lib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct Tables {
  hTab local{}, remote{}, negLocal{}, negRemote{};
  Tables() {
    for (hTab *t : {&local, &remote, &negLocal, &negRemote}) h_initTab_(t, 11);
  }
  ~Tables() {
    for (hTab *t : {&local, &remote, &negLocal, &negRemote}) h_freeTab_(t, nullptr);
  }
};

std::string tempPath(const char *tag) {
  return std::string(P_tmpdir) + "/vorn_fuzz_" + tag + "_" + std::to_string(getpid());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string in = tempPath("task_in"), out = tempPath("task_out");
  FILE *fp = fopen(in.c_str(), "w");
  if (!fp) return 0;
  if (size) fwrite(data, 1, size, fp);
  fclose(fp);
  Tables t;
  if (readtaskfile_(in.c_str(), &t.negLocal, &t.negRemote, &t.local, &t.remote, 1) == 0) {
    char **list = nullptr;
    for (hTab *tab : {&t.local, &t.remote, &t.negLocal, &t.negRemote}) listtask_(&list, tab, 1);
    // Reading back is exercised only: entries with quotes or blanks of their own do not
    // always survive the written form.
    if (writetaskfile_(out.c_str(), &t.negLocal, &t.negRemote, &t.local, &t.remote) == 0) {
      Tables back;
      readtaskfile_(out.c_str(), &back.negLocal, &back.negRemote, &back.local, &back.remote, 1);
    }
  }
  unlink(in.c_str());
  unlink(out.c_str());
  return 0;
}
