// The greeting and the pages of the web root.
#include "handler/index/handler.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zel::handler {
namespace fs = std::filesystem;

namespace {

// The text with every action removed; an action that is never closed fails the parse.
std::expected<std::string, std::string> parse(const std::string &name, const std::string &text) {
  std::string out;
  size_t at = 0;
  for (;;) {
    // With "a{{x}}b" the first round copies "a" and moves past "}}"; the second finds no opening
    // and returns "ab". The search for the close starts after the opening braces, and the first
    // "}}" found ends the action.
    size_t open = text.find("{{", at);
    if (open == std::string::npos) return out + text.substr(at);
    out += text.substr(at, open - at);
    size_t close = text.find("}}", open + 2);
    if (close == std::string::npos)
      return std::unexpected("template: " + name + ": unclosed action");
    at = close + 2;
  }
}

} // namespace

// Loading is all or nothing: the first entry that cannot be used ends it with an error, and no
// partial set is returned.
std::expected<Templates, std::string> Templates::Load(const std::string &dir) {
  Templates t;
  std::error_code ec;
  std::string pattern = dir + (!dir.empty() && dir.back() == '/' ? "*" : "/*");
  // The error_code forms keep the iterator from throwing. A directory that cannot be opened sets
  // ec, ends the loop before its first round and is reported after it.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (it->is_directory(ec))
      return std::unexpected("read " + it->path().string() + ": is a directory");
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The check is on in, not on text: an empty file sets the fail bit of text alone and is loaded
    // as an empty template.
    if (!in) return std::unexpected("open " + it->path().string() + ": cannot be read");
    auto parsed = parse(name, text.str());
    if (!parsed) return std::unexpected(parsed.error());
    t.texts_[name] = std::move(*parsed);
  }
  if (ec) return std::unexpected("open " + dir + ": " + ec.message());
  if (t.texts_.empty())
    return std::unexpected("html/template: pattern matches no files: `" + pattern + "`");
  return t;
}

// Names are matched exactly against plain file names, so a name containing a slash finds nothing.
std::expected<std::string, std::string> Templates::Render(const std::string &name) const {
  auto it = texts_.find(name);
  if (it == texts_.end()) return std::unexpected("html/template: \"" + name + "\" is undefined");
  return it->second;
}

void Handler::Index(Context &c) const {
  c.Res.status = 200;
  c.Res.set_content("Hello World!", "text/plain; charset=utf-8");
}

namespace {

// A failed rendering ends the request through the recovery step: 500 with no body.
void render(const std::shared_ptr<const Templates> &pages, Context &c, const std::string &name) {
  // Pages stays null when no web root is set or its directory does not exist.
  if (!pages) throw std::runtime_error("html/template: no templates are loaded");
  auto text = pages->Render(name);
  if (!text) throw std::runtime_error(text.error());
  c.Res.status = 200;
  c.Res.set_content(*text, "text/html; charset=utf-8");
}

} // namespace

void Handler::WebIndex(Context &c) const {
  render(Pages, c, "index.html");
}

void Handler::Web(Context &c) const {
  // "/web/a/b" -> "a/b": the empty part before the first slash and "web" are dropped.
  const std::string &path = c.Req.path;
  // For "/web/index.html" first is 0 and second is 4, which leaves "index.html". A path without a
  // second slash gives an empty name, which no template has.
  size_t first = path.find('/');
  size_t second = first == std::string::npos ? first : path.find('/', first + 1);
  std::string name = second == std::string::npos ? std::string() : path.substr(second + 1);
  render(Pages, c, name);
}

std::shared_ptr<Handler> NewHandler() {
  return std::make_shared<Handler>();
}

Registration Routes(std::shared_ptr<Handler> h, std::string webRoot) {
  return [h = std::move(h), webRoot = std::move(webRoot)](Registrar &r) -> Status {
    r.API("GET", "/", Bind(h, &Handler::Index));
    std::error_code ec;
    // A web root that is missing or cannot be checked does not fail the registration; the page
    // routes are still added and answer 500.
    if (!webRoot.empty() && fs::exists(webRoot, ec)) {
      auto pages = Templates::Load(webRoot);
      if (!pages) return Fail(pages.error());
      // The handlers read Pages through the shared h at each request, so it has to be set before
      // requests are served.
      h->Pages = std::make_shared<const Templates>(std::move(*pages));
    }
    r.Root("GET", "/", Bind(h, &Handler::WebIndex));
    r.Root("GET", "/web", Bind(h, &Handler::WebIndex));
    r.Root("GET", "/web/*any", Bind(h, &Handler::Web));
    return {};
  };
}

} // namespace zel::handler
