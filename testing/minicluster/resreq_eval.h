// Judging resource requirements over the fixture's hosts as the load information daemon
// does: the requirement's select text runs in a safe Tcl interpreter per host, and the
// order section sorts the hosts that meet it.
#pragma once

#include "fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace mc {

class ReqJudge {
public:
  // The cluster must outlive the judge; its resource table is read once, here.
  explicit ReqJudge(const Cluster &cluster);
  ~ReqJudge();
  ReqJudge(const ReqJudge &) = delete;
  ReqJudge &operator=(const ReqJudge &) = delete;

  // The hosts of pool that meet the requirement, sorted by its order section when it has
  // one (pool order otherwise): 0, or the parser's negative code for a bad requirement.
  int select(const std::string &req, const std::vector<const Host *> &pool,
             std::vector<const Host *> &out);

  // The select text of a requirement, or "" with the parser's code in code.
  std::string selectText(const std::string &req, int &code);
  // Whether a select text holds on a host; a text that fails to evaluate (an undefined
  // value, a command the interpreter does not offer) holds nowhere, with its message in
  // error; malformed tells a text that is no expression at all.
  bool holds(const std::string &selectText, const Host &host, std::string *error = nullptr,
             bool *malformed = nullptr);

private:
  struct State;
  std::unique_ptr<State> s_;
};

} // namespace mc
