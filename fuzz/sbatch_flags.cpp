// Fuzz target of the Slurm option front end: the option table's parser and value checks over
// words split from the input at NUL bytes, the conversion into vsub's options, and Slurm's
// file-name patterns.
#include "convert.h"
#include "flags.h"
#include "fuzzwords.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto words = fuzzwords::split(data, size);
  if (auto line = sbatch::ParseFlags(sbatch::Flags, words)) {
    (void)sbatch::GetVsubArgs(*line);
    for (const auto &w : line->Args()) (void)sbatch::convertFilename(w);
  }
  for (const auto &w : words) (void)sbatch::convertFilename(w);
  return 0;
}
