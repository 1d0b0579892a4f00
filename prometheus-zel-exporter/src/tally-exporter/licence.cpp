// Reading zel's licence records, folding them, and the active-host rule of this exporter, which
// exports in the cases where the cluster cannot tell.
#include "licence.h"

#include "command.h"
#include "confdir/confdir.h"
#include "config.h"
#include "log/logger.h"
#include "json/bind.h"

#include <array>
#include <cctype>
#include <map>
#include <utility>

namespace zel::tally {
namespace {

// Lower case is required here: month() folds only its input before comparing. The position is the
// month number less one.
constexpr std::array<const char *, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                               "jul", "aug", "sep", "oct", "nov", "dec"};

// Writes out only on success. "07" gives 0 * 10 + 7 = 7. The casts matter because isdigit is
// undefined for a negative char.
bool twoDigits(std::string_view s, int &out) {
  if (s.size() != 2 || !std::isdigit(static_cast<unsigned char>(s[0])) ||
      !std::isdigit(static_cast<unsigned char>(s[1])))
    return false;
  out = (s[0] - '0') * 10 + (s[1] - '0');
  return true;
}

// Gives 1 to 12, or 0 when nothing matches, which parseExpiry takes as a bad date. The length test
// makes s[0] to s[2] valid.
int month(std::string_view s) {
  if (s.size() != 3) return 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < 3; ++k)
      same = same && std::tolower(static_cast<unsigned char>(s[k])) == kMonths[i][k];
    if (same) return static_cast<int>(i) + 1;
  }
  return 0;
}

// month must be 1 to 12, since it indexes the table; parseExpiry turns away 0 beforehand. February
// 2028 has 29 days (divisible by 4, not by 100), 2100 has 28, and 2000 has 29 through the 400
// rule.
int daysIn(int month, int year) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[static_cast<size_t>(month - 1)];
}

// How long the commands of a scrape may run: the scraper's time-out, else the usual default.
std::chrono::milliseconds scrapeLimit(const exporter::ScrapeContext &context) {
  return context.timeout.count() > 0 ? context.timeout : exporter::kDefaultCommandLimit;
}

} // namespace

std::expected<std::vector<Record>, std::string> decodeRecords(std::string_view text) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value,
  // tested next.
  json::Json doc = json::Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return std::unexpected("invalid JSON");
  std::vector<Record> records;
  if (doc.is_null()) return records;
  if (!doc.is_array()) return std::unexpected(std::string("not an array but ") + doc.type_name());
  records.reserve(doc.size());
  Record r;
  json::Binder binder;
  // The binder is tied once to the fields of r, and each BindJson call below fills that same r.
  binder.Text("Server", r.Server)
      .Text("Service", r.Service)
      .Text("Vendor", r.Vendor)
      .Text("Feature", r.Feature)
      .Int("Total", r.Total)
      .Int("Free", r.Free)
      .Text("Expiry", r.Expiry)
      .Text("User", r.User)
      .Int("InUse", r.InUse)
      .Text("Version", r.Version);
  for (const auto &item : doc) {
    // Resets r in place, because the binder writes to this object. Without the reset, a key absent
    // from this item would keep a value of the item before.
    r = Record{};
    // A null item still becomes a record, with every field at its default; foldRecords later skips
    // it for want of a feature.
    if (!item.is_null()) {
      if (!item.is_object()) return std::unexpected(std::string("a record is ") + item.type_name());
      if (auto bound = binder.BindJson(item); !bound) return std::unexpected(bound.error());
    }
    records.push_back(std::move(r));
  }
  return records;
}

double parseExpiry(std::string_view text) {
  // "02-Jan-2006": exactly 2 + 1 + 3 + 1 + 4 characters.
  if (text.size() != 11 || text[2] != '-' || text[6] != '-') return kNoExpiry;
  int day = 0, mon = month(text.substr(3, 3)), year = 0;
  if (!twoDigits(text.substr(0, 2), day) || mon == 0) return kNoExpiry;
  for (char c : text.substr(7, 4)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return kNoExpiry;
    year = year * 10 + (c - '0');
  }
  // mktime would quietly turn 31 April into 1 May, so impossible days must be caught before the
  // call.
  if (day < 1 || day > daysIn(mon, year)) return kNoExpiry;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  // Lets mktime work out whether summer time applies on that day; a fixed 0 could move local
  // midnight by an hour.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime's -1 is also a real moment, but one before 1970 all the same.
  if (t <= 0) return kNoExpiry;
  return static_cast<double>(t);
}

