// GET /limits: the cluster's resource limits with their consumers, maxima and usage, from the
// own scheduler or from the text LSF's blimits prints.
#pragma once

#include "handler/context.h"
#include "handler/seam/seam.h"

#include "error/error.h"
#include "json/bind.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::limit {

class Handler {
public:
  explicit Handler(std::shared_ptr<seam::Binding> binding) : binding_(std::move(binding)) {}
  void GetLimits(handler::Context &c) const;

private:
  std::shared_ptr<seam::Binding> binding_;
};

std::shared_ptr<Handler> NewLimitHandler(std::shared_ptr<seam::Binding> binding = seam::Real());

// The limits of blimits -l.
Expected<std::vector<vornclient::LimitInfo>> LsfLimitInfo();
// The reader of its output, apart from the run.
std::vector<vornclient::LimitInfo> parseBlimits(const std::string &output);
// "current/max" as two numbers; empty or "-" is 0 and 0.
Expected<std::pair<float, float>> parseCurrentMax(const std::string &value);
// One number, with one trailing "G" allowed; empty or "-" is 0.
Expected<float> parseResourceValue(const std::string &value);

// The reply data: the limits and their number.
json::Json LimitListJson(const std::vector<vornclient::LimitInfo> &limits);

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::limit
