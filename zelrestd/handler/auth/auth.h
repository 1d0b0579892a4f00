// Login and revocation: the password check (the site program, else PAM), the token and its
// record in the token store.
#pragma once

#include "common/jwt/jwt.h"
#include "common/kvdb/kvstore.h"
#include "config/config.h"
#include "handler/context.h"

#include "clock/clock.h"

#include <httplib.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace zel::auth {

// The site login program: <parent of VN_ENVDIR>/sbin/sched_auth in own mode,
// LSF_SERVERDIR/sched_auth in LSF mode; empty when that file does not exist.
std::string get_sched_auth_path();

// "sha256:" and the first 12 hex digits of the token's SHA-256: how logs name a token.
std::string TokenTag(const std::string &token);

class Handler {
public:
  Handler(jwt::JWT signer, std::shared_ptr<kvdb::KVStore> db, config::Config conf);
  void LoginUser(const httplib::Request &req, httplib::Response &res);
  void RevokeToken(const httplib::Request &req, httplib::Response &res);

  // Seams: the clock and the PAM check.
  clock::NowFn now = clock::SystemNow;
  std::function<int(const std::string &, const std::string &, const std::string &)> pam;

private:
  bool passwordAccepted(const std::string &user, const std::string &password, bool siteProgram);
  jwt::JWT jwt_;
  std::shared_ptr<kvdb::KVStore> db_;
  config::Config conf_;
};

std::shared_ptr<Handler> NewAuthHandler(jwt::JWT signer, std::shared_ptr<kvdb::KVStore> db,
                                        const config::Config &conf);

// B/login and B/revoke, both passed by the token check without a token.
handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::auth
