// What a handler works with: the request's context, the handler function, and the registrar
// through which each handler family puts its routes on the router. The router implements the
// registrar, so that the handlers need not know the router and the router need not know them.
#pragma once

#include "error/error.h"
#include "log/logger.h"

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zel::handler {

// What one request carries through the middleware to its handler: the request and reply, the
// route's parameters, and the values the middleware leaves for the later steps.
struct Context {
  Context(const httplib::Request &req, httplib::Response &res) : Req(req), Res(res) {}
  const httplib::Request &Req;
  httplib::Response &Res;
  // ":name" and "*any" values by name; "*any" keeps its leading slash.
  std::map<std::string, std::string> Params;
  // "zellogger": the daemon logger, set by the access log step for every request.
  std::shared_ptr<logger::Logger> ZelLogger;
  // "user": the caller's name from the token's claims, set by the token check.
  std::string User;
  // For a streaming route, the reader of the body as it arrives (Req.body stays empty); null
  // for every other route.
  const httplib::ContentReader *Reader = nullptr;

  std::string Param(const std::string &name) const {
    auto it = Params.find(name);
    return it == Params.end() ? std::string() : it->second;
  }
};

using HandlerFunc = std::function<void(Context &)>;

// A method of a handler object as a handler function; the object lives as long as the route.
template <typename H, typename M> HandlerFunc Bind(const std::shared_ptr<H> &h, M method) {
  return [h, method](Context &c) { ((*h).*method)(c); };
}

class Registrar {
public:
  // A route below the API base path; an exempt route is passed by the token check without a
  // token.
  virtual void API(const std::string &method, const std::string &path, HandlerFunc handler,
                   bool exempt = false) = 0;
  // An API route whose handler reads a large body itself, through Context::Reader, instead of
  // finding it whole in memory.
  virtual void StreamingAPI(const std::string &method, const std::string &path,
                            HandlerFunc handler) = 0;
  // A route at the server's root, outside the API, which needs no token. These come after the
  // router's own root routes (the static files).
  virtual void Root(const std::string &method, const std::string &path, HandlerFunc handler) = 0;

protected:
  ~Registrar() = default;
};

// A handler family's routes, put on the registrar once at start-up. A failure stops the
// daemon with its text.
using Registration = std::function<Status(Registrar &)>;

} // namespace zel::handler
