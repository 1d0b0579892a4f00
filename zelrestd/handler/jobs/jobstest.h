// What the job handlers' tests share: tokens of users whose passwords the tests do not know,
// and a job list reply in short ("1 2 total 2", or the status and text of a refusal).
#pragma once

#include "common/jwt/jwt.h"
#include "handler/seam/familytest.h"

#include <string>

namespace jobstest {

using familytest::Reply;

inline std::string tokenFor(familytest::FamilyFixture &f, const std::string &user) {
  zel::jwt::ZELClaims claims;
  claims.Name = user;
  claims.IssuedAt = routestest::kLogin;
  std::string t = *zel::jwt::JWT(routestest::kKey).GenerateToken(claims);
  EXPECT_TRUE(f.store->Put("jwt", t + "-" + user, std::to_string(routestest::kLogin)));
  return t;
}

inline std::string ids(const Reply &r) {
  if (r.status != 200) return std::to_string(r.status) + " " + r.msg();
  std::string out;
  for (const auto &j : r.data()["jobs"]) out += std::to_string(j["jobId"].get<int>()) + " ";
  return out + "total " + std::to_string(r.data()["total"].get<int>());
}

} // namespace jobstest
