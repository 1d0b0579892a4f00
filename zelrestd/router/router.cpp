// Route set-up; the daemon refuses to start with an API prefix it cannot serve under.
#include "router.h"

#include "../common/logger/daemonlog.h"

namespace zel::router {
namespace {

// The framework's routes are regular expressions: a path is matched literally.
std::string literal(const std::string &path) {
  std::string out;
  for (char c : path) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

} // namespace

std::string APIBase(const config::Config &cfg) {
  std::string base = cfg.WebUrlPath;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/zel/v9.2";
}

RouterSetup NewRouter(const config::Config &cfg, std::shared_ptr<auth::Handler> authHandler) {
  if (cfg.WebUrlPath.empty() || cfg.WebUrlPath.front() != '/')
    logger::GetDefault()->Panic("The web url path is wrong: {}", cfg.WebUrlPath);
  std::string base = literal(APIBase(cfg));
  return [base, authHandler](httplib::Server &server) {
    if (!authHandler) return;
    server.Post(base + "/login",
                [authHandler](const httplib::Request &req, httplib::Response &res) {
                  authHandler->LoginUser(req, res);
                });
    server.Post(base + "/revoke",
                [authHandler](const httplib::Request &req, httplib::Response &res) {
                  authHandler->RevokeToken(req, res);
                });
  };
}

} // namespace zel::router