LicenceTables foldRecords(const std::vector<Record> &records) {
  LicenceTables tables;
  // Keyed by the pair, so that feature "ab" on server "c" stays apart from "a" on "bc".
  std::map<std::pair<std::string_view, std::string_view>, size_t> features, uses;
  for (const Record &r : records) {
    if (r.Feature.empty()) continue;
    // The maps hold positions in the vectors, which stay valid as the vectors grow, where pointers
    // would not. Their keys are views into records, which outlives both maps. try_emplace leaves
    // an existing entry alone, so fresh marks the first record of the pair.
    auto [at, fresh] = features.try_emplace({r.Feature, r.Server}, tables.features.size());
    if (fresh) {
      FeatureMetrics f;
      f.total = static_cast<double>(r.Total);
      f.free = static_cast<double>(r.Free);
      f.vendor = r.Vendor;
      f.server = r.Server;
      f.feature = r.Feature;
      f.service = r.Service;
      f.expiry = parseExpiry(r.Expiry);
      tables.features.push_back(std::move(f));
    } else if (r.User.empty()) {
      // Labels and expiry stay those of the first record. Totals of 10 and then 5 without a user
      // make 15; a later 100 that carries a user would leave it at 15.
      FeatureMetrics &f = tables.features[at->second];
      f.total += static_cast<double>(r.Total);
      f.free += static_cast<double>(r.Free);
    }
    // Also runs for the record that opened the feature. The server is not in the key, so 4 in use
    // on one server and 2 on another add up to 6 for the same user.
    if (r.InUse > 0) {
      auto [u, added] = uses.try_emplace({r.User, r.Feature}, tables.uses.size());
      if (added) tables.uses.push_back({0, r.User, r.Feature});
      tables.uses[u->second].use += static_cast<double>(r.InUse);
    }
  }
  return tables;
}

bool masterme(std::chrono::milliseconds limit) {
  std::optional<confdir::ConfDir> dir = confdir::Find();
  // Each doubtful case returns true: no directory, an unreadable or undecodable file, or a report
  // that is too short. The cluster command runs only once master_only is known to be set.
  if (!dir) return true;
  std::optional<std::string> text = exporter::readWholeFile(dir->dir + "/zel-exporter.yaml");
  exporter::ExporterConf conf;
  if (!text || !exporter::decodeExporterConf(*text, conf, exporter::ConfKeys::FirstThree))
    return true;
  if (!conf.Master_only) return true;
  const char *command =
      dir->kind == confdir::Kind::Own ? "vcluster | tail -1" : "lsclusters | tail -1";
  exporter::CommandRun run = exporter::runCommand("bash", {"-l", "-c", command}, limit);
  std::vector<std::string> fields = exporter::splitFields(run.out);
  // Only the third field is used, but a line of fewer than six is not taken as a report. A command
  // that prints nothing ends here too.
  if (fields.size() <= 5) return true;
  std::optional<std::string> host = exporter::shortHostName();
  // The comparison is exact, so a report giving the host with its domain does not match the short
  // name.
  return !host || *host == fields[2];
}

LicCollector::LicCollector()
    : lictotal{"lsf_lic_total", "Total Licenses", {"feature", "vendor", "vendor_daemon", "server"}},
      licuse{"lsf_lic_use", "Licenses in Use", {"feature", "user"}},
      licfree{"lsf_lic_free", "Free Licenses", {"feature", "vendor", "vendor_daemon", "server"}},
      licexpiry{"lsf_lic_expiry",
                "Feature Expiry Timestamp",
                {"feature", "vendor", "vendor_daemon", "server"}} {}

void LicCollector::Describe(const std::function<void(const exporter::Desc &)> &out) const {
  for (const exporter::Desc *d : {&lictotal, &licuse, &licfree, &licexpiry}) out(*d);
}

void LicCollector::Send(const LicenceTables &tables, exporter::MetricSink &sink) const {
  for (const FeatureMetrics &f : tables.features) {
    // Must follow the label order declared in the constructor: the service fills "vendor" and the
    // vendor fills "vendor_daemon".
    std::vector<std::string> labels{f.feature, f.service, f.vendor, f.server};
    sink.send(lictotal, f.total, labels);
    sink.send(licfree, f.free, labels);
    // The last use of labels, so it may be moved; the two sends before it need the vector intact.
    sink.send(licexpiry, f.expiry, std::move(labels));
  }
  for (const FeatureUserMetrics &u : tables.uses) sink.send(licuse, u.use, {u.feature, u.user});
}

void LicCollector::Collect(const exporter::ScrapeContext &context,
                           exporter::MetricSink &sink) const {
  std::chrono::milliseconds limit = scrapeLimit(context);
  if (!masterme(limit)) return;
  // The records come as one JSON text, often on one line: no line bound, only the whole one.
  exporter::OutputBounds bounds;
  bounds.maxLine = SIZE_MAX;
  exporter::CommandRun run = exporter::runCommand("zel", {"li", "i", "-l"}, limit, bounds);
  if (!run.started()) {
    zel::logger::Stderr().Info("{}", run.startError);
    return;
  }
  // A listing cut short by the time limit could still read as valid JSON of fewer records.
  if (run.timedOut) {
    zel::logger::Stderr().Info("zel: {}", run.waitError);
    return;
  }
  auto records = decodeRecords(run.out);
  // Output that does not decode ends the scrape with no samples and no log line. The exit status
  // plays no part.
  if (!records) return;
  Send(foldRecords(*records), sink);
}

std::shared_ptr<LicCollector> NewLicCollector() {
  return std::make_shared<LicCollector>();
}

} // namespace zel::tally
