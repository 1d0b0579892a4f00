// HS256 tokens: the exact bytes of an issued token, the verdicts for tampered, unsigned,
// other-algorithm, expired and future tokens, and the signing key file's checks.
#include "common/jwt/jwt.h"
#include "config/components.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace zel::jwt;

namespace {

// Pins the token format to a token computed elsewhere, then checks which verdict ParseToken gives
// for altered, malformed and mistimed tokens. The shared constants and annClaims describe one and
// the same token, so a change to one calls for a change to the others. Most parsing is given an
// explicit time near the issue time, which keeps results independent of the clock. Key files are
// written with exact modes into a temporary directory, and a refusal must name both the path and
// the reason.
const std::string kKey = "0123456789abcdefghi";
// Made apart from this code (Python's hmac) for the claims of `annClaims`.
const std::string kAnnToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJuYW1lIjoiYW5uIiwiaWF0IjoxNzAwMDAwMDAwLCJpc3MiOiJUcmV2YW5lIFpFTCJ9."
    "NSGCNP_Q0GrgWv3zKdMVmzTCI4Q8LYnFuYxs8WXv2RA";
// The middle part of kAnnToken without its dots, so that cases can put it behind another header.
const std::string kAnnPayload =
    "eyJuYW1lIjoiYW5uIiwiaWF0IjoxNzAwMDAwMDAwLCJpc3MiOiJUcmV2YW5lIFpFTCJ9";

// Claims not set here stay empty or zero and are left out of the token; setting one more would
// change the payload and break the match with kAnnToken.
ZELClaims annClaims() {
  ZELClaims c;
  c.Name = "ann";
  c.IssuedAt = 1700000000;
  c.Issuer = "Trevane ZEL";
  return c;
}

TEST(ZelJwt, IssuedTokenHasTheFixedHeaderClaimOrderAndSignature) {
  JWT signer(kKey);
  auto token = signer.GenerateToken(annClaims());
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, kAnnToken);
  // 100 seconds after the issue time; the zero ExpiresAt must count as no expiry, not as one long
  // past.
  auto back = signer.ParseToken(*token, 1700000100);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->Name, "ann");
  EXPECT_EQ(back->IssuedAt, 1700000000);
  EXPECT_EQ(back->Issuer, "Trevane ZEL");
}

TEST(ZelJwt, VerdictsForBadTokens) {
  JWT signer(kKey);
  const std::int64_t now = 1700000100;
  std::string tampered = kAnnToken, spareBits = kAnnToken;
  // Ten characters past the last dot lies inside the signature, where all six bits of a character
  // count.
  size_t mid = kAnnToken.rfind('.') + 10;
  tampered[mid] = tampered[mid] == 'A' ? 'B' : 'A';
  // 32 signature bytes are 256 bits, written as 43 characters of 6 bits, 258 in all: the last
  // character has two spare bits.
  spareBits.back() = 'B'; // the same signature bytes written with a spare bit set
  std::string otherName = Base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." +
                          Base64Url(R"({"name":"bob","iat":1700000000,"iss":"Trevane ZEL"})") +
                          kAnnToken.substr(kAnnToken.rfind('.'));
  ZELClaims expired = annClaims(), notYet = annClaims(), future = annClaims();
  expired.ExpiresAt = now - 1;
  // The issue time stays in the past, so NotBefore alone refuses this token.
  notYet.NotBefore = now + 60;
  // 1700000160: refused at now as kUnavailable, not kInvalid, yet accepted after the loop at
  // exactly that second.
  future.IssuedAt = now + 60;
  struct {
    std::string name, token, verdict;
  } cases[] = {
      {"tampered signature", tampered, kUnavailable},
      {"signature with spare bits set", spareBits, kUnavailable},
      {"payload swapped under a signature", otherName, kUnavailable},
      {"alg none", "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." + kAnnPayload + ".", kUnavailable},
      {"alg HS512",
       "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9." + kAnnPayload +
           kAnnToken.substr(kAnnToken.rfind('.')),
       kUnavailable},
      {"two parts", kAnnToken.substr(0, kAnnToken.rfind('.')), kUnavailable},
      {"four parts", kAnnToken + ".x", kUnavailable},
      {"not base64", "e$J." + kAnnPayload + ".x", kUnavailable},
      {"payload not an object", Base64Url(R"({"alg":"HS256"})") + "." + Base64Url("[1]") + ".x",
       kUnavailable},
      {"name not a text", Base64Url(R"({"alg":"HS256"})") + "." + Base64Url(R"({"name":5})") + ".x",
       kUnavailable},
      {"empty", "", kUnavailable},
      {"expired", *signer.GenerateToken(expired), kExpired},
      {"not yet valid", *signer.GenerateToken(notYet), kInvalid},
      {"issued in the future", *signer.GenerateToken(future), kUnavailable},
      {"other key", *JWT("another-key-1234567").GenerateToken(annClaims()), kUnavailable},
  };
  for (const auto &c : cases) {
    auto r = signer.ParseToken(c.token, now);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.verdict) << c.name;
  }
  // An issue time in the future is accepted once the clock has passed it.
  EXPECT_TRUE(signer.ParseToken(*signer.GenerateToken(future), now + 60));
}

