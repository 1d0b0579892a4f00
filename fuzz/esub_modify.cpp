// Fuzz target: a submission hook's parameter modification file applied to a fresh record,
// and the parameter file of the record that results written again.
#include "libs.esub.h"

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = esubModifyFile_();
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const bool written = size == 0 || write(fd, data, size) == ssize_t(size);
  close(fd);
  if (!written) return 0;
  submit s{};
  for (int &l : s.rLimits) l = -1;
  modifyJobInformation(&s);
  const std::string text = esubParamText_(&s);
  (void)text;
  freeSubmit(&s);
  unlink(path.c_str());
  return 0;
}
