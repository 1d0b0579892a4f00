// Token signing and checking on OpenSSL's HMAC-SHA256.
#include "common/jwt/jwt.h"

#include "json/bind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zel::jwt {
namespace {

// Builds and checks three-part tokens: GenerateToken joins the encoded header and claims with a
// dot, signs that text with hmac and appends the encoded signature. ParseToken goes the other way,
// decoding through FromBase64Url and segment, reading claims with text and number, and signing the
// received text again to compare. Both need a SigningKey that is not empty; ReadSigningKey loads a
// key from a file that passes its owner and mode checks.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The header of every token, byte for byte.
constexpr char kHeader[] = R"({"alg":"HS256","typ":"JWT"})";

// Returns the raw MAC, 32 bytes for SHA-256, or an empty string on failure, which callers must
// treat as an error and not as a signature.
std::string hmac(const std::string &key, const std::string &data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char *>(data.data()), data.size(), mac.data(), &len))
    return {};
  return std::string(reinterpret_cast<char *>(mac.data()), len);
}

// The name is written even when empty, while other claims are left out when empty or zero; a zero
// time thus means not set, and ParseToken skips its check.
json::Json claimsJson(const ZELClaims &c) {
  json::Json j = json::Json::object();
  j["name"] = c.Name;
  if (!c.Audience.empty()) j["aud"] = c.Audience;
  if (c.ExpiresAt != 0) j["exp"] = c.ExpiresAt;
  if (!c.Id.empty()) j["jti"] = c.Id;
  if (c.IssuedAt != 0) j["iat"] = c.IssuedAt;
  if (!c.Issuer.empty()) j["iss"] = c.Issuer;
  if (c.NotBefore != 0) j["nbf"] = c.NotBefore;
  if (!c.Subject.empty()) j["sub"] = c.Subject;
  return j;
}

// Reads one claim; false when it has the wrong type.
bool text(const json::Json &j, const char *key, std::string &out) {
  // A missing or null claim counts as success and leaves out as it was.
  if (!j.contains(key) || j[key].is_null()) return true;
  if (!j[key].is_string()) return false;
  out = j[key].get<std::string>();
  return true;
}
bool number(const json::Json &j, const char *key, std::int64_t &out) {
  if (!j.contains(key) || j[key].is_null()) return true;
  if (!j[key].is_number()) return false;
  double v = j[key].get<double>();
  // The bounds lie just inside the int64 range, so the cast below is defined, and the negated form
  // also refuses NaN; a fraction is cut off, 1.9 becoming 1.
  if (!(v > -9.2e18 && v < 9.2e18)) return false;
  out = static_cast<std::int64_t>(v);
  return true;
}

std::expected<json::Json, std::string> segment(const std::string &part) {
  auto bytes = FromBase64Url(part);
  if (!bytes) return std::unexpected(bytes.error());
  json::Json j = json::Json::parse(*bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected("not a JSON object");
  return j;
}

} // namespace

