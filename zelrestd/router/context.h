// What one request carries through the middleware to its handler: the request and reply, the
// route's parameters, and the values the middleware leaves for the later steps.
#pragma once

#include "log/logger.h"

#include <httplib.h>

#include <map>
#include <memory>
#include <string>

namespace zel::router {

struct Route;

struct Context {
  Context(const httplib::Request &req, httplib::Response &res) : Req(req), Res(res) {}
  const httplib::Request &Req;
  httplib::Response &Res;
  // The matched route, null when the path matches none.
  const Route *Matched = nullptr;
  // ":name" and "*any" values by name; "*any" keeps its leading slash.
  std::map<std::string, std::string> Params;
  // "zellogger": the daemon logger, set by the access log step for every request.
  std::shared_ptr<logger::Logger> ZelLogger;
  // "user": the caller's name from the token's claims, set by the token check.
  std::string User;

  std::string Param(const std::string &name) const {
    auto it = Params.find(name);
    return it == Params.end() ? std::string() : it->second;
  }
};

using HandlerFunc = std::function<void(Context &)>;

} // namespace zel::router
