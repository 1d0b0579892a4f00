// tally-exporter's collector: the licence records that "zel li i -l" prints, folded by feature
// and server into totals, free counts and expiry dates, and by user and feature into use.
#pragma once

#include "metrics.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zel::tally {

// One record of zel's JSON array; keys are matched without regard to letter case.
struct Record {
  std::string Server;
  std::string Service;
  std::string Vendor;
  std::string Feature;
  std::int64_t Total = 0;
  std::int64_t Free = 0;
  std::string Expiry;
  std::string User;
  std::int64_t InUse = 0;
  std::string Version;
};

// The expiry of a feature whose date does not parse (a permanent licence, for one).
inline constexpr double kNoExpiry = 9.223372e18;

// The totals of one feature on one server.
struct FeatureMetrics {
  double total = 0;
  double free = 0;
  std::string vendor;
  double expiry = kNoExpiry;
  std::string server;
  std::string feature;
  std::string service;
};

// The use of one feature by one user, over every server.
struct FeatureUserMetrics {
  double use = 0;
  std::string user;
  std::string feature;
};

struct LicenceTables {
  std::vector<FeatureMetrics> features; // in order of first appearance
  std::vector<FeatureUserMetrics> uses; // in order of first appearance
};

// The records of zel's output: a JSON array of objects (null counts as no records). Fails on
// anything else, or on a field of the wrong type.
std::expected<std::vector<Record>, std::string> decodeRecords(std::string_view text);

// Seconds since 1970 of a date written as two-digit day, English month abbreviation (any
// letter case) and four-digit year joined by "-", at local midnight; kNoExpiry when the text
// is not such a date or the day lies before 2 January 1970.
double parseExpiry(std::string_view text);

// Walks the records in order: records without a feature are passed over, the first record of a
// feature on a server sets its counts, later records of it without a user add theirs, and any
// record with a positive InUse adds to its user's use of the feature.
LicenceTables foldRecords(const std::vector<Record> &records);

// Whether this host exports: true unless zel-exporter.yaml sets master_only and the cluster's
// report names another master host. limit bounds the cluster command.
bool masterme(std::chrono::milliseconds limit);

class LicCollector : public exporter::Collector {
public:
  LicCollector();
  void Describe(const std::function<void(const exporter::Desc &)> &out) const override;
  void Collect(const exporter::ScrapeContext &context, exporter::MetricSink &sink) const override;
  // The samples of tables, in the order a scrape hands them over.
  void Send(const LicenceTables &tables, exporter::MetricSink &sink) const;

private:
  exporter::Desc lictotal, licuse, licfree, licexpiry;
};

std::shared_ptr<LicCollector> NewLicCollector();

} // namespace zel::tally
