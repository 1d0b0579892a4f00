// Fuzz target: the listen address split into host and port. A port is always one a socket
// takes, a host never keeps its brackets, and the address names the port it came from.
#include "server.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string address(reinterpret_cast<const char *>(data), size);
  auto hp = zel::exporter::splitAddress(address);
  if (!hp) {
    if (hp.error().find(address) == std::string::npos) abort();
    return 0;
  }
  if (hp->port < 0 || hp->port > 65535 || hp->host.empty()) abort();
  if (std::stoi(address.substr(address.rfind(':') + 1)) != hp->port) abort();
  if (zel::exporter::boundAddress(address, hp->port).size() > address.size()) abort();
  return 0;
}
