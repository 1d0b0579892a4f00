// The scheduler's general, power-saving and scaling parameters: shown from the own scheduler or
// from LSF's bparams, and changed by a cluster administrator through the three parameter files,
// each merged into the file as it is so that keys this record does not know stay.
#pragma once

#include "handler/context.h"
#include "handler/seam/seam.h"

#include "error/error.h"
#include "json/bind.h"

#include <memory>
#include <string>
#include <utility>

namespace zel::param {

class Handler {
public:
  explicit Handler(std::shared_ptr<seam::Binding> binding) : binding_(std::move(binding)) {}
  void GetParams(handler::Context &c) const;
  void ModifyParam(handler::Context &c) const;

private:
  std::shared_ptr<seam::Binding> binding_;
};

std::shared_ptr<Handler> NewParamHandler(std::shared_ptr<seam::Binding> binding = seam::Real());

// The REST record {"paramConf", "powerConf", "scaleConf"} of the scheduler's records. The idle
// action trigger duration is shown as its decimal text when idleAsText (own mode), and like
// any other empty value left out otherwise.
json::Json convertVornParams(const vornclient::VnParams &p, bool idleAsText = true);

// What a change request carries, bound and checked.
struct Change {
  json::Json paramConf, powerConf, scaleConf; // objects (empty when not given)
  bool idleGiven = false;                     // "idleActionTriggerDuration" holds an integer
  int64_t idle = 0;
};
// Reads a change body; the error is the reply's text (400).
Expected<Change> bindChange(const std::string &body);
// Merges the request into the records read: integers above 0 and texts not empty are taken,
// the idle action trigger duration when the request gave one.
void mergeChange(const Change &change, vornclient::VnParams &p);

// One parameter file as it is (empty when missing) with the record's keys set under its
// section, every other key kept. The error is that of a file that is no mapping or of the
// encoding.
Expected<std::string> mergedParams(const std::string &old, const vornclient::ParamConf &p,
                                   bool idleGiven);
Expected<std::string> mergedPower(const std::string &old, const vornclient::PowerConf &p);
Expected<std::string> mergedScale(const std::string &old, const vornclient::ScaleConf &p);

// The parameters from the output of bparams -l.
vornclient::VnParams parseBparams(const std::string &output);
// bparams -l run and read.
Expected<vornclient::VnParams> LsfGetParamConf();

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::param
