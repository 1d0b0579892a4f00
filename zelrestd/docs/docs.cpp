// Filling the document's template, and the registry of documents by instance name.
#include "docs/docs.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace zel::docs {
namespace {

// Keeps API descriptions by instance name and fills the template of one each time it is read.
// Register and SetBasePath change the stored values, and ReadDoc puts them into a copy of the
// template, so a changed base path shows in the next read. The registry is shared by all three,
// and each holds the mutex while using it. The template is held as a view, so its text must
// outlive the registration.
struct Instance {
  SwaggerInfo info;
  std::string_view tpl;
};

std::mutex mu;
std::map<std::string, Instance> &registry() {
  // Built on first use, so the "swagger" entry is there before any caller sees the map.
  static std::map<std::string, Instance> instances = [] {
    std::map<std::string, Instance> m;
    m["swagger"] = {SwaggerInfo{}, Template()};
    return m;
  }();
  return instances;
}

// A JSON string's content, without its quotes.
std::string escape(const std::string &text) {
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw instead.
  std::string quoted =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

bool replace(std::string &doc, std::string_view placeholder, const std::string &value) {
  size_t at = doc.find(placeholder);
  if (at == std::string::npos) return false;
  doc.replace(at, placeholder.size(), value);
  return true;
}

} // namespace

void Register(const std::string &instance, SwaggerInfo info, std::string_view tpl) {
  std::lock_guard lock(mu);
  registry()[instance] = {std::move(info), tpl};
}

void SetBasePath(const std::string &instance, const std::string &basePath) {
  std::lock_guard lock(mu);
  auto &all = registry();
  // Uses find because operator[] would create an entry with an empty template for an unknown name.
  if (auto it = all.find(instance); it != all.end()) it->second.info.BasePath = basePath;
}

std::expected<std::string, std::string> ReadDoc(const std::string &instance) {
  Instance found;
  {
    std::lock_guard lock(mu);
    auto &all = registry();
    auto it = all.find(instance);
    if (it == all.end()) return std::unexpected("no API description named " + instance);
    // Copied under the lock, so the filling below runs without it.
    found = it->second;
  }
  const SwaggerInfo &i = found.info;
  std::string doc(found.tpl);
  // Schemes goes in as a whole JSON array, the others as string content between the template's own
  // quotes. The first missing placeholder ends the chain and makes the read fail.
  bool filled = replace(doc, "{{ marshal .Schemes }}", nlohmann::json(i.Schemes).dump()) &&
                replace(doc, "{{escape .Description}}", escape(i.Description)) &&
                replace(doc, "{{.Title}}", escape(i.Title)) &&
                replace(doc, "{{.Version}}", escape(i.Version)) &&
                replace(doc, "{{.Host}}", escape(i.Host)) &&
                replace(doc, "{{.BasePath}}", escape(i.BasePath));
  if (!filled) return std::unexpected("the API description template lacks a placeholder");
  return doc;
}

} // namespace zel::docs
