// The exporter's collector interface over prometheus-cpp: descriptors announced once,
// constant gauge samples sent on every scrape, a registry that gathers them into families
// and the text exposition of those families.
#pragma once

#include <prometheus/metric_family.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel::exporter {

// One metric: fully qualified name, help text and the names of its variable labels.
struct Desc {
  std::string fqName;
  std::string help;
  std::vector<std::string> variableLabels;
};

// The longest label value a sample may carry; a longer one drops the sample (with a log line
// once per family and scrape) rather than copy it into every sample of its record.
inline constexpr size_t kMaxLabelBytes = 65536;

// What one scrape asks of the collectors besides their samples.
struct ScrapeContext {
  // The time the scraper gives a scrape (its time-out); zero when it says nothing.
  std::chrono::milliseconds timeout{0};
};

// Receives the samples of one scrape: a gauge of desc with value and the label values in the
// order of desc's labels.
class MetricSink {
public:
  virtual ~MetricSink() = default;
  virtual void send(const Desc &desc, double value, std::vector<std::string> labelValues) = 0;
};

class Collector {
public:
  virtual ~Collector() = default;
  // Hands each descriptor over once.
  virtual void Describe(const std::function<void(const Desc &)> &out) const = 0;
  // Sends the samples of one scrape; may run on several threads at once.
  virtual void Collect(const ScrapeContext &context, MetricSink &sink) const = 0;
};

class Registry {
public:
  // Takes the collector's descriptors; refused when a name or label name is not valid or a
  // name is already registered.
  std::expected<void, std::string> Register(std::shared_ptr<const Collector> collector);
  // Runs every collector once and returns the families that got samples, sorted by name.
  // A sample whose label values do not match its descriptor is dropped; label values that
  // are not valid UTF-8 have their bad bytes replaced; a sample with a label value over
  // kMaxLabelBytes is dropped; a sample with the same name and label
  // values as an earlier one of the scrape is dropped.
  std::vector<prometheus::MetricFamily> Gather(const ScrapeContext &context) const;

private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const Collector>> collectors_;
  std::vector<std::string> names_;
};

// The process-wide registry that the HTTP handler exposes.
Registry &DefaultRegistry();

// The families in the Prometheus text exposition format.
std::string exposeText(const std::vector<prometheus::MetricFamily> &families);

// text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string text);

} // namespace zel::exporter
