// Fuzz target: scrambled passwords and their hexadecimal form: hex2str and str2hex over
// arbitrary digits, decrypt_password over arbitrary blocks, and a round trip through
// encrypt_password that must give the password back.
#include "lib.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.substr(0, text.find('\0'));
  if (char *bytes = hex2str(text.c_str())) {
    char block[64] = {};
    memcpy(block, bytes, 32);
    block[sizeof block - 1] = '\0';
    str2hex(block);
    decrypt_password(block);
  }
  // Both read a whole block of 32 bytes, whatever the text's length.
  char padded[64] = {};
  memcpy(padded, text.data(), text.size() < sizeof padded ? text.size() : sizeof padded - 1);
  str2hex(padded);
  decrypt_password(padded);
  const std::string password = text.substr(0, 31);
  char *scrambled = encrypt_password(password.c_str());
  if (!scrambled) return 0;
  char copy[64];
  memcpy(copy, scrambled, sizeof copy);
  char *back = decrypt_password(copy);
  if (back && strncmp(back, password.c_str(), password.size()) != 0) abort();
  return 0;
}