std::string Base64Url(const std::string &bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte left gives two characters and two bytes give three, without '=' padding: the byte
  // 0x41 becomes 16 and 16, so "QQ".
  if (i + 1 == bytes.size()) {
    unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    unsigned v = at(i) << 16 | at(i + 1) << 8;
    for (int s = 18; s >= 6; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  return out;
}

std::expected<std::string, std::string> FromBase64Url(const std::string &text) {
  std::string t = text;
  while (!t.empty() && t.back() == '=') t.pop_back();
  if (t.size() % 4 == 1) return std::unexpected("bad base64url length");
  std::string out;
  out.reserve(t.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : t) {
    const char *p = std::strchr(kAlphabet, c);
    // strchr also finds the terminating zero, so a zero byte in the text needs its own test.
    if (c == '\0' || !p) return std::unexpected("bad base64url character");
    // For "QQ" acc goes to 16, then 1040 with 12 bits; the top eight give 65, or 0x41, and the
    // four spare bits are zero. "QR" would leave a 1 there and be refused.
    acc = (acc << 6) | static_cast<unsigned>(p - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Only the canonical text of the bytes is taken: spare bits must be zero, so that no two
  // texts stand for one signature.
  if ((acc & ((1u << bits) - 1)) != 0) return std::unexpected("bad base64url padding bits");
  return out;
}

std::expected<std::string, std::string> JWT::GenerateToken(const ZELClaims &claims) const {
  if (SigningKey.empty()) return std::unexpected("key is invalid");
  std::string signing = Base64Url(kHeader) + "." + Base64Url(json::Dump(claimsJson(claims)));
  std::string mac = hmac(SigningKey, signing);
  if (mac.empty()) return std::unexpected("signing failed");
  return signing + "." + Base64Url(mac);
}

std::expected<ZELClaims, std::string> JWT::ParseToken(const std::string &token) const {
  return ParseToken(token, std::time(nullptr));
}

std::expected<ZELClaims, std::string> JWT::ParseToken(const std::string &token,
                                                      std::time_t now) const {
  size_t a = token.find('.'), b = a == std::string::npos ? a : token.find('.', a + 1);
  if (b == std::string::npos || token.find('.', b + 1) != std::string::npos)
    return std::unexpected(kUnavailable);
  auto header = segment(token.substr(0, a));
  auto payload = segment(token.substr(a + 1, b - a - 1));
  auto signature = FromBase64Url(token.substr(b + 1));
  if (!header || !payload || !signature) return std::unexpected(kUnavailable);
  // Only HS256 is ever checked: "none" and every other algorithm are refused unverified.
  if (!header->contains("alg") || (*header)["alg"] != "HS256" || SigningKey.empty())
    return std::unexpected(kUnavailable);
  ZELClaims c;
  if (!text(*payload, "name", c.Name) || !text(*payload, "aud", c.Audience) ||
      !number(*payload, "exp", c.ExpiresAt) || !text(*payload, "jti", c.Id) ||
      !number(*payload, "iat", c.IssuedAt) || !text(*payload, "iss", c.Issuer) ||
      !number(*payload, "nbf", c.NotBefore) || !text(*payload, "sub", c.Subject))
    return std::unexpected(kUnavailable);
  // The MAC covers the text as received, not re-encoded claims, since other JSON spacing or key
  // order would change it.
  std::string want = hmac(SigningKey, token.substr(0, b));
  // Sizes are compared first because CRYPTO_memcmp reads want.size() bytes from both sides.
  bool signed_ok = !want.empty() && want.size() == signature->size() &&
                   CRYPTO_memcmp(want.data(), signature->data(), want.size()) == 0;
  std::int64_t t = static_cast<std::int64_t>(now);
  // Limits are inclusive: with exp 100 a token holds at 100 and expires at 101. Time errors are
  // reported before the signature's verdict, but claims are returned only when both pass.
  if (c.ExpiresAt != 0 && t > c.ExpiresAt) return std::unexpected(kExpired);
  if (c.NotBefore != 0 && t < c.NotBefore) return std::unexpected(kInvalid);
  if (!signed_ok || (c.IssuedAt != 0 && t < c.IssuedAt)) return std::unexpected(kUnavailable);
  return c;
}

std::expected<std::string, std::string> ReadSigningKey(const std::string &path) {
  auto fail = [&](const std::string &why) {
    return std::unexpected("The token signing key file " + path + " " + why);
  };
  // O_NOFOLLOW refuses a symbolic link as the last path part, and O_NONBLOCK keeps the open from
  // hanging on a FIFO; fstat then examines the very file opened, not whatever the path names
  // later.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(std::string("cannot be opened: ") + std::strerror(errno));
  struct stat st {};
  std::string key;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && key.size() < 65536)
      key.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) return fail("cannot be read");
  if (!S_ISREG(st.st_mode)) return fail("is not a regular file");
  if (st.st_uid != ::geteuid()) return fail("is not owned by the daemon's user");
  if ((st.st_mode & 077) != 0) return fail("must not be open to group or others (mode 0600)");
  // Strips one line ending, LF or CRLF, so that it does not become part of the key; a file with
  // just a newline counts as empty.
  if (!key.empty() && key.back() == '\n') key.pop_back();
  if (!key.empty() && key.back() == '\r') key.pop_back();
  if (key.empty()) return fail("is empty");
  return key;
}

} // namespace zel::jwt
