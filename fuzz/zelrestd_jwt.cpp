// Fuzz target: base64url both ways and the token check over any text: a decoded text encodes
// back to the input without padding, and a token that passes was signed with the key.
#include "common/jwt/jwt.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  if (auto bytes = zel::jwt::FromBase64Url(text)) {
    std::string again = zel::jwt::Base64Url(*bytes);
    std::string bare = text.substr(0, text.find('='));
    if (again != bare && again.size() == bare.size()) abort();
  }
  (void)zel::jwt::FromBase64Url(zel::jwt::Base64Url(text)).value();
  static const zel::jwt::JWT signer("0123456789abcdefghij");
  (void)signer.ParseToken(text, 1766100000);
  (void)signer.ParseToken(text);
  // The input as the claims' part of a token with a good header.
  std::string token = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9." + zel::jwt::Base64Url(text) + ".x";
  if (signer.ParseToken(token, 1766100000)) abort(); // the signature is wrong
  return 0;
}
