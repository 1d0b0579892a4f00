// The families that act as the caller, on a loopback router: tokens for any user name (the
// login of the fixture knows only bob), and requests with bodies of any type.
#pragma once

#include "common/jwt/jwt.h"
#include "handler/seam/familytest.h"

#include <string>

namespace usertest {

using namespace familytest;

struct UserFixture : FamilyFixture {
  // A token of the user, as a login would have stored it.
  std::string tokenFor(const std::string &user) {
    zel::jwt::ZELClaims claims;
    claims.Name = user;
    claims.IssuedAt = static_cast<std::int64_t>(now.load());
    claims.Issuer = "Trevane ZEL";
    auto token = zel::jwt::JWT(routestest::kKey).GenerateToken(claims);
    if (!token) return {};
    if (!store->Put("jwt", *token + "-" + user, std::to_string(now.load()))) return {};
    return *token;
  }
  Reply as(const std::string &user, const std::string &method, const std::string &path,
           const std::string &body = "") {
    return call(method, path, body, tokenFor(user));
  }
};

} // namespace usertest
