// Route matching by path segments and the run of the middleware chain.
#include "router/engine.h"

#include <algorithm>
#include <cstring>

namespace zel::router {
namespace {

// "/a/b/" -> {"a", "b", ""}; "/" -> {""}.
std::vector<std::string> segments(const std::string &path) {
  std::vector<std::string> out;
  size_t start = path.empty() || path.front() != '/' ? 0 : 1;
  for (;;) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// The rank of a route segment: literal before ":name" before "*any".
int rank(const std::string &seg) {
  if (!seg.empty() && seg.front() == ':') return 1;
  if (!seg.empty() && seg.front() == '*') return 2;
  return 0;
}

bool matches(const Route &route, const std::vector<std::string> &path,
             std::map<std::string, std::string> &params) {
  const auto &pat = route.Segments;
  params.clear();
  for (size_t i = 0; i < pat.size(); ++i) {
    if (i >= path.size()) return false;
    switch (rank(pat[i])) {
    case 2: {
      std::string rest;
      for (size_t j = i; j < path.size(); ++j) rest += "/" + path[j];
      params[pat[i].substr(1)] = rest;
      return true;
    }
    case 1:
      if (path[i].empty()) return false;
      params[pat[i].substr(1)] = path[i];
      break;
    default:
      if (pat[i] != path[i]) return false;
    }
  }
  return pat.size() == path.size();
}

// True when route a is to be preferred to route b for a path both match.
bool better(const Route &a, const Route &b) {
  size_t n = std::min(a.Segments.size(), b.Segments.size());
  for (size_t i = 0; i < n; ++i) {
    int ra = rank(a.Segments[i]), rb = rank(b.Segments[i]);
    if (ra != rb) return ra < rb;
  }
  return a.Segments.size() > b.Segments.size();
}

} // namespace

void NotFound(httplib::Response &res) {
  res.status = 404;
  res.set_content("404 page not found", "text/plain");
}

void Engine::Use(Middleware step) {
  chain_.push_back(std::move(step));
}

void Engine::Handle(const std::string &method, const std::string &path, HandlerFunc handler,
                    bool exempt, bool streams) {
  routes_.push_back({method, path, std::move(handler), exempt, segments(path), streams});
}

Engine::Match Engine::Find(const std::string &method, const std::string &path) const {
  Match best;
  auto parts = segments(path);
  std::map<std::string, std::string> params;
  for (const auto &route : routes_) {
    if (route.Method != method || !matches(route, parts, params)) continue;
    if (!best.route || better(route, *best.route)) best = {&route, params};
  }
  return best;
}

std::string Engine::TrailingSlashRoute(const std::string &method, const std::string &path) const {
  if (path.empty() || path == "/") return {};
  std::string other = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
  return Find(method, other).route ? other : std::string();
}

void Engine::Serve(const httplib::Request &req, httplib::Response &res,
                   const httplib::ContentReader *reader) const {
  // No route has a control byte in its path: "a.txt%00.html" must not reach a handler that
  // takes the name up to the NUL and the type from the rest.
  // Such a request is logged and answered 404 as an unknown path is, token or not.
  static const Route refused{"", "", [](Context &c) { NotFound(c.Res); }, true, {}};
  bool control = std::any_of(req.path.begin(), req.path.end(), [](char ch) {
    return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
  });
  auto found = control ? Match{&refused, {}} : Find(req.method, req.path);
  if (!found.route) {
    if (auto to = TrailingSlashRoute(req.method, req.path); !to.empty()) {
      size_t query = req.target.find('?');
      if (query != std::string::npos) to += req.target.substr(query);
      res.status = req.method == "GET" ? 301 : 307;
      res.set_header("Location", to);
      return;
    }
  }
  RoutedContext c(req, res);
  c.Matched = found.route;
  c.Params = std::move(found.params);
  c.Reader = reader;
  size_t next = 0;
  std::function<void()> step = [&] {
    if (next < chain_.size()) return chain_[next++](c, step);
    if (c.Matched)
      c.Matched->Handler(c);
    else
      NotFound(res);
  };
  step();
}

void Install(const std::shared_ptr<const Engine> &engine, httplib::Server &server) {
  server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
    if (req.path.size() <= kMaxPathBytes) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 414;
    return httplib::Server::HandlerResponse::Handled;
  });
  auto serve = [engine](const httplib::Request &req, httplib::Response &res) {
    engine->Serve(req, res);
  };
  const std::string any = ".*";
  server.Get(any, serve);
  // Streaming routes get the body's reader: the framework tries these before it reads a body.
  for (const auto &route : engine->Routes()) {
    if (!route.Streams || route.Method != "POST") continue;
    std::string pattern;
    for (const auto &seg : route.Segments) {
      pattern += '/';
      if (!seg.empty() && seg.front() == ':') {
        pattern += "[^/]+";
      } else if (!seg.empty() && seg.front() == '*') {
        pattern += ".*";
      } else {
        for (char ch : seg) {
          if (std::strchr("\\^$.|?*+()[]{}", ch)) pattern += '\\';
          pattern += ch;
        }
      }
    }
    server.Post(pattern, [engine](const httplib::Request &req, httplib::Response &res,
                                  const httplib::ContentReader &reader) {
      engine->Serve(req, res, &reader);
    });
  }
  server.Post(any, serve);
  server.Put(any, serve);
  server.Patch(any, serve);
  server.Delete(any, serve);
  server.Options(any, serve);
}

} // namespace zel::router
