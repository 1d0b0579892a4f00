// Fuzz target of the front ends' key readers: ldap.key (64 hexadecimal digits) of vntool and
// winrun.key (16) of winrun, read from the configuration directory, and the token's
// decryption with the key the file gave.
#include "des.h"
#include "fuzzenv.h"
#include "ldapconf.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  if (!fuzzenv::writeConfFile("/tmp/fuzz_keys.XXXXXX", "ldap.key", data, size) ||
      !fuzzenv::writeConfFile("/tmp/fuzz_keys.XXXXXX", "winrun.key", data, size))
    return 0;
  const std::string dir = getenv("VN_ENVDIR");
  chmod((dir + "/ldap.key").c_str(), 0600);
  (void)vntool::ldapKey(dir);
  if (auto key = winrun::desKey())
    (void)winrun::DesECBDecrypt(std::string(reinterpret_cast<const char *>(data), size), *key);
  return 0;
}
