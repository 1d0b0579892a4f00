// Fuzz target: the value parsers of the batch queue file. The first byte picks the
// parser, the rest is the value text; every record is released afterwards.
#include "libs.confrec.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  queueInfoEnt q;
  initQueueInfo(&q);
  switch (data[0] % 6) {
  case 0:
    parseSigActCmd(&q, text.c_str(), "fuzz", 1, "in section Queue ending");
    break;
  case 1:
    terminateWhen(&q, text.c_str(), "fuzz", 1, "in section Queue ending");
    break;
  case 2:
    getReserve(text.c_str(), &q, "fuzz", 1);
    break;
  case 3:
    parse_ownership(&q, text.c_str());
    break;
  case 4:
    parseProcLimit(text.c_str(), &q, "fuzz", 1, "fuzz");
    break;
  default: {
    int limit = 0;
    char *spec = nullptr;
    parseLimitAndSpec(text.data(), &limit, &spec, "model", "CPULIMIT", &q, "fuzz", 1);
    free(spec);
    break;
  }
  }
  freeQueueInfo(&q);
  return 0;
}
