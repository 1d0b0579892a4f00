// The resource definitions in the order of the library's resource table. This read does not
// look at the mode: without this system's configuration the binding reports the library's error.
#include "handler/res/res.h"

#include "common/response/response.h"

namespace zel::res {

json::Json ResConfJson(const std::vector<vornclient::ResConf> &res) {
  json::Json list = json::Json::array();
  for (const auto &r : res) {
    json::Json e = json::Json::object();
    if (!r.Name.empty()) e["name"] = r.Name;
    if (!r.Desc.empty()) e["desc"] = r.Desc;
    if (!r.Type.empty()) e["type"] = r.Type;
    if (!r.Dir.empty()) e["dir"] = r.Dir;
    if (r.SlotResource) e["slotResource"] = true;
    if (r.Assigned) e["assigned"] = true;
    list.push_back(std::move(e));
  }
  json::Json o = json::Json::object();
  o["res"] = list.empty() ? json::Json(nullptr) : std::move(list);
  o["total"] = res.size();
  return o;
}

void Handler::GetResConf(handler::Context &c) const {
  auto got = binding_->Call(&seam::Calls::VNResConf);
  if (!got) return response::ResErr(c.Req, c.Res, 500, got.error().text);
  response::ResOK(c.Res, ResConfJson(*got));
}

std::shared_ptr<Handler> NewResHandler(std::shared_ptr<seam::Binding> binding) {
  return std::make_shared<Handler>(std::move(binding));
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  return [h](handler::Registrar &r) -> Status {
    r.API("GET", "/res", handler::Bind(h, &Handler::GetResConf));
    return {};
  };
}

} // namespace zel::res
