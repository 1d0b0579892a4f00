// Fuzz target of vntool's submission wrapper input: the JSON job description, the shell-like
// split of its command and parameters, and the job id in a submission command's answer.
#include "submit.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (auto spec = vntool::readJobSpec(text)) {
    (void)vntool::splitWords(spec->Cmd);
    (void)vntool::splitWords(spec->SchedParams);
  }
  (void)vntool::splitWords(text);
  (void)vntool::jobIdFromOutput(text);
  return 0;
}
