// B/login and B/revoke. No log line holds a token: tokens are logged by their tag.
#include "handler/auth/auth.h"

#include "cmd/execcmd.h"
#include "common/logger/daemonlog.h"
#include "common/response/response.h"
#include "handler/auth/pam.h"
#include "json/bind.h"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <cerrno>

namespace zel::auth {
namespace {

// Decides whether a username and password are good, then hands out or withdraws the token that
// stands for that login. Both handlers bind the JSON body and run passwordAccepted before they
// touch jwt_ or db_. They meet in the store's "jwt" table: login writes a record under token + "-"
// + user with the expiry in epoch seconds as its value, and revocation deletes it, so the key must
// be built the same way in both. Login tries the site program first, while revocation goes
// straight to PAM.
constexpr const char *kIssuer = "Trevane ZEL";
constexpr const char *kBadPassword = "Invalid username/password supplied";
// 10 years * 365 days * 24 hours * 60 minutes, leap days not counted.
constexpr std::int64_t kTenYearsMinutes = 5256000;

std::string join(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

} // namespace

std::string get_sched_auth_path() {
  auto found = config::FindVNENVDir();
  if (!found) return {};
  std::string path;
  if (found->second == "zel") {
    // A directory found as /opt/z/etc gives /opt/z/sbin/sched_auth.
    path = join(join(config::ParentDir(found->first), "sbin"), "sched_auth");
  } else {
    const char *server = std::getenv("LSF_SERVERDIR");
    path = join(server ? server : "", "sched_auth");
  }
  struct stat st {};
  // Only ENOENT counts as absent. After another stat error the path is still returned, so login
  // runs the program and does not slip over to PAM.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
  return path;
}

std::string TokenTag(const std::string &token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(token.data()), token.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string tag = "sha256:";
  // Two digits a byte, high half first: 0x4f adds "4f", and six bytes make the twelve digits.
  for (int i = 0; i < 6; ++i) {
    tag += hex[digest[i] >> 4];
    tag += hex[digest[i] & 15];
  }
  return tag;
}

Handler::Handler(jwt::JWT signer, std::shared_ptr<kvdb::KVStore> db, config::Config conf)
    : jwt_(std::move(signer)), db_(std::move(db)), conf_(std::move(conf)) {
  // A public member set to the real check here, so a test can replace it once the handler is
  // built.
  pam = [](const std::string &service, const std::string &user, const std::string &password) {
    return authenticate(service, user, password);
  };
}

std::shared_ptr<Handler> NewAuthHandler(jwt::JWT signer, std::shared_ptr<kvdb::KVStore> db,
                                        const config::Config &conf) {
  return std::make_shared<Handler>(std::move(signer), std::move(db), conf);
}

// One authority decides each call. With siteProgram set and the program present, its answer is
// final; PAM is asked only in the other cases.
bool Handler::passwordAccepted(const std::string &user, const std::string &password,
                               bool siteProgram) {
  if (siteProgram) {
    if (std::string path = get_sched_auth_path(); !path.empty()) {
      logger::GetDefault()->Info("Authenticating user <{}> by using sched_auth", user);
      // The two variables exist in the child's environment only.
      auto r = cmd::ExecCmd({"SCHED_USER=" + user, "SCHED_PASS=" + password}, path, {});
      // A program that fails to start refuses the user, just as one that ran and failed does.
      return r.started && r.Ok();
    }
  }
  std::string service = conf_.PamService.empty() ? "system-auth" : conf_.PamService;
  return pam(service, user, password) == 1;
}

void Handler::LoginUser(const httplib::Request &req, httplib::Response &res) {
  std::string user, password;
  std::int64_t notExpire = 0;
  auto bound = json::Binder()
                   .Text("username", user, true)
                   .Text("password", password, true)
                   .Int("notExpire", notExpire)
                   .Bind(req.body);
  if (!bound) return response::ResErr(req, res, 400, bound.error());
  // Bound as 64 bits so that 4294967296 is refused here; cut to 32 bits it would become 0 and
  // silently ask for the normal lifetime.
  if (notExpire < INT32_MIN || notExpire > INT32_MAX)
    return response::ResErr(req, res, 400, "field \"notExpire\" is out of range");
  if (!passwordAccepted(user, password, true)) {
    logger::GetDefault()->Error("Authentication failed");
    return response::ResErr(req, res, 400, kBadPassword);
  }
  // One clock reading serves both the claim and the record, so the expiry counts from exactly
  // IssuedAt.
  std::time_t t = now();
  jwt::ZELClaims claims;
  claims.Name = user;
  claims.IssuedAt = static_cast<std::int64_t>(t);
  claims.Issuer = kIssuer;
  auto token = jwt_.GenerateToken(claims);
  if (!token) return response::ResErr(req, res, 500, token.error());
  // Any value but 0, negative ones included, selects ten years: 5256000 * 60 adds 315360000
  // seconds to t.
  std::int64_t minutes = notExpire != 0 ? kTenYearsMinutes : config::TimeoutMinutes(conf_);
  std::string expiry = std::to_string(static_cast<std::int64_t>(t) + minutes * 60);
  // The record comes before the reply: if the store fails, the client gets a 500 and no token.
  if (auto put = db_->Put("jwt", *token + "-" + user, expiry); !put)
    return response::ResErr(req, res, 500, put.error().text);
  json::Json data = {{"token", {{"token", *token}, {"userName", user}}}};
  response::ResOK(res, std::move(data));
}

void Handler::RevokeToken(const httplib::Request &req, httplib::Response &res) {
  std::string user, password, token;
  auto bound = json::Binder()
                   .Text("username", user, true)
                   .Text("password", password, true)
                   .Text("token", token, true)
                   .Bind(req.body);
  if (!bound) return response::ResErr(req, res, 400, bound.error());
  auto log = logger::GetDefault();
  if (!passwordAccepted(user, password, false)) {
    log->Error("Authentication failed");
    return response::ResErr(req, res, 400, kBadPassword);
  }
  // A malformed or expired token is answered with 400 here, before the store is asked.
  auto claims = jwt_.ParseToken(token, now());
  if (!claims) {
    log->Error("{}", claims.error());
    return response::ResErr(req, res, 400, claims.error());
  }
  // The key below is built from the caller's name, so another user's token would otherwise end as
  // a missing record with 500 instead of this plain 400.
  if (claims->Name != user)
    return response::ResErr(req, res, 400, "Token does not belong to the user");
  const std::string key = token + "-" + user;
  // The store's texts name the key, which holds the token: the log gets the token's tag.
  auto safe = [&](const kvdb::StoreError &e) {
    if (e.kind != kvdb::StoreError::Kind::Key) return e.text;
    return "key of token " + TokenTag(token) + " of user " + user + " not found";
  };
  // A token revoked before has no record left, so a second revocation stops here with 500.
  if (auto got = db_->Get("jwt", key); !got) {
    log->Error("{}", safe(got.error()));
    // The client sent the token and gets the store's own text; the log gets the version with the
    // tag.
    return response::ResErrLogged(req, res, 500, got.error().text, safe(got.error()));
  }
  if (auto del = db_->DeleteKey("jwt", key); !del) {
    log->Error("{}", safe(del.error()));
    return response::ResErrLogged(req, res, 500, del.error().text, safe(del.error()));
  }
  response::ResOK(res, json::Json::object());
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  return [h = std::move(h)](handler::Registrar &r) -> Status {
    // These handlers answer from the request alone.
    auto bind = [&h](void (Handler::*method)(const httplib::Request &, httplib::Response &)) {
      // Each route's closure copies the shared_ptr, so the handler lives as long as its routes;
      // the reference to h is used only while registering.
      return [h, method](handler::Context &c) { ((*h).*method)(c.Req, c.Res); };
    };
    r.API("POST", "/login", bind(&Handler::LoginUser), true);
    r.API("POST", "/revoke", bind(&Handler::RevokeToken), true);
    return {};
  };
}

} // namespace zel::auth