TEST(ZelJwt, Base64UrlRoundTripsEveryLengthWithoutPadding) {
  std::string bytes;
  // Bytes grow after each check, so n is their length and all remainders by three occur. From n =
  // 16 the added value wraps to 0x00, which brings in a zero byte.
  for (int n = 0; n < 20; ++n) {
    std::string enc = Base64Url(bytes);
    EXPECT_EQ(enc.find('='), std::string::npos);
    EXPECT_EQ(FromBase64Url(enc).value(), bytes);
    bytes += static_cast<char>(0xf0 + n);
  }
  EXPECT_EQ(FromBase64Url("YQ==").value(), "a");
  // One character holds only six bits, too few for a byte.
  EXPECT_FALSE(FromBase64Url("Y"));
  EXPECT_FALSE(FromBase64Url("a+b/"));
  EXPECT_FALSE(FromBase64Url("YR")); // "a" with a spare bit set
}

TEST(ZelJwt, KeyFileMustBePrivateRegularAndNotEmpty) {
  vorntest::TempDir tmp;
  // The mode is set after writing, so the umask has no say in it.
  auto keyFile = [&](const std::string &name, const std::string &content, mode_t mode) {
    std::string p = tmp.write(name, content);
    ::chmod(p.c_str(), mode);
    return p;
  };
  EXPECT_EQ(ReadSigningKey(keyFile("ok", kKey + "\n", 0600)).value(), kKey);
  EXPECT_EQ(ReadSigningKey(keyFile("nonl", kKey, 0400)).value(), kKey);
  struct {
    std::string path, why;
  } bad[] = {
      {tmp.path() + "/missing", "cannot be opened"},
      {keyFile("empty", "", 0600), "is empty"},
      {keyFile("newline", "\n", 0600), "is empty"},
      {keyFile("group", kKey, 0640), "must not be open to group or others"},
      {keyFile("world", kKey, 0604), "must not be open to group or others"},
      {tmp.path(), "is not a regular file"},
  };
  for (const auto &b : bad) {
    auto r = ReadSigningKey(b.path);
    ASSERT_FALSE(r) << b.path;
    EXPECT_NE(r.error().find(b.why), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(b.path), std::string::npos) << r.error();
  }
  std::string link = tmp.path() + "/link";
  // The target was accepted above, so only the link itself can cause the refusal.
  ASSERT_EQ(::symlink((tmp.path() + "/ok").c_str(), link.c_str()), 0);
  EXPECT_FALSE(ReadSigningKey(link)); // a link could point anywhere
}

TEST(ZelJwt, KeyFileComesFromTheSettingElseTheConfigurationDirectory) {
  zel::config::Config cfg;
  EXPECT_EQ(KeyFilePath(cfg, "/vorntop/etc"), "/vorntop/etc/zelrestd.key");
  cfg.JwtKeyFile = "/secure/key";
  EXPECT_EQ(KeyFilePath(cfg, "/vorntop/etc"), "/secure/key");
}

} // namespace
