// The route table and the middleware chain: routes with ":name" (one segment) and "*any" (the
// rest of the path) parameters, the trailing-slash redirect before the middleware, and the 404
// of an unrouted path after it.
#pragma once

#include "handler/context.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel::router {

using handler::Context;
using handler::HandlerFunc;

struct Route {
  std::string Method;
  std::string Path;
  HandlerFunc Handler;
  // Passed by the token check without a token.
  bool Exempt = false;
  std::vector<std::string> Segments;
  // The handler reads the body as it arrives (POST only).
  bool Streams = false;
};

// The request as the middleware sees it: the handler's context and the route it matched.
struct RoutedContext : Context {
  using Context::Context;
  // The matched route, null when the path matches none.
  const Route *Matched = nullptr;
};

// A middleware step runs `next` to go on, or leaves it uncalled to end the request.
using Middleware = std::function<void(RoutedContext &, const std::function<void()> &next)>;

// The longest request path served; longer ones get 414, as the framework's regular-expression
// matcher would exhaust the stack on them.
inline constexpr size_t kMaxPathBytes = 8192;

class Engine {
public:
  void Use(Middleware step);
  void Handle(const std::string &method, const std::string &path, HandlerFunc handler,
              bool exempt = false, bool streams = false);

  struct Match {
    const Route *route = nullptr;
    std::map<std::string, std::string> params;
  };
  // The route of a method and path: literal segments win over parameters, earlier segments
  // first.
  Match Find(const std::string &method, const std::string &path) const;
  // The path differing from `path` by a trailing slash that has a route of the method, or empty.
  std::string TrailingSlashRoute(const std::string &method, const std::string &path) const;

  void Serve(const httplib::Request &req, httplib::Response &res,
             const httplib::ContentReader *reader = nullptr) const;
  const std::vector<Route> &Routes() const { return routes_; }

private:
  std::vector<Route> routes_;
  std::vector<Middleware> chain_;
};

// Routes every method of the server to the engine.
void Install(const std::shared_ptr<const Engine> &engine, httplib::Server &server);

// Answers 404 with "404 page not found".
void NotFound(httplib::Response &res);

} // namespace zel::router
