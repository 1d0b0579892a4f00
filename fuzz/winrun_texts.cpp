// Fuzz target of winrun's readers: ldap.json read as the LDAP record, the domain of a base DN,
// the hexadecimal token and its DES decryption, vsub's answer, vread's messages and the
// geometry flag. The first byte picks the reader; nothing is run.
#include "des.h"
#include "fuzzenv.h"
#include "winrun.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 6) {
  case 0:
    if (fuzzenv::writeConfFile("/tmp/fuzz_winrun.XXXXXX", "ldap.json", data + 1, size - 1)) {
      auto s = winrun::readLdapServer(std::string(getenv("VN_ENVDIR")) + "/ldap.json");
      if (s) winrun::domainOfBaseDN(s->BaseDN);
    }
    break;
  case 1:
    winrun::domainOfBaseDN(text);
    break;
  case 2: {
    static const winrun::DesKey key{0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
    (void)winrun::decodeHex(text);
    (void)winrun::DesECBDecrypt(text, key);
    break;
  }
  case 3:
    (void)winrun::submittedJobId(text);
    break;
  case 4:
    winrun::vreadValue(text, "vn_token");
    winrun::vreadValue(text, "sid");
    break;
  default: {
    std::ostringstream out, err;
    zel::shell::Context ctx(out, err);
    ctx.Set("geometry", text);
    (void)winrun::getGeometry(ctx);
    break;
  }
  }
  return 0;
}
