// HS256 JSON Web Tokens: the claims in their fixed order, base64url without padding, any other
// algorithm refused, signatures compared in constant time; and the signing key's file.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <string>

namespace zel::jwt {

// "name" then the registered claims; empty or zero ones are left out of the token.
struct ZELClaims {
  std::string Name;
  std::string Audience;       // "aud"
  std::int64_t ExpiresAt = 0; // "exp"
  std::string Id;             // "jti"
  std::int64_t IssuedAt = 0;  // "iat"
  std::string Issuer;         // "iss"
  std::int64_t NotBefore = 0; // "nbf"
  std::string Subject;        // "sub"
};

inline constexpr const char *kExpired = "token expired";
inline constexpr const char *kInvalid = "token invalid";
inline constexpr const char *kUnavailable = "token unvailable";

std::string Base64Url(const std::string &bytes);
// Padding is accepted but not needed; anything outside the alphabet fails.
std::expected<std::string, std::string> FromBase64Url(const std::string &text);

class JWT {
public:
  explicit JWT(std::string signingKey) : SigningKey(std::move(signingKey)) {}
  std::expected<std::string, std::string> GenerateToken(const ZELClaims &claims) const;
  // The claims, or one of the verdicts "token expired", "token invalid", "token unvailable".
  std::expected<ZELClaims, std::string> ParseToken(const std::string &token) const;
  std::expected<ZELClaims, std::string> ParseToken(const std::string &token, std::time_t now) const;

private:
  std::string SigningKey;
};

// The key: the file's content without one final line end. The file must be a regular file
// owned by this process's user with no rights for group or others, and not empty.
std::expected<std::string, std::string> ReadSigningKey(const std::string &path);

} // namespace zel::jwt
