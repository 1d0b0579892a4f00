// The API description document (OpenAPI 2.0), filled from its embedded template each time it is
// read, and the embedded files of its viewer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::docs {

// The values the template's six placeholders are filled with.
struct SwaggerInfo {
  std::vector<std::string> Schemes;
  std::string Description = "REST API to access Trevane ZEL";
  std::string Title = "Trevane ZEL Rest API";
  std::string Version = "v9.2";
  std::string Host;
  std::string BasePath = "/zel/v9.2";
};

// Registers the values and template under an instance name; "swagger" is registered at start
// of the program.
void Register(const std::string &instance, SwaggerInfo info, std::string_view tpl);
// Sets the base path of a registered instance.
void SetBasePath(const std::string &instance, const std::string &basePath);
// The filled document of an instance, or why it cannot be made.
std::expected<std::string, std::string> ReadDoc(const std::string &instance = "swagger");

// The template as built into the program.
std::string_view Template();

struct Asset {
  std::string_view Data;
  const char *ContentType;
};
// A file of the viewer by its name ("index.html", "swagger-ui.css", ...).
std::optional<Asset> ViewerFile(const std::string &name);

} // namespace zel::docs
