// The pages: B/ greets, "/" and "/web" render index.html, "/web/<name>" renders the template
// <name> of the web root.
#pragma once

#include "handler/context.h"

#include <expected>
#include <map>
#include <memory>
#include <string>

namespace zel::handler {

// The page templates of web_root, each named by its file name. A template's text is served as
// it stands, except that its "{{ ... }}" actions render nothing, since pages get no data.
class Templates {
public:
  // Every entry directly in the directory; no entries, a subdirectory or an unclosed action is
  // an error.
  static std::expected<Templates, std::string> Load(const std::string &dir);
  // The rendered text, or why the template cannot be rendered.
  std::expected<std::string, std::string> Render(const std::string &name) const;
  bool Empty() const { return texts_.empty(); }

private:
  std::map<std::string, std::string> texts_;
};

class Handler {
public:
  void Index(Context &c) const;
  void WebIndex(Context &c) const;
  void Web(Context &c) const;

  // Set once at route set-up; none when web_root is not configured.
  std::shared_ptr<const Templates> Pages;
};

std::shared_ptr<Handler> NewHandler();

// B/ below the API, and "/", "/web" and "/web/*any" at the root. The pages of web_root are
// loaded here when the directory exists; templates that cannot be loaded fail the registration.
Registration Routes(std::shared_ptr<Handler> h, std::string webRoot);

} // namespace zel::handler
