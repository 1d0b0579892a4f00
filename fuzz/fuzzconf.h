// Set-up shared by the fuzz targets over configuration files: a resolver that keeps every
// look-up in the process, and a section file parsed from the fuzzer's bytes.
#pragma once

#include "hostsfileonly.h"
#include "lib.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzzconf {

inline int fuzzHostName(char *buf, size_t len) {
  snprintf(buf, len, "fuzzhost");
  return 0;
}
// No name or address is known outside the process; the local host is "fuzzhost".
inline const vnResolverOps_ offline = {vornoffline::noName, vornoffline::noAddress, fuzzHostName};

// The bytes parsed as a section file (written to a temporary file named after tmpl, which
// ends in XXXXXX, and removed again); null when vnGetConf refuses them.
inline lsConf *confOf(const uint8_t *data, size_t size, const char *tmpl) {
  char path[64];
  snprintf(path, sizeof path, "%s", tmpl);
  const int fd = mkstemp(path);
  if (fd < 0) abort();
  if (size && write(fd, data, size) != ssize_t(size)) abort();
  close(fd);
  lsConf *conf = vnGetConf(path);
  unlink(path);
  return conf;
}

} // namespace fuzzconf
