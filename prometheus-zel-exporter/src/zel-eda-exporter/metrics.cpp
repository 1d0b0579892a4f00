// Registry and exposition of the exporter's metrics.
#include "metrics.h"

#include "log/logger.h"

#include <prometheus/check_names.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace zel::exporter {
namespace {

// Gathers the samples of one scrape into one family per descriptor.
class FamilySink : public MetricSink {
public:
  // May be called from several threads at once. The checks and the UTF-8 repair work on the
  // caller's own copy, so the lock is held only for the shared maps and the append.
  void send(const Desc &desc, double value, std::vector<std::string> labelValues) override {
    if (labelValues.size() != desc.variableLabels.size()) {
      zel::logger::Stderr().Info("{}: {} label values for {} labels, sample dropped", desc.fqName,
                                 labelValues.size(), desc.variableLabels.size());
      return;
    }
    for (size_t i = 0; i < labelValues.size(); ++i) {
      if (labelValues[i].size() <= kMaxLabelBytes) continue;
      std::lock_guard lock(mu_);
      // The insert succeeds once per family name, and the sink lives for one Gather, which limits
      // the log to one line per family and scrape.
      if (overLong_.insert(desc.fqName).second)
        zel::logger::Stderr().Info("{}: a {} label of {} bytes (more than {}), sample dropped",
                                   desc.fqName, desc.variableLabels[i], labelValues[i].size(),
                                   kMaxLabelBytes);
      return;
    }
    // Comes after the length check, so the limit applies to the bytes as sent; a repair turns one
    // bad byte into three.
    for (auto &v : labelValues) v = validUtf8(std::move(v));
    std::lock_guard lock(mu_);
    // Keyed by the descriptor's address, so a Desc must stay alive and in place for the scrape.
    // The Family pointers hold because std::map nodes do not move. Two descriptors with the same
    // name reach the same family, with the help text of the first.
    Family *&cached = byDesc_[&desc];
    if (!cached) {
      cached = &families_[desc.fqName];
      if (cached->metrics.name.empty()) {
        cached->metrics.name = desc.fqName;
        cached->metrics.help = desc.help;
        cached->metrics.type = prometheus::MetricType::Gauge;
      }
    }
    Family &family = *cached;
    // Repaired label values may collide, so a series may come twice; the later copies are
    // dropped when the scrape is taken, by hash first.
    size_t hash = 0;
    // The multiplication makes the order of the values matter, so that ("a","b") and ("b","a")
    // normally hash apart.
    for (const auto &v : labelValues)
      hash = (hash ^ std::hash<std::string>{}(v)) * 0x9E3779B97F4A7C15ull;
    // Taken before the push_back below, so the size is the index the new sample will get.
    family.hashes.emplace_back(hash, family.metrics.metric.size());
    prometheus::ClientMetric metric;
    metric.label.reserve(labelValues.size());
    // Moves the values out, so it has to follow the hashing.
    for (size_t i = 0; i < labelValues.size(); ++i)
      metric.label.push_back({desc.variableLabels[i], std::move(labelValues[i])});
    metric.gauge.value = value;
    family.metrics.metric.push_back(std::move(metric));
  }

  // Takes no lock and moves the families out: call it once, after every Collect has returned.
  std::vector<prometheus::MetricFamily> take() {
    std::vector<prometheus::MetricFamily> out;
    out.reserve(families_.size());
    for (auto &[name, family] : families_) {
      dropRepeatedSeries(family);
      out.push_back(std::move(family.metrics));
    }
    return out;
  }

private:
  struct Family {
    prometheus::MetricFamily metrics;
    std::vector<std::pair<size_t, size_t>> hashes; // label hash and index of each sample
  };

  // Keeps the first sample of each series, in the order sent.
  static void dropRepeatedSeries(Family &family) {
    auto &h = family.hashes;
    // Sorts by hash, then by index: (5,0), (9,1), (5,2) becomes (5,0), (5,2), (9,1), which puts
    // samples 0 and 2 side by side for comparison.
    std::sort(h.begin(), h.end());
    auto &metrics = family.metrics.metric;
    std::vector<bool> drop;
    for (size_t i = 0; i < h.size();) {
      size_t j = i + 1;
      while (j < h.size() && h[j].first == h[i].first) ++j;
      for (size_t a = i; a < j; ++a)
        for (size_t b = a + 1; b < j; ++b) {
          // Equal hashes only nominate a pair; the label values themselves decide, so a hash
          // collision between different series drops nothing.
          const auto &x = metrics[h[a].second].label, &y = metrics[h[b].second].label;
          bool same = std::equal(x.begin(), x.end(), y.begin(), y.end(),
                                 [](const auto &p, const auto &q) { return p.value == q.value; });
          if (!same) continue;
          // Allocated at the first repeat, so an empty drop means the family has none and can stay
          // as it is.
          if (drop.empty()) drop.resize(metrics.size());
          drop[h[b].second] = true; // sorted by index within a hash: b came later
        }
      i = j;
    }
    if (drop.empty()) return;
    size_t kept = 0;
    for (size_t k = 0; k < metrics.size(); ++k)
      if (!drop[k]) metrics[kept++] = std::move(metrics[k]);
    metrics.resize(kept);
  }
  std::mutex mu_;
  std::set<std::string> overLong_;         // families whose over-long label was logged this scrape
  std::map<std::string, Family> families_; // by name, so the exposition comes out sorted
  std::unordered_map<const Desc *, Family *> byDesc_;
};

// Length of the valid UTF-8 sequence at text[i], or 0 when none starts there.
size_t utf8SequenceAt(const std::string &text, size_t i) {
  // char may be signed; the range tests need values from 0 to 255.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0; // overlong
    if (c == 0xED) hi = 0x9F; // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90; // overlong
    if (c == 0xF4) hi = 0x8F; // beyond U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this must be known before the reads
  // below.
  if (i + len > text.size()) return 0;
  // The narrowed range does its work here: ED A0 80 would be the surrogate U+D800 and fails
  // because A0 is above 9F.
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return len;
}

} // namespace

