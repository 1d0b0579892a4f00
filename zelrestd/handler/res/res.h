// GET /res: the cluster's resource definitions, always through the binding.
#pragma once

#include "handler/context.h"
#include "handler/seam/seam.h"
#include "json/bind.h"

#include <memory>
#include <utility>
#include <vector>

namespace zel::res {

// Routes registers the read on a shared handler, which makes one binding call and answers with the
// object from ResConfJson, or with status 500 and the binding's error text.
class Handler {
public:
  explicit Handler(std::shared_ptr<seam::Binding> binding) : binding_(std::move(binding)) {}
  void GetResConf(handler::Context &c) const;

private:
  std::shared_ptr<seam::Binding> binding_;
};

std::shared_ptr<Handler> NewResHandler(std::shared_ptr<seam::Binding> binding = seam::Real());

// An empty list gives null under "res" and a total of 0, not an empty array.
json::Json ResConfJson(const std::vector<vornclient::ResConf> &res);

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::res
