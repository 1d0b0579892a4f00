// A binding for the handlers' tests: the cluster's objects in memory, changed by the writes as
// the scheduler would change them, with the binding's own checks and texts, failures chosen per
// operation, and a record of every call with the hold of the lock it was made in.
#pragma once

#include "handler/seam/seam.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zel::seam {

class FakeBinding final : public Binding {
public:
  // What the cluster holds; tests fill these before the requests.
  vornclient::ClusterInfo cluster;
  std::vector<vornclient::SharedResInfo> sharedRes;
  std::vector<vornclient::ResConf> resConf;
  std::vector<vornclient::LimitInfo> limits;
  std::vector<vornclient::HGInfo> hostGroups;
  // The groups' definitions and counters, and the entries of job owners and queues.
  std::vector<vornclient::UGInfo> userGroups, userEntries;
  std::vector<vornclient::HostInfo> hosts;
  std::vector<vornclient::QueueInfo> queues;
  // What GetVnParamConf answers.
  vornclient::VnParams params;
  // The parameter files by name: what ReadVnYamlConf reads and SetVnYamlConf writes. With
  // realFiles both go to the real files in VN_ENVDIR (and SetVnYamlConf runs vsadmin).
  std::map<std::string, std::string> yamlFiles;
  bool realFiles = false;
  // The jobs a job query finds (those of the asked ids, else all), and the jobs snapshot's time.
  std::vector<vornclient::JobInfo> jobs;
  int64_t snapshotTime = 0;
  // An operation named here ("VNHGInfo", ...) fails with the text.
  std::map<std::string, std::string> failures;

  // Every call so far, as "<hold> <operation>[ <argument>]", holds counted from 1.
  std::vector<std::string> CallLog() const;
  // The holds taken so far.
  int Holds() const;
  // The last shared flag VNSharedRes was given.
  bool lastShared = false;

  Status SetVnYamlConf(const std::string &document, const std::string &fileName) override;
  Result<std::string> ReadVnYamlConf(const std::string &fileName) override;

protected:
  void hold(const std::function<void(seam::Calls &)> &work) override;

private:
  friend class FakeCalls;
  void note(const std::string &call);
  mutable std::mutex mu_; // guards calls_ and holds_
  std::mutex holdMu_;     // the fake's lock, as the real one, not re-entrant
  std::vector<std::string> calls_;
  int holds_ = 0;
  int current_ = 0;
};

} // namespace zel::seam
