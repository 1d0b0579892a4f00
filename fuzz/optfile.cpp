// Fuzz target: a job script with embedded directives, read and joined as an option file,
// split into words and applied to a fresh record. The file is read in this process (the
// real-user child only adds a fork); -R is left out of the template, its check asks the
// cluster.
#include "fuzzenv.h"
#include "libs.submit.h"
#include "libs.subopt.h"

#include <cstdint>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!fuzzenv::writeConfFile("/tmp/fuzz_optfile.XXXXXX", "job.sh", data, size)) return 0;
  const std::string path = std::string(getenv("VN_ENVDIR")) + "/job.sh";
  unsetenv("VN_ENVDIR");
  std::string line(VN_OPTFILE_LINE_LEN, '\0');
  if (readOptFile(path.c_str(), line.data()) < 0 || !line[0]) return 0;
  int argc = 0;
  char **argv = nullptr;
  char buf[VN_SUBOPT_MSG_LEN] = "";
  char *bufp = buf;
  if (parseLine_(line.data(), &argc, &argv, &bufp) != 0 || argc < 2) return 0;
  submit req{};
  for (int &l : req.rLimits) l = -1;
  optind = 1;
  setOption_(
      argc, argv,
      "E:T:w:f:k:m:J:L:u:U:i:o:e:n:q:b:t:sp:s:c:W:F:D:S:C:M:P:p:v:Ip|Is|I|r|H|x|N|B|h|V|G:X:", &req,
      ~0, ~0, &bufp);
  freeSubmit(&req);
  subAddEnv_().clear();
  subRmEnv_().clear();
  return 0;
}
