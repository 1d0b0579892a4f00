// Fuzz target: an Elasticsearch search reply searched as text for a host's samples, which
// are then sorted and written as the four output lines.
#include "hostmetrics.h"
#include "monitor.program.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The reply arrives as a string: the search stops at its first NUL, as it does here.
  const std::string reply(reinterpret_cast<const char *>(data), size);
  std::vector<dataS> samples;
  if (samplesFromReply(reply.c_str(), samples)) formatSamples(std::move(samples));
  return 0;
}