// The first pass only looks for a bad byte, so valid text, the usual case, is returned without
// building a second string.
std::string validUtf8(std::string text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t n = utf8SequenceAt(text, i);
    if (n == 0) break;
    i += n;
  }
  if (i == text.size()) return text;
  std::string out(text, 0, i);
  while (i < text.size()) {
    size_t n = utf8SequenceAt(text, i);
    if (n == 0) {
      // One replacement for each bad byte, then a fresh try at the next: a trailing E2 82 gives
      // two, while C3 followed by "(" gives one and keeps the "(".
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

// All checks run before anything is stored, so a refused collector leaves the registry unchanged.
// Describe is called before the lock is taken.
std::expected<void, std::string> Registry::Register(std::shared_ptr<const Collector> collector) {
  std::vector<Desc> descs;
  collector->Describe([&](const Desc &d) { descs.push_back(d); });
  std::lock_guard lock(mu_);
  // A working copy that also collects the new names, which catches a name used twice within one
  // collector.
  std::set<std::string> names(names_.begin(), names_.end());
  for (const Desc &d : descs) {
    if (!prometheus::CheckMetricName(d.fqName))
      return std::unexpected("\"" + d.fqName + "\" is not a valid metric name");
    if (d.help.empty()) return std::unexpected(d.fqName + " has no help text");
    std::set<std::string> labels;
    for (const auto &l : d.variableLabels) {
      if (!prometheus::CheckLabelName(l))
        return std::unexpected("\"" + l + "\" is not a valid label name");
      if (!labels.insert(l).second)
        return std::unexpected(d.fqName + " has the label " + l + " twice");
    }
    if (!names.insert(d.fqName).second)
      return std::unexpected("a collector of " + d.fqName + " is already registered");
  }
  for (const Desc &d : descs) names_.push_back(d.fqName);
  collectors_.push_back(std::move(collector));
  return {};
}

std::vector<prometheus::MetricFamily> Registry::Gather(const ScrapeContext &context) const {
  // Only the list is copied under the lock. Collectors then run without it, so a slow scrape
  // blocks neither other scrapes nor Register, and the shared pointers keep them alive meanwhile.
  std::vector<std::shared_ptr<const Collector>> collectors;
  {
    std::lock_guard lock(mu_);
    collectors = collectors_;
  }
  FamilySink sink;
  for (const auto &c : collectors) c->Collect(context, sink);
  return sink.take();
}

Registry &DefaultRegistry() {
  static Registry registry;
  return registry;
}

namespace {

// quotes is true for label values, which stand between double quotes, and false for help text,
// where the format leaves them alone.
void appendEscaped(std::string &out, const std::string &text, bool quotes) {
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' && quotes)
      out += "\\\"";
    else
      out += c;
  }
}

// The shortest digits that read back as the same double, as Prometheus writes its own.
void appendValue(std::string &out, double value) {
  // Handled apart because to_chars would write "nan" and "inf", not the spellings of the format.
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    // The shortest form of a double takes at most 24 characters, so the buffer suffices and ec is
    // not checked. 3.0 comes out as "3".
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
  }
}

} // namespace

// Writes HELP and TYPE once per family, then one line per sample, such as name{a="x",b="y"} 3. The
// braces are omitted without labels. The type is fixed because FamilySink makes only gauges.
std::string exposeText(const std::vector<prometheus::MetricFamily> &families) {
  std::string out;
  for (const auto &family : families) {
    out += "# HELP ";
    out += family.name;
    out += ' ';
    appendEscaped(out, family.help, false);
    out += "\n# TYPE ";
    out += family.name;
    out += " gauge\n";
    for (const auto &metric : family.metric) {
      out += family.name;
      if (!metric.label.empty()) {
        out += '{';
        bool first = true;
        for (const auto &label : metric.label) {
          if (!first) out += ',';
          first = false;
          out += label.name;
          out += "=\"";
          appendEscaped(out, label.value, true);
          out += '"';
        }
        out += '}';
      }
      out += ' ';
      appendValue(out, metric.gauge.value);
      out += '\n';
    }
  }
  return out;
}

} // namespace zel::exporter
