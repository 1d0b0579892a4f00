// B/swagger/*any: the viewer's page and files as built in, and the description made afresh.
#include "docs/docs.h"
#include "router/router.h"

namespace zel::router {

void Swagger(Context &c) {
  std::string name = c.Param("any");
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (name == "doc.json") {
    auto doc = docs::ReadDoc("swagger");
    if (!doc) {
      c.Res.status = 500;
      return;
    }
    c.Res.status = 200;
    c.Res.set_content(*doc, "application/json; charset=utf-8");
    return;
  }
  auto file = docs::ViewerFile(name);
  if (!file) return NotFound(c.Res);
  c.Res.status = 200;
  c.Res.set_content(std::string(file->Data), file->ContentType);
}

handler::Registration ViewerRoutes() {
  return [](handler::Registrar &r) -> Status {
    r.API("GET", "/swagger/*any", Swagger, true);
    return {};
  };
}

} // namespace zel::router
